// The text-file decoding: any bytes read as a text file give blocks within the size limit
// that join to the file's text, UTF-8 when (and only when) the bytes are UTF-8; the piece
// by piece check agrees with the whole one; and saving a text reads back the same text.

#include <QString>
#include <QStringDecoder>
#include <QStringList>
#include <algorithm>
#include <cstdint>

#include "FuzzSupport.h"
#include "text/TextFiles.h"

namespace {

QString Joined(const QStringList& blocks) {
    QString text;
    for (const QString& block : blocks) {
        if (block.size() > kTextBlockSize) {
            fuzz::Finding("a block longer than the block size");
        }
        text += block;
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const bool utf8 = IsUtf8(bytes);
    // Piece by piece, cut where the first byte says.
    Utf8Check pieces;
    const qsizetype step = size > 0 ? 1 + data[0] % 7 : 1;
    for (qsizetype at = 0; at < bytes.size(); at += step) {
        pieces.Feed(QByteArrayView(bytes.constData() + at, std::min(step, bytes.size() - at)));
    }
    if (pieces.Valid() != utf8) {
        fuzz::Finding("the piece by piece check disagrees with the whole one");
    }

    const QString file = fuzz::WriteScratchFile(QStringLiteral("input.txt"), bytes);
    const QString text = Joined(ReadTextBlocks(file));
    QString expected;
    if (utf8) {
        // One leading mark is dropped; QString::fromUtf8 would drop a second one as well.
        QStringDecoder decode(
            QStringConverter::Utf8,
            QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
        expected = decode(bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes);
    } else {
        expected = QString::fromLatin1(bytes);
    }
    if (text != expected) {
        fuzz::Finding("the text read is not the file's text");
    }
    Joined(ReadUtf8TextBlocks(file));

    // What is saved reads back as the same text, plus the CR LF that saving adds.
    const QByteArray saved = EncodeTextFile(text);
    const QString again = Joined(ReadTextBlocks(fuzz::WriteScratchFile("saved.txt", saved)));
    if (again != text) {
        fuzz::Finding("a saved text reads back differently");
    }
    return 0;
}
