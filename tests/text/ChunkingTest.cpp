/*
 * Tests the chunker, which cuts a text file into numbered chunk files whose size depends on the
 * speech rate. It covers the line and character limits for each rate, chunk names with at least
 * three digits, and how lines are cleaned, lowered and joined. The fixture writes its input as
 * output.txt in a temporary folder. It runs CutTextFileFSO inside an ErrorGuard over scripted
 * prompts, so failures show up as messages, and then reads the chunks back by number.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/ErrorReport.h"
#include "app/FileRoutines.h"
#include "support/ScriptedPrompts.h"
#include "text/Chunking.h"

namespace {

class ChunkingTest : public ::testing::Test {
protected:
    QString Input(const QByteArray& bytes) {
        const QString path = dir.path() + "/output.txt";
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    QByteArray Chunk(int i) {
        QFile f(ChunkFileName(dir.path() + "/output.txt", i));
        // A missing chunk reads as a marker text instead of as empty, so an absent file is never
        // taken for an empty chunk.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    int Cut(const QString& path, int rate) {
        ErrorGuard guard(prompts, "Speak", "CutTextFileFSO");
        return CutTextFileFSO(path, rate, guard);
    }

    QTemporaryDir dir;
    ScriptedPrompts prompts;
};

}  // namespace

TEST(ChunkLimits, ByRate) {
    struct Case {
        int rate, lines, chars;
    };
    // Rates of zero and above share the largest limits, and each step below zero removes 125 lines
    // and 46,080 characters: -1 gives 1175 and 465,920, and -10 gives 50 and 51,200.
    for (const Case& c : {Case{0, 1300, 512000}, Case{10, 1300, 512000}, Case{5, 1300, 512000},
                          Case{-1, 1175, 465920}, Case{-3, 925, 373760}, Case{-10, 50, 51200}}) {
        const ChunkLimits l = ChunkLimitsForRate(c.rate);
        EXPECT_EQ(l.lines, c.lines) << c.rate;
        EXPECT_EQ(l.chars, c.chars) << c.rate;
    }
}

TEST(ChunkFileName, AtLeastThreeDigits) {
    EXPECT_EQ(ChunkFileName("/t/output.txt", 1), "/t/output001.txt");
    EXPECT_EQ(ChunkFileName("/t/output.txt", 999), "/t/output999.txt");
    EXPECT_EQ(ChunkFileName("/t/output.txt", 1000), "/t/output1000.txt");
}

TEST_F(ChunkingTest, EmptyInputGivesOneEmptyChunkAndIsDeleted) {
    const QString in = Input("");
    // Even an empty input gives chunk 1, and the input file is deleted afterwards.
    EXPECT_EQ(Cut(in, 0), 1);
    EXPECT_EQ(Chunk(1), "");
    EXPECT_FALSE(PathExists(in));
    EXPECT_TRUE(prompts.messages.empty());
}

TEST_F(ChunkingTest, LinesAreCleanedLoweredAndJoinedWithNothingBetween) {
    // Traced: the entity is removed before cleaning, CR LF ends a line, the apostrophe stays, the
    // colon becomes a space, and the lines are joined with nothing between them.
    const QString in = Input("Hello&#xa0;World, it's\r\nDone: Twice\nover\rlast line\n");
    EXPECT_EQ(Cut(in, 0), 1);
    // The lone CR is no line end here; it is cleaned to a space like any control character.
    EXPECT_EQ(Chunk(1), "helloworld, it'sdone  twiceover last line");
}

TEST_F(ChunkingTest, LineLimitAtNormalRate) {
    QByteArray text;
    for (int i = 0; i < 1299; ++i) {
        text += "w\n";
    }
    // With a limit of 1300 lines, the chunk closes after 1299 lines, so the count is 2 and the
    // second chunk is empty.
    EXPECT_EQ(Cut(Input(text), 0), 2);
    EXPECT_EQ(Chunk(1), QByteArray(1299, 'w'));
    EXPECT_EQ(Chunk(2), "");
}

TEST_F(ChunkingTest, SlowestRateClosesAfter49LinesOr51200Characters) {
    QByteArray text;
    for (int i = 0; i < 100; ++i) {
        text += "ab\n";
    }
    // One hundred lines of two letters at rate -10 split as 49, 49 and 2 lines, so there are three
    // chunks.
    EXPECT_EQ(Cut(Input(text), -10), 3);
    EXPECT_EQ(Chunk(1).size(), 49 * 2);
    EXPECT_EQ(Chunk(2).size(), 49 * 2);
    EXPECT_EQ(Chunk(3).size(), 2 * 2);

    // One long line passes the size limit by at most its own length.
    const QByteArray longLine(60000, 'x');
    // "short" has 5 characters; the 60,000-character line then passes 51,200 and closes chunk 1
    // holding both lines; "after" starts chunk 2.
    EXPECT_EQ(Cut(Input("short\n" + longLine + "\nafter\n"), -10), 2);
    EXPECT_EQ(Chunk(1).size(), 5 + 60000);
    EXPECT_EQ(Chunk(2), "after");
}

TEST_F(ChunkingTest, BytesThatAreNotUtf8BecomeSpaces) {
    const QString in = Input(QByteArray("Caf\xe9 na\xefve\n"));
    EXPECT_EQ(Cut(in, 0), 1);
    // Each stray byte becomes one space in its place.
    EXPECT_EQ(Chunk(1), "caf  na ve");
}

TEST_F(ChunkingTest, ChunksAreUtf8AndKeepEveryLetterInLowerCase) {
    const struct {
        const char* in;
        const char* chunk;
    } cases[] = {
        {"\xEF\xBB\xBF"
         "Quatrième ÉDITION\n",
         "quatrième édition"},
        {"Guide de Démarrage\r\nGRÖSSE ", "guide de démarragegrösse "},
        {"ДОБРО ΣΟΦΊΑ\n", "добро σοφία"},
        {"DON’T “stop”… İzmir\n", "don't  stop   izmir"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Cut(Input(c.in), 0), 1) << c.in;
        EXPECT_EQ(Chunk(1), QByteArray(c.chunk)) << c.in;
    }
}

TEST_F(ChunkingTest, TheSizeLimitCountsCharactersNotBytes) {
    // Two lines of 30,000 two-byte letters: 60,000 bytes after the first line, but only
    // 30,000 characters, so the chunk at rate -10 (51,200) closes after the second.
    QByteArray line;
    for (int i = 0; i < 30000; ++i) {
        line += "\xC3\xA9";
    }
    EXPECT_EQ(Cut(Input(line + "\n" + line + "\nafter\n"), -10), 2);
    EXPECT_EQ(QString::fromUtf8(Chunk(1)).size(), 60000);
    EXPECT_EQ(Chunk(2), "after");
}

TEST_F(ChunkingTest, ExistingChunksAreReplaced) {
    Input("first run that is long\n");
    QFile stale(ChunkFileName(dir.path() + "/output.txt", 1));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("stale content that is much longer than the new one");
    stale.close();
    // The shorter new chunk must not keep the tail of the longer stale file.
    EXPECT_EQ(Cut(Input("new\n"), 0), 1);
    EXPECT_EQ(Chunk(1), "new");
}

TEST_F(ChunkingTest, MissingInputIsReportedAndStillGivesAChunk) {
    // A missing input is reported once through the guard and still gives one empty chunk.
    EXPECT_EQ(Cut(dir.path() + "/output.txt", 0), 1);
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_TRUE(
        prompts.messages[0].text.contains("in Vocalyre2021/08/31.Speak.CutTextFileFSO at line"));
    EXPECT_EQ(Chunk(1), "");
}
