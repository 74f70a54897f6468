#pragma once
// Prompts for the export's thread: a message box runs on the window's thread through the
// export, which waits for the answer unless it is stopped first (then: Ok, nothing shown).
// The export asks nothing else; the other calls pass straight through.

#include <QObject>
#include <QPointer>

#include "app/Prompts.h"

class AudioExport;

class ExportPrompts : public Prompts {
public:
    ExportPrompts(Prompts& inner, QObject* windowContext)
        : inner_(inner), context_(windowContext) {}
    void Attach(AudioExport* exporter) { export_ = exporter; }

    MsgAnswer Message(const QString& text, const QString& title, MsgIcon icon,
                      MsgButtons buttons) override;
    bool ShowOpen(FileDialogState& state) override;
    bool ShowSave(FileDialogState& state) override;
    QString BrowseForFolder(const QString& prompt, const QString& startFolder) override;
    void OpenUrl(const QUrl& url) override;

private:
    Prompts& inner_;
    QPointer<QObject> context_;
    AudioExport* export_ = nullptr;
};
