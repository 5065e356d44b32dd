#include "ApprovalView.h"

#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>

#include "image/UpgradeFile.h"

namespace {
constexpr int kTypingPauseMs = 300;

// A file name would otherwise be one word as wide as the column or wider: it may break after
// each of its separators.
QString breakableNames(const QString& text) {
    QString out;
    for (const QChar c : text) {
        out += c;
        if (QStringView(u"/\\._-").contains(c)) {
            out += QChar(0x200B);
        }
    }
    return out;
}
}  // namespace

ApprovalView::ApprovalView(QLineEdit* path, QLabel* line, QObject* parent)
    : QObject(parent), m_path(path), m_line(line) {
    m_pause.setSingleShot(true);
    m_pause.setInterval(kTypingPauseMs);
    connect(&m_pause, &QTimer::timeout, this, &ApprovalView::refresh);
    connect(m_path, &QLineEdit::textChanged, this, [this] {
        // Typed: wait for a pause; set from the file list: at once.
        if (m_path->isModified()) {
            m_pause.start();
        } else {
            refresh();
        }
    });
}

void ApprovalView::refresh() {
    m_pause.stop();
    const QString path = m_path->text().trimmed();
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        m_line->clear();
        m_line->hide();
        return;
    }
    // For the line only: the upgrade reads and judges the file again when it is made.
    const image::LoadedFile file = image::loadUpgradeFile(path);
    if (file.read) {
        m_verdict = approval::judge(path, file.content, {}, approval::TrustedKeys::stored());
    } else {
        m_verdict = {};
        m_verdict.reason = file.parsed.problem;
        m_verdict.reason.chop(m_verdict.reason.endsWith(QLatin1Char('.')) ? 1 : 0);
    }
    show();
}

void ApprovalView::show() {
    QString text = m_verdict.plainText();
    QColor colour(0, 110, 0);
    if (m_verdict.refused()) {
        colour = QColor(200, 0, 0);
    } else if (!m_verdict.approved()) {
        colour = QColor(150, 80, 0);
        if (approval::TrustedKeys::approvalRequired()) {
            text += QStringLiteral(" Approval is required here: START UPGRADE will refuse it.");
        }
    }
    QPalette palette = m_line->palette();
    palette.setColor(QPalette::WindowText, colour);
    m_line->setPalette(palette);
    QFont font = m_line->font();
    font.setBold(m_verdict.refused());
    m_line->setFont(font);
    m_line->setText(breakableNames(text));
    m_line->setToolTip(m_verdict.text());
    m_line->show();
}
