#pragma once

#include <QString>
#include <memory>

#include "link/PortMap.h"
#include "link/SerialPort.h"

// The real port of the platform the program runs on; front ends make theirs here and see only
// the SerialPort interface.
std::unique_ptr<SerialPort> makeSerialPort(PortMap map);
// Opens this one device, whatever the port number: the command line names its device.
std::unique_ptr<SerialPort> makeSerialPort(const QString& device);
