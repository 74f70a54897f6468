#include "text/ProcessRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QFile>
#include <QMetaObject>
#include <QRegularExpression>
#include <QStandardPaths>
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

// Everything the child needs, made before the fork: between fork and exec only calls that
// are safe in a copy of a threaded process are made.
struct ChildSetup {
    QByteArray path;  // the program as found on PATH
    std::vector<QByteArray> storage;
    std::vector<char*> argv;
    QByteArray errorLog;   // empty: standard error goes nowhere
    QByteArray outputLog;  // empty: standard output goes nowhere
    pid_t parent = 0;
    rlim_t memoryBytes = 0;  // 0: no limit
};

QByteArray FindProgram(const QString& program) {
    if (program.contains('/')) {
        return QFile::encodeName(program);
    }
    const QString found = QStandardPaths::findExecutable(program);
    return QFile::encodeName(found.isEmpty() ? program : found);
}

[[noreturn]] void ChildFailed(int reportFd, int err) {
    while (::write(reportFd, &err, sizeof err) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

// In the child, after fork.
[[noreturn]] void BecomeChild(const ChildSetup& setup, int reportFd) {
    // A group of its own, so that ending it also ends what it started.
    ::setpgid(0, 0);
    // Ends with us, however we end; the check closes the race with a parent that died
    // before the request was made.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != setup.parent) {
        ::_exit(127);
    }
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) {
            ::sigaction(sig, &defaults, nullptr);
        }
    }
    // Hidden: nothing to read, output goes nowhere (error output to the log when asked).
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0) {
        ChildFailed(reportFd, errno);
    }
    int err = null;
    if (!setup.errorLog.isEmpty()) {
        err = ::open(setup.errorLog.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err < 0) {
            err = null;
        }
    }
    int out = null;
    if (!setup.outputLog.isEmpty()) {
        out = ::open(setup.outputLog.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0) {
            out = null;
        }
    }
    ::dup2(null, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // No descriptor of ours (a lock, an open part) lives on in the child.
    ::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
    if (setup.memoryBytes > 0) {
        const struct rlimit limit { setup.memoryBytes, setup.memoryBytes };
        if (::setrlimit(RLIMIT_AS, &limit) != 0) {
            ChildFailed(reportFd, errno);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(setup.path.constData(), setup.argv.data(), environ);
    ChildFailed(reportFd, errno);
}

// Waits until the child has ended (without reaping it) or timeoutMs has passed; false on
// the time-out. A pidfd where the kernel has them, else a poll of its state.
bool WaitForEnd(pid_t pid, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto left = [&] {
        return static_cast<int>(
            std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                       deadline - std::chrono::steady_clock::now())
                                       .count()));
    };
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        int ready = 0;
        while ((ready = ::poll(&p, 1, left())) < 0 && errno == EINTR) {
        }
        ::close(pidfd);
        return ready != 0;
    }
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG) == 0 &&
            info.si_pid == pid) {
            return true;
        }
        if (left() == 0) {
            return false;
        }
        QThread::msleep(static_cast<unsigned long>(std::min(left(), 20)));
    }
}

// Whether the child's error output says that it ran out of memory.
bool SaysOutOfMemory(const QString& errorLog) {
    QFile log(errorLog);
    if (errorLog.isEmpty() || !log.open(QIODevice::ReadOnly)) {
        return false;
    }
    log.seek(std::max<qint64>(0, log.size() - 65536));
    static const QRegularExpression said(
        QStringLiteral("MemoryError|cannot allocate memory|out of memory|bad_alloc|"
                       "memory exhausted|xmalloc: .*cannot allocate"),
        QRegularExpression::CaseInsensitiveOption);
    return said.match(QString::fromLocal8Bit(log.readAll())).hasMatch();
}

}  // namespace

int RunProcessAndWait(const QString& program, const QStringList& arguments, int* windowStyle,
                      ProcessCancel* cancel, const QString& errorLog, const QString& outputLog) {
    // Children have no windows here; the style is only validated.
    ValidWindowStyle(windowStyle);
    return RunBoundedProcess(program, arguments, {}, cancel, errorLog, outputLog).exitCode;
}

ProcessEnd RunBoundedProcess(const QString& program, const QStringList& arguments,
                             const ProcessLimits& limits, ProcessCancel* cancel,
                             const QString& errorLog, const QString& outputLog) {
    ChildSetup setup;
    setup.memoryBytes = limits.memoryBytes > 0 ? static_cast<rlim_t>(limits.memoryBytes) : 0;
    // A limit of our own that is lower already stays: the child could not raise it.
    struct rlimit own {};
    if (setup.memoryBytes > 0 && ::getrlimit(RLIMIT_AS, &own) == 0 &&
        own.rlim_max != RLIM_INFINITY && own.rlim_max < setup.memoryBytes) {
        setup.memoryBytes = own.rlim_max;
    }
    setup.path = FindProgram(program);
    setup.storage.reserve(arguments.size() + 1);
    setup.storage.push_back(QFile::encodeName(program));
    for (const QString& arg : arguments) {
        setup.storage.push_back(QFile::encodeName(arg));
    }
    for (QByteArray& a : setup.storage) {
        setup.argv.push_back(a.data());
    }
    setup.argv.push_back(nullptr);
    if (!errorLog.isEmpty()) {
        setup.errorLog = QFile::encodeName(errorLog);
    }
    if (!outputLog.isEmpty()) {
        setup.outputLog = QFile::encodeName(outputLog);
    }
    setup.parent = ::getpid();

    // The child reports a failed exec through this pipe; a successful exec closes it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        return {errno + kStartErrorBase};
    }

    ChildRegistry& reg = ChildRegistry::Instance();
    pid_t pid = 0;
    {
        std::lock_guard lock(reg.mutex);
        if (cancel && cancel->Cancelled()) {
            ::close(report[0]);
            ::close(report[1]);
            return {ECANCELED + kStartErrorBase};
        }
        // No handler of ours may run in the child before its signals are reset.
        sigset_t all;
        sigset_t old;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &old);
        pid = ::fork();
        if (pid == 0) {
            ::close(report[0]);
            BecomeChild(setup, report[1]);
        }
        const int forkErr = errno;
        ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
        if (pid < 0) {
            ::close(report[0]);
            ::close(report[1]);
            return {forkErr + kStartErrorBase};
        }
        // Also here, so a cancel right after the start finds the group.
        ::setpgid(pid, pid);
        reg.running.insert(pid);
        ChildRegistry::Attach(cancel, pid);
    }
    ::close(report[1]);
    int startErr = 0;
    ssize_t got = 0;
    while ((got = ::read(report[0], &startErr, sizeof startErr)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);

    ProcessEnd end;
    if (limits.timeoutMs > 0 && got == 0 && !WaitForEnd(pid, limits.timeoutMs)) {
        // Not yet reaped, so the pid is still this child's: the group goes with it.
        std::lock_guard lock(reg.mutex);
        ::kill(-pid, SIGKILL);
        end.timedOut = true;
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
    if (got == static_cast<ssize_t>(sizeof startErr)) {
        end.exitCode = startErr + kStartErrorBase;
        return end;
    }
    if (WIFEXITED(status)) {
        end.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        end.exitCode = 128 + WTERMSIG(status);
    }
    end.outOfMemory = !end.timedOut && end.exitCode != 0 && limits.memoryBytes > 0 &&
                      !(cancel && cancel->Cancelled()) && SaysOutOfMemory(errorLog);
    return end;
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
