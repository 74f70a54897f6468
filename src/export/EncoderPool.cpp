/*
 * Encoding tasks run on a fixed set of worker threads that share one deque, one mutex and one
 * condition variable. Push adds a task, each worker's Loop takes tasks from the front, and Finish
 * sets noMore_, joins the workers and then calls every task still queued with false.
 */
#include "export/EncoderPool.h"

void EncoderPool::Start(int encoders) {
    {
        std::lock_guard lock(mutex_);
        waiting_.clear();
        noMore_ = false;
    }
    for (int i = 0; i < encoders; ++i) {
        threads_.emplace_back([this] { Loop(); });
    }
}

EncoderPool::~EncoderPool() {
    Finish();
}

void EncoderPool::Push(Task task) {
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(std::move(task));
    }
    wake_.notify_all();
}

void EncoderPool::WaitUntilNoneWaits() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return waiting_.empty() || stop_.load(); });
}

void EncoderPool::Wake() {
    // Taking the lock orders the wake after a waiter's last look at the stop.
    { std::lock_guard lock(mutex_); }
    wake_.notify_all();
}

void EncoderPool::Finish() {
    {
        std::lock_guard lock(mutex_);
        noMore_ = true;
    }
    wake_.notify_all();
    for (std::thread& th : threads_) {
        th.join();
    }
    threads_.clear();
    std::deque<Task> left;
    {
        std::lock_guard lock(mutex_);
        left.swap(waiting_);
    }
    for (Task& task : left) {
        task(false);
    }
}

void EncoderPool::Loop() {
    for (;;) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return !waiting_.empty() || noMore_ || stop_.load(); });
            // A worker ends once the queue is empty after noMore_, or as soon as the stop is set,
            // so tasks still queued after a stop stay for Finish to drop.
            if (waiting_.empty() || stop_.load()) {
                return;
            }
            task = std::move(waiting_.front());
            waiting_.pop_front();
        }
        wake_.notify_all();  // the renderer may go on
        task(true);
    }
}
