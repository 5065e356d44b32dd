#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "link/PortDiagnosis.h"
#include "rtu/RtuClient.h"

class DeviceSession;
class OperationEvents;

// "Why does my RTU not answer?": the checks from the device up to the RTU's identity, in order,
// ending at the first that fails, and the one fix to try.
namespace diagnose {

// Why a port gives no RTU, in the few classes a technician can act on.
enum class Trouble { Ok, NoDevice, Permission, Busy, NoReply, Garbled };
// ok, no-device, permission, busy, no-reply, garbled
const char* troubleName(Trouble trouble);

inline constexpr char kOkFix[] = "Nothing to fix: the RTU answers.";

struct Check {
    QString name;  // device, permission, busy, open, answer, identity
    bool ok = false;
    QString detail;
};

// What came back to the read-word requests of a check.
enum class Heard {
    Reply,      // a valid read-word reply
    Nothing,    // no byte at all
    NotFrames,  // bytes, but no read-word reply among them
};

// Confirmed values, in the readout's forms; nothing where a word could not be confirmed.
struct Identity {
    std::optional<QString> mac;  // 00:60:35:12:34:56
    std::optional<QString> kernelVersion;
    std::optional<QString> mainVersion;
    std::optional<QString> baseType;  // "8 Slot Base"; nothing for a base the tool does not know
};

// What the wire part found.
struct RtuFacts {
    Heard answer = Heard::Nothing;
    Identity identity;
    // Where the identity reads stopped: empty when every word was read twice alike.
    QString unconfirmed;
    Heard identityHeard = Heard::Reply;  // what came back to the read that stopped them
};

struct OpenFacts {
    bool opened = false;
    QString error;    // the port's text when it did not open
    QString adapter;  // the USB adapter, empty for another kind of port
};

// Everything the checks look at. Facts past the first failing check are not looked at; a fact
// that is missing where it is needed fails its check.
struct Observations {
    QString device;
    port_diagnosis::DeviceState state;
    std::optional<OpenFacts> open;
    std::optional<RtuFacts> rtu;
};

struct Diagnosis {
    Trouble trouble = Trouble::Ok;
    QString verdict;  // what is wrong, in a sentence
    QString fix;      // the one thing to try
    std::vector<Check> checks;
    std::optional<Identity> rtu;  // only when the RTU answered
};

Diagnosis judge(const Observations& seen);

// The wire part: ReadWord frames only. The answer check reads the main version until a valid
// reply, at most rtu::rules::kDiagnoseAnswerTries times, with the readout's time-out; then each
// word of the identity is read twice alike, and the first word that is not ends the reads. An
// exchange that gets its reply ends within a few byte times; one that does not lasts at most
// kReadWordTimeoutSeconds + 1 s (2 s: its time-out is counted in whole seconds). At most two
// exchanges fail before a verdict (a failed answer try and then the identity read that stops), so
// the worst case is 4 s plus the replies, about 20 ms each at 19200 baud: every class is reached
// within 5 s.
RtuFacts askRtu(rtu::RtuClient& client);

// The checks on the session's port (port number set), in order; the reads run as every
// operation does. `state` is what port_diagnosis::probe says of the device.
Diagnosis run(DeviceSession& session, OperationEvents& events,
              const port_diagnosis::DeviceState& state);

// "check NAME ok|failed DETAIL" lines, then "verdict CLASS FIX".
QByteArray diagnosisText(const Diagnosis& diagnosis);
// One JSON object on one line.
QByteArray diagnosisJson(const Diagnosis& diagnosis);

}  // namespace diagnose
