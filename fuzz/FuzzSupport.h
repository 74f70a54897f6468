#pragma once
// What the fuzz targets share: a scratch file and folder of the process's own, and a check
// that aborts (a finding) when a property of the code under test does not hold.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

// A folder for this process, removed when it ends; on a memory file system when there is
// one, since every input is written to disk.
inline const QString& Scratch() {
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                                 ? QStringLiteral("/dev/shm/vocalyre-fuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/vocalyre-fuzz-XXXXXX"));
    static const QString path = dir.path();
    return path;
}

inline QString WriteScratchFile(const QString& name, const QByteArray& bytes) {
    const QString path = Scratch() + "/" + name;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write the scratch file %s\n", qPrintable(path));
        std::abort();
    }
    return path;
}

[[noreturn]] inline void Finding(const char* what) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

}  // namespace fuzz
