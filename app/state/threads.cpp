/*
 * Starts detached threads and runs two job queues on them. CoreQueue runs its jobs one at a time
 * on a single thread made at the first push. BlockingPool adds a thread whenever no idle one is
 * left for the queued jobs. Their threads never end: each waits on its condition variable, runs
 * one job unlocked, then loops.
 */
#include "app/state/threads.hpp"

#include <fmt/format.h>

#include <system_error>
#include <thread>

#include "platform/syserr.hpp"

namespace sk::app {

[[nodiscard]] std::expected<void, std::string> start_detached(Job job) {
    try {
        std::thread(std::move(job)).detach();
    } catch (const std::system_error& e) {
        // A thread that cannot start comes back as the system's error text, not as an exception.
        return std::unexpected(sys_error_text(e.code().value()));
    }
    return {};
}

std::string start_failure(const std::string& system_text) {
    return fmt::format("nao foi possivel iniciar a tarefa ({})", system_text);
}

[[nodiscard]] std::expected<void, std::string> CoreQueue::push(Job job) {
    std::unique_lock lock(mu_);
    // started_ is set only after the thread starts, so a failed start leaves the job unqueued and
    // the next push tries again.
    if (!started_) {
        if (auto started = start_detached([this] { run(); }); !started) return started;
        started_ = true;
    }
    jobs_.push_back(std::move(job));
    cv_.notify_one();
    return {};
}

void CoreQueue::run() {
    std::unique_lock lock(mu_);
    while (true) {
        cv_.wait(lock, [this] { return !jobs_.empty(); });
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        // The lock is released while the job runs, so pushes made by the job itself or by other
        // threads are not blocked.
        lock.unlock();
        job();
        lock.lock();
    }
}

[[nodiscard]] std::expected<void, std::string> BlockingPool::submit(Job job) {
    std::unique_lock lock(mu_);
    // idle_ counts threads not running a job. For example, with one idle thread and one job
    // already queued, 1 <= 1, so this submit starts another thread.
    if (idle_ <= jobs_.size()) {
        if (auto started = start_detached([this] { run(); }); !started) return started;
        ++idle_;
    }
    jobs_.push_back(std::move(job));
    cv_.notify_one();
    return {};
}

void BlockingPool::run() {
    std::unique_lock lock(mu_);
    while (true) {
        cv_.wait(lock, [this] { return !jobs_.empty(); });
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        // idle_ drops when a job is taken and rises after it ends, which keeps submit's comparison
        // with the queue length true.
        --idle_;
        lock.unlock();
        job();
        lock.lock();
        ++idle_;
    }
}

}  // namespace sk::app
