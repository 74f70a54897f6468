/*
 * Each scripted prompt first records the call in a public vector and then answers from the front
 * of the matching deque. Tests queue their answers before they act and read the records
 * afterwards. Open and save dialogs share one queue of file answers. Every question that is more
 * than an Ok box takes the next answer from one shared queue.
 */
#include "support/ScriptedPrompts.h"

MsgAnswer ScriptedPrompts::Message(const QString& text, const QString& title, MsgIcon icon,
                                   MsgButtons buttons) {
    messages.push_back({text, title, icon, buttons});
    // The record is pushed before the callback runs, so the callback can read it as
    // messages.back() while the box counts as open.
    if (onMessage) {
        onMessage(messages.back());
    }
    // An Ok-only box consumes no scripted answer, so the queued answers line up with real
    // questions only.
    if (buttons == MsgButtons::Ok) {
        return MsgAnswer::Ok;
    }
    if (answers.empty()) {
        return MsgAnswer::Yes;
    }
    const MsgAnswer a = answers.front();
    answers.pop_front();
    return a;
}

bool ScriptedPrompts::ShowOpen(FileDialogState& state) {
    openDialogs.push_back(state);
    if (fileAnswers.empty()) {
        return false;
    }
    const QString answer = fileAnswers.front();
    fileAnswers.pop_front();
    // An empty queued name stands for Cancel: the state's file name is left as it was and false is
    // returned.
    if (answer.isEmpty()) {
        return false;
    }
    state.fileName = answer;
    return true;
}

bool ScriptedPrompts::ShowSave(FileDialogState& state) {
    saveDialogs.push_back(state);
    if (fileAnswers.empty()) {
        return false;
    }
    const QString answer = fileAnswers.front();
    fileAnswers.pop_front();
    if (answer.isEmpty()) {
        return false;
    }
    state.fileName = answer;
    return true;
}

QString ScriptedPrompts::BrowseForFolder(const QString& prompt, const QString& startFolder) {
    folderBrowses.emplace_back(prompt, startFolder);
    if (folderAnswers.empty()) {
        return {};
    }
    const QString answer = folderAnswers.front();
    folderAnswers.pop_front();
    return answer;
}

void ScriptedPrompts::OpenUrl(const QUrl& url) {
    openedUrls.push_back(url);
}

QStringList ScriptedPrompts::ErrorReports() const {
    QStringList texts;
    for (const auto& m : messages) {
        // Error reports are picked out by their fixed title alone.
        if (m.title == "Application Error") {
            texts << m.text;
        }
    }
    return texts;
}

QStringList ScriptedPrompts::Texts() const {
    QStringList texts;
    for (const auto& m : messages) {
        texts << m.text;
    }
    return texts;
}
