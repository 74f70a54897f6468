#include "audiobook/Mp3Audiobook.h"

#include "audiobook/AvAudiobook.h"
#include "audiobook/Mp3Join.h"

QString AudiobookFile::EncodePart(const QString&, const QString&, const std::atomic<bool>&) const {
    return QStringLiteral("this format has no encoder of its own");
}

void Mp3Audiobook::Write(const AudiobookContent& content, const QString& target) const {
    const QByteArray tag =
        content.details ? RenderAudiobookTag(content.info, content.chapters) : QByteArray();
    JoinMp3Parts(content.parts, target, tag);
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
