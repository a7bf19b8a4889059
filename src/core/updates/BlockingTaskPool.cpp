/*
 * Runs queued functions on at most m_threadCount worker threads, which submit() creates as tasks
 * arrive. Workers wait on m_wake for a task or the stop flag and run each task outside the lock.
 * The destructor sets the flag, drops pending tasks, and joins the workers without holding the
 * mutex.
 */
#include "updates/BlockingTaskPool.h"

namespace kavelo {

BlockingTaskPool::~BlockingTaskPool() {
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_tasks.clear();
        // The threads are moved out under the lock and joined after it is released. Workers must
        // take m_mutex to see m_stopping and return.
        workers.swap(m_workers);
    }
    m_wake.notify_all();
    for (std::thread& worker : workers)
        worker.join();
}

Status BlockingTaskPool::submit(std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return Error{"het programma wordt afgesloten"};
        m_tasks.push_back(std::move(task));
        // Threads start as tasks arrive, up to the limit, so a quick policy fetch does not
        // wait behind a long download.
        if (m_workers.size() < m_threadCount) {
            try {
                m_workers.emplace_back([this] { work(); });
            } catch (const std::system_error& error) {
                // Failing to start a thread is an error only when no worker exists. Otherwise the
                // queued task waits for an existing worker.
                if (m_workers.empty()) {
                    m_tasks.pop_back();
                    return Error{error.what()};
                }
            }
        }
    }
    m_wake.notify_one();
    return {};
}

void BlockingTaskPool::work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
            // The stop flag wins over any task still queued, so a woken worker exits instead of
            // running more work.
            if (m_stopping)
                return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
    }
}

}  // namespace kavelo
