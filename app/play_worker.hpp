#pragma once
// The thread body of the play worker for one `play`; it gives busy_flag back as each attempt returns and
// keeps launch_state. The command has taken busy_flag (and cleared cancel_flag where it must); the table runs
// the answered body on its own detached thread, or, when that thread cannot start, clears busy_flag and
// rejects. An empty body means the worker is not built in yet: the table then gives busy_flag back and
// answers "comando ainda nao disponivel".
#include <string>

#include "app/app_state.hpp"
#include "app/threads.hpp"

namespace sk::app {

WorkerBody play_worker(AppPtr app);

}  // namespace sk::app
