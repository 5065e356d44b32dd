/*
 * Runs one table of policy, setting and option combinations through the approval gate with a
 * verdict that is not approved, and checks both the refusal text and the reported requirement.
 * Each case builds its own policy keys, writes the user's setting, asks, and removes the setting
 * again, so that no case sees the one before it.
 */
#include <gtest/gtest.h>

#include <QSettings>
#include <optional>

#include "approval/Approval.h"
#include "testsupport/TestPolicy.h"

namespace {

// A key the machine policy sets decides, whatever the user's setting says; the option only adds
// a requirement, never lifts one.
TEST(ApprovalPolicy, TheMachinePolicyWinsOverTheSettingAndOptionsOnlyTighten) {
    struct Case {
        std::optional<bool> policy;
        bool setting;
        bool option;
        bool refused;
        const char* by;
    };
    const std::vector<Case> cases{
        {true, false, false, true, "machine policy Approval/Required"},
        {true, true, false, true, "machine policy Approval/Required"},
        {true, false, true, true, "--require-approval"},
        {false, true, false, false, ""},
        {false, false, true, true, "--require-approval"},
        {std::nullopt, true, false, true, "setting Approval/Required"},
        {std::nullopt, false, false, false, ""},
        {std::nullopt, false, true, true, "--require-approval"},
    };
    approval::Verdict unapproved;
    unapproved.reason = QStringLiteral("it is not signed");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "policy " << (c.policy ? int(*c.policy) : -1)
                                        << " setting " << c.setting << " option " << c.option);
        TestPolicy::Keys keys;
        // An absent policy is not a false one: with the setting on, false gives no refusal, while
        // std::nullopt leaves the setting to refuse.
        if (c.policy) {
            keys.emplace_back(policy::kApprovalRequired, *c.policy);
        }
        const TestPolicy policy(keys);
        QSettings().setValue(approval::kRequiredSetting, c.setting);
        const QString refusal = approval::gateRefusal(unapproved, {{}, c.option});
        const bool required = approval::TrustedKeys::approvalRequired();
        QSettings().remove(approval::kRequiredSetting);
        EXPECT_EQ(!refusal.isEmpty(), c.refused) << refusal.toStdString();
        if (*c.by) {
            EXPECT_TRUE(refusal.contains(QLatin1String(c.by))) << refusal.toStdString();
        }
        // The option plays no part here: with policy false, setting false and option true the gate
        // refuses, yet approvalRequired() is false.
        EXPECT_EQ(required, c.policy.value_or(c.setting));
    }
}

}  // namespace
