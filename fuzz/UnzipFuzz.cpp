// The unzip layer over an arbitrary archive: listed, tested and extracted with folder
// names into a fresh folder. Nothing may land outside that folder.

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <cstdint>

#include "FuzzSupport.h"
#include "unzip/UnzipEngine.h"

namespace {

// Discards every line the engine prints and returns 0.
int Quiet(const char*, unsigned long) {
    return 0;
}
// Answers every replace question with Reply::All, so repeated extraction never stops to ask.
int Always(char*) {
    return Reply::All;
}
// Leaves the password buffer untouched and returns 1, so no password is ever supplied.
int NoPassword(char*, int, const char*, const char*) {
    return 1;
}
void Listed(unsigned long, unsigned long, unsigned, unsigned, unsigned, unsigned, unsigned,
            unsigned, char, const char*, const char*, unsigned long, char) {}
int GoOn(const char*, unsigned long) {
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString archive = fuzz::WriteScratchFile(
        QStringLiteral("input.zip"),
        QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    // The destination sits one level below root, so the walk over root can see anything written
    // beside it as well as inside it.
    const QString root = fuzz::Scratch() + "/root";
    const QString into = root + "/into";
    // Clearing root first means the walk below sees only what this input's runs wrote.
    QDir(root).removeRecursively();
    QDir().mkpath(into);
    const QByteArray zipFile = QFile::encodeName(archive);
    const QByteArray folder = QFile::encodeName(into);

    // Three runs over the same archive: mode 0 only lists, mode 1 only tests, and mode 2 sets
    // neither flag and so extracts into the destination.
    for (int mode = 0; mode < 3; ++mode) {
        EngineOptions options;
        options.ListOnly = mode == 0;
        options.TestZip = mode == 1;
        options.UseFolderNames = 1;
        options.OverwriteExisting = 1;
        options.MessageLevel = 2;
        // The engine receives raw pointers into zipFile and folder, which live until the function
        // ends and so stay valid for every call.
        options.ZipFile = zipFile.constData();
        options.UnzipFolder = folder.constData();
        EngineCallBacks callBacks;
        callBacks.Print = Quiet;
        callBacks.Replace = Always;
        callBacks.Password = NoPassword;
        callBacks.Message = Listed;
        callBacks.Service = GoOn;
        Wiz_SingleEntryUnzip(0, nullptr, 0, nullptr, &options, &callBacks);
    }
    // Everything written lies inside the destination.
    QDirIterator all(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                     QDirIterator::Subdirectories);
    // The walk takes hidden and system entries and descends into subfolders. The "/" appended to
    // into keeps a sibling such as root/into2 from passing the prefix test.
    while (all.hasNext()) {
        const QString found = all.next();
        if (found != into && !found.startsWith(into + "/")) {
            fuzz::Finding("an entry was written outside the destination folder");
        }
    }
    // Removed again so the next input starts from an empty scratch tree.
    QDir(root).removeRecursively();
    return 0;
}
