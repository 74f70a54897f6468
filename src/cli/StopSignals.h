#pragma once
// SIGINT, SIGTERM and SIGHUP (a closed terminal or SSH session), turned into a call on the
// event loop's thread. The handler only
// writes the signal's number into a pipe (the one thing a handler may safely do); the
// loop reads it and calls back, where stopping an export is allowed.

#include <QObject>
#include <csignal>
#include <functional>

class QSocketNotifier;

class StopSignals : public QObject {
    Q_OBJECT

public:
    // Installs the handlers; the previous ones come back when this object goes. A hang-up
    // that was ignored when the program started (nohup) stays ignored.
    explicit StopSignals(std::function<void(int signal)> onSignal, QObject* parent = nullptr);
    ~StopSignals() override;
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The first signal received, or 0; usable before the event loop runs.
    static int Received();

private:
    void Drain();

    std::function<void(int)> onSignal_;
    QSocketNotifier* notifier_ = nullptr;
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
    struct sigaction oldHup_ {};
};

// The exit status of a program ended by this signal: 128 + its number.
inline int ExitStatusForSignal(int signal) {
    return 128 + signal;
}
