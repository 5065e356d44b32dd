/*
 * Both factories return a TtySerialPort, which takes either a port map or one named device.
 */
#include "link/PortFactory.h"
#include "link/TtySerialPort_linux.h"

std::unique_ptr<SerialPort> makeSerialPort(PortMap map) {
    return std::make_unique<TtySerialPort>(std::move(map));
}

std::unique_ptr<SerialPort> makeSerialPort(const QString& device) {
    return std::make_unique<TtySerialPort>(device);
}
