/*
 * Checks TextCache, which keeps converted book text as entry files under the user's cache folder.
 * Each entry is keyed by the book's path, size and modification time together with the converter's
 * version string. The tests cover the folder's permissions, its refusal of a link or a plain file
 * in its place, separation between keys, detection and removal of damaged entries, and eviction of
 * the least recently used entries past a byte limit. They also cover the version lookup that asks
 * each converter only once, and EpubTextReader serving a repeated request from the cache. Book
 * uses size 10 and time 5 unless told otherwise.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "support/TestEnv.h"
#include "text/EpubText.h"
#include "text/TextCache.h"
#include "text/ToolSet.h"
#include "unzip/ZipBuilder.h"

namespace {

int Mode(const QString& path) {
    // lstat reads the entry itself, not what a link points to; st starts zeroed, so a path that
    // cannot be read gives mode 0 and fails any check.
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    // Masking with 07777 keeps only the permission, set-id and sticky bits.
    return static_cast<int>(st.st_mode & 07777);
}

void SetModified(const QString& path, const QDateTime& when) {
    QFile f(path);
    // setFileTime works only on an open file, hence the read-write open.
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
}

BookIdentity Book(const QString& path, qint64 size = 10, qint64 modified = 5) {
    return {path, size, modified};
}

}  // namespace

TEST(TextCache, FolderIsMadePrivateInTheUsersCacheFolder) {
    TestEnv env;
    EXPECT_EQ(DefaultCacheFolder(), env.CacheRoot() + "/vocalyre");
    TextCache cache;
    // An empty Problem means the cache is usable.
    EXPECT_EQ(cache.Problem(), "");
    EXPECT_EQ(Mode(cache.Folder()), 0700);
    EXPECT_EQ(Mode(cache.EntryFolder()), 0700);

    // One of the user's own left open to others is closed.
    ASSERT_TRUE(QFile::setPermissions(
        cache.Folder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                            QFileDevice::ReadOther | QFileDevice::ExeOther));
    // Building a fresh cache over the same folder takes its mode back from 0705 (owner rwx, others
    // r-x) to 0700.
    EXPECT_EQ(TextCache().Problem(), "");
    EXPECT_EQ(Mode(cache.Folder()), 0700);

    cache.Store(Book("/b/one.epub"), "v1", "Some text.");
    // Each entry file is readable and writable by its owner only.
    EXPECT_EQ(Mode(cache.EntryPath(Book("/b/one.epub"), "v1")), 0600);
}

TEST(TextCache, ALinkOrAFileInItsPlaceIsRefusedAndNothingIsKept) {
    TestEnv env;
    QDir().mkpath(env.CacheRoot());
    QDir().mkpath(env.Root() + "/elsewhere");
    const QString folder = env.CacheRoot() + "/vocalyre";
    ASSERT_TRUE(QFile::link(env.Root() + "/elsewhere", folder));
    TextCache linked;
    // The link is reported, and the cache then keeps nothing: Find misses and the link's target
    // stays empty.
    EXPECT_EQ(linked.Problem(), folder + " is a symbolic link");
    linked.Store(Book("/b/one.epub"), "v1", "Some text.");
    EXPECT_FALSE(linked.Find(Book("/b/one.epub"), "v1"));
    EXPECT_TRUE(QDir(env.Root() + "/elsewhere").isEmpty());

    QFile::remove(folder);
    env.WriteFile(folder, "not a folder");
    // A plain file at the folder's path is refused as well, with its own message.
    EXPECT_EQ(TextCache().Problem(), folder + " is not a folder");
}

TEST(TextCache, KeptUnderPathSizeTimeAndConverterVersion) {
    TestEnv env;
    TextCache cache;
    const QString text = QString::fromUtf8("Première page. Вторая страница; 第三页!");
    cache.Store(Book("/b/one.epub"), "calibre 6", text);
    EXPECT_EQ(cache.Find(Book("/b/one.epub"), "calibre 6"), text);

    const struct {
        const char* what;
        BookIdentity book;
        QString version;
    } misses[] = {
        {"another path", Book("/b/two.epub"), "calibre 6"},
        {"another size", Book("/b/one.epub", 11), "calibre 6"},
        {"another time", Book("/b/one.epub", 10, 6), "calibre 6"},
        {"another converter", Book("/b/one.epub"), "calibre 7"},
    };
    for (const auto& m : misses) {
        // Changing any single key part (path, size, time or converter version) must miss.
        EXPECT_FALSE(cache.Find(m.book, m.version)) << m.what;
    }
    // A path that holds line ends and the other key parts cannot stand in for one another.
    cache.Store(Book("/b/x\n10\n5"), "v", "first");
    cache.Store(Book("/b/x", 10, 5), "v", "second");
    EXPECT_EQ(cache.Find(Book("/b/x\n10\n5"), "v"), "first");
    EXPECT_EQ(cache.Find(Book("/b/x", 10, 5), "v"), "second");
}

TEST(TextCache, DamagedEntriesAreIgnoredRemovedAndReplaced) {
    TestEnv env;
    TextCache cache;
    const BookIdentity book = Book("/b/one.epub");
    const QString text = "The tide turned at noon. Nobody saw it!";
    const struct {
        const char* what;
        std::function<QByteArray(QByteArray)> damage;
    } cases[] = {
        {"empty", [](QByteArray) { return QByteArray(); }},
        {"cut short", [](QByteArray b) { return b.left(b.size() - 5); }},
        {"a byte of the text changed", [](QByteArray b) { return b.replace("noon", "moon"); }},
        {"longer", [](QByteArray b) { return b + "x"; }},
        {"another format",
         [](QByteArray b) { return b.replace("VOCALYRE-TEXT 1", "VOCALYRE-TEXT 9"); }},
        {"garbage", [](QByteArray) { return QByteArray(3000, '\xff'); }},
        {"length out of range",
         [](QByteArray b) {
             const QList<QByteArray> lines = b.split('\n');
             // The third line of the entry is replaced by a 20-digit number, which is more than a
             // signed 64-bit integer can hold (about 9.2e18).
             return b.replace("\n" + lines[2] + "\n", "\n99999999999999999999\n");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cache.Store(book, "v1", text);
        const QString entry = cache.EntryPath(book, "v1");
        QByteArray bytes;
        {
            QFile f(entry);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            bytes = f.readAll();
        }
        env.WriteFile(entry, c.damage(bytes));
        // A damaged file must miss and also be deleted, and a later Store must read back normally,
        // so one bad entry never blocks the book.
        EXPECT_FALSE(cache.Find(book, "v1"));
        EXPECT_FALSE(QFile::exists(entry));
        cache.Store(book, "v1", text);
        EXPECT_EQ(cache.Find(book, "v1"), text);
    }
}

TEST(TextCache, LeastRecentlyUsedGoFirstOnceOverTheLimit) {
    TestEnv env;
    const QString text(1000, 'a');
    // Room for three entries (each a little over 1000 bytes), not four.
    TextCache cache(DefaultCacheFolder(), 3600);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString names[] = {"/b/a.epub", "/b/b.epub", "/b/c.epub"};
    for (int i = 0; i < 3; ++i) {
        cache.Store(Book(names[i]), "v", text);
        // The entries are dated 300, 200 and 100 seconds ago for a, b and c, so a starts out as
        // the oldest.
        SetModified(cache.EntryPath(Book(names[i]), "v"), now.addSecs(-300 + 100 * i));
    }
    // a is read again: b is now the one used longest ago.
    ASSERT_TRUE(cache.Find(Book("/b/a.epub"), "v"));
    // Storing d goes past 3600 bytes, so b, the entry used longest ago, is removed; a survives
    // because the Find just before it counted as a use.
    cache.Store(Book("/b/d.epub"), "v", text);
    EXPECT_TRUE(cache.Find(Book("/b/a.epub"), "v"));
    EXPECT_FALSE(cache.Find(Book("/b/b.epub"), "v"));
    EXPECT_TRUE(cache.Find(Book("/b/c.epub"), "v"));
    EXPECT_TRUE(cache.Find(Book("/b/d.epub"), "v"));

    // A text larger than the whole cache is not kept and pushes nothing out.
    cache.Store(Book("/b/e.epub"), "v", QString(5000, 'e'));
    // 5000 characters alone exceed the 3600-byte limit, so e is dropped and c stays.
    EXPECT_FALSE(cache.Find(Book("/b/e.epub"), "v"));
    EXPECT_TRUE(cache.Find(Book("/b/c.epub"), "v"));
}

TEST(ConverterVersion, AskedOncePerConverterAndAskedAgainWhenItChanges) {
    TestEnv env;
    TextCache cache;
    // A converter that counts how often it is asked.
    const QString program = env.Root() + "/tools/ebook-convert";
    const QString count = env.Root() + "/asked";
    auto writeTool = [&](const QString& version) {
        // The fake converter adds a line to the count file on each run, then prints the version
        // followed by a second line; only the first line comes back as the version.
        env.WriteFile(program, ("#!/bin/sh\necho x >> '" + count + "'\necho '" + version +
                                "'\necho 'Created by: someone'\n")
                                   .toUtf8());
        QFile::setPermissions(
            program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    };
    auto asked = [&] {
        QFile f(count);
        return f.open(QIODevice::ReadOnly) ? f.readAll().count('\n') : 0;
    };
    writeTool("tool (suite 1.0)");
    EXPECT_EQ(ConverterVersion(program, cache.Folder()), "tool (suite 1.0)");
    EXPECT_EQ(ConverterVersion(program, cache.Folder()), "tool (suite 1.0)");
    // The second call is answered without running the program.
    EXPECT_EQ(asked(), 1);
    writeTool("tool (suite 2.0)");
    // Rewriting the program is enough to cause a fresh ask, even though the new version text has
    // the same length as the old one.
    EXPECT_EQ(ConverterVersion(program, cache.Folder()), "tool (suite 2.0)");
    EXPECT_EQ(asked(), 2);

    // A converter that gives no answer has no version: nothing would be kept for it.
    EXPECT_EQ(ConverterVersion(env.Root() + "/tools/missing", cache.Folder()), "");
}

TEST(EpubTextReader, SecondClickFromTheCacheAChangedOrDamagedOneConvertedAgain) {
    TestEnv env;
    const QString temp = env.Root() + "/work";
    QDir().mkpath(temp);
    UnpackToolSet(temp, {});
    const QString book = env.Root() + "/books/Harbour é.epub";
    QDir().mkpath(QFileInfo(book).absolutePath());
    ASSERT_EQ(WriteEpub(book, "3.0", "Harbour",
                        {"<h1>Harbour</h1><p>Nine boats came in before the storm.</p>"}),
              "");
    // click deletes this file first, so afterwards the file shows whether the converter ran during
    // that click.
    const QString result = temp + "/epub_result.txt";

    EpubTextReader reader(temp);
    QString shown;
    QObject::connect(&reader, &EpubTextReader::textReady,
                     [&](const QString&, const QString& text) { shown = text; });
    auto click = [&] {
        shown.clear();
        QFile::remove(result);
        reader.Request(book);
        // Each click waits up to 120000 ms for the reader to become idle.
        EXPECT_TRUE(WaitUntil([&] { return !reader.Busy(); }, 120000));
    };

    click();
    EXPECT_TRUE(shown.contains("Nine boats came in before the storm.")) << shown.toStdString();
    EXPECT_TRUE(QFile::exists(result)) << "the first click converts";
    const QString first = shown;

    // The converter writes its result file whenever it runs: none means it did not run.
    click();
    EXPECT_EQ(shown, first);
    EXPECT_FALSE(QFile::exists(result)) << "the second click is served from the cache";

    // The book is rewritten: converted again, and the new text kept in turn.
    ASSERT_EQ(WriteEpub(book, "3.0", "Harbour",
                        {"<h1>Harbour</h1><p>Ten boats came in after the storm.</p>"}),
              "");
    click();
    EXPECT_TRUE(shown.contains("Ten boats came in after the storm.")) << shown.toStdString();
    EXPECT_TRUE(QFile::exists(result));
    click();
    EXPECT_TRUE(shown.contains("Ten boats came in after the storm."));
    EXPECT_FALSE(QFile::exists(result));

    // A damaged entry is passed over: converted again and replaced.
    const QStringList entries =
        QDir(env.CacheRoot() + "/vocalyre/text").entryList({"*.txt"}, QDir::Files);
    // One entry for each version of the book written so far.
    ASSERT_EQ(entries.size(), 2);
    for (const QString& name : entries) {
        const QString path = env.CacheRoot() + "/vocalyre/text/" + name;
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // The last 10 bytes of each entry are overwritten with #, which the next lookup must
        // notice.
        f.seek(f.size() - 10);
        f.write("##########");
    }
    click();
    EXPECT_TRUE(shown.contains("Ten boats came in after the storm.")) << shown.toStdString();
    // The damaged entry leads to a fresh conversion, and the click after it is served from the
    // replacement.
    EXPECT_TRUE(QFile::exists(result));
    click();
    EXPECT_TRUE(shown.contains("Ten boats came in after the storm."));
    EXPECT_FALSE(QFile::exists(result));
}
