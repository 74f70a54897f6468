/*
 * Checks the settings store that the program reads and writes by key. It covers defaults for
 * missing keys and exact round trips of any text between store objects on the same folder. It also
 * covers writes that reach the file before the store is closed, recovery from a damaged file, and
 * refusal when the settings folder cannot be made. The helpers that turn stored text into numbers
 * and booleans and back are pinned value by value, which fixes their rounding and error rules.
 * Each test builds its stores over a fresh temporary folder, so no state passes between tests.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/SettingsStore.h"
#include "app/VbError.h"

// A saved empty text counts as a value, not as an absent key, so Get returns it instead of the
// default passed in.
TEST(SettingsStore, MissingKeyGivesDefaultAndEmptyTextStaysEmpty) {
    QTemporaryDir dir;
    SettingsStore store(dir.path());
    EXPECT_EQ(store.Get("Volume Level", "50"), "50");
    store.Save("Text3", "");
    EXPECT_EQ(store.Get("Text3", "/home/x/Desktop/"), "");
}

TEST(SettingsStore, EveryTextRoundTripsAcrossRuns) {
    QTemporaryDir dir;
    QString control;
    // Every code point from 1 to 255 goes into one value, so each control and Latin-1 character
    // must survive the file's escaping; 0 is left out.
    for (int c = 1; c <= 255; ++c) {
        control += QChar(c);
    }
    // Each value holds something a settings-file format gives meaning to: separators, quotes, '=',
    // a variant marker, comment and section signs, escapes, percent codes, line breaks, non-Latin
    // text and surrounding spaces.
    const QStringList values = {
        "a, b, c",           "\"quoted\"",    "key=value",   "  leading and trailing  ",
        "@Variant(odd)",     "semi;colon",    "back\\slash", "#not a comment",
        "/home/ü/книги/书/", control,         "-3",          "",
        "[section]",         "line\r\nbreak", "%20",
    };
    {
        SettingsStore store(dir.path());
        for (int i = 0; i < values.size(); ++i) {
            store.Save(QString("Key%1").arg(i), values[i]);
        }
        store.Save("Volume Level", "42");
    }
    SettingsStore reopened(dir.path());  // the next run
    for (int i = 0; i < values.size(); ++i) {
        EXPECT_EQ(reopened.Get(QString("Key%1").arg(i), "missing"), values[i]) << i;
    }
    // Get with only the key is used here because the key is known to be present, so the stored
    // value must come back as it is.
    EXPECT_EQ(reopened.Get("Volume Level"), "42");
}

TEST(SettingsStore, WriteReachesDiskAtOnce) {
    QTemporaryDir dir;
    SettingsStore store(dir.path());
    store.Save("Speech Rate", "-3");
    // Read by another store object, as a second copy of the program would, without the
    // first one ever being closed.
    SettingsStore other(dir.path());
    EXPECT_EQ(other.Get("Speech Rate"), "-3");
    QFile f(store.FilePath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The file on disk already carries the section header, so the value was written out and not
    // only held by the first store.
    EXPECT_TRUE(f.readAll().contains("[Vocalyre]"));
}

TEST(SettingsStore, CorruptFileKeepsWhatCanBeRead) {
    QTemporaryDir dir;
    const QString folder = dir.path() + "/Brindlewick";
    QDir().mkpath(folder);
    QFile f(folder + "/Vocalyre.conf");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Lines without '=', an unclosed section, an entry with no key and bytes that are not text
    // surround one good entry whose key is percent-encoded. The store must read that entry as
    // 'Speech Rate' and still accept later saves.
    f.write(
        "\x01\x02garbage without equals\n[Vocalyre\n[Vocalyre]\nSpeech%20Rate=4\n"
        "=novalue\n\xff\xfe\n");
    f.close();
    SettingsStore store(dir.path());
    // Gives 4 from the file, not the default -3, so the good entry survived the damaged lines
    // around it.
    EXPECT_EQ(store.Get("Speech Rate", "-3"), "4");
    EXPECT_EQ(store.Get("Volume Level", "50"), "50");
    store.Save("Volume Level", "70");
    SettingsStore again(dir.path());
    EXPECT_EQ(again.Get("Volume Level", "50"), "70");
}

TEST(SettingsStore, UnwritableLocationRaisesAndDoesNotPretend) {
    QTemporaryDir dir;
    // The settings folder's place is taken by a file: nothing can be written there,
    // whoever runs the test.
    QFile blocker(dir.path() + "/Brindlewick");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SettingsStore store(dir.path());
    // Save throws instead of failing quietly, and the value is not kept in memory either: Get
    // afterwards still gives the default.
    EXPECT_THROW(store.Save("Volume Level", "70"), VbError);
    EXPECT_EQ(store.Get("Volume Level", "50"), "50");
}

struct NumberCase {
    const char* text;
    double number;
    int whole;
};

class LeadingNumberTest : public ::testing::TestWithParam<NumberCase> {};

// LeadingNumber takes the longest numeric prefix, exponent included, after leading spaces, and
// gives 0 when there is none. ReadWholeNumber rounds that value to the nearest whole number, and a
// half goes to the even neighbour.
TEST_P(LeadingNumberTest, ReadsLeadingNumericPart) {
    const NumberCase c = GetParam();
    EXPECT_DOUBLE_EQ(LeadingNumber(c.text), c.number) << c.text;
    EXPECT_EQ(ReadWholeNumber(c.text), c.whole) << c.text;
}

// '1e2x' reads 100 because the exponent is complete, while '7e' reads 7 because a bare 'e' is not
// one. '2.5' gives 2 and '3.5' gives 4, and '-2.5' gives -2, as halves round to even.
INSTANTIATE_TEST_SUITE_P(Cases, LeadingNumberTest,
                         ::testing::Values(NumberCase{"75abc", 75, 75}, NumberCase{"abc", 0, 0},
                                           NumberCase{"2.5", 2.5, 2}, NumberCase{"3.5", 3.5, 4},
                                           NumberCase{"42.5", 42.5, 42},
                                           NumberCase{"43.5", 43.5, 44}, NumberCase{"-3", -3, -3},
                                           NumberCase{"-2.5", -2.5, -2},
                                           NumberCase{"  12 ", 12, 12}, NumberCase{"", 0, 0},
                                           NumberCase{"-", 0, 0}, NumberCase{".5", 0.5, 0},
                                           NumberCase{"1e2x", 100, 100}, NumberCase{"7e", 7, 7}));

// The words are matched without regard to case, and any number is true unless it is zero, so '-1'
// and '2.5' are both true.
TEST(ReadBoolean, AcceptsWordsAndNumbers) {
    EXPECT_TRUE(ReadBoolean("True"));
    EXPECT_TRUE(ReadBoolean("true"));
    EXPECT_TRUE(ReadBoolean("TRUE"));
    EXPECT_FALSE(ReadBoolean("False"));
    EXPECT_TRUE(ReadBoolean("-1"));
    EXPECT_TRUE(ReadBoolean("1"));
    EXPECT_FALSE(ReadBoolean("0"));
    EXPECT_TRUE(ReadBoolean("2.5"));
}

// Text that is neither a true/false word nor a whole number raises error 13 with its standard
// description. '75abc' is refused here even though LeadingNumber reads it as 75.
TEST(ReadBoolean, OtherTextIsATypeMismatch) {
    for (const char* text : {"yes", "", "75abc", "truee"}) {
        try {
            ReadBoolean(text);
            ADD_FAILURE() << text << " was read";
        } catch (const VbError& e) {
            EXPECT_EQ(e.Number(), 13);
            EXPECT_EQ(e.Description(), "Type mismatch");
        }
    }
}

// Booleans are written capitalised, in the same words ReadBoolean accepts.
TEST(SettingsText, NumbersAndBooleans) {
    EXPECT_EQ(NumberText(-3), "-3");
    EXPECT_EQ(NumberText(50), "50");
    EXPECT_EQ(BooleanText(true), "True");
    EXPECT_EQ(BooleanText(false), "False");
}
