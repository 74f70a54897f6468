#pragma once
// Everything modal or outward-facing that the window asks of the desktop: message boxes,
// file dialogs, the folder browser, opening a folder or address. The real one shows Qt
// dialogs; tests script the answers and record what was shown.

#include <QString>
#include <QUrl>

enum class MsgIcon { None, Warning, Question, Information, Critical };
enum class MsgButtons { Ok, YesNo };
enum class MsgAnswer { Ok, Yes, No };

// The state of the window's one shared file dialog. Its properties keep their values
// between uses; each handler sets only some of them.
struct FileDialogState {
    QString fileName;  // answer; several files come as folder, NUL, name, NUL, name ...
    QString filter;    // "Description|pattern|Description|pattern"
    QString title;
    quint32 flags = 0;
    int maxFileSize = 260;  // characters the answer may hold
};

// File dialog flags that carry meaning here.
namespace DialogFlags {
inline constexpr quint32 ReadOnly = 0x1;
inline constexpr quint32 OverwritePrompt = 0x2;
inline constexpr quint32 AllowMultiSelect = 0x200;
inline constexpr quint32 Explorer = 0x80000;
inline constexpr quint32 LongNames = 0x200000;
}  // namespace DialogFlags

// Raised by a file dialog whose answer does not fit maxFileSize.
inline constexpr int kDialogBufferTooSmall = 20476;

class Prompts {
public:
    virtual ~Prompts() = default;

    virtual MsgAnswer Message(const QString& text, const QString& title, MsgIcon icon,
                              MsgButtons buttons) = 0;
    // Both return false when the user cancels; on success state.fileName holds the answer.
    virtual bool ShowOpen(FileDialogState& state) = 0;
    virtual bool ShowSave(FileDialogState& state) = 0;
    // A folder without a trailing "/" (the root stays "/"), or an empty text on cancel.
    virtual QString BrowseForFolder(const QString& prompt, const QString& startFolder) = 0;
    // Opens a folder in the file manager or an address in the browser; never waits.
    virtual void OpenUrl(const QUrl& url) = 0;
};
