#pragma once
// Books, the tool set and the outside programs for export tests: EPUBs written here, the
// converter unpacked into the test's working folder as at start-up, lame run directly to
// check what the export made.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "app/FileRoutines.h"
#include "audiobook/Mp3Tags.h"
#include "export/AudioExport.h"
#include "support/TestEnv.h"
#include "text/ToolSet.h"
#include "unzip/ZipBuilder.h"

namespace exporttest {

// A folder of its own size: nothing beyond `size` fits. Needs the right to mount.
class SmallDisk {
public:
    SmallDisk(const QString& path, const QString& size) : path_(path) {
        QDir().mkpath(path);
        const QByteArray options = ("size=" + size).toLatin1();
        mounted_ = ::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", 0,
                           options.constData()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) {
            ::umount2(QFile::encodeName(path_).constData(), MNT_DETACH);
        }
    }
    bool Mounted() const { return mounted_; }
    // Read-only from now on, for every user including root.
    bool MakeReadOnly() {
        return mounted_ && ::mount("tmpfs", QFile::encodeName(path_).constData(), "tmpfs",
                                   MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    QString path_;
    bool mounted_ = false;
};

// A folder that can be made unwritable for the test's user: permissions stop everyone but
// root, so for root it is a small tmpfs remounted read-only. Writable again when it goes.
class UnwritableFolder {
public:
    explicit UnwritableFolder(const QString& path) : path_(path) {
        if (root_) {
            disk_.emplace(path, "4m");
        } else {
            QDir().mkpath(path);
        }
    }
    ~UnwritableFolder() {
        QFile::setPermissions(
            path_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // False where root may not mount a tmpfs: the test is then skipped.
    bool Usable() const { return !root_ || disk_->Mounted(); }
    bool Lock() {
        return root_ ? disk_->MakeReadOnly()
                     : QFile::setPermissions(path_, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    // What the system says to a write there once it is locked.
    QString Reason() const { return root_ ? "Read-only file system" : "Permission denied"; }

private:
    QString path_;
    bool root_ = ::geteuid() == 0;
    std::optional<SmallDisk> disk_;
};

// Paragraphs of plain words; the converter gives each its own line with a blank line
// between, so n paragraphs come to about 2n lines.
inline QStringList Paragraphs(int count, const QString& seed) {
    static const QStringList words{"harbour", "bells",  "rang",    "twice",  "orchard",
                                   "ladders", "leaned", "on",      "the",    "wall",
                                   "rain",    "fell",   "over",    "quiet",  "fields",
                                   "and",     "a",      "lantern", "burned", "through"};
    QStringList out;
    for (int i = 0; i < count; ++i) {
        QString p = seed + " " + QString::number(i + 1) + ".";
        for (int w = 0; w < 6 + (i % 4); ++w) {
            p += " " + words[(i * 7 + w * 3) % words.size()];
        }
        out << p + ".";
    }
    return out;
}

inline QString WriteBook(const QString& path, const QStringList& paragraphs) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QString body;
    for (const QString& p : paragraphs) {
        body += "<p>" + p + "</p>";
    }
    return WriteEpub(path, "2.0", "Book", {body});
}

inline QByteArray ReadBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs a program and returns its exit code (-1 when it could not start).
inline int Run(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(10000)) {
        return -1;
    }
    p.waitForFinished(300000);
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// The PCM samples an MP3 decodes to.
inline qint64 DecodedSamples(const QString& mp3, const QString& scratch) {
    const QString wav = scratch + "/decoded.wav";
    QFile::remove(wav);
    if (Run("lame", {"--quiet", "--decode", mp3, wav}) != 0) {
        return -1;
    }
    return (QFileInfo(wav).size() - 44) / 2;
}

// Names in a folder that match a pattern.
inline QStringList Entries(const QString& folder, const QString& pattern = "*") {
    return QDir(folder).entryList({pattern}, QDir::Files | QDir::Hidden | QDir::System);
}

// The MP3's audio: what follows its ID3v2 tag (the book's title, authors and chapters).
inline QByteArray Mp3Audio(const QByteArray& mp3) {
    return mp3.mid(Id3v2TagSize(mp3));
}

inline bool LooksLikeMp3(const QByteArray& bytes) {
    if (bytes.size() < 4) {
        return false;
    }
    const auto b0 = static_cast<unsigned char>(bytes[0]);
    const auto b1 = static_cast<unsigned char>(bytes[1]);
    return bytes.startsWith("ID3") || (b0 == 0xFF && (b1 & 0xE0) == 0xE0);
}

// A test's world: its own home, working folder with the tool set, and prompts.
struct World {
    TestEnv env;
    QString temp;
    QStringList unpackErrors;

    // unpack: whether to unpack the tool set here; a window's first paint does it itself.
    explicit World(bool unpack = true) {
        temp = env.Temp();
        if (unpack) {
            UnpackToolSet(temp, [this](const QString&, const QString&, int line, const VbError& e) {
                unpackErrors << QString::number(line) + ": " + e.Description();
            });
        }
    }

    // Runs an export on this thread with a fixed voice choice; progress is recorded.
    QStringList Export(ExportRequest request, VoiceChoice choice = {-1, 100, -10},
                       const std::function<void(const ExportProgress&)>& onStep = {},
                       int* peakWavs = nullptr,
                       const std::function<void(const BookOutcome&)>& onBookDone = {}) {
        if (request.tempFolder.isEmpty()) {
            request.tempFolder = temp;
        }
        ExportHooks hooks;
        hooks.problem = ReportThrough(env.prompts);
        hooks.stepStarting = [&](const ExportProgress& p) -> std::optional<VoiceChoice> {
            steps.push_back(p);
            if (onStep) {
                onStep(p);
            }
            return choice;
        };
        // Every chunk WAV is kept aside, to be encoded again one at a time by the test.
        hooks.chunkRendered = [&](const ExportProgress& p, const QString& wav) {
            // The chunk's text lies beside its WAV until the WAV is queued.
            QFile text(wav.left(wav.size() - 4) + ".txt");
            if (text.open(QIODevice::ReadOnly)) {
                std::lock_guard lock(keptTextMutex);
                keptText[{p.book, p.part}] = QString::fromUtf8(text.readAll());
            }
            const QString copy = KeptWav(p.book, p.part);
            QDir().mkpath(QFileInfo(copy).absolutePath());
            QFile::remove(copy);
            EXPECT_TRUE(QFile::copy(wav, copy));
        };
        hooks.bookDone = [&](const BookOutcome& o) {
            outcomes.push_back(o);
            if (onBookDone) {
                onBookDone(o);
            }
        };
        QDir(env.Root() + "/kept").removeRecursively();
        keptText.clear();
        outcomes.clear();
        AudioExport exporter(std::move(request), std::move(hooks));
        const QStringList failed = exporter.Run();
        failures = exporter.Failures();
        if (peakWavs) {
            *peakWavs = exporter.PeakWavFiles();
        }
        return failed;
    }

    // The text the last export spoke for book k, its chunks joined in order.
    QString SpokenText(int book) const {
        QString text;
        for (const auto& [key, chunk] : keptText) {
            if (key.first == book) {
                text += chunk;
            }
        }
        return text;
    }

    QString KeptWav(int book, int part) const {
        return env.Root() + QString("/kept/b%1p%2.wav").arg(book).arg(part);
    }

    // The last export's chunk WAV of book k, part j, encoded by lame -h alone into out.
    QByteArray EncodeKept(int book, int part, const QString& out) {
        QFile::remove(out);
        EXPECT_EQ(Run("lame", {"--quiet", "-h", KeptWav(book, part), out}), 0);
        return ReadBytes(out);
    }

    // What the working folder holds besides the tool set: files, and folders of exports.
    // What an export left in the working folder (an open window's converter lock is its
    // own, not the export's).
    QStringList Leftovers() const {
        QStringList left = Entries(temp);
        left.removeAll(QStringLiteral("calibre.lock"));
        left += QDir(temp).entryList({"export-*"}, QDir::Dirs | QDir::Hidden);
        return left;
    }

    // The export folders under the working folder.
    QStringList ExportFolders() const {
        QStringList folders;
        for (const QString& name : QDir(temp).entryList({"export-*"}, QDir::Dirs | QDir::Hidden)) {
            folders << temp + "/" + name;
        }
        return folders;
    }

    // "book: reason" for each failure of the last export.
    QStringList FailureLines() const {
        QStringList lines;
        for (const ExportFailure& f : failures) {
            lines << GetFileName(f.book) + ": " + f.reason;
        }
        return lines;
    }

    std::vector<ExportProgress> steps;
    std::vector<ExportFailure> failures;
    std::vector<BookOutcome> outcomes;
    // Each chunk's text as the last export spoke it, by book and part.
    std::map<std::pair<int, int>, QString> keptText;
    std::mutex keptTextMutex;
};

}  // namespace exporttest
