#include "audiobook/Mp3Audiobook.h"

#include <QFile>
#include <QScopeGuard>
#include <algorithm>
#include <functional>

#include "app/FileRoutines.h"
#include "app/VbError.h"
#include "audiobook/AvAudiobook.h"

#include "audiobook/Mp3Join.h"

QString AudiobookFile::EncodePart(const QString&, const QString&, const std::atomic<bool>&) const {
    return QStringLiteral("this format has no encoder of its own");
}

void Mp3Audiobook::Write(const AudiobookContent& content, const QString& target) const {
    if (content.track) {
        WriteTrack(content, target);
        return;
    }
    const QByteArray tag =
        content.details ? RenderAudiobookTag(content.info, content.chapters) : QByteArray();
    JoinMp3Parts(content.parts, target, tag);
}

namespace {

// Each MPEG audio frame of mp3, by its offset and length.
Mp3Frames ForEachMp3Frame(const QByteArray& mp3,
                          const std::function<void(qint64 at, qint64 length)>& frame) {
    static constexpr int kMpeg1Rates[] = {0,   32,  40,  48,  56,  64,  80, 96,
                                          112, 128, 160, 192, 224, 256, 320};
    static constexpr int kMpeg2Rates[] = {0,  8,  16, 24,  32,  40,  48, 56,
                                          64, 80, 96, 112, 128, 144, 160};
    static constexpr int kSampleRates[] = {44100, 48000, 32000};
    Mp3Frames out;
    const auto* b = reinterpret_cast<const unsigned char*>(mp3.constData());
    const qint64 size = mp3.size();
    qint64 at = Id3v2TagSize(mp3);
    while (at + 4 <= size) {
        const int version = (b[at + 1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
        const int layer = (b[at + 1] >> 1) & 3;    // 1: Layer III
        const int bitrateIndex = b[at + 2] >> 4;
        const int rateIndex = (b[at + 2] >> 2) & 3;
        if (b[at] != 0xFF || (b[at + 1] & 0xE0) != 0xE0 || version == 1 || layer != 1 ||
            bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) {
            ++at;  // not a frame: look for the next one
            continue;
        }
        const bool mpeg1 = version == 3;
        const int rate = kSampleRates[rateIndex] / (mpeg1 ? 1 : version == 2 ? 2 : 4);
        const int kbps = (mpeg1 ? kMpeg1Rates : kMpeg2Rates)[bitrateIndex];
        const int padding = (b[at + 2] >> 1) & 1;
        const qint64 length = (mpeg1 ? 144 : 72) * kbps * 1000 / rate + padding;
        out.samplesPerFrame = mpeg1 ? 1152 : 576;
        out.sampleRate = rate;
        ++out.frames;
        if (frame) {
            frame(at, std::min(length, size - at));
        }
        at += length;
    }
    return out;
}

}  // namespace

Mp3Frames CountMp3Frames(const QByteArray& mp3) {
    return ForEachMp3Frame(mp3, {});
}

std::vector<qint64> Mp3PartTimeline(const QStringList& parts) {
    std::vector<qint64> frames;  // before each part, then in all
    qint64 total = 0;
    int samplesPerFrame = 0;
    int rate = 0;
    for (const QString& part : parts) {
        frames.push_back(total);
        QFile f(part);
        if (!f.exists()) {
            continue;
        }
        if (!f.open(QIODevice::ReadOnly)) {
            return {};
        }
        const Mp3Frames counted = CountMp3Frames(f.readAll());
        total += counted.frames;
        if (counted.frames > 0) {
            samplesPerFrame = counted.samplesPerFrame;
            rate = counted.sampleRate;
        }
    }
    if (rate == 0) {
        return {};
    }
    // Each part is its frames, and its audio begins after lame's delay of 576 samples. The
    // joined file tells a decoder nothing to trim (lame writes no Info frame into frames
    // this small): lame's decoder drops its own 529 samples of delay at the start, FFmpeg's
    // nothing, so a part is heard 576 or 1,105 samples after its first frame, and the file
    // ends 529 samples before its frames do, or with them. The times are taken half way
    // between, within 12 ms of both.
    const qint64 lead = (576 + 1105) / 2;
    const qint64 trail = 529 / 2;
    std::vector<qint64> timeline;
    for (const qint64 before : frames) {
        timeline.push_back((before * samplesPerFrame + lead) * 1000000 / rate);
    }
    timeline.push_back((total * samplesPerFrame - trail) * 1000000 / rate);
    return timeline;
}

void Mp3Audiobook::WriteTrack(const AudiobookContent& content, const QString& target) const {
    // The frames heard in the track's time, copied whole (a cut falls between frames),
    // into a part of its own beside the target, then joined behind the track's tag.
    const AudiobookContent::Track& track = *content.track;
    const QString frames = CreateFileBeside(target);
    const auto removeFrames = qScopeGuard([&] { DeleteFileSafe(frames); });
    QFile out(frames);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw VbError(ErrorNumber::PathFileAccess, "Cannot write " + target, {}, out.errorString());
    }
    qint64 index = 0;  // frames before, in the whole book
    for (const QString& part : content.parts) {
        QFile in(part);
        if (!in.exists()) {
            continue;
        }
        if (!in.open(QIODevice::ReadOnly)) {
            throw VbError(ErrorNumber::PathFileAccess, "Cannot read " + part, {}, in.errorString());
        }
        const QByteArray bytes = in.readAll();
        QString failed;
        ForEachMp3Frame(bytes, [&](qint64 at, qint64 length) {
            const Mp3Frames info = CountMp3Frames(bytes.mid(at, 4));
            const qint64 us = index * info.samplesPerFrame * 1000000 / std::max(info.sampleRate, 1);
            ++index;
            if ((track.fromUs == 0 || us >= track.fromUs) && (track.toUs < 0 || us < track.toUs) &&
                failed.isEmpty() && out.write(bytes.constData() + at, length) != length) {
                failed = out.errorString();
            }
        });
        if (!failed.isEmpty()) {
            throw VbError(ErrorNumber::PathFileAccess, "Cannot write " + target + ": " + failed, {},
                          failed);
        }
    }
    if (!out.flush()) {
        throw VbError(ErrorNumber::PathFileAccess,
                      "Cannot write " + target + ": " + out.errorString(), {}, out.errorString());
    }
    out.close();
    const QByteArray tag =
        content.details ? RenderTrackTag(content.info, track.title, track.number, track.total)
                        : QByteArray();
    JoinMp3Parts({frames}, target, tag);
}

std::vector<qint64> Mp3Audiobook::PartTimeline(const QStringList& parts) const {
    return Mp3PartTimeline(parts);
}

std::unique_ptr<AudiobookFile> MakeAudiobookFile(AudiobookFormat format) {
    switch (format) {
        case AudiobookFormat::M4b:
            return std::make_unique<M4bAudiobook>();
        case AudiobookFormat::Opus:
            return std::make_unique<OpusAudiobook>();
        case AudiobookFormat::Mp3:
            break;
    }
    return std::make_unique<Mp3Audiobook>();
}
