/*
 * Tests the mark that follows the spoken word in the text pane. The fixture shows the window and
 * records each WordShown signal as a Shown entry. Follow turns the event loop and after each turn
 * Look checks that the mark is never ahead of the sound. It also counts looks where the next word
 * has already sounded for longer than kLagSamples, and ExpectNoLag limits that count. The tests
 * cover timing across a rate change, pause, starting at the cursor's sentence, reading a
 * selection, text over 100,000 characters, following the view when the user scrolls, the user's
 * own selection and edits while reading, and contrast in light and dark palettes. Played turns the
 * voice's microseconds into samples at SpeechEngine::kSampleRate so it can be compared with
 * SpokenWord::sample.
 */
#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QTextBlock>
#include <QThread>
#include <cmath>

#include "speech/ReadingPosition.h"
#include "speech/Speak.h"
#include "speech/SpeechEngine.h"
#include "speech/Voice.h"
#include "support/TestEnv.h"
#include "ui/Form1.h"
#include "ui/ReadingHighlight.h"

namespace {

const QString kSentences = QStringLiteral(
    "The quick brown fox jumps over the lazy dog. She sells sea shells by the sea shore. "
    "Peter Piper picked a peck of pickled peppers.");

// The most the mark may trail the sound.
constexpr qint64 kLagSamples = SpeechEngine::kSampleRate / 10;

qint64 Played() {
    // Multiplying before dividing keeps fractions of a second. For example, 500,000 microseconds
    // give kSampleRate / 2 samples. kLagSamples is one tenth of a second at the same rate.
    return ReadingVoice() ? ReadingVoice()->ProcessedUSecs() * SpeechEngine::kSampleRate / 1000000
                          : 0;
}

// True only for a non-empty range inside the text that is made up only of letters and digits and
// has no letter or digit just outside it. In "a cat." the range 2 to 5 passes, but 2 to 4 fails
// because 't' follows.
bool IsWordOf(const QString& text, const TextRange& r) {
    if (r.Length() <= 0 || r.start < 0 || r.end > text.size()) {
        return false;
    }
    for (qsizetype i = r.start; i < r.end; ++i) {
        if (!text[i].isLetterOrNumber()) {
            return false;
        }
    }
    return (r.start == 0 || !text[r.start - 1].isLetterOrNumber()) &&
           (r.end == text.size() || !text[r.end].isLetterOrNumber());
}

double Luminance(const QColor& c) {
    const auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double Contrast(const QColor& a, const QColor& b) {
    const double la = Luminance(a);
    const double lb = Luminance(b);
    // The WCAG contrast ratio runs from 1 for equal colours to 21 for black on white. The tests
    // require at least 4.5.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

class ReadingHighlightTest : public ::testing::Test {
protected:
    // A word as it was marked: where the sound was then, and whether its line was in view.
    struct Shown {
        SpokenWord word;
        // Samples played at the moment the signal came, in the same unit as SpokenWord::sample.
        qint64 played = 0;
        // The position's next word at that moment, used to check the mark was not late.
        std::optional<SpokenWord> next;
        bool visible = false;
        // Text covered by the pane's last extra selection, which the palette test shows is the
        // word mark.
        QString marked;
    };

    Form1& Load(int rate) {
        form = std::make_unique<Form1>(*env.ctx);
        form->SetEndApplication([] {});
        EXPECT_TRUE(form->Form_Load());
        form->show();
        form->Slider2->setValue(rate);
        QObject::connect(
            &form->Highlight(), &ReadingHighlight::WordShown,
            [this](const SpokenWord& word, qint64 played) {
                // The selections are read inside the handler so the entry shows what the pane held
                // when the word was shown.
                const auto& selections = form->Text2->extraSelections();
                shown.push_back(
                    {word, played, form->Highlight().Position()->NextWord(),
                     form->Text2->PositionVisible(form->Text2->DocumentPosition(word.text.start)),
                     selections.isEmpty() ? QString() : selections.last().cursor.selectedText()});
            });
        return *form;
    }
    void TearDown() override {
        if (form) {
            form->close();
        }
    }
    QString Caption() const { return form->PushButton2->text(); }
    QString Text() const { return form->Text2->toPlainText(); }
    QString WordText(const SpokenWord& w) const {
        return Text().mid(w.text.start, w.text.Length());
    }

    void PlaceCursor(qsizetype anchor, qsizetype position) {
        QTextCursor cursor(form->Text2->document());
        // Offsets into the plain text are turned into document positions before they go to the
        // cursor. Equal anchor and position give a bare cursor.
        cursor.setPosition(form->Text2->DocumentPosition(anchor));
        cursor.setPosition(form->Text2->DocumentPosition(position), QTextCursor::KeepAnchor);
        form->Text2->setTextCursor(cursor);
    }

    // Runs the window until cond holds, looking at the mark after each turn of the event
    // loop: it is never ahead of the sound, and the word after it has not been heard for
    // longer than the allowed lag.
    bool Follow(const std::function<bool()>& cond, int timeoutMs = 20000) {
        QDeadlineTimer deadline(timeoutMs);
        while (!cond()) {
            if (deadline.hasExpired()) {
                // On timeout the condition is checked once more, so one that came true in the last
                // turn still counts.
                return cond();
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            Look();
            // The short sleep lets sound go on playing between looks.
            QThread::msleep(5);
        }
        return true;
    }
    void Look() {
        const ReadingHighlight& h = form->Highlight();
        const std::optional<SpokenWord> word = h.Word();
        if (!word || !h.Position()) {
            return;
        }
        const qint64 played = Played();
        ++looks;
        EXPECT_LE(word->sample, played) << "the mark is ahead of the sound";
        const std::optional<SpokenWord> next = h.Position()->NextWord();
        // The look is late when the word after the mark has already been sounding for more than a
        // tenth of a second.
        if (next && played - next->sample > kLagSamples) {
            ++lateLooks;
        }
    }
    // On a loaded machine the test itself may be held up between a turn of the loop and
    // its look; a few late looks are that, not a lagging mark.
    void ExpectNoLag() const {
        // A few late looks are allowed: at least 2, or one in 50. For example, 400 looks allow 8.
        EXPECT_LE(lateLooks, std::max(2, looks / 50)) << "of " << looks << " looks";
    }
    void WaitMs(int ms) {
        // The condition is never true, so the loop turns and looks until the time runs out.
        Follow([] { return false; }, ms);
    }

    TestEnv env;
    std::unique_ptr<Form1> form;
    std::vector<Shown> shown;
    int looks = 0;
    int lateLooks = 0;
};

}  // namespace

// The rate goes from 0 to 8 after six marks. At least 70% of the words must be marked, e.g. 17 of
// 25 by integer arithmetic. Each mark must be a whole word, visible, matching the pane, timed
// between its sound and the next word's, and later than the one before.
TEST_F(ReadingHighlightTest, MarksEachWordAsItIsHeardAlsoAfterARateChange) {
    Form1& f = Load(0);
    f.Text2->setPlainText(kSentences);
    f.PushButton2->click();
    const std::shared_ptr<ReadingPosition> position = f.Highlight().Position();
    ASSERT_TRUE(position);
    ASSERT_TRUE(Follow([&] { return shown.size() >= 6; }));
    f.Slider2->setValue(8);
    ASSERT_TRUE(Follow([&] { return Caption() == "Start Reading Aloud"; }, 30000));

    const QString text = Text();
    EXPECT_GE(shown.size(), position->WordCount() * 7 / 10) << "words were passed over";
    for (size_t i = 0; i < shown.size(); ++i) {
        const Shown& s = shown[i];
        SCOPED_TRACE(WordText(s.word).toStdString());
        EXPECT_TRUE(IsWordOf(text, s.word.text));
        EXPECT_EQ(s.marked, WordText(s.word)) << "the pane marks another place";
        EXPECT_TRUE(s.visible);
        // Marked once its sound had begun, and not after the next word's had.
        EXPECT_LE(s.word.sample, s.played);
        if (s.next) {
            EXPECT_GT(s.next->sample, s.played);
        }
        if (i > 0) {
            EXPECT_GT(s.word.text.start, shown[i - 1].word.text.start);
            EXPECT_GT(s.word.sample, shown[i - 1].word.sample);
        }
    }
    ExpectNoLag();
    // The reading is over: no mark is left.
    EXPECT_FALSE(f.Highlight().Word());
    EXPECT_TRUE(f.Text2->extraSelections().isEmpty());
}

// Pausing after three marks, 400 ms lets the buffered sound play out. For the next 1.5 s no new
// mark may come, and the sentence and word selections must both stay. After resuming, three more
// marks must come further on.
TEST_F(ReadingHighlightTest, PauseHoldsTheMarkAndResumeGoesOn) {
    Form1& f = Load(0);
    f.Text2->setPlainText(kSentences);
    f.PushButton2->click();
    ASSERT_TRUE(Follow([&] { return shown.size() >= 3; }));
    f.PushButton2->click();
    ASSERT_EQ(Caption(), "Resume");
    WaitMs(400);  // what the sink still held is played out
    const size_t marked = shown.size();
    const std::optional<SpokenWord> word = f.Highlight().Word();
    WaitMs(1500);
    EXPECT_EQ(shown.size(), marked) << "the mark moved while paused";
    EXPECT_EQ(f.Highlight().Word(), word);
    EXPECT_EQ(f.Text2->extraSelections().size(), 2);
    f.PushButton2->click();
    EXPECT_EQ(Caption(), "Pause");
    ASSERT_TRUE(Follow([&] { return shown.size() >= marked + 3; }));
    EXPECT_GT(shown.back().word.text.start, word->text.start);
    ExpectNoLag();
}

// A cursor inside the second sentence starts the reading at "She". A cursor at the start, or at
// the very end of the text, starts it at the first word. Each case releases the voice and sets the
// caption back by hand so the next click starts afresh.
TEST_F(ReadingHighlightTest, ReadingStartsAtTheSentenceThatHoldsTheCursor) {
    const qsizetype she = kSentences.indexOf("She");
    const struct {
        const char* name;
        qsizetype cursor;
        qsizetype firstWord;
    } cases[] = {
        {"cursor inside the second sentence", kSentences.indexOf("shells") + 2, she},
        {"cursor at the start", 0, 0},
        {"cursor at the end", kSentences.size(), 0},
    };
    Form1& f = Load(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        f.Text2->setPlainText(kSentences);
        PlaceCursor(c.cursor, c.cursor);
        f.PushButton2->click();
        EXPECT_EQ(Caption(), "Pause");
        const std::shared_ptr<ReadingPosition> position = f.Highlight().Position();
        ASSERT_TRUE(position);
        ASSERT_TRUE(Follow([&] { return position->FirstWord().has_value(); }));
        EXPECT_EQ(position->FirstWord()->text.start, c.firstWord)
            << WordText(*position->FirstWord()).toStdString();
        // The reading moves neither the cursor nor the view's own selection.
        EXPECT_EQ(f.Text2->TextPosition(f.Text2->textCursor().position()), c.cursor);
        EXPECT_FALSE(f.Text2->textCursor().hasSelection());
        f.ReleaseReadingVoice();
        f.PushButton2->setText("Start Reading Aloud");
    }
}

// The selection runs from "sells" to just before " the sea", so the reading holds exactly sells,
// sea, shells and by. The user's selection is left in place afterwards.
TEST_F(ReadingHighlightTest, ASelectionReadsJustTheSelection) {
    Form1& f = Load(5);
    f.Text2->setPlainText(kSentences);
    const qsizetype from = kSentences.indexOf("sells");
    const qsizetype to = kSentences.indexOf(" the sea");
    PlaceCursor(from, to);
    f.PushButton2->click();
    const std::shared_ptr<ReadingPosition> position = f.Highlight().Position();
    ASSERT_TRUE(position);
    ASSERT_TRUE(Follow([&] { return Caption() == "Start Reading Aloud"; }));
    EXPECT_EQ(WordText(*position->FirstWord()), "sells");
    EXPECT_EQ(WordText(*position->LatestWord()), "by");
    EXPECT_EQ(position->WordCount(), 4);
    for (const Shown& s : shown) {
        EXPECT_GE(s.word.text.start, from);
        EXPECT_LE(s.word.text.end, to);
    }
    EXPECT_EQ(f.Text2->textCursor().selectedText(), kSentences.mid(from, to - from));
}

// Past 100,000 characters a reading goes on in its next piece, and a long line is shown
// in display paragraphs: the mark lands on the right word through both.
TEST_F(ReadingHighlightTest, MarksLandOnTheWordAcrossPiecesAndDisplayParagraphs) {
    // 99,993 dashes plus " hello " fill exactly 100,000 characters, so "hello" ends the first
    // piece and "Wonderful" starts the next. The five words are hello, Wonderful, world, the and
    // end. Over 40 blocks show the single line was split into display paragraphs.
    Form1& f = Load(5);
    const QString head = QStringLiteral(" hello ");
    const QString text = QString(100000 - head.size(), u'-') + head + "Wonderful world, the end.";
    f.Text2->setPlainText(text);
    ASSERT_GT(f.Text2->document()->blockCount(), 40);
    f.PushButton2->click();
    const std::shared_ptr<ReadingPosition> position = f.Highlight().Position();
    ASSERT_TRUE(position);
    ASSERT_TRUE(Follow([&] { return Caption() == "Start Reading Aloud"; }));
    EXPECT_EQ(WordText(*position->FirstWord()), "hello");
    EXPECT_EQ(WordText(*position->LatestWord()), "end");
    EXPECT_EQ(position->WordCount(), 5);
    ASSERT_FALSE(shown.empty());
    for (const Shown& s : shown) {
        EXPECT_TRUE(IsWordOf(text, s.word.text));
        EXPECT_EQ(s.marked, WordText(s.word));
        EXPECT_TRUE(s.visible) << "the marked line was scrolled into view";
    }
}

// Forty short lines at rate 10 make the pane scroll. Moving the scroll bar away stops the
// following, and the view must stay put for two sentences. Revealing the current word brings the
// following back, and every mark is then visible for eight sentences.
TEST_F(ReadingHighlightTest, ScrollingAwayStopsTheFollowingUntilTheUserIsBack) {
    Form1& f = Load(10);
    QString text;
    for (int i = 1; i <= 40; ++i) {
        text += QStringLiteral("Sentence number %1 reads well.\n").arg(i);
    }
    f.Text2->setPlainText(text);
    QScrollBar* bar = f.Text2->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 10);
    const auto sentenceOf = [&](const Shown& s) { return SentenceStart(text, s.word.text.start); };
    const auto sentencesAfter = [&](size_t index, int count) {
        // index and count are copied because the returned condition is called long after
        // sentencesAfter has returned.
        return [&, index, count] {
            int begun = 0;
            for (size_t i = index + 1; i < shown.size(); ++i) {
                // Each change of sentence start between neighbouring entries counts as a sentence
                // begun.
                begun += sentenceOf(shown[i]) != sentenceOf(shown[i - 1]) ? 1 : 0;
            }
            return begun >= count;
        };
    };

    f.PushButton2->click();
    ASSERT_TRUE(Follow([&] { return shown.size() >= 2; }));
    EXPECT_TRUE(shown.back().visible);

    // Away to the end of the text: the view stays there over two sentences.
    bar->setValue(bar->maximum());
    const int away = f.Text2->TopPosition();
    ASSERT_TRUE(Follow(sentencesAfter(shown.size() - 1, 2)));
    EXPECT_EQ(f.Text2->TopPosition(), away) << "the view jumped back while the user was away";
    EXPECT_FALSE(f.Highlight().Following());

    // Back to the word being read: from the next sentence on the view follows again.
    f.Text2->RevealPosition(f.Text2->DocumentPosition(f.Highlight().Word()->text.start));
    ASSERT_TRUE(Follow([&] { return f.Highlight().Following(); }));
    const size_t back = shown.size();
    ASSERT_TRUE(Follow(sentencesAfter(back, 8)));
    for (size_t i = back; i < shown.size(); ++i) {
        EXPECT_TRUE(shown[i].visible) << WordText(shown[i].word).toStdString();
    }
    EXPECT_GT(f.Text2->TopPosition(), 0) << "the view turned over as the reading went down";

    // Away again; the read button brings the view back from the next sentence on.
    bar->setValue(0);
    ASSERT_TRUE(Follow(sentencesAfter(shown.size() - 1, 1)));
    EXPECT_EQ(f.Text2->TopPosition(), 0);
    // Pausing and resuming with the button brings the following back even though the view was
    // scrolled to the top.
    f.PushButton2->click();
    f.PushButton2->click();
    ASSERT_EQ(Caption(), "Pause");
    ASSERT_TRUE(Follow([&] { return f.Highlight().Following(); }));
    ASSERT_TRUE(Follow([&] { return shown.back().visible && f.Text2->TopPosition() > 0; }));
}

// The user selects "Peter Piper", 11 characters, while the reading goes on. Three more marks must
// leave that selection untouched, copy must give its text, and Right must collapse it to its end.
TEST_F(ReadingHighlightTest, TheUserSelectsAndCopiesWhileItReadsAndAnEditEndsTheMark) {
    Form1& f = Load(0);
    f.Text2->setPlainText(kSentences);
    f.PushButton2->click();
    ASSERT_TRUE(Follow([&] { return shown.size() >= 2; }));
    const qsizetype from = kSentences.indexOf("Peter");
    PlaceCursor(from, from + 11);
    const QTextCursor mine = f.Text2->textCursor();
    const size_t marked = shown.size();
    ASSERT_TRUE(Follow([&] { return shown.size() >= marked + 3; }));
    EXPECT_EQ(f.Text2->textCursor(), mine) << "the mark moved the user's selection";
    f.Text2->copy();
    EXPECT_EQ(QApplication::clipboard()->text(), "Peter Piper");
    QTest::keyClick(f.Text2, Qt::Key_Right);
    EXPECT_EQ(f.Text2->textCursor().position(), mine.selectionEnd());

    // Typing changes the text: the mark goes and stays gone while the old text is spoken.
    QTest::keyClicks(f.Text2, "x");
    EXPECT_EQ(Caption(), "Start Reading");
    EXPECT_FALSE(f.Highlight().Active());
    EXPECT_TRUE(f.Text2->extraSelections().isEmpty());
    const size_t before = shown.size();
    WaitMs(800);
    EXPECT_EQ(shown.size(), before);
    EXPECT_TRUE(f.Text2->extraSelections().isEmpty());
}

// A reading takes its later pieces from the pane as it goes; once the text has changed,
// the rest of the old one is no longer there, and none of the new one is read in its place.
TEST_F(ReadingHighlightTest, AnEditWhileAReadingBeginsKeepsTheNewTextOutOfIt) {
    Form1& f = Load(5);
    // The old words lie past the first 100,000 characters, in a later piece. The text is replaced
    // before that piece is reached, so the reading must end with no words counted.
    f.Text2->setPlainText(QString(100000, u'-') + " The old words. ");
    f.PushButton2->click();
    const std::shared_ptr<ReadingPosition> position = f.Highlight().Position();
    ASSERT_TRUE(position);
    f.Text2->setPlainText(QString(100000, u'=') + " Fresh words here. ");
    EXPECT_EQ(Caption(), "Start Reading");
    ASSERT_TRUE(Follow([&] { return Caption() == "Start Reading Aloud"; }));
    EXPECT_EQ(position->WordCount(), 0) << "the old reading spoke part of the new text";
    EXPECT_TRUE(env.prompts.messages.empty());
}

// The light palette is the pane's own; the dark one is set by hand. In each, the word mark must
// use the palette's Highlight colour, its text and the plain text on the sentence mark must both
// reach a 4.5 contrast ratio, and the sentence mark must differ from Base.
TEST_F(ReadingHighlightTest, MarksAreReadableInLightAndDarkPalettes) {
    QPalette dark;
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::Text, QColor(0xe8, 0xe8, 0xe8));
    dark.setColor(QPalette::Highlight, QColor(0x3d, 0xae, 0xe9));
    dark.setColor(QPalette::HighlightedText, QColor(0xfc, 0xfc, 0xfc));
    Form1& f = Load(5);
    const QPalette light = f.Text2->palette();
    for (const QPalette& palette : {light, dark}) {
        f.Text2->setPalette(palette);
        f.Text2->setPlainText(kSentences);
        f.PushButton2->click();
        ASSERT_TRUE(Follow([&] { return f.Text2->extraSelections().size() == 2; }));
        const QTextCharFormat sentence = f.Text2->extraSelections()[0].format;
        const QTextCharFormat word = f.Text2->extraSelections()[1].format;
        const QColor text = palette.color(QPalette::Text);
        EXPECT_EQ(word.background().color(), palette.color(QPalette::Highlight));
        EXPECT_GE(Contrast(word.foreground().color(), word.background().color()), 4.5);
        EXPECT_GE(Contrast(text, sentence.background().color()), 4.5);
        EXPECT_NE(sentence.background().color(), palette.color(QPalette::Base));
        f.ReleaseReadingVoice();
        f.PushButton2->setText("Start Reading Aloud");
    }
}
