// Placeholder until the worker is built in.
#include "app/update_worker.hpp"

namespace sk::app {

WorkerBody update_worker(AppPtr, bool) {
    return {};
}

}  // namespace sk::app
