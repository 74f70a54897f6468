// M4B and Opus audiobooks: the same book as the MP3, read back with FFmpeg's own ffprobe.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <cmath>
#include <cstring>

#include "app/ErrorReport.h"
#include "audiobook/AudioMatch.h"
#include "audiobook/AvAudiobook.h"
#include "audiobook/Mp3Audiobook.h"
#include "epub/BookMaker.h"
#include "export/ExportFixture.h"
#include "support/QtPrint.h"

using namespace exporttest;
using namespace bookmaker;
using namespace audiomatch;

namespace {

QString Shown(const ScriptedPrompts& prompts) {
    return prompts.Texts().join("\n----\n");
}

// What ffprobe says of a file: its format, streams and chapters.
struct Probe {
    QJsonObject format;
    QJsonArray streams;
    QJsonArray chapters;

    QJsonObject Audio() const {
        for (const auto& s : streams) {
            if (s.toObject()["codec_type"] == "audio") {
                return s.toObject();
            }
        }
        return {};
    }
    QJsonObject Cover() const {
        for (const auto& s : streams) {
            if (s.toObject()["disposition"].toObject()["attached_pic"].toInt() == 1) {
                return s.toObject();
            }
        }
        return {};
    }
    // A tag of the file or of its audio stream (Ogg keeps them there), any letter case.
    QString Tag(const QString& key) const {
        for (const QJsonObject& tags : {format["tags"].toObject(), Audio()["tags"].toObject()}) {
            for (auto it = tags.begin(); it != tags.end(); ++it) {
                if (it.key().compare(key, Qt::CaseInsensitive) == 0) {
                    return it.value().toString();
                }
            }
        }
        return {};
    }
    QStringList ChapterTitles() const {
        QStringList titles;
        for (const auto& c : chapters) {
            titles << c.toObject()["tags"].toObject()["title"].toString();
        }
        return titles;
    }
    double Seconds() const { return format["duration"].toString().toDouble(); }
};

Probe FfProbe(const QString& file) {
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-print_format", "json", "-show_format", "-show_streams",
                        "-show_chapters", file});
    EXPECT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QJsonObject o = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    return {o["format"].toObject(), o["streams"].toArray(), o["chapters"].toArray()};
}

// The cover's bytes as a player extracts them.
QByteArray CoverOf(const QString& file, const QString& scratch) {
    const QString out = scratch + "/cover.bin";
    QFile::remove(out);
    EXPECT_EQ(Run("ffmpeg", {"-v", "error", "-y", "-i", file, "-map", "0:v", "-c", "copy", "-f",
                             "data", out}),
              0);
    return ReadBytes(out);
}

// How long a file plays, decoded to the end (seconds).
double DecodedSeconds(const QString& file, const QString& scratch) {
    const QString out = scratch + "/decoded.raw";
    QFile::remove(out);
    EXPECT_EQ(Run("ffmpeg", {"-v", "error", "-y", "-i", file, "-map", "0:a", "-ac", "1", "-ar",
                             "48000", "-f", "s16le", out}),
              0);
    return QFileInfo(out).size() / 2 / 48000.0;
}

struct FormatCase {
    AudiobookFormat format;
    const char* extension;
    const char* codec;
};
const FormatCase kFormats[] = {{AudiobookFormat::M4b, ".m4b", "aac"},
                               {AudiobookFormat::Opus, ".opus", "opus"}};

}  // namespace

// The book exported as MP3, M4B and Opus: each has the book's audio (as long as the MP3),
// its chapters, cover and tags, readable by FFmpeg as by any player built on it.
TEST(AudiobookFormats, EachFormatCarriesTheAudioChaptersCoverAndTagsOfTheMp3) {
    World w;
    const QString image = w.env.WriteFile("art/cover.png", PngBytes(Qt::darkRed));
    QString md = Markdown("Salt and Lantern", {"Ada Quill", "Bea Ink"});
    QString more;
    for (int p = 0; p < 4; ++p) {
        more += "Rain on the roof, number " + QString::number(p + 1) + ".\n\nWind.\n\n";
    }
    md.replace(QRegularExpression("(# Chapter \\w+\n\n)"), "\\1" + more);
    const QString book = w.env.Root() + "/books/Salt and Lantern.epub";
    ASSERT_EQ(Pandoc(md, book, {"-t", "epub3", "--epub-cover-image=" + image}), "");
    const QString out = w.env.Root() + "/out";
    QDir().mkpath(out);
    const VoiceChoice slow{-1, 100, -10};

    ExportRequest r;
    r.books = {book};
    r.place.outputFolder = out;
    // The engine's timing of a text depends very slightly on what this process spoke
    // before; from its second book on it is the same every time. The MP3 that gives the
    // word timing is therefore made second.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(w.Export(r, slow).isEmpty()) << w.FailureLines().join("\n").toStdString();
    }
    const int parts = w.steps.back().parts;
    ASSERT_GE(parts, 2) << "the book should be cut into several chunks";
    const QString mp3 = out + "/Salt and Lantern.mp3";
    const double mp3Seconds = DecodedSamples(mp3, w.env.Root()) / 22050.0;
    const Probe mp3Probe = FfProbe(mp3);
    ASSERT_EQ(mp3Probe.ChapterTitles(), kHeadings);
    // Where each heading is spoken in its chunk, from the word timing the MP3's chapter
    // times were made of: less where its chunk begins in the MP3, counted from the frames
    // of the chunks' WAVs encoded again by lame, which gives the same frames.
    QStringList mp3Parts;
    for (int j = 1; j <= parts; ++j) {
        mp3Parts << w.env.Root() + QString("/again%1.mp3").arg(j);
        w.EncodeKept(1, j, mp3Parts.back());
    }
    const std::vector<qint64> mp3Timeline = Mp3PartTimeline(mp3Parts);
    ASSERT_EQ(mp3Timeline.size(), static_cast<size_t>(parts + 1));
    struct Heading {
        int chunk = 0;       // 1-based
        double inChunk = 0;  // seconds into its chunk
    };
    std::vector<Heading> headings;
    for (const auto& ch : mp3Probe.chapters) {
        const double start = ch.toObject()["start_time"].toString().toDouble();
        int j = 1;
        while (j < parts && mp3Timeline[j] / 1e6 <= start) {
            ++j;
        }
        headings.push_back({j, start - mp3Timeline[j - 1] / 1e6});
    }
    // Each chapter starts within 50 ms of where its heading is heard in the file: where
    // its chunk's sound is found in the decoded audio, and the heading as far into the
    // chunk as the word timing says.
    auto expectHeard = [&](const QString& file, const QJsonArray& chapters, const char* what) {
        const std::vector<qint16> decoded = Pcm(file, w.env.Root());
        for (qsizetype i = 0; i < chapters.size(); ++i) {
            const QJsonObject ch = chapters[i].toObject();
            SCOPED_TRACE(ch["tags"].toObject()["title"].toString().toStdString());
            const Heading h = headings[static_cast<size_t>(i)];
            const qint64 chunkAt = FindPiece(decoded, Pcm(w.KeptWav(1, h.chunk), {}),
                                             mp3Timeline[h.chunk - 1] * 22050 / 1000000);
            ASSERT_GE(chunkAt, 0);
            const double start = ch["start_time"].toString().toDouble();
            const double heard = chunkAt / 22050.0 + h.inChunk;
            EXPECT_NEAR(start, heard, 0.05);
            std::printf("%s %s: %.3f s, heard at %.3f s (chunk %d)\n", what,
                        qPrintable(ch["tags"].toObject()["title"].toString()), start, heard,
                        h.chunk);
        }
    };
    expectHeard(mp3, mp3Probe.chapters, ".mp3");

    for (const FormatCase& c : kFormats) {
        SCOPED_TRACE(c.extension);
        r.format = c.format;
        ASSERT_TRUE(w.Export(r, slow).isEmpty()) << w.FailureLines().join("\n").toStdString();
        EXPECT_TRUE(w.env.prompts.messages.empty()) << Shown(w.env.prompts).toStdString();
        const QString file = out + "/Salt and Lantern" + c.extension;
        ASSERT_EQ(w.outcomes.size(), 1u);
        EXPECT_EQ(w.outcomes[0].target, file);
        EXPECT_EQ(w.outcomes[0].result, BookOutcome::Result::Saved);
        EXPECT_TRUE(w.Leftovers().isEmpty()) << w.Leftovers().join(" ").toStdString();

        const Probe probe = FfProbe(file);
        const QJsonObject audio = probe.Audio();
        EXPECT_EQ(audio["codec_name"].toString(), c.codec);
        EXPECT_EQ(audio["channels"].toInt(), 1);
        if (c.format == AudiobookFormat::M4b) {
            EXPECT_EQ(audio["profile"].toString(), "LC");
            EXPECT_EQ(probe.format["format_name"].toString(), "mov,mp4,m4a,3gp,3g2,mj2");
            EXPECT_EQ(probe.Tag("major_brand"), "M4B ");
        } else {
            EXPECT_EQ(probe.format["format_name"].toString(), "ogg");
        }
        // The same audio, encoded once: as long as the MP3 within 1 %, played or decoded.
        EXPECT_NEAR(probe.Seconds(), mp3Seconds, mp3Seconds * 0.01);
        EXPECT_NEAR(DecodedSeconds(file, w.env.Root()), mp3Seconds, mp3Seconds * 0.01);

        EXPECT_EQ(probe.Tag("title"), "Salt and Lantern");
        EXPECT_EQ(probe.Tag("album"), "Salt and Lantern");
        EXPECT_EQ(probe.Tag("artist"), "Ada Quill, Bea Ink");
        EXPECT_EQ(probe.Tag("genre"), "Audiobook");
        EXPECT_EQ(probe.Tag("date"), "2003");
        EXPECT_EQ(probe.Tag("comment"), "A keeper, a lamp and three storms.");
        EXPECT_EQ(probe.Cover()["codec_name"].toString(), "png");
        EXPECT_EQ(CoverOf(file, w.env.Root()), ReadBytes(image));

        // The MP3's chapters, each where its heading is heard in this file. Each ends where
        // the next begins, the last with the audio. An MP4 chapter track begins with the
        // audio: the title page before the first heading is a chapter named after the book.
        QJsonArray chapters = probe.chapters;
        if (c.format == AudiobookFormat::M4b) {
            ASSERT_EQ(probe.ChapterTitles(), QStringList{"Salt and Lantern"} + kHeadings);
            EXPECT_EQ(chapters[0].toObject()["start_time"].toString().toDouble(), 0.0);
            chapters.removeFirst();
        } else {
            ASSERT_EQ(probe.ChapterTitles(), kHeadings);
        }
        expectHeard(file, chapters, c.extension);
        for (qsizetype i = 0; i < chapters.size(); ++i) {
            const QJsonObject ch = chapters[i].toObject();
            if (i + 1 < chapters.size()) {
                EXPECT_EQ(ch["end_time"], chapters[i + 1].toObject()["start_time"]);
            } else {
                EXPECT_NEAR(ch["end_time"].toString().toDouble(), probe.Seconds(), 0.5);
            }
        }
    }
}

// A picture block as Ogg's METADATA_BLOCK_PICTURE comment holds it.
TEST(AudiobookFormats, TheOggCoverIsAFlacPictureBlock) {
    const QByteArray image("\x89PNG-bytes");
    const QByteArray block = QByteArray::fromBase64(FlacPictureComment(image, "image/png", 7, 9));
    const QByteArray expected = QByteArray::fromHex(
                                    "00000003"
                                    "00000009") +
                                "image/png" +
                                QByteArray::fromHex(
                                    "00000000"
                                    "00000007"
                                    "00000009"
                                    "00000018"
                                    "00000000"
                                    "0000000a") +
                                image;
    EXPECT_EQ(block.toHex(), expected.toHex());
}

// A full disk fails the book with the system's reason and keeps the older file; the book
// that fits is made; nothing half-made is left, in the folder or the working folder.
TEST(AudiobookFormats, AFullDiskNamesItsReasonAndLeavesNoPartialFile) {
    for (const FormatCase& c : kFormats) {
        SCOPED_TRACE(c.extension);
        World w;
        const QString small = w.env.Root() + "/small";
        SmallDisk disk(small, "256k");
        if (!disk.Mounted()) {
            GTEST_SKIP() << "mounting a small tmpfs is not permitted here";
        }
        const QString fits = w.env.Root() + "/books/Fits.epub";
        const QString big = w.env.Root() + "/books/Big.epub";
        ASSERT_EQ(WriteBook(fits, Paragraphs(1, "Fits")), "");
        ASSERT_EQ(WriteBook(big, Paragraphs(40, "Big")), "");
        const QString old = small + "/Big" + c.extension;
        w.env.WriteFile(old, "an older export");

        ExportRequest r;
        r.books = {big, fits};
        r.place.outputFolder = small;
        r.format = c.format;
        EXPECT_EQ(w.Export(r), QStringList{big});
        EXPECT_EQ(w.FailureLines(), QStringList{"Big.epub: No space left on device"});
        EXPECT_TRUE(w.env.prompts.messages.empty()) << Shown(w.env.prompts).toStdString();
        EXPECT_EQ(Entries(small),
                  (QStringList{QString("Big") + c.extension, QString("Fits") + c.extension}));
        EXPECT_EQ(ReadBytes(old), "an older export");
        EXPECT_EQ(FfProbe(small + "/Fits" + c.extension).Audio()["codec_name"].toString(), c.codec);
        EXPECT_TRUE(w.Leftovers().isEmpty()) << w.Leftovers().join(" ").toStdString();
    }
}

// A stop in the middle of the encoding leaves no file and no intermediate behind.
TEST(AudiobookFormats, AStoppedExportLeavesNoPartialFile) {
    for (const FormatCase& c : kFormats) {
        SCOPED_TRACE(c.extension);
        World w;
        const QString book = w.env.Root() + "/books/Long.epub";
        ASSERT_EQ(WriteBook(book, Paragraphs(60, "Long")), "");
        const QString out = w.env.Root() + "/out";
        QDir().mkpath(out);
        w.env.WriteFile(out + "/Long" + QString(c.extension), "an older export");
        ExportRequest r;
        r.books = {book};
        r.place.outputFolder = out;
        r.format = c.format;
        ExportHooks hooks;
        std::unique_ptr<AudioExport> exporter;
        int step = 0;
        r.tempFolder = w.temp;
        hooks.stepStarting = [&](const ExportProgress& p) -> std::optional<VoiceChoice> {
            // The second chunk starts while the first is encoded: stop there.
            if (++step == 3 && p.part == 2) {
                exporter->Stop();
            }
            return VoiceChoice{-1, 100, -10};
        };
        exporter = std::make_unique<AudioExport>(r, hooks);
        exporter->Run();
        EXPECT_EQ(step, 3);
        EXPECT_EQ(Entries(out), QStringList{"Long" + QString(c.extension)});
        EXPECT_EQ(ReadBytes(out + "/Long" + QString(c.extension)), "an older export");
        exporter.reset();
        EXPECT_TRUE(w.Leftovers().isEmpty()) << w.Leftovers().join(" ").toStdString();
    }
}

// A file per chapter: a folder named after the book, "01 - Chapter One.ext" ... in reading
// order (the title page read before the first heading goes into the first), each tagged
// with its title, the book as album, authors, cover, track number and count, and a
// playlist; together as long as the whole book.
TEST(AudiobookFormats, SplitChaptersMakesAFolderOfTaggedFilesAndAPlaylist) {
    World w;
    const QString image = w.env.WriteFile("art/cover.png", PngBytes(Qt::darkGreen));
    QString md = Markdown("Salt and Lantern", {"Ada Quill", "Bea Ink"});
    QString more;
    for (int p = 0; p < 4; ++p) {
        more += "Rain on the roof, number " + QString::number(p + 1) + ".\n\nWind.\n\n";
    }
    md.replace(QRegularExpression("(# Chapter \\w+\n\n)"), "\\1" + more);
    const QString book = w.env.Root() + "/books/Salt and Lantern.epub";
    ASSERT_EQ(Pandoc(md, book, {"-t", "epub3", "--epub-cover-image=" + image}), "");
    const QString out = w.env.Root() + "/out";
    QDir().mkpath(out);
    ExportRequest r;
    r.books = {book};
    r.place.outputFolder = out;
    ASSERT_TRUE(w.Export(r, {-1, 100, -10}).isEmpty());
    ASSERT_GE(w.steps.back().parts, 2) << "the chapters should cross parts";
    const double wholeSeconds =
        DecodedSamples(out + "/Salt and Lantern.mp3", w.env.Root()) / 22050.0;

    const FormatCase all[] = {{AudiobookFormat::Mp3, ".mp3", "mp3"}, kFormats[0], kFormats[1]};
    for (const FormatCase& c : all) {
        SCOPED_TRACE(c.extension);
        r.format = c.format;
        r.splitChapters = true;
        ASSERT_TRUE(w.Export(r, {-1, 100, -10}).isEmpty())
            << w.FailureLines().join("\n").toStdString();
        const QString folder = out + "/Salt and Lantern";
        ASSERT_EQ(w.outcomes.size(), 1u);
        EXPECT_EQ(w.outcomes[0].target, folder);
        QStringList expected;
        for (int i = 0; i < kHeadings.size(); ++i) {
            expected << QString("0%1 - %2%3").arg(i + 1).arg(kHeadings[i], c.extension);
        }
        // The first export makes the folder; the later ones write into it, the playlist
        // replaced by theirs.
        EXPECT_EQ(Entries(folder, QString("*") + c.extension), expected);
        EXPECT_TRUE(PathExists(folder + "/Salt and Lantern.m3u8"));
        EXPECT_TRUE(
            QDir(out).entryList({".vocalyre-*"}, QDir::AllEntries | QDir::Hidden).isEmpty());
        EXPECT_TRUE(w.Leftovers().isEmpty()) << w.Leftovers().join(" ").toStdString();

        double seconds = 0;
        QStringList playlist{"#EXTM3U"};
        for (int i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(expected[i].toStdString());
            const QString file = folder + "/" + expected[i];
            const Probe probe = FfProbe(file);
            EXPECT_EQ(probe.Audio()["codec_name"].toString(), c.codec);
            EXPECT_TRUE(probe.chapters.isEmpty());
            EXPECT_EQ(probe.Tag("title"), kHeadings[i]);
            EXPECT_EQ(probe.Tag("album"), "Salt and Lantern");
            EXPECT_EQ(probe.Tag("artist"), "Ada Quill, Bea Ink");
            if (c.format == AudiobookFormat::Opus) {
                EXPECT_EQ(probe.Tag("track"), QString::number(i + 1));
                EXPECT_EQ(probe.Tag("tracktotal"), "3");
            } else {
                EXPECT_EQ(probe.Tag("track"), QString("%1/3").arg(i + 1));
            }
            EXPECT_EQ(CoverOf(file, w.env.Root()), ReadBytes(image));
            const double length = DecodedSeconds(file, w.env.Root());
            EXPECT_GT(length, 5.0);
            seconds += length;
            playlist << QString("#EXTINF:%1,%2").arg(std::lround(length)).arg(kHeadings[i])
                     << expected[i];
        }
        EXPECT_NEAR(seconds, wholeSeconds, wholeSeconds * 0.01);
        // The playlist names the files in order with their lengths (to the second, give or
        // take one where a cut falls between frames).
        const QStringList lines = QString::fromUtf8(ReadBytes(folder + "/Salt and Lantern.m3u8"))
                                      .split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), playlist.size());
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (lines[i].startsWith("#EXTINF:")) {
                EXPECT_EQ(lines[i].section(',', 1), playlist[i].section(',', 1));
                EXPECT_NEAR(lines[i].mid(8).section(',', 0, 0).toInt(),
                            playlist[i].mid(8).section(',', 0, 0).toInt(), 1);
            } else {
                EXPECT_EQ(lines[i], playlist[i]);
            }
        }
    }
}
