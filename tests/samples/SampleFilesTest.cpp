/*
 * Exercises the sample record functions without a form. RecordSampleFiles lists the files in the
 * application folder's Samples subfolder: hidden files and links to files are included, while
 * folders and dangling links are not. It saves their full paths, joined by '|' and scrambled with
 * kKey, as the Snapshot setting. RecordedSamples turns that text back into paths, and
 * ExistingRecordedSamples keeps only those still on disk. SampleFileNames keeps the file system's
 * own order, as ReaddirOrder reads it.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <filesystem>

#include "ReaddirOrder.h"
#include "doclist/SampleFiles.h"
#include "support/TestEnv.h"

namespace {

const QString kKey = QStringLiteral("quillbox");

class SampleFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = env.Root() + "/app";
        QDir().mkpath(app);
        env.ctx->SetApplicationFolder(app);
    }
    // The default tells a missing key from an empty stored text.
    QString Snapshot() const { return env.settings->Get("Snapshot", "<missing>"); }

    TestEnv env;
    QString app;
};

}  // namespace

TEST_F(SampleFilesTest, FirstStartStoresTheScrambledListInFileSystemOrder) {
    env.WriteFile(app + "/Samples/a.epub", "book");
    env.WriteFile(app + "/Samples/b.txt", "text");
    RecordSampleFiles(*env.ctx);

    const QStringList names = ReaddirOrder(app + "/Samples");
    ASSERT_EQ(names.size(), 2);
    // Joined with '|' in the raw listing order, with no sorting.
    const QString plain = app + "/Samples/" + names[0] + "|" + app + "/Samples/" + names[1];
    EXPECT_EQ(Snapshot(), ScrambleText(plain, kKey));
    EXPECT_NE(Snapshot(), plain);
    EXPECT_EQ(RecordedSamples(Snapshot()),
              QStringList({app + "/Samples/" + names[0], app + "/Samples/" + names[1]}));
}

TEST_F(SampleFilesTest, ListsHiddenFilesButNotFoldersOrDanglingLinks) {
    env.WriteFile(app + "/Samples/.hidden.epub", "x");
    env.WriteFile(app + "/Samples/book.epub", "x");
    env.WriteFile(app + "/Samples/sub/inner.epub", "x");
    QFile::link(app + "/Samples/book.epub", app + "/Samples/link.epub");
    // One link points to a real file and counts as a file; the other points nowhere and is left
    // out.
    QFile::link(app + "/Samples/gone.epub", app + "/Samples/dangling.epub");

    QStringList names = SampleFileNames(app + "/Samples");
    // Sorted here only because the listing order is the file system's.
    names.sort();
    EXPECT_EQ(names, QStringList({".hidden.epub", "book.epub", "link.epub"}));
}

TEST_F(SampleFilesTest, ManyFilesKeepTheFileSystemOrder) {
    for (int i = 0; i < 150; ++i) {
        env.WriteFile(app + QString("/Samples/book%1.epub").arg(i), "x");
    }
    EXPECT_EQ(SampleFileNames(app + "/Samples"), ReaddirOrder(app + "/Samples"));
}

TEST_F(SampleFilesTest, MissingOrEmptySamplesFolderStoresAnEmptyText) {
    RecordSampleFiles(*env.ctx);
    // A missing folder still writes the key, with an empty text.
    EXPECT_EQ(Snapshot(), "");
    EXPECT_TRUE(RecordedSamples(Snapshot()).isEmpty());

    QDir().mkpath(app + "/Samples/only-a-folder");
    RecordSampleFiles(*env.ctx);
    EXPECT_EQ(Snapshot(), "");
}

TEST_F(SampleFilesTest, FolderNamesOutsideLatin1AreFoundAgain) {
    app = env.Root() + QStringLiteral("/Bücher \u0416\u0443\u043a/\u4e66");
    env.ctx->SetApplicationFolder(app);
    const QString book = env.WriteFile(app + QStringLiteral("/Samples/\u00e9t\u00e9.epub"), "x");
    RecordSampleFiles(*env.ctx);

    // What the store holds stays in the single-byte range.
    for (const QChar ch : Snapshot()) {
        ASSERT_TRUE(ch.unicode() >= 1 && ch.unicode() <= 255);
    }
    // ScrambleText alone turns characters past 255 into '?', so this shows the record still brings
    // such paths back whole.
    EXPECT_EQ(RecordedSamples(Snapshot()), QStringList({book}));
    EXPECT_EQ(ExistingRecordedSamples(Snapshot()), QStringList({book}));
}

TEST_F(SampleFilesTest, DeletedSamplesAreLeftOutOfTheExistingOnes) {
    const QString a = env.WriteFile(app + "/Samples/a.epub", "x");
    const QString b = env.WriteFile(app + "/Samples/b.epub", "x");
    RecordSampleFiles(*env.ctx);
    QFile::remove(a);

    // The record itself still names both files; only ExistingRecordedSamples drops the deleted
    // one.
    EXPECT_EQ(RecordedSamples(Snapshot()).size(), 2);
    EXPECT_EQ(ExistingRecordedSamples(Snapshot()), QStringList({b}));
}
