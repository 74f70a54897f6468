/*
 * Checks how the per-user working folder under the temporary location is chosen and checked.
 * ResolveTempFolder returns the folder's path and reports through a text out-parameter why it is
 * refused, leaving that text empty when all is well. TestTempFolder then tries the folder held in
 * the context and shows exactly one warning through the recorded prompts when the folder is
 * unusable or was reported refused. TestEnv supplies the root, the environment and the prompt
 * recorder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/FileRoutines.h"
#include "app/WorkingFolder.h"
#include "support/TestEnv.h"

TEST(WorkingFolder, PrivateFolderUnderTemp) {
    TestEnv env;
    // Preset to a non-empty text, so the test shows the resolver clears it on success.
    QString problem = "unset";
    const QString t = ResolveTempFolder(&problem);
    // The folder name carries the numeric user id, so users sharing one temporary location get
    // separate folders.
    EXPECT_EQ(t, env.Root() + "/tmp/vocalyre-" + QString::number(::getuid()));
    EXPECT_EQ(problem, "");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(t), &st), 0);
    // Only the owner may read, write or enter the folder.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(WorkingFolder, SymlinkInPlaceOfTheFolderIsRefused) {
    TestEnv env;
    const QString base = env.Root() + "/base2";
    QDir().mkpath(base);
    QDir().mkpath(env.Root() + "/elsewhere");
    const QString t = base + "/vocalyre-" + QString::number(::getuid());
    // The per-user name is already taken by a link to another folder before resolution.
    ASSERT_EQ(::symlink(QFile::encodeName(env.Root() + "/elsewhere"), QFile::encodeName(t)), 0);
    qputenv("TEMP", base.toLocal8Bit());
    QString problem;
    // The path is still returned, with the refusal in problem, and the caller decides what to do
    // with it.
    EXPECT_EQ(ResolveTempFolder(&problem), t);
    EXPECT_EQ(problem, "is a symbolic link");
}

TEST(TestTempFolder, WorkingFolderPassesQuietlyAndLeavesNoFile) {
    TestEnv env;
    EXPECT_TRUE(TestTempFolder(*env.ctx));
    EXPECT_TRUE(env.prompts.messages.empty());
    // The check leaves its probe file behind in neither case.
    EXPECT_FALSE(PathExists(env.Temp() + "/TempTest.txt"));
}

TEST(TestTempFolder, UnusableFolderWarnsWithItsPath) {
    TestEnv env;
    env.ctx->SetTempFolder(env.Root() + "/not/there");
    env.ctx->SetAppTitle("Vocalyre");
    EXPECT_FALSE(TestTempFolder(*env.ctx));
    ASSERT_EQ(env.prompts.messages.size(), 1u);
    const ShownMessage& m = env.prompts.messages[0];
    EXPECT_EQ(m.title, "Vocalyre");
    EXPECT_EQ(m.icon, MsgIcon::None);
    EXPECT_EQ(m.text,
              "Software cannot access your TEMP folder.\r\n\r\n"
              "It needs to access the TEMP folder to work correctly.\r\n\r\n"
              "Please delete files in your\r\n\r\n" +
                  env.Root() + "/not/there\r\n\r\nfolder\r\n\r\nPlease email " +
                  VOCALYRE_SUPPORT_EMAIL + " if you have any questions.");
}

TEST(TestTempFolder, RefusedFolderWarnsEvenWhenWritable) {
    TestEnv env;
    // The folder is writable but was reported refused, and the warning must be shown anyway.
    env.ctx->SetTempFolder(env.Temp(), "is a symbolic link");
    EXPECT_FALSE(TestTempFolder(*env.ctx));
    EXPECT_EQ(env.prompts.messages.size(), 1u);
}
