#pragma once
// A fresh world for each test: a temporary home with its own settings folder, desktop
// and working folder, scripted prompts, and an AppContext over them.

#include <QTemporaryDir>
#include <memory>

#include "app/AppContext.h"
#include "app/SettingsStore.h"
#include "support/ScriptedPrompts.h"

class TestEnv {
public:
    TestEnv();

    QString Root() const { return dir_.path(); }
    QString ConfigRoot() const { return dir_.path() + "/config"; }
    QString CacheRoot() const { return dir_.path() + "/cache"; }
    QString Desktop() const { return dir_.path() + "/Desktop"; }
    QString Temp() const { return ctx->TempFolder(); }
    QString SettingsFile() const { return settings->FilePath(); }

    // Writes a file (creating its folders) and returns its path.
    QString WriteFile(const QString& relative, const QByteArray& bytes) const;

    ScriptedPrompts prompts;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<AppContext> ctx;

private:
    QTemporaryDir dir_;
};

// Waits, with events running, until cond holds or timeoutMs passes. Returns cond().
bool WaitUntil(const std::function<bool()>& cond, int timeoutMs = 10000);
