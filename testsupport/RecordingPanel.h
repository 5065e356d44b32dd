/*
 * Takes the calls an operation makes on its panel and keeps them for later checks. Changes of
 * status, reason, attempt, colour, warning and buttons are also written as text to the shared
 * `events` list, which shows their order across kinds. Progress and field texts are left out of
 * that list. The current progress and button state are held beside the history, and the records
 * only grow over the panel's life.
 */
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <vector>

#include "operations/Panel.h"

// A panel that keeps everything an operation showed, in order: the tests' and the fuzzers'
// stand-in for the window.
class RecordingPanel : public Panel {
public:
    struct Status {
        QString text;
        Colour colour;
        bool operator==(const Status&) const = default;
    };

    void setStatus(const QString& text, Colour colour) override {
        statuses.push_back({text, colour});
        events << QStringLiteral("status %1").arg(text);
    }
    void setFailureReason(const QString& text) override {
        failureReasons << text;
        events << QStringLiteral("reason %1").arg(text);
    }
    void setAttempt(const QString& text) override {
        attempts << text;
        events << QStringLiteral("attempt %1").arg(text);
    }
    // Has to come before the first value: the maximum starts at 0, so a value of 1 set earlier
    // counts as outside the bar. Values already recorded are not checked again against a new
    // maximum.
    void setProgressMaximum(float maximum) override { progressMaximum = maximum; }
    void setProgressValue(float value) override {
        progressValue = value;
        progressValues.push_back(value);
        progressOutsideBar = progressOutsideBar || value < 0 || value > progressMaximum;
    }
    void setText(Field field, const QString& text) override { texts[field] = text; }
    void setColour(Field field, Colour colour) override {
        // Keeps the latest colour of each field; the earlier ones can be found only in `events`.
        colours[field] = colour;
        events << QStringLiteral("colour %1 %2").arg(int(field)).arg(int(colour));
    }
    void warn(const QString& text) override {
        warnings << text;
        events << QStringLiteral("warning %1").arg(text);
    }
    void setButtonsEnabled(bool enabled) override {
        buttonsEnabled = enabled;
        events << (enabled ? QStringLiteral("enabled") : QStringLiteral("disabled"));
    }

    // Before the first status this gives an empty text with the colour of value 0.
    Status lastStatus() const { return statuses.empty() ? Status{} : statuses.back(); }

    std::vector<Status> statuses;
    QStringList attempts;
    QStringList warnings;
    QStringList failureReasons;
    QStringList events;
    QMap<Field, QString> texts;
    QMap<Field, Colour> colours;
    float progressMaximum = 0;
    float progressValue = 0;
    std::vector<float> progressValues;
    // A value below 0 or above the maximum in force when it was set.
    bool progressOutsideBar = false;
    bool buttonsEnabled = true;
};
