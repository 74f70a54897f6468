#pragma once
// The additions to the document list, done off the window's thread. Jobs run one after
// another in the order they were queued; the paths they find arrive back on the thread
// that owns the queue, in order and in batches, so the window keeps painting while a
// large tree is scanned.

#include <QObject>
#include <QString>
#include <QStringList>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "app/VbError.h"

struct AddItem {
    enum class Kind {
        Row,          // added exactly as given
        FolderFiles,  // the folder-files step on path with pattern
        Dropped,      // a dropped path: a folder gets the folder-files step with "*.*"
    };
    Kind kind = Kind::Row;
    QString path;
    QString pattern;
};

class AddQueue : public QObject {
    Q_OBJECT

public:
    explicit AddQueue(QObject* parent = nullptr);
    ~AddQueue() override;

    // Queues one job; returns its number, which JobFinished reports.
    quint64 Enqueue(QList<AddItem> items);
    // Ends the running job at its next folder and drops every queued one. Nothing more is
    // delivered for them.
    void CancelAll();
    // Jobs queued or running whose end has not been delivered yet.
    int PendingJobs() const { return pending_; }

signals:
    void RowsReady(const QStringList& paths);
    // A failure inside the scan; the scan waits until every connected slot has returned.
    void ScanFailed(const VbError& error, int line);
    void JobFinished(quint64 job);

private:
    struct Job {
        quint64 id;
        QList<AddItem> items;
    };

    void Run();
    void RunJob(const Job& job, quint64 generation);
    // Hands work to the owning thread unless the queue was cancelled since generation.
    void Deliver(quint64 generation, std::function<void()> work);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    quint64 nextId_ = 1;
    quint64 generation_ = 0;  // raised by every cancellation
    bool stop_ = false;
    bool reportAnswered_ = false;
    int pending_ = 0;  // owning thread only
    std::thread worker_;
};
