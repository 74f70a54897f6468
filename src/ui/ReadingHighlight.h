#pragma once
// Shows in the text pane what a reading is saying: the word being heard in the palette's
// highlight colour, its sentence more faintly, and keeps that line in view. The word
// follows what the sound device has played, not what the engine has synthesized.
//
// The marks are extra selections: the pane's cursor and selection stay the user's, who
// may select, copy and move about while it reads. Scrolling away stops the following
// until the next sentence begins after the user has come back (the word is in view
// again) or has pressed the read button. Any edit of the text ends the highlight.

#include <QObject>
#include <QTimer>
#include <memory>
#include <optional>

#include "speech/ReadingPosition.h"

class TextPane;
class Voice;

class ReadingHighlight : public QObject {
    Q_OBJECT

public:
    explicit ReadingHighlight(TextPane* pane, QObject* parent = nullptr);

    // Follows a new reading by voice, whose words position places in the pane's text;
    // `range` is the part of the text it reads. Ends any earlier one.
    void Start(const std::shared_ptr<Voice>& voice, std::shared_ptr<ReadingPosition> position,
               TextRange range);
    // Removes the marks and stops following.
    void Stop();
    // The read button was pressed: the view follows the reading again from the next
    // sentence on.
    void Rearm();

    bool Active() const { return position_ != nullptr; }
    bool Following() const { return following_; }
    // The marked word and sentence (text positions); nothing while no word is marked.
    std::optional<SpokenWord> Word() const { return word_; }
    std::optional<TextRange> Sentence() const;
    // Marks a sentence (text positions) without a reading: where the last one stopped. The
    // marked sentence is kept in view. A reading, Stop or an edit takes the mark away.
    void MarkSentence(TextRange sentence);
    std::optional<TextRange> MarkedSentence() const { return marked_; }

    // The reading being followed (null when none).
    const std::shared_ptr<ReadingPosition>& Position() const { return position_; }

    // One look at the device's position; the timer calls it while a reading is followed.
    void Update();

    // How often the device's position is looked at.
    static constexpr int kIntervalMs = 20;

signals:
    // A new word is marked; played: the device's position (samples) it was marked at.
    void WordShown(const SpokenWord& word, qint64 played);

private:
    void Show(const SpokenWord& word);
    // Keeps the word's line in view unless the user has scrolled elsewhere.
    void Follow(int position, bool sentenceBegins);

    TextPane* pane_;
    QTimer timer_;
    std::weak_ptr<Voice> voice_;
    std::shared_ptr<ReadingPosition> position_;
    TextRange range_;
    std::optional<SpokenWord> word_;
    TextRange sentence_;               // document positions
    std::optional<TextRange> marked_;  // text positions
    bool following_ = true;
    bool cameBack_ = false;
    bool rearmed_ = false;
    int expectedTop_ = -1;
};
