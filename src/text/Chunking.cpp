/*
 * Cuts the input into numbered chunk files by streaming it through ChunkWriter: each line is read
 * without its terminator, cleaned with TextForSpeech and appended to the open chunk. Once the
 * chunk's line counter or character count reaches the rate's limits, that chunk is closed and the
 * next one opened. Each stage runs as a numbered ErrorGuard step, and open or write failures are
 * raised as VbError.
 */
#include "text/Chunking.h"

#include <QFile>

#include "app/ErrorReport.h"
#include "app/FileRoutines.h"
#include "app/VbError.h"
#include "text/TextCleaning.h"

ChunkLimits ChunkLimitsForRate(int rate) {
    // Normal and faster rates share the largest limits, and each step slower takes 125 lines and
    // 45 KiB off: rate -4 gives 800 lines and 320 × 1024 = 327,680 characters.
    if (rate >= 0) {
        return {1300, 500 * 1024};
    }
    return {1300 + 125 * rate, (500 + 45 * rate) * 1024};
}

QString ChunkFileName(const QString& inputPath, int index) {
    return RemoveExtension(inputPath) + QStringLiteral("%1").arg(index, 3, 10, QChar('0')) + ".txt";
}

namespace {

class ChunkWriter {
public:
    explicit ChunkWriter(QString inputPath) : inputPath_(std::move(inputPath)) {}

    void Open(int index) {
        // Closing first lets one QFile move from chunk to chunk, and Truncate empties a chunk file
        // of the same name left by an earlier run.
        file_.close();
        file_.setFileName(ChunkFileName(inputPath_, index));
        if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            throw VbError(ErrorNumber::PathFileAccess,
                          "Cannot create " + file_.fileName() + ": " + file_.errorString());
        }
    }

    void Append(const QString& text) {
        const QByteArray bytes = text.toUtf8();
        if (file_.write(bytes) != bytes.size()) {
            throw VbError(ErrorNumber::PathFileAccess,
                          "Cannot write " + file_.fileName() + ": " + file_.errorString());
        }
    }

    void Close() {
        if (file_.isOpen() && !file_.flush()) {
            // Taken before close, so the message gives the flush's reason.
            const QString why = file_.errorString();
            file_.close();
            throw VbError(ErrorNumber::PathFileAccess,
                          "Cannot write " + file_.fileName() + ": " + why);
        }
        file_.close();
    }

private:
    QString inputPath_;
    QFile file_;
};

// The converter writes UTF-8; a byte that is not UTF-8 becomes U+FFFD, which cleaning turns
// into a space. A line is whole, so no character is split.
QString ReadLineWithoutTerminator(QFile& input) {
    // A byte-order mark can only lead the first line, so it is stripped only when reading starts
    // at offset 0.
    const bool first = input.pos() == 0;
    QByteArray line = input.readLine();
    if (first && line.startsWith("\xEF\xBB\xBF")) {
        line.remove(0, 3);
    }
    // The newline goes first and then the carriage return, so both LF and CRLF endings are
    // removed.
    if (line.endsWith('\n')) {
        line.chop(1);
    }
    if (line.endsWith('\r')) {
        line.chop(1);
    }
    return QString::fromUtf8(line);
}

}  // namespace

int CutTextFileFSO(const QString& path, int rate, ErrorGuard& guard) {
    const ChunkLimits limits = ChunkLimitsForRate(rate);
    int i = 1;
    int j = 1;
    qint64 c = 0;
    ChunkWriter chunk(path);
    QFile input(path);
    guard.Step(102, [&] {
        if (!input.open(QIODevice::ReadOnly)) {
            throw VbError(ErrorNumber::FileNotFound,
                          "Cannot open " + path + ": " + input.errorString());
        }
    });
    guard.Step(104, [&] { chunk.Open(i); });
    guard.Step(106, [&] {
        // isOpen keeps the loop from running when the input never opened.
        while (input.isOpen() && !input.atEnd()) {
            QString line = ReadLineWithoutTerminator(input);
            line.remove(QStringLiteral("&#xa0;"));  // before cleaning, which would split it
            line = TextForSpeech(line);
            chunk.Append(line);
            // c counts the UTF-16 units of the cleaned line, not the bytes written.
            c += line.size();
            ++j;
            // j starts at 1 and grows after each line, so with 1300 lines a chunk closes after its
            // 1299th line. A close on the input's last line still opens an empty next chunk, and i
            // counts it.
            if (j >= limits.lines || c >= limits.chars) {
                ++i;
                chunk.Close();
                chunk.Open(i);
                j = 1;
                c = 0;
            }
        }
    });
    guard.Step(108, [&] { chunk.Close(); });
    input.close();
    DeleteFileSafe(path);
    return i;
}
