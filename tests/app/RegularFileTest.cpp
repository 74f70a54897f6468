#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/RegularFile.h"
#include "support/HostilePaths.h"
#include "support/QtPrint.h"
#include "support/TestEnv.h"

// Each path that is not a regular file is refused at once with its reason, without a
// hang on the FIFO (no writer) and without reading the device; a regular file (also one
// reached through a link) opens and reads.
TEST(RegularFile, OnlyRegularFilesOpenTheRestIsRefusedAtOnceWithItsReason) {
    TestEnv env;
    const HostilePaths hostile(env.Root() + "/hostile");
    ASSERT_EQ(hostile.Paths().size(), 4);
    const QString book = env.WriteFile("book.epub", "PK-ish bytes");
    const QString link = env.Root() + "/link.epub";
    ASSERT_TRUE(QFile::link(book, link));

    // A path that would make the open wait (a FIFO) hangs the test until its time-out.
    for (const QString& path : hostile.Paths()) {
        SCOPED_TRACE(path.toStdString());
        const RegularFile file(path);
        EXPECT_FALSE(file.Ok());
        EXPECT_EQ(file.Fd(), -1);
        EXPECT_EQ(file.Error(), "not a regular file");
        EXPECT_EQ(RegularFileProblem(path), "not a regular file");
    }

    EXPECT_EQ(RegularFileProblem(env.Root() + "/missing.epub"), "No such file or directory");
    for (const QString& path : {book, link}) {
        RegularFile file(path);
        ASSERT_TRUE(file.Ok()) << file.Error().toStdString();
        char bytes[5] = {};
        EXPECT_EQ(::read(file.Fd(), bytes, 4), 4);
        EXPECT_STREQ(bytes, "PK-i");
        EXPECT_EQ(RegularFileProblem(path), "");
    }
}

// The descriptor is closed on exec and can be handed over.
TEST(RegularFile, ReleaseHandsTheDescriptorOver) {
    TestEnv env;
    const QString book = env.WriteFile("book.epub", "x");
    int fd = -1;
    {
        RegularFile file(book);
        fd = file.Release();
        EXPECT_FALSE(file.Ok());
    }
    ASSERT_GE(fd, 0);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(::close(fd), 0) << "the file closed a descriptor it had handed over";
}
