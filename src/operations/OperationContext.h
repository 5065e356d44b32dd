#pragma once

#include <QString>

#include "history/Event.h"

class OperationEvents;
namespace rtu {
class RtuClient;
}

// What the session that runs an operation keeps of it for the service record.
class OperationRecord {
public:
    // Called right before a frame that changes the RTU; at the first call the RTU is identified
    // and that goes on the record, later calls pass. The operation sends nothing that changes the
    // RTU unless it returns true; otherwise `refusal` says why, for the operation to show.
    virtual bool beforeChange(QString* refusal) = 0;
    // What an operation that only reads found.
    virtual void noteRead(const history::Readings& readings) = 0;
    // Why the operation ended as it did, where its events do not say it.
    virtual void noteReason(const QString& reason) = 0;

protected:
    ~OperationRecord() = default;
};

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
    // None where nothing is recorded.
    OperationRecord* record = nullptr;
};

// Whether a change may begin: always, where nothing is recorded.
inline bool beforeChange(const OperationContext& op, QString* refusal) {
    return !op.record || op.record->beforeChange(refusal);
}
