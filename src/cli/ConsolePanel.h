#pragma once

#include <QByteArray>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "operations/Panel.h"

// The panel of the command line: status and attempt changes as lines on standard output,
// warnings on standard error, and a progress bar on standard error when that is a terminal.
class ConsolePanel final : public Panel {
public:
    using Now = std::function<std::chrono::milliseconds()>;
    // now: the time for the transfer rate, the steady clock unless a test hands in its own.
    ConsolePanel(std::FILE* out, std::FILE* err, bool showProgress, Now now = {});

    void setStatus(const QString& text, Colour colour) override;
    void setFailureReason(const QString& text) override;
    void setAttempt(const QString& text) override;
    void setProgressMaximum(float maximum) override { m_maximum = maximum; }
    void setProgressValue(float value) override;
    // The command that reads prints what the operation returns, not the boxes.
    void setText(Field, const QString&) override {}
    void setColour(Field, Colour) override {}
    void warn(const QString& text) override;
    void setButtonsEnabled(bool) override {}
    void setTransferred(std::int64_t sent, std::int64_t total) override;

    static const char* colourName(Colour colour);

private:
    void clearProgress();
    QByteArray transferText() const;

    std::FILE* m_out;
    std::FILE* m_err;
    bool m_showProgress;
    bool m_progressShown = false;
    int m_lastPercent = -1;
    float m_maximum = 0;
    Now m_now;
    std::int64_t m_sent = 0;
    std::int64_t m_total = 0;
    std::chrono::milliseconds m_transferStart{0};
};
