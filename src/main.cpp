// Vocalyre: reads e-books aloud and turns them into audiobooks.

#include <QApplication>
#include <cstdio>
#include <cstring>

#include "app/AppContext.h"
#include "app/SettingsStore.h"
#include "ui/Form1.h"
#include "ui/QtPrompts.h"

int main(int argc, char* argv[]) {
    // ---- --version: answered before any display is needed ----
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("vocalyre %s\n", VOCALYRE_VERSION);
        return 0;
    }
    // ----

    QApplication app(argc, argv);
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
    form.OpenStartupFiles(app.arguments().mid(1));
    form.show();
    return app.exec();
}
