#pragma once
// The real prompts: Qt message boxes and dialogs, and the desktop's URL handler.

#include <QPointer>
#include <QWidget>

#include "app/Prompts.h"

class QtPrompts : public Prompts {
public:
    explicit QtPrompts(QWidget* owner = nullptr) : owner_(owner) {}
    void SetOwner(QWidget* owner) { owner_ = owner; }

    MsgAnswer Message(const QString& text, const QString& title, MsgIcon icon,
                      MsgButtons buttons) override;
    bool ShowOpen(FileDialogState& state) override;
    bool ShowSave(FileDialogState& state) override;
    QString BrowseForFolder(const QString& prompt, const QString& startFolder) override;
    void OpenUrl(const QUrl& url) override;

private:
    QPointer<QWidget> owner_;
    QString lastOpenFolder_;
};

// "Text Files (*.txt)|*.txt|All Files (*.*)|*.*|" as Qt name filters.
QStringList NameFiltersFrom(const QString& filter);
