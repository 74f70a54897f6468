#include "ui/PaneReading.h"

#include <QTextCursor>
#include <algorithm>

#include "app/SettingsStore.h"
#include "speech/Speak.h"
#include "ui/TextPane.h"

int ReadingPieceCount(qsizetype length) {
    return RoundHalfEven(static_cast<double>(length) / kReadingPieceSize + 1.0);
}

QString TakeReadingPiece(const TextPane& pane, TextRange range, int index,
                         ReadingPosition& position) {
    // The range is the pane's as it was when the reading began; never read past its end.
    range.end = std::min(range.end, pane.TextLength());
    const qsizetype from = range.start + static_cast<qsizetype>(index) * kReadingPieceSize;
    const qsizetype to = std::min(range.end, from + kReadingPieceSize);
    if (from >= to) {
        position.AddPiece(range.end, {}, 0);
        return {};
    }
    // One character of the range either side, so that the cleaning sees the neighbours it
    // sees when the range is cleaned whole.
    const qsizetype before = from > range.start ? 1 : 0;
    const qsizetype after = to < range.end ? 1 : 0;
    const QString raw = pane.TextOf(from - before, to + after);
    const QString cleaned = ReadingPieces(raw).join(QString());
    const qsizetype lead = before != 0 ? raw.first(1).toLower().size() : 0;
    const qsizetype tail = after != 0 ? raw.last(1).toLower().size() : 0;
    const QString piece = cleaned.mid(lead, cleaned.size() - lead - tail);
    position.AddPiece(from, QStringView(raw).sliced(before, raw.size() - before - after),
                      piece.size());
    return piece;
}

TextRange PaneReadingRange(const TextPane& pane) {
    const qsizetype length = pane.TextLength();
    const QTextCursor cursor = pane.textCursor();
    const qsizetype anchor = pane.TextPosition(cursor.anchor());
    const qsizetype at = pane.TextPosition(cursor.position());
    if (anchor != at) {
        return {std::min(anchor, at), std::max(anchor, at)};
    }
    if (at == 0 || at >= length) {
        return {0, length};
    }
    // The sentence's start lies before the cursor, rarely far: look back over a stretch
    // that grows until it holds the start or reaches the text's.
    for (qsizetype reach = 4096;; reach *= 4) {
        const qsizetype from = std::max<qsizetype>(at - reach, 0);
        const QString near = pane.TextOf(from, std::min(length, at + 4096));
        const qsizetype start = SentenceStart(near, at - from);
        if (start > 0 || from == 0) {
            return from + start >= length ? TextRange{0, length} : TextRange{from + start, length};
        }
    }
}
