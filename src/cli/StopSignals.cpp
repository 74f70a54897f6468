/*
 * Routes stop signals to a callback on the event loop: the handler records the first signal and
 * writes its number as one byte into a non-blocking pipe, whose read end a socket notifier watches
 * to call Drain.
 */
#include "cli/StopSignals.h"

#include <fcntl.h>
#include <unistd.h>
#include <QSocketNotifier>
#include <cerrno>

namespace {
int pipeEnds[2] = {-1, -1};
volatile sig_atomic_t firstSignal = 0;

void OnSignal(int signal) {
    // errno is restored so the interrupted code never sees write's error.
    const int saved = errno;
    if (firstSignal == 0) {
        firstSignal = signal;
    }
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &byte, 1);
    errno = saved;
}
}  // namespace

StopSignals::StopSignals(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
    // The pipe is made once per process; if pipe2 fails there is no notifier, and only Received
    // sees signals.
    if (pipeEnds[0] < 0 && ::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
        pipeEnds[0] = pipeEnds[1] = -1;
    }
    if (pipeEnds[0] >= 0) {
        notifier_ = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] { Drain(); });
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &oldInt_);
    ::sigaction(SIGTERM, &action, &oldTerm_);
    ::sigaction(SIGHUP, nullptr, &oldHup_);
    if (oldHup_.sa_handler != SIG_IGN) {
        ::sigaction(SIGHUP, &action, nullptr);
    }
}

StopSignals::~StopSignals() {
    ::sigaction(SIGINT, &oldInt_, nullptr);
    ::sigaction(SIGTERM, &oldTerm_, nullptr);
    ::sigaction(SIGHUP, &oldHup_, nullptr);
}

int StopSignals::Received() {
    return firstSignal;
}

void StopSignals::Drain() {
    unsigned char byte = 0;
    int signal = 0;
    // Emptying the pipe turns several signals into one callback, with the first as its argument.
    while (::read(pipeEnds[0], &byte, 1) == 1) {
        if (signal == 0) {
            signal = byte;
        }
    }
    if (signal != 0 && onSignal_) {
        onSignal_(signal);
    }
}
