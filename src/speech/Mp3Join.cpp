/*
 * Names the numbered MP3 parts of a book, writes the copy command line built from those names for
 * display, and joins a list of parts into the target. The join writes the head and then every part
 * it can open, in list order, into a QSaveFile. The target is touched only by the final commit, so
 * any failure before it leaves the old target in place.
 */
#include "speech/Mp3Join.h"

#include <QFile>
#include <QSaveFile>

#include "app/VbError.h"

QStringList Mp3PartNames(const QString& tempFolder, int parts) {
    QStringList names;
    for (int j = 1; j <= parts; ++j) {
        // The part number is padded to three digits: part 7 is output007.mp3.
        names << tempFolder + QStringLiteral("/output%1.mp3").arg(j, 3, 10, QChar('0'));
    }
    return names;
}

QString JoinCommandText(const QString& tempFolder, int parts, const QString& target) {
    QString line = QStringLiteral("copy /y \"");
    for (const QString& part : Mp3PartNames(tempFolder, parts)) {
        line += part + "\" /b + \"";
    }
    // Each part ends in the 8 characters `" /b + "`, and 7 of them are cut so the last part keeps
    // its closing quote. For two parts this gives copy /y "T/output001.mp3" /b + "T/output002.mp3"
    // /b "target".
    line.chop(7);
    line += " /b \"" + target + "\"";
    return line;
}

void JoinMp3Parts(const QStringList& parts, const QString& target, const QByteArray& head) {
    QSaveFile out(target);
    // When no temporary file can be made beside the target, open fails instead of writing straight
    // into the target.
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly)) {
        throw VbError(ErrorNumber::PathFileAccess,
                      "Cannot create " + target + ": " + out.errorString());
    }
    if (out.write(head) != head.size()) {
        const QString why = out.errorString();
        out.cancelWriting();
        throw VbError(ErrorNumber::PathFileAccess, "Cannot write " + target + ": " + why);
    }
    constexpr qint64 kBlock = 1 << 20;
    // Parts are read a mebibyte at a time, so a large part is never held in memory whole.
    for (const QString& part : parts) {
        QFile in(part);
        if (!in.open(QIODevice::ReadOnly)) {
            continue;  // a part the encoder never wrote is left out
        }
        while (!in.atEnd()) {
            const QByteArray block = in.read(kBlock);
            if (block.isEmpty() && in.error() != QFileDevice::NoError) {
                out.cancelWriting();
                throw VbError(ErrorNumber::PathFileAccess,
                              "Cannot read " + part + ": " + in.errorString());
            }
            if (out.write(block) != block.size()) {
                // The reason is read before cancelling, which would replace it.
                const QString why = out.errorString();
                out.cancelWriting();
                throw VbError(ErrorNumber::PathFileAccess, "Cannot write " + target + ": " + why);
            }
        }
    }
    // Commit renames the temporary file over the target; if it fails, the target keeps its old
    // contents.
    if (!out.commit()) {
        throw VbError(ErrorNumber::PathFileAccess,
                      "Cannot write " + target + ": " + out.errorString());
    }
}
