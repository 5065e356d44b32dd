#pragma once

#include <QString>
#include <functional>

class QWidget;

// Asks where to save without waiting for the answer: `chosen` runs with the path once the
// technician has chosen one, nothing when they cancel. `name` is the dialog's object name.
void askSavePath(QWidget* parent, const QString& name, const QString& title,
                 const QString& suggested, const QString& filter,
                 std::function<void(const QString& path)> chosen);
