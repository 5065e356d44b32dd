/*
 * Shows an operation's panel on the console: status and attempt lines on one stream, warnings and
 * a progress bar on the other. Whatever prints a line first wipes the bar through clearProgress,
 * since the bar is redrawn in place without a newline.
 */
#include "cli/ConsolePanel.h"

ConsolePanel::ConsolePanel(std::FILE* out, std::FILE* err, bool showProgress)
    : m_out(out), m_err(err), m_showProgress(showProgress) {}

const char* ConsolePanel::colourName(Colour colour) {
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

void ConsolePanel::clearProgress() {
    if (m_progressShown) {
        std::fprintf(m_err, "\r\033[K");
        std::fflush(m_err);
        m_progressShown = false;
        // With the percentage forgotten, the bar comes back at the next progress value even if
        // that value is unchanged.
        m_lastPercent = -1;
    }
}

void ConsolePanel::setStatus(const QString& text, Colour colour) {
    clearProgress();
    std::fprintf(m_out, "status %s %s\n", colourName(colour), text.toUtf8().constData());
    std::fflush(m_out);
}

void ConsolePanel::setFailureReason(const QString& text) {
    if (!text.isEmpty()) {
        warn(text);
    }
}

void ConsolePanel::setAttempt(const QString& text) {
    clearProgress();
    std::fprintf(m_out, "attempt %s\n", text.toUtf8().constData());
    std::fflush(m_out);
}

void ConsolePanel::warn(const QString& text) {
    clearProgress();
    std::fprintf(m_err, "warning: %s\n", text.toUtf8().constData());
    std::fflush(m_err);
}

void ConsolePanel::setProgressValue(float value) {
    // The maximum is 0 until setProgressMaximum gives one, and it is the divisor below.
    if (!m_showProgress || m_maximum <= 0) {
        return;
    }
    const int percent = int(100.0f * value / m_maximum);
    if (percent == m_lastPercent) {
        return;  // a redraw per record would cost more than the record
    }
    m_lastPercent = percent;
    constexpr int kWidth = 40;
    // A value of 75 out of 200 is 37 percent, so 14 of the 40 places are filled.
    const int filled = std::clamp(percent * kWidth / 100, 0, kWidth);
    std::fprintf(m_err, "\r[%.*s%*s] %3d%%", filled, "########################################",
                 kWidth - filled, "", percent);
    std::fflush(m_err);
    m_progressShown = true;
}
