/*
 * Checks where a reading starts and how spoken words are mapped back onto the pane. ReadingRange
 * turns a selection, or a lone cursor, into the range to read, using SentenceStart and SentenceEnd
 * to find sentence bounds. ReadingPosition is fed the pieces of a reading with AddPiece, then the
 * engine's word events with Add, and answers WordAt for a played sample count and LatestWord.
 */
#include <gtest/gtest.h>
#include <QRegularExpression>
#include <QString>

#include "speech/ReadingPosition.h"
#include "speech/Speak.h"
#include "speech/SpeechEngine.h"
#include "speech/Voice.h"

namespace {

// The text holds one case for each rule: a quoted question, a decimal point, a line end without a
// mark, and two blanks after the last sentence.
const QString kText =
    QStringLiteral("One two. Three four! \"Five six?\" Seven costs 3.5 coins\nEight nine. Ten.  ");

// Gives the first occurrence, so At(".") is the full stop after "two", not the one in "3.5".
qsizetype At(const QString& word) {
    return kText.indexOf(word);
}

}  // namespace

// With anchor equal to cursor the range runs from the cursor's sentence start to the text's end; a
// real selection is read as it stands, whichever way it was made.
TEST(ReadingRange, StartsAtTheSentenceOfTheCursorOrTakesTheSelection) {
    const qsizetype n = kText.size();
    const struct {
        const char* name;
        qsizetype anchor, cursor;
        TextRange expected;
    } cases[] = {
        {"cursor at the start", 0, 0, {0, n}},
        {"cursor at the end", n, n, {0, n}},
        {"inside the first sentence", At("two"), At("two"), {0, n}},
        {"inside a word", At("four") + 2, At("four") + 2, {At("Three"), n}},
        {"just after the sentence's mark", At("!") + 1, At("!") + 1, {At("Three"), n}},
        {"in the blank after a sentence", At("!") + 2, At("!") + 2, {At("\"Five"), n}},
        {"inside quotes", At("six"), At("six"), {At("\"Five"), n}},
        {"after a closing quote", At("Seven") + 1, At("Seven") + 1, {At("Seven"), n}},
        {"a decimal point ends nothing", At("coins"), At("coins"), {At("Seven"), n}},
        {"after a line end", At("nine"), At("nine"), {At("Eight"), n}},
        {"among the blanks after the last sentence", n - 1, n - 1, {0, n}},
        {"a selection", At("four"), At("Seven"), {At("four"), At("Seven")}},
        {"a selection made backwards", At("Seven"), At("four"), {At("four"), At("Seven")}},
        {"out of range", -5, n + 9, {0, n}},
    };
    // A cursor on the blank right after "!" still belongs to the sentence of "Three"; one step
    // further, on the opening quote, the next sentence begins.
    for (const auto& c : cases) {
        EXPECT_EQ(ReadingRange(kText, c.anchor, c.cursor), c.expected) << c.name;
    }
}

// The end lies just after the mark and after a closing quote that follows it ("?\"" gives +2), at
// a line end itself, and never takes in the blanks after it.
TEST(ReadingRange, SentenceEndsAtItsMarkQuoteOrLineEnd) {
    const struct {
        qsizetype from;
        qsizetype end;
    } cases[] = {
        {At("One"), At(".") + 1},     {At("four"), At("!") + 1},   {At("six"), At("?\"") + 2},
        {At("costs"), At("\nEight")}, {At("Ten"), At("Ten.") + 4}, {kText.size(), kText.size()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SentenceEnd(kText, c.from), c.end) << kText.mid(c.from, 10).toStdString();
    }
    // A line separator of the pane's paragraphs ends a sentence as a line end does.
    const QString lines = QString("heading") + QChar(0x2028) + "body text";
    // "heading" has 7 characters, so the separator at index 7 ends the sentence and the next one
    // starts at 8.
    EXPECT_EQ(SentenceEnd(lines, 0), 7);
    EXPECT_EQ(SentenceStart(lines, lines.indexOf("text")), 8);
}

// The engine's words, placed in the pane's text, are the words of that text: across the
// pieces a reading queues and where lower-casing makes the spoken text longer.
TEST(ReadingPositionWords, EngineWordsLandOnTheTextsWords) {
    const struct {
        const char* name;
        QString pane;
        qsizetype from;
    } cases[] = {
        {"plain", "The Quick brown fox. It ran, and ran!", 0},
        {"from a sentence", "Skipped words here. Then We Begin to read.", 20},
        {"lengthening capitals", QString::fromUtf8("\xC4\xB0stanbul is big. \xC4\xB0zmir too."), 0},
    };
    SpeechEngine& engine = SpeechEngine::Instance();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reading starts at c.from, so pane positions of the words are offset by it.
        const QStringView part = QStringView(c.pane).sliced(c.from);
        // Two pieces, cut inside the text as a reading cuts at 100,000 characters.
        const QString spoken = ReadingPieces(part.toString()).join(QString());
        // The cut falls just after the first blank at or past the middle; for "The Quick brown
        // fox. It ran, and ran!" (37 characters) the middle is 18, the blank is at 20, so paneCut
        // is 21.
        const qsizetype paneCut = part.indexOf(u' ', part.size() / 2) + 1;
        const QString first = ReadingPieces(part.first(paneCut).toString()).join(QString());
        // The second piece is the rest of the whole spoken text, so when lower-casing lengthens
        // the first part the two pieces still add up to the spoken text.
        const QStringList pieces = {first, spoken.sliced(first.size())};
        ReadingPosition position;
        // Each piece is registered with its pane start, its pane text and its spoken length, which
        // may differ from the pane length.
        position.AddPiece(c.from, part.first(paneCut), pieces[0].size());
        position.AddPiece(c.from + paneCut, part.sliced(paneCut), pieces[1].size());

        qint64 base = 0;
        for (int item = 0; item < pieces.size(); ++item) {
            qint64 samples = 0;
            engine.Synthesize(
                pieces[item], {},
                [&](const int16_t*, int count) { return (samples += count), true; },
                [&](const WordEvent& w) {
                    // The sample offset is shifted by base so that samples count from the start of
                    // the whole reading, not of the piece.
                    position.Add({item, w.position, w.length, base + w.sample});
                });
            base += samples;
        }
        ASSERT_GE(position.WordCount(), 5);
        qsizetype last = -1;
        qint64 lastSample = -1;
        // Playback is stepped every 200 samples; a step that finds no word, or the same word
        // again, is skipped.
        for (qint64 played = 0; played <= base; played += 200) {
            const std::optional<SpokenWord> word = position.WordAt(played);
            if (!word || word->text.start == last) {
                continue;
            }
            // A whole word of the pane's text, later than the one before.
            const QString shown = c.pane.mid(word->text.start, word->text.Length());
            EXPECT_FALSE(shown.isEmpty());
            for (QChar ch : shown) {
                EXPECT_TRUE(ch.isLetterOrNumber()) << shown.toStdString();
            }
            EXPECT_TRUE(word->text.start == 0 || !c.pane[word->text.start - 1].isLetterOrNumber());
            EXPECT_TRUE(word->text.end == c.pane.size() ||
                        !c.pane[word->text.end].isLetterOrNumber())
                << shown.toStdString();
            EXPECT_GE(word->text.start, c.from);
            EXPECT_GT(word->text.start, last);
            EXPECT_LE(word->sample, played);
            EXPECT_GT(word->sample, lastSample);
            last = word->text.start;
            lastSample = word->sample;
        }
        // The latest word must end just after the last word character of the pane.
        EXPECT_EQ(position.LatestWord()->text.end,
                  c.pane.lastIndexOf(QRegularExpression("\\w")) + 1);
    }
}
