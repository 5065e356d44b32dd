#pragma once

#include "history/Event.h"
#include "operations/ReadCurrentSettings.h"
#include "rtu/RtuClient.h"

// Which RTU an operation changes, and what it holds before and after: ReadWord frames only,
// each word read once while the line is clean. A silent RTU costs one time-out and gives nothing.
namespace identification {

enum class Scope {
    Versions,       // the MAC address before; the versions before and after
    Configuration,  // the same and the network settings and node address, before and after
};

history::Readings before(rtu::RtuClient& rtu, Scope scope);
history::Readings after(rtu::RtuClient& rtu, Scope scope);

// What a readout found, in the record's forms.
history::Readings readingsOf(const Readout& readout);

}  // namespace identification
