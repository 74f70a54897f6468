#pragma once
// The command line, a second front-end over the same export as the window:
//   vocalyre export [options] BOOK_OR_FOLDER...
//   vocalyre voices
//   vocalyre --help | --version
// It runs on a QCoreApplication: no display, no window and no sound device are needed.

#include <QString>
#include <QStringList>

#include "speech/Speak.h"

class SettingsStore;

// Exit statuses besides 128 + signal.
inline constexpr int kExitDone = 0;
inline constexpr int kExitSomeFailed = 1;
inline constexpr int kExitUsage = 2;

// True when the first argument asks for the command line, or any argument is an option
// (the window takes only files and folders); anything else opens the window.
bool IsCommandLineRequest(int argc, char** argv);

// Runs the command line on a QCoreApplication of its own; returns the exit status.
int RunCommandLine(int argc, char** argv);
