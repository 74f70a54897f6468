#include "text/TextFiles.h"

#include <QFile>
#include <cerrno>

#include "app/AnsiText.h"
#include "app/ErrorReport.h"
#include "app/VbError.h"

QStringList ReadTextBlocks(const QString& path) {
    QFile f(path);
    if (path.isEmpty() || !f.exists()) {
        throw VbError(ErrorNumber::FileNotFound, "File not found: " + path,
                      QStringLiteral("ReadFileToStringFSO"));
    }
    if (!f.open(QIODevice::ReadOnly)) {
        throw ErrorFromErrno(errno ? errno : EACCES, "Cannot open " + path,
                             QStringLiteral("ReadFileToStringFSO"));
    }
    QStringList blocks;
    if (f.atEnd()) {
        blocks << QString();
        return blocks;
    }
    // One byte is one character, so a block of bytes is a block of characters.
    while (!f.atEnd()) {
        const QByteArray bytes = f.read(kTextBlockSize);
        if (f.error() != QFileDevice::NoError) {
            throw VbError(ErrorNumber::PathFileAccess, "Cannot read " + path,
                          QStringLiteral("ReadFileToStringFSO"));
        }
        if (bytes.isEmpty()) {
            break;
        }
        blocks << FromAnsi(bytes);
    }
    if (blocks.isEmpty()) {
        blocks << QString();
    }
    return blocks;
}

QStringList ReadFileToStringFSO(Prompts& prompts, const QString& path) {
    ErrorGuard guard(prompts, QStringLiteral("Main"), QStringLiteral("ReadFileToStringFSO"));
    QStringList blocks;
    if (!guard.Step(100, [&] { blocks = ReadTextBlocks(path); })) {
        blocks = QStringList{QString()};
    }
    return blocks;
}
