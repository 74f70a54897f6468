/*
 * Shows a reading's progress in the pane from a timer. Every kIntervalMs, Update turns the voice's
 * played time into samples and asks the ReadingPosition which word that is. For a new word, Show
 * lays two extra selections, the sentence tinted and the word in full highlight, and Follow
 * decides whether to scroll. Words and ranges arrive as text positions and are mapped to document
 * positions before use. sentence_ keeps document positions, and Sentence maps them back. Start,
 * Stop and MarkSentence each clear earlier state through Stop, and any edit of the text calls
 * Stop.
 */
#include "ui/ReadingHighlight.h"

#include <QPalette>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <algorithm>
#include <cmath>

#include "speech/SpeechEngine.h"
#include "speech/Voice.h"
#include "ui/TextPane.h"

namespace {

// t of a, the rest of b.
QColor Mix(const QColor& a, const QColor& b, double t) {
    // With t = 0.3, a highlight red of 1.0 over a base red of 0.0 gives 0.3. Alpha is not mixed,
    // so the result is opaque.
    return QColor::fromRgbF(static_cast<float>(a.redF() * t + b.redF() * (1 - t)),
                            static_cast<float>(a.greenF() * t + b.greenF() * (1 - t)),
                            static_cast<float>(a.blueF() * t + b.blueF() * (1 - t)));
}

// Relative luminance as WCAG defines it, from 0 for black to 1 for white.
double Luminance(const QColor& c) {
    const auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double Contrast(const QColor& a, const QColor& b) {
    const double la = Luminance(a);
    const double lb = Luminance(b);
    // The ratio runs from 1 to 21 and does not depend on argument order: white against black is
    // 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The theme's colour for selected text, unless it is hard to read on the highlight (as
// white on a light blue is in some dark themes); then black or white, whichever reads.
QColor ReadableOn(const QColor& background, const QColor& preferred) {
    // 4.5 is the WCAG minimum contrast for normal text.
    constexpr double kReadable = 4.5;
    if (Contrast(preferred, background) >= kReadable) {
        return preferred;
    }
    const QColor black(Qt::black);
    const QColor white(Qt::white);
    // On a tie, black is chosen.
    return Contrast(black, background) >= Contrast(white, background) ? black : white;
}

QTextEdit::ExtraSelection Mark(QTextDocument* doc, int from, int to) {
    QTextEdit::ExtraSelection mark;
    mark.cursor = QTextCursor(doc);
    mark.cursor.setPosition(from);
    // The anchor sits at from and the cursor at to; when from equals to the mark is empty and
    // shows nothing.
    mark.cursor.setPosition(to, QTextCursor::KeepAnchor);
    return mark;
}

}  // namespace

ReadingHighlight::ReadingHighlight(TextPane* pane, QObject* parent) : QObject(parent), pane_(pane) {
    // A precise timer keeps the 20 ms looks close to evenly spaced, so the word lags the sound as
    // little as possible.
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(kIntervalMs);
    connect(&timer_, &QTimer::timeout, this, [this] { Update(); });
    // The marks stand for the text that is being read; once it changes they would not.
    connect(pane_->document(), &QTextDocument::contentsChange, this,
            [this](int, int removed, int added) {
                // Only a real removal or insertion stops the highlight.
                if (removed != 0 || added != 0) {
                    Stop();
                }
            });
}

void ReadingHighlight::Start(const std::shared_ptr<Voice>& voice,
                             std::shared_ptr<ReadingPosition> position, TextRange range) {
    // Stop runs first so the earlier reading's timer, marks and MarkSentence mark are gone before
    // the new state is set.
    Stop();
    voice_ = voice;
    position_ = std::move(position);
    range_ = range;
    following_ = true;
    cameBack_ = false;
    rearmed_ = false;
    // -1 makes the first Follow skip its check for a user scroll.
    expectedTop_ = -1;
    timer_.start();
}

void ReadingHighlight::Stop() {
    timer_.stop();
    voice_.reset();
    position_.reset();
    word_.reset();
    sentence_ = {};
    marked_.reset();
    pane_->setExtraSelections({});
}

void ReadingHighlight::MarkSentence(TextRange sentence) {
    Stop();
    QTextDocument* doc = pane_->document();
    // characterCount() - 1 is the document's end position; positions past it are clamped to it.
    const int last = doc->characterCount() - 1;
    const int from = std::min(pane_->DocumentPosition(sentence.start), last);
    const int to = std::min(pane_->DocumentPosition(sentence.end), last);
    const QPalette palette = pane_->palette();
    QTextEdit::ExtraSelection mark = Mark(doc, from, to);
    mark.format.setBackground(Mix(palette.color(QPalette::Active, QPalette::Highlight),
                                  palette.color(QPalette::Active, QPalette::Base), 0.3));
    pane_->setExtraSelections({mark});
    // marked_ is set after Stop, which would clear it.
    marked_ = sentence;
    if (!pane_->PositionVisible(from)) {
        pane_->RevealPosition(from);
    }
}

void ReadingHighlight::Rearm() {
    rearmed_ = true;
}

std::optional<TextRange> ReadingHighlight::Sentence() const {
    // sentence_ only means something once a word has been shown.
    if (!word_) {
        return std::nullopt;
    }
    return TextRange{pane_->TextPosition(static_cast<int>(sentence_.start)),
                     pane_->TextPosition(static_cast<int>(sentence_.end))};
}

void ReadingHighlight::Update() {
    if (!position_) {
        return;
    }
    const std::shared_ptr<Voice> voice = voice_.lock();
    if (!voice) {
        Stop();
        return;
    }
    // Microseconds times the sample rate, divided by a million after the multiply so that integer
    // division does not throw away precision.
    const qint64 played = voice->ProcessedUSecs() * SpeechEngine::kSampleRate / 1000000;
    const std::optional<SpokenWord> word = position_->WordAt(played);
    // Between words, or when the position falls before the first word, WordAt gives nothing. The
    // marks are redrawn only when the word changes.
    if (!word || word == word_) {
        return;
    }
    Show(*word);
    // The signal goes out after Show, so a handler reading Word and Sentence gets the new ones.
    emit WordShown(*word, played);
}

void ReadingHighlight::Show(const SpokenWord& word) {
    QTextDocument* doc = pane_->document();
    const int last = doc->characterCount() - 1;
    const int from = std::min(pane_->DocumentPosition(word.text.start), last);
    // The word's last character is mapped and then one is added. Mapping word.text.end instead
    // could land past a display break that follows the word. An empty word gets an empty mark at
    // from.
    const int to = word.text.Length() > 0
                       ? std::min(pane_->DocumentPosition(word.text.end - 1) + 1, last)
                       : from;

    // The sentence is looked for in the word's paragraph only: display paragraphs end
    // after a sentence where they can, and a paragraph is short to search.
    const QTextBlock block = doc->findBlock(from);
    const QString paragraph = block.text();
    const qsizetype at = from - block.position();
    const int rangeFrom = pane_->DocumentPosition(range_.start);
    const int rangeTo = std::min(pane_->DocumentPosition(range_.end), last);
    // The sentence is kept within the reading's range but never ends before the word does. A
    // sentence at 100..180 in a reading at 120..300 is marked from 120.
    const TextRange sentence{
        std::max<qsizetype>(block.position() + SentenceStart(paragraph, at), rangeFrom),
        std::max<qsizetype>(
            std::min<qsizetype>(block.position() + SentenceEnd(paragraph, at), rangeTo), to)};
    // True for the first word of a reading and whenever the sentence range changes.
    const bool sentenceBegins = !word_ || sentence != sentence_;
    word_ = word;
    sentence_ = sentence;

    // The active group's colours, so the marks stay as clear while the window is
    // not active.
    const QPalette palette = pane_->palette();
    const QColor highlight = palette.color(QPalette::Active, QPalette::Highlight);
    QTextEdit::ExtraSelection sentenceMark =
        Mark(doc, static_cast<int>(sentence.start), static_cast<int>(sentence.end));
    sentenceMark.format.setBackground(
        Mix(highlight, palette.color(QPalette::Active, QPalette::Base), 0.3));
    QTextEdit::ExtraSelection wordMark = Mark(doc, from, to);
    wordMark.format.setBackground(highlight);
    wordMark.format.setForeground(
        ReadableOn(highlight, palette.color(QPalette::Active, QPalette::HighlightedText)));
    pane_->setExtraSelections({sentenceMark, wordMark});

    Follow(from, sentenceBegins);
}

void ReadingHighlight::Follow(int position, bool sentenceBegins) {
    const int top = pane_->TopPosition();
    // expectedTop_ is the top recorded after the last Follow, including any scroll Follow made
    // itself. A different top now can only have come from elsewhere.
    if (following_ && expectedTop_ >= 0 && top != expectedTop_) {
        // The view moved, and not by us: the user is looking elsewhere.
        following_ = false;
        cameBack_ = false;
    }
    if (!following_) {
        if (pane_->PositionVisible(position)) {
            // Once set, cameBack_ stays true until the user scrolls away again.
            cameBack_ = true;
        }
        // Following resumes only at a sentence start, so the view does not jump in the middle of a
        // sentence.
        if (sentenceBegins && (cameBack_ || rearmed_)) {
            following_ = true;
        }
    }
    if (following_) {
        // One press of the read button is used up once following has resumed.
        rearmed_ = false;
        if (!pane_->PositionVisible(position)) {
            pane_->RevealPosition(position);
        }
    }
    // Recorded after RevealPosition, so the scroll just made is not later taken for the user's.
    expectedTop_ = pane_->TopPosition();
}
