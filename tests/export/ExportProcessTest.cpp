// Exports in processes of their own: stopped by SIGTERM, killed by SIGKILL, two at once.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include "app/WorkingFolder.h"
#include "export/ExportFixture.h"

using namespace exporttest;

namespace {

// Processes, anywhere on the machine, whose command line names path: an export's
// converter and encoders name files in its folder.
QList<pid_t> ProcessesNaming(const QString& path) {
    QList<pid_t> found;
    const QByteArray needle = QFile::encodeName(path);
    for (const QString& name : QDir("/proc").entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = name.toInt(&number);
        if (!number || pid == ::getpid()) {
            continue;
        }
        QFile cmdline("/proc/" + name + "/cmdline");
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(needle)) {
            QFile stat("/proc/" + name + "/stat");
            // A zombie has ended already; it only waits for its parent.
            if (stat.open(QIODevice::ReadOnly) && !stat.readAll().contains(") Z ")) {
                found << pid;
            }
        }
    }
    return found;
}

// The runner, started on books into out, with its standard output read as it comes.
class Runner {
public:
    // path: when given, the PATH the runner's children search (tools planted there win).
    Runner(const QString& temp, const QString& out, const QStringList& books,
           const QString& path = {}) {
        if (!path.isEmpty()) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("PATH", path + ":" + env.value("PATH"));
            process_.setProcessEnvironment(env);
        }
        process_.setProgram(QStringLiteral(EXPORT_RUNNER));
        process_.setArguments(QStringList{temp, out} + books);
        process_.start();
    }
    ~Runner() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }
    bool Started() { return process_.waitForStarted(10000); }
    pid_t Pid() const { return static_cast<pid_t>(process_.processId()); }
    // Waits until the runner has printed line (bounded).
    bool WaitForLine(const QString& line, int timeoutMs = 120000) {
        QElapsedTimer timer;
        timer.start();
        while (!output_.contains(line + "\n")) {
            if (timer.elapsed() > timeoutMs || process_.state() == QProcess::NotRunning) {
                output_ += process_.readAllStandardOutput();
                return output_.contains(line + "\n");
            }
            process_.waitForReadyRead(200);
            output_ += process_.readAllStandardOutput();
        }
        return true;
    }
    // The exit code, or -1 when it did not exit by itself in time.
    int Finish(int timeoutMs = 300000) {
        if (!process_.waitForFinished(timeoutMs) || process_.exitStatus() != QProcess::NormalExit) {
            return -1;
        }
        output_ += process_.readAllStandardOutput();
        return process_.exitCode();
    }
    QString Output() const { return output_; }
    QString Errors() { return QString::fromLocal8Bit(process_.readAllStandardError()); }
    QProcess& Process() { return process_; }

private:
    QProcess process_;
    QString output_;
};

// Waits until no process names path any more (bounded); returns those still there.
QList<pid_t> WaitForNoProcessNaming(const QString& path) {
    QList<pid_t> left;
    WaitUntil([&] { return (left = ProcessesNaming(path)).isEmpty(); }, 20000);
    return left;
}

// An encoder that never ends, and a converter that never ends on a book named "Stuck":
// whatever ends them is the export, not their own end. Returns the folder to put first on
// PATH.
QString PlantEndlessTools(World& w) {
    const QString folder = w.env.Root() + "/endless";
    const QString converter = QStandardPaths::findExecutable("ebook-convert");
    w.env.WriteFile(folder + "/lame", "#!/bin/sh\nwhile :; do sleep 1; done\n");
    w.env.WriteFile(folder + "/ebook-convert",
                    ("#!/bin/sh\ncase \"$1\" in *Stuck*) while :; do sleep 1; done;; esac\n"
                     "exec '" +
                     converter + "' \"$@\"\n")
                        .toUtf8());
    for (const QString& tool : {QString("lame"), QString("ebook-convert")}) {
        QFile::setPermissions(folder + "/" + tool, QFileDevice::ReadOwner |
                                                       QFileDevice::WriteOwner |
                                                       QFileDevice::ExeOwner);
    }
    return folder;
}

}  // namespace

TEST(ExportProcess, SigtermStopsAtOnceLeavingNoPartialFileAndNoChild) {
    World w;
    const QString book = w.env.Root() + "/books/Tale.epub";
    ASSERT_EQ(WriteBook(book, Paragraphs(60, "Tale")), "");
    const QString out = w.env.Root() + "/out";
    QDir().mkpath(out);
    w.env.WriteFile(out + "/Tale.mp3", "an older export");

    const QString stuck = w.env.Root() + "/books/Stuck.epub";
    ASSERT_TRUE(QFile::copy(book, stuck));
    Runner runner(w.temp, out, {book, stuck}, PlantEndlessTools(w));
    ASSERT_TRUE(runner.Started());
    // Chunk 1 is being encoded while chunk 2 is rendered and the next book converted.
    ASSERT_TRUE(runner.WaitForLine("step 1 2 3")) << runner.Output().toStdString();
    ASSERT_EQ(w.ExportFolders().size(), 1);
    const QString folder = w.ExportFolders()[0];
    ASSERT_TRUE(WaitUntil([&] { return ProcessesNaming(folder).size() >= 2; }, 60000))
        << "the encoder and the next book's converter were not seen running";
    ::kill(runner.Pid(), SIGTERM);
    EXPECT_EQ(runner.Finish(60000), 143) << runner.Errors().toStdString();
    EXPECT_TRUE(ProcessesNaming(folder).isEmpty());
    EXPECT_EQ(Entries(out), QStringList{"Tale.mp3"});
    EXPECT_EQ(ReadBytes(out + "/Tale.mp3"), "an older export");
    EXPECT_TRUE(w.Leftovers().isEmpty()) << w.Leftovers().join(" ").toStdString();
}

TEST(ExportProcess, TwoExportsAtOnceShareNothingAndBothFinishWhole) {
    World w;
    const QString first = w.env.Root() + "/books/First.epub";
    const QString second = w.env.Root() + "/books/Second.epub";
    ASSERT_EQ(WriteBook(first, Paragraphs(60, "First")), "");
    ASSERT_EQ(WriteBook(second, Paragraphs(40, "Second")), "");
    const QString outA = w.env.Root() + "/a";
    const QString outB = w.env.Root() + "/b";
    QDir().mkpath(outA);
    QDir().mkpath(outB);

    Runner a(w.temp, outA, {first, second});
    Runner b(w.temp, outB, {first, second});
    ASSERT_TRUE(a.Started());
    ASSERT_TRUE(b.Started());
    // Both are at work in folders of their own at the same time.
    ASSERT_TRUE(a.WaitForLine("step 1 1 3"));
    ASSERT_TRUE(b.WaitForLine("step 1 1 3"));
    EXPECT_EQ(w.ExportFolders().size(), 2);
    EXPECT_EQ(a.Finish(), 0) << a.Errors().toStdString();
    EXPECT_EQ(b.Finish(), 0) << b.Errors().toStdString();

    // Each MP3 is whole: the same list gives the same bytes from either export.
    for (const QString& name : {QString("First.mp3"), QString("Second.mp3")}) {
        SCOPED_TRACE(name.toStdString());
        const QByteArray fromA = ReadBytes(outA + "/" + name);
        EXPECT_TRUE(LooksLikeMp3(fromA));
        EXPECT_EQ(fromA, ReadBytes(outB + "/" + name));
        EXPECT_GT(DecodedSamples(outA + "/" + name, w.env.Root()), 22050);
    }
    EXPECT_EQ(Entries(outA), (QStringList{"First.mp3", "Second.mp3"}));
    EXPECT_TRUE(w.Leftovers().isEmpty()) << w.Leftovers().join(" ").toStdString();
}

TEST(ExportProcess, AKilledExportLeavesNoChildAndTheNextStartRemovesOnlyItsFiles) {
    World w;
    const QString book = w.env.Root() + "/books/Tale.epub";
    ASSERT_EQ(WriteBook(book, Paragraphs(60, "Tale")), "");
    const QString out = w.env.Root() + "/out";
    QDir().mkpath(out);
    // Outside every export's folder: never touched by a cleanup.
    const QString outside = w.env.WriteFile("outside/keep.txt", "keep");
    w.env.WriteFile(w.temp + "/keep.txt", "keep");

    const QString stuck = w.env.Root() + "/books/Stuck.epub";
    ASSERT_TRUE(QFile::copy(book, stuck));
    Runner runner(w.temp, out, {book, stuck}, PlantEndlessTools(w));
    ASSERT_TRUE(runner.Started());
    ASSERT_TRUE(runner.WaitForLine("step 1 2 3")) << runner.Output().toStdString();
    ASSERT_EQ(w.ExportFolders().size(), 1);
    const QString dead = w.ExportFolders()[0];
    // Encoders and the next book's converter that would never end by themselves.
    ASSERT_TRUE(WaitUntil([&] { return ProcessesNaming(dead).size() >= 2; }, 60000))
        << "the encoder and the next book's converter were not seen running";
    // A link in the dead folder to a file outside it.
    ASSERT_TRUE(QFile::link(outside, dead + "/link-out"));
    ::kill(runner.Pid(), SIGKILL);
    runner.Finish(30000);

    EXPECT_TRUE(WaitForNoProcessNaming(dead).isEmpty()) << "a child outlived the export";
    const QStringList leftovers =
        QDir(dead).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    EXPECT_FALSE(leftovers.isEmpty()) << "the kill left nothing to clean up";

    // A live export's folder stays, the dead one goes, and only inside it.
    {
        ExportWorkFolder live(w.temp);
        w.env.WriteFile(live.Path() + "/output001.wav", "live");
        EXPECT_EQ(RemoveDeadExportFolders(w.temp), 1);
        EXPECT_FALSE(QFileInfo::exists(dead));
        EXPECT_EQ(ReadBytes(live.Path() + "/output001.wav"), "live");
    }
    EXPECT_EQ(ReadBytes(outside), "keep");
    EXPECT_EQ(ReadBytes(w.temp + "/keep.txt"), "keep");
    EXPECT_EQ(Entries(out), QStringList{});
    EXPECT_EQ(w.ExportFolders(), QStringList{});
}

TEST(ExportProcess, AStartAfterAKillCleansUpBeforeItsOwnExport) {
    World w;
    // What a killed export leaves: its folder with a lock nobody holds.
    const QString dead = w.temp + "/export-dead01";
    w.env.WriteFile(dead + "/lock", "4242\n");
    w.env.WriteFile(dead + "/book-1/output001.wav", QByteArray(4096, 'w'));
    w.env.WriteFile(dead + "/book-1/output001.mp3", "part");
    const QString book = w.env.Root() + "/books/Short.epub";
    ASSERT_EQ(WriteBook(book, Paragraphs(1, "Short")), "");
    const QString out = w.env.Root() + "/out";
    QDir().mkpath(out);
    ExportRequest r;
    r.books = {book};
    r.place.outputFolder = out;
    EXPECT_TRUE(w.Export(r).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dead));
    EXPECT_TRUE(w.Leftovers().isEmpty()) << w.Leftovers().join(" ").toStdString();
}
