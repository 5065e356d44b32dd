#pragma once

#include <QString>
#include <memory>

#include "operations/SleepInhibitor.h"

// A computer's sleep as a test sees it: whether a hold is given, how many were taken and how
// many are held now.
class CountingSleep final : public SleepInhibitor {
public:
    struct Counts {
        bool available = true;
        QString problem = QStringLiteral("no system bus");
        int taken = 0;
        int held = 0;
    };

    explicit CountingSleep(std::shared_ptr<Counts> counts = std::make_shared<Counts>())
        : m_counts(std::move(counts)) {}

    std::unique_ptr<SleepHold> hold(QString* problem) override {
        if (!m_counts->available) {
            *problem = m_counts->problem;
            return nullptr;
        }
        ++m_counts->taken;
        ++m_counts->held;
        return std::make_unique<Hold>(m_counts);
    }

private:
    struct Hold final : SleepHold {
        explicit Hold(std::shared_ptr<Counts> counts) : counts(std::move(counts)) {}
        ~Hold() override { --counts->held; }
        std::shared_ptr<Counts> counts;
    };

    std::shared_ptr<Counts> m_counts;
};
