#include "ui/WindowApplication.h"

#include <QByteArray>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

// What Qt says while the platform starts: held back, because a platform that cannot
// start says several lines before its fatal one, and shown as it would have been once the
// platform is up.
struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};
std::mutex heldMutex;
std::vector<HeldMessage> held;

void HoldOrRefuse(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        // Qt would abort: the platform has no display for us.
        std::fprintf(stderr, "%s\n", kNoDisplayLine);
        std::fflush(stderr);
        std::_Exit(2);
    }
    std::lock_guard lock(heldMutex);
    held.push_back({type, QByteArray(context.category ? context.category : ""), text});
}

}  // namespace

std::unique_ptr<QApplication> MakeWindowApplication(int& argc, char** argv) {
    const QtMessageHandler previous = qInstallMessageHandler(HoldOrRefuse);
    auto app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previous);
    std::vector<HeldMessage> messages;
    {
        std::lock_guard lock(heldMutex);
        messages.swap(held);
    }
    for (const HeldMessage& m : messages) {
        const QMessageLogContext context(nullptr, 0, nullptr, m.category.constData());
        if (previous) {
            previous(m.type, context, m.text);
        } else {
            std::fprintf(stderr, "%s\n",
                         qUtf8Printable(qFormatLogMessage(m.type, context, m.text)));
        }
    }
    return app;
}
