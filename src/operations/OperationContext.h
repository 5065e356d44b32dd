#pragma once

#include <QString>

class OperationEvents;
namespace rtu {
class RtuClient;
}

// What every operation works with, handed down by the session that runs it: the RTU's commands,
// where its events go, and the device with the file its configuration lines are saved to.
struct OperationContext {
    rtu::RtuClient& rtu;
    OperationEvents& events;
    // Where a configuration download records what it read before it erases. Empty: nowhere, and
    // so no download erases anything.
    QString recoveryPath;
    // The port's device, as the recovery lines name it.
    QString device;
};
