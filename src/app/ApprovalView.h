#pragma once

#include <QObject>
#include <QTimer>

#include "approval/Approval.h"

class QLabel;
class QLineEdit;

// The approval of the upgrade file in Text1, in words a technician understands, in the line
// under it (lblApproval): green for a file a trusted key approved, amber for one nobody did,
// red for one that was changed. A file chosen in the list shows at once; a path typed shows
// once the typing pauses.
class ApprovalView final : public QObject {
    Q_OBJECT

public:
    ApprovalView(QLineEdit* path, QLabel* line, QObject* parent = nullptr);

    // Judges the file in Text1 again, as the trusted keys and settings are now.
    void refresh();

private:
    void show();

    QLineEdit* m_path;
    QLabel* m_line;
    QTimer m_pause;
    approval::Verdict m_verdict;
};
