// Vocalyre: reads e-books aloud and turns them into audiobooks.

#include <QApplication>

#include "app/AppContext.h"
#include "app/SettingsStore.h"
#include "cli/CommandLine.h"
#include "ui/Form1.h"
#include "ui/QtPrompts.h"

int main(int argc, char* argv[]) {
    // "export", "voices", "--help" and "--version" run without a window (and without a
    // display); anything else opens the window.
    if (IsCommandLineRequest(argc, argv)) {
        return RunCommandLine(argc, argv);
    }
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Brindlewick"));
    QApplication::setApplicationName(QStringLiteral("Vocalyre"));

    QtPrompts prompts;
    SettingsStore settings;
    AppContext ctx(prompts, settings);

    Form1 form(ctx);
    prompts.SetOwner(&form);
    form.SetEndApplication([] { QCoreApplication::exit(0); });
    if (!form.Form_Load()) {
        return 1;
    }
    form.show();
    return app.exec();
}
