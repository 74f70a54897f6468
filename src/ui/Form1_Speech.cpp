#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSlider>
#include <QTimer>

#include "app/AppContext.h"
#include "app/ErrorReport.h"
#include "app/SettingsStore.h"
#include "app/VbError.h"
#include "speech/DefaultVoice.h"
#include "speech/ReadingPosition.h"
#include "speech/Speak.h"
#include "speech/VoiceSettings.h"
#include "text/TextCleaning.h"
#include "ui/Form1.h"
#include "ui/PaneReading.h"
#include "ui/ReadingHighlight.h"

namespace {
const QString kStartReadingAloud = QStringLiteral("Start Reading Aloud");
const QString kStartReading = QStringLiteral("Start Reading");
const QString kPause = QStringLiteral("Pause");
const QString kResume = QStringLiteral("Resume");

Voice& ExistingReadingVoice() {
    if (!ReadingVoice()) {
        throw VbError(91, QStringLiteral("Object variable or With block variable not set"));
    }
    return *ReadingVoice();
}
}  // namespace

void Form1::WireSpeechEvents() {
    readingHighlight_ = new ReadingHighlight(Text2, this);
    connect(Slider1, &QSlider::valueChanged, this, [this] { Slider1_Change(); });
    connect(Slider2, &QSlider::valueChanged, this, [this] { Slider2_Change(); });
    connect(Combo1, &QComboBox::currentIndexChanged, this, [this] { Combo1_Click(); });
    connect(PushButton14, &QPushButton::clicked, this, [this] { PushButton14_Click(); });
    connect(PushButton2, &QPushButton::clicked, this, [this] { PushButton2_Click(); });
    connect(Text2, &QPlainTextEdit::textChanged, this, [this] { Text2_Change(); });
}

VoiceChoice Form1::CurrentVoiceChoice() const {
    return {Combo1->currentIndex(), Slider1->value(), Slider2->value()};
}

bool FillVoiceList(Form1& form, QComboBox* combo, bool quiet) {
    // Every step runs even after a failure; the first one decides the result.
    bool failed = false;
    std::unique_ptr<Voice> voice;
    try {
        voice = std::make_unique<Voice>();
    } catch (const VbError&) {
        failed = true;
    }
    if (voice) {
        try {
            // Filling the list chooses nothing; only the remembered choice below does.
            const QSignalBlocker quietFill(combo);
            combo->clear();
            for (const VoiceToken& token : Voice::GetVoices()) {
                combo->addItem(token.description);
            }
            combo->setCurrentIndex(-1);
        } catch (const VbError&) {
            failed = true;
        }
        try {
            // With nothing stored, the voice of the user's language, saved as a click would.
            if (const auto index = StoredVoiceIndex(form.ctx().settings(), Voice::GetVoices())) {
                combo->setCurrentIndex(*index);
            }
        } catch (const VbError&) {
            failed = true;
        }
        voice.reset();
    }
    if (!failed) {
        return true;
    }
    if (!quiet) {
        form.ctx().MsgBox(
            QStringLiteral("No voices found: the eSpeak NG speech data is not installed."));
    }
    return false;
}

void Form1::Combo1_Click() {
    try {
        ctx_.settings().Save(QStringLiteral("Combo1"), NumberText(Combo1->currentIndex()));
    } catch (const VbError&) {
        // this handler shows no report
    }
}

void Form1::SliderChange(const SliderBinding& slider) {
    if (restoringSlider_) {
        // Putting the slider back after a refusal is no new move.
        return;
    }
    ErrorGuard guard(ctx_.prompts(), QStringLiteral("Form1"), slider.procedure);
    if (SaveInProgress) {
        guard.Step(104, [&] {
            ctx_.MsgBox(QStringLiteral("You can not adjust because file is being saved now."));
        });
        guard.Step(106, [&] {
            restoringSlider_ = true;
            const QScopeGuard done([&] { restoringSlider_ = false; });
            slider.control->setValue(
                ReadWholeNumber(ctx_.settings().Get(slider.key, slider.refusedDefault)));
        });
        return;
    }
    const int value = slider.control->value();
    guard.Step(100, [&] {
        slider.frame->setTitle(slider.captionPrefix + NumberText(value));
        ctx_.settings().Save(slider.key, NumberText(value));
    });
    guard.Step(102, [&] { slider.apply(value); });
}

void Form1::Slider1_Change() {
    SliderChange({QStringLiteral("Slider1_Change"), Slider1, Frame1,
                  QStringLiteral("Volume Level = "), QStringLiteral("Volume Level"),
                  QStringLiteral("100"), ApplyVolumeToVoices});
}

void Form1::Slider2_Change() {
    SliderChange({QStringLiteral("Slider2_Change"), Slider2, Frame4,
                  QStringLiteral("Speech Rate = "), QStringLiteral("Speech Rate"),
                  QStringLiteral("0"), ApplyRateToVoices});
}

void Form1::PushButton14_Click() {
    ErrorGuard guard(ctx_.prompts(), QStringLiteral("Form1"), QStringLiteral("PushButton14_Click"));
    if (SaveInProgress || SpeedTestRunning()) {
        return;
    }
    SaveInProgress = true;
    speedTestBusy_ = BusyToken(*this);
    VoiceChoice choice;
    guard.Step(104, [&] { choice = CurrentVoiceChoice(); });
    // The phrase is spoken on a worker; the window stays live and the guards stand until
    // FinishSpeedTest runs.
    auto outcome = std::make_shared<SaveToWavOutcome>();
    guard.Step(106, [&] {
        speedTest_ = std::make_unique<BackgroundTask>(
            this,
            [outcome, choice] {
                *outcome =
                    SaveToWAV(TextForSpeech(QStringLiteral("This is a test")), QString(), choice);
            },
            [this, outcome] {
                ShowSaveToWavOutcome(ctx_.prompts(), ctx_.AppTitle(), *outcome);
                FinishSpeedTest();
            });
    });
    if (!speedTest_) {
        FinishSpeedTest();
    }
}

void Form1::FinishSpeedTest() {
    speedTestBusy_.Release();
    SaveInProgress = false;
    if (speedTest_ && !speedTest_->Running()) {
        speedTest_.reset();
    }
}

void Form1::PushButton2_Click() {
    ErrorGuard guard(ctx_.prompts(), QStringLiteral("Form1"), QStringLiteral("PushButton2_Click"));
    guard.Step(100, [&] { SpeakLoud(); });
}

void Form1::Text2_Change() {
    ++textChanges_;
    SetReadCaption(kStartReading);
}

void Form1::SpeakLoud() {
    ErrorGuard guard(ctx_.prompts(), QStringLiteral("Speak"), QStringLiteral("SpeakLoud"));
    const QString caption = PushButton2->text();
    if (caption == kResume) {
        guard.Step(100, [&] { ExistingReadingVoice().Resume(); });
        SetReadCaption(kPause);
        readingHighlight_->Rearm();
        return;
    }
    if (caption == kPause) {
        guard.Step(102, [&] { ExistingReadingVoice().Pause(); });
        SetReadCaption(kResume);
        readingHighlight_->Rearm();
        return;
    }

    SetReadCaption(kPause);
    if (Text2->document()->isEmpty()) {
        ctx_.MsgBox(QStringLiteral("No text to read. Select a file above to read."));
        SetReadCaption(kStartReadingAloud);
        return;
    }
    // A new reading takes over the share of one it replaces.
    readingBusy_ = BusyToken(*this);
    // From the sentence that holds the cursor, or just the selection.
    TextRange range{0, 0};
    guard.Step(106, [&] { range = PaneReadingRange(*Text2); });
    auto position = std::make_shared<ReadingPosition>();

    // A new reading replaces the old voice, which falls silent as it goes.
    const quint64 reading = ++readingNumber_;
    pieceQueue_.reset();
    ReadingVoice().reset();
    guard.Step(108, [&] {
        ReadingVoice() = std::make_shared<Voice>();
        ReadingVoice()->SetWordObserver([position](const WordMark& word) { position->Add(word); });
        readingHighlight_->Start(ReadingVoice(), position, range);
        connect(
            ReadingVoice().get(), &Voice::SpeechFinished, this,
            [this, reading] { FinishReading(reading); }, Qt::QueuedConnection);
    });
    if (Combo1->currentIndex() != -1) {
        guard.Step(110, [&] { SelectVoice(ExistingReadingVoice(), Combo1->currentIndex()); });
    }
    guard.Step(112, [&] { ExistingReadingVoice().SetVolume(Slider1->value()); });
    guard.Step(114, [&] { ExistingReadingVoice().SetRate(Slider2->value()); });

    // The first piece is queued now, the others one per turn of the event loop: a long text
    // never holds the window up, and sound starts at once.
    pieceQueue_ =
        PieceQueue{reading, range, 0, ReadingPieceCount(range.Length()), textChanges_, position};
    QueuePieces();
}

void Form1::QueuePieces() {
    if (!pieceQueue_) {
        return;
    }
    PieceQueue& queue = *pieceQueue_;
    if (queue.reading != readingNumber_) {
        pieceQueue_.reset();
        return;
    }
    // After an edit the rest of the text that was clicked on is no longer in the pane: the
    // reading ends with what was queued (each piece is well over an hour of speech).
    if (queue.textChanges != textChanges_) {
        queue.next = queue.count;
    }
    if (queue.next < queue.count) {
        ErrorGuard guard(ctx_.prompts(), QStringLiteral("Speak"), QStringLiteral("SpeakLoud"));
        // One failure (no sound device, a voice that cannot be loaded) is reported once,
        // not once per piece.
        const bool spoken = guard.Step(118, [&] {
            ExistingReadingVoice().Speak(
                TakeReadingPiece(*Text2, queue.range, queue.next, *queue.position),
                SpeakFlags::Async);
        });
        queue.next = spoken ? queue.next + 1 : queue.count;
    }
    if (queue.next < queue.count) {
        QTimer::singleShot(0, this, [this] { QueuePieces(); });
        return;
    }
    const quint64 reading = queue.reading;
    pieceQueue_.reset();
    // The rest of the reading happens on the engine's worker and the sound device;
    // FinishReading runs when all of it has been played.
    if (!ReadingVoice() || ReadingVoice()->RunningState() == 1) {
        FinishReading(reading);
    }
}

void Form1::FinishReading(quint64 reading) {
    if (reading != readingNumber_) {
        return;  // a later reading has taken over
    }
    if (pieceQueue_) {
        return;  // what was queued has been played, but more is to come
    }
    readingBusy_.Release();
    readingHighlight_->Stop();
    SetReadCaption(kStartReadingAloud);
}

void Form1::ReleaseReadingVoice() {
    ++readingNumber_;
    pieceQueue_.reset();
    readingHighlight_->Stop();
    ReadingVoice().reset();
    readingBusy_.Release();
}
