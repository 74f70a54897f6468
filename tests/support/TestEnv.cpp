/*
 * Builds each test's world under one temporary directory: it makes the folders, points the
 * user-folder environment variables at them, then creates the settings and the context in that
 * order. WaitUntil polls a condition while pumping the Qt event loop, so queued signals and
 * background results can arrive.
 */
#include "support/TestEnv.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

TestEnv::TestEnv() {
    QDir().mkpath(ConfigRoot());
    QDir().mkpath(Desktop());
    QDir().mkpath(dir_.path() + "/tmp");
    // Everything that looks up the user's folders sees this test's own.
    qputenv("HOME", dir_.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", ConfigRoot().toLocal8Bit());
    qputenv("XDG_CACHE_HOME", CacheRoot().toLocal8Bit());
    qputenv("XDG_DESKTOP_DIR", Desktop().toLocal8Bit());
    qputenv("TEMP", (dir_.path() + "/tmp").toLocal8Bit());
    // The settings store comes after the environment is set, and the context after the settings,
    // because AppContext is built over both the prompts and the settings.
    settings = std::make_unique<SettingsStore>(ConfigRoot());
    ctx = std::make_unique<AppContext>(prompts, *settings);
    // A fixed random source makes anything the context picks at random repeat from run to run.
    ctx->SetRandom([] { return 0.5; });
}

QString TestEnv::WriteFile(const QString& relative, const QByteArray& bytes) const {
    // A leading slash marks an absolute path, which is used as is; any other path is placed under
    // the test root.
    const QString path = relative.startsWith('/') ? relative : dir_.path() + "/" + relative;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) {
        f.write(bytes);
    }
    return path;
}

bool WaitUntil(const std::function<bool()>& cond, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!cond()) {
        if (deadline.hasExpired()) {
            // One last check after the deadline, so a condition that became true during the final
            // sleep still counts as met.
            return cond();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}
