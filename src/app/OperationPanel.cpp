/*
 * Shows an operation's events in the window's form and keeps the little state that spans several
 * of them. A new stage clears the reason; failure then replaces it, while line trouble and next
 * steps add to it, with the status label's tool tip as the stored text. Readout values are
 * collected while an operation runs, and its end stamps them with a time that later serves as a
 * tip after a failed read. All of it touches widgets, so the calls belong on the window's thread.
 */
#include "OperationPanel.h"

#include <algorithm>
#include <cmath>

#include "MessageBoxes.h"
#include "OutcomeLine.h"
#include "operations/UpgradeFirmware.h"
#include "ui_frmUpdateTool.h"

namespace {
// Tells which fields get a read time in value(). No default label is used, so a compiler that
// checks enum switches can point out a field that has no case here.
bool isReadout(Field field) {
    switch (field) {
        case Field::MacAddress:
        case Field::KernelVersion:
        case Field::BaseType:
        case Field::MainVersion:
        case Field::CurrentIp:
        case Field::CurrentSubNetMask:
        case Field::CurrentDefaultGateway:
        case Field::DownloadedNodeAddress:
            return true;
        case Field::RtuAddress:
        case Field::NewIp:
        case Field::NewSubNetMask:
        case Field::NewDefaultGateway:
            break;
    }
    return false;
}

// "1:05" for 65 seconds.
QString minutesText(std::int64_t seconds) {
    // The seconds are padded to two digits and the minutes run on past an hour: 3700 seconds gives
    // "61:40".
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}
}  // namespace

OperationPanel::OperationPanel(Ui::frmUpdateTool& form, QWidget& window, const Clock& clock,
                               MessageBoxes& boxes)
    : m_form(form),
      m_window(window),
      m_clock(clock),
      m_boxes(boxes),
      m_plainHeight(window.height()) {
    // A label paints its Window colour only with this set; the colours of stage() would not show
    // otherwise.
    m_form.Status_lbl->setAutoFillBackground(true);
    m_form.ProgressBar1->setRange(0, int(upgrade::kProgressMaximum));
}

void OperationPanel::inform(const QString& text) {
    m_boxes.inform(text);
}

QColor OperationPanel::colourOf(Colour colour) {
    // Red takes the return after the switch, so a value without a case comes out red too.
    switch (colour) {
        case Colour::Yellow:
            return QColor(255, 255, 0);
        case Colour::Green:
            return QColor(0, 255, 0);
        case Colour::Red:
            break;
    }
    return QColor(255, 0, 0);
}

void OperationPanel::stage(const QString& text, Colour colour) {
    QPalette palette = m_form.Status_lbl->palette();
    palette.setColor(QPalette::Window, colourOf(colour));
    // Fixed, because the theme's own text colour may not be readable on these backgrounds.
    palette.setColor(QPalette::WindowText, Qt::black);
    m_form.Status_lbl->setPalette(palette);
    m_form.Status_lbl->setText(text);
    // appendReason reads the tool tip back, so a reason left here would be joined to the next
    // stage's.
    m_form.Status_lbl->setToolTip(QString());
    showReason(QString());
}

// Has to follow the stage it explains, since stage() clears both the tip and the line.
void OperationPanel::failure(const QString& reason) {
    m_form.Status_lbl->setToolTip(reason);
    showReason(reason);
}

void OperationPanel::showReason(const QString& reason) {
    QLabel* line = m_form.Reason_lbl;
    // Every stage passes an empty reason, so the frame is left alone when nothing changes.
    // isHidden is asked because isVisible is also false while the window itself is not shown.
    if (line->text() == reason && line->isHidden() == reason.isEmpty()) {
        return;
    }
    line->setText(reason);
    line->setVisible(!reason.isEmpty());
    // The frame is fixed: it grows by the reason's lines and shrinks back without them.
    const int lines = reason.isEmpty() ? 0 : line->heightForWidth(m_window.width());
    // Counted from the plain height and not the current one, so that one reason after another does
    // not add up.
    m_window.setFixedSize(m_window.width(), m_plainHeight + lines);
}

void OperationPanel::attempt(const QString& text) {
    m_form.Text9->setText(text);
}

void OperationPanel::progress(double fraction) {
    // The bar counts in the upgrade's own units, so each of its values lands on a whole step.
    QProgressBar* bar = m_form.ProgressBar1;
    // The clamp matters because a progress bar ignores a value outside its range.
    const int next = std::clamp(int(std::lround(fraction * upgrade::kProgressMaximum)),
                                bar->minimum(), bar->maximum());
    // A record moves the bar by a fraction of a pixel, yet every value costs the widget style
    // queries, its text and an accessibility event, thousands of times per upgrade. A step
    // forward too small to show waits for one that shows; the ends and every step back are set.
    const qint64 range = qint64(bar->maximum()) - bar->minimum();
    const qint64 moved = qint64(next) - bar->value();
    // With a range of 1000 and a bar 200 pixels wide, a pixel is worth 5: a step of 4 gives 800
    // and waits, a step of 5 gives 1000 and is set. Steps that wait are not lost, as the next one
    // is measured from the value still shown.
    if (next < bar->maximum() && moved > 0 && moved * std::max(1, bar->width()) < range) {
        return;
    }
    bar->setValue(next);
}

// The one place that ties a field to its box. A new field needs a case here and a decision in
// isReadout; without a case it would write to the new gateway's box.
QLineEdit* OperationPanel::box(Field field) const {
    auto& ui = m_form;
    switch (field) {
        case Field::MacAddress:
            return ui.Text10;
        case Field::KernelVersion:
            return ui.Text11;
        case Field::BaseType:
            return ui.Text2;
        case Field::MainVersion:
            return ui.Text12;
        case Field::CurrentIp:
            return ui.CurrentIPText;
        case Field::CurrentSubNetMask:
            return ui.CurrentSubNetMaskText;
        case Field::CurrentDefaultGateway:
            return ui.CurrentDefaultGatewayText;
        case Field::DownloadedNodeAddress:
            return ui.txtDownloadedNodeAddress;
        case Field::RtuAddress:
            return ui.txtRTUaddress;
        case Field::NewIp:
            return ui.NewIPText;
        case Field::NewSubNetMask:
            return ui.NewSubNetMaskText;
        case Field::NewDefaultGateway:
            break;
    }
    return ui.NewDefaultGatewayText;
}

void OperationPanel::value(Field field, const QString& text) {
    box(field)->setText(text);
    if (isReadout(field)) {
        m_filled.insert(field);
    }
}

void OperationPanel::operationEnded(bool read, bool complete, const QTime& at) {
    // Done before `read` is looked at, so values filled by an operation other than a read are
    // stamped as well. Fields it did not fill keep their older time.
    for (Field field : std::as_const(m_filled)) {
        m_readAt[field] = at;
    }
    m_filled.clear();
    if (!read) {
        return;
    }
    // After a MAC address read at 07:16 and a read that fails at 07:20, the tip says "Read at
    // 07:16; the read at 07:20 failed." An empty box has nothing to date and gets no tip.
    for (auto it = m_readAt.cbegin(); it != m_readAt.cend(); ++it) {
        QLineEdit* shown = box(it.key());
        shown->setToolTip(complete || shown->text().isEmpty() ? QString()
                                                              : readAtText(it.value(), at));
    }
}

void OperationPanel::mark(Field field, Colour colour) {
    QLineEdit* edit = box(field);
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Base, colourOf(colour));
    edit->setPalette(palette);
}

void OperationPanel::warn(const QString& text) {
    m_boxes.warn(text);
}

void OperationPanel::lineTrouble(const QString& reason) {
    // Said after what the operation made of it.
    appendReason(reason);
}

void OperationPanel::appendReason(const QString& text) {
    const QString shown = m_form.Status_lbl->toolTip();
    // Goes through failure() so that the tip and the visible line keep the same text.
    failure(shown.isEmpty() ? text : shown + QLatin1Char(' ') + text);
}

void OperationPanel::nextStep(const QString& text) {
    appendReason(text);
    m_boxes.warn(text);
}

void OperationPanel::transferred(std::int64_t sent, std::int64_t total) {
    // Text9 is shared with attempt(), whose text stays as long as the transfer is not shown.
    if (!m_showTransfer) {
        return;
    }
    const std::chrono::milliseconds now = m_clock.now();
    // A report of zero bytes starts the clock for the estimate, so it has to come first in each
    // transfer.
    if (sent == 0) {
        m_transferStart = now;
    }
    QString text = QStringLiteral("%1 of %2 bytes").arg(sent).arg(total);
    const std::int64_t elapsed = (now - m_transferStart).count();
    if (sent > 0 && elapsed > 0) {
        // The average rate so far, multiplied before dividing to keep the precision: 1000 of 4000
        // bytes after 2000 ms leaves 3000 * 2000 / 1000 = 6000 ms, shown as "0:06 left". The check
        // above keeps zero out of the division.
        const std::int64_t left = (total - sent) * elapsed / sent / 1000;
        text += QStringLiteral(", %1 left").arg(minutesText(left));
    }
    m_form.Text9->setText(text);
}
