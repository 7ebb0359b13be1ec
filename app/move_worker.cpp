// Placeholder until the worker is built in.
#include "app/move_worker.hpp"

namespace sk::app {

WorkerBody move_worker(AppPtr, std::string) {
    return {};
}

}  // namespace sk::app
