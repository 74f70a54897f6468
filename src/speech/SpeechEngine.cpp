#include "speech/SpeechEngine.h"

#include <espeak-ng/speak_lib.h>

#include <QFileInfo>
#include <QtGlobal>
#include <cmath>
#include <vector>

#include "app/VbError.h"

namespace {

// The piece being spoken; only touched while the lock is held.
const PcmSink* currentSink = nullptr;
const WordSink* currentWords = nullptr;
const QString* currentPiece = nullptr;
// Where the last word reported for the piece starts; each word is reported once.
qsizetype lastWordStart = -1;
// UTF-16 index of each of the piece's characters (code points), in order, plus its end.
std::vector<qsizetype> currentCharStarts;

bool IsWordCharacter(QChar c) {
    return !c.isSpace() && c != '.' && c != ',' && c != '!' && c != '?' && c != ';' && c != ':';
}

// The engine counts a piece's characters (code points) from 1, the pane UTF-16 units from
// 0. After a sentence's end the engine may point at the blank before the word with a
// length that is not the word's, and a number spoken as several words gives an event
// for each, so the word is taken from the text itself: the word that holds the
// position, else the next one.
WordEvent ToWordEvent(const QString& piece, const espeak_EVENT& e) {
    const qsizetype last = static_cast<qsizetype>(currentCharStarts.size()) - 1;
    const qsizetype character = qBound(qsizetype(0), qsizetype(e.text_position) - 1, last);
    qsizetype start = currentCharStarts[static_cast<size_t>(character)];
    while (start < piece.size() && !IsWordCharacter(piece[start])) {
        ++start;
    }
    while (start > 0 && start < piece.size() && IsWordCharacter(piece[start - 1])) {
        --start;
    }
    qsizetype end = start;
    while (end < piece.size() && IsWordCharacter(piece[end])) {
        ++end;
    }
    WordEvent word;
    word.position = start;
    word.length = end - start;
    word.sample = static_cast<qint64>(e.audio_position) * SpeechEngine::kSampleRate / 1000;
    return word;
}

int OnSynth(short* samples, int count, espeak_EVENT* events) {
    if (currentWords != nullptr && *currentWords && events != nullptr) {
        for (const espeak_EVENT* e = events; e->type != espeakEVENT_LIST_TERMINATED; ++e) {
            // Position 0 marks the end of the text, not a word.
            if (e->type == espeakEVENT_WORD && e->text_position > 0) {
                const WordEvent word = ToWordEvent(*currentPiece, *e);
                if (word.length > 0 && word.position > lastWordStart) {
                    lastWordStart = word.position;
                    (*currentWords)(word);
                }
            }
        }
    }
    if (samples == nullptr || count <= 0 || currentSink == nullptr) {
        return 0;
    }
    return (*currentSink)(samples, count) ? 0 : 1;
}

VbError ClassNotRegistered() {
    return VbError(SpeechEngine::kClassNotRegistered, QStringLiteral("Class not registered"),
                   QStringLiteral("SpeechEngine"));
}

}  // namespace

// Holds the engine for one call, whichever way the call ends; the sink of a piece never
// outlives the turn.
class SpeechEngine::Turn {
public:
    explicit Turn(SpeechEngine& engine) : engine_(engine) { engine_.Lock(); }
    ~Turn() {
        currentSink = nullptr;
        currentWords = nullptr;
        currentPiece = nullptr;
        engine_.Unlock();
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

private:
    SpeechEngine& engine_;
};

SpeechEngine& SpeechEngine::Instance() {
    // Built once; a failed start stays failed, as the library cannot be started twice.
    static SpeechEngine* engine = nullptr;
    static bool tried = false;
    static std::mutex startMutex;
    std::lock_guard<std::mutex> guard(startMutex);
    if (!tried) {
        tried = true;
        const int rate =
            espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 100, nullptr, espeakINITIALIZE_DONT_EXIT);
        if (rate == kSampleRate) {
            engine = new SpeechEngine();
        }
    }
    if (engine == nullptr) {
        throw VbError(429,
                      QStringLiteral("The eSpeak NG speech engine cannot be started: its speech "
                                     "data is missing or unreadable."),
                      QStringLiteral("SpeechEngine"));
    }
    return *engine;
}

SpeechEngine::SpeechEngine() {
    espeak_SetSynthCallback(OnSynth);
    const char* dataPath = nullptr;
    espeak_Info(&dataPath);
    dataPath_ = QString::fromLocal8Bit(dataPath);
    const espeak_VOICE** list = espeak_ListVoices(nullptr);
    for (int i = 0; list != nullptr && list[i] != nullptr; ++i) {
        VoiceToken token{QString::fromUtf8(list[i]->name), QByteArray(list[i]->identifier), {}};
        // A priority byte, then a NUL-ended language name, again and again; priority 0 ends.
        for (const char* p = list[i]->languages; p != nullptr && *p != 0;) {
            const int priority = static_cast<unsigned char>(*p++);
            const QByteArray language(p);
            token.languages.append({language, priority});
            p += language.size() + 1;
        }
        voices_.append(token);
    }
}

void SpeechEngine::Lock() {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t ticket = nextTicket_++;
    turn_.wait(lock, [&] { return serving_ == ticket; });
}

void SpeechEngine::Unlock() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++serving_;
    }
    turn_.notify_all();
}

void SpeechEngine::ApplyVoice(const QByteArray& voiceIdentifier) {
    if (voiceLoaded_ && loadedVoice_ == voiceIdentifier) {
        return;
    }
    voiceLoaded_ = false;
    // The library quietly falls back to another voice when a voice's file is gone, so
    // its presence is checked here first.
    if (!voiceIdentifier.isEmpty() &&
        !QFileInfo::exists(dataPath_ + "/lang/" + QString::fromUtf8(voiceIdentifier)) &&
        !QFileInfo::exists(dataPath_ + "/voices/" + QString::fromUtf8(voiceIdentifier))) {
        throw ClassNotRegistered();
    }
    const QByteArray name = voiceIdentifier.isEmpty() ? QByteArray("en") : voiceIdentifier;
    if (espeak_SetVoiceByName(name.constData()) != EE_OK) {
        throw ClassNotRegistered();
    }
    loadedVoice_ = voiceIdentifier;
    voiceLoaded_ = true;
}

void SpeechEngine::CheckVoice(const QByteArray& voiceIdentifier) {
    const Turn turn(*this);
    ApplyVoice(voiceIdentifier);
}

void SpeechEngine::Synthesize(const QString& piece, const SynthesisSettings& settings,
                              const PcmSink& sink, const WordSink& words) {
    QByteArray utf8 = piece.toUtf8();
    // The library reads up to the first NUL; a NUL inside the text would cut it short.
    utf8.replace('\0', ' ');
    // The engine ends a word at a zero-width joiner (U+200D) but not at a non-joiner
    // (U+200C). Inside a word both only shape the letters, so the joiner is read as a
    // non-joiner: one word, and the same length in characters.
    utf8.replace("\xE2\x80\x8D", "\xE2\x80\x8C");
    const Turn turn(*this);
    ApplyVoice(settings.voiceIdentifier);
    espeak_SetParameter(espeakRATE, WordsPerMinute(settings.rate), 0);
    espeak_SetParameter(espeakVOLUME, qBound(0, settings.volume, 100), 0);
    currentSink = &sink;
    if (words) {
        currentCharStarts.clear();
        for (qsizetype i = 0; i < piece.size(); ++i) {
            if (!piece[i].isLowSurrogate() || i == 0 || !piece[i - 1].isHighSurrogate()) {
                currentCharStarts.push_back(i);
            }
        }
        currentCharStarts.push_back(piece.size());
        currentWords = &words;
        currentPiece = &piece;
        lastWordStart = -1;
    }
    const espeak_ERROR result =
        espeak_Synth(utf8.constData(), static_cast<size_t>(utf8.size()) + 1, 0, POS_CHARACTER, 0,
                     espeakCHARS_UTF8 | espeakENDPAUSE, nullptr, nullptr);
    if (result != EE_OK) {
        throw VbError(ErrorNumber::InvalidProcedureCall,
                      QStringLiteral("The speech engine could not speak the text."),
                      QStringLiteral("SpeechEngine"));
    }
}

int SpeechEngine::WordsPerMinute(int rate) {
    const double wpm = std::round(175.0 * std::pow(3.0, qBound(-10, rate, 10) / 10.0));
    return qBound(espeakRATE_MINIMUM, static_cast<int>(wpm), espeakRATE_MAXIMUM);
}

qsizetype SpeechEngine::PieceEnd(const QString& text, qsizetype from, qsizetype maxLength) {
    const qsizetype limit = from + maxLength;
    if (limit >= text.size()) {
        return text.size();
    }
    qsizetype comma = -1;
    qsizetype blank = -1;
    // Look back from the limit for the best place to cut.
    for (qsizetype i = limit - 1; i > from; --i) {
        const QChar c = text[i];
        if (c == '.' || c == '!' || c == '?' || c == ';') {
            return i + 1;
        }
        if (comma < 0 && c == ',') {
            comma = i + 1;
        } else if (blank < 0 && c.isSpace()) {
            blank = i + 1;
        }
    }
    if (comma > 0) {
        return comma;
    }
    if (blank > 0) {
        return blank;
    }
    return limit;
}
