/*
 * Checks how ReadingPieces turns a pane's text into the pieces the engine speaks: long text is cut
 * into pieces of 100,000 characters, letters are lower-cased, and quotes, colons, dashes, tabs and
 * line ends become blanks one for one, so a piece keeps the pane's length.
 */
#include <gtest/gtest.h>

#include "speech/Speak.h"
#include "support/QtPrint.h"

TEST(ReadingPieces, QuarterMillionCharactersMakeThreePiecesAndAnEmptyOne) {
    QString text(250000, 'a');
    text[0] = 'Z';
    text[249999] = '\n';
    const QStringList pieces = ReadingPieces(text);
    // 250,000 characters split as 100,000 + 100,000 + 50,000, and a fourth, empty piece follows.
    ASSERT_EQ(pieces.size(), 4);
    EXPECT_EQ(pieces[0].size(), 100000);
    EXPECT_EQ(pieces[1].size(), 100000);
    EXPECT_EQ(pieces[2].size(), 50000);
    EXPECT_TRUE(pieces[3].isEmpty());
    EXPECT_EQ(pieces[0][0], QChar('z'));
    // The trailing line end is turned into a blank rather than dropped.
    EXPECT_EQ(pieces[2].back(), QChar(' '));
}

// Each case also checks that a curly apostrophe becomes a plain one and stays inside its word.
TEST(ReadingPieces, ContractionsStayWholeInLowerCase) {
    const struct {
        const char* pane;
        const char* spoken;
    } cases[] = {
        {"Don't STOP", "don't stop"},   {"It's \"Mr. O'Neil\": ok", "it's  mr. o'neil   ok"},
        {"A\tB\r\nC", "a b  c"},        {"L’ÉCOLE d’été — ÇA VA?", "l'école d'été   ça va?"},
        {"İSTANBUL’DA", "istanbul'da"},  // the length stays, so positions still match
    };
    for (const auto& c : cases) {
        const QString pane = QString::fromUtf8(c.pane);
        const QStringList pieces = ReadingPieces(pane);
        ASSERT_EQ(pieces.size(), 1);
        EXPECT_EQ(pieces[0], QString::fromUtf8(c.spoken)) << c.pane;
        // Equal lengths keep positions in a piece and in the pane interchangeable.
        EXPECT_EQ(pieces[0].size(), pane.size()) << c.pane;
    }
    // Letters beyond ISO-8859-1 stay, in lower case.
    EXPECT_EQ(ReadingPieces(QString::fromUtf8("\xd0\x9c\xd0\x98\xd0\xa0"))[0],
              QString::fromUtf8("\xd0\xbc\xd0\xb8\xd1\x80"));
}
