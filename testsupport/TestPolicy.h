#pragma once

#include <QFile>
#include <QSettings>
#include <QString>
#include <QVariant>
#include <utility>
#include <vector>

#include "policy/MachinePolicy.h"

// A machine policy for one test, written where test_main.cpp points this process and, through
// BREVANTOR_TEST_POLICY, the programs it starts; gone when the test ends.
class TestPolicy {
public:
    using Keys = std::vector<std::pair<QString, QVariant>>;

    explicit TestPolicy(const Keys& keys) {
        QFile::remove(path());
        QSettings file(path(), QSettings::IniFormat);
        for (const auto& [key, value] : keys) {
            file.setValue(key, value);
        }
        file.sync();
    }
    ~TestPolicy() { QFile::remove(path()); }
    TestPolicy(const TestPolicy&) = delete;
    TestPolicy& operator=(const TestPolicy&) = delete;

    static QString path() { return qEnvironmentVariable("BREVANTOR_TEST_POLICY"); }
};

// The programs this build starts read a test's policy only where the build lets them.
#define REQUIRE_POLICY_SEAM()                                                               \
    if (!policy::environmentSeamBuiltIn()) {                                                \
        GTEST_SKIP() << "this build's programs read no test policy (BREVANTOR_TEST_SEAMS)"; \
    }
