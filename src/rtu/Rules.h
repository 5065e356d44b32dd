#pragma once

#include <algorithm>

#include "link/Link.h"

// How every call to the RTU sends its frame and waits, and how often operations try again: the
// time-outs, sends, reads and attempts of every operation, in one place.
namespace rtu {

// Which failed sends of a frame are sent again, while sends are left.
enum class Resend { OnAnyFailure, OnNoReply };

// How a call sends its frame and waits for the reply.
struct Rule {
    int sends;  // most sends of the frame; for eraseSectors, most rounds over all the sectors
    int timeoutSeconds;
    Link::ReplyEnd end;
    Resend resend = Resend::OnAnyFailure;
};

// How a word is read. The protocol has no sequence numbers, so every read waits for a quiet line
// and counts only when a second read right after it gives the same word: a late reply cannot
// fake both.
struct ReadRule {
    int firstReadSends;  // the first read is sent again while it gets no reply
    int confirmedReads;  // confirmed reads of the word until one gives it
};

namespace rules {
using End = Link::ReplyEnd;

// Time-outs handed to Transact, in whole seconds.
// Reads of words, and the erase and writes of the configuration sectors.
inline constexpr int kShortTimeoutSeconds = 1;
// The upgrade's erases and writes, and the region-size request.
inline constexpr int kUpgradeTimeoutSeconds = 3;
// The region-sum check: the RTU sums its whole region before it answers.
inline constexpr int kRegionSumTimeoutSeconds = 10;
inline constexpr int kLongestTimeoutSeconds =
    std::max({kShortTimeoutSeconds, kUpgradeTimeoutSeconds, kRegionSumTimeoutSeconds});

// Sends of one frame, or confirmed reads of one word, before an operation gives up on it.
inline constexpr int kFrameTries = 3;

// Attempts of the operations that start again from their first frame.
inline constexpr int kReadoutAttempts = 4;
inline constexpr int kUpgradeAttempts = 4;
inline constexpr int kNodeDownloadAttempts = 3;

// An acknowledgement names no frame and the region sum decides the upgrade, so its erases and
// writes take a reply at its length. A stray byte behind a region reply must not pass for the
// RTU's verdict: those wait for a quiet line.
inline constexpr Rule kUpgradeErase{1, kUpgradeTimeoutSeconds, End::AtLength};
inline constexpr Rule kUpgradeWrite{kFrameTries, kUpgradeTimeoutSeconds, End::AtLength};
inline constexpr Rule kUpgradeRegionSize{1, kUpgradeTimeoutSeconds, End::AfterQuietLine};
inline constexpr Rule kUpgradeRegionSum{1, kRegionSumTimeoutSeconds, End::AfterQuietLine};
// Verifying changes nothing, so it asks again; a region sum that came is the RTU's verdict.
inline constexpr Rule kVerifyRegionSize{kFrameTries, kUpgradeTimeoutSeconds, End::AfterQuietLine};
inline constexpr Rule kVerifyRegionSum{kFrameTries, kRegionSumTimeoutSeconds, End::AfterQuietLine,
                                       Resend::OnNoReply};
// The configuration block: both sectors erased in every round, up to four rounds.
inline constexpr int kConfigurationEraseRounds = 4;
inline constexpr Rule kConfigurationErase{kConfigurationEraseRounds, kShortTimeoutSeconds,
                                          End::AfterQuietLine};
inline constexpr Rule kConfigurationWrite{kFrameTries, kShortTimeoutSeconds, End::AfterQuietLine};

// Every read of a word waits this long for its reply.
inline constexpr int kReadWordTimeoutSeconds = kShortTimeoutSeconds;
inline constexpr ReadRule kReadOnce{1, 1};
// The first word of a block, which finds out whether the RTU is there at all.
inline constexpr ReadRule kReadFirstOfBlock{kFrameTries, 1};
// A word that an operation cannot go on without.
inline constexpr ReadRule kReadUntilConfirmed{1, kFrameTries};
// Words read once each while every exchange is clean, with a quiet line only at each block's
// end; a block that is not clean is read again with kReadUntilConfirmed.
inline constexpr int kReadBlockWords = 64;

// The diagnosis asks the RTU for its main version this often before it finds it silent.
inline constexpr int kDiagnoseAnswerTries = 2;
}  // namespace rules

}  // namespace rtu
