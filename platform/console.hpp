#pragma once
// Standard streams for a process that may have been started with some of them closed.
#include <memory>
#include <string_view>

namespace sk {

// Call first thing in main: fds 0-2 that are closed get /dev/null so that no file the program
// opens later lands on them; SIGPIPE is ignored so a closed reader never kills the process.
// Answers whether standard output was usable before that.
bool prepare_std_streams();

// A byte sink that can write and flush; every failure is swallowed by the caller's choice.
class OutputWriter {
  public:
    virtual ~OutputWriter() = default;
    virtual bool write(std::string_view bytes) = 0;
    virtual bool flush() = 0;
};

// Standard output when it was usable, else the controlling terminal, else a sink that
// discards everything. Never fails.
std::unique_ptr<OutputWriter> open_console_sink(bool stdout_usable);

// Writes directly to fd 1 (used for lines that bypass the writer); failures ignored.
void write_stdout(std::string_view bytes);

}  // namespace sk
