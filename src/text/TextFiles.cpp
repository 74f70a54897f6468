#include "text/TextFiles.h"

#include <QFile>
#include <QStringDecoder>
#include <cerrno>

#include "app/AnsiText.h"
#include "app/ErrorReport.h"
#include "app/VbError.h"

namespace {

constexpr char kBom[] = "\xEF\xBB\xBF";

void Fail(const QString& path) {
    throw VbError(ErrorNumber::PathFileAccess, "Cannot read " + path,
                  QStringLiteral("ReadFileToStringFSO"));
}

void OpenForReading(QFile& f, const QString& path) {
    if (path.isEmpty() || !f.exists()) {
        throw VbError(ErrorNumber::FileNotFound, "File not found: " + path,
                      QStringLiteral("ReadFileToStringFSO"));
    }
    if (!f.open(QIODevice::ReadOnly)) {
        throw ErrorFromErrno(errno ? errno : EACCES, "Cannot open " + path,
                             QStringLiteral("ReadFileToStringFSO"));
    }
}

bool FileIsUtf8(QFile& f, const QString& path) {
    Utf8Check check;
    while (!f.atEnd()) {
        const QByteArray bytes = f.read(kTextBlockSize);
        if (f.error() != QFileDevice::NoError) {
            Fail(path);
        }
        if (bytes.isEmpty()) {
            break;
        }
        check.Feed(bytes);
        if (check.Failed()) {
            return false;
        }
    }
    return check.Valid();
}

// Where the bytes can be cut without splitting a character: before an unfinished sequence
// at the end, if there is one.
qsizetype CompleteUpTo(const QByteArray& bytes) {
    const qsizetype n = bytes.size();
    for (qsizetype k = 1; k <= 3 && k <= n; ++k) {
        const auto b = static_cast<unsigned char>(bytes[n - k]);
        if ((b & 0xC0) == 0x80) {
            continue;  // a continuation byte: look further back for its lead
        }
        const int length = b >= 0xF0 && b <= 0xF4   ? 4
                           : b >= 0xE0 && b <= 0xEF ? 3
                           : b >= 0xC2 && b <= 0xDF ? 2
                                                    : 1;
        return length > k ? n - k : n;
    }
    return n;
}

// Decodes whole characters; unlike QString::fromUtf8 it keeps a U+FEFF at the start, which
// only the file's first bytes may hold as a mark.
QString FromUtf8(const QByteArray& bytes) {
    QStringDecoder decode(QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                      QStringConverter::Flag::ConvertInitialBom);
    return decode(bytes);
}

QStringList ReadUtf8Blocks(QFile& f, const QString& path) {
    QStringList blocks;
    QByteArray carry;
    bool first = true;
    while (!f.atEnd()) {
        // At most kTextBlockSize bytes decode to at most as many UTF-16 units.
        const QByteArray more = f.read(kTextBlockSize - carry.size());
        if (f.error() != QFileDevice::NoError) {
            Fail(path);
        }
        if (more.isEmpty()) {
            break;  // the file shrank while it was read
        }
        QByteArray bytes = carry + more;
        if (first) {
            first = false;
            if (bytes.startsWith(kBom)) {
                bytes.remove(0, 3);
            }
        }
        const qsizetype cut = f.atEnd() ? bytes.size() : CompleteUpTo(bytes);
        carry = bytes.mid(cut);
        bytes.truncate(cut);
        if (!bytes.isEmpty()) {
            blocks << FromUtf8(bytes);
        }
    }
    if (!carry.isEmpty()) {  // the file ended early, in the middle of a character
        blocks << FromUtf8(carry);
    }
    if (blocks.isEmpty()) {  // an empty file, or one holding only a byte-order mark
        blocks << QString();
    }
    return blocks;
}

QStringList ReadLatin1Blocks(QFile& f, const QString& path) {
    QStringList blocks;
    while (!f.atEnd()) {
        const QByteArray bytes = f.read(kTextBlockSize);
        if (f.error() != QFileDevice::NoError) {
            Fail(path);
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

}  // namespace

void Utf8Check::Feed(QByteArrayView bytes) {
    for (const char ch : bytes) {
        if (failed_) {
            return;
        }
        const auto b = static_cast<unsigned char>(ch);
        if (need_ > 0) {
            if (b < low_ || b > high_) {
                failed_ = true;
                return;
            }
            --need_;
            low_ = 0x80;
            high_ = 0xBF;
            continue;
        }
        if (b < 0x80) {
            continue;
        }
        if (b >= 0xC2 && b <= 0xDF) {
            need_ = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need_ = 2;
            low_ = b == 0xE0 ? 0xA0 : 0x80;   // no overlong form
            high_ = b == 0xED ? 0x9F : 0xBF;  // no surrogate
        } else if (b >= 0xF0 && b <= 0xF4) {
            need_ = 3;
            low_ = b == 0xF0 ? 0x90 : 0x80;   // no overlong form
            high_ = b == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
        } else {
            failed_ = true;
        }
    }
}

bool IsUtf8(QByteArrayView bytes) {
    Utf8Check check;
    check.Feed(bytes);
    return check.Valid();
}

QStringList ReadTextBlocks(const QString& path) {
    QFile f(path);
    OpenForReading(f, path);
    const bool utf8 = FileIsUtf8(f, path);
    if (!f.seek(0)) {
        Fail(path);
    }
    return utf8 ? ReadUtf8Blocks(f, path) : ReadLatin1Blocks(f, path);
}

QStringList ReadUtf8TextBlocks(const QString& path) {
    QFile f(path);
    OpenForReading(f, path);
    return ReadUtf8Blocks(f, path);
}

QStringList ReadFileToStringFSO(Prompts& prompts, const QString& path) {
    ErrorGuard guard(prompts, QStringLiteral("Main"), QStringLiteral("ReadFileToStringFSO"));
    QStringList blocks;
    if (!guard.Step(100, [&] { blocks = ReadTextBlocks(path); })) {
        blocks = QStringList{QString()};
    }
    return blocks;
}

QByteArray EncodeTextFile(const QString& text) {
    bool fits = true;
    bool ascii = true;
    for (const QChar c : text) {
        fits = fits && c.unicode() <= 0xFF;
        ascii = ascii && c.unicode() < 0x80;
    }
    if (ascii) {
        return text.toLatin1();
    }
    if (fits) {
        // Single-byte text that happens to be UTF-8 too ("Ã©") would be read back as other
        // characters; it is written as UTF-8 instead.
        QByteArray bytes = ToAnsi(text);
        if (!IsUtf8(bytes)) {
            return bytes;
        }
    }
    // A text that begins with U+FEFF keeps it: the reader drops one leading mark.
    return (text.startsWith(QChar(0xFEFF)) ? QByteArray(kBom) : QByteArray()) + text.toUtf8();
}

void SaveTextFile(const QString& text, const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw ErrorFromErrno(errno ? errno : EACCES, "Cannot create " + path, "SaveTextFile");
    }
    const QByteArray bytes = EncodeTextFile(text + "\r\n");
    if (f.write(bytes) != bytes.size() || !f.flush()) {
        const int err = errno ? errno : ENOSPC;
        f.close();
        throw ErrorFromErrno(err, "Cannot write " + path, "SaveTextFile");
    }
}
