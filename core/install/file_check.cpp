#include "core/install/file_check.hpp"

#include <algorithm>
#include <system_error>

namespace sk {

unsigned check_threads() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

OrderedChecks::OrderedChecks(size_t count, std::function<bool(size_t)> check, unsigned threads)
    : check_(std::move(check)), answers_(count) {
    // Never more threads than entries: a thread with nothing to check would only be started and
    // joined.
    size_t wanted = std::min<size_t>(threads, count);
    for (size_t t = 0; t < wanted; ++t) {
        try {
            threads_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            break;  // the caller checks what no thread took
        }
    }
}

OrderedChecks::~OrderedChecks() {
    stop_.store(true);
    for (auto& t : threads_) t.join();
}

bool OrderedChecks::work_one() {
    size_t i = next_.fetch_add(1);
    if (i >= answers_.size()) return false;
    answers_[i].store(check_(i) ? kYes : kNo);
    answers_[i].notify_all();
    return true;
}

void OrderedChecks::work() {
    while (!stop_.load() && work_one()) {
    }
}

bool OrderedChecks::get(size_t i) {
    // Entries are taken in order, so while entry i is not taken yet the caller helps; once it is
    // taken, its thread answers it.
    while (answers_[i].load() == kPending && next_.load() <= i) work_one();
    answers_[i].wait(kPending);
    return answers_[i].load() == kYes;
}

}  // namespace sk
