#pragma once
// Where a reading is in the pane's text: which part of the text a reading speaks (from the
// sentence that holds the cursor, or just the selection), and which word is being heard,
// from the words a voice reports as it synthesizes them and the sound device's position.

#include <QStringList>
#include <QStringView>
#include <QtGlobal>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

struct WordMark;

// A stretch of text, [start, end).
struct TextRange {
    qsizetype start = 0;
    qsizetype end = 0;
    qsizetype Length() const { return end - start; }
    bool operator==(const TextRange&) const = default;
};

// Sentences end at ".", "!" or "?" (closing quotes and brackets may follow) before a blank,
// and at every line end.
// Where the sentence that holds pos begins: after the previous sentence's end and the
// blanks that follow it. A pos among those blanks belongs to the next sentence.
qsizetype SentenceStart(QStringView text, qsizetype pos);
// Where the sentence that holds pos ends: after its mark and closing quotes, at a line end,
// or at the end of the text.
qsizetype SentenceEnd(QStringView text, qsizetype pos);

// What a reading speaks of text, with the pane's selection running from anchor to cursor:
// a selection alone; with the cursor inside the text, from the start of its sentence to the
// end; with the cursor at either end of the text (or after its last sentence), all of it.
TextRange ReadingRange(QStringView text, qsizetype anchor, qsizetype cursor);

// A word of the pane's text and the sample of the voice's device stream at which it is
// heard.
struct SpokenWord {
    TextRange text;
    qint64 sample = 0;
    bool operator==(const SpokenWord&) const = default;
};

class ReadingPosition {
public:
    // Notes the next piece a reading queues (one Speak call each, in order): the pane's
    // text it was made from, which begins at textStart, and the length of the spoken piece.
    // Call before speaking the piece; any thread.
    void AddPiece(qsizetype textStart, QStringView paneText, qsizetype spokenLength);

    // Takes a word from the voice's word observer; any thread.
    void Add(const WordMark& mark);

    // The word being heard once the device has played `played` samples: the last word
    // whose sound has begun, or none before the first. Positions only move forward.
    std::optional<SpokenWord> WordAt(qint64 played);
    // The next word to be heard after the one WordAt last gave, when already synthesized.
    std::optional<SpokenWord> NextWord() const;
    // The first and the latest word synthesized, and how many there were.
    std::optional<SpokenWord> FirstWord() const;
    std::optional<SpokenWord> LatestWord() const;
    qsizetype WordCount() const;

private:
    struct Piece {
        qsizetype textStart = 0;
        // Lower-casing may lengthen a character ("İ" becomes "i" and a combining dot):
        // from each first position here on, the spoken piece runs that many units ahead.
        std::vector<std::pair<qsizetype, qsizetype>> shifts;
        // The pane position of a position in the spoken piece.
        qsizetype ToPane(qsizetype spoken) const;
    };

    mutable std::mutex mutex_;
    std::vector<Piece> pieces_;
    std::deque<SpokenWord> pending_;
    std::optional<SpokenWord> current_;
    std::optional<SpokenWord> first_;
    std::optional<SpokenWord> latest_;
    qsizetype count_ = 0;
};
