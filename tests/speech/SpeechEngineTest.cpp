#include <gtest/gtest.h>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QtEndian>
#include <atomic>
#include <thread>

#include "speech/Speak.h"
#include "speech/SpeechEngine.h"
#include "speech/Voice.h"
#include "speech/WavFileStream.h"
#include "support/TestEnv.h"
#include "text/TextCleaning.h"

namespace {

struct WavInfo {
    bool valid = false;
    int channels = 0;
    int sampleRate = 0;
    int bits = 0;
    qint64 samples = 0;
    int peak = 0;  // largest absolute sample
};

WavInfo ReadWav(const QString& path) {
    WavInfo info;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return info;
    }
    const QByteArray bytes = f.readAll();
    if (bytes.size() < 44 || !bytes.startsWith("RIFF") || bytes.mid(8, 8) != "WAVEfmt " ||
        bytes.mid(36, 4) != "data") {
        return info;
    }
    const char* p = bytes.constData();
    const quint32 riffSize = qFromLittleEndian<quint32>(p + 4);
    const quint32 dataSize = qFromLittleEndian<quint32>(p + 40);
    info.valid = qFromLittleEndian<quint16>(p + 20) == 1 && riffSize == 36 + dataSize &&
                 dataSize == static_cast<quint32>(bytes.size() - 44);
    info.channels = qFromLittleEndian<quint16>(p + 22);
    info.sampleRate = static_cast<int>(qFromLittleEndian<quint32>(p + 24));
    info.bits = qFromLittleEndian<quint16>(p + 34);
    info.samples = dataSize / 2;
    for (qint64 i = 0; i < info.samples; ++i) {
        info.peak = std::max(info.peak, std::abs(int(qFromLittleEndian<qint16>(p + 44 + 2 * i))));
    }
    return info;
}

const QByteArray kSentences =
    "the quick brown fox jumps over the lazy dog. she sells sea shells by the sea shore.";

class SpeechEngineTest : public ::testing::Test {
protected:
    // Renders text (written to a chunk file) and returns the WAV's description.
    WavInfo Render(const QByteArray& text, VoiceChoice choice, const QString& name = "out.wav") {
        const QString chunk = env.WriteFile("chunk.txt", text);
        const QString wav = env.Root() + "/" + name;
        const SaveToWavOutcome outcome = SaveToWAV(chunk, wav, choice);
        EXPECT_TRUE(outcome.Ok()) << (outcome.speakError
                                          ? outcome.speakError->Description().toStdString()
                                          : std::string("step failure"));
        return ReadWav(wav);
    }
    TestEnv env;
};

}  // namespace

TEST_F(SpeechEngineTest, VoiceListIsFilledAndStable) {
    Voice a;
    const QList<VoiceToken> first = Voice::GetVoices();
    Voice b;
    const QList<VoiceToken> second = Voice::GetVoices();
    ASSERT_FALSE(first.isEmpty());
    ASSERT_EQ(first.size(), second.size());
    for (qsizetype i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].description, second[i].description);
        EXPECT_EQ(first[i].identifier, second[i].identifier);
        EXPECT_FALSE(first[i].description.isEmpty());
    }
}

TEST(SpeechEngineRate, WordsPerMinuteFollowsTheScale) {
    const struct {
        int rate;
        int wpm;
    } cases[] = {{-10, 80}, {-3, 126}, {0, 175}, {3, 243}, {5, 303}, {10, 450}, {99, 450}};
    for (const auto& c : cases) {
        EXPECT_EQ(SpeechEngine::WordsPerMinute(c.rate), c.wpm) << c.rate;
    }
}

TEST(SpeechEnginePieces, CutsAtSentenceThenCommaThenBlank) {
    const struct {
        const char* text;
        int max;
        int end;
    } cases[] = {
        {"one. two three", 12, 4},   // after the full stop
        {"one, two three", 12, 4},   // no sentence end: after the comma
        {"one two three", 10, 8},    // only blanks: after the last blank
        {"abcdefghijkl", 5, 5},      // nothing to cut at
        {"short", 100, 5},           // the whole rest fits
        {"a? b, c d e f g", 12, 2},  // a sentence end wins over a later comma
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SpeechEngine::PieceEnd(QString::fromLatin1(c.text), 0, c.max), c.end) << c.text;
    }
}

TEST_F(SpeechEngineTest, RenderedWavHasTheStandardFormat) {
    const WavInfo wav = Render(kSentences, {-1, 100, 0});
    EXPECT_TRUE(wav.valid);
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.sampleRate, 22050);
    EXPECT_EQ(wav.bits, 16);
    // About five seconds of speech at the normal rate.
    EXPECT_GT(wav.samples, 2 * 22050);
    EXPECT_LT(wav.samples, 15 * 22050);
    EXPECT_GT(wav.peak, 1000);
}

TEST_F(SpeechEngineTest, RateAndVolumeShapeTheAudio) {
    const WavInfo slow = Render(kSentences, {-1, 100, -5}, "slow.wav");
    const WavInfo normal = Render(kSentences, {-1, 100, 0}, "normal.wav");
    const WavInfo fast = Render(kSentences, {-1, 100, 5}, "fast.wav");
    EXPECT_GT(slow.samples, normal.samples * 1.3);
    EXPECT_LT(fast.samples, normal.samples / 1.3);
    const WavInfo quiet = Render(kSentences, {-1, 50, 0}, "quiet.wav");
    const WavInfo silent = Render(kSentences, {-1, 0, 0}, "silent.wav");
    EXPECT_LT(quiet.peak, normal.peak * 0.75);
    EXPECT_GT(silent.samples, 0) << "silence still takes its time";
    EXPECT_EQ(silent.peak, 0);
}

TEST_F(SpeechEngineTest, FileFlagSpeaksTheFilesContentsNotItsName) {
    // A long name with short contents, and a short name with long contents.
    const QString shortText =
        env.WriteFile("a_rather_long_file_name_that_would_take_a_while.txt", "yes.");
    const QString longText = env.WriteFile("b.txt", kSentences);
    ASSERT_TRUE(SaveToWAV(shortText, env.Root() + "/s.wav", {-1, 100, 0}).Ok());
    ASSERT_TRUE(SaveToWAV(longText, env.Root() + "/l.wav", {-1, 100, 0}).Ok());
    const WavInfo s = ReadWav(env.Root() + "/s.wav");
    const WavInfo l = ReadWav(env.Root() + "/l.wav");
    EXPECT_LT(s.samples * 4, l.samples);
    EXPECT_LT(s.samples, 2 * 22050);
}

TEST_F(SpeechEngineTest, EmptyChunkGivesAnEmptyValidWav) {
    const WavInfo wav = Render("", {-1, 100, 0});
    EXPECT_TRUE(wav.valid);
    EXPECT_EQ(wav.samples, 0);
    EXPECT_EQ(QFileInfo(env.Root() + "/out.wav").size(), 44);
}

TEST_F(SpeechEngineTest, RenderingReplacesAnExistingFile) {
    env.WriteFile("out.wav", QByteArray(5'000'000, 'x'));
    const WavInfo wav = Render("yes.", {-1, 100, 0});
    EXPECT_TRUE(wav.valid) << "the old bytes are gone";
    EXPECT_LT(QFileInfo(env.Root() + "/out.wav").size(), 5'000'000);
}

TEST_F(SpeechEngineTest, WavIsReadableBySoxAndLame) {
    Render(kSentences, {-1, 100, 0});
    const QString wav = env.Root() + "/out.wav";
    if (!QStandardPaths::findExecutable("soxi").isEmpty()) {
        QProcess soxi;
        soxi.start("soxi", {"-s", wav});
        ASSERT_TRUE(soxi.waitForFinished(30000));
        EXPECT_EQ(soxi.exitCode(), 0);
        EXPECT_EQ(soxi.readAllStandardOutput().trimmed().toLongLong(), ReadWav(wav).samples);
    }
    QProcess lame;
    lame.start("lame", {"--quiet", "-h", wav, env.Root() + "/out.mp3"});
    ASSERT_TRUE(lame.waitForFinished(60000));
    EXPECT_EQ(lame.exitCode(), 0);
    EXPECT_GT(QFileInfo(env.Root() + "/out.mp3").size(), 1000);
}

TEST_F(SpeechEngineTest, UnwritableTargetIsAnErrorAndLeavesNoFile) {
    // A file where a folder should be: the WAV cannot be created there.
    env.WriteFile("blocker", "x");
    const QString chunk = env.WriteFile("chunk.txt", kSentences);
    const QString target = env.Root() + "/blocker/out.wav";
    const SaveToWavOutcome outcome = SaveToWAV(chunk, target, {-1, 100, 0});
    EXPECT_FALSE(outcome.Ok());
    ASSERT_FALSE(outcome.failures.empty());
    EXPECT_TRUE(outcome.failures[0].error.Description().contains("out.wav"));
    EXPECT_FALSE(QFileInfo::exists(target));
    // The window shows it as the standard report of SaveToWAV.
    ShowSaveToWavOutcome(env.prompts, "Vocalyre", outcome);
    ASSERT_FALSE(env.prompts.messages.empty());
    EXPECT_EQ(env.prompts.messages[0].title, "Application Error");
    EXPECT_TRUE(env.prompts.messages[0].text.contains("Speak.SaveToWAV at line 110"));
}

TEST_F(SpeechEngineTest, MissingTextFileIsReportedAndLeavesNoWav) {
    const QString target = env.Root() + "/none.wav";
    const SaveToWavOutcome outcome = SaveToWAV(env.Root() + "/missing.txt", target, {-1, 100, 0});
    ASSERT_TRUE(outcome.speakError.has_value());
    EXPECT_FALSE(QFileInfo::exists(target));
    ShowSaveToWavOutcome(env.prompts, "Vocalyre", outcome);
    ASSERT_EQ(env.prompts.messages.size(), 1u);
    EXPECT_TRUE(env.prompts.messages[0].text.contains("missing.txt"));
}

TEST_F(SpeechEngineTest, EachVoiceKeepsItsOwnSettings) {
    // Two voices used in turn on one engine: each piece is spoken with its own voice's rate.
    const QString chunk = env.WriteFile("chunk.txt", kSentences);
    WavFileStream slowStream, fastStream;
    slowStream.Open(env.Root() + "/v1.wav", 3, false);
    fastStream.Open(env.Root() + "/v2.wav", 3, false);
    Voice slow, fast;
    slow.SetRate(-5);
    fast.SetRate(5);
    slow.SetAudioOutputStream(&slowStream);
    fast.SetAudioOutputStream(&fastStream);
    std::thread other([&] { fast.Speak(chunk, SpeakFlags::IsFileName); });
    slow.Speak(chunk, SpeakFlags::IsFileName);
    other.join();
    slowStream.Close();
    fastStream.Close();
    EXPECT_GT(ReadWav(env.Root() + "/v1.wav").samples, 2 * ReadWav(env.Root() + "/v2.wav").samples);
}

TEST_F(SpeechEngineTest, RenderingOnAWorkerLeavesAReadingAlive) {
    // A reading to the sound device keeps playing while a long chunk renders alongside.
    Voice reading;
    QByteArray longText;
    for (int i = 0; i < 40; ++i) {
        longText += kSentences + " ";
    }
    reading.Speak(QString::fromLatin1(longText), SpeakFlags::Async);
    ASSERT_TRUE(WaitUntil([&] { return reading.ProcessedUSecs() > 200000; }, 10000));
    const QString chunk = env.WriteFile("long.txt", longText);
    std::atomic<bool> rendered = false;
    std::thread renderer([&] {
        rendered = SaveToWAV(chunk, env.Root() + "/long.wav", {-1, 100, 0}).Ok();
    });
    const qint64 before = reading.ProcessedUSecs();
    // The render takes a while; the device must be fed throughout it.
    QThread::msleep(1500);
    const qint64 during = reading.ProcessedUSecs() - before;
    renderer.join();
    EXPECT_TRUE(rendered);
    EXPECT_GT(during, 1000000) << "the reading starved while a chunk rendered";
    EXPECT_EQ(reading.RunningState(), 2);
}

TEST_F(SpeechEngineTest, ReleasingAVoiceEndsItsSpeechAtOnce) {
    auto voice = std::make_unique<Voice>();
    voice->Speak(QString::fromLatin1(kSentences + kSentences), SpeakFlags::Async);
    ASSERT_TRUE(WaitUntil([&] { return voice->ProcessedUSecs() > 100000; }, 10000));
    EXPECT_EQ(voice->RunningState(), 2) << "still speaking when released";
    voice.reset();  // must not wait for the rest of the text
}

// The engine's word events name words of the piece, in order, with sample offsets that
// grow and lie within the piece's audio; positions count UTF-16 units, also past
// accented letters and letters outside the basic plane.
TEST(SpeechEngineWords, WordEventsNameTheWordsInOrder) {
    SpeechEngine& engine = SpeechEngine::Instance();
    const QString piece = QString::fromUtf8(
        "caf\xc3\xa9 na\xc3\xafve \xf0\x9d\x94\xb8 words. "
        "then the quick brown fox, and the end.");
    qint64 samples = 0;
    std::vector<WordEvent> words;
    engine.Synthesize(
        piece, SynthesisSettings{},
        [&](const int16_t*, int count) {
            samples += count;
            return true;
        },
        [&](const WordEvent& w) { words.push_back(w); });
    const QStringList expected =
        piece.split(QRegularExpression(QStringLiteral("[ .,]+")), Qt::SkipEmptyParts);
    QStringList heard;
    qint64 lastSample = -1;
    for (const WordEvent& w : words) {
        ASSERT_GE(w.position, 0);
        ASSERT_LE(w.position + w.length, piece.size());
        heard << piece.mid(w.position, w.length);
        EXPECT_GE(w.sample, lastSample);
        lastSample = w.sample;
    }
    EXPECT_EQ(heard, expected);
    EXPECT_LT(lastSample, samples);
    EXPECT_GT(lastSample, samples / 2);
}

// Persian and Hindi words spelt with a zero-width non-joiner or joiner keep it through the
// cleaning and are spoken as one word each, in their own voices: one word event, and not
// the sound of two words (the same text with a blank for the joiner is spoken longer).
TEST(SpeechEngineWords, AWordWithAZeroWidthJoinerIsSpokenAsOneWord) {
    SpeechEngine& engine = SpeechEngine::Instance();
    auto speak = [&](const QString& piece, const QByteArray& voice, QStringList* heard) {
        qint64 samples = 0;
        engine.Synthesize(
            piece, SynthesisSettings{voice, 0, 100},
            [&](const int16_t*, int count) {
                samples += count;
                return true;
            },
            [&](const WordEvent& w) {
                if (heard) {
                    *heard << piece.mid(w.position, w.length);
                }
            });
        return samples;
    };
    const struct {
        QByteArray voice;
        const char* text;
        const char* words;  // the words heard, separated by blanks
    } cases[] = {
        {"ira/fa", "می\u200Cخواهم بروم.", "می\u200Cخواهم بروم"},
        {"ira/fa", "نامه\u200Cها رسید.", "نامه\u200Cها رسید"},
        {"inc/hi", "हिन्\u200Dदी भाषा.", "हिन्\u200Dदी भाषा"},
        {"inc/hi", "हिन्\u200Cदी भाषा.", "हिन्\u200Cदी भाषा"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QString piece = TextForSpeech(QString::fromUtf8(c.text));
        ASSERT_EQ(piece, QString::fromUtf8(c.text)) << "the cleaning kept every character";
        QStringList heard;
        const qint64 joined = speak(piece, c.voice, &heard);
        EXPECT_EQ(heard, QString::fromUtf8(c.words).split(' '));
        QString split = piece;
        split.replace(QChar(0x200C), ' ').replace(QChar(0x200D), ' ');
        const qint64 apart = speak(split, c.voice, nullptr);
        // Two words take a short pause and a second stress: well over 15 ms longer.
        EXPECT_GT(std::abs(apart - joined), SpeechEngine::kSampleRate * 15 / 1000)
            << "spoken as two words";
    }
}

// A voice speaking into a file stream reports each word of its text across the engine's
// pieces, with the sample where it starts counted from the stream's first sample.
TEST(SpeechEngineWords, VoiceReportsWordsAcrossPiecesIntoAStream) {
    TestEnv env;
    QString text;
    for (int i = 0; text.size() < 2 * Voice::kFilePiece; ++i) {
        text += QStringLiteral("sentence number %1 says little. ").arg(i);
    }
    Voice voice;
    std::vector<WordMark> marks;
    voice.SetWordObserver([&](const WordMark& m) { marks.push_back(m); });
    WavFileStream stream;
    stream.SetFormatType(22);
    const QString wav = env.Root() + "/words.wav";
    stream.Open(wav, 3, false);
    voice.SetAudioOutputStream(&stream);
    voice.Speak(text, SpeakFlags::Sync);
    stream.Close();
    const qint64 samples = (QFileInfo(wav).size() - 44) / 2;
    const QStringList expected =
        text.split(QRegularExpression(QStringLiteral("[ .]+")), Qt::SkipEmptyParts);
    QStringList heard;
    qint64 lastSample = -1;
    for (const WordMark& m : marks) {
        EXPECT_EQ(m.item, 0);
        heard << text.mid(m.position, m.length);
        EXPECT_GT(m.sample, lastSample);
        lastSample = m.sample;
    }
    EXPECT_EQ(heard, expected);
    EXPECT_LT(lastSample, samples);
    EXPECT_GT(lastSample, samples * 9 / 10);
}
