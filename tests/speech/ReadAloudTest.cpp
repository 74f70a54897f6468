/*
 * Tests reading aloud through the main window: the voice list and the voice chosen at load, the
 * sliders and their guard during an export, the read button's captions, pause and resume, a rate
 * change mid-reading, restarting with new text, the speed test, odd input and very large input.
 * LocaleScope sets the locale variables for one case and restores them when it goes out of scope.
 * The ReadAloudTest fixture builds a Form1 over its TestEnv with an end-application callback that
 * does nothing, and closes it in TearDown. Played reads how far the current reading voice has got
 * on the device. RenderedSamples renders a text to a WAV file, which gives a baseline length for
 * comparing rates. The click returns while the reading goes on, so most tests poll with WaitUntil.
 */
#include <gtest/gtest.h>
#include <QComboBox>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QThread>
#include <QtEndian>
#include <optional>
#include <vector>

#include "speech/Speak.h"
#include "speech/Voice.h"
#include "support/TestEnv.h"
#include "ui/Form1.h"

namespace {

// The locale variables a test needs, put back as they were when it ends.
class LocaleScope {
public:
    // Each Set records the variable's earlier state before changing it, so the destructor can undo
    // all three.
    LocaleScope(const char* lcAll, const char* lcMessages, const char* lang) {
        Set("LC_ALL", lcAll);
        Set("LC_MESSAGES", lcMessages);
        Set("LANG", lang);
    }
    ~LocaleScope() {
        // A variable that was unset before the scope is removed again rather than left set to an
        // empty value.
        for (const auto& [name, value] : saved_) {
            if (value) {
                qputenv(name, *value);
            } else {
                qunsetenv(name);
            }
        }
    }

private:
    void Set(const char* name, const char* value) {
        // qEnvironmentVariableIsSet tells an empty variable from an unset one, so an empty value
        // is restored as empty.
        saved_.emplace_back(name, qEnvironmentVariableIsSet(name)
                                      ? std::optional<QByteArray>(qgetenv(name))
                                      : std::nullopt);
        // A null argument unsets the variable, which matches the tables where nullptr means unset.
        if (value) {
            qputenv(name, value);
        } else {
            qunsetenv(name);
        }
    }
    // The names point to the string literals given to the constructor, which outlive the scope.
    std::vector<std::pair<const char*, std::optional<QByteArray>>> saved_;
};

const QString kSentences = QStringLiteral(
    "The quick brown fox jumps over the lazy dog. She sells sea shells by the sea shore.");

class ReadAloudTest : public ::testing::Test {
protected:
    Form1& Load() {
        form = std::make_unique<Form1>(*env.ctx);
        form->SetEndApplication([] {});
        EXPECT_TRUE(form->Form_Load());
        return *form;
    }
    void TearDown() override {
        if (form) {
            form->close();
        }
    }
    QString Caption() const { return form->PushButton2->text(); }
    // Microseconds of sound processed by the current reading voice, or 0 when there is none.
    qint64 Played() const { return ReadingVoice() ? ReadingVoice()->ProcessedUSecs() : 0; }
    // Samples of the text rendered to a WAV with a voice, volume and rate (lower case, as the
    // player speaks).
    qint64 RenderedSamples(const QString& text, const VoiceChoice& choice) {
        const QString chunk = env.WriteFile("probe.txt", text.toLower().toLatin1());
        const QString wav = env.Root() + "/probe.wav";
        EXPECT_TRUE(SaveToWAV(chunk, wav, choice).Ok());
        QFile f(wav);
        f.open(QIODevice::ReadOnly);
        // The file is a 44-byte header followed by two bytes per sample. For example, an
        // 88,244-byte file gives 44,100 samples.
        return (f.size() - 44) / 2;
    }

    TestEnv env;
    std::unique_ptr<Form1> form;
};

}  // namespace

// Each case has its own TestEnv, so a Combo1 setting stored by one case cannot carry over and
// override the locale in the next.
TEST_F(ReadAloudTest, VoiceListHoldsTheEngineVoicesAndTheUsersLanguageIsChosen) {
    const struct {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* voice;
    } cases[] = {
        {nullptr, nullptr, nullptr, "English (America)"},
        {nullptr, nullptr, "de_DE.UTF-8", "German"},
        {nullptr, "pt_BR.UTF-8", "de_DE.UTF-8", "Portuguese (Brazil)"},
        {"C", nullptr, "de_DE.UTF-8", "English (America)"},
        {nullptr, nullptr, "zu_ZA.UTF-8", "English (America)"},
    };
    // Read once and used as the reference list for every case.
    const QList<VoiceToken> voices = Voice::GetVoices();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.voice);
        const LocaleScope locale(c.lcAll, c.lcMessages, c.lang);
        TestEnv local;
        Form1 f(*local.ctx);
        ASSERT_TRUE(f.Form_Load());
        // The list keeps the engine's order; the choice is stored as a click stores it.
        ASSERT_EQ(f.Combo1->count(), voices.size());
        for (int i = 0; i < voices.size(); ++i) {
            EXPECT_EQ(f.Combo1->itemText(i), voices[i].description);
        }
        EXPECT_EQ(f.Combo1->currentText(), QString::fromUtf8(c.voice));
        // The chosen index is stored as its decimal text, as a click on the list would store it.
        EXPECT_EQ(local.settings->Get("Combo1"), QString::number(f.Combo1->currentIndex()));
        EXPECT_TRUE(local.prompts.messages.empty());
        f.close();
    }
}

// A stored "2.5" gives index 2. The voice count, any higher value and "-1" select nothing, and
// "abc" gives 0. The German locale shows that a stored index such as 3 is used instead of the
// user's language.
TEST_F(ReadAloudTest, SavedVoiceIndexPicksItsVoiceOrNothing) {
    const int count = Voice::GetVoices().size();
    const struct {
        QString saved;
        int index;
    } cases[] = {{"3", 3},
                 {"2.5", 2},
                 {QString::number(count - 1), count - 1},
                 {QString::number(count), -1},
                 {"999", -1},
                 {"-1", -1},
                 {"abc", 0}};
    // A stored choice wins over the user's language, and is never changed.
    const LocaleScope german(nullptr, nullptr, "de_DE.UTF-8");
    for (const auto& c : cases) {
        TestEnv local;
        local.settings->Save("Combo1", c.saved);
        Form1 f(*local.ctx);
        ASSERT_TRUE(f.Form_Load());
        EXPECT_EQ(f.Combo1->currentIndex(), c.index) << c.saved.toStdString();
        // When nothing is selected the stored text is left as it was, not replaced with -1.
        if (c.index == -1) {
            EXPECT_EQ(local.settings->Get("Combo1"), c.saved);
        }
        EXPECT_TRUE(local.prompts.messages.empty());
        f.close();
    }
}

// Each slider move updates its frame title and saved setting at once, and a list change saves the
// new index.
TEST_F(ReadAloudTest, SlidersApplyAndRemember) {
    Form1& f = Load();
    f.Slider1->setValue(70);
    f.Slider2->setValue(4);
    EXPECT_EQ(f.Frame1->title(), "Volume Level = 70");
    EXPECT_EQ(f.Frame4->title(), "Speech Rate = 4");
    EXPECT_EQ(env.settings->Get("Volume Level"), "70");
    EXPECT_EQ(env.settings->Get("Speech Rate"), "4");
    f.Combo1->setCurrentIndex(2);
    EXPECT_EQ(env.settings->Get("Combo1"), "2");
}

// The first two moves are accepted. With SaveInProgress set by hand, each later move gives one
// refusal message and puts the slider back, so titles and settings keep 60 and 2.
TEST_F(ReadAloudTest, SliderMovedDuringAnExportIsRefusedOnce) {
    Form1& f = Load();
    f.Slider1->setValue(60);
    f.Slider2->setValue(2);
    f.SaveInProgress = true;
    f.Slider1->setValue(90);
    f.Slider2->setValue(-7);
    EXPECT_EQ(env.prompts.Texts(),
              QStringList({"You can not adjust because file is being saved now.",
                           "You can not adjust because file is being saved now."}));
    EXPECT_EQ(f.Slider1->value(), 60);
    EXPECT_EQ(f.Slider2->value(), 2);
    EXPECT_EQ(f.Frame1->title(), "Volume Level = 60");
    EXPECT_EQ(f.Frame4->title(), "Speech Rate = 2");
    EXPECT_EQ(env.settings->Get("Volume Level"), "60");
    EXPECT_EQ(env.settings->Get("Speech Rate"), "2");
}

// With an empty pane the click only shows the message, titled Vocalyre, and the button stays idle.
TEST_F(ReadAloudTest, EmptyPaneShowsTheMessage) {
    Form1& f = Load();
    f.PushButton2->click();
    EXPECT_EQ(env.prompts.Texts(), QStringList{"No text to read. Select a file above to read."});
    EXPECT_EQ(env.prompts.messages[0].title, "Vocalyre");
    EXPECT_EQ(Caption(), "Start Reading Aloud");
    EXPECT_EQ(f.MousePointer(), Pointer::Default);
}

// The caption moves from "Start Reading" for new text, to "Pause" while reading, back to "Start
// Reading Aloud" at the end. More than 1,000,000 microseconds means over a second of sound was
// played.
TEST_F(ReadAloudTest, ReadingEndsByItselfAndTheCaptionReturns) {
    Form1& f = Load();
    f.Slider2->setValue(5);
    f.Text2->setPlainText("Hello there. This is Vocalyre, reading aloud for you.");
    EXPECT_EQ(Caption(), "Start Reading");
    f.PushButton2->click();
    // The click has returned while the reading goes on: the button offers to pause it.
    EXPECT_EQ(Caption(), "Pause");
    EXPECT_EQ(f.MousePointer(), Pointer::Busy);
    ASSERT_TRUE(WaitUntil([&] { return Caption() == "Start Reading Aloud"; }, 20000));
    EXPECT_EQ(f.MousePointer(), Pointer::Default);
    EXPECT_GT(Played(), 1000000) << "the sentences were played on the device";
    EXPECT_TRUE(env.prompts.ErrorReports().isEmpty());
}

// The reading is paused after 0.3 s of sound. After the buffers settle, one more second may add
// less than 0.1 s, and after resuming it must pass the paused point by half a second.
TEST_F(ReadAloudTest, PauseHoldsThePositionAndResumeGoesOn) {
    Form1& f = Load();
    f.Slider2->setValue(0);
    f.Text2->setPlainText(kSentences + " " + kSentences);
    f.PushButton2->click();
    ASSERT_TRUE(WaitUntil([&] { return Played() > 300000; }));
    f.PushButton2->click();
    EXPECT_EQ(Caption(), "Resume");
    // The condition is never true, so this only waits out the timeout.
    WaitUntil([] { return false; }, 300);  // let the last buffer settle
    const qint64 paused = Played();
    WaitUntil([] { return false; }, 1000);
    EXPECT_LT(Played() - paused, 100000) << "the position moved while paused";
    EXPECT_EQ(ReadingVoice()->RunningState(), 2) << "a paused voice is not finished";
    EXPECT_EQ(f.MousePointer(), Pointer::Busy);
    f.PushButton2->click();
    EXPECT_EQ(Caption(), "Pause");
    EXPECT_TRUE(WaitUntil([&] { return Played() > paused + 500000; }));
    f.close();
}

// The baseline is the whole text rendered at rate 0. Raising the rate to 10 once sound starts must
// cut the samples the reading produces below 85% of that, e.g. under 340,000 for a 400,000-sample
// baseline.
TEST_F(ReadAloudTest, RateChangeMidReadingAppliesToTheRest) {
    Form1& f = Load();
    f.Slider2->setValue(0);
    QString text;
    for (int i = 0; i < 8; ++i) {
        text += "We walk to the park today. ";
    }
    const qint64 unchanged = RenderedSamples(text, f.CurrentVoiceChoice());
    f.Text2->setPlainText(text);
    f.PushButton2->click();
    ASSERT_TRUE(WaitUntil([&] { return Played() > 0; }));
    f.Slider2->setValue(10);
    // The new rate reaches the live voice at once, not only the next reading.
    EXPECT_EQ(ReadingVoice()->Rate(), 10);
    ASSERT_TRUE(WaitUntil([&] { return Caption() == "Start Reading Aloud"; }, 30000));
    EXPECT_LT(ReadingVoice()->SamplesProduced(), unchanged * 0.85)
        << "the rest of the reading kept the old rate";
}

TEST_F(ReadAloudTest, NewTextWhileReadingStartsOverWithIt) {
    Form1& f = Load();
    f.Text2->setPlainText(kSentences + " " + kSentences);
    f.PushButton2->click();
    ASSERT_TRUE(WaitUntil([&] { return Played() > 200000; }));
    // A weak_ptr watches the old voice without keeping it alive, so expired() shows whether the
    // form let it go.
    const std::weak_ptr<Voice> old = ReadingVoice();
    // New text alone only changes the caption; the next click drops the old voice and starts over.
    f.Text2->setPlainText("Second book.");
    EXPECT_EQ(Caption(), "Start Reading");
    f.PushButton2->click();
    EXPECT_TRUE(old.expired()) << "the old reading's voice was released";
    EXPECT_EQ(Caption(), "Pause");
    ASSERT_TRUE(WaitUntil([&] { return Caption() == "Start Reading Aloud"; }, 20000));
    // Only the short new text was played by the new voice.
    EXPECT_LT(Played(), 3000000);
    EXPECT_EQ(f.MousePointer(), Pointer::Default);
}

// After the click SaveInProgress is set at once. The slider move gives the only message, so the
// second click on the speed test adds none. When the guard clears, the render voice must be gone.
TEST_F(ReadAloudTest, SpeedTestSpeaksWithoutHoldingTheWindow) {
    Form1& f = Load();
    f.PushButton14->click();
    EXPECT_TRUE(f.SaveInProgress);
    EXPECT_EQ(f.MousePointer(), Pointer::Busy);
    // While it speaks the window refuses slider moves and a second test.
    f.Slider1->setValue(f.Slider1->value() + 1);
    EXPECT_EQ(env.prompts.Texts(),
              QStringList{"You can not adjust because file is being saved now."});
    f.PushButton14->click();
    ASSERT_TRUE(WaitUntil([&] { return !f.SaveInProgress; }, 20000));
    EXPECT_EQ(f.MousePointer(), Pointer::Default);
    EXPECT_EQ(env.prompts.messages.size(), 1u);
    EXPECT_FALSE(CurrentRenderVoice()) << "the render voice is released at the end";
}

// Rate 10 keeps these short. The texts hold NUL and other control characters, non-ASCII letters
// given as UTF-8 bytes, and markup, quotes and ampersands. Each must play to the end with no
// message.
TEST_F(ReadAloudTest, OddTextsAreReadWithoutTrouble) {
    Form1& f = Load();
    f.Slider2->setValue(10);
    const QString texts[] = {
        QString("nul") + QChar(0) + "and\x01\x02\x1f control \x7f characters.",
        QString::fromUtf8("Stra\xc3\x9f"
                          "e \xe6\x97\xa5\xe6\x9c\xac \xd0\x9c\xd0\xb8\xd1\x80 ok."),
        QString("<speak>tags</speak> & \"quotes\" 'it's'."),
    };
    for (const QString& text : texts) {
        f.Text2->setPlainText(text);
        f.PushButton2->click();
        ASSERT_TRUE(WaitUntil([&] { return Caption() == "Start Reading Aloud"; }, 20000))
            << text.toStdString();
    }
    EXPECT_TRUE(env.prompts.messages.empty());
}

TEST_F(ReadAloudTest, HugePaneStartsAtOnceAndStopsOnClose) {
    Form1& f = Load();
    QString big;
    // Reserving 50 Mi characters up front avoids growing the string again and again in the loop.
    big.reserve(50 * 1024 * 1024);
    while (big.size() < 50 * 1024 * 1024) {
        big += kSentences + ' ';
    }
    f.Text2->setPlainText(big);
    // Clearing the test's copy leaves the pane as the only holder of the huge text.
    big.clear();
    f.PushButton2->click();
    ASSERT_TRUE(WaitUntil([&] { return Played() > 0; }));
    f.close();
    EXPECT_FALSE(ReadingVoice()) << "closing the window releases the reading voice";
}
