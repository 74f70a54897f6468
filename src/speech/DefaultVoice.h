#pragma once
// The voice a new user hears first: the engine's voice for the user's language, else
// English (America). The engine lists Afrikaans first, which suits few people.

#include <QList>
#include <QString>
#include <functional>

#include "speech/SpeechEngine.h"

// The locale that names the language of messages: the first of LC_ALL, LC_MESSAGES and
// LANG that is set and not empty (as the C library decides), or "" when none is.
QString MessagesLocale(const std::function<QByteArray(const char*)>& variable);
QString MessagesLocale();  // from the process's environment

// The index in voices of the voice for a locale such as "pt_BR.UTF-8": the voice that suits
// the language and territory best ("pt-br"), else the language ("pt"), else a voice of a
// variety of it; else English (America) ("C", "POSIX", no locale, a language the engine
// lacks); else the first voice. -1 for an empty list.
int DefaultVoiceIndex(const QList<VoiceToken>& voices, const QString& locale);
