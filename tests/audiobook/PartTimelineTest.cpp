// Where each part of a book is heard in the joined file: every encoder delays its audio
// and pads its last frame, and the file plays each part whole, so the parts' WAV lengths
// do not add up to their places in the file. Checked against real decoders.

#include <QDir>
#include <QTemporaryDir>

#include "audiobook/AudioMatch.h"
#include "audiobook/AvAudiobook.h"
#include "audiobook/Mp3Audiobook.h"
#include "audiobook/Mp3Join.h"

using namespace audiomatch;

namespace {

// Three chunks of speech of different lengths, as the engine's program renders them.
QStringList SpeechWavs(const QString& folder) {
    const QStringList texts{
        "The harbour bells rang twice before the lantern burned through the night.",
        "Chapter two. Rain fell over quiet fields.",
        "And a ladder leaned on the orchard wall, where the keeper waited for the storm to "
        "pass, counting the waves one by one."};
    QStringList wavs;
    for (int i = 0; i < texts.size(); ++i) {
        const QString wav = folder + QString("/chunk%1.wav").arg(i + 1);
        EXPECT_EQ(QProcess::execute("espeak-ng", {"-w", wav, texts[i]}), 0);
        wavs << wav;
    }
    return wavs;
}

// Each chunk found in the decoded file where the timeline says, within tolerance
// seconds, and the file as long as it says.
void ExpectHeardWhereSaid(const std::vector<qint16>& decoded, const QStringList& wavs,
                          const std::vector<qint64>& timelineUs, double tolerance) {
    ASSERT_EQ(timelineUs.size(), static_cast<size_t>(wavs.size() + 1));
    qint64 wavStart = 0;
    for (int i = 0; i < wavs.size(); ++i) {
        SCOPED_TRACE(i + 1);
        const std::vector<qint16> chunk = Pcm(wavs[i], {});
        const qint64 heard = FindPiece(decoded, chunk, wavStart);
        ASSERT_GE(heard, 0);
        EXPECT_NEAR(timelineUs[i] / 1e6, heard / 22050.0, tolerance);
        if (i > 0) {
            // What the WAV lengths alone would say is off by more than the tolerance: the
            // case is one that needs the delays counted.
            EXPECT_GT(std::abs(wavStart / 22050.0 - heard / 22050.0), tolerance);
        }
        wavStart += static_cast<qint64>(chunk.size());
    }
    EXPECT_NEAR(timelineUs.back() / 1e6, decoded.size() / 22050.0, tolerance);
}

}  // namespace

TEST(PartTimeline, LamesPartsJoinedAreHeardWhereTheTimelineSays) {
    QTemporaryDir dir;
    const QStringList wavs = SpeechWavs(dir.path());
    QStringList parts;
    for (const QString& wav : wavs) {
        const QString mp3 = QString(wav).replace(".wav", ".mp3");
        ASSERT_EQ(QProcess::execute("lame", {"--quiet", "-h", wav, mp3}), 0);
        parts << mp3;
    }
    const QString book = dir.path() + "/book.mp3";
    JoinMp3Parts(parts, book);
    const std::vector<qint64> timeline = Mp3PartTimeline(parts);
    // The two decoders differ by 24 ms at the start of a joined file; both are met.
    for (const QString decoder : {"lame", "ffmpeg"}) {
        SCOPED_TRACE(decoder.toStdString());
        ExpectHeardWhereSaid(Pcm(book, dir.path(), decoder), wavs, timeline, 0.015);
    }
}

TEST(PartTimeline, M4bAndOpusPartsJoinedAreHeardWhereTheTimelineSays) {
    QTemporaryDir dir;
    const QStringList wavs = SpeechWavs(dir.path());
    const M4bAudiobook m4b;
    const OpusAudiobook opus;
    for (const AvAudiobook* format :
         {static_cast<const AvAudiobook*>(&m4b), static_cast<const AvAudiobook*>(&opus)}) {
        SCOPED_TRACE(format->Extension().toStdString());
        AudiobookContent content;
        content.details = false;
        const std::atomic<bool> stop{false};
        for (const QString& wav : wavs) {
            const QString part = QString(wav).replace(".wav", format->PartExtension());
            ASSERT_EQ(format->EncodePart(wav, part, stop), "");
            content.parts << part;
        }
        const QString book = dir.path() + "/book" + format->Extension();
        format->Write(content, book);
        ExpectHeardWhereSaid(Pcm(book, dir.path()), wavs, format->PartTimeline(content.parts),
                             0.010);
    }
}

// The frames of an MP3, by their headers: MPEG-2 Layer III as lame writes at 22,050 Hz.
TEST(PartTimeline, Mp3FramesAreCountedByTheirHeaders) {
    QTemporaryDir dir;
    const QString wav = SpeechWavs(dir.path()).first();
    const QString mp3 = dir.path() + "/one.mp3";
    ASSERT_EQ(QProcess::execute("lame", {"--quiet", "-h", wav, mp3}), 0);
    const Mp3Frames frames = CountMp3Frames(FileBytes(mp3));
    EXPECT_EQ(frames.sampleRate, 22050);
    EXPECT_EQ(frames.samplesPerFrame, 576);
    // FFmpeg's count of audio packets.
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-count_packets", "-show_entries",
                            "stream=nb_read_packets", "-of", "csv=p=0", mp3});
    ASSERT_TRUE(probe.waitForFinished(60000));
    EXPECT_EQ(frames.frames, probe.readAllStandardOutput().trimmed().toLongLong());
    EXPECT_EQ(CountMp3Frames(QByteArray("no frames at all")).frames, 0);
}
