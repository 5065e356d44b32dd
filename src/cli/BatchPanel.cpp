/*
 * Prints one unit's events as lines headed by its port, and collects the attempts and the failure
 * reason of the current step. beginStep clears these facts, the events that follow fill them in
 * and endStep returns them, so a step's events belong between those two calls.
 */
#include "cli/BatchPanel.h"

#include "cli/ConsolePanel.h"

namespace batch {

void Console::write(std::FILE* to, const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    const std::lock_guard<std::mutex> lock(m_mutex);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
    std::fflush(to);
}

void BatchPanel::beginStep(const QString& step) {
    m_facts = {};
    m_lastWarning.clear();
    m_lastRed.clear();
    m_quarterShown = 0;
    say(QStringLiteral("step ") + step);
}

StepFacts BatchPanel::endStep() const {
    StepFacts facts = m_facts;
    // A reason given outright wins; otherwise the last warning stands in, and after that the last
    // red status. With none of these the reason stays empty.
    if (facts.reason.isEmpty()) {
        facts.reason = !m_lastWarning.isEmpty() ? m_lastWarning : m_lastRed;
    }
    return facts;
}

void BatchPanel::setStatus(const QString& text, Colour colour) {
    if (colour == Colour::Red) {
        m_lastRed = text;
    }
    say(QStringLiteral("status %1 %2").arg(QLatin1String(ConsolePanel::colourName(colour)), text));
}

void BatchPanel::setFailureReason(const QString& text) {
    if (!text.isEmpty()) {
        m_facts.reason = text;
        warn(text);
    }
}

void BatchPanel::setAttempt(const QString& text) {
    ++m_facts.attempts;
    m_quarterShown = 0;
    say(QStringLiteral("attempt ") + text);
}

void BatchPanel::setProgressValue(float value) {
    if (m_maximum <= 0) {
        return;
    }
    // With a maximum of 200, a value of 130 gives 2.6, cut to quarter 2 and printed as 50%.
    // Quarters already shown are not repeated.
    const int quarter = int(kProgressQuarters * value / m_maximum);
    if (quarter <= m_quarterShown || quarter > kProgressQuarters) {
        return;
    }
    m_quarterShown = quarter;
    say(QStringLiteral("progress %1%").arg(100 * quarter / kProgressQuarters));
}

void BatchPanel::warn(const QString& text) {
    m_lastWarning = text;
    m_console.err(m_port + QStringLiteral(": warning: ") + text);
}

}  // namespace batch
