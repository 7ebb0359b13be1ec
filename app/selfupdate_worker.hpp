#pragma once
// The thread body of the self-update; it clears busy_flag when it ends, unless it started the new launcher.
// The command has taken busy_flag (and cleared cancel_flag where it must); the table runs the answered body
// on its own detached thread, or, when that thread cannot start, clears busy_flag and rejects. An empty body
// means the worker is not built in yet: the table then gives busy_flag back and answers "comando ainda nao
// disponivel".
#include <string>

#include "app/app_state.hpp"
#include "app/threads.hpp"

namespace sk::app {

WorkerBody self_update_worker(AppPtr app);

}  // namespace sk::app
