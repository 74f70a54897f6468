/*
 * Finds sentence bounds in the pane's text and decides what a reading covers. ReadingPosition
 * turns word marks, which give positions in the lower-cased spoken pieces, back into pane
 * positions, then queues them by the sample at which each is heard. AddPiece has to be called for
 * each piece, in Speak order, before Add gets that piece's marks, because a mark's item indexes
 * pieces_. All of the shared state is guarded by mutex_.
 */
#include "speech/ReadingPosition.h"

#include <QString>
#include <algorithm>

#include "speech/Voice.h"

namespace {

bool IsLineEnd(QChar c) {
    // U+2028 and U+2029, the line and paragraph separators, also count as line ends.
    return c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029);
}

bool IsBlank(QChar c) {
    return !IsLineEnd(c) && c.isSpace();
}

bool IsSentenceMark(QChar c) {
    return c == u'.' || c == u'!' || c == u'?';
}

// What may stand between a sentence's mark and the blank after it.
bool IsClosing(QChar c) {
    switch (c.unicode()) {
        case u'"':
        case u'\'':
        case u')':
        case u']':
        case 0x00BB:  // »
        case 0x2019:  // ’
        case 0x201D:  // ”
        case 0x203A:  // ›
            return true;
        default:
            return false;
    }
}

// Whether a sentence ends just before i: a mark, then closing characters up to i.
bool SentenceEndsAt(QStringView text, qsizetype i) {
    // For example, in `said "Go." Then` at the blank, the step back passes `"` and finds the `.`.
    while (i > 0 && IsClosing(text[i - 1])) {
        --i;
    }
    return i > 0 && IsSentenceMark(text[i - 1]);
}

qsizetype SkipBlanks(QStringView text, qsizetype i) {
    while (i < text.size() && IsBlank(text[i])) {
        ++i;
    }
    return i;
}

// Chunks this long are lower-cased whole to see whether their length changes.
constexpr qsizetype kShiftProbe = 4096;

}  // namespace

// Example: in "Hi. Yo" with pos 5, the walk back meets the blank at 3, sees "." before it, and
// returns 4. A line end closes a sentence with no mark at all.
qsizetype SentenceStart(QStringView text, qsizetype pos) {
    pos = std::clamp<qsizetype>(pos, 0, text.size());
    for (qsizetype i = pos; i > 0; --i) {
        const QChar c = text[i - 1];
        if (IsLineEnd(c)) {
            return SkipBlanks(text, i);
        }
        if (IsBlank(c)) {
            qsizetype run = i - 1;
            while (run > 0 && IsBlank(text[run - 1])) {
                --run;
            }
            if (SentenceEndsAt(text, run)) {
                return SkipBlanks(text, run);
            }
            // The whole blank run has been examined, so the loop's --i carries on from the
            // character just before it.
            i = run + 1;
        }
    }
    return 0;
}

qsizetype SentenceEnd(QStringView text, qsizetype pos) {
    const qsizetype n = text.size();
    for (qsizetype i = std::clamp<qsizetype>(pos, 0, n); i < n; ++i) {
        const QChar c = text[i];
        if (IsLineEnd(c)) {
            return i;
        }
        if (IsSentenceMark(c)) {
            qsizetype j = i + 1;
            while (j < n && IsClosing(text[j])) {
                ++j;
            }
            // A mark followed by something other than a space, as in "3.14" or "e.g.x", does not
            // end the sentence. isSpace also takes in line ends.
            if (j == n || text[j].isSpace()) {
                return j;
            }
        }
    }
    return n;
}

TextRange ReadingRange(QStringView text, qsizetype anchor, qsizetype cursor) {
    const qsizetype n = text.size();
    anchor = std::clamp<qsizetype>(anchor, 0, n);
    cursor = std::clamp<qsizetype>(cursor, 0, n);
    if (anchor != cursor) {
        return {std::min(anchor, cursor), std::max(anchor, cursor)};
    }
    // Nothing follows a cursor at the end: reading just the last sentence again would
    // rarely be what is wanted.
    if (cursor == 0 || cursor == n) {
        return {0, n};
    }
    const qsizetype start = SentenceStart(text, cursor);
    // The cursor sits among the blanks after the last sentence, so SkipBlanks ran to the end of
    // the text.
    if (start >= n) {
        return {0, n};
    }
    return {start, n};
}

// The spoken piece is the lower-cased text. Usually its length equals the pane text's length, and
// then no shift table is built.
void ReadingPosition::AddPiece(qsizetype textStart, QStringView paneText, qsizetype spokenLength) {
    Piece piece;
    piece.textStart = textStart;
    if (spokenLength != paneText.size()) {
        // Rare: find the characters whose lower case is longer, a chunk at a time.
        qsizetype extra = 0;
        // Lower-casing a whole 4096-unit chunk at once cheaply skips chunks that keep their
        // length, and only the others are scanned character by character.
        for (qsizetype chunk = 0; chunk < paneText.size(); chunk += kShiftProbe) {
            const QStringView part =
                paneText.mid(chunk, std::min(kShiftProbe, paneText.size() - chunk));
            if (part.toString().toLower().size() == part.size()) {
                continue;
            }
            for (qsizetype i = 0; i < part.size();) {
                // A surrogate pair is lower-cased as one character, so its length is measured
                // correctly.
                const qsizetype units = part[i].isHighSurrogate() && i + 1 < part.size() ? 2 : 1;
                const qsizetype lowered = part.mid(i, units).toString().toLower().size();
                if (lowered != units) {
                    extra += lowered - units;
                    // A shift records the spoken position just after the lengthened character,
                    // together with the extra units so far. For pane "İa", İ becomes 2 units and
                    // the entry is (2, 1), so spoken 2 ('a') maps to pane 1.
                    piece.shifts.emplace_back(chunk + i + units + extra, extra);
                }
                i += units;
            }
        }
    }
    // The lock is taken only after the scan, so a slow scan never holds up Add or WordAt.
    std::lock_guard<std::mutex> lock(mutex_);
    pieces_.push_back(std::move(piece));
}

qsizetype ReadingPosition::Piece::ToPane(qsizetype spoken) const {
    auto after = std::upper_bound(shifts.begin(), shifts.end(), spoken,
                                  [](qsizetype s, const auto& shift) { return s < shift.first; });
    const qsizetype extra = after == shifts.begin() ? 0 : std::prev(after)->second;
    return textStart + spoken - extra;
}

void ReadingPosition::Add(const WordMark& mark) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A mark for a piece that AddPiece has not noted is dropped.
    if (mark.item < 0 || static_cast<size_t>(mark.item) >= pieces_.size()) {
        return;
    }
    const Piece& piece = pieces_[static_cast<size_t>(mark.item)];
    const SpokenWord word{{piece.ToPane(mark.position), piece.ToPane(mark.position + mark.length)},
                          mark.sample};
    pending_.push_back(word);
    if (!first_) {
        first_ = word;
    }
    latest_ = word;
    ++count_;
}

std::optional<SpokenWord> ReadingPosition::WordAt(qint64 played) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Words are taken off the front in arrival order up to the played sample. A smaller played
    // value takes none and returns the same word, so the position never moves back.
    while (!pending_.empty() && pending_.front().sample <= played) {
        current_ = pending_.front();
        pending_.pop_front();
    }
    return current_;
}

std::optional<SpokenWord> ReadingPosition::NextWord() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pending_.empty()) {
        return std::nullopt;
    }
    return pending_.front();
}

std::optional<SpokenWord> ReadingPosition::FirstWord() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return first_;
}

std::optional<SpokenWord> ReadingPosition::LatestWord() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return latest_;
}

qsizetype ReadingPosition::WordCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
}
