/*
 * Checks that reading a TextPane piece by piece gives the same pieces that ReadingPieces gives for
 * the plain text, and that PaneReadingRange picks the range ReadingRange picks for the pane's
 * cursor or selection. The pane shows long lines as display paragraphs, so each check uses
 * DocumentPosition to turn a text index into a place in the document.
 */
#include <gtest/gtest.h>
#include <QTextCursor>

#include "speech/ReadingPosition.h"
#include "speech/Speak.h"
#include "support/QtPrint.h"
#include "ui/PaneReading.h"
#include "ui/TextPane.h"

namespace {

// A long one-line text (shown in display paragraphs) with an apostrophe on each side of
// the first piece boundary, so that cleaning piece by piece must see across it.
QString LongText(qsizetype size) {
    const QString sentence = QStringLiteral("It wasn't THE end; \"was it?\" Nobody knew. ");
    QString text;
    while (text.size() < size) {
        text += sentence;
    }
    text.truncate(size);
    // The five characters from kReadingPieceSize - 2 become d'n't. That puts apostrophes at
    // kReadingPieceSize - 1 and kReadingPieceSize + 1, one on each side of the first piece
    // boundary.
    text.replace(kReadingPieceSize - 2, 5, QStringLiteral("d'n't"));
    return text;
}

}  // namespace

TEST(PaneReading, PiecesTakenOneByOneAreThoseOfTheWholeText) {
    TextPane pane;
    const QString text = LongText(250000);
    pane.setPlainText(text);
    const struct {
        const char* name;
        TextRange range;
    } cases[] = {
        {"the whole text", {0, text.size()}},
        {"from a sentence", {text.indexOf("Nobody", 1000), text.size()}},
        {"a selection", {5000, 210000}},
        {"exactly two pieces long", {10, 10 + 2 * kReadingPieceSize}},
        {"a few words", {3, 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList whole = ReadingPieces(text.mid(c.range.start, c.range.Length()));
        // The piece count depends only on the range length, so it must match the number of pieces
        // cut from the whole range at once.
        ASSERT_EQ(ReadingPieceCount(c.range.Length()), whole.size());
        ReadingPosition position;
        for (int i = 0; i < whole.size(); ++i) {
            // One ReadingPosition is passed to every call and the pieces are taken in order 0, 1,
            // 2 and on, so whatever it carries from piece to piece is exercised.
            EXPECT_EQ(TakeReadingPiece(pane, c.range, i, position), whole[i]) << "piece " << i;
        }
    }
}

TEST(PaneReading, RangeFollowsTheRuleForTheWholeText) {
    TextPane pane;
    const QString text = "Title line\n" + LongText(30000) + "\nLast words here.  ";
    pane.setPlainText(text);
    const qsizetype n = text.size();
    const qsizetype cursors[] = {0, 4, 11, 12, 500, 2001, 15000, 29990, n - 8, n - 3, n - 1, n};
    for (qsizetype at : cursors) {
        QTextCursor cursor(pane.document());
        // Cursor places are text indices; DocumentPosition maps them past the display separators.
        cursor.setPosition(pane.DocumentPosition(at));
        pane.setTextCursor(cursor);
        // A cursor with no selection is compared with ReadingRange given that same index as both
        // ends.
        EXPECT_EQ(PaneReadingRange(pane), ReadingRange(text, at, at)) << at;
    }
    // A sentence far longer than the stretch first looked at.
    const QString longSentence = "Short one. " + QString("word ").repeated(5000) + "end. Next.";
    pane.setPlainText(longSentence);
    for (qsizetype at : {qsizetype(20), qsizetype(24000), longSentence.size() - 3}) {
        QTextCursor cursor(pane.document());
        cursor.setPosition(pane.DocumentPosition(at));
        pane.setTextCursor(cursor);
        EXPECT_EQ(PaneReadingRange(pane), ReadingRange(longSentence, at, at)) << at;
    }
    pane.setPlainText(text);

    QTextCursor selection(pane.document());
    selection.setPosition(pane.DocumentPosition(9000));
    // The anchor is at 9000 and the cursor at 300, yet the range comes back in order as {300,
    // 9000}.
    selection.setPosition(pane.DocumentPosition(300), QTextCursor::KeepAnchor);
    pane.setTextCursor(selection);
    EXPECT_EQ(PaneReadingRange(pane), (TextRange{300, 9000}));
    EXPECT_EQ(pane.TextLength(), n);
    // TextOf takes a start and an end: 9 to 20 is the 11 characters that mid(9, 11) gives.
    EXPECT_EQ(pane.TextOf(9, 20), text.mid(9, 11));
}
