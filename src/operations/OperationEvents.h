#pragma once

#include <QString>
#include <cstdint>

// The colours of a stage or a box: yellow while working or before a retry, green for progress
// and success, red for failure.
enum class Colour { Yellow, Green, Red };

// The values an operation reads or judges; what the operator typed comes in as arguments.
enum class Field {
    MacAddress,
    KernelVersion,
    BaseType,
    MainVersion,
    CurrentIp,
    CurrentSubNetMask,
    CurrentDefaultGateway,
    DownloadedNodeAddress,
    RtuAddress,
    NewIp,
    NewSubNetMask,
    NewDefaultGateway,
};

// What an operation reports while it runs, in its own terms. A front end decides where each
// event shows: the window in its controls, the console in lines, the tests in a record. Events
// come in the order the operation makes them, on the thread that runs it.
class OperationEvents {
public:
    virtual ~OperationEvents() = default;

    // The phase the operation has reached, with its colour.
    virtual void stage(const QString& text, Colour colour) = 0;
    // Why the attempt whose failure the last stage shows failed; the next stage drops it.
    virtual void failure(const QString& reason) = 0;
    // Which attempt runs: "Working" or "Retry:" and its counter.
    virtual void attempt(const QString& text) = 0;
    // How far the operation has come, from 0 to 1; it may go back when an attempt starts again.
    virtual void progress(double fraction) = 0;
    // A value read from the RTU, as the operator reads it.
    virtual void value(Field field, const QString& text) = 0;
    // A value judged: red for one refused or not written, green for one written.
    virtual void mark(Field field, Colour colour) = 0;
    virtual void warn(const QString& text) = 0;
    // A failed operation whose line gave no reply at all, or nothing but noise: the likelier
    // cause than the RTU, said once the operation has ended.
    virtual void lineTrouble(const QString& reason) { warn(reason); }
    // What to do next about what a failed change left in the RTU (an erase it could not finish
    // rewriting), said once after the operation has ended.
    virtual void nextStep(const QString& text) { warn(text); }
    // Bytes acknowledged so far of all that the attempt transfers; 0 starts a transfer. Only a
    // front end with room for it shows it.
    virtual void transferred(std::int64_t sent, std::int64_t total) {
        static_cast<void>(sent);
        static_cast<void>(total);
    }
};
