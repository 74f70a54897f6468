/*
 * Tests the file readers and writer behind the program's text handling. ReadFileToStringFSO and
 * ReadTextBlocks return a file as a list of blocks: UTF-8 when every byte of the whole file is
 * valid UTF-8, else one character per byte. ReadUtf8TextBlocks decodes as UTF-8 regardless, with
 * replacement characters. EncodeTextFile picks the encoding a text is written in, and Utf8Check
 * validates bytes fed piece by piece. Each test writes bytes through TestEnv, reads them back, and
 * checks the joined text, the block sizes and any message shown through env.prompts.
 */
#include <gtest/gtest.h>

#include "support/TestEnv.h"
#include "text/TextFiles.h"

TEST(ReadFileToStringFSO, BlocksOf65536Characters) {
    TestEnv env;
    QByteArray bytes;
    for (int i = 0; i < 150000; ++i) {
        // Every 251st byte is a newline and the rest cycle through a to z, so the file is plain
        // ASCII and reads the same either way; the newlines do not shorten a block.
        bytes += static_cast<char>(i % 251 == 0 ? '\n' : 'a' + i % 26);
    }
    const QString path = env.WriteFile("big.txt", bytes);
    const QStringList blocks = ReadFileToStringFSO(env.prompts, path);
    // 150000 characters split as 65536 + 65536 + 18928, since 150000 - 2 * 65536 = 18928.
    ASSERT_EQ(blocks.size(), 3);
    EXPECT_EQ(blocks[0].size(), 65536);
    EXPECT_EQ(blocks[1].size(), 65536);
    EXPECT_EQ(blocks[2].size(), 18928);
    EXPECT_EQ(blocks.join(QString()), QString::fromLatin1(bytes));
    // A readable file produces no message.
    EXPECT_TRUE(env.prompts.messages.empty());
}

TEST(ReadFileToStringFSO, EveryByteIsOneCharacterOfTheSingleBytePage) {
    TestEnv env;
    QByteArray bytes;
    for (int b = 0; b < 256; ++b) {
        bytes += static_cast<char>(b);
    }
    // Bytes 0x80 to 0xFF standing alone are not valid UTF-8, so the whole file is read one byte
    // per character and the trailing mark's three bytes come back as three characters.
    bytes += "\r\n\xEF\xBB\xBF";  // a byte-order mark is no mark here
    const QStringList blocks = ReadTextBlocks(env.WriteFile("bytes.txt", bytes));
    ASSERT_EQ(blocks.size(), 1);
    ASSERT_EQ(blocks[0].size(), bytes.size());
    for (int i = 0; i < bytes.size(); ++i) {
        EXPECT_EQ(blocks[0][i].unicode(), static_cast<unsigned char>(bytes[i])) << i;
    }
}

TEST(ReadFileToStringFSO, EmptyFileIsOneEmptyBlock) {
    TestEnv env;
    const QStringList blocks = ReadFileToStringFSO(env.prompts, env.WriteFile("empty.txt", ""));
    // An empty file still gives a list holding one empty block, not an empty list.
    EXPECT_EQ(blocks, QStringList{QString()});
}

TEST(ReadFileToStringFSO, MissingFileIsReportedOnceAndGivesOneEmptyBlock) {
    TestEnv env;
    const QString path = env.Root() + "/no such.txt";
    const QStringList blocks = ReadFileToStringFSO(env.prompts, path);
    // A missing file gives the same single empty block as an empty file, plus exactly one error
    // message.
    EXPECT_EQ(blocks, QStringList{QString()});
    ASSERT_EQ(env.prompts.messages.size(), 1u);
    EXPECT_EQ(env.prompts.messages[0].title, "Application Error");
    EXPECT_TRUE(env.prompts.messages[0].text.contains(
        "in Vocalyre2021/08/31.Main.ReadFileToStringFSO at line 100"))
        << env.prompts.messages[0].text.toStdString();
}

namespace {
QString U(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// What a reader must hold of every block: bounded, no character cut in two.
void ExpectWholeBlocks(const QStringList& blocks) {
    // A block that begins with a low surrogate or ends with a high surrogate would mean a pair was
    // split between two blocks.
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        EXPECT_LE(blocks[i].size(), kTextBlockSize) << "block " << i;
        if (!blocks[i].isEmpty()) {
            EXPECT_FALSE(blocks[i].front().isLowSurrogate()) << "block " << i;
            EXPECT_FALSE(blocks[i].back().isHighSurrogate()) << "block " << i;
        }
    }
}
}  // namespace

// Any single invalid sequence anywhere, including overlong forms, encoded surrogates, values past
// U+10FFFF and a sequence cut off at the end, makes the whole file single-byte. Only a mark at the
// very start of a UTF-8 file is dropped.
TEST(ReadTextBlocks, AFileThatIsUtf8ReadsAsUtf8AndAnyOtherOneBytePerCharacter) {
    const QByteArray bom("\xEF\xBB\xBF");
    const struct {
        const char* name;
        QByteArray bytes;
        QString text;
    } cases[] = {
        {"plain", "plain words\r\n", "plain words\r\n"},
        {"utf-8", "caf\xC3\xA9 \xCE\xA9 \xE6\x97\xA5", U("café Ω 日")},
        {"utf-8 with mark", bom + "caf\xC3\xA9\r\n", U("café\r\n")},
        {"only a mark", bom, ""},
        // One mark is dropped; a second is the text's own first character.
        {"two marks", bom + bom, QString(QChar(0xFEFF))},
        {"four bytes", "\xF0\x9F\x98\x80 \xF0\x90\x8C\xB0", U("😀 𐌰")},
        {"a mark inside", "a" + bom + "b",
         U("a\xEF\xBB\xBF"
           "b")},
        {"latin-1", "caf\xE9 na\xEFve", QString::fromLatin1("caf\xE9 na\xEFve")},
        {"mixed", "caf\xC3\xA9 \xE9", QString::fromLatin1("caf\xC3\xA9 \xE9")},
        {"windows quotes", "\x93quoted\x94", QString::fromLatin1("\x93quoted\x94")},
        {"overlong", "\xC0\xAF", QString::fromLatin1("\xC0\xAF")},
        {"surrogate", "\xED\xA0\x80", QString::fromLatin1("\xED\xA0\x80")},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", QString::fromLatin1("\xF4\x90\x80\x80")},
        {"cut short at the end", "ab\xE2\x82", QString::fromLatin1("ab\xE2\x82")},
        {"mark in a single-byte file", bom + "\xE9", QString::fromLatin1(bom + "\xE9")},
    };
    TestEnv env;
    for (const auto& c : cases) {
        // Each case rewrites the same case.txt before reading it.
        const QStringList blocks = ReadTextBlocks(env.WriteFile("case.txt", c.bytes));
        EXPECT_EQ(blocks.join(QString()), c.text) << c.name;
        EXPECT_EQ(blocks.size(), 1) << c.name;
    }
}

// Block edges follow 65536-byte reads: 40000 two-byte letters are only 40000 characters yet must
// give at least two blocks. Each case puts one multi-byte character's bytes across such an edge,
// and the reader must keep it whole.
TEST(ReadTextBlocks, BlocksStayBoundedAndNeverCutACharacter) {
    const QByteArray a65535(65535, 'a');
    const QByteArray a65534(65534, 'a');
    QByteArray manyE;
    for (int i = 0; i < 40000; ++i) {
        manyE += "\xC3\xA9";
    }
    QByteArray faces;
    for (int i = 0; i < 30000; ++i) {
        // 30000 repetitions give 90000 UTF-16 units; 65536 is not a multiple of 3, so a cut at
        // that many units would land inside a surrogate pair.
        faces += "x\xF0\x9F\x98\x80";  // 5 bytes, 3 units
    }
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"two-byte letter across the edge", a65535 + "\xC3\xA9" + "b"},
        {"four-byte character across the edge", a65534 + "\xF0\x9F\x98\x80" + "tail"},
        {"three-byte character across the edge", a65535 + "\xE6\x97\xA5"},
        {"mark and a full block", "\xEF\xBB\xBF" + QByteArray(65536, 'b')},
        {"U+FEFF at the start of a later block", QByteArray(65536, 'a') + "\xEF\xBB\xBF" + "b"},
        {"two-byte letters only", manyE},
        {"characters outside the basic plane", faces},
    };
    TestEnv env;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = env.WriteFile("blocks.txt", c.bytes);
        // The expected text drops only a mark at the start of the file, as the readers do; one
        // later in the file stays a U+FEFF character.
        QByteArray content = c.bytes;
        if (content.startsWith("\xEF\xBB\xBF")) {
            content.remove(0, 3);
        }
        // For valid UTF-8 both readers must give the same whole blocks.
        for (const QStringList& blocks : {ReadTextBlocks(path), ReadUtf8TextBlocks(path)}) {
            EXPECT_GE(blocks.size(), 2);
            ExpectWholeBlocks(blocks);
            EXPECT_EQ(blocks.join(QString()), QString::fromUtf8(content));
            // A replacement character would show that a character's bytes were decoded in two
            // halves.
            EXPECT_FALSE(blocks.join(QString()).contains(QChar(0xFFFD)));
        }
    }
}

TEST(ReadTextBlocks, OneBadByteLateInTheFileMakesTheWholeFileSingleByte) {
    TestEnv env;
    // 6 + 100000 + 1 = 100007 bytes, with the only invalid byte far past the first block.
    const QByteArray bytes = "caf\xC3\xA9 " + QByteArray(100000, 'x') + "\xE9";
    const QStringList blocks = ReadTextBlocks(env.WriteFile("late.txt", bytes));
    ASSERT_EQ(blocks.size(), 2);
    // The first block is already single-byte, with the two bytes of é as two characters. The check
    // of the whole file must therefore come before any block is decoded.
    EXPECT_EQ(blocks[0].size(), 65536);
    EXPECT_EQ(blocks.join(QString()), QString::fromLatin1(bytes));
}

TEST(ReadUtf8TextBlocks, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    TestEnv env;
    const struct {
        QByteArray bytes;
        QString text;
    } cases[] = {
        {"d\xC3\xA9marrage", U("démarrage")},
        {"d\xE9marrage", U("d\xEF\xBF\xBDmarrage")},
        {"\xEF\xBB\xBFQuatri\xC3\xA8me", U("Quatrième")},
        {"end\xE2\x82", U("end\xEF\xBF\xBD\xEF\xBF\xBD")},
        {"", ""},
    };
    for (const auto& c : cases) {
        const QStringList blocks = ReadUtf8TextBlocks(env.WriteFile("converted.txt", c.bytes));
        EXPECT_EQ(blocks.join(QString()), c.text) << c.bytes.toStdString();
    }
    // A character cut off by the end of a file longer than a block.
    const QByteArray cut = QByteArray(70000, 'a') + "\xF0\x9F\x98";
    // A four-byte character missing its last byte at the end of a 70003-byte file must end in
    // U+FFFD without breaking the block bounds.
    const QStringList blocks = ReadUtf8TextBlocks(env.WriteFile("cut.txt", cut));
    ExpectWholeBlocks(blocks);
    EXPECT_TRUE(blocks.join(QString()).startsWith(QString(70000, 'a')));
    EXPECT_TRUE(blocks.join(QString()).endsWith(QChar(0xFFFD)));
}

// Single-byte output is used only when every character is at most U+00FF and those bytes would not
// also read as valid UTF-8. Otherwise the text is UTF-8, with an extra leading mark only when the
// text itself starts with U+FEFF. Each result is read back to check it.
TEST(EncodeTextFile, SingleByteWhenEverythingFitsElseUtf8AndAlwaysReadBackTheSame) {
    const struct {
        QString text;
        QByteArray bytes;
    } cases[] = {
        {"abc\r\n", "abc\r\n"},
        {"", ""},
        {U("café naïve"), "caf\xE9 na\xEFve"},
        {U("Ω"), "\xCE\xA9"},
        {U("x日y"), "x\xE6\x97\xA5y"},
        {U("café Ω"), "caf\xC3\xA9 \xCE\xA9"},
        {U("😀"), "\xF0\x9F\x98\x80"},
        // Single-byte text whose bytes are UTF-8 as well would come back as "é".
        {U("cafÃ©"), "caf\xC3\x83\xC2\xA9"},
        // A text that begins with the mark keeps it.
        {QChar(0xFEFF) + U("xΩ"), "\xEF\xBB\xBF\xEF\xBB\xBFx\xCE\xA9"},
        {QString::fromLatin1("\x93quoted\x94\xA0"), "\x93quoted\x94\xA0"},
    };
    TestEnv env;
    for (const auto& c : cases) {
        const QByteArray bytes = EncodeTextFile(c.text);
        EXPECT_EQ(bytes, c.bytes) << c.text.toStdString();
        EXPECT_EQ(ReadTextBlocks(env.WriteFile("again.txt", bytes)).join(QString()), c.text)
            << c.text.toStdString();
    }
}

TEST(Utf8Check, PieceByPieceAsWhole) {
    // A character split between two pieces is fine; one left unfinished is not.
    Utf8Check check;
    // A piece ending inside a sequence is not yet valid but not failed either; the next piece may
    // complete it.
    check.Feed("caf\xC3");
    EXPECT_FALSE(check.Valid());
    EXPECT_FALSE(check.Failed());
    check.Feed("\xA9 \xF0\x9F");
    check.Feed("\x98\x80");
    EXPECT_TRUE(check.Valid());
    // 0xC3 followed by '(' can never become valid, so the check fails from then on.
    check.Feed("\xC3(");
    EXPECT_TRUE(check.Failed());
    EXPECT_FALSE(check.Valid());
}
