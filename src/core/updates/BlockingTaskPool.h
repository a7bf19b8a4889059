#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "common/Result.h"

namespace kavelo {

// A small pool of threads for blocking work (network, files) that must never run on the
// event-loop thread. Threads start on first use. Thread-safe: submit() may be called from
// any thread; m_mutex guards m_tasks, m_workers and m_stopping. The destructor drops the
// tasks still queued and joins the threads once their running tasks end.
class BlockingTaskPool {
public:
    explicit BlockingTaskPool(size_t threads) : m_threadCount(threads ? threads : 1) {}
    ~BlockingTaskPool();

    BlockingTaskPool(const BlockingTaskPool&) = delete;
    BlockingTaskPool& operator=(const BlockingTaskPool&) = delete;

    // Queues `task`; an error when the pool is shutting down. A task must not throw.
    Status submit(std::function<void()> task);

private:
    void work();

    const size_t m_threadCount;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    std::vector<std::thread> m_workers;
    bool m_stopping = false;
};

}  // namespace kavelo
