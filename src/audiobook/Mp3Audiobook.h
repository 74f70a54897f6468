#pragma once
// An audiobook as one MP3: the encoder's parts joined byte for byte, behind an ID3v2 tag
// with the book's details, cover and chapters.

#include "audiobook/AudiobookFile.h"

class Mp3Audiobook : public AudiobookFile {
public:
    QString Extension() const override { return QStringLiteral(".mp3"); }
    bool PartsFromEncoderProgram() const override { return true; }
    void Write(const AudiobookContent& content, const QString& target) const override;
};
