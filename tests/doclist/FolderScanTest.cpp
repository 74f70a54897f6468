/*
 * Tests the folder scan that grows a list of folder paths into all their sub-folders, the name
 * checks and file listing built on it, and the folder picker's handling of the chosen path. Each
 * test builds a temporary tree on disk with Tree, runs a call and compares the paths or names it
 * gives. ScanHooks lets a test see each accepted entry, receive reported errors or cancel partway
 * through. PermissionBitsCount, Unreadable and DescriptorLimit cause failures a normal run would
 * not meet, and the unreadable-folder test skips when the system cannot produce its failure.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QDir>
#include <QFile>

#include "TreeFixture.h"
#include "app/Prompts.h"
#include "doclist/FolderPicker.h"
#include "doclist/FolderScan.h"
#include "support/ScriptedPrompts.h"

namespace {

// Seeds the list with the folder plus a trailing "/", the form every expected entry in these tests
// takes. GetSubDirectories2016 appends to that same list in place, here with recursion on.
QStringList Scan(const QString& folder) {
    QStringList folders{folder + "/"};
    GetSubDirectories2016(folders, true);
    return folders;
}

// Gathers every path AddFolderFiles hands to its callback, in the order they arrive, using default
// hooks unless a test passes its own.
QStringList FolderFiles(const QString& folder, const QString& pattern,
                        const ScanHooks& hooks = {}) {
    QStringList paths;
    AddFolderFiles(folder, pattern, hooks, [&](const QString& p) { paths << p; });
    return paths;
}

// Takes the list by value, so the caller's list keeps its order; used wherever the order on disk
// is not fixed.
QStringList Sorted(QStringList list) {
    list.sort();
    return list;
}

// The expected order is breadth first: the root, then each top-level folder in the order readdir
// gives, then each of their children grouped under the parent in that same order, then the third
// level. Here that is root, {A, B}, {A1, then B1 and B2 under B}, A11.
TEST(GetSubDirectories2016, AddsEachLevelAfterTheOneAboveGroupedByParent) {
    Tree t;
    t.Folder("A/A1/A11");
    t.Folder("B/B1");
    t.Folder("B/B2");
    const QString r = t.Root() + "/";
    QStringList expected{r};
    QStringList level1;
    // Disk order is read from the file system rather than written out, because readdir need not
    // list names alphabetically.
    for (const QString& top : t.SubFoldersInDiskOrder("")) {
        level1 << r + top + "/";
    }
    QStringList level2;
    for (const QString& top : t.SubFoldersInDiskOrder("")) {
        for (const QString& sub : t.SubFoldersInDiskOrder(top)) {
            level2 << r + top + "/" + sub + "/";
        }
    }
    // A11 is the only folder on the third level, so it ends the list.
    expected << level1 << level2 << r + "A/A1/A11/";
    EXPECT_EQ(Scan(t.Root()), expected);
}

// With nothing to expand, the call must add nothing and must not fail.
TEST(GetSubDirectories2016, EmptyListComesBackUnchanged) {
    QStringList folders;
    GetSubDirectories2016(folders, true);
    EXPECT_TRUE(folders.isEmpty());
}

// With recursion off, only the direct children of the seeded entry are added, so A1 under A is
// never reached.
TEST(GetSubDirectories2016, WithoutRecursionAddsOnlyTheFirstLevel) {
    Tree t;
    t.Folder("A/A1");
    QStringList folders{t.Root() + "/"};
    GetSubDirectories2016(folders, false);
    EXPECT_EQ(folders, QStringList({t.Root() + "/", t.Root() + "/A/"}));
}

// Folders whose names start with a dot are searched like any other, along with their sub-folders.
TEST(GetSubDirectories2016, SearchesHiddenFolders) {
    Tree t;
    t.Folder(".hidden/inner");
    EXPECT_EQ(Scan(t.Root()),
              QStringList({t.Root() + "/", t.Root() + "/.hidden/", t.Root() + "/.hidden/inner/"}));
}

// Each refused folder is left out together with its "deep" child, because a refused folder is
// never descended into. Only café remains.
TEST(GetSubDirectories2016, LeavesOutRefusedNamesWithTheirSubtrees) {
    Tree t;
    t.Folder(QString::fromUtf8("Ωmega/deep"));        // outside ISO-8859-1
    t.Folder(QString::fromUtf8("what?/deep"));        // question mark
    t.Folder(QString::fromUtf8("tab\there/deep"));    // control character
    t.Folder(QString::fromUtf8("line\nbreak/deep"));  // a newline in a folder name
    // RawFolder skips QString, so the name keeps a byte that is not valid UTF-8.
    t.RawFolder("bad\xff");                           // not valid UTF-8
    t.RawFolder("bad\xff/deep");
    t.Folder(QString::fromUtf8("café"));  // inside ISO-8859-1: kept
    EXPECT_EQ(Scan(t.Root()),
              QStringList({t.Root() + "/", t.Root() + QString::fromUtf8("/café/")}));
}

// When this process can read folders despite their permission bits, the locked folder cannot be
// made unreadable and the test skips.
TEST(GetSubDirectories2016, RemovesAFolderWhoseSubFoldersCannotBeRead) {
    PermissionBitsCount bits;
    if (!bits.Works()) {
        GTEST_SKIP() << "permission bits do not stop this process from reading folders";
    }
    Tree t;
    t.File("open/book.epub");
    t.File("locked/secret.epub");
    t.Folder("locked/inner");
    // The folder gets mode 0000 for the rest of the test and mode 0755 again when this object
    // goes.
    Unreadable locked(t.Path("locked"));
    const QStringList folders = Scan(t.Root());
    EXPECT_TRUE(folders.contains(t.Root() + "/open/"));
    // The locked folder is taken out of the list rather than kept. So its file is not listed
    // either, as the file listing below checks.
    EXPECT_FALSE(folders.contains(t.Root() + "/locked/"));
    EXPECT_EQ(FolderFiles(t.Root(), "*.epub"), QStringList({t.Path("open/book.epub")}));
}

// A/up points at the root, A/self at A, and B at A by absolute path. Two entries means the root
// plus exactly one of A or B, and finding one book means the file is not reached by two routes.
TEST(GetSubDirectories2016, LinkCyclesEndAndEachFolderIsListedOnce) {
    Tree t;
    t.File("A/book.epub");
    t.Link("A/up", "..");
    t.Link("A/self", ".");
    t.Link("B", t.Path("A"));
    const QStringList folders = Scan(t.Root());
    // Either A or the link B to it is searched, never both, and nothing loops back.
    EXPECT_EQ(folders.size(), 2) << folders.join(" | ").toStdString();
    EXPECT_EQ(FolderFiles(t.Root(), "*.epub").size(), 1);
}

// The link's target lies outside the root. It is still followed, and the file is reported under
// the link's path, not the target's.
TEST(GetSubDirectories2016, ALinkToAFolderOutsideTheTreeIsSearched) {
    Tree t;
    Tree other;
    other.File("far/book.epub");
    t.Link("shelf", other.Path("far"));
    EXPECT_EQ(FolderFiles(t.Root(), "*.epub"), QStringList({t.Path("shelf/book.epub")}));
}

// Tighten sets the soft limit to the next free descriptor number, so the next open fails. The
// report hook lifts the limit at once so the scan can go on; exactly one report must arrive, with
// the error number and line the scan passes.
TEST(GetSubDirectories2016, ReportsOtherLookupFailuresAndGoesOn) {
    Tree t;
    t.Folder("A");
    t.Folder("B");
    DescriptorLimit limit;
    std::vector<std::pair<int, int>> reports;  // error number, line
    ScanHooks hooks;
    hooks.report = [&](const VbError& e, int line) {
        reports.emplace_back(e.Number(), line);
        limit.Lift();
    };
    // No descriptor left: looking up the first folder fails for want of one.
    ASSERT_TRUE(limit.Tighten());
    QStringList folders{t.Root() + "/"};
    GetSubDirectories2016(folders, true, hooks);
    // Lifting again after the scan covers the case where no report came. Lift may be called more
    // than once.
    limit.Lift();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, 75);
    EXPECT_EQ(reports[0].second, 106);
    // The failed folder was not searched but stays, as the caller's own entry.
    EXPECT_EQ(folders, QStringList({t.Root() + "/"}));
}

// When the root entry is accepted, "gone" is deleted before it can be searched. Its file must be
// left out, while both files under "keep", including the deeper one, are still found.
TEST(GetSubDirectories2016, AFolderDeletedDuringTheScanIsSkipped) {
    Tree t;
    t.File("keep/a.epub");
    t.File("gone/b.epub");
    t.File("keep/deeper/c.epub");
    ScanHooks hooks;
    hooks.accepted = [&](const QString& entry) {
        if (entry == t.Root() + "/") {
            QDir(t.Path("gone")).removeRecursively();
        }
    };
    EXPECT_EQ(Sorted(FolderFiles(t.Root(), "*.epub", hooks)),
              QStringList({t.Path("keep/a.epub"), t.Path("keep/deeper/c.epub")}));
}

// The cancel hook answers false the first time and true from then on. The scan must stop before it
// reaches the second level.
TEST(GetSubDirectories2016, StopsWhenCancelled) {
    Tree t;
    t.Folder("A/A1");
    int asked = 0;
    ScanHooks hooks;
    hooks.cancelled = [&] { return ++asked > 1; };
    QStringList folders{t.Root() + "/"};
    GetSubDirectories2016(folders, true, hooks);
    EXPECT_FALSE(folders.contains(t.Root() + "/A/A1/"));
}

// The cases show what passes: printable ASCII other than '?', and U+00A0 to U+00FF. Refused are
// '?', C0 controls, DEL, the C1 range U+0080 to U+009F, anything above U+00FF and characters
// outside the BMP. An empty name is not bad.
TEST(NameHasBadChars, RefusesWhatTheCodePageCannotHold) {
    const struct {
        const char16_t* name;
        bool bad;
    } cases[] = {
        {u"Books", false},
        {u"caf\u00e9", false},
        {u"\u00a0nbsp", false},
        {u"\u00ff", false},
        {u"\u0100", true},
        {u"\u03a9mega", true},
        {u"why?", true},
        {u"a\u0001b", true},
        {u"a\u001fb", true},
        {u"del\u007f", true},
        {u"c1\u0080", true},
        {u"c1\u009f", true},
        {u"emoji\U0001F600", true},
        {u"", false},
    };
    for (const auto& c : cases) {
        // Building from UTF-16 means the emoji arrives as a surrogate pair.
        const QString name = QString::fromUtf16(c.name);
        EXPECT_EQ(NameHasBadChars(name), c.bad) << name.toStdString();
    }
}

// The same value 22 passes when the first argument is true and is refused when it is false, so the
// root entry is exempt from the refusal.
TEST(PassesDescendTest, RootExemptHiddenSystemFoldersRefused) {
    EXPECT_TRUE(PassesDescendTest(true, 22));
    EXPECT_FALSE(PassesDescendTest(false, 22));
    EXPECT_FALSE(PassesDescendTest(false, 1046));
    EXPECT_TRUE(PassesDescendTest(false, 18));  // only hidden
    EXPECT_TRUE(PassesDescendTest(false, 16));
    EXPECT_TRUE(PassesDescendTest(false, 1040));  // a link to a folder
    EXPECT_TRUE(PassesDescendTest(false, 23));
}

// A match must cover the whole name, and case is ignored: "*" spans any run, even an empty one
// (".epub"), and "?" stands for exactly one character. "*.*" also matches "README", so it does not
// require a dot.
TEST(MatchesPattern, WildcardsIgnoreCase) {
    const struct {
        const char* name;
        const char* pattern;
        bool match;
    } cases[] = {
        {"book.epub", "*.epub", true},
        {"BOOK.EPUB", "*.epub", true},
        {"book.epub.txt", "*.epub", false},
        {"book.epubx", "*.epub", false},
        {".epub", "*.epub", true},
        {"notes.txt", "*.*", true},
        {"README", "*.*", true},
        {"a.b.c", "*.*", true},
        {"abc", "a?c", true},
        {"abbc", "a?c", false},
        {"x.EpUb", "*.ePuB", true},
        {"book", "*.epub", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MatchesPattern(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
    }
}

// With 130 matches beside one other file, the array runs from slot 1 to slot 130. Names come back
// without their folder, in no fixed order, hence the sorting.
TEST(ListFilesInFolder, HoldsEveryMatchInSlotsFromOne) {
    Tree t;
    for (int i = 0; i < 130; ++i) {
        t.File(QStringLiteral("many/b%1.epub").arg(i));
    }
    t.File("many/other.txt");
    const FileNameArray names = ListFilesInFolder(t.Path("many"), "*.epub");
    EXPECT_EQ(names.LBound(), 1);
    ASSERT_EQ(names.UBound(), 130);
    QStringList expected;
    for (int i = 0; i < 130; ++i) {
        expected << QStringLiteral("b%1.epub").arg(i);
    }
    EXPECT_EQ(Sorted(names.Names()), Sorted(expected));
    // With or without the trailing separator.
    EXPECT_EQ(ListFilesInFolder(t.Path("many") + "/", "*.epub").UBound(), 130);
}

// A folder with no match and a folder that does not exist give the same result: one slot, slot 0,
// holding an empty name. Callers tell "none" by the bounds, not by an error.
TEST(ListFilesInFolder, NoMatchGivesTheSingleEmptySlotZero) {
    Tree t;
    t.File("few/a.txt");
    for (const QString& folder : {t.Path("few"), t.Path("missing")}) {
        const FileNameArray names = ListFilesInFolder(folder, "*.epub");
        EXPECT_EQ(names.LBound(), 0);
        EXPECT_EQ(names.UBound(), 0);
        EXPECT_EQ(names[0], "");
    }
}

// A folder named like a match is left out and so is a dangling link, while a link to a file counts
// as a file. Dot-named files are included.
TEST(ListFilesInFolder, IncludesHiddenFilesNeverFolders) {
    Tree t;
    t.File("f/.hidden.epub");
    t.File("f/plain.EPUB");
    t.Folder("f/folder.epub");
    t.Link("f/link.epub", t.Path("f/plain.EPUB"));
    t.Link("f/dangling.epub", t.Path("f/none"));
    EXPECT_EQ(Sorted(ListFilesInFolder(t.Path("f"), "*.epub").Names()),
              QStringList({".hidden.epub", "link.epub", "plain.EPUB"}));
}

// Ignoring case does not fold "é" into "e", so "x.épub" fails. "*.*" counts all six decodable
// names, including "epub", and "?.EPUB" matches y.EPUB and Ω.ePuB because 名前 has two characters
// before the dot.
TEST(ListFilesInFolder, MatchesNamesOnDiskWhateverTheirScript) {
    Tree t;
    for (const char* name : {"名前.Epub", "x.épub", "y.EPUB", "z.epub.bak", "epub", "Ω.ePuB"}) {
        t.File(QStringLiteral("m/") + QString::fromUtf8(name));
    }
    t.RawFile("m/raw\xe9.epub");  // not UTF-8, cannot be named: left out
    EXPECT_EQ(Sorted(ListFilesInFolder(t.Path("m"), "*.epub").Names()),
              Sorted({QString::fromUtf8("名前.Epub"), "y.EPUB", QString::fromUtf8("Ω.ePuB")}));
    EXPECT_EQ(ListFilesInFolder(t.Path("m"), "*.*").UBound(), 6);
    EXPECT_EQ(ListFilesInFolder(t.Path("m"), "?.EPUB").UBound(), 2);
}

// Mode 0000 does not stop the file from being found, so only its metadata is looked at. A folder,
// a missing path, a dangling link and an empty path are all false.
TEST(IsExistingFile, OnlyFilesThatExist) {
    Tree t;
    const QString file = t.File("a.epub");
    ::chmod(QFile::encodeName(file).constData(), 0000);  // looking needs no read access
    t.Link("dangling", t.Path("none"));
    EXPECT_TRUE(IsExistingFile(file));
    EXPECT_FALSE(IsExistingFile(t.Root()));
    EXPECT_FALSE(IsExistingFile(t.Path("none")));
    EXPECT_FALSE(IsExistingFile(t.Path("dangling")));
    EXPECT_FALSE(IsExistingFile(""));
}

// "~book.epub" is left out under both patterns. Files in sub-folders are included with full paths,
// and "*.*" adds notes.txt.
TEST(AddFolderFiles, FolderButtonPatternAndDropPattern) {
    Tree t;
    t.File("book.epub");
    t.File("~book.epub");
    t.File("notes.txt");
    t.File("sub/more.EPUB");
    EXPECT_EQ(Sorted(FolderFiles(t.Root(), "*.epub")),
              QStringList({t.Path("book.epub"), t.Path("sub/more.EPUB")}));
    EXPECT_EQ(Sorted(FolderFiles(t.Root(), "*.*")),
              QStringList({t.Path("book.epub"), t.Path("notes.txt"), t.Path("sub/more.EPUB")}));
}

// The read-only file is kept, so the skip needs exactly those attributes, not merely all of them.
// The dot-named link is kept as well, once target.epub exists.
TEST(AddFolderFiles, SkipsFilesThatAreExactlyHiddenAndArchive) {
    Tree t;
    t.File(".plain-hidden.epub");  // hidden + archive: skipped
    const QString readOnly = t.File(".read-only.epub");
    ::chmod(QFile::encodeName(readOnly).constData(), 0444);  // hidden + archive + read-only
    t.Link(".linked.epub", t.Path("target.epub"));
    t.File("target.epub");
    EXPECT_EQ(Sorted(FolderFiles(t.Root(), "*.epub")),
              QStringList({t.Path(".linked.epub"), readOnly, t.Path("target.epub")}));
}

// File names are not held to the folder-name rules: a newline, or Ω in a file under sub, still
// gets listed. Only the raw byte name is dropped.
TEST(AddFolderFiles, OddNamesDoNotStopTheRest) {
    Tree t;
    t.File("fine.epub");
    t.File(QString::fromUtf8("new\nline.epub"));
    t.RawFile("bad\xfe.epub");  // cannot be named in a row: skipped
    t.File(QString::fromUtf8("sub/Ωmega.epub"));
    EXPECT_EQ(Sorted(FolderFiles(t.Root(), "*.epub")),
              Sorted({t.Path("fine.epub"), t.Path(QString::fromUtf8("new\nline.epub")),
                      t.Path(QString::fromUtf8("sub/Ωmega.epub"))}));
}

// A trailing "/" and a doubled leading "/" (the root is absolute) both give the same plain paths.
TEST(AddFolderFiles, PathsAreNormalised) {
    Tree t;
    t.File("a/b.epub");
    EXPECT_EQ(FolderFiles(t.Root() + "/", "*.epub"), QStringList({t.Path("a/b.epub")}));
    EXPECT_EQ(FolderFiles("/" + t.Root(), "*.epub"), QStringList({t.Path("a/b.epub")}));
}

// The start folder is handed to the prompt as given, even though it does not exist. A trailing "/"
// is trimmed from the answer unless the answer is "/" itself, and an empty answer stays empty.
TEST(BrowseForFolder, PassesTheStartOnAndTrimsTheAnswer) {
    const struct {
        const char* answer;
        const char* result;
    } cases[] = {{"/", "/"}, {"/books/", "/books"}, {"/books", "/books"}, {"", ""}};
    for (const auto& c : cases) {
        ScriptedPrompts prompts;
        prompts.folderAnswers.push_back(c.answer);
        EXPECT_EQ(BrowseForFolder(prompts, "Please select folder:", "/gone/away/"), c.result);
        ASSERT_EQ(prompts.folderBrowses.size(), 1u);
        EXPECT_EQ(prompts.folderBrowses[0].first, "Please select folder:");
        EXPECT_EQ(prompts.folderBrowses[0].second, "/gone/away/");
    }
}

}  // namespace
