#pragma once
// The encoders of an export: threads that turn finished WAVs into encoded parts while the
// export renders the next chunk. Tasks run in the order they were queued, each on
// whichever encoder is free.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class EncoderPool {
public:
    // run is true for a task an encoder takes up, false for one the pool drops after a
    // stop (it only cleans up after itself).
    using Task = std::function<void(bool run)>;

    // stop is the export's, looked at before each task.
    explicit EncoderPool(const std::atomic<bool>& stop) : stop_(stop) {}
    // Finish.
    ~EncoderPool();
    EncoderPool(const EncoderPool&) = delete;
    EncoderPool& operator=(const EncoderPool&) = delete;

    // Starts encoders threads, with an empty queue.
    void Start(int encoders);
    void Push(Task task);
    // Waits until no queued task waits for an encoder, or the stop.
    void WaitUntilNoneWaits();
    // Wakes every wait, so that a stop is seen at once.
    void Wake();
    // No more tasks: the encoders do what is queued (unless stopped) and end; what is left
    // after a stop is dropped.
    void Finish();

private:
    void Loop();

    const std::atomic<bool>& stop_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> waiting_;  // guarded by mutex_
    bool noMore_ = false;       // guarded by mutex_
    std::vector<std::thread> threads_;
};
