// Placeholder until the worker is built in.
#include "app/play_worker.hpp"

namespace sk::app {

WorkerBody play_worker(AppPtr) {
    return {};
}

}  // namespace sk::app
