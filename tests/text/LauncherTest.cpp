#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "app/FileRoutines.h"
#include "app/Payloads.h"
#include "support/TestEnv.h"
#include "text/ToolSet.h"

namespace {

// The two launchers as the program runs them: ebook-convert unpacked from payload 101, lame
// written from payload 102, each in a folder of its own.
struct Launchers {
    TestEnv env;
    QString temp = env.Root() + "/work";
    QString converterDir = temp + "/calibre";
    QString encoderDir = env.Root() + "/encoder";
    QString fakeDir = env.Root() + "/fake tools";
    QString argsFile = env.Root() + "/args.txt";

    Launchers() {
        QDir().mkpath(temp);
        QStringList errors;
        UnpackToolSet(temp, [&](const QString&, const QString&, int, const VbError& e) {
            errors << e.Description();
        });
        EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
        QDir().mkpath(encoderDir);
        InstallEncoder(encoderDir);
        // Stand-ins that write down the arguments they were given, one per line.
        QDir().mkpath(fakeDir);
        const QByteArray fake = "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$ARGS_FILE\"\n";
        WriteTool(fakeDir + "/ebook-convert", fake);
        WriteTool(fakeDir + "/lame", fake);
    }

    static void WriteTool(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    }

    // Runs a launcher with the given PATH; returns its exit code, output in `out`.
    int Run(const QString& launcher, const QString& path, const QStringList& args,
            QString* out = nullptr) const {
        QProcess p;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("PATH", path);
        environment.insert("ARGS_FILE", argsFile);
        p.setProcessEnvironment(environment);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(launcher, args);
        // A launcher that runs itself never ends; that is a failure, not a hang.
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished();
            return -1;
        }
        if (out != nullptr) {
            *out = QString::fromLocal8Bit(p.readAll());
        }
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    QStringList ArgsSeen() const {
        QFile f(argsFile);
        if (!f.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
};

}  // namespace

TEST(Launchers, FindTheToolOnThePathAndPassArgumentsUnchanged) {
    Launchers l;
    ASSERT_TRUE(QFile::link(l.converterDir, l.env.Root() + "/calibre link"));
    ASSERT_TRUE(QFile::link(l.encoderDir, l.env.Root() + "/encoder link"));
    const QStringList args{"a book $(id).epub", "out `x`.txt", "--flag"};
    const struct {
        const char* name;
        QString launcher;
        QString path;
    } cases[] = {
        // Its own folder first: the launcher skips itself.
        {"converter, own folder first", l.converterDir + "/ebook-convert",
         l.converterDir + ":" + l.fakeDir},
        {"encoder, own folder first", l.encoderDir + "/lame", l.encoderDir + ":" + l.fakeDir},
        // Also when its folder is reached through a link.
        {"converter through a link", l.converterDir + "/ebook-convert",
         l.env.Root() + "/calibre link:" + l.fakeDir},
        {"encoder through a link", l.encoderDir + "/lame",
         l.env.Root() + "/encoder link:" + l.fakeDir},
        // The last entry of PATH counts, and no other program is needed for the search.
        {"converter, tool last on a bare path", l.converterDir + "/ebook-convert", l.fakeDir},
        {"encoder, tool last on a bare path", l.encoderDir + "/lame", l.fakeDir},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(l.argsFile);
        EXPECT_EQ(l.Run(c.launcher, c.path, args), 0);
        EXPECT_EQ(l.ArgsSeen(), args);
    }
}

TEST(Launchers, FallBackToTheInstalledTools) {
    Launchers l;
    QString out;
    // Only the launcher's own folder on PATH: the installed tool is found in /usr/bin.
    EXPECT_EQ(l.Run(l.converterDir + "/ebook-convert", l.converterDir, {"--version"}, &out), 0)
        << out.toStdString();
    EXPECT_TRUE(out.contains("calibre")) << out.toStdString();
    EXPECT_EQ(l.Run(l.encoderDir + "/lame", l.encoderDir, {"--version"}, &out), 0)
        << out.toStdString();
    EXPECT_TRUE(out.contains("LAME")) << out.toStdString();
}
