/*
 * Tests BookPositions over a SettingsStore. A book is identified by its path, size and
 * modification time. Positions survive into a fresh store that reads the same folder. Only a
 * limited number of the most recently used books are kept, and a damaged stored value reads as
 * having no position.
 */
#include <gtest/gtest.h>

#include "support/TestEnv.h"
#include "text/BookPositions.h"

TEST(BookPositions, KeptPerBookAndAcrossAFreshStore) {
    TestEnv env;
    // The path holds a quote, a non-ASCII letter and a newline, and the time is a large nanosecond
    // count; all of them must survive being stored.
    const BookIdentity a{QString::fromUtf8("/books/a \"é\"\n.epub"), 100, 1700000000123456789};
    const BookIdentity b{"/books/b.epub", 200, 5};
    {
        // This scope ends the first BookPositions before a second store reads the folder, so the
        // reads below see only what reached the disk.
        BookPositions positions(*env.settings);
        EXPECT_FALSE(positions.Find(a));
        positions.Remember(a, 1234);
        positions.Remember(b, 7);
        // Remembering a book again replaces its position, so 4321 is expected for a, not 1234.
        positions.Remember(a, 4321);
    }
    // What another start of the program reads from the disk.
    SettingsStore again(env.ConfigRoot());
    BookPositions positions(again);
    EXPECT_EQ(positions.Find(a), 4321);
    EXPECT_EQ(positions.Find(b), 7);
    // The same path after a change of size or time is another book.
    const BookIdentity changed[] = {{a.path, 101, a.modifiedNs}, {a.path, 100, a.modifiedNs + 1}};
    for (const BookIdentity& c : changed) {
        EXPECT_FALSE(positions.Find(c));
    }
}

TEST(BookPositions, OnlyTheMostRecentlyUsedBooksAreKept) {
    TestEnv env;
    // Keeps at most 3 books.
    BookPositions positions(*env.settings, 3);
    auto book = [](int n) { return BookIdentity{QString("/b/%1.epub").arg(n), n, n}; };
    for (int n = 1; n <= 3; ++n) {
        positions.Remember(book(n), n * 10);
    }
    positions.Remember(book(1), 11);  // 1 is used again: 2 is now the oldest
    // A fourth book goes over the limit of 3 and drops the least recently used one; after book 1
    // was touched again, that is book 2.
    positions.Remember(book(4), 40);
    const struct {
        int book;
        std::optional<qsizetype> expected;
    } cases[] = {{1, 11}, {2, std::nullopt}, {3, 30}, {4, 40}};
    for (const auto& c : cases) {
        EXPECT_EQ(positions.Find(book(c.book)), c.expected) << c.book;
    }
}

TEST(BookPositions, ADamagedValueReadsAsNoneAndIsReplaced) {
    TestEnv env;
    const BookIdentity a{"/b/a.epub", 1, 2};
    // The damaged forms are broken JSON, an entry without its position, an entry with a negative
    // position, and a value that is no list at all.
    for (const char* damaged : {"{not json", "[[\"/b/a.epub\",\"1\",\"2\"]]",
                                "[[\"/b/a.epub\",\"1\",\"2\",\"-5\"]]", "42"}) {
        SCOPED_TRACE(damaged);
        env.settings->Save(BookPositions::Key(), damaged);
        BookPositions positions(*env.settings);
        EXPECT_FALSE(positions.Find(a));
        positions.Remember(a, 9);
        EXPECT_EQ(positions.Find(a), 9);
    }
}
