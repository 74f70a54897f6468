#pragma once
// An audiobook as one MP3: the encoder's parts joined byte for byte, behind an ID3v2 tag
// with the book's details, cover and chapters.

#include "audiobook/AudiobookFile.h"

class Mp3Audiobook : public AudiobookFile {
public:
    QString Extension() const override { return QStringLiteral(".mp3"); }
    bool PartsFromEncoderProgram() const override { return true; }
    void Write(const AudiobookContent& content, const QString& target) const override;
    std::vector<qint64> PartTimeline(const QStringList& parts) const override;

private:
    void WriteTrack(const AudiobookContent& content, const QString& target) const;
};

// Where each of lame's parts, joined byte for byte, is heard (microseconds), and last where
// the audio ends, counted from the parts' frames: every part's delay and padding included.
// Empty when a part cannot be read.
std::vector<qint64> Mp3PartTimeline(const QStringList& parts);

// The MPEG audio frames of an MP3 and the samples each holds; 0 frames when none is found.
struct Mp3Frames {
    qint64 frames = 0;
    int samplesPerFrame = 0;
    int sampleRate = 0;
};
Mp3Frames CountMp3Frames(const QByteArray& mp3);
