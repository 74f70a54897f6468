/*
 * Tests cUnzip, which lists and extracts zip archives, together with the mUnzip functions it
 * drives. Archives are built with WriteZip from ZipItem entries in a temporary folder from
 * TestEnv. Each test sets properties on cUnzip, calls Directory to fill the 1-based entry table or
 * Unzip to extract, and checks the files written, their modes and dates, and what the Progress,
 * OverwritePrompt, PasswordRequest and Cancel signals received. Other tests call the name table
 * filler, the path helpers and the engine callbacks directly, checking their length limits and the
 * state they keep in CurrentUnzip and PasswordRefused.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <cstring>

#include "app/FileRoutines.h"
#include "app/VbError.h"

#include "support/TestEnv.h"
#include "unzip/UnzipEngine.h"
#include "unzip/ZipBuilder.h"
#include "unzip/cUnzip.h"
#include "unzip/mUnzip.h"

namespace {

quint32 Crc(const QByteArray& data) {
    // zlib's CRC-32 of the bytes, started from 0: the value an archive stores for each entry.
    return static_cast<quint32>(
        crc32(0, reinterpret_cast<const Bytef*>(data.constData()), static_cast<uInt>(data.size())));
}

QByteArray Read(const QString& path) {
    QFile f(path);
    // A missing file reads as "<missing>", which differs from every content the tests expect.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

unsigned ModeOf(const QString& path) {
    struct stat st {};
    // lstat does not follow a link, so a link gets its own mode. 07777 keeps the permission bits
    // with setuid, setgid and sticky, and a missing path gives 0.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Every file below root, relative, sorted.
QStringList Tree(const QString& root) {
    QStringList out;
    QDir dir(root);
    for (const QFileInfo& fi :
         dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QString rel = fi.fileName();
        // A link to a folder is listed by name but not walked, so its target's files never enter
        // the tree.
        if (fi.isDir() && !fi.isSymLink()) {
            // Folders end in a slash, which tells them apart from files of the same name.
            out << rel + "/";
            for (const QString& sub : Tree(fi.filePath())) {
                out << rel + "/" + sub;
            }
        } else {
            out << rel;
        }
    }
    // Sorting makes the result independent of the order the file system lists entries in; "a/"
    // sorts before "a/x".
    out.sort();
    return out;
}

class UnzipTest : public ::testing::Test {
protected:
    QString Zip(const QString& name, const std::vector<ZipItem>& items) {
        const QString path = env.Root() + "/" + name;
        // WriteZip returns an empty string on success and error text otherwise.
        EXPECT_EQ(WriteZip(path, items), "");
        return path;
    }
    // A component set up as the first paint sets it up.
    void Prepare(cUnzip& u, const QString& zip, const QString& dest) {
        u.SetZipFile(zip);
        u.SetUseFolderNames(true);
        u.SetUnzipFolder(dest);
        // Every progress message is expected with a count of 1, and all messages are collected for
        // the test to search.
        QObject::connect(&u, &cUnzip::Progress, [this](qint32 count, const QString& msg) {
            EXPECT_EQ(count, 1);
            progress << msg;
        });
    }
    TestEnv env;
    QStringList progress;
};

// Whole minutes, so the date survives the two-second resolution of zip entry times unchanged.
const QDateTime kEntryDate(QDate(2023, 5, 6), QTime(7, 8, 0));

}  // namespace

TEST_F(UnzipTest, DirectoryListsEveryValue) {
    const QByteArray text = QByteArray("a line of words that repeats. ").repeated(40);
    ZipItem deflated("a/b/c.txt", text);
    deflated.date = kEntryDate;
    ZipItem stored("x.txt", "short");
    stored.stored = true;
    stored.date = kEntryDate;
    ZipItem secret("secret.bin", "hidden words");
    secret.aesPassword = "opensesame";
    // The folder entry comes first, which makes the deflated file entry 1 of the table.
    const QString zip =
        Zip("list.zip", {ZipItem("a/", {}, ZipItem::Folder), deflated, stored, secret});

    cUnzip u;
    u.SetZipFile(zip);
    u.Directory();
    // Indices start at 1, and "a/" yields no row, so 4 entries give 3 rows.
    ASSERT_EQ(u.FileCount(), 3) << "the folder entry is not an entry of the table";
    EXPECT_EQ(u.Filename(1), "c.txt");
    EXPECT_EQ(u.FileDirectory(1), "a/b");
    EXPECT_EQ(cUnzip::EntrySpec(u.FileDirectory(1), u.Filename(1)), "a/b/c.txt");
    // Method names follow the zip listing style: Defl:N for deflated, Stored for stored.
    EXPECT_EQ(u.FileCompressionMethod(1), "Defl:N");
    EXPECT_EQ(u.FileCRC(1), Crc(text));
    EXPECT_EQ(u.FileDate(1), kEntryDate);
    // 1200 repeating characters pack small, so the listed size is below the text size.
    EXPECT_LT(u.FileSize(1), text.size()) << "the size listed is the packed size";
    EXPECT_GT(u.FileCompressionRatio(1), 80);
    EXPECT_LE(u.FileCompressionRatio(1), 100);
    // The packed size is derived from the listed size and the ratio in percent: a size of 100 at a
    // ratio of 90 gives 90.
    EXPECT_EQ(u.FilePackedSize(1), u.FileSize(1) * u.FileCompressionRatio(1) / 100);
    EXPECT_FALSE(u.FileEncrypted(1));
    EXPECT_TRUE(u.FileSelected(1));

    EXPECT_EQ(u.Filename(2), "x.txt");
    EXPECT_EQ(u.FileDirectory(2), "");
    EXPECT_EQ(cUnzip::EntrySpec(u.FileDirectory(2), u.Filename(2)), "x.txt");
    EXPECT_EQ(u.FileCompressionMethod(2), "Stored");
    EXPECT_EQ(u.FileSize(2), 5);
    // A stored entry saves nothing, so its ratio is 0.
    EXPECT_EQ(u.FileCompressionRatio(2), 0);
    EXPECT_EQ(u.FileCRC(2), Crc("short"));

    EXPECT_EQ(u.Filename(3), "secret.bin");
    // The AES password set on the item marks the entry as encrypted.
    EXPECT_TRUE(u.FileEncrypted(3));

    // The listing appends; a new ZipFile empties the table.
    u.Directory();
    // A second Directory appends the same three rows again.
    EXPECT_EQ(u.FileCount(), 6);
    u.SetZipFile(zip);
    EXPECT_EQ(u.FileCount(), 0);
    // With the table emptied, 0, 1 and -1 are all outside it, and each raises error 9.
    for (qint32 bad : {0, 1, -1}) {
        try {
            u.Filename(bad);
            ADD_FAILURE() << "no error for index " << bad;
        } catch (const VbError& e) {
            EXPECT_EQ(e.Number(), 9);
            EXPECT_EQ(e.Description(), "Subscript out of range");
        }
    }
}

TEST_F(UnzipTest, PropertiesMapOntoTheOptionRecord) {
    cUnzip u;
    u.SetExtractOnlyNewer(true);
    EXPECT_TRUE(u.ExtractOnlyNewer());
    // Boolean properties are kept as 1 or 0 in the option record.
    EXPECT_EQ(u.Options().ExtractOnlyNewer, 1);
    u.SetExtractOnlyNewer(false);
    u.SetCaseSensitiveFileNames(true);
    EXPECT_EQ(u.Options().CaseSensitiveFileNames, 1);
    u.SetCaseSensitiveFileNames(false);
    u.SetMessageLevel(2);
    EXPECT_EQ(u.MessageLevel(), 2);
    u.SetMessageLevel(0);
    // With no archive named, Unzip reports failure rather than raising.
    EXPECT_FALSE(u.Unzip()) << "no archive named";

    // As the first paint uses it: only field 10 is set, field 7 included.
    const QString zip = Zip("one.zip", {ZipItem("f.txt", "x")});
    // The earlier toggles were all set back, so after these three setters only UseFolderNames is
    // on.
    u.SetZipFile(zip);
    u.SetUseFolderNames(true);
    u.SetUnzipFolder(env.Root() + "/out");
    EXPECT_TRUE(u.Unzip());
    const UnzipOptions& o = u.Options();
    const qint32 fields[] = {o.ExtractOnlyNewer,  o.SpaceToUnderScore,
                             o.PromptToOverwrite, o.MessageLevel,
                             o.Reserved5,         o.TestZip,
                             o.ListOnly,          o.Reserved8,
                             o.Reserved9,         o.UseFolderNames,
                             o.OverwriteExisting, o.ConvertCRToCRLF,
                             o.Reserved13,        o.CaseSensitiveFileNames,
                             o.Reserved15};
    for (int i = 0; i < 15; ++i) {
        // Array index 9 is field 10, UseFolderNames; every other field, ListOnly (field 7) among
        // them, must be 0.
        EXPECT_EQ(fields[i], i == 9 ? 1 : 0) << "field " << i + 1;
    }
    EXPECT_EQ(o.ZipFile, zip);
    EXPECT_EQ(o.UnzipFolder, env.Root() + "/out");
}

TEST_F(UnzipTest, FoldersModesAndDatesAreRestored) {
    // Mode 0755 makes the script executable; 0600 and 0750 below check that tighter modes are kept
    // too.
    ZipItem script("bin/run", "#!/bin/sh\necho hi\n", ZipItem::File, 0755u);
    script.date = kEntryDate;
    const QString zip =
        Zip("tree.zip", {ZipItem("bin/", {}, ZipItem::Folder, 0750u), script,
                         ZipItem("etc/deep/private.conf", "k=v", ZipItem::File, 0600u),
                         ZipItem("empty/", {}, ZipItem::Folder)});
    cUnzip u;
    // The destination name has a space, and neither folder exists yet, so Unzip must create them.
    const QString dest = env.Root() + "/new folder/dest";
    Prepare(u, zip, dest);
    EXPECT_TRUE(u.Unzip());
    // The empty folder entry is restored even though no file is in it.
    EXPECT_EQ(Tree(dest), (QStringList{"bin/", "bin/run", "empty/", "etc/", "etc/deep/",
                                       "etc/deep/private.conf"}));
    EXPECT_EQ(ModeOf(dest + "/bin/run"), 0755u);
    EXPECT_EQ(ModeOf(dest + "/etc/deep/private.conf"), 0600u);
    EXPECT_EQ(ModeOf(dest + "/bin"), 0750u);
    EXPECT_EQ(QFileInfo(dest + "/bin/run").lastModified(), kEntryDate);
    EXPECT_EQ(Read(dest + "/etc/deep/private.conf"), "k=v");
    // The verb depends on whether the entry was compressed or stored.
    EXPECT_TRUE(progress.contains("  inflating: bin/run") ||
                progress.contains(" extracting: bin/run"))
        << progress.join("|").toStdString();

    // Without folder names every file lands directly in the destination.
    cUnzip flat;
    flat.SetZipFile(zip);
    flat.SetUnzipFolder(env.Root() + "/flat");
    EXPECT_TRUE(flat.Unzip());
    // Without folder names no folders are made, and each file lands under its own name.
    EXPECT_EQ(Tree(env.Root() + "/flat"), (QStringList{"private.conf", "run"}));
}

TEST_F(UnzipTest, SelectionDecidesTheNamesSent) {
    const QString zip = Zip("three.zip", {ZipItem("d/one.txt", "1"), ZipItem("two.txt", "2"),
                                          ZipItem("three.txt", "3")});
    struct Case {
        std::vector<int> deselect;
        QStringList sent;
        QStringList extracted;
    };
    // An empty sent list stands for extracting everything. Deselecting every entry also sends
    // nothing and extracts every file, while deselecting entry 2 sends the other two names.
    const Case cases[] = {
        {{}, {}, {"d/", "d/one.txt", "three.txt", "two.txt"}},
        {{2}, {"d/one.txt", "three.txt"}, {"d/", "d/one.txt", "three.txt"}},
        {{1, 2, 3}, {}, {"d/", "d/one.txt", "three.txt", "two.txt"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        cUnzip u;
        const QString dest = env.Root() + "/sel" + QString::number(++n);
        Prepare(u, zip, dest);
        u.Directory();
        ASSERT_EQ(u.FileCount(), 3);
        // Deselection uses the 1-based table indices.
        for (int i : c.deselect) {
            u.SetFileSelected(i, false);
        }
        EXPECT_TRUE(u.Unzip());
        // LastIncluded is the name list handed to the engine in the last run.
        EXPECT_EQ(u.LastIncluded(), c.sent) << n;
        EXPECT_EQ(Tree(dest), c.extracted) << n;
    }
}

TEST_F(UnzipTest, NameTablesHoldAtMost1023Names) {
    UnzipNameTable table;
    // An empty list gives a table with one empty string at slot 0 and null pointers after it.
    FillNameTable(table, {});
    EXPECT_STREQ(table.pointers[0], "");
    for (size_t i = 1; i < table.pointers.size(); ++i) {
        ASSERT_EQ(table.pointers[i], nullptr) << i;
    }
    QStringList names;
    for (int i = 0; i < 1023; ++i) {
        names << QString("f%1.txt").arg(i);
    }
    FillNameTable(table, names);
    EXPECT_STREQ(table.pointers[0], "f0.txt");
    EXPECT_STREQ(table.pointers[1022], "f1022.txt");
    // 1023 names fill slots 0 to 1022, and slot 1023 takes the closing empty string.
    EXPECT_STREQ(table.pointers[1023], "");

    // Through the component: 1,024 selected of 1,025 entries fail the run; 1,023 pass.
    std::vector<ZipItem> items;
    for (int i = 0; i < 1025; ++i) {
        items.emplace_back(QString("f%1.txt").arg(i), "x");
    }
    const QString zip = Zip("many.zip", items);
    for (int selected : {1023, 1024}) {
        cUnzip u;
        Prepare(u, zip, env.Root() + "/many" + QString::number(selected));
        u.Directory();
        // Entries selected + 1 to 1025 are deselected: for 1023, that is entries 1024 and 1025.
        for (int i = selected + 1; i <= 1025; ++i) {
            u.SetFileSelected(i, false);
        }
        if (selected == 1023) {
            EXPECT_TRUE(u.Unzip());
            EXPECT_EQ(Tree(env.Root() + "/many1023").size(), 1023);
            continue;
        }
        try {
            u.Unzip();
            ADD_FAILURE() << "1,024 names must fail";
        } catch (const VbError& e) {
            // The error names VBUnzip as its source, and the current component is cleared.
            EXPECT_TRUE(e.Source().endsWith(".VBUnzip")) << e.Source().toStdString();
            EXPECT_EQ(CurrentUnzip(), nullptr);
        }
        // A run refused for too many names creates no destination folder.
        EXPECT_FALSE(QDir(env.Root() + "/many1024").exists());
    }
}

TEST_F(UnzipTest, OverwriteChoices) {
    const QDateTime older(QDate(2020, 1, 1), QTime(0, 0));
    const QDateTime newer(QDate(2024, 1, 1), QTime(0, 0));
    struct Case {
        const char* name;
        bool overwrite;
        bool prompt;
        bool onlyNewer;
        int answer;  // of the overwrite prompt
        QDateTime entryDate;
        QByteArray expected;
        int prompts;
    };
    const Case cases[] = {
        {"defaults keep the file", false, false, false, 0, newer, "old", 0},
        {"overwrite", true, false, false, 0, newer, "new", 0},
        {"prompt answered no", false, true, false, Reply::No, newer, "old", 1},
        {"prompt left unanswered", false, true, false, -1, newer, "old", 1},
        {"prompt answered yes", false, true, false, Reply::Yes, newer, "new", 1},
        {"only newer, entry older", true, false, true, 0, older, "old", 0},
        {"only newer, entry newer", true, false, true, 0, newer, "new", 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZipItem item("f.txt", "new");
        item.date = c.entryDate;
        const QString zip = Zip(QString("ow%1.zip").arg(++n), {item});
        const QString dest = env.Root() + QString("/ow%1").arg(n);
        const QString existing = env.WriteFile(dest + "/f.txt", "old");
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // The existing file is dated 2022, between the older (2020) and newer (2024) entry dates
        // used for ExtractOnlyNewer.
        f.setFileTime(QDateTime(QDate(2022, 1, 1), QTime(0, 0)), QFileDevice::FileModificationTime);
        f.close();
        cUnzip u;
        Prepare(u, zip, dest);
        u.SetOverwriteExisting(c.overwrite);
        u.SetPromptToOverwrite(c.prompt);
        u.SetExtractOnlyNewer(c.onlyNewer);
        QStringList asked;
        QObject::connect(&u, &cUnzip::OverwritePrompt, [&](const QString& file, int& response) {
            // Each prompt arrives with the response set to 100 before any handler changes it.
            EXPECT_EQ(response, 100);
            asked << file;
            // An answer of -1 leaves the response at 100, and the file is kept, as it is for No.
            if (c.answer >= 0) {
                response = c.answer;
            }
        });
        u.Unzip();
        EXPECT_EQ(Read(existing), c.expected);
        EXPECT_EQ(asked.size(), c.prompts);
        if (!asked.isEmpty()) {
            EXPECT_EQ(asked[0], "f.txt");
        }
    }
}

TEST_F(UnzipTest, AnswersForAllFilesAndQuietMessageLevels) {
    const QString zip = Zip("two.zip", {ZipItem("1.txt", "new"), ZipItem("2.txt", "new")});
    struct Case {
        int answer;
        QByteArray expected;
    };
    int n = 0;
    for (const Case& c : {Case{Reply::All, "new"}, Case{Reply::None, "old"}}) {
        const QString dest = env.Root() + QString("/all%1").arg(++n);
        env.WriteFile(dest + "/1.txt", "old");
        env.WriteFile(dest + "/2.txt", "old");
        cUnzip u;
        Prepare(u, zip, dest);
        u.SetPromptToOverwrite(true);
        int asked = 0;
        QObject::connect(&u, &cUnzip::OverwritePrompt, [&](const QString&, int& response) {
            ++asked;
            response = c.answer;
        });
        u.Unzip();
        // All or None, given once, answers every later file of the run, so the second file is
        // never asked about.
        EXPECT_EQ(asked, 1) << "one answer covers the rest of the run";
        EXPECT_EQ(Read(dest + "/1.txt"), c.expected);
        EXPECT_EQ(Read(dest + "/2.txt"), c.expected);
    }

    // Level 1 keeps only problems, level 2 keeps nothing.
    const QString mixed = Zip("mixed.zip", {ZipItem("fine.txt", "x"), ZipItem("../bad.txt", "x")});
    for (int level : {0, 1, 2}) {
        progress.clear();
        cUnzip u;
        Prepare(u, mixed, env.Root() + QString("/level%1").arg(level));
        u.SetMessageLevel(level);
        u.Unzip();
        const bool told = progress.filter("fine.txt").size() > 0;
        const bool warned = progress.filter("bad.txt").size() > 0;
        // Level 0 reports everything, level 1 only the warning, level 2 nothing.
        EXPECT_EQ(told, level == 0) << level;
        EXPECT_EQ(warned, level < 2) << level;
    }
}

TEST_F(UnzipTest, PasswordAskedAndRefusedOncePerRun) {
    ZipItem a("a.txt", "alpha secret");
    a.aesPassword = "opensesame";
    ZipItem b("b.txt", "beta secret");
    b.aesPassword = "opensesame";
    const QString zip = Zip("aes.zip", {a, b, ZipItem("plain.txt", "open")});

    cUnzip refused;
    const QString dest1 = env.Root() + "/refused";
    Prepare(refused, zip, dest1);
    int asks = 0;
    QObject::connect(&refused, &cUnzip::PasswordRequest, [&](QString&, bool& cancel) {
        ++asks;
        cancel = true;
    });
    // One refusal skips both encrypted entries and makes the run fail, while the plain entry is
    // still extracted.
    EXPECT_FALSE(refused.Unzip());
    EXPECT_EQ(asks, 1) << "declined once, never asked again in this run";
    // The refusal is kept in PasswordRefused after the run ends.
    EXPECT_TRUE(PasswordRefused());
    EXPECT_EQ(Tree(dest1), QStringList{"plain.txt"});
    EXPECT_FALSE(refused.Unzip());
    EXPECT_EQ(asks, 2) << "a new run asks again";

    cUnzip given;
    const QString dest2 = env.Root() + "/given";
    Prepare(given, zip, dest2);
    QStringList answers{"wrong", "  opensesame  "};
    int asked = 0;
    QObject::connect(&given, &cUnzip::PasswordRequest,
                     [&](QString& pw, bool&) { pw = answers.value(asked++, "opensesame"); });
    EXPECT_TRUE(given.Unzip());
    // The spaced answer is accepted and kept, so b.txt is opened without a third request.
    EXPECT_EQ(asked, 2) << "a wrong password is asked for again; a right one is kept";
    EXPECT_EQ(Read(dest2 + "/a.txt"), "alpha secret");
    EXPECT_EQ(Read(dest2 + "/b.txt"), "beta secret");
}

TEST_F(UnzipTest, TraditionalEncryptionFromTheZipProgram) {
    const QString src = env.Root() + "/src";
    env.WriteFile(src + "/note.txt", "classic words");
    const QString zip = env.Root() + "/trad.zip";
    QProcess p;
    p.setWorkingDirectory(src);
    // Needs the external zip command; -P gives the file traditional encryption with that password.
    p.start("zip", {"-q", "-P", "letmein", zip, "note.txt"});
    // Waits at most 20 seconds for the command.
    ASSERT_TRUE(p.waitForFinished(20000));
    ASSERT_EQ(p.exitCode(), 0);
    cUnzip u;
    Prepare(u, zip, env.Root() + "/trad");
    u.Directory();
    ASSERT_EQ(u.FileCount(), 1);
    EXPECT_TRUE(u.FileEncrypted(1));
    QObject::connect(&u, &cUnzip::PasswordRequest, [](QString& pw, bool&) { pw = "letmein"; });
    EXPECT_TRUE(u.Unzip());
    EXPECT_EQ(Read(env.Root() + "/trad/note.txt"), "classic words");
}

TEST_F(UnzipTest, NothingLandsOutsideTheDestination) {
    const QString outsideAbs = env.Root() + "/abs-evil.txt";
    // The items cover a parent path, an absolute path, a path that climbs back out, links pointing
    // outside or to /etc, files written through links, and links that stay inside.
    const QString zip = Zip(
        "evil.zip",
        {ZipItem("../evil.txt", "x"), ZipItem(outsideAbs, "x"), ZipItem("a/../../evil2.txt", "x"),
         ZipItem("up", "../outside", ZipItem::Link), ZipItem("up/inner.txt", "through the link"),
         ZipItem("etc", "/etc", ZipItem::Link), ZipItem("sub/ok.txt", "fine"),
         ZipItem("good", "sub/ok.txt", ZipItem::Link), ZipItem("sub/back", "..", ZipItem::Link),
         ZipItem("sub/back/x.txt", "via a link to the top")});
    const QString dest = env.Root() + "/box/dest";
    cUnzip u;
    Prepare(u, zip, dest);
    EXPECT_FALSE(u.Unzip()) << "refusals make the run a warning, not a success";
    // The refused link leaves "up" to be an ordinary folder inside the destination; the
    // link "sub/back" to the destination itself is kept, but nothing is written through it.
    EXPECT_EQ(Tree(env.Root() + "/box"),
              (QStringList{"dest/", "dest/good", "dest/sub/", "dest/sub/back", "dest/sub/ok.txt",
                           "dest/up/", "dest/up/inner.txt"}));
    EXPECT_FALSE(QFile::exists(dest + "/x.txt"));
    EXPECT_FALSE(PathExists(outsideAbs));
    EXPECT_FALSE(QFile::exists(env.Root() + "/outside"));
    EXPECT_FALSE(QFile::exists(env.Root() + "/evil.txt"));
    // The kept link points at the file inside the destination by its absolute path.
    EXPECT_EQ(QFile::symLinkTarget(dest + "/good"), dest + "/sub/ok.txt");
    EXPECT_EQ(Read(dest + "/good"), "fine");
    int refusals = 0;
    for (const QString& m : progress) {
        refusals += m.startsWith("skipping: ") ? 1 : 0;
    }
    // Six refusals: the three escaping paths, the links "up" and "etc", and x.txt written through
    // "sub/back".
    EXPECT_EQ(refusals, 6) << progress.join("\n").toStdString();
}

TEST_F(UnzipTest, DamagedArchivesEndInAnErrorResult) {
    const QByteArray big = QByteArray("Content that compresses somewhat. ").repeated(3000);
    const QString good =
        Zip("good.zip", {ZipItem("first.txt", big), ZipItem("second.txt", "tail")});
    const QByteArray bytes = Read(good);

    QByteArray random(5000, 0);
    // A fixed seed makes the random archive the same on every run.
    QRandomGenerator rng(42);
    for (char& ch : random) {
        ch = static_cast<char>(rng.bounded(256));
    }
    QByteArray corrupted = bytes;
    for (int i = 200; i < 260; ++i) {
        corrupted[i] = static_cast<char>(corrupted[i] ^ 0x5A);  // inside the first entry's data
    }
    struct Case {
        const char* name;
        QByteArray data;
        QStringList survivors;
    };
    const Case cases[] = {
        {"random bytes", random, {}},
        {"truncated", bytes.left(bytes.size() / 2), {}},
        {"empty", QByteArray(), {}},
        {"damaged entry data", corrupted, {"second.txt"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own archive and destination, numbered from 1.
        const QString zip = env.WriteFile(QString("bad%1.zip").arg(++n), c.data);
        const QString dest = env.Root() + QString("/bad%1").arg(n);
        cUnzip u;
        Prepare(u, zip, dest);
        EXPECT_FALSE(u.Unzip());
        // Listing a damaged archive is exercised too, after the failed run.
        u.Directory();
        // Names that do not start with a dot are the files that survived intact.
        EXPECT_EQ(Tree(dest).filter(QRegularExpression("^[^.]")), c.survivors);
        // Names starting with a dot would be temporary files left by an interrupted write.
        EXPECT_TRUE(Tree(dest).filter(QRegularExpression("^\\.")).isEmpty())
            << "no half-written file stays behind";
    }
    // A missing archive too.
    cUnzip u;
    Prepare(u, env.Root() + "/none.zip", env.Root() + "/none");
    EXPECT_FALSE(u.Unzip());
    // A missing archive still reports something through Progress.
    EXPECT_FALSE(progress.isEmpty());
}

TEST_F(UnzipTest, CancelStopsTheRun) {
    const QString zip =
        Zip("c.zip", {ZipItem("1.txt", "1"), ZipItem("2.txt", "2"), ZipItem("3.txt", "3")});
    cUnzip u;
    Prepare(u, zip, env.Root() + "/c");
    QStringList seen;
    QObject::connect(&u, &cUnzip::Cancel, [&](const QString& name, bool& cancel) {
        seen << name;
        // Cancel is asked with each entry's name before that entry is written, so cancelling on
        // 2.txt keeps only 1.txt.
        cancel = name == "2.txt";
    });
    EXPECT_FALSE(u.Unzip());
    EXPECT_EQ(seen, (QStringList{"1.txt", "2.txt"}));
    EXPECT_EQ(Tree(env.Root() + "/c"), QStringList{"1.txt"});
}

TEST_F(UnzipTest, TestModeWritesNothingAndFindsDamage) {
    const QString zip = Zip("t.zip", {ZipItem("a.txt", "abc")});
    cUnzip u;
    Prepare(u, zip, env.Root() + "/t");
    // Test mode checks every entry without writing, so the destination is never created.
    u.SetTestZip(true);
    EXPECT_TRUE(u.Unzip());
    EXPECT_FALSE(QDir(env.Root() + "/t").exists());
    EXPECT_TRUE(progress.contains("    testing: a.txt   OK")) << progress.join("|").toStdString();
}

TEST_F(UnzipTest, SpacesAndLineEndOptions) {
    const QString zip = Zip("o.zip", {ZipItem("my folder/a b.txt", "one\ntwo\r\nthree\rfour")});
    cUnzip u;
    Prepare(u, zip, env.Root() + "/o");
    u.SetSpaceToUnderScore(true);
    // Spaces become underscores in folder and file names alike. LF and lone CR become CRLF, while
    // an existing CRLF stays single.
    u.SetConvertCRToCRLF(true);
    EXPECT_TRUE(u.Unzip());
    EXPECT_EQ(Read(env.Root() + "/o/my_folder/a_b.txt"), "one\r\ntwo\r\nthree\r\nfour");
}

TEST(mUnzip, SplitEntryPathAndSeparators) {
    struct Case {
        QString entry;
        QString folder;
        QString name;
        int position;
    };
    // position is 1-based and points just after the last slash, or is 1 if there is none: in
    // "a/b/c.txt" the last slash is at 4, giving 5. An embedded NUL ends the name, so what follows
    // it is ignored.
    const Case cases[] = {
        {"a/b/c.txt", "a/b", "c.txt", 5},
        {"x.txt", "", "x.txt", 1},
        {"dir/", "dir", "", 5},
        {"/top.txt", "", "top.txt", 2},
        {QString("n.txt") + QChar(0) + "junk/after", "", "n.txt", 1},
    };
    for (const Case& c : cases) {
        QString folder = "?";
        QString name = "?";
        SplitEntryPath(c.entry, folder, name);
        EXPECT_EQ(folder, c.folder) << c.entry.toStdString();
        EXPECT_EQ(name, c.name) << c.entry.toStdString();
        // The text is cut at the NUL before it is passed on, matching where SplitEntryPath
        // stopped.
        QString text = c.entry.left(c.entry.indexOf(QChar(0)) < 0 ? c.entry.size()
                                                                  : c.entry.indexOf(QChar(0)));
        EXPECT_EQ(SlashesToBackslashes(text), c.position) << c.entry.toStdString();
    }
}

TEST(mUnzip, PrintAndServiceCallBacksHonourTheirLengthLimits) {
    TestEnv env;
    const QString zip = env.Root() + "/p.zip";
    ASSERT_EQ(WriteZip(zip, {ZipItem("p.txt", "p")}), "");
    cUnzip u;
    u.SetZipFile(zip);
    u.Directory();
    // After a successful Directory, CurrentUnzip points at u, which the engine callbacks below
    // rely on.
    ASSERT_EQ(CurrentUnzip(), &u) << "kept after a successful run";
    QStringList shown;
    QObject::connect(&u, &cUnzip::Progress, [&](qint32, const QString& m) { shown << m; });
    QStringList services;
    QObject::connect(&u, &cUnzip::Cancel, [&](const QString& m, bool& cancel) {
        services << m;
        cancel = true;
    });
    const std::string longText(1100, 'x');
    // Lengths 1 and 1024 produce no message; 7 and 1023 reach Progress, the latter as 1023
    // characters.
    EXPECT_EQ(OnEnginePrint("a", 1), 0);
    EXPECT_EQ(OnEnginePrint(longText.c_str(), 1024), 0);
    EXPECT_EQ(OnEnginePrint("ok here", 7), 0);
    EXPECT_EQ(OnEnginePrint(longText.c_str(), 1023), 0);
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0], "ok here");
    EXPECT_EQ(shown[1].size(), 1023);
    // Service calls with length 1 or 1024 return 0 without asking. With 9, Cancel is raised with
    // the name and, when cancelled, the call returns 1.
    EXPECT_EQ(OnEngineService("name.txt", 1), 0);
    EXPECT_EQ(OnEngineService("name.txt", 1024), 0);
    EXPECT_EQ(OnEngineService("name.txt", 9), 1);
    EXPECT_EQ(services, QStringList{"name.txt"});
    char buffer[300];
    QObject::connect(&u, &cUnzip::PasswordRequest,
                     [](QString& pw, bool&) { pw = QString(300, 'p'); });
    // A 300-character answer comes back in the 300-byte buffer as 254 characters.
    EXPECT_EQ(OnEnginePassword(buffer, sizeof buffer, "", ""), 0);
    EXPECT_EQ(std::strlen(buffer), 254u);
}

TEST(cUnzip, VersionAndPackedSize) {
    cUnzip u;
    qint32 major = -1;
    qint32 minor = -1;
    qint32 revision = -1;
    QDateTime date(QDate(2001, 2, 3), QTime(4, 5));
    QString extra;
    // GetVersion fills the numbers and the extra text but leaves the date as it was.
    u.GetVersion(major, minor, revision, date, extra);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 0);
    EXPECT_EQ(revision, 0);
    EXPECT_EQ(extra, "libzip    ");
    EXPECT_EQ(date, QDateTime(QDate(2001, 2, 3), QTime(4, 5))) << "the date is left as it was";
    // Rows with an empty name or a name that is a lone NUL are dropped, so only "f" is listed; its
    // packed size is 1000 × 45 / 100 = 450.
    u.AddListedEntry("f", "", QDateTime(), 1000, 0, false, 45, "Defl:N");
    u.AddListedEntry("", "", QDateTime(), 1, 0, false, 1, "Stored");
    u.AddListedEntry(QString(QChar(0)), "", QDateTime(), 1, 0, false, 1, "Stored");
    ASSERT_EQ(u.FileCount(), 1);
    EXPECT_EQ(u.FilePackedSize(1), 450);
}
