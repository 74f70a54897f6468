// Vocalyre: reads e-books aloud and turns them into audiobooks.

#include <QApplication>

#include "app/AppContext.h"
#include "app/SettingsStore.h"
#include "cli/CommandLine.h"
#include "ui/Form1.h"
#include "ui/MediaControls.h"
#include "ui/QtPrompts.h"
#include "ui/WindowApplication.h"

int main(int argc, char* argv[]) {
    // "export", "voices", "--help", "--version", any other option and a word that names
    // neither a command nor a file run without a window (and without a display); files and
    // folders open the window with them listed.
    if (IsCommandLineRequest(argc, argv)) {
        return RunCommandLine(argc, argv);
    }
    const auto app = MakeWindowApplication(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Brindlewick"));
    QApplication::setApplicationName(QStringLiteral("Vocalyre"));
    QApplication::setApplicationVersion(QStringLiteral(VOCALYRE_VERSION));
    // Ties the window to its menu entry and icon on Wayland.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.brindlewick.Vocalyre"));

    QtPrompts prompts;
    SettingsStore settings;
    AppContext ctx(prompts, settings);

    Form1 form(ctx);
    prompts.SetOwner(&form);
    form.SetEndApplication([] { QCoreApplication::exit(0); });
    if (!form.Form_Load()) {
        return 1;
    }
    QStringList files = QCoreApplication::arguments().mid(1);
    files.removeOne(QStringLiteral("--"));  // what follows it is a file, whatever its name
    form.OpenStartupFiles(files);
    // The desktop's media keys and panel; without a session bus, simply none.
    MediaControls mediaControls(form);
    form.show();
    return QApplication::exec();
}
