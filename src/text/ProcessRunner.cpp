#include "text/ProcessRunner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QFile>
#include <QMetaObject>
#include <QThread>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <set>
#include <vector>

extern char** environ;

// Children that have been started and not yet reaped. A pid leaves the set before it is
// reaped, so a signal sent under the lock can never reach a recycled pid.
struct ChildRegistry {
    std::mutex mutex;
    std::set<pid_t> running;

    static ChildRegistry& Instance() {
        static ChildRegistry registry;
        return registry;
    }

    static void Attach(ProcessCancel* cancel, pid_t pid) {
        if (cancel) {
            cancel->pid_ = pid;
        }
    }
    static void Detach(ProcessCancel* cancel) {
        if (cancel) {
            cancel->pid_ = 0;
        }
    }
    static pid_t PidOf(ProcessCancel* cancel) { return cancel->pid_; }
};

int ValidWindowStyle(int* windowStyle) {
    if (!windowStyle) {
        return kDefaultWindowStyle;
    }
    if (*windowStyle < 0 || *windowStyle > 6) {
        *windowStyle = kDefaultWindowStyle;
    }
    return *windowStyle;
}

void ProcessCancel::Cancel() {
    cancelled_.store(true);
    ChildRegistry& reg = ChildRegistry::Instance();
    std::lock_guard lock(reg.mutex);
    const pid_t pid = ChildRegistry::PidOf(this);
    if (pid > 0 && reg.running.count(pid)) {
        ::kill(-pid, SIGKILL);
    }
}

namespace {

// posix_spawn objects released on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

}  // namespace

int RunProcessAndWait(const QString& program, const QStringList& arguments, int* windowStyle,
                      ProcessCancel* cancel) {
    // Children have no windows here; the style is only validated.
    ValidWindowStyle(windowStyle);

    std::vector<QByteArray> storage;
    storage.reserve(arguments.size() + 1);
    storage.push_back(QFile::encodeName(program));
    for (const QString& arg : arguments) {
        storage.push_back(QFile::encodeName(arg));
    }
    std::vector<char*> argv;
    for (QByteArray& a : storage) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    SpawnSetup setup;
    // Hidden: nothing to read, output goes nowhere.
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
    // A group of its own, so that ending it also ends what it started.
    posix_spawnattr_setpgroup(&setup.attr, 0);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setflags(
        &setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    ChildRegistry& reg = ChildRegistry::Instance();
    pid_t pid = 0;
    {
        std::lock_guard lock(reg.mutex);
        if (cancel && cancel->Cancelled()) {
            return ECANCELED + kStartErrorBase;
        }
        const int rc =
            ::posix_spawnp(&pid, argv[0], &setup.actions, &setup.attr, argv.data(), environ);
        if (rc != 0) {
            return rc + kStartErrorBase;
        }
        reg.running.insert(pid);
        ChildRegistry::Attach(cancel, pid);
    }

    // Wait without reaping, take the pid out of the registry, then reap.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
    {
        std::lock_guard lock(reg.mutex);
        reg.running.erase(pid);
        ChildRegistry::Detach(cancel);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return 0;
}

void EndAllChildProcesses(int graceMs) {
    ChildRegistry& reg = ChildRegistry::Instance();
    {
        std::lock_guard lock(reg.mutex);
        if (reg.running.empty()) {
            return;
        }
        for (pid_t pid : reg.running) {
            ::kill(-pid, SIGTERM);
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard lock(reg.mutex);
            if (reg.running.empty()) {
                return;
            }
        }
        QThread::msleep(10);
    }
    std::lock_guard lock(reg.mutex);
    for (pid_t pid : reg.running) {
        ::kill(-pid, SIGKILL);
    }
}

ProcessRun::ProcessRun(QObject* parent) : QObject(parent) {}

ProcessRun::~ProcessRun() {
    cancel_->Cancel();
    if (waiter_.joinable()) {
        waiter_.join();
    }
}

void ProcessRun::Start(const QString& program, const QStringList& arguments, int* windowStyle) {
    if (waiter_.joinable()) {
        cancel_->Cancel();
        waiter_.join();
        cancel_ = std::make_unique<ProcessCancel>();
    }
    ValidWindowStyle(windowStyle);
    running_ = true;
    const quint64 run = ++runs_;
    ProcessCancel* cancel = cancel_.get();
    waiter_ = std::thread([this, program, arguments, cancel, run] {
        const int code = RunProcessAndWait(program, arguments, nullptr, cancel);
        QMetaObject::invokeMethod(
            this,
            [this, code, run] {
                if (run != runs_) {
                    return;  // a later start took over
                }
                running_ = false;
                emit finished(code);
            },
            Qt::QueuedConnection);
    });
}

void ProcessRun::Kill() {
    cancel_->Cancel();
}
