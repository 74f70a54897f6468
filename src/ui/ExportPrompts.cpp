/*
 * Passes every prompt through to the inner prompts. When an export is attached, only Message is
 * routed, onto the window's thread through the export's CallOnThread.
 */
#include "ui/ExportPrompts.h"

#include <memory>

#include "export/AudioExport.h"

MsgAnswer ExportPrompts::Message(const QString& text, const QString& title, MsgIcon icon,
                                 MsgButtons buttons) {
    // The answer is shared with the posted call, which runs on another thread. If that call never
    // runs, the preset Ok is returned.
    auto answer = std::make_shared<MsgAnswer>(MsgAnswer::Ok);
    Prompts* inner = &inner_;
    if (!export_) {
        return inner_.Message(text, title, icon, buttons);
    }
    export_->CallOnThread(context_.data(), [inner, answer, text, title, icon, buttons] {
        *answer = inner->Message(text, title, icon, buttons);
    });
    return *answer;
}

bool ExportPrompts::ShowOpen(FileDialogState& state) {
    return inner_.ShowOpen(state);
}

bool ExportPrompts::ShowSave(FileDialogState& state) {
    return inner_.ShowSave(state);
}

QString ExportPrompts::BrowseForFolder(const QString& prompt, const QString& startFolder) {
    return inner_.BrowseForFolder(prompt, startFolder);
}

void ExportPrompts::OpenUrl(const QUrl& url) {
    inner_.OpenUrl(url);
}
