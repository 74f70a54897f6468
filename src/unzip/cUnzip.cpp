/*
 * Implements the component on top of the binding. SetZipFile resets the entry table, and Directory
 * runs the engine in list-only mode, whose Message call-backs append rows through AddListedEntry.
 * Callers then read and select rows through the 1-based At accessors, and Unzip turns the
 * selection into include names for an extraction run. Every run goes through VBUnzip with the
 * shared options_ record, so properties set before a call shape that run.
 */
#include "unzip/cUnzip.h"

#include "app/VbError.h"

cUnzip::cUnzip(QObject* parent) : QObject(parent) {}

void cUnzip::SetZipFile(const QString& sFIle) {
    zipFile_ = sFIle;
    // Directory only appends, so clearing here keeps one archive's rows from mixing with
    // another's.
    entries_.clear();
}

const cUnzip::Entry& cUnzip::At(qint32 lIndex) const {
    // Valid numbers are 1 to FileCount; with an empty table every number raises.
    if (lIndex < 1 || lIndex > FileCount()) {
        throw VbError(9, QStringLiteral("Subscript out of range"));
    }
    return entries_[static_cast<size_t>(lIndex - 1)];
}

cUnzip::Entry& cUnzip::At(qint32 lIndex) {
    // Reuses the const overload's range check; the object is non-const here, so casting the
    // returned reference back is well defined.
    return const_cast<Entry&>(static_cast<const cUnzip*>(this)->At(lIndex));
}

qint32 cUnzip::FilePackedSize(qint32 lIndex) const {
    const Entry& e = At(lIndex);
    // Widened to 64 bits so size times factor cannot overflow; e.g. size 2000, factor 40 gives
    // 2000*40/100 = 800.
    return static_cast<qint32>(static_cast<qint64>(e.size) * e.factor / 100);
}

QString cUnzip::EntrySpec(const QString& folder, const QString& name) {
    // A lone NUL (Directory's listing folder) or an empty folder means no folder; e.g. folder
    // "a\b", name "c.txt" gives "a/b/c.txt".
    if (folder != QString(QChar(0)) && !folder.isEmpty()) {
        return QString(folder + "/" + name).replace('\\', '/');
    }
    return name;
}

void cUnzip::AddListedEntry(const QString& name, const QString& folder, const QDateTime& date,
                            qint32 size, quint32 crc, bool encrypted, qint32 factor,
                            const QString& method) {
    // SplitEntryPath gives folder entries an empty name, so they never become rows.
    if (name.isEmpty() || name == QString(QChar(0))) {
        return;
    }
    Entry e;
    e.name = name;
    e.folder = folder;
    e.date = date;
    e.size = size;
    e.crc = crc;
    e.encrypted = encrypted;
    e.factor = factor;
    e.method = method;
    e.selected = true;
    entries_.push_back(std::move(e));
}

void cUnzip::Directory() {
    options_.ZipFile = zipFile_;
    options_.UnzipFolder = QString(QChar(0));
    options_.ListOnly = 1;
    // No include or exclude names, so every entry is listed; ListOnly stays 1 in options_ until
    // Unzip resets it.
    VBUnzip(*this, options_, 0, {}, 0, {});
}

bool cUnzip::Unzip() {
    if (zipFile_.isEmpty()) {
        return false;
    }
    QStringList include;
    if (FileCount() > 0) {
        bool all = true;
        for (const Entry& e : entries_) {
            if (e.selected) {
                include << EntrySpec(e.folder, e.name);
            } else {
                all = false;
            }
        }
        // Every entry selected, or none: no names, which means all.
        if (all) {
            include.clear();
        }
    }
    // Recorded before the run, so it holds even when the engine fails.
    lastIncluded_ = include;
    options_.ZipFile = zipFile_;
    options_.ListOnly = 0;
    options_.UnzipFolder = unzipFolder_;
    const int result = VBUnzip(*this, options_, static_cast<int>(include.size()), include, 0, {});
    // The engine reports success as 0.
    return result == 0;
}

void cUnzip::GetVersion(qint32& lMajor, qint32& lMinor, qint32& lRevision, QDateTime& /*dDate*/,
                        QString& sExtraInfo) {
    // dDate is left as the caller passed it.
    EngineVersionInfo(lMajor, lMinor, lRevision, sExtraInfo);
}
