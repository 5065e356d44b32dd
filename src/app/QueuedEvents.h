#pragma once

#include <QObject>

#include "operations/OperationEvents.h"

// Hands each event of an operation to a front end on the receiver's thread, in the order they
// come: queued from another thread, at once on the receiver's own. The receiver outlives every
// operation that reports to it.
class QueuedEvents final : public OperationEvents {
public:
    QueuedEvents(OperationEvents& target, QObject* receiver)
        : m_target(target), m_receiver(receiver) {}

    void stage(const QString& text, Colour colour) override {
        deliver([text, colour](OperationEvents& to) { to.stage(text, colour); });
    }
    void failure(const QString& reason) override {
        deliver([reason](OperationEvents& to) { to.failure(reason); });
    }
    void attempt(const QString& text) override {
        deliver([text](OperationEvents& to) { to.attempt(text); });
    }
    void progress(double fraction) override {
        deliver([fraction](OperationEvents& to) { to.progress(fraction); });
    }
    void value(Field field, const QString& text) override {
        deliver([field, text](OperationEvents& to) { to.value(field, text); });
    }
    void mark(Field field, Colour colour) override {
        deliver([field, colour](OperationEvents& to) { to.mark(field, colour); });
    }
    void warn(const QString& text) override {
        deliver([text](OperationEvents& to) { to.warn(text); });
    }
    void lineTrouble(const QString& reason) override {
        deliver([reason](OperationEvents& to) { to.lineTrouble(reason); });
    }
    void nextStep(const QString& text) override {
        deliver([text](OperationEvents& to) { to.nextStep(text); });
    }
    void transferred(std::int64_t sent, std::int64_t total) override {
        deliver([sent, total](OperationEvents& to) { to.transferred(sent, total); });
    }

private:
    template <class Event>
    void deliver(Event event) {
        QMetaObject::invokeMethod(
            m_receiver, [&target = m_target, event] { event(target); }, Qt::AutoConnection);
    }

    OperationEvents& m_target;
    QObject* m_receiver;
};
