/*
 * Tests the MP3 joining helpers: the command text that names each numbered part in quotes, and the
 * joiner that writes the parts, in order, over a target file. Each test works in its own temporary
 * folder, gets part paths from Mp3PartNames, and compares the target's bytes with the expected
 * concatenation.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/VbError.h"
#include "speech/Mp3Join.h"
#include "support/QtPrint.h"

namespace {
// A failed ASSERT here returns only from this helper, so the calling test goes on with the part
// unwritten.
void Write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
// An unreadable or absent file reads as "<missing>", so a lost target fails the comparison instead
// of looking empty.
QByteArray Read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}
}  // namespace

TEST(JoinCommandText, NamesEveryPartQuoted) {
    EXPECT_EQ(JoinCommandText("/tmp/v", 2, "/out/My Book.mp3"),
              "copy /y \"/tmp/v/output001.mp3\" /b + \"/tmp/v/output002.mp3\" /b "
              "\"/out/My Book.mp3\"");
    EXPECT_EQ(JoinCommandText("/t", 3, "/o.mp3"),
              "copy /y \"/t/output001.mp3\" /b + \"/t/output002.mp3\" /b + \"/t/output003.mp3\" "
              "/b \"/o.mp3\"");
}

TEST(JoinMp3Parts, ConcatenatesInOrderAndReplacesTheTarget) {
    QTemporaryDir dir;
    const QStringList parts = Mp3PartNames(dir.path(), 3);
    Write(parts[0], QByteArray("\xff\xfb\x90\x00one", 7));
    Write(parts[1], "two");
    Write(parts[2], QByteArray(3 << 20, 'x'));  // larger than one copy block
    // Shell characters in the target name must reach the file system as they stand.
    const QString target = dir.path() + "/a book $(x) `y`.mp3";
    Write(target, "old content");
    JoinMp3Parts(parts, target);
    EXPECT_EQ(Read(target),
              QByteArray("\xff\xfb\x90\x00one", 7) + "two" + QByteArray(3 << 20, 'x'));
    // Three parts plus the target make four; any further match would be a leftover.
    EXPECT_EQ(QDir(dir.path()).entryList({"*.mp3*"}, QDir::Files).size(), 4)
        << "no temporary file is left beside the target";
}

TEST(JoinMp3Parts, AHeadGoesBeforeTheFirstPart) {
    QTemporaryDir dir;
    const QStringList parts = Mp3PartNames(dir.path(), 2);
    Write(parts[0], "one");
    Write(parts[1], "two");
    const QString target = dir.path() + "/t.mp3";
    JoinMp3Parts(parts, target, QByteArray("ID3\x03\0\0\0\0\0\0", 10));
    EXPECT_EQ(Read(target), QByteArray("ID3\x03\0\0\0\0\0\0", 10) + "onetwo");
    // With no head and a single part, the target is overwritten with just that part's bytes.
    JoinMp3Parts({parts[1]}, target, {});
    EXPECT_EQ(Read(target), "two");
}

TEST(JoinMp3Parts, MissingPartIsLeftOut) {
    QTemporaryDir dir;
    const QStringList parts = Mp3PartNames(dir.path(), 3);
    Write(parts[0], "A");
    Write(parts[2], "C");
    JoinMp3Parts(parts, dir.path() + "/t.mp3");
    EXPECT_EQ(Read(dir.path() + "/t.mp3"), "AC");
}

TEST(JoinMp3Parts, UnwritableTargetRaisesAndLeavesNothing) {
    QTemporaryDir dir;
    const QStringList parts = Mp3PartNames(dir.path(), 1);
    Write(parts[0], "A");
    EXPECT_THROW(JoinMp3Parts(parts, dir.path() + "/missing/folder/t.mp3"), VbError);
    // A join that fails must not create the missing folders either.
    EXPECT_FALSE(QFile::exists(dir.path() + "/missing"));
}
