#pragma once
// Small shared routines for paths, files and folders. They hold no state and show no
// messages; where a routine raises, the caller's error report shows it.

#include <QByteArray>
#include <QString>
#include <QStringList>

// File attribute bits, as the folder scan and the deletions read them.
namespace FileAttr {
inline constexpr int ReadOnly = 1;  // the owner may not write
inline constexpr int Hidden = 2;    // the name begins with "."
inline constexpr int System = 4;    // never set here
inline constexpr int Directory = 16;
inline constexpr int Archive = 32;         // every regular file
inline constexpr int ReparsePoint = 1024;  // a symbolic link
}  // namespace FileAttr

// The attribute word of an entry, without following a final symbolic link (a link to a
// folder carries both ReparsePoint and Directory). -1 when the entry cannot be read.
int GetAttr(const QString& path);

bool PathExists(const QString& path);
bool IsFolder(const QString& path);
QString GetFileName(const QString& path);
QString GetFolderName(const QString& path);
QString RemoveExtension(const QString& path);
// The path without trailing "/" characters; "/" itself stays.
QString WithoutTrailingSlash(QString path);
QString NormalizeBackslashes(const QString& path);
QString GetShortPath(const QString& path);
// Folder id 0 is the user's desktop: the path, one NUL, then blanks up to 512 characters;
// an empty text when the folder cannot be named.
QString GetSpecialFolderPath(int folderId);
// The desktop folder (else the home folder) followed by "/". Raises when neither exists.
QString GetDesktopFolder();
QString ReadWholeFile(const QString& path);
void WriteTextFile(const QString& text, const QString& path);
void SaveBytesToFile(const QByteArray& bytes, const QString& path);
void DeleteFileSafe(const QString& path);
void DeleteFileFSO(const QString& path);
void DeleteFolderTree(const QString& folder);
void RemoveFolderQuiet(const QString& folder);
bool ListContainsText(const QStringList& rows, const QString& text);
