#pragma once
// Runs outside programs (the converter, the encoder) as hidden child processes: a program
// and an argument list, never a shell, so every argument reaches the child unchanged.
// Each child gets its own process group; EndAllChildProcesses ends every one still running,
// and every child ends when Vocalyre ends.

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <thread>

// Added to errno when a program cannot be started; the sum is negative.
inline constexpr int kStartErrorBase = -2147221504;
// The window style used when none is given or the given one lies outside 0 to 6.
inline constexpr int kDefaultWindowStyle = 6;

// Missing (nullptr), below 0 or above 6 gives 6; an invalid value is overwritten in place.
int ValidWindowStyle(int* windowStyle);

// Lets another thread end the child of a blocking run early.
class ProcessCancel {
public:
    // Ends the child (and its process group) if one runs; a later start is refused.
    void Cancel();
    bool Cancelled() const { return cancelled_.load(); }

private:
    friend struct ChildRegistry;
    std::atomic<bool> cancelled_{false};
    int pid_ = 0;  // guarded by the registry's lock
};

// Bounds for a child. Past either, the child is ended with its whole process group.
struct ProcessLimits {
    qint64 memoryBytes = 0;  // the child's address space (RLIMIT_AS); 0: no limit
    int timeoutMs = 0;       // how long it may run; 0: no limit
};

// How a bounded run ended.
struct ProcessEnd {
    int exitCode = 0;          // as RunProcessAndWait returns it
    bool timedOut = false;     // ended by the time limit
    bool outOfMemory = false;  // failed at the memory limit, as its error output says
};

// Starts the program, blocks until it has ended, and returns its exit code (128 + signal
// for a child ended by a signal), or errno + kStartErrorBase when it cannot be started.
// For worker threads: it blocks the calling thread for as long as the child runs. The
// child is killed when this process ends, however it ends (the kernel's parent-death
// signal, which follows the thread that started the child: this one, which waits for it).
// errorLog, when given, receives the child's error output; outputLog its standard output.
int RunProcessAndWait(const QString& program, const QStringList& arguments,
                      int* windowStyle = nullptr, ProcessCancel* cancel = nullptr,
                      const QString& errorLog = {}, const QString& outputLog = {});

// RunProcessAndWait within limits. Running out of memory is told from the child's error
// output (a memory error, "Cannot allocate memory", bad_alloc), so it needs errorLog.
ProcessEnd RunBoundedProcess(const QString& program, const QStringList& arguments,
                             const ProcessLimits& limits, ProcessCancel* cancel = nullptr,
                             const QString& errorLog = {}, const QString& outputLog = {});

// Ends every child that any run started and that is still running: a polite signal to its
// process group, then a forced one after graceMs. Worker loops should stop first.
void EndAllChildProcesses(int graceMs = 1000);

// The form for the window's thread: starts the program at once and emits finished() on
// this object's thread when the child has ended (queued, even for a start error).
// Destroying the object ends a child that still runs.
class ProcessRun : public QObject {
    Q_OBJECT

public:
    explicit ProcessRun(QObject* parent = nullptr);
    ~ProcessRun() override;

    // A second start ends the first child; only the second one's finished() follows.
    void Start(const QString& program, const QStringList& arguments, int* windowStyle = nullptr);
    bool IsRunning() const { return running_; }
    // Ends the child now; finished() still follows.
    void Kill();

signals:
    void finished(int exitCode);

private:
    std::unique_ptr<ProcessCancel> cancel_ = std::make_unique<ProcessCancel>();
    std::thread waiter_;
    bool running_ = false;
    quint64 runs_ = 0;
};
