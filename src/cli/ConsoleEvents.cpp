/*
 * Turns the events of a running operation into console text, with stages and attempts on one
 * stream and warnings, next steps and the progress bar on the other. The bar stays on an
 * unfinished line, so each method that prints a line calls clearProgress first. Byte counts arrive
 * through transferred and are only stored; the next redraw in progress turns them into a rate and
 * a time left.
 */
#include "cli/ConsoleEvents.h"

#include "link/Clock.h"

ConsoleEvents::ConsoleEvents(std::FILE* out, std::FILE* err, bool showProgress, Now now)
    : m_out(out), m_err(err), m_showProgress(showProgress), m_now(std::move(now)) {
    if (!m_now) {
        m_now = [clock = SteadyClock()] { return clock.now(); };
    }
}

void ConsoleEvents::transferred(std::int64_t sent, std::int64_t total) {
    if (sent == 0) {
        // A count of zero marks the start of a transfer and restarts the clock, so a second
        // transfer's rate is not diluted by the first.
        m_transferStart = m_now();
    }
    m_sent = sent;
    m_total = total;
}

// "  1024/27000 bytes, 1180 bytes/s, 0:22 left"; empty before there is a rate to tell.
QByteArray ConsoleEvents::transferText() const {
    const auto elapsed = (m_now() - m_transferStart).count();
    if (m_total <= 0 || m_sent <= 0 || elapsed <= 0) {
        return {};
    }
    // Elapsed time is in milliseconds, hence the 1000: 2500 bytes after 1000 ms give 2500 bytes/s.
    const std::int64_t rate = m_sent * 1000 / elapsed;
    QByteArray text = QByteArray("  ") + QByteArray::number(qint64(m_sent)) + '/' +
                      QByteArray::number(qint64(m_total)) + " bytes, " +
                      QByteArray::number(qint64(rate)) + " bytes/s";
    // The rate rounds down to 0 when less than one byte a second went through, and the division
    // below needs it positive.
    if (rate > 0) {
        // Rounds up to whole seconds: 24500 bytes left at 2500 bytes/s take 9.8 s and show as
        // 0:10.
        const std::int64_t left = (m_total - m_sent + rate - 1) / rate;
        text += ", " + QByteArray::number(qint64(left / 60)) + ':' +
                QByteArray::number(qint64(left % 60)).rightJustified(2, '0') + " left";
    }
    return text;
}

const char* ConsoleEvents::colourName(Colour colour) {
    switch (colour) {
        case Colour::Yellow:
            return "yellow";
        case Colour::Green:
            return "green";
        case Colour::Red:
            break;
    }
    return "red";
}

void ConsoleEvents::clearProgress() {
    if (m_progressShown) {
        std::fprintf(m_err, "\r\033[K");
        std::fflush(m_err);
        m_progressShown = false;
        // Forgetting the percentage makes the next progress call draw the bar again, even if the
        // figure has not changed.
        m_lastPercent = -1;
    }
}

void ConsoleEvents::stage(const QString& text, Colour colour) {
    clearProgress();
    std::fprintf(m_out, "status %s %s\n", colourName(colour), text.toUtf8().constData());
    std::fflush(m_out);
}

void ConsoleEvents::failure(const QString& reason) {
    if (!reason.isEmpty()) {
        warn(reason);
    }
}

void ConsoleEvents::attempt(const QString& text) {
    clearProgress();
    std::fprintf(m_out, "attempt %s\n", text.toUtf8().constData());
    std::fflush(m_out);
}

QByteArray ConsoleEvents::prefixedLines(const QString& prefix, const QString& text) {
    QByteArray lines;
    // The split keeps empty parts, so a blank line inside the text gets the prefix too, and an
    // empty text still gives one line.
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        lines += (prefix + line).toUtf8() + '\n';
    }
    return lines;
}

void ConsoleEvents::warn(const QString& text) {
    clearProgress();
    const QByteArray lines = prefixedLines(QStringLiteral("warning: "), text);
    std::fwrite(lines.constData(), 1, std::size_t(lines.size()), m_err);
    std::fflush(m_err);
}

void ConsoleEvents::nextStep(const QString& text) {
    clearProgress();
    const QByteArray lines = prefixedLines(QStringLiteral("next step: "), text);
    std::fwrite(lines.constData(), 1, std::size_t(lines.size()), m_err);
    std::fflush(m_err);
}

void ConsoleEvents::progress(double fraction) {
    if (!m_showProgress) {
        return;
    }
    const int percent = int(100.0 * fraction);
    if (percent == m_lastPercent) {
        return;  // a redraw per record would cost more than the record
    }
    m_lastPercent = percent;
    constexpr int kWidth = 40;
    // At 37 percent this is 14 marks and 26 blanks; the clamp keeps both widths from going
    // negative when the fraction lies outside 0 to 1.
    const int filled = std::clamp(percent * kWidth / 100, 0, kWidth);
    // The closing escape erases what is left of a longer earlier line, as the transfer text varies
    // in length.
    std::fprintf(m_err, "\r[%.*s%*s] %3d%%%s\033[K", filled,
                 "########################################", kWidth - filled, "", percent,
                 transferText().constData());
    std::fflush(m_err);
    m_progressShown = true;
}
