/*
 * Both factories return a WinSerialPort, handing it wincomm's system API besides the map or the
 * one device.
 */
#include "link/PortFactory.h"
#include "link/WinSerialPort.h"

std::unique_ptr<SerialPort> makeSerialPort(PortMap map) {
    return std::make_unique<WinSerialPort>(std::move(map), wincomm::systemApi());
}

std::unique_ptr<SerialPort> makeSerialPort(const QString& device) {
    return std::make_unique<WinSerialPort>(device, wincomm::systemApi());
}
