/*
 * Decides whether the process was started as a command rather than as the window, and runs the
 * export and voices commands. IsCommandLineRequest looks at the raw argv before any Qt object
 * exists; RunCommandLine then makes a QCoreApplication and dispatches on the first argument. The
 * export checks every option, looks up the voices, collects the books, and prepares a run folder
 * and the converter's tools. It then drives an AudioExport on the event loop until the export
 * reports that it is done or a stop signal ends it. Problems found while collecting books are
 * counted apart from the export's own failures, and both decide the exit status.
 */
#include "cli/CommandLine.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "app/ErrorReport.h"
#include "app/FileRoutines.h"
#include "app/SettingsStore.h"
#include "app/VbError.h"
#include "app/WorkingFolder.h"
#include "audiobook/AudiobookFormat.h"
#include "cli/ConsoleReport.h"
#include "cli/RunFolder.h"
#include "cli/StopSignals.h"
#include "doclist/FolderScan.h"
#include "export/AudioExport.h"
#include "speech/Voice.h"
#include "speech/VoiceSettings.h"
#include "text/ToolSet.h"

namespace {

// A first argument that can only have been meant as a command: a plain word (letters,
// digits and dashes, no dot, no folder) that names no file or folder here.
bool LooksLikeCommand(const QByteArray& arg) {
    // Empty and dashed arguments are never commands. Only letters, digits, '-' and '_' may appear,
    // and lstat must find no entry of that name. "export2" with no such file qualifies;
    // "book.epub" does not, because of the dot.
    if (arg.isEmpty() || arg.startsWith('-')) {
        return false;
    }
    for (const char c : arg) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') {
            return false;
        }
    }
    struct stat st {};
    return ::lstat(arg.constData(), &st) != 0;
}

const QString kNoVoices =
    QStringLiteral("No voices found: the eSpeak NG speech data is not installed.");
// Upper bounds for --jobs and --convert-timeout; the latter is 604,800 seconds, one week.
constexpr int kMostJobs = 256;
constexpr int kLongestConvertTimeout = 7 * 24 * 3600;

// Each line is converted to the local encoding and flushed at once, so lines written to stdout and
// stderr keep their order on a terminal.
void Print(FILE* stream, const QString& text) {
    const QByteArray bytes = (text + "\n").toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

// Every usage error is two lines on stderr and exit status kExitUsage.
int UsageError(const QString& text) {
    Print(stderr, "vocalyre: " + text);
    Print(stderr, QStringLiteral("Try 'vocalyre --help' for more information."));
    return kExitUsage;
}

// The export's options, shared by its parser and the general help.
struct ExportOptions {
    // The export's parser and the general help both add these same options, so the help always
    // lists what the parser accepts.
    QCommandLineOption out{
        {"o", "out"}, "Write the MP3 files into DIR (default: beside each book).", "DIR"};
    QCommandLineOption voice{"voice",
                             "The voice: its name or its index as 'vocalyre voices' lists "
                             "them (default: the voice chosen in the window).",
                             "NAME_OR_INDEX"};
    QCommandLineOption rate{"rate",
                            "Speed of speech from -10 (slow) to 10 (fast) (default: the "
                            "window's).",
                            "RATE"};
    QCommandLineOption volume{"volume", "Volume from 0 to 100 (default: the window's).", "VOLUME"};
    QCommandLineOption jobs{
        {"j", "jobs"}, "Encoders that may run at once (default: one per processor core).", "N"};
    QCommandLineOption convertTimeout{
        "convert-timeout",
        "Fail a book whose conversion takes longer than SECONDS (default: the window's "
        "setting, else 600).",
        "SECONDS"};
    QCommandLineOption skipExisting{"skip-existing",
                                    "Leave alone an MP3 that is newer than its book, so a "
                                    "batch run again after a crash does only what is missing."};
    QCommandLineOption format{"format",
                              "The audiobook's format: mp3 (the default), m4b (AAC with "
                              "chapters, for phone and Apple players) or opus.",
                              "FORMAT"};
    QCommandLineOption splitChapters{"split-chapters",
                                     "Make a folder per book with one file per chapter "
                                     "('01 - Title.mp3' ...) and an .m3u8 playlist."};
    QCommandLineOption quiet{{"q", "quiet"}, "Show no progress; failures are still shown."};
    QCommandLineOption help{{"h", "help"}, "Show this help."};

    // The order of addOptions is the order in which the help lists the options.
    void AddTo(QCommandLineParser& parser) const {
        parser.addOptions({out, voice, rate, volume, jobs, convertTimeout, format, splitChapters,
                           skipExisting, quiet, help});
        parser.addPositionalArgument(
            QStringLiteral("BOOK_OR_FOLDER"),
            QStringLiteral("A book, or a folder: every .epub in it and its sub-folders."),
            QStringLiteral("BOOK_OR_FOLDER..."));
    }
};

// The option lines of a parser's help, without its own usage line.
QString OptionLines(const QCommandLineParser& parser) {
    const QString text = parser.helpText();
    const qsizetype at = text.indexOf(QStringLiteral("Options:"));
    // The 8 skipped characters are "Options:" itself; without that word, the whole help text is
    // returned.
    return at < 0 ? text : text.mid(at + 8);
}

QString HelpText() {
    // This parser is made only to render the export's option lines into the help.
    QCommandLineParser parser;
    ExportOptions options;
    options.AddTo(parser);
    return QStringLiteral(
               "Usage: vocalyre                 open the window\n"
               "       vocalyre export [options] BOOK_OR_FOLDER...\n"
               "       vocalyre voices\n"
               "       vocalyre --help | --version\n"
               "\n"
               "Turns e-books into MP3 audiobooks, one MP3 per book named after it, the same\n"
               "files as the window's \"Save Audio As MP3\". The command line needs no display\n"
               "and no sound device.\n"
               "\n"
               "Commands:\n"
               "  export   Export each book, and every EPUB in each folder and its sub-folders.\n"
               "  voices   List the voices with the indexes that --voice takes.\n"
               "\n"
               "Options of export:") +
           OptionLines(parser) +
           QStringLiteral(
               "\n"
               "Exit status: 0 all done, 1 some books failed, 2 bad usage (nothing exported),\n"
               "130, 143 or 129 stopped by SIGINT, SIGTERM or SIGHUP (no partial MP3 is left).");
}

std::optional<int> WholeNumber(const QString& text, int low, int high) {
    bool ok = false;
    // The text is trimmed and must be a whole integer within low..high, bounds included: " 5 "
    // passes, "5.0" and "" do not.
    const int value = text.trimmed().toInt(&ok);
    if (!ok || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

// The voice's index, or -1 when nothing in the list answers to text.
int FindVoice(const QList<VoiceToken>& voices, const QString& text) {
    // Indexes are tried first. With an empty list the range is 0..-1, so no number is taken.
    if (const auto index = WholeNumber(text, 0, static_cast<int>(voices.size()) - 1)) {
        return *index;
    }
    bool number = false;
    text.trimmed().toInt(&number);
    // A number outside the range names no voice at all: it is never compared with the voices'
    // names.
    if (number) {
        return -1;
    }
    for (int i = 0; i < voices.size(); ++i) {
        // Some of the engine's names end in a blank that nobody would type.
        if (voices[i].description.trimmed().compare(text.trimmed(), Qt::CaseInsensitive) == 0) {
            return i;
        }
    }
    // Identifiers are compared only after no description matched, so a description takes
    // precedence over an identifier.
    for (int i = 0; i < voices.size(); ++i) {
        if (QString::fromLatin1(voices[i].identifier)
                .compare(text.trimmed(), Qt::CaseInsensitive) == 0) {
            return i;
        }
    }
    return -1;
}

// Both a VbError and an empty list give nullopt, so each caller reports the one missing-voices
// message.
std::optional<QList<VoiceToken>> EngineVoices() {
    try {
        QList<VoiceToken> voices = Voice::GetVoices();
        if (!voices.isEmpty()) {
            return voices;
        }
    } catch (const VbError&) {
    }
    return std::nullopt;
}

int VoicesCommand(const QStringList& args) {
    QCommandLineParser parser;
    const QCommandLineOption help({"h", "help"}, "Show this help.");
    parser.addOption(help);
    // The parser sees the program name followed by everything after the command word, so "voices"
    // itself is not taken for a positional argument.
    if (!parser.parse(QStringList{args.value(0)} + args.mid(2))) {
        return UsageError(parser.errorText());
    }
    if (parser.isSet(help)) {
        Print(stdout, HelpText());
        return kExitDone;
    }
    if (!parser.positionalArguments().isEmpty()) {
        return UsageError("voices takes no arguments, not '" +
                          parser.positionalArguments().join(' ') + "'.");
    }
    const auto voices = EngineVoices();
    if (!voices) {
        Print(stderr, "vocalyre: " + kNoVoices);
        return kExitSomeFailed;
    }
    // The indexes are right-aligned to the widest one: with 12 voices the last index is 11, so
    // every index takes two columns.
    const int width = static_cast<int>(QString::number(voices->size() - 1).size());
    for (int i = 0; i < voices->size(); ++i) {
        Print(stdout,
              QStringLiteral("%1  %2").arg(i, width).arg((*voices)[i].description.trimmed()));
    }
    return kExitDone;
}

// The books named by the arguments, in order, each once: a file as it is, a folder as
// "Add All EPUB Files In Folder" scans it. Paths that cannot be used are reported.
QStringList CollectBooks(const QStringList& arguments, ConsoleReport& report, bool quiet,
                         int& problems) {
    // The seen set keeps each absolute, cleaned path once, even when two arguments name it
    // differently, and books keeps the arguments' order.
    QStringList books;
    QSet<QString> seen;
    auto add = [&](const QString& path) {
        if (!seen.contains(path)) {
            seen.insert(path);
            books << path;
        }
    };
    for (const QString& argument : arguments) {
        // A stop signal ends the collecting between arguments, and the caller then returns the
        // signal's status.
        if (StopSignals::Received() != 0) {
            break;
        }
        const QString path = QDir::cleanPath(QFileInfo(argument).absoluteFilePath());
        struct stat st {};
        // A path that stat cannot reach is reported with the system's reason and counted as a
        // problem, and the other arguments are still collected.
        if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
            report.Error(argument + ": " + QString::fromLocal8Bit(std::strerror(errno)));
            ++problems;
            continue;
        }
        // A folder named like a book (an unpacked EPUB) is named as a book, so that it is
        // refused as one rather than searched.
        if (!S_ISDIR(st.st_mode) || path.endsWith(QStringLiteral(".epub"), Qt::CaseInsensitive)) {
            add(path);
            continue;
        }
        ScanHooks hooks;
        hooks.cancelled = [] { return StopSignals::Received() != 0; };
        hooks.report = [&](const VbError& error, int /*line*/) {
            report.Error(argument + ": " + error.Description());
            ++problems;
        };
        // A folder that yields no book gets a line unless quiet, but is not counted as a problem,
        // so it alone does not turn the exit status to failure.
        const qsizetype before = books.size();
        AddFolderFiles(path, QStringLiteral("*.epub"), hooks, add);
        if (books.size() == before && !quiet) {
            report.Error(argument + ": no EPUB books in this folder");
        }
    }
    return books;
}

int ExportCommand(QCoreApplication& app, const QStringList& args) {
    QCommandLineParser parser;
    const ExportOptions options;
    options.AddTo(parser);
    // As for voices, the command word is dropped before parsing.
    if (!parser.parse(QStringList{args.value(0)} + args.mid(2))) {
        return UsageError(parser.errorText());
    }
    if (parser.isSet(options.help)) {
        Print(stdout, HelpText());
        return kExitDone;
    }

    // Every option is checked before anything is exported.
    std::optional<int> rate;
    std::optional<int> volume;
    int jobs = 0;
    if (parser.isSet(options.rate)) {
        rate = WholeNumber(parser.value(options.rate), -10, 10);
        if (!rate) {
            return UsageError("--rate must be a whole number from -10 to 10, not '" +
                              parser.value(options.rate) + "'.");
        }
    }
    if (parser.isSet(options.volume)) {
        volume = WholeNumber(parser.value(options.volume), 0, 100);
        if (!volume) {
            return UsageError("--volume must be a whole number from 0 to 100, not '" +
                              parser.value(options.volume) + "'.");
        }
    }
    if (parser.isSet(options.jobs)) {
        const auto n = WholeNumber(parser.value(options.jobs), 1, kMostJobs);
        if (!n) {
            return UsageError("--jobs must be a whole number from 1 to " +
                              QString::number(kMostJobs) + ", not '" + parser.value(options.jobs) +
                              "'.");
        }
        jobs = *n;
    }
    std::optional<int> convertTimeout;
    if (parser.isSet(options.convertTimeout)) {
        convertTimeout =
            WholeNumber(parser.value(options.convertTimeout), 1, kLongestConvertTimeout);
        if (!convertTimeout) {
            return UsageError("--convert-timeout must be a whole number of seconds from 1 to " +
                              QString::number(kLongestConvertTimeout) + ", not '" +
                              parser.value(options.convertTimeout) + "'.");
        }
    }
    AudiobookFormat format = AudiobookFormat::Mp3;
    if (parser.isSet(options.format)) {
        const auto named = ParseAudiobookFormat(parser.value(options.format));
        if (!named) {
            return UsageError("--format must be mp3, m4b or opus, not '" +
                              parser.value(options.format) + "'.");
        }
        format = *named;
    }
    QString out;
    if (parser.isSet(options.out)) {
        out = QDir::cleanPath(QFileInfo(parser.value(options.out)).absoluteFilePath());
        // An empty --out value is refused on its own, whatever path it would resolve to.
        if (parser.value(options.out).isEmpty() || !QFileInfo(out).isDir()) {
            return UsageError("--out: there is no folder '" + parser.value(options.out) + "'.");
        }
    }
    const QStringList arguments = parser.positionalArguments();
    if (arguments.isEmpty()) {
        return UsageError(QStringLiteral("export needs at least one book or folder."));
    }
    // The voices are looked up only after every option has been checked, and before --voice is
    // resolved against them.
    const auto voices = EngineVoices();
    if (!voices) {
        Print(stderr, "vocalyre: " + kNoVoices);
        return kExitSomeFailed;
    }
    SettingsStore settings;
    // The window's stored choice is the base, and each of --voice, --rate and --volume that was
    // given replaces one field of it.
    VoiceChoice choice = StoredVoiceChoice(settings, *voices);
    if (parser.isSet(options.voice)) {
        choice.voiceIndex = FindVoice(*voices, parser.value(options.voice));
        if (choice.voiceIndex < 0) {
            return UsageError("unknown voice '" + parser.value(options.voice) +
                              "'; 'vocalyre voices' lists them.");
        }
    }
    if (rate) {
        choice.rate = *rate;
    }
    if (volume) {
        choice.volume = *volume;
    }

    const bool quiet = parser.isSet(options.quiet);
    ConsoleReport report(stdout, stderr, ::isatty(STDOUT_FILENO) == 1, quiet);
    // The exporter is declared before the stop handler that captures it by reference, so it
    // outlives the handler; it stays null until the export starts, and the handler checks for
    // that.
    std::unique_ptr<AudioExport> exporter;
    // A stop ends the converter and the encoders and waits for the export to clean up
    // after itself; the run folder goes when this function returns.
    StopSignals stopSignals([&](int signal) {
        if (exporter) {
            exporter->StopAndWait();
        }
        // The first signal received decides the status: SIGTERM followed by SIGINT exits as for
        // SIGTERM, with the numbers the help lists.
        const int first = StopSignals::Received();
        QCoreApplication::exit(ExitStatusForSignal(first != 0 ? first : signal));
    });
    auto stopped = [] { return StopSignals::Received() != 0; };

    int problems = 0;
    const QStringList books = CollectBooks(arguments, report, quiet, problems);
    // A stop during collecting returns before the working folder or the converter is set up.
    if (stopped()) {
        return ExitStatusForSignal(StopSignals::Received());
    }
    // With nothing to export, the run fails only if some path could not be used.
    if (books.isEmpty()) {
        return problems > 0 ? kExitSomeFailed : kExitDone;
    }

    QString workProblem;
    const QString working = ResolveTempFolder(&workProblem);
    if (!workProblem.isEmpty()) {
        report.Error("the working folder " + working + " " + workProblem + ".");
        return kExitSomeFailed;
    }
    // A run folder of its own under the working folder, which the help says is gone once this
    // function returns; an empty path means it could not be made.
    RunFolder run(working);
    if (run.Path().isEmpty()) {
        report.Error("cannot make a folder in " + working + ": " + run.Problem());
        return kExitSomeFailed;
    }
    bool unpacked = true;
    // Setup failures arrive through the callback, which reports them and clears unpacked.
    UnpackToolSet(
        run.Path(),
        [&](const QString&, const QString&, int, const VbError& error) {
            report.Error("the converter cannot be set up: " + error.Description());
            unpacked = false;
        },
        nullptr);
    if (!unpacked) {
        return kExitSomeFailed;
    }
    if (stopped()) {
        return ExitStatusForSignal(StopSignals::Received());
    }

    ExportRequest request;
    request.tempFolder = run.Path();
    request.books = books;
    // The first two values are always opposite: the first is true only when --out was given, the
    // second only when it was not.
    request.place = {!out.isEmpty(), out.isEmpty(), out};
    request.encoders = jobs;
    request.skipExisting = parser.isSet(options.skipExisting);
    // An explicit --convert-timeout wins; otherwise the window's stored setting is used.
    request.convertTimeout = convertTimeout.value_or(StoredConvertTimeout(settings));
    request.format = format;
    request.splitChapters = parser.isSet(options.splitChapters);

    ExportHooks hooks;
    // A step of the export as a whole (its working folder, the encoder) that fails is one
    // line of its own; the books it leaves without a file are named as they fail.
    hooks.problem = [&report](const QString&, const QString&, int, const VbError& error) {
        report.Error(error.Description());
    };
    // Once a stop has been received, no voice choice is handed out. Otherwise the step is reported
    // and the same choice, captured by value, is given for every step.
    hooks.stepStarting = [&report, choice,
                          stopped](const ExportProgress& progress) -> std::optional<VoiceChoice> {
        if (stopped()) {
            return std::nullopt;
        }
        report.Step(progress);
        return choice;
    };
    hooks.bookDone = [&report](const BookOutcome& outcome) { report.BookDone(outcome); };
    hooks.progressChanged = [&report](const ExportProgress& progress) { report.Step(progress); };
    report.SetBooks(static_cast<int>(books.size()));

    exporter = std::make_unique<AudioExport>(std::move(request), std::move(hooks));
    exporter->Start(&app, [&](const QStringList& failed) {
        // Exit 0 requires that the export names no failed book, the report counted no failure and
        // no argument was a problem; anything else gives kExitSomeFailed.
        const bool allDone = failed.isEmpty() && report.Failed() == 0 && problems == 0;
        QCoreApplication::exit(allDone ? kExitDone : kExitSomeFailed);
    });
    // The loop runs until the done callback or the stop handler calls exit.
    const int status = app.exec();
    exporter.reset();  // waits for the export's thread; the run folder goes after it
    report.Finish();
    // The summary appears only on a terminal, when not quiet and not stopped by a signal (statuses
    // of 128 and above). Its failure count adds the collecting problems to the report's failures.
    if (::isatty(STDOUT_FILENO) == 1 && !quiet && status < 128) {
        Print(stdout, QStringLiteral("%1 saved, %2 skipped, %3 failed.")
                          .arg(report.Saved())
                          .arg(report.Skipped())
                          .arg(report.Failed() + problems));
    }
    return status;
}

}  // namespace

bool IsCommandLineRequest(int argc, char** argv) {
    // With no arguments the window opens.
    if (argc < 2) {
        return false;
    }
    const QByteArray first(argv[1]);
    // A known command, or any first argument that looks like a command, goes to the command line,
    // where an unknown word is refused by name.
    if (first == "export" || first == "voices" || LooksLikeCommand(first)) {
        return true;
    }
    // The window takes only files and folders: an option it does not know is refused
    // here rather than listed as a book.
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--") {
            return false;
        }
        if (arg.startsWith('-') && arg.size() > 1) {
            return true;
        }
    }
    return false;
}

int RunCommandLine(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Brindlewick"));
    QCoreApplication::setApplicationName(QStringLiteral("Vocalyre"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VOCALYRE_VERSION));
    const QStringList args = QCoreApplication::arguments();
    const QString command = args.value(1);
    // --version, --help and -h are honoured here only as the first argument.
    if (command == "--version") {
        Print(stdout, QStringLiteral("vocalyre " VOCALYRE_VERSION));
        return kExitDone;
    }
    if (command == "--help" || command == "-h") {
        Print(stdout, HelpText());
        return kExitDone;
    }
    if (command == "voices") {
        return VoicesCommand(args);
    }
    if (command != "export") {
        // For any command but export, a help option anywhere among the arguments shows the help.
        if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
            Print(stdout, HelpText());
            return kExitDone;
        }
        if (LooksLikeCommand(QFile::encodeName(command))) {
            return UsageError("unknown command '" + command +
                              "'; the commands are export and voices.");
        }
        // The first argument that looks like an option is named with its dashes removed: "--frob"
        // becomes "frob". When there is none, the first argument itself is named.
        const auto unknown = std::find_if(args.begin() + 1, args.end(), [](const QString& a) {
            return a.startsWith('-') && a.size() > 1;
        });
        QString name = unknown != args.end() ? *unknown : command;
        while (name.startsWith('-')) {
            name.remove(0, 1);
        }
        return UsageError("Unknown option '" + name + "'.");
    }
    // Only "export" reaches this point; its own parser checks the rest of the arguments.
    return ExportCommand(app, args);
}
