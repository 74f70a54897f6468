/*
 * Checks three ways of running a child program: RunProcessAndWait for argument passing, exit
 * codes, start errors, window-style checks, cancelling and ending every child; RunBoundedProcess
 * for time and memory bounds; and ProcessRun, which reports through a finished signal while the
 * event loop keeps turning. In both runners tested here, a failure to start comes back as the
 * errno value minus 2147221504, so it is negative and cannot be mistaken for an exit code. A child
 * ended by a signal reports 128 plus the signal number.
 */
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <thread>

#include "app/FileRoutines.h"
#include "support/ProcessChecks.h"
#include "support/QtPrint.h"
#include "support/TestEnv.h"
#include "text/ProcessRunner.h"

namespace {

// The arguments a child received, written by the child itself, NUL-separated.
QStringList ArgumentsSeenByChild(const TestEnv& env, const QStringList& args, int* code) {
    // The script receives the output path as $0 and the arguments as $@; printf ends each argument
    // with a NUL byte, so spaces, newlines and empty strings keep their bounds.
    const QString out = env.Root() + "/args.bin";
    QStringList all{"-c", "printf '%s\\0' \"$@\" > \"$0\"", out};
    all += args;
    *code = RunProcessAndWait("/bin/sh", all, nullptr);
    QFile f(out);
    if (!f.open(QIODevice::ReadOnly)) {
        // A distinct marker, so a missing file fails the comparison instead of matching an empty
        // argument list.
        return {"<no output>"};
    }
    QStringList seen = QString::fromUtf8(f.readAll()).split(QChar(0));
    // Every argument ends in a NUL, so the split leaves one extra empty piece, and dropping it
    // keeps a real empty argument: for {"a", ""} the bytes a\0\0 split into "a", "", "" and become
    // "a", "". With no arguments, the empty file gives one empty piece and the list ends empty.
    seen.removeLast();
    return seen;
}

}  // namespace

TEST(RunProcessAndWait, EveryArgumentArrivesWholeAndUninterpreted) {
    TestEnv env;
    const QString marker = env.Root() + "/marker";
    const QStringList args{"a \"quoted\" word",
                           "$(touch " + marker + ")",
                           "`touch " + marker + "`",
                           "two  spaces and\na newline",
                           "$HOME;|&<>*?",
                           "",
                           "日本語 é"};
    int code = -1;
    EXPECT_EQ(ArgumentsSeenByChild(env, args, &code), args);
    EXPECT_EQ(code, 0);
    // Both the $( ) form and the backtick form would have created the marker if any shell had
    // expanded them.
    EXPECT_FALSE(PathExists(marker)) << "no shell ever read the arguments";
}

TEST(RunProcessAndWait, ReturnsTheChildsExitCode) {
    for (int want : {0, 1, 7, 255}) {
        EXPECT_EQ(RunProcessAndWait("/bin/sh", {"-c", QString("exit %1").arg(want)}), want);
    }
    // The shell kills itself with signal 9, so the reported code is 128 + 9.
    EXPECT_EQ(RunProcessAndWait("/bin/sh", {"-c", "kill -KILL $$"}), 128 + 9);
}

TEST(RunProcessAndWait, AProgramThatCannotStartGivesTheStartError) {
    TestEnv env;
    const QString notExecutable = env.WriteFile("plain.txt", "not a program");
    struct Case {
        QString program;
        int err;
    };
    for (const Case& c :
         {Case{env.Root() + "/missing/program", ENOENT}, Case{notExecutable, EACCES}}) {
        const int result = RunProcessAndWait(c.program, {"x"});
        // ENOENT for a path that does not exist and EACCES for a file without the execute bit,
        // each offset by the same constant.
        EXPECT_EQ(result, c.err - 2147221504) << c.program.toStdString();
        EXPECT_LT(result, 0);
    }
}

TEST(RunProcessAndWait, WindowStyleIsValidatedInPlace) {
    struct Case {
        int given;
        int used;
    };
    for (const Case& c :
         {Case{-1, 6}, Case{7, 6}, Case{0, 0}, Case{5, 5}, Case{6, 6}, Case{3, 3}}) {
        int style = c.given;
        EXPECT_EQ(ValidWindowStyle(&style), c.used) << c.given;
        EXPECT_EQ(style, c.used) << "the caller's argument is overwritten when invalid";
    }
    // With no pointer there is nothing to overwrite, and 6 is simply returned.
    EXPECT_EQ(ValidWindowStyle(nullptr), 6);
    int style = 9;
    // RunProcessAndWait checks the style in the same way, writing 6 back over the caller's 9.
    EXPECT_EQ(RunProcessAndWait("/bin/true", {}, &style), 0);
    EXPECT_EQ(style, 6);
}

TEST(RunProcessAndWait, CancelEndsTheChildAndItsGroup) {
    ProcessCancel cancel;
    int result = -1;
    std::thread worker([&] {
        result =
            RunProcessAndWait("/bin/sh", {"-c", "sleep 30 & sleep 30; wait"}, nullptr, &cancel);
    });
    // The pause gives the child time to start before the cancel.
    QThread::msleep(300);
    cancel.Cancel();
    worker.join();
    EXPECT_EQ(result, 128 + 9) << "ended by the cancel, not by running to its end";
    // A cancelled token refuses a later start.
    EXPECT_EQ(RunProcessAndWait("/bin/true", {}, nullptr, &cancel), ECANCELED - 2147221504);
}

TEST(RunProcessAndWait, EndAllChildProcessesEndsEveryRunningChild) {
    int a = -1;
    int b = -1;
    std::thread first([&] { a = RunProcessAndWait("/bin/sleep", {"30"}); });
    // This shell ignores TERM, so it cannot end on TERM alone; the test only requires that it did
    // not exit with 0.
    std::thread second([&] { b = RunProcessAndWait("/bin/sh", {"-c", "trap '' TERM; sleep 30"}); });
    QThread::msleep(400);
    EndAllChildProcesses(500);
    first.join();
    second.join();
    // The plain sleep ends on TERM, which gives 128 + 15.
    EXPECT_EQ(a, 128 + 15);
    EXPECT_NE(b, 0);
}

// Past the time limit the child is ended with everything in its group, and says so.
TEST(RunBoundedProcess, PastTheTimeLimitTheChildAndItsGroupEnd) {
    TestEnv env;
    const QString pids = env.Root() + "/pids";
    QElapsedTimer timer;
    timer.start();
    const ProcessEnd end = RunBoundedProcess(
        "/bin/sh", {"-c", "sleep 300 & echo $$ $! > \"$0\"; wait", pids}, {0, 1500});
    EXPECT_TRUE(end.timedOut);
    EXPECT_FALSE(end.outOfMemory);
    EXPECT_EQ(end.exitCode, 128 + 9);
    EXPECT_LT(timer.elapsed(), 60000);
    const QList<int> started = NumbersIn(pids);
    ASSERT_EQ(started.size(), 2) << "the child never said who it started";
    // Both pids must be gone, so the background sleep was ended together with the shell.
    EXPECT_EQ(StillAlive(started), QList<int>{});
}

// A child that runs out of address space is told apart, by what it says, from one that
// fails for another reason; a child within its bounds is neither.
TEST(RunBoundedProcess, RunningOutOfMemoryIsToldFromOtherFailures) {
    TestEnv env;
    const QString log = env.Root() + "/child.log";
    // Address space taken without end but never touched, so the machine loses nothing.
    const QString grab =
        "import mmap\nheld = []\nwhile True:\n    held.append(mmap.mmap(-1, 1 << 28))\n";
    struct Case {
        QString name;
        QString program;
        QStringList arguments;
        bool outOfMemory;
        int exitCode;
    };
    const QList<Case> cases{
        {"grabs memory", "python3", {"-c", grab}, true, 1},
        {"fails otherwise", "/bin/sh", {"-c", "echo 'no such book' >&2; exit 1"}, false, 1},
        {"does its work", "/bin/sh", {"-c", "echo fine >&2"}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const ProcessEnd end =
            RunBoundedProcess(c.program, c.arguments, {qint64(1) << 30, 60000}, nullptr, log);
        EXPECT_EQ(end.outOfMemory, c.outOfMemory);
        EXPECT_FALSE(end.timedOut);
        // Two cases end with exit code 1, so only outOfMemory tells them apart.
        EXPECT_EQ(end.exitCode, c.exitCode);
    }
    // Without a memory limit nothing is put down to memory.
    EXPECT_FALSE(
        RunBoundedProcess("/bin/sh", {"-c", "echo 'MemoryError' >&2; exit 1"}, {}, nullptr, log)
            .outOfMemory);
}

TEST(ProcessRun, TheEventLoopRunsWhileTheChildRuns) {
    ProcessRun run;
    int code = -1;
    bool done = false;
    QObject::connect(&run, &ProcessRun::finished, [&](int c) {
        code = c;
        done = true;
    });
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(50);
    run.Start("/bin/sh", {"-c", "sleep 1.5; exit 3"});
    // Start returns at once, while the child is still running.
    EXPECT_TRUE(run.IsRunning());
    ASSERT_TRUE(WaitUntil([&] { return done; }, 10000)) << "the child never ended";
    EXPECT_EQ(code, 3);
    // At one tick per 50 ms, the 1.5 s child leaves room for about 30 ticks; at least 15 shows the
    // timer kept firing, which it can do only while events are being processed.
    EXPECT_GE(ticks, 15) << "events kept running while the child ran";
    EXPECT_FALSE(run.IsRunning());
}

TEST(ProcessRun, StartErrorArrivesAsFinished) {
    ProcessRun run;
    int code = 0;
    bool done = false;
    QObject::connect(&run, &ProcessRun::finished, [&](int c) {
        code = c;
        done = true;
    });
    run.Start("/nonexistent/program", {});
    ASSERT_TRUE(WaitUntil([&] { return done; }));
    // A start failure arrives through finished, with the same offset errno code that
    // RunProcessAndWait returns.
    EXPECT_EQ(code, ENOENT - 2147221504);
}

TEST(ProcessRun, ASecondStartEndsTheFirstAndOnlyItsResultArrives) {
    ProcessRun run;
    QList<int> codes;
    QObject::connect(&run, &ProcessRun::finished, [&](int c) { codes << c; });
    run.Start("/bin/sleep", {"30"});
    // The second Start comes before the first sleep has ended, so the first run is ended and must
    // not report.
    run.Start("/bin/sh", {"-c", "exit 4"});
    ASSERT_TRUE(WaitUntil([&] { return !codes.isEmpty(); }));
    // One more pass of the event loop lets any late finished signal from the first run arrive
    // before the list is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(codes, QList<int>{4});
}
