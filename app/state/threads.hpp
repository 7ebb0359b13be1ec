#pragma once
// The application's threads besides the main loop: the core queue (one thread that runs, in
// arrival order, the commands that wait for the core lock, so the window never waits for a long
// job), the blocking pool (grows by one thread whenever every thread is busy, so a picker held
// open never starves another command), and detached worker threads.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <string>

namespace sk::app {

using Job = std::function<void()>;
// A worker's thread body, made for one command; empty when the worker is not built in.
using WorkerBody = std::function<void()>;

// Starts `job` on a new detached thread. The error is the system's text of why it could not start.
[[nodiscard]] std::expected<void, std::string> start_detached(Job job);

// The rejection of a command whose thread could not start, with the system's reason:
// "nao foi possivel iniciar a tarefa ({system text})".
std::string start_failure(const std::string& system_text);

// One thread, started with the first job, running jobs one after the other in arrival order.
class CoreQueue {
  public:
    // The error is the system's text when the thread could not be started (the job is dropped).
    [[nodiscard]] std::expected<void, std::string> push(Job job);

  private:
    void run();
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Job> jobs_;
    bool started_ = false;
};

// Threads that run blocking jobs; a new one starts whenever no thread is idle. Idle threads stay
// for the next jobs.
class BlockingPool {
  public:
    [[nodiscard]] std::expected<void, std::string> submit(Job job);

  private:
    void run();
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Job> jobs_;
    size_t idle_ = 0;
};

}  // namespace sk::app
