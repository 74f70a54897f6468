#include "text/TextCleaning.h"

#include <array>

#include "app/SettingsStore.h"

namespace {

enum class Kind : unsigned char { Other, Letter, Mark, Digit, Kept, Apostrophe, Joiner };

constexpr std::array<Kind, 128> AsciiKinds() {
    std::array<Kind, 128> kinds{};
    for (int c = '0'; c <= '9'; ++c)
        kinds[c] = Kind::Digit;
    for (int c = 'A'; c <= 'Z'; ++c)
        kinds[c] = Kind::Letter;
    for (int c = 'a'; c <= 'z'; ++c)
        kinds[c] = Kind::Letter;
    for (char c : {' ', '!', ',', '.', ';', '?'})
        kinds[static_cast<unsigned char>(c)] = Kind::Kept;
    kinds['\''] = Kind::Apostrophe;
    return kinds;
}
constexpr std::array<Kind, 128> kAscii = AsciiKinds();

Kind KindOf(char32_t c) {
    if (c < 128) {
        return kAscii[c];
    }
    // U+02BC is a modifier letter to Unicode, but in running text it is the apostrophe.
    if (c == 0x2019 || c == 0x02BC) {
        return Kind::Apostrophe;
    }
    // The zero-width non-joiner and joiner are part of the spelling in Persian and the
    // Indic scripts ("می‌خواهم"), though Unicode files them as formatting.
    if (c == 0x200C || c == 0x200D) {
        return Kind::Joiner;
    }
    switch (QChar::category(c)) {
        case QChar::Letter_Uppercase:
        case QChar::Letter_Lowercase:
        case QChar::Letter_Titlecase:
        case QChar::Letter_Modifier:
        case QChar::Letter_Other:
            return Kind::Letter;
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
            return Kind::Mark;
        case QChar::Number_DecimalDigit:
            return Kind::Digit;
        default:
            return Kind::Other;
    }
}

// The code point at i and how many units it takes; a lone surrogate stands for itself
// (it is no letter, so it is cleaned away).
char32_t CodePointAt(const QChar* s, qsizetype i, qsizetype n, int& units) {
    const char16_t c = s[i].unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(s[i + 1].unicode())) {
        units = 2;
        return QChar::surrogateToUcs4(c, s[i + 1].unicode());
    }
    units = 1;
    return c;
}

// Writes the one-to-one lower case of the code point c (units long) at d[i].
void WriteLower(QChar* d, qsizetype i, char32_t c, int units) {
    // Qt leaves the dotted capital I alone, as its full lower case is two characters; its
    // one-character lower case is "i".
    const char32_t lower = c == 0x0130 ? U'i' : QChar::toLower(c);
    // Keep the length: a mapping across the basic plane's edge is left undone.
    if (lower == c || QChar::requiresSurrogates(lower) != (units == 2)) {
        return;
    }
    if (units == 2) {
        d[i] = QChar(QChar::highSurrogate(lower));
        d[i + 1] = QChar(QChar::lowSurrogate(lower));
    } else {
        d[i] = QChar(static_cast<char16_t>(lower));
    }
}

// The cleaning, lower-casing the letters it keeps on the way when kLower is set: one pass
// for what every speaking path does.
template <bool kLower>
QString Clean(const QString& text) {
    QString out = text;
    const qsizetype n = text.size();
    const QChar* s = text.constData();
    QChar* d = out.data();
    // What the previous code point was, as far as the next one cares: a mark belongs to a
    // letter or digit before it, an apostrophe needs a letter before it.
    bool afterLetter = false;
    bool afterBase = false;
    for (qsizetype i = 0; i < n;) {
        const char16_t unit = s[i].unicode();
        if (unit < 128 && kAscii[unit] != Kind::Apostrophe) {
            // Most text is ASCII: settle it here, without the general path's look-ups.
            const Kind kind = kAscii[unit];
            if (kind == Kind::Other) {
                d[i] = QChar(' ');
            } else if (kLower && unit >= 'A' && unit <= 'Z') {
                d[i] = QChar(unit + ('a' - 'A'));
            }
            afterLetter = kind == Kind::Letter;
            afterBase = afterLetter || kind == Kind::Digit;
            ++i;
            continue;
        }
        int units = 1;
        const char32_t c = CodePointAt(s, i, n, units);
        bool keep = false;
        bool base = false;
        bool letter = false;
        switch (KindOf(c)) {
            case Kind::Letter:
                keep = base = letter = true;
                if (kLower) {
                    WriteLower(d, i, c, units);
                }
                break;
            case Kind::Digit:
                keep = base = true;
                break;
            case Kind::Mark:
                keep = base = afterBase;
                letter = afterLetter;
                break;
            case Kind::Kept:
                keep = true;
                break;
            case Kind::Apostrophe:
                if (afterLetter && i + 1 < n) {
                    int nextUnits = 1;
                    if (KindOf(CodePointAt(s, i + 1, n, nextUnits)) == Kind::Letter) {
                        d[i] = QChar('\'');
                        keep = true;
                    }
                }
                break;
            case Kind::Joiner:
                // Inside a word only: after a letter (or its mark), before a letter or mark.
                if (afterLetter && i + units < n) {
                    int nextUnits = 1;
                    const Kind next = KindOf(CodePointAt(s, i + units, n, nextUnits));
                    if (next == Kind::Letter || next == Kind::Mark) {
                        keep = letter = true;
                        base = afterBase;
                    }
                }
                break;
            case Kind::Other:
                break;
        }
        if (!keep) {
            for (int u = 0; u < units; ++u) {
                d[i + u] = QChar(' ');
            }
        }
        afterLetter = letter;
        afterBase = base;
        i += units;
    }
    return out;
}

}  // namespace

QString CleanTextForSpeech(const QString& text) {
    return Clean<false>(text);
}

QString LowerCaseForSpeech(const QString& text) {
    QString out = text;
    const qsizetype n = text.size();
    const QChar* s = text.constData();
    QChar* d = out.data();
    for (qsizetype i = 0; i < n;) {
        const char16_t unit = s[i].unicode();
        if (unit < 128) {
            if (unit >= 'A' && unit <= 'Z') {
                d[i] = QChar(unit + ('a' - 'A'));
            }
            ++i;
            continue;
        }
        int units = 1;
        const char32_t c = CodePointAt(s, i, n, units);
        WriteLower(d, i, c, units);
        i += units;
    }
    return out;
}

QString TextForSpeech(const QString& text) {
    return Clean<true>(text);
}

QString CleanConverterText(QString text) {
    text.remove(QStringLiteral("&#xa0;"));
    return CleanTextForSpeech(text);
}

QStringList SplitTextBySize(const QString& text, int size) {
    QStringList pieces;
    if (size <= 0) {
        pieces << text;
        return pieces;
    }
    const int count = RoundHalfEven(static_cast<double>(text.size()) / size + 1.0);
    pieces.reserve(count);
    for (int i = 0; i < count; ++i) {
        const qsizetype start = static_cast<qsizetype>(i) * size;
        pieces << (start < text.size() ? text.mid(start, size) : QString());
    }
    return pieces;
}
