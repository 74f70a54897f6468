// The command line, run as the real executable: its answers and exit statuses, its books
// and files, stop signals, re-runs, several runs at once, and its MP3 against the
// window's.

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QComboBox>
#include <QDirIterator>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSlider>
#include <fstream>
#include <sstream>

#include "export/ExportFixture.h"
#include "speech/Voice.h"
#include "support/HostilePaths.h"
#include "support/ProcessChecks.h"
#include "ui/Form1.h"

using namespace exporttest;

namespace {

// Holds what one run of the executable left: its exit code (-1 when it did not end normally), its
// standard output and its standard error.
struct CliResult {
    int exitCode = -1;
    QString out;
    QString err;
};

// The environment of a server or a cron job: no display, no sound server, no platform
// plug-in chosen; the test's own home, settings and working folder (set by TestEnv).
QProcessEnvironment Headless() {
    // Starts from this process's environment, so the variables TestEnv set for home, settings and
    // working folder carry over.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "PULSE_SERVER", "QT_QPA_PLATFORM",
                             "XDG_RUNTIME_DIR", "PULSE_RUNTIME_PATH"}) {
        env.remove(QString::fromLatin1(name));
    }
    return env;
}

// Starts the run without waiting for its end. Finish collects the result, so a test can signal the
// run or start another beside it in between.
void StartCli(QProcess& process, const QStringList& args,
              const QProcessEnvironment& env = Headless()) {
    process.setProcessEnvironment(env);
    // As from a terminal, whatever ignores the test runner may have inherited.
    process.setChildProcessModifier([] { ::signal(SIGHUP, SIG_DFL); });
    // VOCALYRE_EXE is the executable's path, supplied as a string macro.
    process.start(QStringLiteral(VOCALYRE_EXE), args);
    ASSERT_TRUE(process.waitForStarted(10000)) << process.errorString().toStdString();
}

CliResult Finish(QProcess& process, int timeoutMs = 300000) {
    CliResult result;
    // A run that ended while events were processed has already been seen to end.
    if (process.state() != QProcess::NotRunning) {
        // Running past the timeout is recorded but not fatal, so whatever output was produced is
        // still reported.
        EXPECT_TRUE(process.waitForFinished(timeoutMs)) << "the command line never ended";
    }
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    // A run ended by a signal it did not handle reports -1. The stop-signal tests expect 128 plus
    // the signal, so the program must catch the signal and exit normally with that code.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

CliResult RunCli(const QStringList& args, const QProcessEnvironment& env = Headless()) {
    QProcess process;
    StartCli(process, args, env);
    return Finish(process);
}

// Empty lines are dropped, so a trailing newline adds no entry.
QStringList Lines(const QString& text) {
    return text.split('\n', Qt::SkipEmptyParts);
}

// Used for output whose line order depends on which book finishes first.
QStringList SortedLines(const QString& text) {
    QStringList lines = Lines(text);
    lines.sort();
    return lines;
}

// Every file under a folder, as paths relative to it.
QStringList FilesUnder(const QString& folder) {
    // Hidden and system entries are listed too, so dot-files, FIFOs and similar leftovers are
    // seen.
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files << QDir(folder).relativeFilePath(it.next());
    }
    files.sort();
    return files;
}

// The run folders of command-line exports in the working folder.
QStringList RunFolders(const QString& temp) {
    // Lists only names beginning 'cli-'; an empty list means every run removed its folder.
    return QDir(temp).entryList({"cli-*"}, QDir::Dirs | QDir::Hidden);
}

// Turns true once any run folder holds a .wav, the sign that rendering has begun; tests wait for
// this before signalling.
bool AnyChunkWav(const QString& temp) {
    for (const QString& file : FilesUnder(temp)) {
        if (file.startsWith("cli-") && file.endsWith(".wav")) {
            return true;
        }
    }
    return false;
}

// Processes whose parent is this one, zombies left out.
QList<int> LiveChildren() {
    // Reads each /proc entry's stat file; entries that are not processes have none and are
    // skipped.
    QList<int> pids;
    DIR* proc = ::opendir("/proc");
    while (proc != nullptr) {
        dirent* e = ::readdir(proc);
        if (e == nullptr) {
            break;
        }
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line)) {
            continue;
        }
        // The process name in parentheses may hold spaces or ')', so fields are read after the
        // last ')' and its following space: first the state letter, then the parent pid.
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        char state = 0;
        long ppid = 0;
        rest >> state >> ppid;
        // Zombies are left out because they have already ended and only await reaping.
        if (ppid == ::getpid() && state != 'Z') {
            pids << std::atoi(e->d_name);
        }
    }
    if (proc != nullptr) {
        ::closedir(proc);
    }
    return pids;
}

ino_t Inode(const QString& path) {
    struct stat st {};
    // Gives 0 when the path cannot be stat'ed.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// Gives each test an output folder that exists and a books folder that Book fills, both under the
// World's root.
class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        out = w.env.Root() + "/out";
        QDir().mkpath(out);
        books = w.env.Root() + "/books";
    }
    // A book of n paragraphs; 60 make three chunks at the slowest rate.
    QString Book(const QString& name, int paragraphs) {
        const QString path = books + "/" + name;
        // WriteBook returns an error text, empty on success.
        EXPECT_EQ(WriteBook(path, Paragraphs(paragraphs, QFileInfo(name).baseName())), "");
        return path;
    }

    World w{false};  // the command line unpacks its own tool set
    QString out;
    QString books;
};

}  // namespace

// Information commands write only to standard output and end with 0.
TEST_F(Cli, InformationCommandsAnswerAndEndWithZero) {
    struct Case {
        QStringList args;
        QStringList outHas;
    };
    const QList<Case> cases{
        {{"--version"}, {}},
        {{"--help"}, {"vocalyre export [options] BOOK_OR_FOLDER...", "--skip-existing"}},
        {{"-h"}, {"vocalyre voices"}},
        {{"export", "--help"}, {"--out <DIR>", "--voice <NAME_OR_INDEX>", "--jobs <N>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const CliResult r = RunCli(c.args);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "");
        for (const QString& text : c.outHas) {
            EXPECT_TRUE(r.out.contains(text)) << r.out.toStdString();
        }
    }
    // The version output is exactly the name, the version and a newline.
    EXPECT_EQ(RunCli({"--version"}).out, QStringLiteral("vocalyre " VOCALYRE_VERSION "\n"));
}

TEST_F(Cli, BadUsageIsRefusedWithItsReasonAndNothingIsExported) {
    const QString book = Book("Tale.epub", 2);
    const QString missing = w.env.Root() + "/nowhere";
    struct Case {
        QStringList args;
        QString message;
    };
    // Every case must give exit status 2 and exactly two lines on standard error, the reason and
    // the help hint. Standard output must stay empty and no file may appear in out or books.
    // '--rate=-11' shows that the '=' form carries a value that would otherwise look like an
    // option.
    const QList<Case> cases{
        {{"export", "--frobnicate", book}, "Unknown option 'frobnicate'."},
        {{"export", "--rate", "11", book},
         "--rate must be a whole number from -10 to 10, not '11'."},
        {{"export", "--rate=-11", book},
         "--rate must be a whole number from -10 to 10, not '-11'."},
        {{"export", "--rate", "fast", book},
         "--rate must be a whole number from -10 to 10, not 'fast'."},
        {{"export", "--volume", "101", book},
         "--volume must be a whole number from 0 to 100, not '101'."},
        {{"export", "--volume", "-1", book},
         "--volume must be a whole number from 0 to 100, not '-1'."},
        {{"export", "--voice", "No Such Voice", book},
         "unknown voice 'No Such Voice'; 'vocalyre voices' lists them."},
        {{"export", "--voice", "100000", book},
         "unknown voice '100000'; 'vocalyre voices' lists them."},
        {{"export", "--voice", "-1", book}, "unknown voice '-1'; 'vocalyre voices' lists them."},
        {{"export", "--jobs", "0", book}, "--jobs must be a whole number from 1 to 256, not '0'."},
        {{"export", "--convert-timeout", "0", book},
         "--convert-timeout must be a whole number of seconds from 1 to 604800, not '0'."},
        {{"export", "--convert-timeout=soon", book},
         "--convert-timeout must be a whole number of seconds from 1 to 604800, not 'soon'."},
        {{"export", "-j", "many", book},
         "--jobs must be a whole number from 1 to 256, not 'many'."},
        {{"export", "--format", "wav", book}, "--format must be mp3, m4b or opus, not 'wav'."},
        {{"export", "--format=", book}, "--format must be mp3, m4b or opus, not ''."},
        {{"export", book, "--format"}, "Missing value after '--format'."},
        {{"export", "--out", missing, book}, "--out: there is no folder '" + missing + "'."},
        {{"export", "--out", book, book}, "--out: there is no folder '" + book + "'."},
        {{"export", "--out", out}, "export needs at least one book or folder."},
        {{"export", book, "--rate"}, "Missing value after '--rate'."},
        {{"voices", "extra"}, "voices takes no arguments, not 'extra'."},
        // The window takes files and folders only.
        {{"--frobnicate"}, "Unknown option 'frobnicate'."},
        {{book, "-x"}, "Unknown option 'x'."},
        // A mistyped command is not taken for a book.
        {{"exprot", book}, "unknown command 'exprot'; the commands are export and voices."},
        {{"voice"}, "unknown command 'voice'; the commands are export and voices."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const CliResult r = RunCli(c.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(Lines(r.err), (QStringList{"vocalyre: " + c.message,
                                             "Try 'vocalyre --help' for more information."}));
        EXPECT_EQ(r.out, "");
        // Usage errors are found before anything is written.
        EXPECT_EQ(Entries(out), QStringList{});
        EXPECT_EQ(Entries(books), QStringList{"Tale.epub"});
    }
}

TEST_F(Cli, WithoutADisplayTheWindowIsRefusedInOneLine) {
    const QString book = Book("Tale.epub", 2);
    // No arguments, a bare book and a book after '--' all ask for the window, which needs a
    // display.
    for (const QStringList& args : {QStringList{}, QStringList{book}, QStringList{"--", book}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const CliResult r = RunCli(args);
        EXPECT_EQ(r.exitCode, 2);  // not an abort inside Qt
        EXPECT_EQ(r.err,
                  "vocalyre: no display to open the window on; use 'vocalyre export' to export "
                  "without one\n");
        EXPECT_EQ(r.out, "");
    }
}

// The engine must offer more than ten voices. The command line lists them in the same order, each
// with its index, padded on the left.
TEST_F(Cli, VoicesListsTheEnginesVoicesWithTheirIndexes) {
    const QList<VoiceToken> voices = Voice::GetVoices();
    ASSERT_GT(voices.size(), 10);
    const CliResult r = RunCli({"voices"});
    EXPECT_EQ(r.exitCode, 0);
    const QStringList lines = Lines(r.out);
    ASSERT_EQ(lines.size(), voices.size());
    for (int i = 0; i < voices.size(); ++i) {
        QString line = lines[i];
        // The leading spaces are alignment padding and are stripped before comparing.
        while (line.startsWith(' ')) {
            line.remove(0, 1);
        }
        EXPECT_EQ(line, QString::number(i) + "  " + voices[i].description.trimmed());
    }
}

TEST_F(Cli, WithoutDisplayOrSoundServerItWritesTheWindowsMp3ByteForByte) {
    // One book of three chunks (joined) and one of a single chunk (encoded in place).
    const QString joined = Book("Long Road.epub", 60);
    const QString single = Book("Short.epub", 3);
    const QList<VoiceToken> voices = Voice::GetVoices();
    int english = -1;
    for (int i = 0; i < voices.size(); ++i) {
        // The last voice with this description is taken. Its index must be at least 1, so the '0'
        // saved later names a different voice.
        if (voices[i].description == "English (Great Britain)") {
            english = i;
        }
    }
    ASSERT_GE(english, 1);
    // What the window remembers is what both front-ends start with.
    SettingsStore& settings = *w.env.settings;
    // These are the window's stored choices; Text3 sends the window's export to out/window.
    settings.Save("Combo1", QString::number(english));
    settings.Save("Volume Level", "70");
    settings.Save("Speech Rate", "-10");
    settings.Save("Option1", "True");
    settings.Save("Text3", out + "/window");
    QDir().mkpath(out + "/window");
    QDir().mkpath(out + "/stored");
    // Defaults from the stored settings, in a run beside the window's own export, which
    // the window's closing (it removes its converter) does not disturb.
    QProcess storedRun;
    {
        Form1 form(*w.env.ctx);
        // Replaced by a no-op, so unloading the form calls nothing outside the test.
        form.SetEndApplication([] {});
        ASSERT_TRUE(form.Form_Load());
        form.show();
        ASSERT_TRUE(WaitUntil([&] { return !form.FirstPaintPending; }, 20000));
        // The voice list starts at the stored index.
        ASSERT_EQ(form.Combo1->currentIndex(), english);
        form.AddRow(joined);
        form.AddRow(single);
        w.env.prompts.messages.clear();
        // Starts the window's export; the command-line run is started right after so that the two
        // overlap.
        form.PushButton8->click();
        StartCli(storedRun, {"export", "--out", out + "/stored", joined, single});
        // Allows up to five minutes for the window's export, whose only message must be 'Done.'.
        ASSERT_TRUE(WaitUntil([&] { return !form.SaveInProgress; }, 300000));
        ASSERT_EQ(w.env.prompts.Texts(), QStringList{"Done."});
        bool cancel = false;
        // The window is unloaded while the stored run may still be going, and that run must still
        // succeed.
        form.Form_Unload(cancel);
    }
    const QStringList names{"Long Road.mp3", "Short.mp3"};
    ASSERT_EQ(Entries(out + "/window"), names);

    const CliResult stored = Finish(storedRun);
    EXPECT_EQ(stored.exitCode, 0) << stored.err.toStdString();
    EXPECT_EQ(stored.err, "");
    // The same choice given on the command line while the stored settings say otherwise.
    settings.Save("Combo1", "0");
    settings.Save("Volume Level", "20");
    settings.Save("Speech Rate", "5");
    QDir().mkpath(out + "/given");
    // The voice is named in a different case than listed, so names are matched without regard to
    // case; --quiet drops the saved lines.
    const CliResult given =
        RunCli({"export", "--quiet", "--voice", "english (great britain)", "--volume", "70",
                "--rate", "-10", "--jobs", "1", "-o", out + "/given", joined, single});
    EXPECT_EQ(given.exitCode, 0) << given.err.toStdString();
    EXPECT_EQ(given.out, "");

    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QByteArray window = ReadBytes(out + "/window/" + name);
        ASSERT_TRUE(LooksLikeMp3(window));
        // Comparing inside EXPECT_TRUE keeps megabytes of bytes out of a failure message.
        EXPECT_TRUE(ReadBytes(out + "/stored/" + name) == window);
        EXPECT_TRUE(ReadBytes(out + "/given/" + name) == window);
    }
    // One line per book as it is finished; a short book may finish before a long one.
    EXPECT_EQ(SortedLines(stored.out), (QStringList{"saved: " + out + "/stored/Long Road.mp3",
                                                    "saved: " + out + "/stored/Short.mp3"}));
    // Every run removed its run folder from the working folder.
    EXPECT_EQ(RunFolders(w.temp), QStringList{});
}

TEST_F(Cli, FoldersAreScannedAsAddAllDoesAndEachFailureIsNamed) {
    const QString lib = w.env.Root() + "/lib";
    ASSERT_EQ(WriteBook(lib + "/One.epub", Paragraphs(2, "One")), "");
    ASSERT_EQ(WriteBook(lib + "/deeper/Two.epub", Paragraphs(2, "Two")), "");
    ASSERT_EQ(WriteBook(lib + "/~Draft.epub", Paragraphs(2, "Draft")), "");
    w.env.WriteFile(lib + "/notes.txt", "not a book");
    w.env.WriteFile(lib + "/Broken.epub", "not a book either");
    const QString missing = w.env.Root() + "/Missing.epub";

    // Beside each book, as no --out is given.
    const CliResult r = RunCli({"export", "--rate", "5", lib, missing, lib + "/One.epub"});
    // Exit 1 means at least one named path failed while the others were still exported.
    EXPECT_EQ(r.exitCode, 1);
    // '~Draft.epub' gets no MP3, so a folder scan passes over names starting with '~'. notes.txt
    // is not an EPUB, and Broken.epub fails.
    EXPECT_EQ(FilesUnder(lib), (QStringList{"Broken.epub", "One.epub", "One.mp3", "deeper/Two.epub",
                                            "deeper/Two.mp3", "notes.txt", "~Draft.epub"}));
    // The book named twice is exported once.
    QStringList saved = Lines(r.out);
    saved.sort();
    EXPECT_EQ(saved,
              (QStringList{"saved: " + lib + "/One.mp3", "saved: " + lib + "/deeper/Two.mp3"}));
    const QStringList errors = Lines(r.err);
    EXPECT_TRUE(errors.contains("vocalyre: " + missing + ": No such file or directory"))
        << r.err.toStdString();
    // The reason for the broken book is not fixed; the test only checks that exactly one line
    // names it.
    const QStringList broken = errors.filter("vocalyre: " + lib + "/Broken.epub: ");
    EXPECT_EQ(broken.size(), 1) << r.err.toStdString();
    EXPECT_EQ(RunFolders(w.temp), QStringList{});

    // A folder with no books gives a note on standard error, not a failure, so the exit status is
    // 0.
    const CliResult empty = RunCli({"export", w.env.Desktop()});
    EXPECT_EQ(empty.exitCode, 0);
    EXPECT_EQ(Lines(empty.err),
              QStringList{"vocalyre: " + w.env.Desktop() + ": no EPUB books in this folder"});
}

TEST_F(Cli, AStopSignalEndsAtOnceAndLeavesNoPartialFileNoChildAndNoIntermediates) {
    const QString book = Book("Tale.epub", 60);
    // Whatever the command line leaves running becomes this process's child.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // Undone when the test ends, pass or fail, so later tests in this process do not adopt
    // orphans.
    const auto noReaper = qScopeGuard([] { ::prctl(PR_SET_CHILD_SUBREAPER, 0); });
    struct Case {
        int signal;
        const char* format;
    };
    // Each stop signal, and both other formats, must end the run in the same way.
    for (const auto& [signal, format] :
         {Case{SIGTERM, "mp3"}, Case{SIGINT, "mp3"}, Case{SIGHUP, "mp3"}, Case{SIGTERM, "m4b"},
          Case{SIGINT, "opus"}}) {
        SCOPED_TRACE(std::to_string(signal) + " " + format);
        QProcess process;
        StartCli(process, {"export", "--format", format, "--rate", "-10", "--out", out, book});
        // Signals only once chunks exist, so the cleanup of intermediates has something to remove.
        ASSERT_TRUE(WaitUntil([&] { return AnyChunkWav(w.temp); }, 120000))
            << "no chunk was rendered";
        ::kill(static_cast<pid_t>(process.processId()), signal);
        const CliResult r = Finish(process, 60000);
        // The shell convention gives 143 for SIGTERM, 130 for SIGINT and 129 for SIGHUP.
        EXPECT_EQ(r.exitCode, 128 + signal) << r.err.toStdString();
        EXPECT_EQ(FilesUnder(out), QStringList{});
        EXPECT_EQ(RunFolders(w.temp), QStringList{});
        // No process the run started may still be running afterwards.
        EXPECT_EQ(LiveChildren(), QList<int>{});
    }
}

TEST_F(Cli, UnderNohupAHangUpDoesNotStopTheExport) {
    const QString book = Book("Tale.epub", 60);
    QProcess process;
    process.setProcessEnvironment(Headless());
    // SIG_IGN set before exec is inherited, as under nohup; StartCli's reset to the default is
    // bypassed here.
    process.setChildProcessModifier([] { ::signal(SIGHUP, SIG_IGN); });
    process.start(QStringLiteral(VOCALYRE_EXE), {"export", "--rate", "-10", "--out", out, book});
    ASSERT_TRUE(process.waitForStarted(10000));
    ASSERT_TRUE(WaitUntil([&] { return AnyChunkWav(w.temp); }, 120000));
    ::kill(static_cast<pid_t>(process.processId()), SIGHUP);
    const CliResult r = Finish(process);
    // The ignored hang-up changes nothing: the run ends normally with a whole file.
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(LooksLikeMp3(ReadBytes(out + "/Tale.mp3")));
}

TEST_F(Cli, SkipExistingAfterAnInterruptedRunExportsOnlyWhatIsMissing) {
    const QStringList list{Book("A.epub", 2), Book("B.epub", 60), Book("C.epub", 2)};
    QProcess first;
    StartCli(first, QStringList{"export", "--rate", "-10", "--out", out} + list);
    // Killed after the first book's file exists, while the long second book is still in progress.
    ASSERT_TRUE(WaitUntil([&] { return PathExists(out + "/A.mp3"); }, 120000));
    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    EXPECT_EQ(Finish(first, 60000).exitCode, 143);
    // Only the finished book is in out; the interrupted one left no partial file.
    ASSERT_EQ(FilesUnder(out), QStringList{"A.mp3"});
    // The inode and bytes are recorded to show the skipped file is neither rewritten nor replaced.
    const ino_t inode = Inode(out + "/A.mp3");
    const QByteArray bytes = ReadBytes(out + "/A.mp3");

    const CliResult again =
        RunCli(QStringList{"export", "--skip-existing", "--rate", "-10", "--out", out} + list);
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    // The kept file is newer than its book, which is what lets --skip-existing pass over it.
    EXPECT_EQ(SortedLines(again.out),
              (QStringList{"saved: " + out + "/B.mp3", "saved: " + out + "/C.mp3",
                           "skipped: " + out + "/A.mp3 (newer than its book)"}));
    EXPECT_EQ(FilesUnder(out), (QStringList{"A.mp3", "B.mp3", "C.mp3"}));
    EXPECT_EQ(Inode(out + "/A.mp3"), inode);
    EXPECT_TRUE(ReadBytes(out + "/A.mp3") == bytes);
    EXPECT_TRUE(LooksLikeMp3(ReadBytes(out + "/B.mp3")));
}

TEST_F(Cli, AKilledRunIsCleanedUpByTheNextWhileALiveOneIsLeftAlone) {
    const QString longBook = Book("Long.epub", 60);
    const QString shortBook = Book("Short.epub", 2);
    QDir().mkpath(out + "/live");
    QDir().mkpath(out + "/killed");
    QDir().mkpath(out + "/next");
    QProcess live;
    StartCli(live, {"export", "--rate", "-10", "--out", out + "/live", longBook});
    // Waits until the live run has made its folder, so its name can be told apart from the killed
    // run's.
    ASSERT_TRUE(WaitUntil([&] { return RunFolders(w.temp).size() == 1; }, 60000));
    const QStringList liveFolder = RunFolders(w.temp);
    QProcess killed;
    StartCli(killed, {"export", "--rate", "-10", "--out", out + "/killed", longBook});
    // Killed once its folder holds its lock file: a folder killed before that is left
    // alone for a while, as it may be a run still making it.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const QStringList folders = RunFolders(w.temp);
            return folders.size() == 2 && QFile::exists(w.temp + "/" + folders[0] + "/lock") &&
                   QFile::exists(w.temp + "/" + folders[1] + "/lock");
        },
        60000));
    ::kill(static_cast<pid_t>(killed.processId()), SIGKILL);
    // SIGKILL cannot be caught, so the killed run leaves its folder behind and both folders
    // remain.
    ASSERT_TRUE(killed.waitForFinished(60000));
    ASSERT_EQ(RunFolders(w.temp).size(), 2u);

    // The next run must remove the killed run's folder and leave the live run's folder alone.
    const CliResult next = RunCli({"export", "--out", out + "/next", shortBook});
    EXPECT_EQ(next.exitCode, 0) << next.err.toStdString();
    // Checked only while the live run is still going, because once it ends its folder is gone.
    if (live.state() == QProcess::Running) {
        EXPECT_EQ(RunFolders(w.temp), liveFolder) << "the live run's folder must stay";
    }
    const CliResult whole = Finish(live);
    EXPECT_EQ(whole.exitCode, 0) << whole.err.toStdString();
    EXPECT_TRUE(LooksLikeMp3(ReadBytes(out + "/live/Long.mp3")));
    // The killed run never saved a file.
    EXPECT_EQ(FilesUnder(out + "/killed"), QStringList{});
    // The live run removed its own folder when it ended.
    EXPECT_EQ(RunFolders(w.temp), QStringList{});
}

TEST_F(Cli, GnuParallelSpreadsABatchOverTwoJobsWithTheSameFiles) {
    QStringList list;
    for (const char* name : {"North", "South", "East", "West"}) {
        list << Book(QString::fromLatin1(name) + ".epub", 3);
    }
    // One job per book, one after another, is what each of parallel's jobs must match:
    // the engine's sound depends slightly on what it spoke before in the same process.
    QDir().mkpath(out + "/one");
    for (const QString& book : list) {
        const CliResult one = RunCli({"export", "-q", "--out", out + "/one", book});
        ASSERT_EQ(one.exitCode, 0) << one.err.toStdString();
    }

    QDir().mkpath(out + "/parallel");
    QProcess parallel;
    parallel.setProcessEnvironment(Headless());
    // parallel replaces {} with each book listed after ':::', runs two at a time because of -j2,
    // and --will-cite turns off its citation notice.
    parallel.start("parallel",
                   QStringList{"--will-cite", "-j2", VOCALYRE_EXE, "export", "-q",
                               "--skip-existing", "--out", out + "/parallel", "{}", ":::"} +
                       list);
    ASSERT_TRUE(parallel.waitForStarted(10000)) << "GNU parallel is not installed";
    const CliResult r = Finish(parallel);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList names = Entries(out + "/one");
    ASSERT_EQ(names.size(), 4);
    // Names and bytes must both match the one-by-one runs.
    EXPECT_EQ(Entries(out + "/parallel"), names);
    for (const QString& name : names) {
        EXPECT_TRUE(ReadBytes(out + "/parallel/" + name) == ReadBytes(out + "/one/" + name))
            << name.toStdString();
    }
    EXPECT_EQ(RunFolders(w.temp), QStringList{});
}

TEST_F(Cli, OnATerminalOneProgressBarIsRedrawn) {
    const QString book = Book("Tale.epub", 3);
    // script(1) gives the command line a terminal of its own.
    const QString command = QString("'%1' export --rate 5 --out '%2' '%3'")
                                .arg(QStringLiteral(VOCALYRE_EXE), out, book);
    QProcess script;
    script.setProcessEnvironment(Headless());
    // -e passes the command's exit status through, -q drops script's own messages, and /dev/null
    // discards the typescript.
    script.start("script", {"-q", "-e", "-c", command, "/dev/null"});
    ASSERT_TRUE(script.waitForStarted(10000));
    const CliResult r = Finish(script);
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString();
    // A carriage return and an erase-line sequence before '[' show the bar is redrawn in place.
    EXPECT_TRUE(r.out.contains("\r\033[K[")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("100%  1 of 1 books")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("1 saved, 0 skipped, 0 failed.")) << r.out.toStdString();
    // On a terminal the per-book 'saved:' lines give way to the bar and the summary.
    EXPECT_FALSE(r.out.contains("saved: ")) << r.out.toStdString();
    EXPECT_EQ(Entries(out), QStringList{"Tale.mp3"});
}

// A FIFO, a link to a device, a socket and a folder named like a book, named in a batch
// with a good book: each is refused at once with its reason (the FIFO never hangs the
// run, the device is never read) and the good book is exported.
TEST_F(Cli, PathsThatAreNoRegularFilesFailWithTheirReasonAndTheBatchGoesOn) {
    const QString good = Book("Good.epub", 2);
    const HostilePaths hostile(w.env.Root() + "/hostile");
    ASSERT_EQ(hostile.Paths().size(), 4);
    // A run that waits on the FIFO never ends: Finish fails it.
    const CliResult r =
        RunCli(QStringList{"export", "--out", out} + hostile.Paths() + QStringList{good});
    // Exit 1 because some named paths failed; the good book is still saved.
    EXPECT_EQ(r.exitCode, 1);
    QStringList expected;
    for (const QString& path : hostile.Paths()) {
        expected << "vocalyre: " + path + ": not a regular file";
    }
    expected.sort();
    // Sorted, because the order of the refusals is not fixed.
    EXPECT_EQ(SortedLines(r.err), expected);
    EXPECT_EQ(Lines(r.out), QStringList{"saved: " + out + "/Good.mp3"});
    EXPECT_EQ(FilesUnder(out), QStringList{"Good.mp3"});
    EXPECT_EQ(RunFolders(w.temp), QStringList{});
}

// Stand-in converters first on PATH (the launcher runs the first ebook-convert it finds):
// one hangs, one takes memory without end. Each is stopped at its bound with everything it
// started, its book fails with the reason, and the next book (converted by the real
// calibre) is exported.
TEST_F(Cli, AConverterPastItsTimeOrMemoryLimitIsStoppedAndTheBatchGoesOn) {
    const QString standIn = w.env.Root() + "/stand-in";
    const QString pids = w.env.Root() + "/pids";
    struct Case {
        QString name;
        QString body;  // run for Bad.epub; other books go to the real converter
        QStringList options;
        QString reason;
    };
    const QList<Case> cases{
        {"hangs",
         "sleep 300 &\necho $$ $! > '" + pids + "'\nwait\n",
         {"--convert-timeout", "12"},
         "the converter took longer than 12 seconds"},
        {"eats memory",
         "echo $$ > '" + pids +
             "'\nexec python3 -c 'import mmap\nheld = []\nwhile True: "
             "held.append(mmap.mmap(-1, 1 << 28))'\n",
         {},
         "the converter ran out of memory"},
    };
    const QString bad = Book("Bad.epub", 2);
    const QString good = Book("Good.epub", 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        QFile::remove(pids);
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        // The wrapper sends only Bad.epub to the case's body; every other book goes to
        // /usr/bin/ebook-convert.
        w.env.WriteFile(standIn + "/ebook-convert",
                        ("#!/bin/sh\ncase \"$1\" in\n*/Bad.epub)\n" + c.body +
                         ";;\n*)\nexec /usr/bin/ebook-convert \"$@\"\n;;\nesac\n")
                            .toUtf8());
        // Owner read and execute are enough for the launcher to run it.
        QFile::setPermissions(standIn + "/ebook-convert",
                              QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        QProcessEnvironment env = Headless();
        // Put first on PATH, so this wrapper is found before the real converter.
        env.insert("PATH", standIn + ":" + env.value("PATH"));
        // The memory case passes no option, so the run's default bound must stop it.
        const CliResult r =
            RunCli(QStringList{"export", "--out", out} + c.options + QStringList{bad, good}, env);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(Lines(r.err), QStringList{"vocalyre: " + bad + ": " + c.reason});
        EXPECT_EQ(FilesUnder(out), QStringList{"Good.mp3"});
        const QList<int> started = NumbersIn(pids);
        EXPECT_FALSE(started.isEmpty()) << "the stand-in never ran";
        EXPECT_EQ(StillAlive(started), QList<int>{});
        EXPECT_EQ(RunFolders(w.temp), QStringList{});
    }
}
