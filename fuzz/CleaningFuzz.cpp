// The cleaning for speech over any UTF-16 text, lone surrogates included: the length is
// kept, the one-pass form agrees with its two steps, and cleaning twice changes nothing.

#include <QString>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "text/TextCleaning.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char16_t> units(size / 2);
    if (!units.empty()) {
        std::memcpy(units.data(), data, units.size() * sizeof(char16_t));
    }
    const QString text = QString::fromUtf16(units.data(), static_cast<qsizetype>(units.size()));
    const QString cleaned = CleanTextForSpeech(text);
    const QString lower = LowerCaseForSpeech(text);
    const QString spoken = TextForSpeech(text);
    if (cleaned.size() != text.size() || lower.size() != text.size() ||
        spoken.size() != text.size()) {
        fuzz::Finding("the length changed");
    }
    if (spoken != CleanTextForSpeech(lower)) {
        fuzz::Finding("the one-pass form differs from lower case then cleaning");
    }
    if (CleanTextForSpeech(cleaned) != cleaned) {
        fuzz::Finding("cleaning a cleaned text changed it");
    }
    CleanConverterText(text);
    return 0;
}
