#pragma once
// Audiobooks in the containers FFmpeg's libraries write: M4B (AAC-LC in MP4, with a
// QuickTime chapter track and Nero chapters, iTunes tags and the cover as `covr`) and Ogg
// Opus (Vorbis comments with the tags and CHAPTERnnn marks, the cover as a FLAC picture
// block). Each chunk's WAV is encoded once, in this process, into a part of its own (the
// encoder's packets in a Matroska file); the book's file is then made by copying the
// parts' packets one after another behind one header, never encoding twice.

#include "audiobook/AudiobookFile.h"

class AvAudiobook : public AudiobookFile {
public:
    // How a format encodes and what it is written in.
    struct Codec {
        const char* encoder;  // FFmpeg's encoder
        int sampleRate;       // 0: the WAV's own
        int bitRate;
        int frameSize;      // samples in each packet, the last one too
        const char* muxer;  // FFmpeg's muxer of the book's file
        const char* extension;
        bool opus;  // cover and tags as Vorbis comments, pre-skip in its header
    };

    QString Extension() const override { return QString::fromLatin1(codec_.extension); }
    QString PartExtension() const override { return QStringLiteral(".mka"); }
    QString EncodePart(const QString& wav, const QString& part,
                       const std::atomic<bool>& stop) const override;
    void Write(const AudiobookContent& content, const QString& target) const override;
    std::vector<qint64> PartTimeline(const QStringList& parts) const override;

protected:
    explicit AvAudiobook(const Codec& codec);

private:
    Codec codec_;
};

// AAC-LC, mono, 64 kbit/s, in an MP4 file named .m4b.
class M4bAudiobook : public AvAudiobook {
public:
    M4bAudiobook();
};

// Opus, mono, 32 kbit/s, in an Ogg file named .opus.
class OpusAudiobook : public AvAudiobook {
public:
    OpusAudiobook();
};

// The METADATA_BLOCK_PICTURE comment of an Ogg file: a FLAC picture block (a front
// cover of this type, width and height) in base64.
QByteArray FlacPictureComment(const QByteArray& image, const QString& mime, int width, int height);
