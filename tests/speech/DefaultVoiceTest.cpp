/*
 * Tests how the default voice is picked from the user's locale. The first test gives
 * MessagesLocale a lookup over a fixed map instead of the real environment, to check which of
 * LC_ALL, LC_MESSAGES and LANG wins. The second runs DefaultVoiceIndex on the engine's real voice
 * list through ChosenFor. The third uses a hand-made two-voice list to check the fallbacks when
 * English (America) is missing and when the list is empty.
 */
#include <gtest/gtest.h>
#include <QMap>

#include "speech/DefaultVoice.h"
#include "support/QtPrint.h"

namespace {
// The description of the voice chosen for a locale, from the engine's real list.
QString ChosenFor(const QString& locale) {
    const QList<VoiceToken>& voices = SpeechEngine::Instance().Voices();
    const int index = DefaultVoiceIndex(voices, locale);
    return index >= 0 && index < voices.size() ? voices[index].description : "<none>";
}
}  // namespace

// A null field means the variable is unset. LC_ALL wins over LC_MESSAGES, which wins over LANG.
// "C" in LC_ALL is returned as it is, and when all three are unset the result is an empty string.
TEST(DefaultVoice, TheLocaleVariablesInTheirOrder) {
    const struct {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* locale;
    } cases[] = {
        {nullptr, nullptr, nullptr, ""},
        {nullptr, nullptr, "de_DE.UTF-8", "de_DE.UTF-8"},
        {nullptr, "fr_FR.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8"},
        {"C", "fr_FR.UTF-8", "de_DE.UTF-8", "C"},
        {"", "", "pt_BR", "pt_BR"},  // empty counts as unset
        {"", "en_GB", nullptr, "en_GB"},
    };
    for (const auto& c : cases) {
        QMap<QByteArray, const char*> env{
            {"LC_ALL", c.lcAll}, {"LC_MESSAGES", c.lcMessages}, {"LANG", c.lang}};
        const QString locale = MessagesLocale([&](const char* name) {
            const char* value = env.value(name);
            // A null entry gives a null QByteArray and "" gives an empty one, so the empty-string
            // cases show both are treated as unset.
            return value ? QByteArray(value) : QByteArray();
        });
        EXPECT_EQ(locale, QString::fromLatin1(c.locale)) << c.locale;
    }
}

// C, POSIX and languages without a voice fall back to English (America). The region picks among a
// language's variants, as with pt_BR and pt_PT, and an unmatched region gets the language's own
// choice, as with en_AU and fr_CA. Encoding and @ suffixes do not stop a match.
TEST(DefaultVoice, TheUsersLanguageElseEnglishAmerica) {
    const struct {
        const char* locale;
        const char* voice;
    } cases[] = {
        {"", "English (America)"},
        {"C", "English (America)"},
        {"POSIX", "English (America)"},
        {"C.UTF-8", "English (America)"},
        {"zu_ZA.UTF-8", "English (America)"},  // Zulu: eSpeak NG has no voice for it
        {"de_DE.UTF-8", "German"},
        {"de_AT", "German"},
        {"pt_BR", "Portuguese (Brazil)"},
        {"pt_PT.UTF-8", "Portuguese (Portugal)"},
        {"en_GB", "English (Great Britain)"},
        {"en_US.UTF-8", "English (America)"},
        {"en_AU.UTF-8", "English (Great Britain)"},  // the engine's choice for "en"
        {"fr_FR.UTF-8", "French (France)"},
        {"fr_CA.UTF-8", "French (France)"},
        {"fr_BE.UTF-8", "French (Belgium)"},
        {"es_MX.UTF-8", "Spanish (Latin America)"},
        {"ru_RU.KOI8-R", "Russian"},
        {"pl_PL.UTF-8", "Polish"},
        {"sr_RS@latin", "Serbian"},
        {"no_NO.UTF-8", "Norwegian Bokmål"},
        {"zh_CN.UTF-8", "Chinese (Mandarin, latin as English)"},
        {"el", "Greek"},
    };
    for (const auto& c : cases) {
        // fromUtf8 because one expected description has a non-ASCII letter.
        EXPECT_EQ(ChosenFor(QString::fromLatin1(c.locale)), QString::fromUtf8(c.voice)) << c.locale;
    }
}

TEST(DefaultVoice, EnglishAmericaMissingGivesTheFirstVoiceAndNoVoicesNone) {
    // Neither voice is English (America), so the fallback for an unmatched locale can only be the
    // first entry.
    const QList<VoiceToken> voices{{"Afrikaans", "gmw/af", {{"af", 5}}},
                                   {"German", "gmw/de", {{"de", 5}}}};
    EXPECT_EQ(DefaultVoiceIndex(voices, "de_DE.UTF-8"), 1);
    EXPECT_EQ(DefaultVoiceIndex(voices, "ja_JP.UTF-8"), 0);
    EXPECT_EQ(DefaultVoiceIndex({}, "de_DE.UTF-8"), -1);
}
