/*
 * Checks that MP3 parts are joined into one target file. The parts go in order after an optional
 * head of bytes, and any part that does not exist is left out. The joined file replaces whatever
 * the target held, and no temporary file stays beside it. A target that cannot be written raises
 * VbError without creating any folders. The last test drives the audiobook writer, which puts a
 * rendered tag in front of the joined parts only when details are wanted.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/VbError.h"
#include "audiobook/AudiobookFile.h"
#include "audiobook/Mp3Join.h"
#include "audiobook/Mp3Tags.h"
#include "support/QtPrint.h"

namespace {
void Write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // A failing ASSERT inside a void helper returns only from the helper; the calling test goes
    // on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
QByteArray Read(const QString& path) {
    QFile f(path);
    // Returns a marker instead of an empty array, so a missing file never equals an expected empty
    // content.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}
}  // namespace

TEST(JoinMp3Parts, ConcatenatesInOrderAndReplacesTheTarget) {
    QTemporaryDir dir;
    const QStringList parts = Mp3PartNames(dir.path(), 3);
    Write(parts[0], QByteArray("\xff\xfb\x90\x00one", 7));
    Write(parts[1], "two");
    // 3 << 20 is 3,145,728 bytes, so the copy has to loop over its buffer several times.
    Write(parts[2], QByteArray(3 << 20, 'x'));  // larger than one copy block
    // Spaces, '$(x)' and backquotes would be expanded if the path went through a shell, so the
    // join must take the name as plain text.
    const QString target = dir.path() + "/a book $(x) `y`.mp3";
    Write(target, "old content");
    JoinMp3Parts(parts, target);
    EXPECT_EQ(Read(target),
              QByteArray("\xff\xfb\x90\x00one", 7) + "two" + QByteArray(3 << 20, 'x'));
    // The three parts plus the target match '*.mp3*', so a leftover temporary name would make
    // five.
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
    // An empty head writes the parts alone, and joining over an existing target replaces it
    // instead of appending to it.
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
    // The join creates none of the missing folders on the way to the target.
    EXPECT_FALSE(QFile::exists(dir.path() + "/missing"));
}

TEST(Mp3Audiobook, WritesThePartsBehindTheTagOnlyWhenDetailsAreWanted) {
    QTemporaryDir dir;
    const QStringList parts = Mp3PartNames(dir.path(), 2);
    Write(parts[0], QByteArray("\xff\xfb\x90\x00one", 7));
    Write(parts[1], "two");
    const auto file = MakeAudiobookFile();
    EXPECT_EQ(file->Extension(), ".mp3");
    const QString target = dir.path() + "/Book" + file->Extension();

    AudiobookContent content;
    content.parts = parts;
    content.info.packageRead = true;
    content.info.title = QStringLiteral("Harbour Bells");
    content.chapters = {{QStringLiteral("One"), 0, 500}, {QStringLiteral("Two"), 500, 900}};
    content.details = false;
    file->Write(content, target);
    // With details off, the parts are joined with nothing in front of them.
    EXPECT_EQ(Read(target), QByteArray("\xff\xfb\x90\x00onetwo", 10));

    content.details = true;
    file->Write(content, target);
    const QByteArray tagged = Read(target);
    // The tag's size is read from its own header, which splits the file into tag and audio.
    const qint64 tagSize = Id3v2TagSize(tagged);
    ASSERT_GT(tagSize, 0);
    EXPECT_EQ(tagged.left(tagSize), RenderAudiobookTag(content.info, content.chapters));
    EXPECT_EQ(tagged.mid(tagSize), QByteArray("\xff\xfb\x90\x00onetwo", 10));
    // No '.part' file, hidden or not, remains after writing.
    EXPECT_EQ(QDir(dir.path()).entryList({"*.part"}, QDir::Files | QDir::Hidden), QStringList());
}
