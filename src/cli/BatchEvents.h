#pragma once

#include <QByteArray>
#include <QString>
#include <cstdio>
#include <mutex>

#include "operations/OperationEvents.h"

namespace batch {

// The terminal that every unit's worker writes to: whole lines only, one writer at a time, so
// that lines of units running at once never mix.
class Console {
public:
    Console(std::FILE* out, std::FILE* err) : m_out(out), m_err(err) {}

    void out(const QString& line) { write(m_out, line); }
    void err(const QString& line) { write(m_err, line); }

private:
    void write(std::FILE* to, const QString& line);

    std::mutex m_mutex;
    std::FILE* m_out;
    std::FILE* m_err;
};

// One unit's events: every line the console events would print, prefixed with the unit's port
// ("/dev/pts/3: status green Complete"). The only class of the bench that knows the
// OperationEvents interface.
class BatchEvents final : public OperationEvents {
public:
    BatchEvents(Console& console, const QString& port) : m_console(console), m_port(port) {}

    void beginStep(const QString& step);

    void stage(const QString& text, Colour colour) override;
    void failure(const QString& text) override;
    void attempt(const QString& text) override;
    void progress(double fraction) override;
    void value(Field, const QString&) override {}
    void mark(Field, Colour) override {}
    void warn(const QString& text) override;

    // A line of the bench itself about this unit.
    void say(const QString& text) { m_console.out(m_port + QStringLiteral(": ") + text); }

private:
    // A progress line per quarter of the bar: a bar redrawn in place cannot be shared.
    static constexpr int kProgressQuarters = 4;

    Console& m_console;
    QString m_port;
    int m_quarterShown = 0;
};

}  // namespace batch
