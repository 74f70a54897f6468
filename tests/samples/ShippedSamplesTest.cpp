/*
 * Checks the files delivered with the program rather than its code: the two EPUB books and a text
 * file in Samples, the hand cursor and the drag icon. They are checked both in the build folder
 * and after a cmake install into a scratch prefix, where LocateApplicationFolder must find them
 * under share. The books are checked as ZIP archives laid out as EPUB needs. They are then
 * converted with ebook-convert and passed through CleanTextForSpeech to show the text stays whole.
 * External programs run through RunProgram, which keeps their output for failure messages.
 */
#include <gtest/gtest.h>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "app/AnsiText.h"
#include "app/AppContext.h"
#include "doclist/SampleFiles.h"
#include "support/QtPrint.h"
#include "text/TextCleaning.h"

namespace {

const QString kBuildApp = QStringLiteral(VOCALYRE_APP_BUILD_DIR);

// Facts that the converted text of each book must show.
struct Book {
    const char* file;
    const char* title;
    const char* author;
    const char* lastChapter;
    const char* lastWords;
};

const Book kBooks[] = {
    {"The Lamplighter of Fenwick Row.epub", "The Lamplighter of Fenwick Row", "Edda Quillon",
     "Chapter 3. The Light on the Water", "put a candle in the window anyway, just in case."},
    {"A Small Guide to Listening.epub", "A Small Guide to Listening", "Tobias Wren",
     "Chapter 3. On Being Read To", "Sit back, and let the words come to you."},
};
const char kTextSample[] = "Welcome to Vocalyre.txt";

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray Sha(const QString& path) {
    return QCryptographicHash::hash(ReadAll(path), QCryptographicHash::Sha256);
}

// Runs a program to its end; returns its exit code, or -1 when it did not run or finish.
int RunProgram(const QString& program, const QStringList& args, QByteArray* output = nullptr,
               int timeoutMs = 180000) {
    QProcess p;
    // Merged channels put error output into the same log used in failure messages.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // A timeout, a failure to start and a crash each give -1; output is read only after a normal
    // end.
    if (!p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit) {
        return -1;
    }
    if (output) {
        *output = p.readAll();
    }
    return p.exitCode();
}

quint16 Word(const QByteArray& bytes, int at) {
    // Two bytes read little-endian, as ZIP headers store their numbers.
    return quint16(uchar(bytes[at])) | quint16(uchar(bytes[at + 1])) << 8;
}

void ExpectApplicationFolder(const QString& folder) {
    QStringList samples = QDir(folder + "/Samples").entryList(QDir::Files);
    samples.sort();
    // Expected in sorted order, with "A Small…" before "The Lamplighter…" before "Welcome…", hence
    // kBooks[1] first.
    EXPECT_EQ(samples, QStringList({kBooks[1].file, kBooks[0].file, kTextSample}))
        << folder.toStdString();
    EXPECT_TRUE(QFileInfo(folder + "/HAND-M.CUR").isFile()) << folder.toStdString();
    EXPECT_TRUE(QFileInfo(folder + "/drag.ico").isFile()) << folder.toStdString();
}

}  // namespace

TEST(ShippedSamples, TheBuiltProgramFindsItsFilesBesideIt) {
    ExpectApplicationFolder(kBuildApp);
    EXPECT_TRUE(QFileInfo(kBuildApp + "/vocalyre").isExecutable());
    // The build folder already holds Samples beside the program, so it is its own application
    // folder.
    EXPECT_EQ(LocateApplicationFolder(kBuildApp), kBuildApp);
}

TEST(ShippedSamples, TheInstalledProgramFindsItsFilesInTheDataFolder) {
    QTemporaryDir prefix;
    QByteArray log;
    ASSERT_EQ(
        RunProgram(QStringLiteral(VOCALYRE_CMAKE_COMMAND),
                   {"--install", QStringLiteral(VOCALYRE_BINARY_DIR), "--prefix", prefix.path()},
                   &log),
        0)
        << log.toStdString();

    const QString bin = prefix.path() + "/bin";
    const QString data = prefix.path() + "/share/vocalyre";
    EXPECT_TRUE(QFileInfo(bin + "/vocalyre").isExecutable());
    // The install puts Samples under share, not beside the program.
    EXPECT_FALSE(QDir(bin + "/Samples").exists());
    ExpectApplicationFolder(data);
    EXPECT_EQ(LocateApplicationFolder(bin), data);
    for (const QString& name : QDir(kBuildApp + "/Samples").entryList(QDir::Files)) {
        EXPECT_EQ(Sha(data + "/Samples/" + name), Sha(kBuildApp + "/Samples/" + name))
            << name.toStdString();
    }
    EXPECT_EQ(Sha(data + "/HAND-M.CUR"), Sha(kBuildApp + "/HAND-M.CUR"));

    // A portable copy (program and Samples side by side) is used in place.
    QTemporaryDir portable;
    QFile::copy(bin + "/vocalyre", portable.path() + "/vocalyre");
    QDir().mkpath(portable.path() + "/Samples");
    EXPECT_EQ(LocateApplicationFolder(portable.path()), portable.path());
}

TEST(ShippedSamples, EveryBookIsAnEpubWithItsMimetypeStoredFirst) {
    for (const Book& book : kBooks) {
        const QString path = kBuildApp + "/Samples/" + book.file;
        const QByteArray bytes = ReadAll(path);
        // A local file header is 30 bytes, the name "mimetype" adds 8 and its stored content 20,
        // so shorter files cannot pass the checks below.
        ASSERT_GT(bytes.size(), 38 + 20) << path.toStdString();
        EXPECT_EQ(bytes.left(4), QByteArray("PK\x03\x04")) << book.file;
        // ZIP local header fields: the method is at offset 8, the name length at 26, the extra
        // length at 28 and the name from 30; EPUB needs mimetype first and uncompressed.
        EXPECT_EQ(Word(bytes, 8), 0) << "mimetype must be stored, not compressed";
        EXPECT_EQ(Word(bytes, 26), 8);
        EXPECT_EQ(Word(bytes, 28), 0) << "no extra field before the mimetype's content";
        EXPECT_EQ(bytes.mid(30, 8), QByteArray("mimetype"));
        EXPECT_EQ(bytes.mid(38, 20), QByteArray("application/epub+zip"));

        QByteArray listing;
        // unzip -Z1 prints one entry name per line.
        ASSERT_EQ(RunProgram("unzip", {"-Z1", path}, &listing), 0) << listing.toStdString();
        const QStringList entries = QString::fromUtf8(listing).split('\n', Qt::SkipEmptyParts);
        for (const char* needed :
             {"META-INF/container.xml", "OEBPS/content.opf", "OEBPS/nav.xhtml", "OEBPS/toc.ncx",
              "OEBPS/chapter1.xhtml", "OEBPS/chapter3.xhtml"}) {
            EXPECT_TRUE(entries.contains(QString::fromLatin1(needed)))
                << book.file << " " << needed;
        }
    }
}

TEST(ShippedSamples, EveryBookConvertsThroughCalibreIntoTextThatReadsWellAloud) {
    QTemporaryDir out;
    for (const Book& book : kBooks) {
        const QString txt = out.path() + "/book.txt";
        QFile::remove(txt);
        QByteArray log;
        // The exit code is not checked; an empty or missing output file fails below, with the log.
        RunProgram("ebook-convert", {kBuildApp + "/Samples/" + book.file, txt}, &log);
        const QString text = FromAnsi(ReadAll(txt));
        ASSERT_FALSE(text.isEmpty()) << book.file << "\n" << log.toStdString();

        EXPECT_TRUE(text.contains(QString::fromLatin1(book.title))) << book.file;
        EXPECT_TRUE(text.contains(QString("by ") + book.author)) << book.file;
        EXPECT_TRUE(text.contains("Chapter 1.")) << book.file;
        EXPECT_TRUE(text.contains(QString::fromLatin1(book.lastChapter))) << book.file;
        EXPECT_TRUE(text.simplified().endsWith(QString::fromLatin1(book.lastWords))) << book.file;

        // Cleaning for speech keeps whole words: no apostrophe or dash splits a word into
        // stray letters, and nothing but layout is lost.
        const QString cleaned = CleanTextForSpeech(text);
        static const QRegularExpression stray(QStringLiteral("(^|\\s)([B-HJ-Zb-z])(?=\\s|$)"));
        const auto match = stray.match(cleaned);
        EXPECT_FALSE(match.hasMatch())
            << book.file << ": stray letter near \""
            << cleaned.mid(match.capturedStart() - 20, 40).toStdString() << "\"";
        const QString words = text.simplified();
        // Cleaning may only change spacing: with whitespace collapsed, the cleaned and raw texts
        // must be equal.
        EXPECT_EQ(cleaned.simplified(), words) << book.file;
    }
}

TEST(ShippedSamples, TheTextSampleIsPlainSingleByteText) {
    const QByteArray bytes = ReadAll(kBuildApp + "/Samples/" + kTextSample);
    ASSERT_FALSE(bytes.isEmpty());
    for (const char ch : bytes) {
        // Only newlines and printable ASCII pass, so carriage returns, tabs and bytes above 126
        // all fail.
        EXPECT_TRUE(ch == '\n' || (ch >= ' ' && ch <= '~')) << int(ch);
    }
    EXPECT_EQ(CleanTextForSpeech(FromAnsi(bytes)).simplified(), FromAnsi(bytes).simplified());
}
