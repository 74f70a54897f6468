#include "ui/PaneSentences.h"

#include <algorithm>

#include "ui/TextPane.h"

namespace {
constexpr qsizetype kFirstReach = 4096;
}  // namespace

TextRange PaneSentenceAt(const TextPane& pane, qsizetype pos) {
    const qsizetype length = pane.TextLength();
    pos = std::clamp<qsizetype>(pos, 0, length);
    // A sentence rarely runs far: look either side over a stretch that grows until it
    // holds both ends or reaches the text's.
    for (qsizetype reach = kFirstReach;; reach *= 4) {
        const qsizetype from = std::max<qsizetype>(pos - reach, 0);
        const qsizetype to = std::min(length, pos + reach);
        const QString near = pane.TextOf(from, to);
        const qsizetype start = SentenceStart(near, pos - from);
        const qsizetype end = SentenceEnd(near, pos - from);
        if ((start > 0 || from == 0) && (end < near.size() || to == length)) {
            return {from + start, from + end};
        }
    }
}

std::optional<qsizetype> NextSentenceStart(const TextPane& pane, qsizetype pos) {
    const qsizetype length = pane.TextLength();
    qsizetype at = PaneSentenceAt(pane, pos).end;
    // Over the blanks and line ends that follow it.
    while (at < length) {
        const QString near = pane.TextOf(at, std::min(length, at + kFirstReach));
        qsizetype i = 0;
        while (i < near.size() && near[i].isSpace()) {
            ++i;
        }
        at += i;
        if (i < near.size()) {
            break;
        }
    }
    if (at >= length) {
        return std::nullopt;
    }
    return at;
}

std::optional<qsizetype> PreviousSentenceStart(const TextPane& pane, qsizetype pos) {
    qsizetype at = PaneSentenceAt(pane, pos).start;
    // Back over the blanks and line ends before it, to the end of the one before.
    while (at > 0) {
        const qsizetype from = std::max<qsizetype>(at - kFirstReach, 0);
        const QString near = pane.TextOf(from, at);
        qsizetype i = near.size();
        while (i > 0 && near[i - 1].isSpace()) {
            --i;
        }
        at = from + i;
        if (i > 0) {
            break;
        }
    }
    if (at <= 0) {
        return std::nullopt;
    }
    return PaneSentenceAt(pane, at - 1).start;
}
