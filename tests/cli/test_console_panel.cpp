/*
 * Feeds a ConsolePanel and compares what lands in two temporary files used as standard output and
 * standard error. Status and attempt lines go to the first; warnings, failure reasons and the
 * progress bar go to the second. The panel goes out of scope before the files are read, so text
 * written on destruction counts too.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "cli/ConsolePanel.h"

namespace {
// Goes back to the start after the flush, because writing leaves the position at the end. fread
// returning 0 ends the loop, so an empty file gives an empty string.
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

TEST(ConsolePanel, PrintsEveryStatusAndWarningsOnStandardError) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    {
        ConsolePanel panel(out, err, false);
        panel.setStatus(QStringLiteral("Working"), Colour::Yellow);
        panel.setAttempt(QStringLiteral("Retry: 1"));
        panel.setStatus(QStringLiteral("Complete"), Colour::Green);
        panel.setStatus(QStringLiteral("Complete"), Colour::Green);
        panel.setStatus(QStringLiteral("Complete"), Colour::Red);
        panel.setAttempt(QStringLiteral("Retry: 1"));
        // The value is counted against this maximum, so 50 here means half.
        panel.setProgressMaximum(100);
        panel.setProgressValue(50);  // not a terminal: no bar
        panel.warn(QStringLiteral("Port already open"));
    }
    // A status set twice is shown twice, as "Erase Failed" after each refused erase.
    EXPECT_EQ(contents(out), QStringLiteral("status yellow Working\nattempt Retry: 1\n"
                                            "status green Complete\nstatus green Complete\n"
                                            "status red Complete\nattempt Retry: 1\n"));
    EXPECT_EQ(contents(err), QStringLiteral("warning: Port already open\n"));
    std::fclose(out);
    std::fclose(err);
}

TEST(ConsolePanel, FailureReasonIsAWarningLine) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    {
        ConsolePanel panel(out, err, false);
        panel.setStatus(QStringLiteral("Upgrade Failed"), Colour::Red);
        panel.setFailureReason(QStringLiteral("The RTU reports that the region sums differ."));
        // An empty reason adds no line.
        panel.setFailureReason({});
    }
    EXPECT_EQ(contents(out), QStringLiteral("status red Upgrade Failed\n"));
    EXPECT_EQ(contents(err),
              QStringLiteral("warning: The RTU reports that the region sums differ.\n"));
    std::fclose(out);
    std::fclose(err);
}

TEST(ConsolePanel, ProgressBarOnATerminalIsClearedBeforeTheNextLine) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    {
        ConsolePanel panel(out, err, true);
        // 100000 of 200000 is 50 percent and 100001 is 50.0005, which shows as the same whole
        // number.
        panel.setProgressMaximum(200000);
        panel.setProgressValue(100000);
        panel.setProgressValue(100001);  // same percentage: not redrawn
        panel.setStatus(QStringLiteral("Complete"), Colour::Green);
    }
    const QString bar = contents(err);
    EXPECT_EQ(bar.count(QStringLiteral(" 50%")), 1);
    // The last thing sent for the bar is a carriage return and an erase to the end of the line, so
    // the status starts on an empty line.
    EXPECT_TRUE(bar.endsWith(QStringLiteral("\r\033[K")));
    EXPECT_EQ(contents(out), QStringLiteral("status green Complete\n"));
    std::fclose(out);
    std::fclose(err);
}
