/*
 * Maps codes 0 to 255 through a table built at compile time, either keeping them or turning them
 * into a space, so every string keeps its length. It also splits a text into fixed-size slices,
 * with a count worked out from the length.
 */
#include "speech/TextCleaning.h"

#include <array>

#include "app/SettingsStore.h"

namespace {
// Which of the codes 0 to 255 survive cleaning.
constexpr std::array<bool, 256> KeptCodes() {
    std::array<bool, 256> kept{};
    for (int c = '0'; c <= '9'; ++c)
        kept[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c)
        kept[c] = true;
    for (int c = 'a'; c <= 'z'; ++c)
        kept[c] = true;
    for (char c : {' ', '!', ',', '.', ';', '?'})
        kept[static_cast<unsigned char>(c)] = true;
    return kept;
}
constexpr std::array<bool, 256> kKept = KeptCodes();
}  // namespace

QString CleanTextForSpeech(const QString& text) {
    // One pass does what a replacement per code would: each character is looked at once.
    QString out = text;
    QChar* data = out.data();
    for (qsizetype i = 0, n = out.size(); i < n; ++i) {
        const char16_t c = data[i].unicode();
        // Only codes under 256 are looked up; anything above, such as accented or CJK letters, is
        // never touched.
        if (c < 256 && !kKept[c]) {
            data[i] = QChar(' ');
        }
    }
    return out;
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
    // For example, length 10 and size 4 give 2.5 + 1 = 3.5, which rounds to 4 pieces: 4, 4 and 2
    // characters, then one empty piece. An empty text gives one empty piece.
    const int count = RoundHalfEven(static_cast<double>(text.size()) / size + 1.0);
    pieces.reserve(count);
    for (int i = 0; i < count; ++i) {
        const qsizetype start = static_cast<qsizetype>(i) * size;
        pieces << (start < text.size() ? text.mid(start, size) : QString());
    }
    return pieces;
}
