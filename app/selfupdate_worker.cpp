// Placeholder until the worker is built in.
#include "app/selfupdate_worker.hpp"

namespace sk::app {

WorkerBody self_update_worker(AppPtr) {
    return {};
}

}  // namespace sk::app
