#pragma once

#include <QDialog>

#include "operations/Diagnose.h"

class QTableWidget;

// What "Diagnose Connection" found, for a technician: the verdict and the one fix to try first,
// then each check with its result and detail.
class DiagnosisDialog final : public QDialog {
    Q_OBJECT

public:
    DiagnosisDialog(const diagnose::Diagnosis& diagnosis, QWidget* parent = nullptr);

    QTableWidget* checks() const { return m_checks; }

private:
    QTableWidget* m_checks;
};
