#include <gtest/gtest.h>

#include "support/QtPrint.h"
#include "text/TextCleaning.h"

namespace {
QString U(const char* utf8) {
    return QString::fromUtf8(utf8);
}
}  // namespace

TEST(CleanTextForSpeech, TheSingleBytePageKeepsLettersDigitsAndSentenceMarks) {
    QString all;
    for (int c = 0; c < 256; ++c) {
        all += QChar(c);
    }
    const QString cleaned = CleanTextForSpeech(all);
    ASSERT_EQ(cleaned.size(), 256);
    // Letters: A-Z, a-z, the ordinals, micro, and U+00C0 to U+00FF but for the signs
    // of multiplication and division. Superscript digits and fractions are no decimal digits.
    QString kept = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz !,.;?";
    kept += QChar(0xAA);
    kept += QChar(0xB5);
    kept += QChar(0xBA);
    for (int c = 0xC0; c <= 0xFF; ++c) {
        if (c != 0xD7 && c != 0xF7) {
            kept += QChar(c);
        }
    }
    for (int c = 0; c < 256; ++c) {
        const QChar expected = kept.contains(QChar(c)) ? QChar(c) : QChar(' ');
        EXPECT_EQ(cleaned[c], expected) << "code " << c;
    }
}

TEST(CleanTextForSpeech, LettersOfEveryScriptApostrophesAndEverythingElse) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        // Words of many languages keep every letter.
        {"Guide de démarrage rapide. Quatrième édition, ça!",
         "Guide de démarrage rapide. Quatrième édition, ça!"},
        {"Größe, Straße; Übermäßig?", "Größe, Straße; Übermäßig?"},
        {"Zażółć gęślą jaźń", "Zażółć gęślą jaźń"},
        {"Съешь же ещё этих мягких булок.", "Съешь же ещё этих мягких булок."},
        {"Γαζέες καὶ μυρτιὲς δὲν θὰ βρῶ", "Γαζέες καὶ μυρτιὲς δὲν θὰ βρῶ"},
        {"İstanbul'da ığdır şçöü ĞÜŞ", "İstanbul'da ığdır şçöü ĞÜŞ"},
        {"中文书 日本語 한국어", "中文书 日本語 한국어"},
        {"हिन्दी भाषा", "हिन्दी भाषा"},  // vowel signs and virama stay with their letters
        {"שָׁלוֹם عَرَبِيّ", "שָׁלוֹם عَرَبِيّ"},    // pointing and harakat too
        {"cafe\xCC\x81 e\xCC\x81\xCC\x81", "cafe\xCC\x81 e\xCC\x81\xCC\x81"},  // decomposed accents
        {"٣٤٥ ४२ 12", "٣٤٥ ४२ 12"},               // decimal digits of other scripts
        {"\xCC\x81x 1\xCC\x81", " x 1\xCC\x81"},  // a mark with no letter before it goes
        // Letters outside the basic plane stay whole; a symbol there becomes two spaces.
        {"𐌰𐌱 𠀀x 😀!", "𐌰𐌱 𠀀x   !"},
        // Apostrophes: kept as "'" between two letters, else a space.
        {"don't", "don't"},
        {"didn’t", "didn't"},
        {"the keeper’s ledger", "the keeper's ledger"},
        {"rock 'n' roll", "rock  n  roll"},
        {"'quoted'", " quoted "},
        {"it's", "it's"},
        {"O’Brien", "O'Brien"},
        {"naʼvi", "na'vi"},
        {"ʼtwas", " twas"},
        {"l'été", "l'été"},
        {"cafe\xCC\x81's", "cafe\xCC\x81's"},  // a letter with its accent is a letter
        {"the dogs’ bowls", "the dogs  bowls"},
        {"the '90s, 1990's", "the  90s, 1990 s"},
        {"don''t", "don  t"},
        {"a'", "a "},
        // The zero-width non-joiner and joiner inside a word are part of its spelling
        // (Persian, Hindi, Malayalam); outside a word they are spaces like other formatting.
        {"می\u200Cخواهم", "می\u200Cخواهم"},
        {"نامه\u200Cها را", "نامه\u200Cها را"},
        {"क्\u200Dष क्\u200Cष", "क्\u200Dष क्\u200Cष"},  // after a virama, before a letter
        {"ന്\u200D", "ന് "},                           // at the end of a word
        {"\u200Cab \u200Dc d\u200C e\u200D!", " ab  c d  e !"},
        {"a\u200C\u200Cb 1\u200Cb", "a  b 1 b"},  // one alone, and only after a letter
        {"👨\u200D👩", "     "},                    // an emoji sequence is no word
        // Punctuation, symbols, controls, other spaces and typographic marks are spaces.
        {"a—b–c…d «e» “f” „g“ ‹h›", "a b c d  e   f   g   h "},
        {"x\u00A0y\u2009z\u3000w", "x y z w"},
        {"It's a \"test\": yes-no\r\n\tend.", "It's a  test   yes no   end."},
        {"5 € + 3 % = ½ ²", "5     3        "},
        {"&#xa0;", "  xa0;"},
        {"ａｂｃ１２", "ａｂｃ１２"},  // full-width letters and digits are letters and digits
    };
    for (const auto& c : cases) {
        const QString in = U(c.in);
        const QString cleaned = CleanTextForSpeech(in);
        EXPECT_EQ(cleaned, U(c.out)) << c.in;
        EXPECT_EQ(cleaned.size(), in.size()) << c.in;
        // The one-pass form for speaking agrees with the two steps.
        EXPECT_EQ(TextForSpeech(in), CleanTextForSpeech(LowerCaseForSpeech(in))) << c.in;
    }
}

TEST(CleanTextForSpeech, LoneSurrogatesBecomeSpaces) {
    QString text = "a";
    text += QChar(0xD800);
    text += "b";
    text += QChar(0xDC00);
    EXPECT_EQ(CleanTextForSpeech(text), "a b ");
}

TEST(LowerCaseForSpeech, UnicodeCaseKeepingTheLength) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"ÉCOLE Ça", "école ça"},
        {"ÄÖÜ ẞ", "äöü ß"},
        {"ZAŻÓŁĆ", "zażółć"},
        {"ПРИВЕТ МИР", "привет мир"},
        {"ΟΔΟΣ", "οδοσ"},
        {"İSTANBUL IĞDIR", "istanbul iğdir"},  // one character for one, also for the dotted I
        {"ǅ ǈ", "ǆ ǉ"},
        {"𐐀𐐁 x", "𐐨𐐩 x"},  // Deseret, outside the basic plane
        {"中文 123 !?", "中文 123 !?"},
    };
    for (const auto& c : cases) {
        const QString in = U(c.in);
        const QString lower = LowerCaseForSpeech(in);
        EXPECT_EQ(lower, U(c.out)) << c.in;
        EXPECT_EQ(lower.size(), in.size()) << c.in;
    }
}

TEST(TextForSpeech, LowerCaseThenCleaned) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"DON’T Stop — Quatrième ÉDITION", "don't stop   quatrième édition"},
        {"İSTANBUL’DA ΟΔΟΣ 𐐀𐐁!", "istanbul'da οδοσ 𐐨𐐩!"},
        {"E\u0301COLE’S Ⅻ", "e\u0301cole's  "},  // a numeral letter is no letter
        {"MÍ\u200CXY", "mí\u200Cxy"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TextForSpeech(U(c.in)), U(c.out)) << c.in;
    }
}

TEST(SplitTextBySize, PieceCountRoundsHalvesToEven) {
    struct Case {
        int length;
        int size;
        int pieces;
    };
    // length / size + 1, rounded halves to even.
    for (const Case& c : {Case{0, 10, 1}, Case{4, 10, 1}, Case{5, 10, 2}, Case{15, 10, 2},
                          Case{25, 10, 4}, Case{10, 10, 2}, Case{6, 10, 2}, Case{35, 10, 4}}) {
        const QString text(c.length, 'x');
        const QStringList pieces = SplitTextBySize(text, c.size);
        EXPECT_EQ(pieces.size(), c.pieces) << c.length << "/" << c.size;
        EXPECT_EQ(pieces.join(""), text.left(c.pieces * c.size));
    }
}

TEST(SplitTextBySize, PiecesInOrderAndEmptyPastTheEnd) {
    const QStringList pieces = SplitTextBySize("abcdefghij", 4);  // 10/4+1 = 3.5 -> 4
    EXPECT_EQ(pieces, (QStringList{"abcd", "efgh", "ij", ""}));
}
