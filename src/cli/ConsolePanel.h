#pragma once

#include <QMap>
#include <cstdio>

#include "operations/Panel.h"

// The panel of the command line: status and attempt changes as lines on standard output,
// warnings on standard error, and a progress bar on standard error when that is a terminal.
class ConsolePanel final : public Panel {
public:
    ConsolePanel(std::FILE* out, std::FILE* err, bool showProgress);

    void setStatus(const QString& text, Colour colour) override;
    void setFailureReason(const QString& text) override;
    void setAttempt(const QString& text) override;
    void setProgressMaximum(float maximum) override { m_maximum = maximum; }
    void setProgressValue(float value) override;
    QString text(Field field) const override { return m_texts.value(field); }
    void setText(Field field, const QString& text) override { m_texts[field] = text; }
    void setColour(Field, Colour) override {}
    void warn(const QString& text) override;
    void setButtonsEnabled(bool) override {}

    bool hasText(Field field) const { return m_texts.contains(field); }
    static const char* colourName(Colour colour);

private:
    void clearProgress();

    std::FILE* m_out;
    std::FILE* m_err;
    bool m_showProgress;
    bool m_progressShown = false;
    int m_lastPercent = -1;
    float m_maximum = 0;
    QMap<Field, QString> m_texts;
};
