/*
 * Checks a program installed on the system rather than the build tree, found through
 * VOCALYRE_INSTALLED_PROGRAM or a default path. One test runs it with --version. The other starts
 * its window on the offscreen platform with home, config and temp folders redirected into a
 * temporary directory. It polls until the converter is unpacked and a Snapshot setting is written,
 * then stops the window and compares the recorded sample paths with the data folder beside the
 * binary.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "app/SettingsStore.h"
#include "doclist/SampleFiles.h"
#include "support/QtPrint.h"
#include "support/TestEnv.h"

// Run by CI against an installed Vocalyre (the Debian package):
//   installed_program_check [--gtest options]   with VOCALYRE_INSTALLED_PROGRAM=/usr/bin/vocalyre
// The installed window starts on the offscreen platform, paints (which unpacks its converter)
// and records the sample files it found in its own data folder.

namespace {

// An unset or empty variable falls back to the default path.
QString Program() {
    const QString program = qEnvironmentVariable("VOCALYRE_INSTALLED_PROGRAM");
    return program.isEmpty() ? QStringLiteral("/usr/bin/vocalyre") : program;
}

TEST(InstalledProgram, PrintsItsVersion) {
    QProcess p;
    p.start(Program(), {"--version"});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(p.readAllStandardOutput().startsWith("vocalyre ")) << Program().toStdString();
}

TEST(InstalledProgram, TheWindowStartsAndFindsItsSamples) {
    QTemporaryDir home;
    const QString config = home.path() + "/config";
    const QString temp = home.path() + "/tmp";
    ASSERT_TRUE(QDir().mkpath(config) && QDir().mkpath(temp));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", config);
    env.insert("TEMP", temp);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess window;
    window.setProcessEnvironment(env);
    window.setProcessChannelMode(QProcess::ForwardedChannels);
    window.start(Program(), {});
    ASSERT_TRUE(window.waitForStarted(60000)) << window.errorString().toStdString();

    // The converter is expected in a folder named with the numeric user id from getuid, inside the
    // redirected temp folder.
    const QString converter =
        QString("%1/vocalyre-%2/calibre/ebook-convert").arg(temp).arg(getuid());
    // Polls for up to 120 seconds until all three hold at once: the window is still running, the
    // converter is executable and the Snapshot setting is non-empty; a SettingsStore is built on
    // each poll.
    const bool started = WaitUntil(
        [&] {
            return window.state() == QProcess::Running && QFileInfo(converter).isExecutable() &&
                   !SettingsStore(config).Get("Snapshot", QString()).isEmpty();
        },
        120000);
    // The state is sampled before terminate, so this records whether the window stayed up on its
    // own.
    const bool stillRunning = window.state() == QProcess::Running;
    window.terminate();
    window.waitForFinished(30000);
    // The assertions come after terminate and waitForFinished, so a failing check does not return
    // while the window process is still running.
    ASSERT_TRUE(started) << "the window never painted or never looked for its samples";
    EXPECT_TRUE(stillRunning);

    // canonicalPath resolves symlinks, so the data folder is share/vocalyre beside the real
    // binary's folder; /usr/bin/vocalyre gives /usr/share/vocalyre.
    const QString data =
        QDir::cleanPath(QFileInfo(Program()).canonicalPath() + "/../share/vocalyre");
    QStringList samples = RecordedSamples(SettingsStore(config).Get("Snapshot", QString()));
    // Sorting makes the comparison ignore the order in which the window found the samples.
    samples.sort();
    EXPECT_EQ(samples, QStringList({data + "/Samples/A Small Guide to Listening.epub",
                                    data + "/Samples/The Lamplighter of Fenwick Row.epub",
                                    data + "/Samples/Welcome to Vocalyre.txt"}));
    for (const QString& sample : samples) {
        EXPECT_TRUE(QFileInfo(sample).isFile()) << sample.toStdString();
    }
}

}  // namespace
