#include "app/WorkingFolder.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QStringList>
#include <cerrno>

#include "app/AppContext.h"
#include "app/FileRoutines.h"

QString ResolveTempFolder(QString* problem) {
    QString base = qEnvironmentVariable("TEMP");
    if (base.isEmpty()) {
        base = qEnvironmentVariable("TMPDIR");
    }
    if (base.isEmpty()) {
        base = QStringLiteral("/tmp");
    }
    while (base.size() > 1 && base.endsWith('/')) {
        base.chop(1);
    }
    const QString folder =
        (base == "/" ? QString() : base) + "/vocalyre-" + QString::number(::getuid());
    const QByteArray native = QFile::encodeName(folder);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        if (problem) {
            *problem = QStringLiteral("cannot be created");
        }
        return folder;
    }
    struct stat st {};
    QString why;
    if (::lstat(native.constData(), &st) != 0) {
        why = QStringLiteral("cannot be read");
    } else if (S_ISLNK(st.st_mode)) {
        why = QStringLiteral("is a symbolic link");
    } else if (!S_ISDIR(st.st_mode)) {
        why = QStringLiteral("is not a folder");
    } else if (st.st_uid != ::getuid()) {
        why = QStringLiteral("belongs to another user");
    } else if ((st.st_mode & 0077) != 0) {
        ::chmod(native.constData(), 0700);
    }
    if (problem) {
        *problem = why;
    }
    return folder;
}

QString TempFolderWarningText(const QString& tempFolder) {
    const QString p = QStringLiteral("\r\n");
    return "Software cannot access your TEMP folder." + p + p +
           "It needs to access the TEMP folder to work correctly." + p + p +
           "Please delete files in your" + p + p + tempFolder + p + p + "folder" + p + p +
           "Please email " + VOCALYRE_SUPPORT_EMAIL + " if you have any questions.";
}

bool TestTempFolder(AppContext& ctx) {
    bool result = false;
    const QString path = NormalizeBackslashes(ctx.TempFolder() + "/TempTest.txt");
    const QString text = QStringLiteral("Brindlewick Temp Folder Test file");
    bool pending = !ctx.TempFolderProblem().isEmpty();
    QString echo;
    DeleteFileSafe(path);
    try {
        WriteTextFile(text, path);
    } catch (...) {
        pending = true;
    }
    try {
        if (PathExists(path)) {
            echo = ReadWholeFile(path);
            echo.replace("\r\n", "");
            echo.remove('\r');
            echo.remove('\n');
            echo = echo.trimmed();
        }
    } catch (...) {
        pending = true;
    }
    DeleteFileSafe(path);
    if (!pending && !text.isEmpty() && !echo.isEmpty() && echo == text) {
        result = true;
    }
    if (!result) {
        ctx.MsgBox(TempFolderWarningText(ctx.TempFolder()));
    }
    return result;
}
