/*
 * Reads the converter's time limit from the settings, turns it into process limits, and words the
 * reason when a run ended at one of its bounds.
 */
#include "text/ConverterBounds.h"

#include "app/SettingsStore.h"

int StoredConvertTimeout(const SettingsStore& settings) {
    bool ok = false;
    // The value is trimmed first, so " 90 " reads as 90, while "0", "-5" or text fall back to 600.
    const int seconds = settings.Get(QString::fromLatin1(kConvertTimeoutKey)).trimmed().toInt(&ok);
    return ok && seconds > 0 ? seconds : kDefaultConvertTimeout;
}

ProcessLimits ConverterLimits(int timeoutSeconds) {
    ProcessLimits limits;
    limits.memoryBytes = kConverterMemoryBytes;
    // Zero or less means no time limit, because the process runner waits against a deadline only
    // when timeoutMs is positive.
    limits.timeoutMs = timeoutSeconds > 0 ? timeoutSeconds * 1000 : 0;
    return limits;
}

QString ConverterTimeoutText(int timeoutSeconds) {
    QString span;
    // 600 gives "10 minutes", 60 gives "1 minute" and 90 gives "90 seconds".
    if (timeoutSeconds % 60 == 0) {
        const int minutes = timeoutSeconds / 60;
        span =
            minutes == 1 ? QStringLiteral("1 minute") : QStringLiteral("%1 minutes").arg(minutes);
    } else {
        span = timeoutSeconds == 1 ? QStringLiteral("1 second")
                                   : QStringLiteral("%1 seconds").arg(timeoutSeconds);
    }
    return "the converter took longer than " + span;
}

QString ConverterOutOfMemoryText() {
    return QStringLiteral("the converter ran out of memory");
}

QString ConverterBoundText(const ProcessEnd& end, int timeoutSeconds) {
    if (end.timedOut) {
        return ConverterTimeoutText(timeoutSeconds);
    }
    if (end.outOfMemory) {
        return ConverterOutOfMemoryText();
    }
    return {};
}
