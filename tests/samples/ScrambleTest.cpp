/*
 * Checks the ScrambleText and UnscrambleText pair behind the Snapshot record. Each character's
 * code gets the matching key character's code added, and the key repeats as needed. Sums past 255
 * wrap so every code stays between 1 and 255, and UnscrambleText undoes it.
 */
#include <gtest/gtest.h>

#include "doclist/SampleFiles.h"
#include "support/QtPrint.h"

namespace {

const QString kKey = QStringLiteral("quillbox");

// Builds a string from raw character codes, so expected values can be written as sums.
QString Codes(std::initializer_list<int> codes) {
    QString text;
    for (int c : codes) {
        text += QChar(c);
    }
    return text;
}

}  // namespace

TEST(ScrambleText, AddsTheKeyCodesAndRepeatsTheKey) {
    // "quillbox" is 113 117 105 108 108 98 111 120; the ninth character uses "q" again.
    EXPECT_EQ(ScrambleText("abcdefghi", kKey),
              Codes({97 + 113, 98 + 117, 99 + 105, 100 + 108, 101 + 108, 102 + 98, 103 + 111,
                     104 + 120, 105 + 113}));
    EXPECT_EQ(UnscrambleText(Codes({210, 215, 204}), kKey), "abc");
}

TEST(ScrambleText, WrapsBy255SoCodesStayBetween1And255) {
    struct Case {
        int key;
        int text;
        int scrambled;
    };
    // Each row is key code, text code and scrambled code; a sum above 255 has 255 taken off, so
    // 120 + 200 = 320 gives 65 and 1 + 255 = 256 gives 1, never 0.
    const Case cases[] = {
        {113, 255 - 113 + 1, 1},
        {113, 255 - 113, 255},
        {1, 255, 1},
        {1, 254, 255},
        {255, 1, 1},
        {255, 255, 255},
        {98, 158, 1},
        {98, 157, 255},
        {120, 200, 65},
        {113, 1, 114},
        {120, 135, 255},
        {120, 136, 1},
    };
    for (const Case& c : cases) {
        const QString key(QChar(c.key));
        const QString scrambled = ScrambleText(QString(QChar(c.text)), key);
        ASSERT_EQ(scrambled.size(), 1);
        EXPECT_EQ(scrambled[0].unicode(), c.scrambled) << "key " << c.key << " text " << c.text;
        EXPECT_EQ(UnscrambleText(scrambled, key), QString(QChar(c.text)))
            << "key " << c.key << " text " << c.text;
    }
}

TEST(ScrambleText, EveryCodeWithEveryKeyCodeComesBack) {
    // All 255 by 255 pairs, so every code in range comes back with every one-character key.
    for (int k = 1; k <= 255; ++k) {
        const QString key(QChar{k});
        for (int c = 1; c <= 255; ++c) {
            const QString text(QChar{c});
            const QString scrambled = ScrambleText(text, key);
            const int v = scrambled[0].unicode();
            ASSERT_TRUE(v >= 1 && v <= 255) << "key " << k << " text " << c;
            ASSERT_EQ(UnscrambleText(scrambled, key), text) << "key " << k << " text " << c;
        }
    }
}

TEST(ScrambleText, LongTextsWithLongKeysComeBack) {
    QString text;
    QString key;
    for (int i = 0; i < 3000; ++i) {
        text += QChar(1 + (i * 37) % 255);
    }
    // A 29-character key does not divide 3000, so the key wraps partway through its length.
    for (int i = 0; i < 29; ++i) {
        key += QChar(1 + (i * 101) % 255);
    }
    const QString scrambled = ScrambleText(text, key);
    EXPECT_EQ(scrambled.size(), text.size());
    EXPECT_NE(scrambled, text);
    EXPECT_EQ(UnscrambleText(scrambled, key), text);
    EXPECT_EQ(UnscrambleText(ScrambleText(text, kKey), kKey), text);
}

TEST(ScrambleText, EmptyTextsStayEmpty) {
    EXPECT_EQ(ScrambleText("", kKey), "");
    EXPECT_EQ(UnscrambleText("", kKey), "");
}

TEST(ScrambleText, CharactersBeyondTheSingleByteRangeCountAsQuestionMarks) {
    // Distinct characters of this kind therefore scramble alike and cannot be told apart
    // afterwards.
    EXPECT_EQ(ScrambleText(QStringLiteral("\u0416"), kKey), ScrambleText("?", kKey));
}
