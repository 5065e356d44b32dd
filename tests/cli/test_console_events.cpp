/*
 * Runs the console event sinks against temporary files used as standard output and standard error,
 * then compares the text each received. Status and attempt lines must land in the first file;
 * warnings, next steps and the progress bar in the second. Some tests call the events directly,
 * others let a real operation drive them against a simulated RTU with faults. The events object
 * goes out of scope before the files are read, so anything it writes on destruction counts as
 * well.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <vector>

#include "cli/BatchEvents.h"
#include "cli/ConsoleEvents.h"
#include "operations/ReadCurrentSettings.h"
#include "operations/UpgradeFirmware.h"
#include "testsupport/H86.h"
#include "testsupport/SimRig.h"

namespace {
// Returns what was written so far. The flush pushes buffered text out, and the rewind is needed
// because reading on from the write position would find nothing. Text longer than 256 bytes comes
// in several rounds, and the loop ends when fread returns 0.
QString contents(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    QByteArray bytes;
    char buffer[256];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file)) {
        bytes.append(buffer, qsizetype(n));
    }
    return QString::fromUtf8(bytes);
}
}  // namespace

TEST(ConsoleEvents, PrintsEveryStatusAndWarningsOnStandardError) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    {
        // The third argument tells whether the output is a terminal.
        ConsoleEvents events(out, err, false);
        events.stage(QStringLiteral("Working"), Colour::Yellow);
        events.attempt(QStringLiteral("Retry: 1"));
        events.stage(QStringLiteral("Complete"), Colour::Green);
        events.stage(QStringLiteral("Complete"), Colour::Green);
        events.stage(QStringLiteral("Complete"), Colour::Red);
        events.attempt(QStringLiteral("Retry: 1"));
        events.progress(0.5);  // not a terminal: no bar
        events.warn(QStringLiteral("Port already open"));
    }
    // A status set twice is shown twice, as "Erase Failed" after each refused erase.
    EXPECT_EQ(contents(out), QStringLiteral("status yellow Working\nattempt Retry: 1\n"
                                            "status green Complete\nstatus green Complete\n"
                                            "status red Complete\nattempt Retry: 1\n"));
    EXPECT_EQ(contents(err), QStringLiteral("warning: Port already open\n"));
    std::fclose(out);
    std::fclose(err);
}

// A reader that picks warnings out by their start, as a drift warning's several lines need.
TEST(ConsoleEvents, EveryLineOfAWarningStartsWithWarning) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    {
        ConsoleEvents events(out, err, false);
        // Two line breaks in the text make three lines, each with its own prefix.
        events.warn(
            QStringLiteral("The RTU differs from its last record:\nIP address 10.0.0.1 "
                           "was 10.0.0.2\nnode 150 was 151"));
    }
    EXPECT_EQ(contents(err), QStringLiteral("warning: The RTU differs from its last record:\n"
                                            "warning: IP address 10.0.0.1 was 10.0.0.2\n"
                                            "warning: node 150 was 151\n"));
    // Warnings leave standard output untouched, so a reader of the status lines doesn't meet them.
    EXPECT_TRUE(contents(out).isEmpty());
    std::fclose(out);
    std::fclose(err);

    // The batch events put the device name before the prefix, again on each line of the warning.
    // The first pair of files is closed by now, so a new pair is opened.
    out = std::tmpfile();
    err = std::tmpfile();
    {
        batch::Console console(out, err);
        batch::BatchEvents events(console, QStringLiteral("/dev/pts/4"));
        events.warn(QStringLiteral("first\nsecond"));
    }
    EXPECT_EQ(contents(err),
              QStringLiteral("/dev/pts/4: warning: first\n/dev/pts/4: warning: second\n"));
    std::fclose(out);
    std::fclose(err);
}

TEST(ConsoleEvents, FailureReasonIsAWarningLine) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    {
        ConsoleEvents events(out, err, false);
        events.stage(QStringLiteral("Upgrade Failed"), Colour::Red);
        events.failure(QStringLiteral("The RTU reports that the region sums differ."));
        // An empty reason prints nothing: the expected text holds only the line from the call
        // before.
        events.failure({});
    }
    EXPECT_EQ(contents(out), QStringLiteral("status red Upgrade Failed\n"));
    EXPECT_EQ(contents(err),
              QStringLiteral("warning: The RTU reports that the region sums differ.\n"));
    std::fclose(out);
    std::fclose(err);
}

TEST(ConsoleEvents, ProgressBarOnATerminalIsClearedBeforeTheNextLine) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    {
        ConsoleEvents events(out, err, true);
        events.progress(100000 / 200000.0);
        events.progress(100001 / 200000.0);  // same percentage: not redrawn
        events.stage(QStringLiteral("Complete"), Colour::Green);
    }
    const QString bar = contents(err);
    EXPECT_EQ(bar.count(QStringLiteral(" 50%")), 1);
    // A carriage return plus an erase to the end of the line wipes the bar; on a terminal the
    // status line would otherwise be printed over its remains.
    EXPECT_TRUE(bar.endsWith(QStringLiteral("\r\033[K")));
    EXPECT_EQ(contents(out), QStringLiteral("status green Complete\n"));
    std::fclose(out);
    std::fclose(err);
}

TEST(ConsoleEvents, ProgressLineTellsBytesRateAndTimeLeftOnlyOnATerminal) {
    for (const bool terminal : {true, false}) {
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        // A clock moved by hand and read by reference makes the rates exact. Starting at 5 s, not
        // 0, exposes a rate reckoned from zero instead of from the first transferred call: 2000
        // bytes over 7 s would be 285 bytes/s, not 1000.
        std::chrono::milliseconds now{5'000};
        {
            ConsoleEvents events(out, err, terminal, [&now] { return now; });
            events.transferred(0, 10000);
            // 0.5 percent shows as 0 and the later 99.5 as 99: the percentage is cut off, not
            // rounded.
            events.progress(1000 / 200000.0);
            now += std::chrono::milliseconds(2'000);
            events.transferred(2000, 10000);
            events.progress(100000 / 200000.0);
            now += std::chrono::milliseconds(70'000);
            events.transferred(9990, 10000);
            events.progress(199000 / 200000.0);
        }
        const QString line = contents(err);
        if (terminal) {
            EXPECT_TRUE(line.contains(QStringLiteral("  0%\033[K\r")));  // no rate yet
            // 2000 bytes in 2 s make 1000 bytes/s, and the 8000 bytes left take 8 s.
            EXPECT_TRUE(line.contains(
                QStringLiteral(" 50%  2000/10000 bytes, 1000 bytes/s, 0:08 left\033[K")));
            // The rate is the average since the start, not since the last call: 9990 bytes over 72
            // s is 138.75, cut to 138. The 10 bytes left need under a tenth of a second, which
            // rounds up to 0:01.
            EXPECT_TRUE(line.contains(
                QStringLiteral(" 99%  9990/10000 bytes, 138 bytes/s, 0:01 left\033[K")));
        } else {
            // Off a terminal neither progress nor transferred writes anything, so redirected error
            // output holds no bar.
            EXPECT_TRUE(line.isEmpty());
        }
        std::fclose(out);
        std::fclose(err);
    }
}

// What the end-to-end runs may not count on, on virtual time: an RTU that misses one reply makes
// the command line try again, and the lines say so.
TEST(ConsoleEvents, RetriesAfterAMissedReplyShowAsAttemptLines) {
    struct Case {
        const char* name;
        // Runs one operation on the rig and returns whether it completed.
        std::function<bool(SimRig&, ConsoleEvents&)> run;
        QStringList lines;
    };
    // The two operations try again in different ways. Read repeats itself under the next attempt
    // number, while Upgrade reports the failed erase, fails as a whole and begins again with the
    // file check.
    const std::vector<Case> cases{
        {"Read",
         [](SimRig& rig, ConsoleEvents& events) {
             return ReadCurrentSettings(rig.op(events)).complete;
         },
         {"status yellow Working", "attempt Retry: 0", "status yellow Read Failed - Retrying",
          "attempt Retry: 1", "status green Complete"}},
        {"Upgrade",
         [](SimRig& rig, ConsoleEvents& events) {
             const QString file = h86::write(rig.folder.path(), "fw.h86",
                                             h86::header("0141") + h86::segment(0x2000) +
                                                 h86::dataRecords(QByteArray(64, '\x5A'), 0, 16));
             return UpgradeFirmware(rig.op(events), file);
         },
         {"status green Checking File", "attempt Working", "status green Erasing Flash",
          "status red Erase Failed", "status red Upgrade Failed", "status green Checking File",
          "attempt Retry: 1", "status green Erasing Flash", "status green Transmitting File",
          "status green Verifying Flash", "status green Complete"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimRig rig;
        // Only the first request goes unanswered, so the second attempt can succeed. The fault
        // must be set before the operation runs.
        rig.rtu.faults().atRequest[1] = RtuFault::NoReply;
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        bool complete = false;
        {
            ConsoleEvents events(out, err, false);
            complete = c.run(rig, events);
        }
        EXPECT_TRUE(complete);
        // The output ends in a line break, which would give an empty last entry without
        // SkipEmptyParts.
        EXPECT_EQ(contents(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts), c.lines);
        std::fclose(out);
        std::fclose(err);
    }
}

// An upgrade cut off after its erase: the last lines on standard error tell the next step; one
// cut off before its erase tells none.
TEST(ConsoleEvents, NextStepAfterAnUpgradeCutOffPastItsErase) {
    struct Case {
        const char* name;
        // Number of the first request that gets no reply; 0 also selects the unusable file content
        // below.
        int silentFrom;
        QString nextStep;
    };
    const QString next = QStringLiteral("next step: ");
    // Request 1 is the first sector's erase.
    const std::vector<Case> cases{
        {"AfterTheErase", 2, next + upgrade::kFirmwareErased + QLatin1Char('\n')},
        {"NoFile", 0, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimRig rig;
        // With 2, the erase gets its reply and what follows is met with silence, so flash is
        // already erased when the upgrade fails.
        rig.rtu.faults().silentFrom = c.silentFrom;
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        // Starts as true, so the check below proves that the operation returned false.
        bool complete = true;
        {
            ConsoleEvents events(out, err, false);
            const QByteArray content = c.silentFrom > 0
                                           ? h86::header("0141") + h86::segment(0x2000) +
                                                 h86::dataRecords(QByteArray(64, '\x5A'), 0, 16)
                                           : QByteArray("not an upgrade file");
            complete =
                UpgradeFirmware(rig.op(events), h86::write(rig.folder.path(), "fw.h86", content));
        }
        EXPECT_FALSE(complete);
        const QString errText = contents(err);
        // Every string ends with the empty one, so this holds for NoFile whatever was printed. The
        // next check is the one that proves no next step appears there.
        EXPECT_TRUE(errText.endsWith(c.nextStep)) << errText.toStdString();
        EXPECT_EQ(errText.contains(next), !c.nextStep.isEmpty()) << errText.toStdString();
        EXPECT_TRUE(contents(out).endsWith(QStringLiteral("status red Upgrade Failed\n")));
        std::fclose(out);
        std::fclose(err);
    }
}
