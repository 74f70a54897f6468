#pragma once
// Runs a blocking piece of work on a thread of its own and then a completion on the
// thread of a context object (the window), so a handler can wait without freezing the
// window. Destroying the task waits for the work; the completion is then not run.

#include <QObject>
#include <QPointer>
#include <QThread>
#include <functional>
#include <memory>

class BackgroundTask {
public:
    BackgroundTask(QObject* context, std::function<void()> work, std::function<void()> done)
        : thread_(QThread::create(std::move(work))) {
        QObject::connect(thread_.get(), &QThread::finished, context, std::move(done),
                         Qt::QueuedConnection);
        thread_->start();
    }
    ~BackgroundTask() {
        QObject::disconnect(thread_.get(), nullptr, nullptr, nullptr);
        thread_->wait();
    }
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;

    bool Running() const { return thread_->isRunning(); }

private:
    std::unique_ptr<QThread> thread_;
};
