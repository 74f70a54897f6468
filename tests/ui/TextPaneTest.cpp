/*
 * Tests BreakForDisplay, which cuts long lines into display runs by inserting paragraph separators
 * at the indices it records in breaks. Also tests TextPane, which shows text through those runs
 * while toPlainText, copy, undo and the position mappings still give the text without them.
 * Helpers turn every kind of line end into LF so shown text can be compared with its source, and
 * SameText reports where two long texts first differ. The pane tests load, append, type, paste and
 * undo, compare toPlainText with the expected text, and check that no block grows past
 * TextPane::kMaxRun or a small multiple of it.
 */
#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <functional>

#include "support/QtPrint.h"
#include "ui/TextPane.h"

namespace {

// U+2029, the paragraph separator: QTextDocument uses it between blocks, and BreakForDisplay
// inserts it at each recorded break.
constexpr char16_t kSep = 0x2029;
// U+2028, the line separator, which Shift+Return types into a document.
constexpr char16_t kLineSep = 0x2028;

// A book as the cleaning leaves it: sentences and paragraphs on one line, paragraphs
// marked by runs of spaces.
QString OneLineBook(int chars) {
    const QString sentences[] = {
        QStringLiteral("the ferry left the harbour at dawn. "),
        QStringLiteral("gulls followed it for a while, then turned back! "),
        QStringLiteral("was anyone watching from the pier? "),
        QStringLiteral("nobody could say    "),
    };
    QString text;
    // Whole sentences are added until the text reaches chars and then cut, so the book may end
    // mid-sentence. The fourth sentence ends in four spaces, the paragraph mark.
    for (int i = 0; text.size() < chars; ++i) {
        text += sentences[i % 4];
    }
    text.truncate(chars);
    return text;
}

// Every kind of line end as LF.
QString Lines(QString text) {
    // CRLF is replaced first so it becomes one LF rather than two; lone CR and both separators are
    // then changed one character at a time.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (QChar& c : text) {
        if (c == u'\r' || c == kSep || c == kLineSep) {
            c = u'\n';
        }
    }
    return text;
}

// The display text without its added breaks, line ends as LF.
QString WithoutBreaks(const DisplayText& display) {
    QString text = display.text;
    // Breaks are removed from the last one back, so the earlier recorded indices still point at
    // their separators.
    for (auto it = display.breaks.rbegin(); it != display.breaks.rend(); ++it) {
        text.remove(*it, 1);
    }
    // Real line ends may also show as separators in the display, so the result is normalized the
    // same way as the source.
    return Lines(text);
}

// A text file's worth of short lines, with an empty line now and then.
QString ShortLines(int lines) {
    QString text;
    for (int i = 0; i < lines; ++i) {
        text += QStringLiteral("line %1 of an ordinary text file, with words.").arg(i);
        // After every seventh line (0, 7, 14 and so on) an extra CRLF leaves an empty line.
        text += i % 7 == 0 ? QStringLiteral("\r\n\r\n") : QStringLiteral("\r\n");
    }
    return text;
}

// Texts here are thousands of characters long: a failure shows where they part.
testing::AssertionResult SameText(const QString& actual, const QString& expected) {
    if (actual == expected) {
        return testing::AssertionSuccess();
    }
    qsizetype i = 0;
    // i stops at the first differing index, or at the shorter length when one text is a prefix of
    // the other.
    while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) {
        ++i;
    }
    // Shows up to 40 characters starting 20 before the parting point: parting at 5 starts at 0,
    // parting at 1000 starts at 980.
    const qsizetype from = std::max<qsizetype>(0, i - 20);
    return testing::AssertionFailure()
           << "texts part at " << i << " (lengths " << actual.size() << " and " << expected.size()
           << "): \"" << actual.mid(from, 40).toStdString() << "\" against \""
           << expected.mid(from, 40).toStdString() << "\"";
}

qsizetype LongestRun(const QString& display) {
    qsizetype longest = 0;
    // A run is the text between two separators, so its length is how long a displayed paragraph
    // is.
    for (QStringView run : QStringView(display).split(QChar(kSep))) {
        longest = std::max(longest, run.size());
    }
    return longest;
}

qsizetype LongestBlock(const QTextDocument& doc) {
    qsizetype longest = 0;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        // A block's length counts its closing separator, hence the minus one.
        longest = std::max<qsizetype>(longest, b.length() - 1);
    }
    return longest;
}

}  // namespace

TEST(BreakForDisplay, KeepsEveryCharacterAndBoundsEveryRun) {
    QString noSpaces;
    for (int i = 0; i < 2500; ++i) {
        // 2500 letters with no space give the breaker no word boundary to use.
        noSpaces += QChar(u'a' + i % 26);
    }
    QString astral;  // letters outside the basic plane: surrogate pairs
    for (int i = 0; i < 1500; ++i) {
        astral += QString::fromUcs4(U"\U0001D49C");
    }
    const struct {
        const char* name;
        QString text;
        int maxRun;
    } cases[] = {
        {"empty", "", 100},
        {"short lines", "one\r\ntwo\rthree\nfour", 100},
        {"one-line book", OneLineBook(20000), 100},
        {"one-line book, pane size", OneLineBook(50000), TextPane::kMaxRun},
        {"no spaces", noSpaces, 100},
        {"surrogate pairs", astral, 101},
        {"long lines among short", "a\n" + OneLineBook(900) + "\n\n" + OneLineBook(450), 200},
        {"only spaces", QString(1000, u' '), 100},
        {"short lines", ShortLines(300), 200},
        {"empty lines", QString(500, u'\n'), 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The second argument, 0 here, is how long the paragraph being joined already is;
        // CountsTheParagraphItJoins shows its effect.
        const DisplayText display = BreakForDisplay(c.text, 0, c.maxRun);
        // Removing the recorded breaks must give back the input, line ends aside, so no character
        // is lost or added.
        EXPECT_TRUE(SameText(WithoutBreaks(display), Lines(c.text)));
        EXPECT_LE(LongestRun(display.text), c.maxRun);
        for (int at : display.breaks) {
            EXPECT_EQ(display.text[at], QChar(kSep));
            // A break at either edge has no neighbour on one side, so it cannot split a pair and
            // is not checked.
            if (at > 0 && at + 1 < display.text.size()) {
                // A separator between a high and a low surrogate would split one letter outside
                // the basic plane into two halves.
                EXPECT_FALSE(display.text[at - 1].isHighSurrogate() &&
                             display.text[at + 1].isLowSurrogate());
            }
        }
    }
}

TEST(BreakForDisplay, BreaksAfterSentencesWhereItCan) {
    const DisplayText display = BreakForDisplay(OneLineBook(20000), 0, 300);
    ASSERT_FALSE(display.breaks.empty());
    for (int at : display.breaks) {
        // Each added break follows the spaces after a sentence and comes before a word.
        QStringView before = QStringView(display.text).first(at).trimmed();
        EXPECT_TRUE(before.endsWith(u'.') || before.endsWith(u'!') || before.endsWith(u'?'))
            << before.last(20).toString().toStdString();
        // The spaces stay before the break, so the new display paragraph starts with a word.
        EXPECT_NE(display.text[at + 1], QChar(u' '));
    }
}

TEST(BreakForDisplay, CountsTheParagraphItJoins) {
    const QString words = OneLineBook(250);
    // 250 characters fit in a run of 300 when nothing comes before them.
    EXPECT_TRUE(BreakForDisplay(words, 0, 300).breaks.empty());
    const DisplayText joined = BreakForDisplay(words, 200, 300);
    ASSERT_EQ(joined.breaks.size(), 1u);
    // With 200 characters already in the paragraph, only 300 - 200 = 100 remain, so the one break
    // falls within the first 100 characters.
    EXPECT_LE(joined.breaks[0], 100);
}

TEST(TextPane, OneLineBookComesBackWhole) {
    TextPane pane;
    // The accented letters and the no-break space at the end check that characters outside ASCII
    // survive the load.
    const QString book = OneLineBook(1'000'000) + QString::fromUtf8(" caf\u00e9\u00a0na\u00efve");
    QStringList seen;
    // Records the text at every change, to show that no half-loaded text is ever seen.
    QObject::connect(&pane, &QPlainTextEdit::textChanged, [&] { seen << pane.toPlainText(); });
    pane.setPlainText(book);

    // One change, and the text it shows is already whole.
    ASSERT_EQ(seen.size(), 1);
    EXPECT_TRUE(SameText(seen[0], book));
    EXPECT_TRUE(SameText(pane.toPlainText(), book));
    // The document holds paragraphs no longer than the pane lays out at once.
    EXPECT_GT(pane.document()->blockCount(), 400);
    EXPECT_LE(LongestBlock(*pane.document()), TextPane::kMaxRun);
    // Loading a text is not an undo step.
    EXPECT_FALSE(pane.document()->isUndoAvailable());
}

TEST(TextPane, LineEndsBecomeLineBreaks) {
    TextPane pane;
    // Each kind of line end becomes LF, and the trailing LF is kept.
    pane.setPlainText(QString::fromUtf8("a\r\nb\rc\nd\u2028e\u2029f\n"));
    EXPECT_TRUE(SameText(pane.toPlainText(), "a\nb\nc\nd\ne\nf\n"));
    pane.setPlainText("");
    EXPECT_TRUE(SameText(pane.toPlainText(), ""));
}

TEST(TextPane, ShortLinesShareParagraphs) {
    TextPane pane;
    const QString text = ShortLines(20000);
    pane.setPlainText(text);
    EXPECT_TRUE(SameText(pane.toPlainText(), Lines(text)));
    // A paragraph per line would be 20,000 paragraphs and slow to load.
    EXPECT_LT(pane.document()->blockCount(), text.size() / (TextPane::kMaxRun / 2) + 2);
    EXPECT_LE(LongestBlock(*pane.document()), TextPane::kMaxRun);

    // A line break typed among them is one more line.
    pane.show();
    QTextCursor cursor(pane.document());
    // Position 3 lies in the first block, with no display break before it, so it is also text
    // index 3.
    cursor.setPosition(3);
    pane.setTextCursor(cursor);
    QTest::keyClick(&pane, Qt::Key_Return);
    EXPECT_TRUE(SameText(pane.toPlainText(), Lines(text).insert(3, u'\n')));
}

TEST(TextPane, AppendingIsOneChangePerPiece) {
    TextPane pane;
    QSignalSpy changes(&pane, &QPlainTextEdit::textChanged);
    const QString first = OneLineBook(70000);
    const QString second = QStringLiteral("line\nbreaks ") + OneLineBook(9000);
    pane.AppendText(first);
    pane.AppendText(second);
    // Each AppendText call raises textChanged once, however many display breaks it adds.
    EXPECT_EQ(changes.count(), 2);
    EXPECT_TRUE(SameText(pane.toPlainText(), first + second));
    // The bound is twice kMaxRun, looser than after a single load.
    EXPECT_LE(LongestBlock(*pane.document()), 2 * TextPane::kMaxRun);
    pane.clear();
    EXPECT_TRUE(SameText(pane.toPlainText(), ""));
}

TEST(TextPane, TypingKeepsTheTextAroundDisplayBreaks) {
    TextPane pane;
    const QString book = OneLineBook(10000);
    pane.setPlainText(book);
    pane.show();
    QTextDocument* doc = pane.document();
    ASSERT_GT(doc->blockCount(), 3);
    // Every separator is a display break and stands for nothing, so a position in the
    // document is that far into the text less the blocks before it.
    const auto textIndex = [doc](int position) {
        // A break separator takes one document position but is no character of the text. Position
        // 5000 in block 3 (three separators before it) is text index 4997.
        return position - doc->findBlock(position).blockNumber();
    };
    QString expected = book;
    QTextCursor cursor(doc);

    // The document position of the second block's first character, just after the first display
    // break.
    const int start = doc->findBlockByNumber(1).position();
    cursor.setPosition(start + 4);
    pane.setTextCursor(cursor);
    QTest::keyClicks(&pane, "XY");
    // The typed letters land at the mapped text index, not at the raw document position.
    expected.insert(textIndex(start + 4), "XY");
    EXPECT_TRUE(SameText(pane.toPlainText(), expected));

    // Deleting up to a display break leaves that break a display break.
    const QTextBlock third = doc->findBlockByNumber(2);
    cursor.setPosition(third.position() + 1);
    // A block's length includes its closing separator, so this selects from the block's second
    // character up to that separator but not over it.
    cursor.setPosition(third.position() + third.length() - 1, QTextCursor::KeepAnchor);
    const qsizetype removed = cursor.selectedText().size();
    // The selection lies inside one block, so mapping its start gives the text index where the
    // removed characters began.
    expected.remove(textIndex(third.position() + 1), removed);
    pane.setTextCursor(cursor);
    QTest::keyClick(&pane, Qt::Key_Delete);
    EXPECT_TRUE(SameText(pane.toPlainText(), expected));

    // Backspace at the start of a display paragraph only joins the display.
    cursor.setPosition(start);
    pane.setTextCursor(cursor);
    // A plain editor would remove a character here; this pane removes only the display break
    // before start.
    QTest::keyClick(&pane, Qt::Key_Backspace);
    EXPECT_TRUE(SameText(pane.toPlainText(), expected));

    // A line break typed where the display break was is a real one.
    QTest::keyClick(&pane, Qt::Key_Return);
    // The removed break was the only separator before start, so that place is text index start -
    // 1.
    expected.insert(start - 1, u'\n');
    EXPECT_TRUE(SameText(pane.toPlainText(), expected));
}

TEST(TextPane, UndoGivesBackTheTextExactly) {
    TextPane pane;
    pane.show();
    const QString book = OneLineBook(9000);
    // The document position of the separator that ends the first block. It is recomputed on each
    // call because setPlainText rebuilds the blocks.
    const auto breakAt = [&pane] { return pane.document()->findBlockByNumber(1).position() - 1; };
    const auto select = [&pane](int from, int to) {
        QTextCursor c(pane.document());
        c.setPosition(from);
        c.setPosition(to, QTextCursor::KeepAnchor);
        pane.setTextCursor(c);
    };
    const struct {
        const char* name;
        std::function<void()> edit;
    } cases[] = {
        {"backspace after a display break",
         [&] {
             // The cursor sits just after the first display break.
             select(breakAt() + 1, breakAt() + 1);
             QTest::keyClick(&pane, Qt::Key_Backspace);
         }},
        {"delete before a display break",
         [&] {
             // The cursor sits on the separator itself, the character Delete would remove.
             select(breakAt(), breakAt());
             QTest::keyClick(&pane, Qt::Key_Delete);
         }},
        {"typing over a range across a display break",
         [&] {
             select(breakAt() - 5, breakAt() + 5);
             QTest::keyClicks(&pane, "x");
         }},
        {"cutting across two display breaks",
         [&] {
             // Selects from one place before the first break to one place into the fourth block.
             select(breakAt() - 1, pane.document()->findBlockByNumber(3).position() + 1);
             pane.cut();
         }},
        {"a line break typed after a display break",
         [&] {
             select(breakAt() + 1, breakAt() + 1);
             QTest::keyClick(&pane, Qt::Key_Return);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh load, which leaves no undo history.
        pane.setPlainText(book);
        c.edit();
        const QString edited = pane.toPlainText();
        // Undo must restore the text exactly, and redo must give back the edited text.
        pane.undo();
        EXPECT_TRUE(SameText(pane.toPlainText(), book));
        pane.redo();
        EXPECT_TRUE(SameText(pane.toPlainText(), edited));
    }
}

TEST(TextPane, ALineBreakTypedInADisplayParagraphIsReal) {
    TextPane pane;
    pane.show();
    const QString book = OneLineBook(9000);
    pane.setPlainText(book);
    QTextDocument* doc = pane.document();
    // The middle of the second display paragraph, which follows a display break.
    const QTextBlock second = doc->findBlockByNumber(1);
    // Half the block's length lands in the middle of the second block, well away from its
    // separators.
    const int position = second.position() + second.length() / 2;
    QTextCursor cursor(doc);
    cursor.setPosition(position);
    pane.setTextCursor(cursor);
    QTest::keyClick(&pane, Qt::Key_Return);
    // One display break lies before this block, so document position p is text index p - 1.
    EXPECT_TRUE(SameText(pane.toPlainText(), QString(book).insert(position - 1, u'\n')));
    // Shift+Return makes a line separator, also a line break of the text.
    QTest::keyClick(&pane, Qt::Key_Return, Qt::ShiftModifier);
    // U+2028 is also a line break of the text, so both breaks read as LF at the same place.
    EXPECT_TRUE(SameText(pane.toPlainText(), QString(book).insert(position - 1, "\n\n")));
}

TEST(TextPane, CopyAndPasteCarryTheTextNotTheDisplay) {
    TextPane pane;
    const QString book = OneLineBook(9000);
    pane.setPlainText("head\n" + book);
    QTextCursor cursor(pane.document());
    cursor.setPosition(2);
    // Selects from "ad" in the first line well into the book's display paragraphs.
    cursor.setPosition(8000, QTextCursor::KeepAnchor);
    pane.setTextCursor(cursor);
    pane.copy();
    const QString copied = QGuiApplication::clipboard()->text();
    // The copied text matches the plain text from index 2, not the document's own characters.
    EXPECT_EQ(copied, pane.toPlainText().mid(2, copied.size()));
    // Past "ad" and the real line end, no display separator may come out as a line break.
    EXPECT_FALSE(copied.mid(4).contains(u'\n'));
    // The selection spans 7998 document positions. Each display break inside it is a position with
    // no text, so the copy is shorter than 7998 by the number of breaks crossed.
    EXPECT_GT(copied.size(), 7900);

    // A long line pasted in is broken for display like a loaded one.
    const QString pasted = OneLineBook(30000);
    QGuiApplication::clipboard()->setText(pasted);
    pane.moveCursor(QTextCursor::End);
    pane.paste();
    EXPECT_TRUE(SameText(pane.toPlainText(), "head\n" + book + pasted));
    // Pasted text is broken into display runs like a loaded one, so blocks stay within twice
    // kMaxRun.
    EXPECT_LE(LongestBlock(*pane.document()), 2 * TextPane::kMaxRun);

    // Pasting over a selection replaces it.
    cursor = QTextCursor(pane.document());
    cursor.setPosition(0);
    cursor.setPosition(4, QTextCursor::KeepAnchor);
    pane.setTextCursor(cursor);
    QGuiApplication::clipboard()->setText("HEAD");
    pane.paste();
    EXPECT_TRUE(SameText(pane.toPlainText(), "HEAD\n" + book + pasted));
}

TEST(TextPane, TextAndDocumentPositionsNameTheSamePlace) {
    TextPane pane;
    const QString text = "first line\n" + OneLineBook(9000) + "\nlast line";
    pane.setPlainText(text);
    QTextDocument* doc = pane.document();
    ASSERT_GT(doc->blockCount(), 4) << "the long line is shown in display paragraphs";
    // Each place of the text, around every paragraph start too.
    std::vector<qsizetype> places = {0, 5, text.indexOf(u'\n'), text.lastIndexOf(u'\n'),
                                     text.size() - 1};
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        // TextPosition maps each block start back to a text index; the places on either side test
        // the seam at every break.
        const qsizetype at = pane.TextPosition(b.position());
        for (qsizetype p : {at - 1, at, at + 1}) {
            if (p >= 0 && p < text.size()) {
                places.push_back(p);
            }
        }
    }
    const auto check = [&](const QString& expected) {
        for (qsizetype p : places) {
            const int d = pane.DocumentPosition(p);
            const QChar shown = doc->characterAt(d);
            // Both a block separator and a line separator stand for LF in the text.
            const bool lineEnd = shown == QChar(kSep) || shown == QChar(kLineSep);
            EXPECT_EQ(lineEnd ? QChar(u'\n') : shown, expected[p]) << p;
            // Mapping back must give the same text index.
            EXPECT_EQ(pane.TextPosition(d), p);
        }
        // characterCount includes the last block's closing separator, so minus one is the end of
        // the text.
        EXPECT_EQ(pane.TextPosition(doc->characterCount() - 1), expected.size());
    };
    check(text);

    // After an edit the places are those of the new text.
    QTextCursor cursor(doc);
    cursor.setPosition(2);
    // Inserting in the first line moves every later place by three, and the check then runs
    // against the new plain text.
    cursor.insertText("ABC");
    check(pane.toPlainText());
}

TEST(TextPane, RevealBringsAnyPlaceIntoViewWithoutLayingOutTheRest) {
    TextPane pane;
    // A small pane shows only a few lines of the document.
    pane.resize(400, 120);
    pane.show();
    pane.setPlainText(OneLineBook(1'000'000));
    QTextDocument* doc = pane.document();
    // 900,000 characters into a million-character book, far below the first screen.
    const int far = pane.DocumentPosition(900'000);
    EXPECT_FALSE(pane.PositionVisible(far));
    pane.RevealPosition(far);
    EXPECT_TRUE(pane.PositionVisible(far));
    EXPECT_FALSE(pane.PositionVisible(0));
    // Only the paragraphs near the view were laid out on the way.
    int laidOut = 0;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        // A block with no lines has not been laid out yet.
        laidOut += b.layout()->lineCount() > 0 ? 1 : 0;
    }
    // Of the more than 400 blocks, fewer than 20 may have been laid out.
    EXPECT_LT(laidOut, 20);

    // Back near the start, and to a line deep inside a paragraph.
    const QTextBlock third = doc->findBlockByNumber(2);
    // Half the third block's length lands on a line deep inside it; 10 lies in the first line.
    for (int position : {third.position() + third.length() / 2, 10}) {
        pane.RevealPosition(position);
        EXPECT_TRUE(pane.PositionVisible(position)) << position;
        // The first position shown must not lie below the revealed place.
        EXPECT_LE(pane.TopPosition(), position);
    }
}
