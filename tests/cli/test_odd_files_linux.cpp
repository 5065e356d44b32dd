/*
 * Runs the command-line program against endless and waiting files and checks that it gives up with
 * a message. A table pairs the arguments of a `check`, `trust add` or `batch` run with the exit
 * status expected. For each row the loop makes a fresh folder with an upgrade file and a pipe,
 * lets the row build its arguments, and runs the program. Some rows put more files in the folder
 * while they build the arguments, so they must be called after the upgrade file is written.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>
#include <functional>

#include "testsupport/H86.h"
#include "testsupport/ProgramRun.h"

namespace {

// A device without end and a pipe without writer, wherever the command line reads a file: each
// is refused with why, in the command's own exit status, and nothing hangs or runs out of
// memory (a hang would end at the run's guard, with no exit status).
TEST(OddFiles, EachFileTheToolReadsIsRefusedWhenItIsNoRegularFile) {
    struct Case {
        const char* name;
        // The command's arguments, given the test's folder, its sound upgrade file and a pipe.
        std::function<QStringList(const QTemporaryDir&, const QString& file, const QString& fifo)>
            arguments;
        // 1 for the `check` and `trust add` rows, 2 for the `batch` rows.
        int exitCode;
    };
    const auto in = [](const QTemporaryDir& folder, const char* name) {
        return folder.filePath(QLatin1String(name));
    };
    const std::vector<Case> cases{
        {"--signature /dev/zero",
         [](auto&, const QString& f, auto&) {
             return QStringList{"check", "--signature", "/dev/zero", f};
         },
         1},
        {"--signature a pipe",
         [](auto&, const QString& f, const QString& p) {
             return QStringList{"check", "--signature", p, f};
         },
         1},
        {"--sums /dev/zero",
         [](auto&, const QString& f, auto&) {
             return QStringList{"check", "--sums", "/dev/zero", f};
         },
         1},
        {"--sums a pipe",
         [](auto&, const QString& f, const QString& p) {
             return QStringList{"check", "--sums", p, f};
         },
         1},
        {"a pipe as the signature beside the file",
         [](auto&, const QString& f, auto&) {
             // EXPECT and not ASSERT: a failing ASSERT returns without a value, which does not
             // compile in a lambda that returns a QStringList.
             EXPECT_EQ(::mkfifo(QFile::encodeName(f + ".minisig").constData(), 0600), 0);
             return QStringList{"check", f};
         },
         1},
        {"a pipe as the list beside the file",
         [in](const QTemporaryDir& d, const QString& f, auto&) {
             EXPECT_EQ(::mkfifo(QFile::encodeName(in(d, "SHA256SUMS")).constData(), 0600), 0);
             return QStringList{"check", f};
         },
         1},
        {"a pipe as the list's signature",
         [in](const QTemporaryDir& d, const QString& f, auto&) {
             // The list itself is a regular file in the usual form: 64 hex digits, two spaces and
             // the name the loop gives the upgrade file. That leaves the pipe made below as the
             // odd file of this row.
             QFile list(in(d, "SHA256SUMS"));
             EXPECT_TRUE(list.open(QIODevice::WriteOnly));
             list.write(QByteArray(64, '0') + "  fw.h86\n");
             list.close();
             EXPECT_EQ(::mkfifo(QFile::encodeName(in(d, "SHA256SUMS.minisig")).constData(), 0600),
                       0);
             return QStringList{"check", f};
         },
         1},
        {"a pipe as the upgrade file",
         [](auto&, auto&, const QString& p) {
             return QStringList{"check", p};
         },
         1},
        {"trust add /dev/zero",
         [](auto&, auto&, auto&) {
             return QStringList{"trust", "add", "/dev/zero", "--name", "x"};
         },
         1},
        {"trust add a pipe",
         [](auto&, auto&, const QString& p) {
             return QStringList{"trust", "add", p, "--name", "x"};
         },
         1},
        {"batch /dev/zero",
         [in](const QTemporaryDir& d, auto&, auto&) {
             // A store in the row's own folder keeps the run away from the user's history.
             return QStringList{"--history", in(d, "h.sqlite"), "batch", "/dev/zero"};
         },
         2},
        {"batch a pipe",
         [in](const QTemporaryDir& d, auto&, const QString& p) {
             return QStringList{"--history", in(d, "h.sqlite"), "batch", p};
         },
         2},
        {"batch --records a pipe",
         [in](const QTemporaryDir& d, auto&, const QString& p) {
             // The job list is a regular file, so the pipe given to --records is what this row
             // tests. Closing it puts its lines on disk before the program starts.
             QFile job(in(d, "job.csv"));
             EXPECT_TRUE(job.open(QIODevice::WriteOnly));
             job.write("port,node\n/dev/null,5\n");
             job.close();
             return QStringList{"--history", in(d, "h.sqlite"), "batch", "--records",
                                p,           in(d, "job.csv")};
         },
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const QString file = h86::write(folder.path(), QStringLiteral("fw.h86"),
                                        h86::header("0142") + h86::segment(0) +
                                            h86::dataRecords(QByteArray(32, 'x'), 0x8000, 16));
        const QString fifo = folder.filePath(QStringLiteral("pipe"));
        // Opening a pipe for reading waits until something opens it for writing, and nothing here
        // does. Mode 0600 lets the owner open it, so permissions are not what stops the program.
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const ProgramRun run = runCli(c.arguments(folder, file, fifo));
        EXPECT_EQ(run.exitCode, c.exitCode) << run.failure.toStdString();
        // The streams are searched together, so a row need not say which one carries the refusal.
        EXPECT_TRUE((run.outBytes + run.errBytes).contains("is not a regular file"))
            << run.outBytes.toStdString() << run.errBytes.toStdString();
    }
}

}  // namespace
