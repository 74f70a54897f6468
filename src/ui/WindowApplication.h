#pragma once
// The window's application object, made so that a start without a display is one clear
// line and exit status 2 instead of an abort inside Qt (a core dump on a server or in a
// terminal without a desktop).

#include <QApplication>
#include <memory>

// The line shown when no display can be reached.
inline constexpr char kNoDisplayLine[] =
    "vocalyre: no display to open the window on; use 'vocalyre export' to export without one";

// The application for the window. When the platform has no display to offer it does not
// return: kNoDisplayLine goes to the error stream, nothing else of Qt's, and the process
// ends with status 2.
std::unique_ptr<QApplication> MakeWindowApplication(int& argc, char** argv);
