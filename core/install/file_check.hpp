#pragma once
// Checks of many files (usually their SHA-256) on a few threads, answered one by one in list
// order. The caller asks for answer i when it is ready to act on entry i; the threads work ahead of
// it, so the disk and every core stay busy while the caller reports progress in order.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace sk {

// Threads worth using for hashing on this machine: its cores, at most 8, at least 1.
unsigned check_threads();

class OrderedChecks {
  public:
    // `check(i)` runs once for every i below `count`, on up to `threads` threads; it must be safe
    // to call from several threads at once. A thread that cannot be started leaves its share to
    // the caller, who then checks the entries it waits for itself.
    OrderedChecks(size_t count, std::function<bool(size_t)> check, unsigned threads = check_threads());
    // Stops the threads (checks not yet begun are skipped) and joins them.
    ~OrderedChecks();
    OrderedChecks(const OrderedChecks&) = delete;
    OrderedChecks& operator=(const OrderedChecks&) = delete;

    // The answer for entry i; waits for it when a thread is still on it.
    bool get(size_t i);

  private:
    enum : uint8_t { kPending = 0, kNo = 1, kYes = 2 };
    // Takes the next unchecked entry and checks it; false when none is left.
    bool work_one();
    void work();

    std::function<bool(size_t)> check_;
    std::vector<std::atomic<uint8_t>> answers_;
    std::atomic<size_t> next_{0};
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

}  // namespace sk
