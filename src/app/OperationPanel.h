#pragma once

#include <QColor>
#include <QMap>
#include <QSet>
#include <QTime>
#include <chrono>

#include "link/Clock.h"
#include "operations/OperationEvents.h"

namespace Ui {
class frmUpdateTool;
}
class MessageBoxes;
class QLineEdit;
class QWidget;

// Where the window shows an operation's events: the status and the reason line under it, Text9,
// the progress bar and the value boxes; warnings and information in boxes of their own.
class OperationPanel final : public OperationEvents {
public:
    // `window` is the fixed frame that grows by the reason's lines; its height without them is
    // taken now.
    OperationPanel(Ui::frmUpdateTool& form, QWidget& window, const Clock& clock,
                   MessageBoxes& boxes);

    // Whether Text9 shows the bytes transferred and the time left (the backup's).
    void setShowTransfer(bool show) { m_showTransfer = show; }
    void inform(const QString& text);

    void stage(const QString& text, Colour colour) override;
    void failure(const QString& reason) override;
    void attempt(const QString& text) override;
    void progress(double fraction) override;
    void value(Field field, const QString& text) override;
    void mark(Field field, Colour colour) override;
    void warn(const QString& text) override;
    void lineTrouble(const QString& reason) override;
    // Under the status with the reason, and in a warning box: the RTU waits on it.
    void nextStep(const QString& text) override;
    void transferred(std::int64_t sent, std::int64_t total) override;

    static QColor colourOf(Colour colour);

    // At the end of every operation: the readout's boxes filled by it count as read `at`. After
    // a failed read each filled box tells when its text was read; after a complete one, nothing.
    void operationEnded(bool read, bool complete, const QTime& at);

private:
    QLineEdit* box(Field field) const;
    void showReason(const QString& reason);
    void appendReason(const QString& text);

    Ui::frmUpdateTool& m_form;
    QWidget& m_window;
    const Clock& m_clock;
    MessageBoxes& m_boxes;
    const int m_plainHeight;
    bool m_showTransfer = false;
    QSet<Field> m_filled;  // by the operation that runs
    QMap<Field, QTime> m_readAt;
    std::chrono::milliseconds m_transferStart{};
};
