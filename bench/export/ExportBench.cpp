// Exports against the same work done one step at a time with the command-line tools,
// measured in the same run:
//   (a) Vocalyre's export: the converter (the next book's while this one is spoken), chunks,
//       rendering beside up to one encoder per core, joins while the next book goes on
//   (b) for each book: ebook-convert, then for each of the same chunks espeak-ng -w and
//       lame -h, then cat
// Two cases: one 100,000-word book (goal: (a)/(b) at most 0.58 on 2 cores) and a batch of
// ten 10,000-word books (goal: at most 0.55). Prints the export's peak resident memory
// (goal: at most 150 MB), the most chunk WAVs at once (goal: encoders + 1) and where the
// export's time goes: the start before a second core has work (converting and the first
// chunk), and the tail after the last chunk is rendered (the last encodes and the join).
// A third case, tags, exports the 100,000-word book with its tag (title, authors, cover,
// chapters) and without, in the order with, without, without, with, and prints the ratio
// of the sums (goal: at most 1.03), so a load that changes during the run weighs on both.
// A fourth case, formats, exports the book as MP3, M4B and Opus and prints each against
// the same one-step-at-a-time MP3 baseline (goal: M4B and Opus no slower than MP3), and the
// peak resident memory (goal: under 150 MB).
// Run: build/bench/export/export_bench [--case book|batch|both|tags|formats] [--words N]
//      [--books N]
//      build/bench/export/export_bench --case book --words 1000000 --export-only   (memory)

#include <sys/resource.h>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "BenchSupport.h"
#include "app/ErrorReport.h"
#include "app/FileRoutines.h"
#include "epub/BookMaker.h"
#include "export/AudioExport.h"
#include "text/Chunking.h"
#include "text/ToolSet.h"

namespace {

// A novel-like book as they come: paragraphs of 10 to 60 words in sentences, chapters of
// about 5,000 words under headings, metadata, a cover and a table of contents.
void WriteReferenceBook(const QString& path, int words, quint32 seed = 12345) {
    static const char* vocabulary[] = {
        "harbour", "bells",  "rang",    "twice",  "orchard", "ladders", "leaned",  "against",
        "the",     "wall",   "while",   "rain",   "fell",    "over",    "quiet",   "fields",
        "and",     "a",      "lantern", "burned", "through", "night",   "she",     "counted",
        "seven",   "boats",  "before",  "tide",   "turned",  "north",   "wind",    "carried",
        "salt",    "gulls",  "were",    "silent", "morning", "brought", "letters", "from",
        "village", "beyond", "hills",   "where",  "nobody",  "waited",  "for",     "them"};
    constexpr int kVocabulary = sizeof(vocabulary) / sizeof(vocabulary[0]);
    QStringList chapters;
    QString body;
    int inChapter = 0;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7fff;
    };
    for (int written = 0; written < words;) {
        const int length = 10 + static_cast<int>(next() % 51);
        QString p;
        for (int i = 0; i < length; ++i) {
            QString word = QString::fromLatin1(vocabulary[next() % kVocabulary]);
            if (i == 0) {
                word[0] = word[0].toUpper();
            }
            p += word;
            p += (i + 1 == length) ? "." : (next() % 9 == 0 ? ". " : " ");
        }
        body += "<p>" + p + "</p>\n";
        written += length;
        inChapter += length;
        if (inChapter >= 5000) {
            chapters << body;
            body.clear();
            inChapter = 0;
        }
    }
    if (!body.isEmpty()) {
        chapters << body;
    }
    bookmaker::Book book;
    book.navList = "<ol>";
    for (int c = 1; c <= chapters.size(); ++c) {
        chapters[c - 1] = QString("<h1>Chapter %1</h1>\n").arg(c) + chapters[c - 1];
        book.navList += QString("<li><a href=\"ch%1.xhtml\">Chapter %1</a></li>").arg(c);
    }
    book.navList += "</ol>";
    book.chapters = chapters;
    const QString why = book.Write(path);
    if (!why.isEmpty()) {
        std::fprintf(stderr, "cannot write the book: %s\n", qPrintable(why));
        std::exit(1);
    }
}

// Other work on the machine skews both sides of the ratio: shown beside each case.
QString LoadAverage() {
    QFile f("/proc/loadavg");
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(' ', 0, 2)
                                       : QStringLiteral("unknown");
}

// Processor time used so far by this process and its children, in seconds: what the work
// cost, beside what it took on the clock.
double CpuSeconds() {
    rusage self{};
    rusage children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(children.ru_utime) +
           seconds(children.ru_stime);
}

long PeakRssMb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// Watches the working folder for chunk WAVs: the most at once and their bytes.
class WavWatch {
public:
    explicit WavWatch(QString folder) : folder_(std::move(folder)) {
        thread_ = std::thread([this] {
            while (!stop_) {
                QFileInfoList wavs;
                QDirIterator it(folder_, {"output*.wav"}, QDir::Files,
                                QDirIterator::Subdirectories);
                while (it.hasNext()) {
                    it.next();
                    wavs << it.fileInfo();
                }
                qint64 bytes = 0;
                for (const QFileInfo& f : wavs) {
                    bytes += f.size();
                    largest_ = std::max<qint64>(largest_, f.size());
                }
                files_ = std::max<int>(files_, static_cast<int>(wavs.size()));
                bytes_ = std::max(bytes_.load(), bytes);
                QThread::msleep(20);
            }
        });
    }
    ~WavWatch() {
        stop_ = true;
        thread_.join();
    }
    int files() const { return files_; }
    qint64 bytes() const { return bytes_; }
    qint64 largest() const { return largest_; }

private:
    QString folder_;
    std::atomic<bool> stop_{false};
    std::atomic<int> files_{0};
    std::atomic<qint64> bytes_{0};
    std::atomic<qint64> largest_{0};
    std::thread thread_;
};

// The export of books (a) in format; returns its seconds.
double RunExport(const QString& label, const QString& root, const QString& temp,
                 const QStringList& books, AudiobookFormat format) {
    const QString outA = root + "/a-" + label;
    QDir().mkpath(outA);

    // (a) the export
    BenchPrompts prompts;
    ExportRequest request;
    request.tempFolder = temp;
    request.books = books;
    request.place.outputFolder = outA;
    request.format = format;
    ExportHooks hooks;
    hooks.problem = ReportThrough(prompts);
    QElapsedTimer timer;
    std::mutex mutex;
    int parts = 0;
    double firstRendered = -1;  // a second core first has work
    double lastRendered = 0;
    double lastStepStart = 0;
    double renderSeconds = 0;
    hooks.stepStarting = [&](const ExportProgress& p) -> std::optional<VoiceChoice> {
        std::lock_guard lock(mutex);
        parts += p.part > 0 ? 1 : 0;
        lastStepStart = timer.nsecsElapsed() / 1e9;
        return VoiceChoice{-1, 100, 0};
    };
    // Every time left the export shows, to be held against the time that was really left.
    struct Shown {
        double at;
        qint64 secondsLeft;
        double done;
    };
    std::vector<Shown> shown;
    hooks.progressChanged = [&](const ExportProgress& p) {
        std::lock_guard lock(mutex);
        shown.push_back({timer.nsecsElapsed() / 1e9, p.secondsLeft, p.done});
    };
    hooks.chunkRendered = [&](const ExportProgress&, const QString&) {
        std::lock_guard lock(mutex);
        const double now = timer.nsecsElapsed() / 1e9;
        if (firstRendered < 0) {
            firstRendered = now;
        }
        lastRendered = now;
        renderSeconds += now - lastStepStart;
    };
    double exportSeconds = 0;
    double cpuBefore = 0;
    double exportCpu = 0;
    int peakWavs = 0;
    int encoders = 0;
    qint64 wavBytes = 0;
    qint64 largestWav = 0;
    qint64 mp3Bytes = 0;
    {
        WavWatch watch(temp);
        AudioExport exporter(request, hooks);
        encoders = exporter.EncoderLimit();
        cpuBefore = CpuSeconds();
        timer.start();
        const QStringList failed = exporter.Run();
        exportSeconds = timer.nsecsElapsed() / 1e9;
        exportCpu = CpuSeconds() - cpuBefore;
        peakWavs = exporter.PeakWavFiles();
        if (!failed.isEmpty()) {
            std::fprintf(stderr, "the export failed\n");
            std::exit(1);
        }
        wavBytes = watch.bytes();
        largestWav = watch.largest();
    }
    for (const QFileInfo& f : QDir(outA).entryInfoList(QDir::Files)) {
        mp3Bytes += f.size();
    }
    {
        // The time left as shown, every ten seconds, beside the truth; the largest error
        // from 10 % of the work on (goal: within 25 % or 20 seconds).
        std::printf("    time left shown / really left (share done):\n");
        double nextPrint = 0;
        double worst = 0, worstAt = 0;
        qint64 worstShown = 0;
        bool withinGoal = true;
        double firstShownAt = -1;
        for (const Shown& s : shown) {
            const double truth = exportSeconds - s.at;
            if (s.secondsLeft >= 0 && firstShownAt < 0) {
                firstShownAt = s.at;
            }
            if (s.at >= nextPrint) {
                std::printf("      %6.1f s: %6lld s / %6.1f s (%3.0f %%)\n", s.at,
                            static_cast<long long>(s.secondsLeft), truth, 100 * s.done);
                nextPrint += 10;
            }
            if (s.done < 0.10 || s.secondsLeft < 0) {
                continue;
            }
            const double error = std::abs(double(s.secondsLeft) - truth);
            withinGoal = withinGoal && error <= std::max(0.25 * truth, 20.0);
            if (error / std::max(truth, 1.0) > worst) {
                worst = error / std::max(truth, 1.0);
                worstAt = s.at;
                worstShown = s.secondsLeft;
            }
        }
        std::printf(
            "    time left first shown at %.1f s; largest error from 10 %% on: %.0f %% (at %.1f "
            "s: %lld s shown, %.1f s really left); %s the goal\n",
            firstShownAt, 100 * worst, worstAt, static_cast<long long>(worstShown),
            exportSeconds - worstAt, withinGoal ? "within" : "OUTSIDE");
    }
    const long rss = PeakRssMb();
    std::printf(
        "(a) export: %.1f s (processor time %.1f s), %d chunks, %d encoders, %s %lld bytes\n",
        exportSeconds, exportCpu, parts, encoders, qPrintable(AudiobookFormatCaption(format)),
        static_cast<long long>(mp3Bytes));
    std::printf(
        "    one core only at the start (converting, first chunk) %.1f s; rendering %.1f s in "
        "all; tail after the last chunk was rendered (last encodes, join) %.1f s\n",
        firstRendered, renderSeconds, exportSeconds - lastRendered);
    std::printf("    peak resident memory %ld MB (goal <= 150)\n", rss);
    std::printf(
        "    chunk WAVs at once: %d (goal <= %d); their bytes at once %.1f MB, largest WAV "
        "%.1f MB\n",
        peakWavs, encoders + 1, wavBytes / 1e6, largestWav / 1e6);
    return exportSeconds;
}

// The same work as the export of books, one step at a time with the command-line tools
// (b); returns its seconds.
double RunBaseline(const QString& label, const QString& root, const QString& temp,
                   const QStringList& books) {
    BenchPrompts prompts;
    QElapsedTimer timer;
    const QString outB = root + "/b-" + label;
    QDir().mkpath(outB);
    const double baseCpuBefore = CpuSeconds();
    timer.start();
    double baseConvert = 0;
    double baseRender = 0;
    double baseEncode = 0;
    int n = 0;
    for (const QString& book : books) {
        QElapsedTimer step;
        step.start();
        const QString text = temp + "/output.txt";
        RunQuietlyMs(temp + "/calibre/ebook-convert", {book, text});
        int chunks = 0;
        {
            ErrorGuard guard(prompts, "Speak", "CutTextFileFSO");
            chunks = CutTextFileFSO(text, 0, guard);
        }
        baseConvert += step.nsecsElapsed() / 1e9;
        QStringList mp3s;
        for (int j = 1; j <= chunks; ++j) {
            const QString stem = temp + QString("/base%1").arg(j, 3, 10, QChar('0'));
            const QString chunk = temp + QString("/output%1.txt").arg(j, 3, 10, QChar('0'));
            baseRender += RunQuietlyMs("espeak-ng", {"-s", "175", "-a", "100", "-w", stem + ".wav",
                                                     "-f", chunk}) /
                          1000;
            baseEncode += RunQuietlyMs("lame", {"-h", stem + ".wav", stem + ".mp3"}) / 1000;
            QFile::remove(stem + ".wav");
            QFile::remove(chunk);
            mp3s << stem + ".mp3";
        }
        n += chunks;
        const QString mp3 = outB + "/" + RemoveExtension(GetFileName(book)) + ".mp3";
        RunQuietlyMs("sh",
                     QStringList{"-c", "out=$1; shift; cat \"$@\" > \"$out\"", "sh", mp3} + mp3s);
        for (const QString& m : mp3s) {
            QFile::remove(m);
        }
    }
    const double baseSeconds = timer.nsecsElapsed() / 1e9;
    std::printf(
        "(b) ebook-convert, espeak-ng -w, lame -h, cat: %.1f s (processor time %.1f s), %d "
        "chunks\n",
        baseSeconds, CpuSeconds() - baseCpuBefore, n);
    std::printf("    converting and cutting %.1f s, espeak-ng %.1f s, lame %.1f s\n", baseConvert,
                baseRender, baseEncode);
    return baseSeconds;
}

// Runs one case: the export of books (a), then the same work one step at a time (b).
double RunCase(const QString& label, const QString& root, const QString& temp,
               const QStringList& books, bool exportOnly) {
    std::printf("== %s: %lld books; load average %s\n", qPrintable(label),
                static_cast<long long>(books.size()), qPrintable(LoadAverage()));
    const double exportSeconds = RunExport(label, root, temp, books, AudiobookFormat::Mp3);
    if (exportOnly) {
        return 0;
    }
    const double baseSeconds = RunBaseline(label, root, temp, books);
    const double ratio = exportSeconds / baseSeconds;
    std::printf("ratio (a)/(b) %s: %.2f; load average %s\n", qPrintable(label), ratio,
                qPrintable(LoadAverage()));
    return ratio;
}

// The book exported as MP3, M4B and Opus, each against the same one-step-at-a-time MP3
// baseline; prints the three ratios.
void RunFormatsCase(const QString& root, const QString& temp, const QString& book) {
    std::printf("== formats; load average %s\n", qPrintable(LoadAverage()));
    std::vector<std::pair<AudiobookFormat, double>> seconds;
    for (const AudiobookFormat f : AudiobookFormats()) {
        const QString label = "formats-" + AudiobookFormatName(f);
        seconds.emplace_back(f, RunExport(label, root, temp, {book}, f));
    }
    const double baseSeconds = RunBaseline("formats", root, temp, {book});
    for (const auto& [f, s] : seconds) {
        std::printf("ratio (a)/(b) %s: %.2f\n", qPrintable(AudiobookFormatCaption(f)),
                    s / baseSeconds);
    }
    std::printf(
        "M4B against MP3: %.2f, Opus against MP3: %.2f (goal <= 1.00); peak resident "
        "memory %ld MB (goal <= 150); load average %s\n",
        seconds[1].second / seconds[0].second, seconds[2].second / seconds[0].second, PeakRssMb(),
        qPrintable(LoadAverage()));
}

// The 100,000-word book exported with its tag and without, alternately; the ratio of the
// sums.
double RunTagsCase(const QString& root, const QString& temp, const QString& book) {
    std::printf("== tags; load average %s\n", qPrintable(LoadAverage()));
    BenchPrompts prompts;
    ExportHooks hooks;
    hooks.problem = ReportThrough(prompts);
    hooks.stepStarting = [](const ExportProgress&) -> std::optional<VoiceChoice> {
        return VoiceChoice{-1, 100, 0};
    };
    auto timed = [&](bool tags, const QString& folder) {
        ExportRequest request;
        request.tempFolder = temp;
        request.books = {book};
        request.place.outputFolder = root + "/" + folder;
        request.tags = tags;
        QDir().mkpath(request.place.outputFolder);
        AudioExport exporter(request, hooks);
        QElapsedTimer timer;
        timer.start();
        if (!exporter.Run().isEmpty()) {
            std::fprintf(stderr, "an export failed\n");
            std::exit(1);
        }
        const double seconds = timer.nsecsElapsed() / 1e9;
        std::printf("    %s: %.1f s\n", tags ? "with tags" : "without", seconds);
        return seconds;
    };
    const double a1 = timed(true, "t-a1");
    const double c1 = timed(false, "t-c1");
    const double c2 = timed(false, "t-c2");
    const double a2 = timed(true, "t-a2");
    return (a1 + a2) / (c1 + c2);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QString which = "both";
    int words = -1;
    int batchBooks = 10;
    bool exportOnly = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--words" && i + 1 < args.size()) {
            words = args[++i].toInt();
        } else if (args[i] == "--books" && i + 1 < args.size()) {
            batchBooks = args[++i].toInt();
        } else if (args[i] == "--case" && i + 1 < args.size()) {
            which = args[++i];
        } else if (args[i] == "--export-only") {
            exportOnly = true;
        }
    }
    QTemporaryDir dir;
    const QString temp = dir.path() + "/T";
    QDir().mkpath(temp);
    UnpackToolSet(temp, [](const QString&, const QString&, int line, const VbError& e) {
        std::fprintf(stderr, "unpack %d: %s\n", line, qPrintable(e.Description()));
    });
    std::printf("%d cores\n", QThread::idealThreadCount());
    double bookRatio = -1;
    double batchRatio = -1;
    double tagsRatio = -1;
    if (which == "book" || which == "both") {
        const int w = words > 0 ? words : 100000;
        const QString book = dir.path() + "/Reference.epub";
        WriteReferenceBook(book, w);
        std::printf("reference book: %d words, %lld bytes\n", w,
                    static_cast<long long>(QFileInfo(book).size()));
        bookRatio = RunCase("book", dir.path(), temp, {book}, exportOnly);
    }
    if (which == "batch" || which == "both") {
        const int w = words > 0 && which == "batch" ? words : 10000;
        QStringList books;
        for (int i = 1; i <= batchBooks; ++i) {
            const QString book = dir.path() + QString("/batch/Book %1.epub").arg(i);
            QDir().mkpath(dir.path() + "/batch");
            WriteReferenceBook(book, w, 1000u + static_cast<quint32>(i));
            books << book;
        }
        std::printf("batch: %d books of %d words\n", batchBooks, w);
        batchRatio = RunCase("batch", dir.path(), temp, books, exportOnly);
    }
    if (which == "formats") {
        const int w = words > 0 ? words : 100000;
        const QString book = dir.path() + "/Reference.epub";
        WriteReferenceBook(book, w);
        RunFormatsCase(dir.path(), temp, book);
    }
    if (which == "tags") {
        const int w = words > 0 ? words : 100000;
        const QString book = dir.path() + "/Reference.epub";
        WriteReferenceBook(book, w);
        tagsRatio = RunTagsCase(dir.path(), temp, book);
    }
    if (bookRatio >= 0) {
        std::printf("one book of 100,000 words: %.2f (goal <= 0.58 on 2 cores)\n", bookRatio);
    }
    if (tagsRatio >= 0) {
        std::printf("with tags and chapters against without: %.3f (goal <= 1.03)\n", tagsRatio);
    }
    if (batchRatio >= 0) {
        std::printf("ten books of 10,000 words: %.2f (goal <= 0.55 on 2 cores)\n", batchRatio);
    }
    return 0;
}
