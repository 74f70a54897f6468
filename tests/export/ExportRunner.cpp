// A small program that runs one export the way an unattended front-end does, for the tests
// that kill, stop or run exports side by side in processes of their own:
//   export_runner WORKING_FOLDER OUT_FOLDER BOOK...
// Prints "step BOOK PART PARTS" as each step starts and "done BOOK: reason" per book;
// SIGTERM stops the export (exit 143); exit 0 when every book was saved, else 1.

#include <pthread.h>
#include <signal.h>
#include <QCoreApplication>
#include <cstdio>
#include <thread>

#include "app/Prompts.h"
#include "export/AudioExport.h"

namespace {

// Never waits: what would be shown goes to the error output.
class NoWaitPrompts : public Prompts {
public:
    MsgAnswer Message(const QString& text, const QString&, MsgIcon, MsgButtons) override {
        std::fprintf(stderr, "message: %s\n", qPrintable(text));
        return MsgAnswer::Ok;
    }
    bool ShowOpen(FileDialogState&) override { return false; }
    bool ShowSave(FileDialogState&) override { return false; }
    QString BrowseForFolder(const QString&, const QString&) override { return {}; }
    void OpenUrl(const QUrl&) override {}
};

}  // namespace

int main(int argc, char** argv) {
    // SIGTERM is taken by one thread of our own; every other thread inherits the block.
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: export_runner WORKING_FOLDER OUT_FOLDER BOOK...\n");
        return 2;
    }
    ExportRequest request;
    request.tempFolder = args[1];
    request.place.outputFolder = args[2];
    request.books = args.mid(3);
    NoWaitPrompts prompts;
    ExportHooks hooks;
    hooks.problem = ReportThrough(prompts);
    hooks.stepStarting = [](const ExportProgress& p) -> std::optional<VoiceChoice> {
        std::printf("step %d %d %d\n", p.book, p.part, p.parts);
        return VoiceChoice{-1, 100, -10};
    };
    hooks.bookDone = [](const BookOutcome& o) {
        std::printf("done %d: %s\n", o.book, qPrintable(o.reason));
    };
    AudioExport exporter(request, hooks);
    std::atomic<bool> stopped{false};
    std::atomic<bool> over{false};
    std::thread watcher([&] {
        int sig = 0;
        sigwait(&term, &sig);
        if (!over) {
            stopped = true;
            exporter.Stop();
        }
    });
    const QStringList failed = exporter.Run();
    over = true;
    pthread_kill(watcher.native_handle(), SIGTERM);  // ends the watcher's wait
    watcher.join();
    if (stopped) {
        return 143;
    }
    for (const ExportFailure& f : exporter.Failures()) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(f.book), qPrintable(f.reason));
    }
    return failed.isEmpty() ? 0 : 1;
}
