/*
 * Stores what an operation reports in two ways: by kind, for checks on one sort of event, and as
 * prefixed text in the shared `order` list, for checks on how different kinds follow each other.
 * Progress and field values stay out of `order`. No method empties the records, so an object used
 * for a second operation still holds those of the first.
 */
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <vector>

#include "operations/OperationEvents.h"

// Keeps every event an operation reported, in order: the tests' and the fuzzers' stand-in for
// a front end.
class RecordingEvents : public OperationEvents {
public:
    struct Stage {
        QString text;
        Colour colour;
        bool operator==(const Stage&) const = default;
    };

    void stage(const QString& text, Colour colour) override {
        stages.push_back({text, colour});
        // Only the text goes into `order`; a check on the colour has to look at `stages`.
        order << QStringLiteral("status %1").arg(text);
    }
    void failure(const QString& reason) override {
        failures << reason;
        order << QStringLiteral("reason %1").arg(reason);
    }
    void attempt(const QString& text) override {
        attempts << text;
        order << QStringLiteral("attempt %1").arg(text);
    }
    void progress(double fraction) override {
        fractions.push_back(fraction);
        // Once true it stays true: after 1.2, a later 0.5 does not reset it. Exactly 0 and exactly
        // 1 are in range.
        progressOutOfRange = progressOutOfRange || fraction < 0 || fraction > 1;
    }
    // A later text for the same field replaces the earlier one, so only the last is kept.
    void value(Field field, const QString& text) override { values[field] = text; }
    void mark(Field field, Colour colour) override {
        marks[field] = colour;
        // Field and colour are logged as their enum numbers, so expected strings depend on the
        // order of the enumerators.
        order << QStringLiteral("colour %1 %2").arg(int(field)).arg(int(colour));
    }
    void warn(const QString& text) override {
        warnings << text;
        order << QStringLiteral("warning %1").arg(text);
    }
    void lineTrouble(const QString& reason) override {
        lineTroubles << reason;
        order << QStringLiteral("line %1").arg(reason);
    }

    void nextStep(const QString& text) override {
        nextSteps << text;
        order << QStringLiteral("next %1").arg(text);
    }

    // With no stage yet this is an empty text and the colour of value 0, because back() on an
    // empty vector is undefined.
    Stage lastStage() const { return stages.empty() ? Stage{} : stages.back(); }
    // The texts of the stages, in order.
    QStringList stageTexts() const {
        QStringList texts;
        for (const Stage& s : stages) {
            texts << s.text;
        }
        return texts;
    }
    // A 0 can also mean that no progress was reported; `fractions` tells the two apart.
    double lastProgress() const { return fractions.empty() ? 0 : fractions.back(); }

    std::vector<Stage> stages;
    QStringList attempts;
    QStringList warnings;
    QStringList failures;
    QStringList lineTroubles;
    QStringList nextSteps;
    QStringList order;
    QMap<Field, QString> values;
    QMap<Field, Colour> marks;
    std::vector<double> fractions;
    // A fraction below 0 or above 1.
    bool progressOutOfRange = false;
};
