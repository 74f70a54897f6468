/*
 * Checks CleanTextForSpeech and SplitTextBySize through their results alone. The cleaner keeps the
 * length of its input and turns every character outside a small kept set into a space. The
 * splitter cuts a text into fixed-size pieces, and the number of pieces follows a rounding rule
 * that may add empty pieces past the end.
 */
#include <gtest/gtest.h>

#include "speech/TextCleaning.h"
#include "support/QtPrint.h"

TEST(CleanTextForSpeech, KeepsOnlyWhatReadsAloud) {
    QString all;
    for (int c = 0; c < 256; ++c) {
        all += QChar(c);
    }
    const QString cleaned = CleanTextForSpeech(all);
    // Cleaning maps one character to exactly one character, so all 256 are still there and index c
    // of the result still belongs to code c.
    ASSERT_EQ(cleaned.size(), 256);
    const QString kept = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz !,.;?";
    for (int c = 0; c < 256; ++c) {
        // Below code 256, only ASCII digits, ASCII letters, the space and !,.;? survive; accented
        // Latin-1 letters become spaces like any other code.
        const QChar expected = kept.contains(QChar(c)) ? QChar(c) : QChar(' ');
        EXPECT_EQ(cleaned[c], expected) << "code " << c;
    }
}

TEST(CleanTextForSpeech, ExactResults) {
    const std::vector<std::pair<QString, QString>> cases = {
        {"", ""},
        {"It's a \"test\": yes-no\r\n\tend.", "It s a  test   yes no   end."},
        {QString("caf") + QChar(0xE9) + " " + QChar(0x4E66) + QChar(0x2014) + "!",
         QString("caf  ") + QChar(0x4E66) + QChar(0x2014) + "!"},
        {"&#xa0;", "  xa0;"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(CleanTextForSpeech(in), out) << in.toStdString();
    }
}

TEST(SplitTextBySize, PieceCountRoundsHalvesToEven) {
    struct Case {
        int length;
        int size;
        int pieces;
    };
    // length / size + 1, rounded halves to even.
    for (const Case& c : {Case{0, 10, 1}, Case{4, 10, 1}, Case{5, 10, 2}, Case{15, 10, 2},
                          Case{25, 10, 4}, Case{10, 10, 2}, Case{6, 10, 2}, Case{35, 10, 4}}) {
        // Worked cases: 25/10+1 is 3.5, which rounds to even 4; 15/10+1 is 2.5, which rounds to 2;
        // 4/10+1 is 1.4, which gives 1.
        const QString text(c.length, 'x');
        const QStringList pieces = SplitTextBySize(text, c.size);
        EXPECT_EQ(pieces.size(), c.pieces) << c.length << "/" << c.size;
        // Pieces past the end are empty, so the joined pieces equal the text cut at pieces*size,
        // which is the whole text whenever that product is at least its length.
        EXPECT_EQ(pieces.join(""), text.left(c.pieces * c.size));
    }
}

TEST(SplitTextBySize, PiecesInOrderAndEmptyPastTheEnd) {
    const QStringList pieces = SplitTextBySize("abcdefghij", 4);  // 10/4+1 = 3.5 -> 4
    EXPECT_EQ(pieces, (QStringList{"abcd", "efgh", "ij", ""}));
}
