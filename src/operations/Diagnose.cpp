/*
 * Finds the first reason why a port gives no RTU, and words it as text or JSON. Facts are gathered
 * into one set of observations: the probed device state, the result of opening the port, then what
 * the RTU sent back. The judging step does no input or output; it walks those facts in a fixed
 * order and stops at the first bad one. It can therefore be called at any stage of the run, on
 * whatever facts are in by then. The wire reads go through the session as a recorded job, so they
 * must follow a successful open.
 */
#include "operations/Diagnose.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include "link/LineSettings.h"
#include "link/PortSelection.h"
#include "operations/ConfigurationBlock.h"
#include "operations/DeviceSession.h"
#include "operations/ReadCurrentSettings.h"
#include "rtu/HexText.h"
#include "rtu/RtuClient.h"

namespace diagnose {

// Both the text and the JSON form print these words, so a changed word changes both outputs.
// Garbled leaves the switch to share the final return, which gives every path a value.
const char* troubleName(Trouble trouble) {
    switch (trouble) {
        case Trouble::Ok:
            return "ok";
        case Trouble::NoDevice:
            return "no-device";
        case Trouble::Permission:
            return "permission";
        case Trouble::Busy:
            return "busy";
        case Trouble::NoReply:
            return "no-reply";
        case Trouble::Garbled:
            break;
    }
    return "garbled";
}

namespace {
using port_diagnosis::DeviceState;

// What came back to the exchanges since `before`, of a read that gave no value.
Heard heardSince(const rtu::Heard& before, const rtu::Heard& now) {
    // Only the count of exchanges that brought bytes is compared. If it was 3 before and is still
    // 3, the line was silent; at 4, something came that was not a usable reply. Call it only after
    // a read has failed, since a good reply raises the count as well.
    return now.withBytes == before.withBytes ? Heard::Nothing : Heard::NotFrames;
}

// A value that was not confirmed shows as a question mark, except the base type, which may also be
// missing because its code is not a known one.
QString identityText(const Identity& identity) {
    const QString none = QStringLiteral("?");
    return QStringLiteral("MAC %1, kernel %2, main %3, %4")
        .arg(identity.mac.value_or(none), identity.kernelVersion.value_or(none),
             identity.mainVersion.value_or(none),
             identity.baseType.value_or(QStringLiteral("unknown base type")));
}

// Writes the checks into a diagnosis owned by the caller, in the order they are judged. Passing
// only adds a line; failing also sets the trouble, the verdict and the fix, and is meant to be the
// last call.
class Judgement {
public:
    explicit Judgement(Diagnosis& diagnosis) : m_diagnosis(diagnosis) {}
    void pass(const char* name, const QString& detail) {
        m_diagnosis.checks.push_back({QLatin1String(name), true, detail});
    }
    // Returns the caller's own diagnosis, so that a check can fail and return in one statement.
    // The reference is good only while that object lives; judge returns by value, which copies it
    // in time.
    Diagnosis& fail(const char* name, const QString& detail, Trouble trouble,
                    const QString& verdict, const QString& fix) {
        m_diagnosis.checks.push_back({QLatin1String(name), false, detail});
        m_diagnosis.trouble = trouble;
        m_diagnosis.verdict = verdict;
        m_diagnosis.fix = fix;
        return m_diagnosis;
    }

private:
    Diagnosis& m_diagnosis;
};

// Names the same word that askRtu reads for its answer check; change the two together.
QString answerTarget() {
    return QStringLiteral("ReadWord %1").arg(hex::address(rtu::kMainVersion));
}

// Shared by the answer and identity checks, which differ only in name and in what was asked.
// Anything but Nothing is worded as garbled, so it must not be called with Reply.
Diagnosis& failedReply(Judgement& judgement, const char* name, Heard heard, const QString& what) {
    if (heard == Heard::Nothing) {
        return judgement.fail(name, QStringLiteral("nothing came back to %1").arg(what),
                              Trouble::NoReply, QStringLiteral("The RTU does not answer."),
                              QString::fromLatin1(rtu::kNoReplyFix));
    }
    return judgement.fail(name, QStringLiteral("bytes came back to %1, but no reply").arg(what),
                          Trouble::Garbled,
                          QStringLiteral("What comes back is not the RTU's reply."),
                          QString::fromLatin1(rtu::kGarbledFix));
}
}  // namespace

// The order matters: each check takes for granted that those before it passed. A missing device,
// for example, is reported as such and never as a permission problem.
Diagnosis judge(const Observations& seen) {
    Diagnosis diagnosis;
    Judgement judgement(diagnosis);
    const QString& device = seen.device;
    const DeviceState& state = seen.state;
    const QString noDeviceFix = QString::fromLatin1(port_diagnosis::kNoDeviceFix);

    if (!state.exists) {
        return judgement.fail("device", QStringLiteral("%1 does not exist").arg(device),
                              Trouble::NoDevice,
                              QStringLiteral("There is no device %1.").arg(device), noDeviceFix);
    }
    if (!state.serial) {
        return judgement.fail(
            "device", QStringLiteral("%1 is not a serial device").arg(device), Trouble::NoDevice,
            QStringLiteral("%1 is not a serial device.").arg(device), noDeviceFix);
    }
    judgement.pass("device", QStringLiteral("%1 is a serial device").arg(device));

    // The advice serves both as the check's detail and as the fix, so the two cannot disagree.
    if (!state.access.permitted) {
        const QString advice = port_access::advice(device, state.access);
        return judgement.fail("permission", advice, Trouble::Permission,
                              QStringLiteral("This user may not open %1.").arg(device), advice);
    }
    judgement.pass("permission", QStringLiteral("this user may read and write it"));

    if (state.busy) {
        const QString fix = port_diagnosis::busyFix(device, state);
        return judgement.fail("busy", fix, Trouble::Busy,
                              QStringLiteral("Another program holds %1.").arg(device), fix);
    }
    judgement.pass("busy", QStringLiteral("no other program holds it"));

    // Facts that are not there fail the check just as a failed open does, with a text of their own
    // in place of the port's error.
    if (!seen.open || !seen.open->opened) {
        const QString error = seen.open ? seen.open->error : QStringLiteral("not opened");
        return judgement.fail("open", error, Trouble::NoDevice,
                              QStringLiteral("%1 does not open: %2").arg(device, error),
                              noDeviceFix);
    }
    const QString settings = QString::fromLatin1(kFixedLineSettings);
    judgement.pass("open", seen.open->adapter.isEmpty()
                               ? settings
                               : settings + QStringLiteral(", ") + seen.open->adapter);

    // Without facts from the wire the defaults apply. Their answer is Nothing, so the next check
    // fails as no reply.
    const RtuFacts rtu = seen.rtu.value_or(RtuFacts{});
    if (rtu.answer != Heard::Reply) {
        return failedReply(judgement, "answer", rtu.answer, answerTarget());
    }
    judgement.pass("answer", QStringLiteral("a valid reply to %1").arg(answerTarget()));
    // Set before the identity is judged, so a diagnosis that fails on, say, the kernel version
    // still carries the MAC address that was confirmed.
    diagnosis.rtu = rtu.identity;

    if (!rtu.unconfirmed.isEmpty()) {
        return failedReply(judgement, "identity", rtu.identityHeard,
                           QStringLiteral("the reads of the %1").arg(rtu.unconfirmed));
    }
    judgement.pass("identity", identityText(rtu.identity));
    diagnosis.trouble = Trouble::Ok;
    diagnosis.verdict = QStringLiteral("The RTU answers on %1.").arg(device);
    diagnosis.fix = QString::fromLatin1(kOkFix);
    return diagnosis;
}

// Works in two stages: tries for any valid reply first, and only then reads the identity. Without
// an answer it returns at once with an empty identity.
RtuFacts askRtu(rtu::RtuClient& client) {
    RtuFacts facts;
    // Taken once for all the tries, not for each. If the first try brings noise and the second
    // brings silence, the answer is still NotFrames, because the count has risen since this point.
    const rtu::Heard before = client.heard();
    for (int t = 0; t < rtu::rules::kDiagnoseAnswerTries && facts.answer != Heard::Reply; ++t) {
        const rtu::Result<rtu::Word> answer = client.answerWord(rtu::kMainVersion);
        if (answer.ok()) {
            facts.answer = Heard::Reply;
        } else {
            facts.answer = heardSince(before, client.heard());
            // More tries cannot succeed on a lost port; the answer keeps what had been heard by
            // then.
            if (answer.status == rtu::Status::PortLost) {
                break;
            }
        }
    }
    if (facts.answer != Heard::Reply) {
        return facts;
    }

    // MAC address, kernel and main versions, base type, each read twice alike, formatted as the
    // readout shows them.
    Readout read;
    WordGroup<6> mac;
    // Reads one word and, when that fails, notes which word it was and what came back. The target
    // stays empty on failure. The count is taken anew for each word, so replies to earlier words
    // do not make a silent line look garbled.
    const auto confirmed = [&](std::uint32_t address, const QString& what,
                               std::optional<rtu::Word>& into) {
        const rtu::Heard start = client.heard();
        const rtu::Result<rtu::Word> word = client.readWord(address, rtu::rules::kReadOnce);
        if (word.ok()) {
            into = word.value;
            return true;
        }
        facts.unconfirmed = what;
        facts.identityHeard = heardSince(start, client.heard());
        return false;
    };
    const QString macWord = QStringLiteral("MAC address");
    std::optional<rtu::Word> baseWord;
    // The address is six bytes in three words, at offsets 0, 2 and 4. The chain stops at the first
    // failure, so the MAC is formed only from three confirmed words, and a later word cannot
    // overwrite the name of the one that failed.
    if (confirmed(rtu::kMacAddress, macWord, mac.words[0]) &&
        confirmed(rtu::kMacAddress + 2, macWord, mac.words[1]) &&
        confirmed(rtu::kMacAddress + 4, macWord, mac.words[2])) {
        facts.identity.mac = rtu::Mac(*mac.bytes()).text();
        // The first word that is not read twice alike ends the reads.
        confirmed(rtu::kKernelVersion, QStringLiteral("kernel version"), read.kernelVersion) &&
            confirmed(rtu::kMainVersion, QStringLiteral("main version"), read.mainVersion) &&
            confirmed(rtu::kBaseType, QStringLiteral("base type"), baseWord);
    }
    // The base word is the last in the chain, so it is present only when every word before it was
    // confirmed.
    if (baseWord) {
        read.baseType = readout::baseTypeOf(*baseWord);
        facts.identity.baseType = readout::boxText(read, Field::BaseType);
    }
    facts.identity.kernelVersion = readout::boxText(read, Field::KernelVersion);
    facts.identity.mainVersion = readout::boxText(read, Field::MainVersion);
    return facts;
}

namespace {
// The history keeps plain strings, so a value that was not confirmed becomes an empty one.
history::Readings readingsOf(const Identity& identity) {
    history::Readings readings;
    readings.mac = identity.mac.value_or(QString());
    readings.kernel = identity.kernelVersion.value_or(QString());
    readings.main = identity.mainVersion.value_or(QString());
    readings.base = identity.baseType.value_or(QString());
    return readings;
}
}  // namespace

Diagnosis run(DeviceSession& session, OperationEvents& events,
              const port_diagnosis::DeviceState& state) {
    Observations seen{session.device(), state, std::nullopt, std::nullopt};
    // These are the facts that judge checks before it looks at the open. Any of them already
    // settles the verdict, so the port is left untouched.
    if (!state.exists || !state.serial || !state.access.permitted || state.busy) {
        return judge(seen);
    }
    OpenFacts open;
    // A port that will not open is one of the checks, not a warning of its own.
    open.opened = openPort(session.link(), &open.error);
    if (!open.opened) {
        seen.open = open;
        return judge(seen);
    }
    open.adapter = session.port().adapterText();
    seen.open = open;
    Job job;
    job.operation = history::Operation::Diagnose;
    // The verdict already names the fix for a silent or noisy line. With this off, the session
    // does not add its own line advice to the reason or report it a second time.
    job.showLineTrouble = false;
    // The work captures the observations by reference. That holds because the session runs it
    // before this function returns, and it is how the wire facts get back out for the last
    // judgement.
    job.work = [&seen](const OperationContext& op) {
        seen.rtu = askRtu(op.rtu);
        // Judged inside the job as well, because the record needs the reason before the job ends.
        // The value returned below decides whether the job is recorded as complete.
        const Diagnosis found = judge(seen);
        if (op.record) {
            op.record->noteRead(readingsOf(seen.rtu->identity));
            if (found.trouble != Trouble::Ok) {
                op.record->noteReason(found.verdict + QLatin1Char(' ') + found.fix);
            }
        }
        return found.trouble == Trouble::Ok;
    };
    // The port was opened above, so the session takes it as it is.
    session.run(events, DeviceSession::Port::AsSelected, job);
    // The session's outcome is not needed: the same facts give the same diagnosis again.
    return judge(seen);
}

QByteArray diagnosisText(const Diagnosis& diagnosis) {
    QByteArray text;
    for (const Check& check : diagnosis.checks) {
        text += "check " + check.name.toUtf8() + (check.ok ? " ok " : " failed ") +
                check.detail.toUtf8() + '\n';
    }
    // The last line carries the class and the fix; the verdict sentence appears only in the JSON.
    text += QByteArray("verdict ") + troubleName(diagnosis.trouble) + ' ' + diagnosis.fix.toUtf8() +
            '\n';
    return text;
}

// A value that was not confirmed is written as null with its key kept. When the RTU did not answer
// at all, the whole "rtu" object is left out, so a reader must test for it first.
QByteArray diagnosisJson(const Diagnosis& diagnosis) {
    const auto textOrNull = [](const std::optional<QString>& text) {
        return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
    };
    QJsonArray checks;
    for (const Check& check : diagnosis.checks) {
        checks.append(QJsonObject{{QStringLiteral("name"), check.name},
                                  {QStringLiteral("ok"), check.ok},
                                  {QStringLiteral("detail"), check.detail}});
    }
    QJsonObject object{
        {QStringLiteral("class"), QLatin1String(troubleName(diagnosis.trouble))},
        {QStringLiteral("verdict"), diagnosis.verdict},
        {QStringLiteral("fix"), diagnosis.fix},
        {QStringLiteral("checks"), checks},
    };
    if (diagnosis.rtu) {
        const Identity& rtu = *diagnosis.rtu;
        object.insert(QStringLiteral("rtu"),
                      QJsonObject{{QStringLiteral("mac"), textOrNull(rtu.mac)},
                                  {QStringLiteral("kernelVersion"), textOrNull(rtu.kernelVersion)},
                                  {QStringLiteral("mainVersion"), textOrNull(rtu.mainVersion)},
                                  {QStringLiteral("baseType"), textOrNull(rtu.baseType)}});
    }
    // The compact form has no line breaks, so the newline added here ends the object's only line.
    // Qt keeps an object's keys sorted, so they do not come out in the order written above.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

}  // namespace diagnose
