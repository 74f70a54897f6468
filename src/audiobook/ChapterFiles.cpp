/*
 * Writes a book as a folder holding one audio file per chapter and an .m3u8 playlist.
 * ChapterFileName makes each numbered, sanitized name, and WriteChapterFiles turns the chapter
 * times into track spans. The AudiobookFile then writes each span into a temporary folder, which
 * is moved over the target at the end.
 */
#include "audiobook/ChapterFiles.h"

#include <stdlib.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <cerrno>
#include <cstdio>

#include "app/FileRoutines.h"
#include "app/VbError.h"
#include "epub/EpubInfo.h"

// The number is padded to 2 digits, or 3 when total is 100 or more: chapter 7 of 120 with ".mp3"
// gives "007 - Title.mp3".
QString ChapterFileName(int number, int total, const QString& title, const QString& extension) {
    QString safe;
    for (const QChar c : title) {
        safe += c == QLatin1Char('/')                  ? QChar('-')
                : c.category() == QChar::Other_Control ? QChar(' ')
                                                       : c;
    }
    // simplified() folds runs of whitespace into single spaces, including those left by replaced
    // control characters, before the cut to 120.
    safe = safe.simplified().left(120).trimmed();
    while (safe.startsWith(QLatin1Char('.'))) {
        safe.remove(0, 1);  // never a hidden file
    }
    if (safe.isEmpty()) {
        safe = QStringLiteral("Chapter %1").arg(number);
    }
    const int width = total >= 100 ? 3 : 2;
    return QStringLiteral("%1 - ").arg(number, width, 10, QChar('0')) + safe + extension;
}

void WriteChapterFiles(const AudiobookFile& file, const AudiobookContent& content,
                       const QString& folder) {
    const QString parent = GetFolderName(folder);
    const QString bookName = QFileInfo(folder).fileName();
    // mkdtemp replaces the six X's with a unique suffix and creates the folder, so the book is
    // built beside its target under a name no other run shares.
    QByteArray pattern = QFile::encodeName(parent + ".vocalyre-XXXXXX");
    if (!::mkdtemp(pattern.data())) {
        throw ErrorFromErrno(errno, "Cannot write " + folder);
    }
    const QString made = QFile::decodeName(pattern);
    // kept turns true only once the whole folder has been moved into place; on any throw or
    // partial move, the guard deletes what is left of the temporary folder.
    bool kept = false;
    const auto cleanup = qScopeGuard([&] {
        if (!kept) {
            QDir(made).removeRecursively();
        }
    });

    struct Track {
        QString title;
        qint64 fromMs = 0;
        qint64 toMs = -1;
    };
    std::vector<Track> tracks;
    // The first track starts at 0 so the text before the first heading belongs to it, and each
    // track ends where the next one starts. Starts 5000 and 60000 give tracks 0–60000 and
    // 60000–end.
    if (content.details && !content.chapters.empty()) {
        for (size_t i = 0; i < content.chapters.size(); ++i) {
            const ChapterTime& c = content.chapters[i];
            tracks.push_back(
                {c.title, i == 0 ? 0 : c.startMs,
                 i + 1 < content.chapters.size() ? content.chapters[i + 1].startMs : c.endMs});
        }
        tracks.back().toMs = -1;  // the last takes the audio to its end
    } else {
        tracks.push_back({content.info.title.isEmpty() ? bookName : content.info.title, 0, -1});
    }

    QString playlist = QStringLiteral("#EXTM3U\n");
    QStringList names;
    const int total = static_cast<int>(tracks.size());
    for (int i = 0; i < total; ++i) {
        const Track& t = tracks[static_cast<size_t>(i)];
        AudiobookContent one = content;
        one.chapters.clear();
        // Track times are in microseconds (ms × 1000), and -1 still means up to the end of the
        // audio.
        one.track = AudiobookContent::Track{t.title, i + 1, total, t.fromMs * 1000,
                                            t.toMs < 0 ? -1 : t.toMs * 1000};
        const QString name = ChapterFileName(i + 1, total, t.title, file.Extension());
        file.Write(one, made + "/" + name);
        names << name;
        const qint64 endMs = t.toMs >= 0                 ? t.toMs
                             : !content.chapters.empty() ? content.chapters.back().endMs
                                                         : -1000;
        // Lengths are rounded to whole seconds: 0 to 90400 ms gives 90. With no known end, endMs
        // is -1000, which yields -1, the playlist's unknown length.
        const qint64 seconds = endMs >= 0 ? (endMs - t.fromMs + 500) / 1000 : -1;
        playlist += QStringLiteral("#EXTINF:%1,%2\n%3\n").arg(seconds).arg(t.title, name);
    }
    const QString list = bookName + ".m3u8";
    {
        QFile f(made + "/" + list);
        if (!f.open(QIODevice::WriteOnly) || f.write(playlist.toUtf8()) < 0 || !f.flush()) {
            throw VbError(ErrorNumber::PathFileAccess,
                          "Cannot write " + folder + "/" + list + ": " + f.errorString(), {},
                          f.errorString());
        }
    }
    names << list;

    // rename of a whole folder succeeds only when the target is absent or empty; a non-empty
    // target fails with EEXIST or ENOTEMPTY.
    if (::rename(QFile::encodeName(made).constData(), QFile::encodeName(folder).constData()) == 0) {
        kept = true;
        return;
    }
    if (errno != EEXIST && errno != ENOTEMPTY) {
        throw ErrorFromErrno(errno, "Cannot write " + folder);
    }
    // The folder is there already: each file replaces its namesake whole.
    for (const QString& name : names) {
        if (::rename(QFile::encodeName(made + "/" + name).constData(),
                     QFile::encodeName(folder + "/" + name).constData()) != 0) {
            throw ErrorFromErrno(errno, "Cannot write " + folder + "/" + name);
        }
    }
}
