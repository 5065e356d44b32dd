#include "link/PortFactory.h"
#include "link/QtSerialPort.h"

std::unique_ptr<SerialPort> makeSerialPort(PortMap map) {
    return std::make_unique<QtSerialPort>(std::move(map));
}

std::unique_ptr<SerialPort> makeSerialPort(const QString& device) {
    return std::make_unique<QtSerialPort>(device);
}
