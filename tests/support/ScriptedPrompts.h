#pragma once
// Prompts for tests: records every box and dialog shown and answers from a script.

#include <QStringList>
#include <deque>
#include <functional>
#include <vector>

#include "app/Prompts.h"
#include "support/QtPrint.h"

struct ShownMessage {
    QString text;
    QString title;
    MsgIcon icon;
    MsgButtons buttons;
};

class ScriptedPrompts : public Prompts {
public:
    MsgAnswer Message(const QString& text, const QString& title, MsgIcon icon,
                      MsgButtons buttons) override;
    bool ShowOpen(FileDialogState& state) override;
    bool ShowSave(FileDialogState& state) override;
    QString BrowseForFolder(const QString& prompt, const QString& startFolder) override;
    void OpenUrl(const QUrl& url) override;

    // Answers to Yes/No questions, in order; Yes when the script runs out.
    std::deque<MsgAnswer> answers;
    // Answers of file dialogs: the file name, or nullopt-like empty text for cancel.
    std::deque<QString> fileAnswers;
    std::deque<QString> folderAnswers;
    // Called while a message box is "open", for tests that act during a modal box.
    std::function<void(const ShownMessage&)> onMessage;

    std::vector<ShownMessage> messages;
    std::vector<FileDialogState> openDialogs;
    std::vector<FileDialogState> saveDialogs;
    std::vector<std::pair<QString, QString>> folderBrowses;  // prompt, start folder
    std::vector<QUrl> openedUrls;

    // Texts of the messages shown, in order.
    QStringList Texts() const;
    // Texts of the standard error reports shown, in order.
    QStringList ErrorReports() const;
};
