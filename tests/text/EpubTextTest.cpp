/*
 * Tests how an EPUB becomes speakable text. It covers CleanConvertedBlocks on its own and
 * ReadEpubFileToString, which runs the unpacked external converter from a working folder. It also
 * covers the refusals, the time limit and the quiet failures, the stored timeout setting, and
 * EpubTextReader, which converts in the background and delivers only the latest request. The
 * Fixture unpacks the tool set into a working folder whose path is full of awkward characters. It
 * collects every reported error as text, so tests can demand an empty list.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include "app/FileRoutines.h"
#include "support/HostilePaths.h"
#include "support/ProcessChecks.h"
#include "support/QtPrint.h"
#include "support/TestEnv.h"
#include "text/EpubText.h"
#include "text/ToolSet.h"
#include "unzip/ZipBuilder.h"

namespace {

// The double-escaped entity reaches the converted text as a literal entity, which cleaning must
// then remove; the quotes, colon and dash test the other cleaning rules.
const QStringList kChapters{
    "<h1>The Lantern Keeper</h1><p>Mira counted seven boats before the tide turned.</p>"
    "<p>The north&amp;#xa0;wind carried salt, and the gulls were quiet.</p>",
    "<h2>Second Night</h2><p>She wrote: \"no lights tonight\" - then slept; nobody "
    "woke her? Nobody!</p>"};

struct Fixture {
    TestEnv env;
    QString temp;
    QStringList errors;

    // A working folder whose path holds spaces, quotes, "$" and non-Latin letters, with
    // the tool set unpacked as at start-up.
    explicit Fixture(const QString& tempName = "work dir \"q\" $HOME `x` é日本") {
        temp = env.Root() + "/" + tempName;
        QDir().mkpath(temp);
        // Unpack errors are kept as "line: description", so a failed unpack shows up in the
        // assertion output.
        UnpackToolSet(temp, [this](const QString&, const QString&, int line, const VbError& e) {
            errors << QString::number(line) + ": " + e.Description();
        });
    }
    QString Convert(const QString& book) {
        return ReadEpubFileToString(
            temp, book, nullptr,
            [this](const QString&, const QString& procedure, int line, const VbError& e) {
                errors << procedure + " " + QString::number(line) + ": " + e.Description();
            });
    }
};

}  // namespace

TEST(CleanConvertedBlocks, EntityRemovedBeforeCleaningInEachBlock) {
    struct Case {
        QStringList blocks;
        QString expected;
    };
    const Case cases[] = {
        {{"north&#xa0;wind"}, "northwind"},
        {{"one\r\ntwo\nthree"}, "one  two three"},
        {{"it's a \"test\": tab\there - yes"}, "it's a  test   tab here   yes"},
        {{QString::fromUtf8("d\xEF\xBF\xBDmarrage")}, "d marrage"},  // a byte that was not UTF-8
        {{"Keep, these. marks; ok! right?"}, "Keep, these. marks; ok! right?"},
        // Each block on its own: an entity cut by the block edge is not removed.
        {{"end&#x", "a0;start"}, "end  xa0;start"},
        {{"", "x"}, "x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CleanConvertedBlocks(c.blocks), c.expected) << c.blocks.join("|").toStdString();
    }
}

TEST(ReadEpubFileToString, Epub2AndEpub3BecomeCleanText) {
    Fixture fx;
    ASSERT_TRUE(fx.errors.isEmpty()) << fx.errors.join("\n").toStdString();
    ASSERT_TRUE(QFileInfo(fx.temp + "/calibre/ebook-convert").isExecutable());
    for (const QString version : {"2.0", "3.0"}) {
        SCOPED_TRACE(version.toStdString());
        // The book's folder holds a quote, a non-ASCII letter and a shell substitution, so the
        // path must reach the converter exactly as written.
        const QString book = fx.env.Root() + "/books \"é\" $(x)/Lantern " + version + ".epub";
        QDir().mkpath(QFileInfo(book).absolutePath());
        ASSERT_EQ(WriteEpub(book, version, "Lantern", kChapters), "");
        const QString text = fx.Convert(book);
        EXPECT_TRUE(fx.errors.isEmpty()) << fx.errors.join("\n").toStdString();
        EXPECT_TRUE(text.contains("Mira counted seven boats before the tide turned."))
            << text.toStdString();
        EXPECT_TRUE(text.contains("The northwind carried salt, and the gulls were quiet."))
            << text.toStdString();
        EXPECT_TRUE(
            text.contains("She wrote   no lights tonight    then slept; nobody woke "
                          "her? Nobody!"))
            << text.toStdString();
        // Line ends are cleaned away, so the text of the whole book is a single line.
        EXPECT_FALSE(text.contains('\n'));
        EXPECT_FALSE(text.contains('\r'));
        // The converter's result file stays in the working folder after the read.
        EXPECT_TRUE(PathExists(fx.temp + "/epub_result.txt"));
        // Every character that is left must be a letter, a digit or one of the kept punctuation
        // marks.
        for (QChar ch : text) {
            EXPECT_TRUE(ch.isLetterOrNumber() || QString(" !,.;?").contains(ch))
                << "left in the text: " << int(ch.unicode());
        }
    }
}

TEST(ReadEpubFileToString, BadInputsGiveEmptyTextNoMessageAndNoStaleText) {
    Fixture fx("plain work");
    const QString corrupt = fx.env.Root() + "/corrupt.epub";
    ASSERT_EQ(WriteEpub(corrupt, "2.0", "X", {"<p>fine</p>"}), "");
    {
        // Keep the head of the archive only.
        QFile f(corrupt);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // Cut to a third, the archive is broken but still starts like an archive.
        f.resize(f.size() / 3);
    }
    const QString renamed = fx.env.WriteFile("notes.epub", "Just some plain words.\n");
    const QString missing = fx.env.Root() + "/not here.epub";
    for (const QString& book : {corrupt, renamed, missing}) {
        SCOPED_TRACE(book.toStdString());
        // Stale text is planted first, so a failed conversion that went on to read the old result
        // file would return non-empty text.
        fx.env.WriteFile(fx.temp + "/epub_result.txt", "STALE TEXT FROM AN EARLIER BOOK");
        EXPECT_EQ(fx.Convert(book), "");
        // These failures are quiet: no error is reported.
        EXPECT_TRUE(fx.errors.isEmpty()) << fx.errors.join("\n").toStdString();
    }
}

// A path that is no regular file never reaches the converter: the pane is given no text
// and the reason is reported at once, also for the FIFO nobody writes to.
TEST(ReadEpubFileToString, APathThatIsNoRegularFileIsRefusedAtOnceWithItsReason) {
    Fixture fx("plain work");
    const HostilePaths hostile(fx.env.Root() + "/hostile");
    // All four kinds must exist, or the loop would cover fewer cases.
    ASSERT_EQ(hostile.Paths().size(), 4);
    QElapsedTimer timer;
    timer.start();
    for (const QString& path : hostile.Paths()) {
        SCOPED_TRACE(path.toStdString());
        fx.errors.clear();
        fx.env.WriteFile(fx.temp + "/epub_result.txt", "STALE TEXT FROM AN EARLIER BOOK");
        EXPECT_EQ(fx.Convert(path), "");
        EXPECT_EQ(fx.errors,
                  QStringList{"ReadEpubFileToString 104: " + path + ": not a regular file"});
    }
    // The whole loop must end within 5 seconds, which a read that blocked on the FIFO would not.
    EXPECT_LT(timer.elapsed(), 5000);
}

// A converter that hangs is ended with its group at the time limit, and says why.
TEST(ReadEpubFileToString, AConverterPastTheTimeLimitIsEndedWithItsReason) {
    Fixture fx("plain work");
    const QString pids = fx.env.Root() + "/pids";
    const QString converter = fx.temp + "/calibre/ebook-convert";
    // The fake converter writes partial output to its second argument, starts a background sleep,
    // records both its own pid and the sleep's pid, and waits.
    fx.env.WriteFile(converter, ("#!/bin/sh\necho partial > \"$2\"\nsleep 300 &\necho $$ $! > '" +
                                 pids + "'\nwait\n")
                                    .toUtf8());
    QFile::setPermissions(converter, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const QString book = fx.env.Root() + "/b.epub";
    ASSERT_EQ(WriteEpub(book, "2.0", "B", {"<p>words</p>"}), "");
    QStringList errors;
    const QString text = ReadEpubFileToString(
        fx.temp, book, nullptr,
        [&](const QString&, const QString&, int line, const VbError& e) {
            errors << QString::number(line) + ": " + e.Description();
        },
        2);
    EXPECT_EQ(text, "") << "what a stopped converter wrote is no book's text";
    EXPECT_EQ(errors, QStringList{"104: " + book + ": the converter took longer than 2 seconds"});
    const QList<int> started = NumbersIn(pids);
    ASSERT_EQ(started.size(), 2);
    // Both the script and its background child must be gone, so the stop reaches the whole process
    // group.
    EXPECT_EQ(StillAlive(started), QList<int>{});
}

TEST(ConverterBounds, TheReasonNamesTheLimitAndTheStoredSettingHasADefault) {
    // Whole minutes are named when the seconds divide by 60, and seconds otherwise; a count of 1
    // takes the singular.
    EXPECT_EQ(ConverterTimeoutText(600), "the converter took longer than 10 minutes");
    EXPECT_EQ(ConverterTimeoutText(60), "the converter took longer than 1 minute");
    EXPECT_EQ(ConverterTimeoutText(90), "the converter took longer than 90 seconds");
    EXPECT_EQ(ConverterTimeoutText(1), "the converter took longer than 1 second");
    TestEnv env;
    const struct {
        const char* stored;
        int seconds;
    } cases[] = {{nullptr, 600}, {"45", 45},    {" 1200 ", 1200}, {"0", 600},
                 {"-5", 600},    {"soon", 600}, {"", 600}};
    for (const auto& c : cases) {
        // The stored value carries over between cases, so the case with nothing stored has to run
        // first.
        if (c.stored) {
            env.settings->Save("Convert Timeout", QString::fromLatin1(c.stored));
        }
        EXPECT_EQ(StoredConvertTimeout(*env.settings), c.seconds) << (c.stored ? c.stored : "none");
    }
}

TEST(ReadEpubFileToString, MissingToolSetGivesEmptyTextQuietly) {
    TestEnv env;
    const QString temp = env.Root() + "/empty temp";
    QDir().mkpath(temp);
    const QString book = env.Root() + "/b.epub";
    ASSERT_EQ(WriteEpub(book, "2.0", "B", {"<p>words</p>"}), "");
    QStringList errors;
    // Without the tool set in the folder there is no text, and no error is reported.
    EXPECT_EQ(ReadEpubFileToString(temp, book, nullptr,
                                   [&](const QString&, const QString&, int, const VbError& e) {
                                       errors << e.Description();
                                   }),
              "");
    EXPECT_TRUE(errors.isEmpty());
}

TEST(EpubTextReader, TheLaterRequestWins) {
    Fixture fx;
    const QString first = fx.env.Root() + "/first.epub";
    const QString second = fx.env.Root() + "/second.epub";
    ASSERT_EQ(WriteEpub(first, "2.0", "First", {"<p>Alpha book words.</p>"}), "");
    ASSERT_EQ(WriteEpub(second, "3.0", "Second", {"<p>Beta book words.</p>"}), "");
    EpubTextReader reader(fx.temp);
    QStringList delivered;
    QList<bool> busy;
    QObject::connect(&reader, &EpubTextReader::textReady,
                     [&](const QString& book, const QString& text) {
                         delivered << QFileInfo(book).fileName() + ":" + text.simplified();
                     });
    QObject::connect(&reader, &EpubTextReader::busyChanged, [&](bool b) { busy << b; });
    // The second request comes straight after the first, while the first is still pending.
    reader.Request(first);
    reader.Request(second);
    EXPECT_TRUE(reader.Busy());
    ASSERT_TRUE(WaitUntil([&] { return !delivered.isEmpty(); }, 120000));
    // Give an older result every chance to arrive late.
    WaitUntil([] { return false; }, 500);
    // Only one delivery may arrive, and it must belong to the second book.
    ASSERT_EQ(delivered.size(), 1);
    EXPECT_TRUE(delivered[0].startsWith("second.epub:")) << delivered[0].toStdString();
    EXPECT_TRUE(delivered[0].contains("Beta book words.")) << delivered[0].toStdString();
    // Busy is announced once on and once off for both requests together, not once per request.
    EXPECT_EQ(busy, (QList<bool>{true, false}));
    EXPECT_FALSE(reader.Busy());
}

TEST(ReadEpubFileToString, EveryLanguagesLettersAndContractionsComeThroughWhole) {
    Fixture fx;
    const QString book = fx.env.Root() + "/Mélange.epub";
    ASSERT_EQ(
        WriteEpub(book, "3.0", "Mélange",
                  {QString::fromUtf8("<h1>Guide de démarrage rapide</h1><p>Quatrième édition, "
                                     "l’été à Noël.</p><p>Größe und Straße, übermäßig schön.</p>"),
                   QString::fromUtf8("<p>Zażółć gęślą jaźń. Съешь же ещё этих булок. Γαζέες καὶ "
                                     "μυρτιὲς. İstanbul’da ığdır.</p><p>Don’t stop: the keeper’s "
                                     "ledger, rock ’n’ roll, O’Brien said “yes”&#160;twice…</p>")}),
        "");
    const QString text = fx.Convert(book);
    EXPECT_TRUE(fx.errors.isEmpty()) << fx.errors.join("\n").toStdString();
    // An apostrophe between letters comes through as a plain one, while one beside a space, as in
    // "’n’", becomes a space; curly quotes and the numeric space entity also become spaces, and
    // every script keeps its letters and case.
    for (const char* words :
         {"Guide de démarrage rapide", "Quatrième édition, l'été à Noël.",
          "Größe und Straße, übermäßig schön.", "Zażółć gęślą jaźń.", "Съешь же ещё этих булок.",
          "Γαζέες καὶ μυρτιὲς.", "İstanbul'da ığdır.", "Don't stop", "the keeper's ledger",
          "rock  n  roll", "O'Brien said  yes  twice"}) {
        EXPECT_TRUE(text.contains(QString::fromUtf8(words)))
            << words << " not in: " << text.toStdString();
    }
    // No replacement character, so nothing was lost in decoding.
    EXPECT_FALSE(text.contains(QChar(0xFFFD)));
}
