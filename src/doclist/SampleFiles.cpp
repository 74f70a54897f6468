#include "doclist/SampleFiles.h"

#include <QDir>
#include <QFile>

#include "app/AppContext.h"
#include "app/FileRoutines.h"
#include "app/SettingsStore.h"
#include "doclist/FolderScan.h"

namespace {

int CodeOf(QChar ch) {
    const char16_t u = ch.unicode();
    return u <= 0xFF ? u : '?';
}

QString Shift(const QString& text, const QString& key, int direction) {
    if (key.isEmpty()) {
        return text;
    }
    QString result;
    result.reserve(text.size());
    qsizetype p = 0;
    for (const QChar ch : text) {
        const int c = CodeOf(ch);
        const int k = CodeOf(key[p]);
        if (++p == key.size()) {
            p = 0;
        }
        int v = c + direction * k;
        // 255, not 256: codes stay in 1..255, so no scrambled character is ever NUL.
        if (v > 255) {
            v -= 255;
        } else if (v < 1) {
            v += 255;
        }
        result += QChar(v);
    }
    return result;
}

// The list travels through the settings as single-byte characters. Paths are taken in the
// file system's own bytes, so a folder whose name lies outside Latin-1 is still found again;
// for plain ASCII paths this is the same text.
QString ToSingleBytes(const QString& text) {
    return QString::fromLatin1(QFile::encodeName(text));
}

QString FromSingleBytes(const QString& text) {
    return QFile::decodeName(text.toLatin1());
}

}  // namespace

QString ScrambleText(const QString& text, const QString& key) {
    return Shift(text, key, +1);
}

QString UnscrambleText(const QString& text, const QString& key) {
    return Shift(text, key, -1);
}

QString SamplesFolder(const QString& applicationFolder) {
    return applicationFolder + QStringLiteral("/Samples");
}

QStringList SampleFileNames(const QString& folder) {
    return ListFilesInFolder(folder, QStringLiteral("*.*")).Names();
}

QString SampleListText(const QString& applicationFolder) {
    QStringList paths;
    const QString folder = SamplesFolder(applicationFolder);
    for (const QString& name : SampleFileNames(folder)) {
        paths << folder + '/' + name;
    }
    return paths.join('|');
}

void RecordSampleFiles(AppContext& ctx) {
    const QString list = SampleListText(ctx.ApplicationFolder());
    ctx.settings().Save(QString::fromLatin1(kSnapshotSetting),
                        ScrambleText(ToSingleBytes(list), QString::fromLatin1(kSampleListKey)));
}

QStringList RecordedSamples(const QString& snapshot) {
    const QString list =
        FromSingleBytes(UnscrambleText(snapshot, QString::fromLatin1(kSampleListKey)));
    if (list.isEmpty()) {
        return {};
    }
    return list.split('|');
}

QStringList ExistingRecordedSamples(const QString& snapshot) {
    QStringList existing;
    for (const QString& entry : RecordedSamples(snapshot)) {
        if (PathExists(entry)) {
            existing << entry;
        }
    }
    return existing;
}
