#pragma once
// A small unzip component: the engine's options as properties, a table of the entries a
// listing found, a selection, extraction, and the engine's questions as events. Events are
// raised synchronously on the thread that runs Directory or Unzip.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <vector>

#include "unzip/mUnzip.h"

class cUnzip : public QObject {
    Q_OBJECT

public:
    explicit cUnzip(QObject* parent = nullptr);

    bool ExtractOnlyNewer() const { return options_.ExtractOnlyNewer != 0; }
    void SetExtractOnlyNewer(bool bState) { options_.ExtractOnlyNewer = bState ? 1 : 0; }
    bool SpaceToUnderScore() const { return options_.SpaceToUnderScore != 0; }
    void SetSpaceToUnderScore(bool bState) { options_.SpaceToUnderScore = bState ? 1 : 0; }
    bool PromptToOverwrite() const { return options_.PromptToOverwrite != 0; }
    void SetPromptToOverwrite(bool bState) { options_.PromptToOverwrite = bState ? 1 : 0; }
    bool TestZip() const { return options_.TestZip != 0; }
    void SetTestZip(bool bState) { options_.TestZip = bState ? 1 : 0; }
    bool UseFolderNames() const { return options_.UseFolderNames != 0; }
    void SetUseFolderNames(bool bState) { options_.UseFolderNames = bState ? 1 : 0; }
    bool OverwriteExisting() const { return options_.OverwriteExisting != 0; }
    void SetOverwriteExisting(bool bState) { options_.OverwriteExisting = bState ? 1 : 0; }
    bool ConvertCRToCRLF() const { return options_.ConvertCRToCRLF != 0; }
    void SetConvertCRToCRLF(bool bState) { options_.ConvertCRToCRLF = bState ? 1 : 0; }
    bool CaseSensitiveFileNames() const { return options_.CaseSensitiveFileNames != 0; }
    void SetCaseSensitiveFileNames(bool bState) {
        options_.CaseSensitiveFileNames = bState ? 1 : 0;
    }
    qint32 MessageLevel() const { return options_.MessageLevel; }
    void SetMessageLevel(qint32 eLevel) { options_.MessageLevel = eLevel; }

    QString ZipFile() const { return zipFile_; }
    // Also empties the entry table.
    void SetZipFile(const QString& sFIle);
    QString UnzipFolder() const { return unzipFolder_; }
    void SetUnzipFolder(const QString& sFolder) { unzipFolder_ = sFolder; }

    qint32 FileCount() const { return static_cast<qint32>(entries_.size()); }
    // Entries are numbered from 1; any other number raises "Subscript out of range".
    QString Filename(qint32 lIndex) const { return At(lIndex).name; }
    QString FileDirectory(qint32 lIndex) const { return At(lIndex).folder; }
    qint32 FileSize(qint32 lIndex) const { return At(lIndex).size; }
    qint32 FileCompressionRatio(qint32 lIndex) const { return At(lIndex).factor; }
    quint32 FileCRC(qint32 lIndex) const { return At(lIndex).crc; }
    qint32 FilePackedSize(qint32 lIndex) const;
    QDateTime FileDate(qint32 lIndex) const { return At(lIndex).date; }
    QString FileCompressionMethod(qint32 lIndex) const { return At(lIndex).method; }
    bool FileEncrypted(qint32 lIndex) const { return At(lIndex).encrypted; }
    bool FileSelected(qint32 lIndex) const { return At(lIndex).selected; }
    void SetFileSelected(qint32 lIndex, bool bState) { At(lIndex).selected = bState; }

    // Lists the archive's entries into the table (appending to what is there).
    void Directory();
    // Extracts the selected entries (all when none or all are selected). True when the
    // engine reports success; false without a ZipFile.
    bool Unzip();
    void GetVersion(qint32& lMajor, qint32& lMinor, qint32& lRevision, QDateTime& dDate,
                    QString& sExtraInfo);

    // The engine's form of an entry's name: folder "/" name.
    static QString EntrySpec(const QString& folder, const QString& name);
    // The record passed to the engine (for inspection).
    const UnzipOptions& Options() const { return options_; }
    // Names sent by the last Unzip (empty for all).
    const QStringList& LastIncluded() const { return lastIncluded_; }

    // For the binding only.
    void AddListedEntry(const QString& name, const QString& folder, const QDateTime& date,
                        qint32 size, quint32 crc, bool encrypted, qint32 factor,
                        const QString& method);
    void RaiseCancel(const QString& sMsg, bool& bCancel) { emit Cancel(sMsg, bCancel); }
    void RaiseOverwritePrompt(const QString& sFIle, int& eResponse) {
        emit OverwritePrompt(sFIle, eResponse);
    }
    void RaisePasswordRequest(QString& sPassword, bool& bCancel) {
        emit PasswordRequest(sPassword, bCancel);
    }
    void RaiseProgress(qint32 lCount, const QString& sMsg) { emit Progress(lCount, sMsg); }

signals:
    void Cancel(const QString& sMsg, bool& bCancel);
    void OverwritePrompt(const QString& sFIle, int& eResponse);
    void PasswordRequest(QString& sPassword, bool& bCancel);
    void Progress(qint32 lCount, const QString& sMsg);

private:
    struct Entry {
        QString name;
        QString folder;
        qint32 size = 0;
        qint32 factor = 0;
        QString method;
        QDateTime date;
        quint32 crc = 0;
        bool encrypted = false;
        bool selected = true;
    };
    const Entry& At(qint32 lIndex) const;
    Entry& At(qint32 lIndex);

    UnzipOptions options_;
    QString zipFile_;
    QString unzipFolder_;
    std::vector<Entry> entries_;
    QStringList lastIncluded_;
};
