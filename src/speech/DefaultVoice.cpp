/*
 * Picks the index of the voice a new user hears first, by cutting a POSIX-style locale into a
 * language and a territory and then searching the voices' language tags with looser and looser
 * matches. BestVoice looks at every language of every voice and keeps the lowest priority among
 * the matches. MessagesLocale takes the environment lookup as a function, and an overload passes
 * it the process's own environment.
 */
#include "speech/DefaultVoice.h"

#include <QByteArray>
#include <climits>

namespace {

// The best voice (lowest priority, then the engine's order) with a language that matches.
int BestVoice(const QList<VoiceToken>& voices,
              const std::function<bool(const QByteArray&)>& matches) {
    int best = -1;
    int bestPriority = INT_MAX;
    for (int i = 0; i < voices.size(); ++i) {
        for (const auto& [language, priority] : voices[i].languages) {
            // The strict comparison lets an earlier voice keep a tie in priority. Lowering the tag
            // makes the match ignore case, since the locale pieces are lowered as well.
            if (priority < bestPriority && matches(language.toLower())) {
                best = i;
                bestPriority = priority;
            }
        }
    }
    return best;
}

}  // namespace

QString MessagesLocale(const std::function<QByteArray(const char*)>& variable) {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QByteArray value = variable(name);
        if (!value.isEmpty()) {
            return QString::fromLatin1(value);
        }
    }
    return {};
}

QString MessagesLocale() {
    return MessagesLocale([](const char* name) { return qgetenv(name); });
}

int DefaultVoiceIndex(const QList<VoiceToken>& voices, const QString& locale) {
    if (voices.isEmpty()) {
        return -1;
    }
    // language[_territory][.codeset][@modifier]
    QString name = locale.section('@', 0, 0).section('.', 0, 0).toLower();
    name.replace('_', '-');
    const QByteArray language = name.section('-', 0, 0).toLatin1();
    const QByteArray territory = name.section('-', 1, 1).toLatin1();
    // "c" and "posix" (after lowering) name no language, so they go straight to the English
    // fallback, as an empty locale does.
    const bool named = !language.isEmpty() && language != "c" && language != "posix";
    if (named) {
        if (!territory.isEmpty()) {
            const QByteArray tag = language + '-' + territory;
            if (const int i = BestVoice(voices, [&](const QByteArray& l) { return l == tag; });
                i != -1) {
                return i;
            }
        }
        if (const int i = BestVoice(voices, [&](const QByteArray& l) { return l == language; });
            i != -1) {
            return i;
        }
        // Adding the hyphen makes "pt" match "pt-pt" or "pt-br" but not a longer language code
        // that only begins with "pt".
        if (const int i = BestVoice(
                voices, [&](const QByteArray& l) { return l.startsWith(language + '-'); });
            i != -1) {
            return i;
        }
    }
    const int english = BestVoice(voices, [](const QByteArray& l) { return l == "en-us"; });
    // Index 0 is always valid here because an empty list returned -1 above.
    return english != -1 ? english : 0;
}
