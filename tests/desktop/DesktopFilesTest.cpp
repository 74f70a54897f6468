/*
 * Installs the build tree once per suite into a temporary prefix whose path holds a space and
 * non-ASCII letters, then checks what landed there. SetUpTestSuite runs the cmake install and
 * keeps its exit code and log, and each test's SetUp stops that test when the install failed. The
 * tests check that nothing is written outside the prefix. They also check that the menu entry and
 * metainfo pass their external validators and name installed files, that the installed PNGs match
 * the window icon pixel for pixel, and that the man page decompresses and lists the command
 * options.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include "support/QtPrint.h"
#include "ui/Form1.h"

// What an installed Vocalyre puts on the desktop: installed under an awkward prefix, every
// file is where the desktop looks for it, agrees with the others, and passes the
// validators the software centres and menus use.

namespace {

const QString kAppId = QStringLiteral(VOCALYRE_APP_ID);

// Parses the comma-separated size list fixed at build time; for example "16,32,48" gives {16, 32,
// 48}, and a piece that is not a number becomes 0 through toInt.
QList<int> IconSizes() {
    QList<int> sizes;
    for (const QString& size : QStringLiteral(VOCALYRE_ICON_SIZES).split(',')) {
        sizes << size.toInt();
    }
    return sizes;
}

// Result of one child process: code stays -1 unless the process exited normally, so any comparison
// against 0 fails on a timeout or crash; output holds stdout and stderr merged.
struct Outcome {
    int code = -1;
    QByteArray output;
};

Outcome RunProgram(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    Outcome run;
    // Waits up to 180 seconds, and only a normal exit sets the code. Output is read in every case,
    // so failure messages still show whatever was printed.
    if (p.waitForFinished(180000) && p.exitStatus() == QProcess::NormalExit) {
        run.code = p.exitCode();
    }
    run.output = p.readAll();
    return run;
}

// Converting both sides to premultiplied ARGB makes an image loaded from PNG and one rendered from
// the icon compare equal whenever their pixels match, whatever format each came in.
QImage Premultiplied(const QImage& image) {
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

class InstalledDesktopFiles : public ::testing::Test {
protected:
    // The prefix sits one level below the temporary root rather than at it, so the first test can
    // spot files installed beside the prefix; the space and accented letters test how install
    // paths are quoted and encoded.
    static void SetUpTestSuite() {
        prefixRoot_ = new QTemporaryDir;
        prefix_ = prefixRoot_->path() + "/opt/Vocalyre Ünïcode";
        installLog_ = new Outcome(
            RunProgram(QStringLiteral(VOCALYRE_CMAKE_COMMAND),
                       {"--install", QStringLiteral(VOCALYRE_BINARY_DIR), "--prefix", prefix_}));
    }
    static void TearDownTestSuite() {
        delete installLog_;
        delete prefixRoot_;
    }
    // An ASSERT in SetUp ends the test before its body runs, so every test reports the install log
    // instead of failures that follow from a broken install.
    void SetUp() override { ASSERT_EQ(installLog_->code, 0) << installLog_->output.toStdString(); }

    static QString Share(const QString& relative) { return prefix_ + "/share/" + relative; }

    static QTemporaryDir* prefixRoot_;
    static QString prefix_;
    static Outcome* installLog_;
};

QTemporaryDir* InstalledDesktopFiles::prefixRoot_ = nullptr;
QString InstalledDesktopFiles::prefix_;
Outcome* InstalledDesktopFiles::installLog_ = nullptr;

TEST_F(InstalledDesktopFiles, NothingLandsOutsideThePrefix) {
    // Every file below the prefix root is below the prefix itself.
    QDirIterator it(prefixRoot_->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    // The file count keeps the loop from passing vacuously: an empty install would meet every
    // startsWith check.
    int files = 0;
    while (it.hasNext()) {
        const QString file = it.next();
        EXPECT_TRUE(file.startsWith(prefix_ + "/")) << file.toStdString();
        ++files;
    }
    EXPECT_GT(files, 10);
    const Outcome version = RunProgram(prefix_ + "/bin/vocalyre", {"--version"});
    EXPECT_EQ(version.code, 0);
    // Literal concatenation builds the exact expected line, so the version and the trailing
    // newline must match byte for byte.
    EXPECT_EQ(version.output, QByteArray("vocalyre " VOCALYRE_PROJECT_VERSION "\n"));
}

TEST_F(InstalledDesktopFiles, TheMenuEntryValidatesAndNamesTheInstalledProgramAndIcon) {
    const QString entry = Share("applications/" + kAppId + ".desktop");
    ASSERT_TRUE(QFileInfo(entry).isFile()) << entry.toStdString();
    const Outcome validate = RunProgram(QStringLiteral(VOCALYRE_DESKTOP_FILE_VALIDATE), {entry});
    EXPECT_EQ(validate.code, 0) << validate.output.toStdString();
    // The output is scanned as well as the exit code, so any reported error fails the test even
    // when the validator exits with 0.
    EXPECT_FALSE(validate.output.contains("error")) << validate.output.toStdString();

    QSettings desktop(entry, QSettings::IniFormat);
    desktop.beginGroup("Desktop Entry");
    // The program the menu starts is the one installed, and it is given the chosen files.
    const QStringList exec = desktop.value("Exec").toString().split(' ');
    ASSERT_EQ(exec.size(), 2);
    // exec[0] is joined to the prefix's bin folder, so Exec must name the program bare rather than
    // by an absolute path.
    EXPECT_TRUE(QFileInfo(prefix_ + "/bin/" + exec[0]).isExecutable()) << exec[0].toStdString();
    EXPECT_EQ(exec[1], "%F") << "several files and folders, as local paths";
    EXPECT_TRUE(desktop.value("MimeType").toString().split(';').contains("application/epub+zip"));
    // The icon name resolves in the hicolor theme at every size and as a scalable image.
    const QString icon = desktop.value("Icon").toString();
    EXPECT_EQ(icon, kAppId);
    EXPECT_TRUE(QFileInfo(Share("icons/hicolor/scalable/apps/" + icon + ".svg")).isFile());
    for (int size : IconSizes()) {
        const QString png = Share(QString("icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(icon));
        const QImage image(png);
        ASSERT_FALSE(image.isNull()) << png.toStdString();
        // The alpha probe below sits at the horizontal middle, one fifth up from the bottom; for
        // size 48 that is pixel (24, 39) by integer division.
        EXPECT_EQ(image.size(), QSize(size, size)) << png.toStdString();
        // Drawn, not blank: the tile is opaque in the middle.
        EXPECT_EQ(qAlpha(image.pixel(size / 2, size - size / 5)), 255) << png.toStdString();
    }
}

TEST_F(InstalledDesktopFiles, TheWindowIconIsTheInstalledIconAtEverySize) {
    const QIcon icon = Form1::ApplicationIcon();
    for (int size : IconSizes()) {
        // Each size must be listed in availableSizes, so the pixmap compared is the one stored for
        // that size.
        EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size))) << size;
        const QImage installed(
            Share(QString("icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(kAppId)));
        const QImage shown = icon.pixmap(size, size).toImage();
        ASSERT_FALSE(shown.isNull()) << size;
        EXPECT_TRUE(Premultiplied(shown) == Premultiplied(installed)) << size;
    }
}

TEST_F(InstalledDesktopFiles, TheSoftwareCentreDescriptionValidatesAndPointsAtRealFiles) {
    const QString metainfo = Share("metainfo/" + kAppId + ".metainfo.xml");
    ASSERT_TRUE(QFileInfo(metainfo).isFile()) << metainfo.toStdString();
    const Outcome validate =
        RunProgram(QStringLiteral(VOCALYRE_APPSTREAMCLI), {"validate", "--no-net", metainfo});
    EXPECT_EQ(validate.code, 0) << validate.output.toStdString();

    QFile file(metainfo);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    QString launchable, screenshot, release;
    QSize screenshotSize;
    // Only start tags are examined, and a later launchable, release or image overwrites an earlier
    // one, so with several releases the version checked is that of the last one in the file.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) {
            continue;
        }
        if (xml.name() == QLatin1String("launchable")) {
            launchable = xml.readElementText();
        } else if (xml.name() == QLatin1String("release")) {
            release = xml.attributes().value("version").toString();
        } else if (xml.name() == QLatin1String("image")) {
            // A missing width or height becomes 0 through toInt, so the size check would then fail
            // against any real image.
            screenshotSize = QSize(xml.attributes().value("width").toInt(),
                                   xml.attributes().value("height").toInt());
            screenshot = xml.readElementText();
        }
    }
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_TRUE(QFileInfo(Share("applications/" + launchable)).isFile())
        << launchable.toStdString();
    EXPECT_EQ(release, VOCALYRE_PROJECT_VERSION);

    // The screenshot is a file of this repository, named by its path after the branch.
    const QRegularExpressionMatch inRepository =
        QRegularExpression("/raw/HEAD/(.+)$").match(screenshot);
    ASSERT_TRUE(inRepository.hasMatch()) << screenshot.toStdString();
    // The part of the URL after /raw/HEAD/ is treated as a path in the source tree; for example
    // ".../raw/HEAD/docs/shot.png" is loaded from docs/shot.png under the source folder.
    const QImage image(QStringLiteral(VOCALYRE_SOURCE_DIR) + "/" + inRepository.captured(1));
    ASSERT_FALSE(image.isNull()) << screenshot.toStdString();
    EXPECT_EQ(image.size(), screenshotSize);
}

TEST_F(InstalledDesktopFiles, TheManPageIsInstalledCompressed) {
    const QString page = Share("man/man1/vocalyre.1.gz");
    // gzip -dc writes the decompressed page to stdout, and a missing or uncompressed file makes it
    // exit non-zero.
    const Outcome text = RunProgram("gzip", {"-dc", page});
    ASSERT_EQ(text.code, 0) << text.output.toStdString();
    EXPECT_TRUE(text.output.startsWith(".TH VOCALYRE 1 ")) << text.output.left(80).toStdString();
    // Both ways in: the window with files, and the export command with each of its options.
    for (const char* needed : {"BOOK_OR_FOLDER", "export", "voices", "\\-\\-out", "\\-\\-voice",
                               "\\-\\-rate", "\\-\\-volume", "\\-\\-jobs", "\\-\\-skip\\-existing",
                               "\\-\\-quiet", "\\-\\-help", "\\-\\-version"}) {
        // Options are searched in roff form, where each hyphen is escaped as backslash-minus, so
        // the page must use escaped dashes for these matches to hit.
        EXPECT_TRUE(text.output.contains(needed)) << needed;
    }
}

}  // namespace
