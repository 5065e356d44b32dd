/*
 * Prints one unit's events as lines that begin with its port, so that the output of units running
 * at once can be told apart. Events become text in say() or warn(), which hand it to the shared
 * Console, where one lock covers both the write and the flush. Progress is cut to quarter marks,
 * remembered until the next step or attempt.
 */
#include "cli/BatchEvents.h"

#include "cli/ConsoleEvents.h"

namespace batch {

void Console::write(std::FILE* to, const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    const std::lock_guard<std::mutex> lock(m_mutex);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
    std::fflush(to);
}

void BatchEvents::beginStep(const QString& step) {
    m_quarterShown = 0;
    say(QStringLiteral("step ") + step);
}

void BatchEvents::stage(const QString& text, Colour colour) {
    say(QStringLiteral("status %1 %2").arg(QLatin1String(ConsoleEvents::colourName(colour)), text));
}

void BatchEvents::failure(const QString& text) {
    if (!text.isEmpty()) {
        warn(text);
    }
}

void BatchEvents::attempt(const QString& text) {
    m_quarterShown = 0;
    say(QStringLiteral("attempt ") + text);
}

void BatchEvents::progress(double fraction) {
    // Truncated: 0.6 gives quarter 2, printed as 50%; a later 0.7 gives 2 again and prints
    // nothing.
    const int quarter = int(kProgressQuarters * fraction);
    if (quarter <= m_quarterShown || quarter > kProgressQuarters) {
        return;
    }
    m_quarterShown = quarter;
    say(QStringLiteral("progress %1%").arg(100 * quarter / kProgressQuarters));
}

void BatchEvents::warn(const QString& text) {
    QByteArray lines = ConsoleEvents::prefixedLines(m_port + QStringLiteral(": warning: "), text);
    lines.chop(1);  // the console ends the last line
    m_console.err(QString::fromUtf8(lines));
}

}  // namespace batch
