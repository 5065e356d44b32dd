/*
 * Puts the findings about a port into sentences for the operator: who holds it, why it would not
 * open and what to do, and which USB adapter is behind it. It works on the state passed in and
 * asks the system nothing. The causes are tried in a fixed order, and the first that applies
 * decides the text.
 */
#include "link/PortDiagnosis.h"

#include <QStringList>

namespace port_diagnosis {

namespace {
QString holderText(const Holder& holder) {
    const QString program = holder.program.isEmpty() ? QStringLiteral("a program") : holder.program;
    return QStringLiteral("%1 (PID %2)").arg(program).arg(holder.pid);
}
}  // namespace

QString busyFix(const QString& device, const std::vector<Holder>& holders) {
    if (holders.empty()) {
        return QStringLiteral("%1 is held by another program: close it, then try again.")
            .arg(device);
    }
    QStringList names;
    for (const Holder& holder : holders) {
        names << holderText(holder);
    }
    // Two holders read "minicom (PID 812) and screen (PID 900): close them".
    return QStringLiteral("%1 is held by %2: close %3, then try again.")
        .arg(device, names.join(QStringLiteral(" and ")),
             holders.size() == 1 ? QStringLiteral("that program") : QStringLiteral("them"));
}

QString busyFix(const QString& device, const DeviceState& state) {
    // Holders that are known are named even when holdersHidden is set.
    if (state.holders.empty() && state.holdersHidden) {
        return QStringLiteral(
                   "%1 is held by another program, and the system does not say which: close the "
                   "program that uses it (a terminal, another service tool), then try again.")
            .arg(device);
    }
    return busyFix(device, state.holders);
}

QString openFailureText(const QString& device, const QString& portError, const DeviceState& state) {
    // Windows's texts end with their own full stop.
    const auto withCause = [&portError](const QString& cause) {
        // Joins the two as sentences: "Access denied" gains a full stop before the cause, "Access
        // denied." just a blank, and an empty error leaves the cause alone.
        return portError.isEmpty()                    ? cause
               : portError.endsWith(QLatin1Char('.')) ? portError + QLatin1Char(' ') + cause
                                                      : portError + QStringLiteral(". ") + cause;
    };
    // Existence comes before permission, because the advice for a device that does not exist is
    // empty.
    if (!state.exists) {
        return withCause(QString::fromLatin1(kNoDeviceFix));
    }
    if (!state.access.permitted) {
        return withCause(port_access::advice(device, state.access));
    }
    // The port's own text for a held device speaks of permissions, which sends the technician
    // to the wrong fix.
    if (state.busy) {
        return busyFix(device, state);
    }
    // No known cause applies, so the port's own text stands alone, and it may be empty.
    return portError;
}

QString adapterText(const Adapter& adapter) {
    if (adapter.vendorProduct.isEmpty()) {
        return {};
    }
    QStringList parts{QStringLiteral("USB adapter %1").arg(adapter.vendorProduct)};
    if (!adapter.driver.isEmpty()) {
        parts << QStringLiteral("driver %1").arg(adapter.driver);
    }
    if (adapter.latencyTimerMs) {
        parts << QStringLiteral("latency timer %1 ms").arg(*adapter.latencyTimerMs);
    }
    // Tests whether there is an answer before looking at it: unset adds nothing, while false is
    // reported as refused.
    if (adapter.lowLatencyGranted) {
        parts << (*adapter.lowLatencyGranted ? QStringLiteral("low latency granted")
                                             : QStringLiteral("low latency refused"));
    }
    return parts.join(QStringLiteral(", "));
}

}  // namespace port_diagnosis
