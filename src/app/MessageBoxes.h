#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QMessageBox;
class QWidget;

// The window's warning and information boxes: the exclamation (or information) icon, an OK
// button and the application title, one box at a time in the order they came. A box never runs
// an event loop of its own, so nothing that ends a job can run inside one.
class MessageBoxes final : public QObject {
    Q_OBJECT

public:
    explicit MessageBoxes(QWidget* parent);

    void warn(const QString& text);
    void inform(const QString& text);

private:
    struct Waiting {
        bool warning;
        QString text;
    };
    void showNext();

    QWidget* m_parent;
    QList<Waiting> m_waiting;
    QPointer<QMessageBox> m_open;
};
