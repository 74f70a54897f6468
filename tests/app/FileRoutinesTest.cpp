/*
 * Tests the file helpers against temporary folders: path splitting, slash collapsing, existence
 * and attribute checks that treat links specially, whole-file reads, single-byte text writes,
 * guarded saving and deletion, tree removal that does not follow links, and desktop folder lookup.
 * Each test builds its own files with Write, which creates parent folders, and reads them back
 * with ReadBytes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/FileRoutines.h"
#include "app/VbError.h"
#include "support/TestEnv.h"

namespace {
QByteArray ReadBytes(const QString& path) {
    QFile f(path);
    // The marker lets a missing file fail a comparison visibly instead of matching empty content.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}
void Write(const QString& path, const QByteArray& bytes) {
    // Parent folders are created first; an ASSERT failure here returns only from this helper, not
    // from the test.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
}  // namespace

struct PathCase {
    const char* path;
    const char* fileName;
    const char* folderName;
    const char* withoutExtension;
};

class PathPartsTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathPartsTest, SplitsOnSlash) {
    const PathCase c = GetParam();
    EXPECT_EQ(GetFileName(c.path), c.fileName);
    EXPECT_EQ(GetFolderName(c.path), c.folderName);
    EXPECT_EQ(RemoveExtension(c.path), c.withoutExtension);
}

// "/my.books/novel" shows the extension cut at the last dot even inside a folder, giving "/my";
// ".profile" keeps its leading dot; "a.b.c" loses only ".c"; a trailing slash gives an empty file
// name.
INSTANTIATE_TEST_SUITE_P(Cases, PathPartsTest,
                         ::testing::Values(PathCase{"book.epub", "book.epub", "", "book"},
                                           PathCase{"/a/b.txt", "b.txt", "/a/", "/a/b"},
                                           PathCase{"/my.books/novel", "novel", "/my.books/",
                                                    "/my"},
                                           PathCase{".profile", ".profile", "", ".profile"},
                                           PathCase{"a.b.c", "a.b.c", "", "a.b"},
                                           PathCase{"", "", "", ""}, PathCase{"/", "", "/", "/"},
                                           PathCase{"/home/u/", "", "/home/u/", "/home/u/"}));

TEST(NormalizeBackslashes, PairRuleOnSlashes) {
    // Runs of two, three and four slashes at the start, middle and end each have a fixed expected
    // result, so any change to the collapsing rule shows here.
    const std::vector<std::pair<QString, QString>> cases = {
        {"", ""},
        {"a//b", "a/b"},
        {"a///b", "a//b"},
        {"a////b", "a//b"},
        {"//home//u/a.epub", "/home/u/a.epub"},
        {"/home/u/a.epub", "/home/u/a.epub"},
        {"////x", "/x"},
        {"/", "/"},
        {"///", "/"},
        {"/a/b//", "/a/b/"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(NormalizeBackslashes(in), out) << in.toStdString();
    }
}

TEST(PathExists, FilesFoldersAndDanglingLinks) {
    QTemporaryDir dir;
    Write(dir.path() + "/f.txt", "x");
    EXPECT_TRUE(PathExists(dir.path() + "/f.txt"));
    EXPECT_TRUE(PathExists(dir.path()));
    EXPECT_FALSE(PathExists(dir.path() + "/nope"));
    EXPECT_FALSE(PathExists(""));
    // A link whose target is missing counts as absent, so existence is judged by the target.
    ASSERT_EQ(::symlink("/nonexistent/target", QFile::encodeName(dir.path() + "/dangling")), 0);
    EXPECT_FALSE(PathExists(dir.path() + "/dangling"));
    EXPECT_TRUE(IsFolder(dir.path()));
    EXPECT_FALSE(IsFolder(dir.path() + "/f.txt"));
    EXPECT_FALSE(IsFolder(dir.path() + "/nope"));
    // An existing path comes back unchanged and a missing one as empty text.
    EXPECT_EQ(GetShortPath(dir.path() + "/f.txt"), dir.path() + "/f.txt");
    EXPECT_EQ(GetShortPath(dir.path() + "/nope"), "");
}

TEST(GetAttr, AttributeWords) {
    QTemporaryDir dir;
    Write(dir.path() + "/plain.txt", "x");
    Write(dir.path() + "/.hidden", "x");
    QDir().mkpath(dir.path() + "/sub");
    ASSERT_EQ(
        ::symlink(QFile::encodeName(dir.path() + "/sub"), QFile::encodeName(dir.path() + "/link")),
        0);
    // A plain file is Archive, a dot name adds Hidden, a link to a folder is Directory plus
    // ReparsePoint, a missing path is -1, and mode 0444 adds ReadOnly.
    EXPECT_EQ(GetAttr(dir.path() + "/plain.txt"), FileAttr::Archive);
    EXPECT_EQ(GetAttr(dir.path() + "/.hidden"), FileAttr::Archive | FileAttr::Hidden);
    EXPECT_EQ(GetAttr(dir.path() + "/sub"), FileAttr::Directory);
    EXPECT_EQ(GetAttr(dir.path() + "/link"), FileAttr::Directory | FileAttr::ReparsePoint);
    EXPECT_EQ(GetAttr(dir.path() + "/none"), -1);
    ::chmod(QFile::encodeName(dir.path() + "/plain.txt"), 0444);
    EXPECT_EQ(GetAttr(dir.path() + "/plain.txt"), FileAttr::Archive | FileAttr::ReadOnly);
}

TEST(ReadWholeFile, MissingEmptyAndBytes) {
    QTemporaryDir dir;
    EXPECT_EQ(ReadWholeFile(dir.path() + "/missing"), "");
    Write(dir.path() + "/empty", "");
    // An empty file reads as the text "empty file", unlike a missing one, which reads as empty.
    EXPECT_EQ(ReadWholeFile(dir.path() + "/empty"), "empty file");
    Write(dir.path() + "/crlf", "\r\n");
    EXPECT_EQ(ReadWholeFile(dir.path() + "/crlf"), "\r\n");
    // Each byte becomes the code point of the same value, 0 to 255.
    Write(dir.path() + "/latin", QByteArray("caf\xe9\xff\x01", 6));
    const QString text = ReadWholeFile(dir.path() + "/latin");
    ASSERT_EQ(text.size(), 6);
    EXPECT_EQ(text[3].unicode(), 0xE9);
    EXPECT_EQ(text[4].unicode(), 0xFF);
    EXPECT_EQ(text[5].unicode(), 0x01);
}

TEST(WriteTextFile, SingleByteWithLineEndReplacingOldContent) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/out.txt";
    Write(path, "a much longer earlier content");
    WriteTextFile(QString("caf") + QChar(0xE9) + QChar(0x4E66), path);
    // é is written as the single byte E9, a character beyond one byte as "?", CR LF is appended,
    // and the longer old content is cut off.
    EXPECT_EQ(ReadBytes(path), QByteArray("caf\xe9?\r\n"));
}

TEST(WriteTextFile, FailureRaises) {
    QTemporaryDir dir;
    EXPECT_THROW(WriteTextFile("x", dir.path() + "/no/such/folder/out.txt"), VbError);
}

TEST(SaveBytesToFile, WritesOnlyWhenAbsent) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/payload.bin";
    const QByteArray bytes("\x00\x01\x02zip", 6);
    // A second save with other bytes leaves the file as it was; a missing folder raises and leaves
    // no file.
    SaveBytesToFile(bytes, path);
    EXPECT_EQ(ReadBytes(path), bytes);
    SaveBytesToFile("different", path);
    EXPECT_EQ(ReadBytes(path), bytes);
    EXPECT_THROW(SaveBytesToFile(bytes, dir.path() + "/missing/dir/p.bin"), VbError);
    EXPECT_FALSE(PathExists(dir.path() + "/missing/dir/p.bin"));
}

TEST(DeleteFileSafe, ReadOnlyMissingAndInReadOnlyFolder) {
    QTemporaryDir dir;
    const QString ro = dir.path() + "/ro.txt";
    Write(ro, "x");
    ::chmod(QFile::encodeName(ro), 0444);
    // A read-only file is still deleted; a missing file or an empty path raises nothing.
    DeleteFileSafe(ro);
    EXPECT_FALSE(PathExists(ro));
    DeleteFileSafe(dir.path() + "/missing.txt");  // no error
    DeleteFileSafe("");

    QDir().mkpath(dir.path() + "/locked");
    const QString inside = dir.path() + "/locked/f.txt";
    Write(inside, "x");
    ::chmod(QFile::encodeName(dir.path() + "/locked"), 0555);
    // A file in a read-only folder is deleted, and the folder's mode is put back afterwards.
    DeleteFileSafe(inside);
    EXPECT_FALSE(PathExists(inside));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(dir.path() + "/locked"), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0555u) << "the folder's mode is put back";
}

TEST(DeleteFileFSO, MissingFileRaises) {
    QTemporaryDir dir;
    EXPECT_THROW(DeleteFileFSO(dir.path() + "/missing"), VbError);
}

TEST(DeleteFolderTree, RemovesEverythingButNeverFollowsLinks) {
    QTemporaryDir dir;
    const QString outside = dir.path() + "/outside";
    Write(outside + "/keep.txt", "precious");
    const QString tree = dir.path() + "/calibre";
    Write(tree + "/a.txt", "a");
    Write(tree + "/.hidden", "h");
    Write(tree + "/sub/deeper/b.txt", "b");
    Write(tree + "/ro/c.txt", "c");
    ::chmod(QFile::encodeName(tree + "/ro/c.txt"), 0444);
    ::chmod(QFile::encodeName(tree + "/ro"), 0555);
    // Links to a folder and a file outside the tree are removed as links, while the targets
    // survive; the read-only subfolder is removed too.
    ASSERT_EQ(::symlink(QFile::encodeName(outside), QFile::encodeName(tree + "/escape")), 0);
    ASSERT_EQ(
        ::symlink(QFile::encodeName(outside + "/keep.txt"), QFile::encodeName(tree + "/filelink")),
        0);

    DeleteFolderTree(tree);

    EXPECT_FALSE(PathExists(tree));
    EXPECT_EQ(ReadBytes(outside + "/keep.txt"), "precious");
}

TEST(DeleteFolderTree, NotAFolderDoesNothing) {
    QTemporaryDir dir;
    Write(dir.path() + "/file", "x");
    // Neither a plain file nor a missing path is touched.
    DeleteFolderTree(dir.path() + "/file");
    DeleteFolderTree(dir.path() + "/missing");
    EXPECT_TRUE(PathExists(dir.path() + "/file"));
}

TEST(DesktopFolder, XdgDesktopElseHome) {
    TestEnv env;
    // The desktop path ends with "/"; GetSpecialFolderPath(0) is a 512-character buffer with a NUL
    // right after the path; once the desktop is gone the root is used; id 5 gives empty text.
    EXPECT_EQ(GetDesktopFolder(), env.Desktop() + "/");
    const QString buffer = GetSpecialFolderPath(0);
    EXPECT_EQ(buffer.size(), 512);
    EXPECT_EQ(buffer.indexOf(QChar(0)), env.Desktop().size());
    QDir(env.Desktop()).removeRecursively();
    EXPECT_EQ(GetDesktopFolder(), env.Root() + "/");
    EXPECT_EQ(GetSpecialFolderPath(5), "");
}

TEST(ListContainsText, ExactAndCaseSensitive) {
    const QStringList rows = {"/b/A.epub", "/b/x.epub"};
    EXPECT_TRUE(ListContainsText(rows, "/b/A.epub"));
    // Matching is exact and case-sensitive; an empty list does not contain even an empty text.
    EXPECT_FALSE(ListContainsText(rows, "/b/a.epub"));
    EXPECT_FALSE(ListContainsText({}, ""));
}
