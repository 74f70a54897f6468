#include <gtest/gtest.h>

#include "support/TestEnv.h"
#include "text/TextFiles.h"

TEST(ReadFileToStringFSO, BlocksOf65536Characters) {
    TestEnv env;
    QByteArray bytes;
    for (int i = 0; i < 150000; ++i) {
        bytes += static_cast<char>(i % 251 == 0 ? '\n' : 'a' + i % 26);
    }
    const QString path = env.WriteFile("big.txt", bytes);
    const QStringList blocks = ReadFileToStringFSO(env.prompts, path);
    ASSERT_EQ(blocks.size(), 3);
    EXPECT_EQ(blocks[0].size(), 65536);
    EXPECT_EQ(blocks[1].size(), 65536);
    EXPECT_EQ(blocks[2].size(), 18928);
    EXPECT_EQ(blocks.join(QString()), QString::fromLatin1(bytes));
    EXPECT_TRUE(env.prompts.messages.empty());
}

TEST(ReadFileToStringFSO, EveryByteIsOneCharacterOfTheSingleBytePage) {
    TestEnv env;
    QByteArray bytes;
    for (int b = 0; b < 256; ++b) {
        bytes += static_cast<char>(b);
    }
    bytes += "\r\n\xEF\xBB\xBF";  // a byte-order mark is no mark here
    const QStringList blocks = ReadTextBlocks(env.WriteFile("bytes.txt", bytes));
    ASSERT_EQ(blocks.size(), 1);
    ASSERT_EQ(blocks[0].size(), bytes.size());
    for (int i = 0; i < bytes.size(); ++i) {
        EXPECT_EQ(blocks[0][i].unicode(), static_cast<unsigned char>(bytes[i])) << i;
    }
}

TEST(ReadFileToStringFSO, EmptyFileIsOneEmptyBlock) {
    TestEnv env;
    const QStringList blocks = ReadFileToStringFSO(env.prompts, env.WriteFile("empty.txt", ""));
    EXPECT_EQ(blocks, QStringList{QString()});
}

TEST(ReadFileToStringFSO, MissingFileIsReportedOnceAndGivesOneEmptyBlock) {
    TestEnv env;
    const QString path = env.Root() + "/no such.txt";
    const QStringList blocks = ReadFileToStringFSO(env.prompts, path);
    EXPECT_EQ(blocks, QStringList{QString()});
    ASSERT_EQ(env.prompts.messages.size(), 1u);
    EXPECT_EQ(env.prompts.messages[0].title, "Application Error");
    EXPECT_TRUE(env.prompts.messages[0].text.contains(
        "in Vocalyre2021/08/31.Main.ReadFileToStringFSO at line 100"))
        << env.prompts.messages[0].text.toStdString();
}
