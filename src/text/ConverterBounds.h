#pragma once
// The bounds every converter run keeps: a book that makes the converter hang or eat
// memory without end fails with its reason instead of holding a batch for ever or freezing
// the machine.

#include <QString>

#include "text/ProcessRunner.h"

class SettingsStore;

// How long one conversion may take, in seconds, unless the settings or --convert-timeout
// say otherwise.
inline constexpr int kDefaultConvertTimeout = 600;
// The converter's address space: enough for any real book.
inline constexpr qint64 kConverterMemoryBytes = qint64(4) << 30;
// The setting that holds the window's time limit, in whole seconds.
inline constexpr const char kConvertTimeoutKey[] = "Convert Timeout";

// The stored time limit; a missing, unreadable or non-positive value gives the default.
int StoredConvertTimeout(const SettingsStore& settings);

// The limits of a converter run that may take timeoutSeconds.
ProcessLimits ConverterLimits(int timeoutSeconds);

// "the converter took longer than 10 minutes" (whole minutes as minutes, else seconds).
QString ConverterTimeoutText(int timeoutSeconds);

// "the converter ran out of memory".
QString ConverterOutOfMemoryText();

// Why a bounded run failed at a bound, or empty when it did not.
QString ConverterBoundText(const ProcessEnd& end, int timeoutSeconds);
