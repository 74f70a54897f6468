#include "audiobook/Mp3Audiobook.h"

#include "audiobook/Mp3Join.h"

void Mp3Audiobook::Write(const AudiobookContent& content, const QString& target) const {
    const QByteArray tag =
        content.details ? RenderAudiobookTag(content.info, content.chapters) : QByteArray();
    JoinMp3Parts(content.parts, target, tag);
}

std::unique_ptr<AudiobookFile> MakeAudiobookFile() {
    return std::make_unique<Mp3Audiobook>();
}
