/*
 * Adds rows on one worker thread, scanning folders for their files, and hands found paths back to
 * this object's thread in batches through queued calls. Enqueue appends a job and wakes the
 * worker; CancelAll and the destructor raise a generation counter, so a running job and any queued
 * call of an older generation are dropped. On a scan problem the worker emits ScanFailed through a
 * queued call and waits until that call has run.
 */
#include "doclist/AddQueue.h"

#include <QElapsedTimer>
#include <QMetaObject>

#include "app/FileRoutines.h"
#include "doclist/FolderScan.h"

namespace {
// A batch goes out when it is this large or this old, so rows appear while a scan runs
// without one queued event per file.
constexpr qsizetype kBatchRows = 2000;
constexpr qint64 kBatchMs = 40;
}  // namespace

AddQueue::AddQueue(QObject* parent) : QObject(parent) {
    // Registration lets ScanFailed's VbError argument pass through queued connections.
    qRegisterMetaType<VbError>("VbError");
    worker_ = std::thread([this] { Run(); });
}

AddQueue::~AddQueue() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        // stop_ ends Run and releases a worker waiting on a report, so join returns once the
        // current scan step sees it.
        ++generation_;
        jobs_.clear();
    }
    wake_.notify_all();
    worker_.join();
}

quint64 AddQueue::Enqueue(QList<AddItem> items) {
    quint64 id = 0;
    {
        std::lock_guard lock(mutex_);
        id = nextId_++;
        jobs_.push_back({id, std::move(items)});
    }
    ++pending_;
    wake_.notify_all();
    return id;
}

void AddQueue::CancelAll() {
    {
        std::lock_guard lock(mutex_);
        ++generation_;
        jobs_.clear();
    }
    pending_ = 0;
    wake_.notify_all();
}

void AddQueue::Deliver(quint64 generation, std::function<void()> work) {
    QMetaObject::invokeMethod(
        this,
        [this, generation, work = std::move(work)] {
            {
                std::lock_guard lock(mutex_);
                // A call queued before a CancelAll carries an older generation and does nothing
                // when it runs.
                if (generation != generation_) {
                    return;
                }
            }
            work();
        },
        Qt::QueuedConnection);
}

void AddQueue::Run() {
    for (;;) {
        Job job;
        quint64 generation = 0;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
            if (stop_) {
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
            // The generation is taken with the job, so any CancelAll after this point cancels it.
            generation = generation_;
        }
        RunJob(job, generation);
    }
}

void AddQueue::RunJob(const Job& job, quint64 generation) {
    auto cancelled = [this, generation] {
        std::lock_guard lock(mutex_);
        return stop_ || generation != generation_;
    };

    QStringList batch;
    QElapsedTimer age;
    age.start();
    auto flush = [&] {
        if (batch.isEmpty()) {
            return;
        }
        Deliver(generation, [this, rows = std::move(batch)] { emit RowsReady(rows); });
        batch = QStringList();
        age.restart();
    };
    auto add = [&](const QString& path) {
        batch << path;
        // A batch goes out at 2000 paths or once 40 ms have passed since the last hand-over; age
        // is checked only when a path is added or a folder accepted.
        if (batch.size() >= kBatchRows || age.elapsed() >= kBatchMs) {
            flush();
        }
    };

    ScanHooks hooks;
    hooks.cancelled = cancelled;
    hooks.report = [&](const VbError& error, int line) {
        flush();
        {
            std::lock_guard lock(mutex_);
            // Reset before delivering, so the wait below holds until this report's call has run.
            reportAnswered_ = false;
        }
        Deliver(generation, [this, error, line] {
            emit ScanFailed(error, line);
            {
                std::lock_guard lock(mutex_);
                reportAnswered_ = true;
            }
            wake_.notify_all();
        });
        // The scan goes on once the report has been closed, as after any report; a
        // cancellation releases it too.
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return reportAnswered_ || stop_ || generation != generation_; });
    };
    // Between folders is where a long list of rows gets handed over.
    hooks.accepted = [&](const QString&) {
        if (age.elapsed() >= kBatchMs) {
            flush();
        }
    };

    for (const AddItem& item : job.items) {
        if (cancelled()) {
            return;
        }
        switch (item.kind) {
            case AddItem::Kind::Row:
                add(item.path);
                break;
            case AddItem::Kind::FolderFiles:
                AddFolderFiles(item.path, item.pattern, hooks, add);
                break;
            case AddItem::Kind::Dropped:
                // A dropped folder is scanned for every file; a dropped file becomes a row as it
                // is.
                if (IsFolder(item.path)) {
                    AddFolderFiles(item.path, QStringLiteral("*.*"), hooks, add);
                } else {
                    add(item.path);
                }
                break;
        }
    }
    // A job cancelled mid-scan delivers neither its last batch nor JobFinished.
    if (cancelled()) {
        return;
    }
    flush();
    Deliver(generation, [this, id = job.id] {
        pending_ = std::max(0, pending_ - 1);
        emit JobFinished(id);
    });
}
