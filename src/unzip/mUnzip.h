#pragma once
// The binding between the cUnzip component and the unzip engine: the option record, the
// name tables and the call-back record, one engine run, and the call-backs that turn the
// engine's questions and reports into the component's events.

#include <QString>
#include <QStringList>
#include <array>
#include <vector>

class cUnzip;

// The component's option record: fifteen numbers and the two texts.
struct UnzipOptions {
    qint32 ExtractOnlyNewer = 0;
    qint32 SpaceToUnderScore = 0;
    qint32 PromptToOverwrite = 0;
    qint32 MessageLevel = 0;
    qint32 Reserved5 = 0;
    qint32 TestZip = 0;
    qint32 ListOnly = 0;
    qint32 Reserved8 = 0;
    qint32 Reserved9 = 0;
    qint32 UseFolderNames = 0;
    qint32 OverwriteExisting = 0;
    qint32 ConvertCRToCRLF = 0;
    qint32 Reserved13 = 0;
    qint32 CaseSensitiveFileNames = 0;  // the engine's case flag: 1 matches names without case
    qint32 Reserved15 = 0;
    QString ZipFile;
    QString UnzipFolder;
};

inline constexpr int kMaxUnzipNames = 1023;

// 1024 pointers: the names, then one empty text as terminator, then null pointers.
struct UnzipNameTable {
    std::array<const char*, kMaxUnzipNames + 1> pointers{};
    std::vector<QByteArray> storage;
};

// Raises VbError (source "<program>.VBUnzip") for more than 1,023 names.
void FillNameTable(UnzipNameTable& table, const QStringList& names);

// One engine run for the component; the engine's result is returned unchanged. A failure
// is raised again with the source "<program>.VBUnzip".
int VBUnzip(cUnzip& component, UnzipOptions& options, int includeCount,
            const QStringList& includeList, int excludeCount, const QStringList& excludeList);

// The component whose run is in progress on this thread (kept after a successful run).
cUnzip* CurrentUnzip();
// True once the user declined a password in the current run.
bool PasswordRefused();

// The call-backs handed to the engine.
int OnEnginePrint(const char* text, unsigned long length);
int OnEngineReplace(char* name);
int OnEnginePassword(char* buffer, int size, const char* zipFile, const char* entry);
void OnEngineMessage(unsigned long uncompressed, unsigned long compressed, unsigned factor,
                     unsigned month, unsigned day, unsigned year, unsigned hour, unsigned minute,
                     char c, const char* name, const char* method, unsigned long crc, char flag);
int OnEngineService(const char* name, unsigned long count);

// The separator here is "/" already, so the text stays as it is; returns the position
// (from 1) just after the last separator, or 1 when there is none.
int SlashesToBackslashes(const QString& text);
// An entry name as folder and file name; a folder entry gives an empty file name.
void SplitEntryPath(const QString& entryName, QString& folder, QString& name);

// The engine's version: major, minor, revision and its extra text (10 characters).
void EngineVersionInfo(qint32& major, qint32& minor, qint32& revision, QString& extraInfo);
