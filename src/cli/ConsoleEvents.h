#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "operations/OperationEvents.h"

// The command line's front end: stages and attempts as lines on standard output, warnings and
// failure reasons on standard error, and a progress bar on standard error when that is a
// terminal.
class ConsoleEvents final : public OperationEvents {
public:
    using Now = std::function<std::chrono::milliseconds()>;
    // now: the time for the transfer rate, the steady clock unless a test hands in its own.
    ConsoleEvents(std::FILE* out, std::FILE* err, bool showProgress, Now now = {});

    void stage(const QString& text, Colour colour) override;
    void failure(const QString& reason) override;
    void attempt(const QString& text) override;
    void progress(double fraction) override;
    // The command that reads prints what the operation returns, not each value.
    void value(Field, const QString&) override {}
    void mark(Field, Colour) override {}
    void warn(const QString& text) override;
    // On standard error after the failure, "next step: " ahead of each line.
    void nextStep(const QString& text) override;
    void transferred(std::int64_t sent, std::int64_t total) override;

    static const char* colourName(Colour colour);
    // Every line of `text` after `prefix` ("warning: "), each ended by a newline: a reader that
    // picks warnings out by their start misses none of a warning's lines.
    static QByteArray prefixedLines(const QString& prefix, const QString& text);

private:
    void clearProgress();
    QByteArray transferText() const;

    std::FILE* m_out;
    std::FILE* m_err;
    bool m_showProgress;
    bool m_progressShown = false;
    int m_lastPercent = -1;
    Now m_now;
    std::int64_t m_sent = 0;
    std::int64_t m_total = 0;
    std::chrono::milliseconds m_transferStart{0};
};
