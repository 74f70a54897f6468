/*
 * Runs the encoder as a child process and turns the exit codes of the converter and the encoder
 * into sentences for the export's outcome. Exit codes are read as follows: a negative code carries
 * a start error, a code above 128 carries the signal that ended the child, and anything else is
 * the child's own exit code. A child that gives no reason of its own is checked against a full
 * disk, and then against the last line of its error log. The encoder's log is also read for its
 * frame counter, which gives how far it has got.
 */
#include "export/ToolRuns.h"

#include <signal.h>
#include <sys/statvfs.h>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/FileRoutines.h"
#include "app/VbError.h"
#include "text/ProcessRunner.h"

namespace {

// Where a child that gives no reason of its own failed: a disk with no room left.
bool DiskIsFull(const QString& file) {
    // If statvfs fails, the disk does not count as full. f_bavail counts only the blocks an
    // ordinary user may still take. An empty folder name means the current directory.
    struct statvfs st {};
    const QByteArray folder = QFile::encodeName(GetFolderName(file));
    return ::statvfs(folder.isEmpty() ? "." : folder.constData(), &st) == 0 && st.f_bavail == 0;
}

// The last line a child wrote to its error log, without terminal control sequences.
QString LastLogLine(const QString& log) {
    QFile f(log);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    const qint64 size = f.size();
    // Only the last 4096 bytes are read, since the final line is all that is wanted.
    f.seek(std::max<qint64>(0, size - 4096));
    QByteArray tail = f.readAll();
    // Progress lines redrawn with carriage returns become separate lines, so only the last of them
    // is kept.
    tail.replace('\r', '\n');
    QString last;
    for (const QByteArray& line : tail.split('\n')) {
        QString text = QString::fromLocal8Bit(line);
        text.remove(QRegularExpression(QStringLiteral("\x1b\\[[0-9;]*[A-Za-z]")));
        text = text.trimmed();
        if (!text.isEmpty()) {
            last = text;
        }
    }
    return last;
}

}  // namespace

int WAVToMP3(const QString& encoderFolder, const QString& wav, const QString& mp3,
             ProcessCancel* cancel, const QString& errorLog) {
    int style = 0;
    return RunProcessAndWait(encoderFolder + "/lame", {QStringLiteral("-h"), wav, mp3}, &style,
                             cancel, errorLog);
}

QString ChildFailureText(const QString& what, int exitCode) {
    if (exitCode < 0) {
        return what + " could not be started: " + ErrnoText(exitCode - kStartErrorBase);
    }
    // A code of 128 plus a signal number, such as 137 for signal 9, is read as the child having
    // been ended by that signal.
    if (exitCode > 128 && exitCode < 128 + NSIG) {
        return what + " was ended: " + QString::fromLocal8Bit(::strsignal(exitCode - 128));
    }
    return what + " failed (exit code " + QString::number(exitCode) + ")";
}

QString ConverterFailureText(int exitCode, const QString& textFile) {
    // Any code from 0 to 128 falls through to the disk check.
    if (exitCode < 0 || exitCode > 128) {
        return ChildFailureText(QStringLiteral("the converter"), exitCode);
    }
    if (DiskIsFull(textFile)) {
        return ErrnoText(ENOSPC);
    }
    return QStringLiteral("the converter could not read this book");
}

QString EncoderFailureText(int exitCode, const QString& mp3, const QString& errorLog) {
    if (exitCode == 0) {
        return PathExists(mp3) ? QString() : QStringLiteral("the encoder made no MP3");
    }
    // Negative codes and codes of 128 and above skip the disk and log checks and are worded by
    // ChildFailureText.
    if (exitCode > 0 && exitCode < 128) {
        if (DiskIsFull(mp3)) {
            return ErrnoText(ENOSPC);
        }
        if (const QString said = LastLogLine(errorLog); !said.isEmpty()) {
            return "the encoder failed: " + said;
        }
    }
    return ChildFailureText(QStringLiteral("the encoder"), exitCode);
}

double EncoderLogShare(const QString& errorLog) {
    if (errorLog.isEmpty()) {
        return 0;  // an encoder in our own process keeps no log
    }
    QFile f(errorLog);
    if (!f.open(QIODevice::ReadOnly)) {
        return 0;
    }
    f.seek(std::max<qint64>(0, f.size() - 4096));
    const QString tail = QString::fromLatin1(f.readAll());
    // The last match in the tail wins. For "100/210 (48%)" the share is 100 / 210, about 0.476. A
    // zero total is ignored.
    static const QRegularExpression frames(QStringLiteral("(\\d+)/(\\d+)\\s+\\(\\s*\\d+%\\)"));
    double share = 0;
    auto matches = frames.globalMatch(tail);
    while (matches.hasNext()) {
        const QRegularExpressionMatch m = matches.next();
        const double total = m.captured(2).toDouble();
        if (total > 0) {
            share = std::clamp(m.captured(1).toDouble() / total, 0.0, 1.0);
        }
    }
    return share;
}
