// The export of one reference book against the same work done one step at a time with the
// command-line tools, measured in the same run:
//   (a) Vocalyre's export: converter, chunks, rendering beside up to one encoder per core,
//       the join
//   (b) ebook-convert, then for each of the same chunks espeak-ng -w and lame -h, then cat
//   (c) the export again without the book's tag (title, authors, cover, chapters)
// Prints (a)/(b) (goal: at most 0.6 on 2 cores), the export's peak resident memory (goal:
// at most 150 MB), the most chunk WAVs that existed at once (goal: encoders + 1) and
// (a)/(c) (goal: at most 1.03).
// Run: build/bench/export/export_bench [--words N] (default 100000)
//      build/bench/export/export_bench --words 1000000 --export-only   (memory, 10x book)
//      build/bench/export/export_bench --tags-only   (a), then (c), (c), (a) again: (a)/(c)
//      from the sums, so a load that changes during the run weighs on both alike

#include <sys/resource.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <thread>

#include "BenchSupport.h"
#include "app/ErrorReport.h"
#include "app/FileRoutines.h"
#include "epub/BookMaker.h"
#include "speech/Chunking.h"
#include "speech/Export.h"
#include "speech/Mp3Tags.h"
#include "text/ToolSet.h"

namespace {

// A novel-like book: paragraphs of 10 to 60 words in sentences, chapters of about 5,000
// words.
void WriteReferenceBook(const QString& path, int words) {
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
    quint32 seed = 12345;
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
            chapters << "<h1>Chapter " + QString::number(chapters.size() + 1) + "</h1>\n" + body;
            body.clear();
            inChapter = 0;
        }
    }
    if (!body.isEmpty()) {
        chapters << "<h1>Chapter " + QString::number(chapters.size() + 1) + "</h1>\n" + body;
    }
    // A book as they come: metadata, a cover and a table of contents naming every chapter.
    bookmaker::Book book;
    book.chapters = chapters;
    book.navList = "<ol>";
    for (int c = 1; c <= chapters.size(); ++c) {
        book.navList += QString("<li><a href=\"ch%1.xhtml\">Chapter %1</a></li>").arg(c);
    }
    book.navList += "</ol>";
    const QString why = book.Write(path);
    if (!why.isEmpty()) {
        std::fprintf(stderr, "cannot write the book: %s\n", qPrintable(why));
        std::exit(1);
    }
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
                const QFileInfoList wavs =
                    QDir(folder_).entryInfoList({"output*.wav"}, QDir::Files);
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

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int words = 100000;
    bool exportOnly = false;
    bool tagsOnly = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--words" && i + 1 < args.size()) {
            words = args[++i].toInt();
        } else if (args[i] == "--export-only") {
            exportOnly = true;
        } else if (args[i] == "--tags-only") {
            tagsOnly = true;
        }
    }
    QTemporaryDir dir;
    const QString temp = dir.path() + "/T";
    QDir().mkpath(temp);
    QDir().mkpath(dir.path() + "/a");
    QDir().mkpath(dir.path() + "/b");
    UnpackToolSet(temp, [](const QString&, const QString&, int line, const VbError& e) {
        std::fprintf(stderr, "unpack %d: %s\n", line, qPrintable(e.Description()));
    });
    const QString book = dir.path() + "/Reference.epub";
    WriteReferenceBook(book, words);
    std::printf("reference book: %d words, %lld bytes; %d cores\n", words,
                static_cast<long long>(QFileInfo(book).size()), QThread::idealThreadCount());

    // (a) the export
    BenchPrompts prompts;
    ExportRequest request;
    request.tempFolder = temp;
    request.books = {book};
    request.text3 = dir.path() + "/a";
    ExportHooks hooks;
    hooks.prompts = &prompts;
    int parts = 0;
    QElapsedTimer stepTimer;
    double renderSeconds = 0;
    double convertSeconds = 0;
    hooks.stepStarting = [&](const ExportProgress& p) -> std::optional<VoiceChoice> {
        parts = std::max(parts, p.parts);
        if (p.part == 1) {
            convertSeconds = stepTimer.nsecsElapsed() / 1e9;
        }
        stepTimer.start();
        return VoiceChoice{-1, 100, 0};
    };
    hooks.chunkRendered = [&](const ExportProgress&, const QString&) {
        renderSeconds += stepTimer.nsecsElapsed() / 1e9;
    };
    QElapsedTimer timer;
    double exportSeconds = 0;
    int peakWavs = 0;
    int encoders = 0;
    qint64 wavBytes = 0;
    qint64 largestWav = 0;
    {
        WavWatch watch(temp);
        AudioExport exporter(request, hooks);
        encoders = exporter.EncoderLimit();
        timer.start();
        stepTimer.start();
        const QStringList failed = exporter.Run();
        exportSeconds = timer.nsecsElapsed() / 1e9;
        peakWavs = exporter.PeakWavFiles();
        if (!failed.isEmpty()) {
            std::fprintf(stderr, "the export failed\n");
            return 1;
        }
        wavBytes = watch.bytes();
        largestWav = watch.largest();
    }
    const long rss = PeakRssMb();
    const QString mp3a = dir.path() + "/a/Reference.mp3";
    std::printf("(a) export: %.1f s, %d chunks, %d encoders, MP3 %lld bytes\n", exportSeconds,
                parts, encoders, static_cast<long long>(QFileInfo(mp3a).size()));
    std::printf("    converting and cutting %.1f s, rendering %.1f s in all\n", convertSeconds,
                renderSeconds);
    std::printf("    peak resident memory %ld MB (goal <= 150)\n", rss);
    std::printf(
        "    chunk WAVs at once: %d (goal <= %d); their bytes at once %.1f MB, largest WAV "
        "%.1f MB, (encoders + 1) x largest = %.1f MB\n",
        peakWavs, encoders + 1, wavBytes / 1e6, largestWav / 1e6,
        (encoders + 1) * largestWav / 1e6);
    if (exportOnly) {
        return 0;
    }
    // One more export of the same book, with or without the tag, into a folder of its own.
    auto timedExport = [&](bool tags, const QString& folder) {
        ExportRequest again = request;
        again.text3 = dir.path() + "/" + folder;
        again.tags = tags;
        QDir().mkpath(again.text3);
        AudioExport exporter(again, hooks);
        timer.start();
        stepTimer.start();
        if (!exporter.Run().isEmpty()) {
            std::fprintf(stderr, "an export failed\n");
            std::exit(1);
        }
        return timer.nsecsElapsed() / 1e9;
    };
    if (tagsOnly) {
        const double c1 = timedExport(false, "c1");
        const double c2 = timedExport(false, "c2");
        const double a2 = timedExport(true, "a2");
        std::printf("(c) without tags and chapters: %.1f s, %.1f s; (a) again: %.1f s\n", c1, c2,
                    a2);
        std::printf("ratio (a)/(c): %.3f (goal <= 1.03)\n", (exportSeconds + a2) / (c1 + c2));
        return 0;
    }

    // (b) one step at a time with the command-line tools, on the same chunks
    timer.start();
    const QString text = temp + "/output.txt";
    RunQuietlyMs(temp + "/calibre/ebook-convert", {book, text});
    int n = 0;
    {
        ErrorGuard guard(prompts, "Speak", "CutTextFileFSO");
        n = CutTextFileFSO(text, 0, guard);
    }
    QStringList mp3s;
    const double baseConvert = timer.nsecsElapsed() / 1e9;
    double baseRender = 0;
    double baseEncode = 0;
    for (int j = 1; j <= n; ++j) {
        const QString stem = temp + QString("/base%1").arg(j, 3, 10, QChar('0'));
        const QString chunk = temp + QString("/output%1.txt").arg(j, 3, 10, QChar('0'));
        baseRender += RunQuietlyMs("espeak-ng",
                                   {"-s", "175", "-a", "100", "-w", stem + ".wav", "-f", chunk}) /
                      1000;
        baseEncode += RunQuietlyMs("lame", {"-h", stem + ".wav", stem + ".mp3"}) / 1000;
        QFile::remove(stem + ".wav");
        mp3s << stem + ".mp3";
    }
    const QString mp3b = dir.path() + "/b/Reference.mp3";
    RunQuietlyMs("sh",
                 QStringList{"-c", "out=$1; shift; cat \"$@\" > \"$out\"", "sh", mp3b} + mp3s);
    const double baseSeconds = timer.nsecsElapsed() / 1e9;
    std::printf(
        "(b) ebook-convert, espeak-ng -w, lame -h, cat: %.1f s, %d chunks, MP3 %lld bytes\n",
        baseSeconds, n, static_cast<long long>(QFileInfo(mp3b).size()));
    std::printf("    converting and cutting %.1f s, espeak-ng %.1f s, lame %.1f s\n", baseConvert,
                baseRender, baseEncode);
    std::printf("ratio (a)/(b): %.2f (goal <= 0.6 on 2 cores)\n", exportSeconds / baseSeconds);

    // (c) the same export without the book's tag
    const double untaggedSeconds = timedExport(false, "c1");
    QFile tagged(mp3a);
    const qint64 tagBytes = tagged.open(QIODevice::ReadOnly) ? Id3v2TagSize(tagged.read(10)) : 0;
    std::printf("(c) export without tags and chapters: %.1f s; (a)'s tag %lld bytes\n",
                untaggedSeconds, static_cast<long long>(tagBytes));
    std::printf("ratio (a)/(c): %.3f (goal <= 1.03)\n", exportSeconds / untaggedSeconds);
    return 0;
}
