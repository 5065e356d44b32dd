#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "operations/Job.h"

class QWidget;

// The work order the window's changes to an RTU are recorded under: set through Tools, Change
// Reference…, and asked for before each change where the stored setting requires one. The
// question is a box that does not wait: the change starts once it is answered.
class ChangeReference final : public QObject {
    Q_OBJECT

public:
    explicit ChangeReference(QWidget* parent);

    // Asks for the work order, offering the current one; `answered` runs after OK.
    void ask(std::function<void()> answered = {});
    // Runs `run` with the job's work order set: at once, or once asked where a change needs one.
    void prepare(Job job, std::function<void(Job)> run);

signals:
    void changed(const QString& current);

private:
    QWidget* m_parent;
    QString m_current;
};
