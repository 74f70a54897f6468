#pragma once
// Prompts for an unattended run: nobody is there to click. A message goes to the error
// stream as one line and is answered at once (Ok, or No to a question, which leaves
// things as they are); dialogs are cancelled; nothing is opened.

#include "app/Prompts.h"

class ConsoleReport;

class ConsolePrompts : public Prompts {
public:
    explicit ConsolePrompts(ConsoleReport& report) : report_(report) {}

    MsgAnswer Message(const QString& text, const QString& title, MsgIcon icon,
                      MsgButtons buttons) override;
    bool ShowOpen(FileDialogState& state) override;
    bool ShowSave(FileDialogState& state) override;
    QString BrowseForFolder(const QString& prompt, const QString& startFolder) override;
    void OpenUrl(const QUrl& url) override;

private:
    ConsoleReport& report_;
};
