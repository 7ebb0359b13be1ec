#pragma once
// Starting the game and handing it its one-time launch code.
//
// Each attempt makes a private local channel (a Unix socket in a folder only this user can enter)
// and a random secret, starts the game with both in its environment, and waits until the game (or
// a process it started) connects, proves the secret, and reads back the code that the backend
// issued for the signed-in session. The game never sees the player's tokens.
//
// Game side, byte for byte: connect to $SK_LAUNCH_PIPE, write the secret and "\n" (at most 127
// bytes before the line feed, surrounding blanks ignored), read until the launcher closes the
// connection. The answer is one line: the code, "ERR <reason>" or "ERR launcher fechado". A
// refused client or a wrong secret gets nothing and may try again; after one answer the channel
// is gone.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/account/core_state.hpp"
#include "platform/credstore.hpp"
#include "platform/process.hpp"
#include "platform/unique_fd.hpp"

namespace sk {

using Path = std::filesystem::path;

// What the play flow hands to the start: the final executable, arguments and extra environment.
struct LaunchSpec {
    Path exe;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;  // SK_BOOT_FILE when it could be prepared
    std::optional<Path> cwd;
    // The executable held as it was judged, started instead of whatever `exe` names by then; `exe`
    // stays the game's argv[0]. Open through the whole hand-off. None: `exe` is started by its path.
    UniqueFd exe_file;
};

// The started game once it has taken its code. Dropping it never stops the game.
struct LaunchedGame {
    ChildProcess process;
    uint32_t pid = 0;
};

// Shared between the hand-off and the play flow: set when the game ended before taking its code.
struct EarlyExitRecord {
    std::mutex mu;
    EarlyExit value{EarlyExitKind::None, 0};

    void set(int32_t exit_code);
    EarlyExit get();
};

// The fixed waits of a hand-off; tests shorten them.
struct HandOffLimits {
    // How long the game has to take its code; exactly this long is not yet too long.
    std::chrono::milliseconds take_code{std::chrono::seconds(180)};
    // The waiting loop wakes at least this often.
    std::chrono::milliseconds tick{100};
    // When the game has ended right after its code was written, how long to wait for the channel to
    // report the delivery before calling the end an early exit.
    std::chrono::milliseconds settle{std::chrono::seconds(2)};
};

// Variables the game must not inherit from the launcher: the password, and channel values of an
// earlier launch that a stale environment might still carry (they are replaced, not duplicated).
inline constexpr std::string_view kGameEnvDropped[] = {"SK_LAUNCHER_PASSWORD", "SK_LAUNCH_PIPE",
                                                       "SK_LAUNCH_SECRET", "SK_BOOT_FILE"};

// How the channel's server ended.
struct PipeOutcome {
    bool delivered = false;
    std::string error;  // when not delivered
};

// The server end of one launch's channel, with its thread. The thread is never joined: it ends after
// its one answer, on a channel failure, or when stop() wakes it.
class LaunchPipe {
  public:
    // The error names the system's error number: "nao foi possivel criar o canal local (erro N)".
    [[nodiscard]] static std::expected<LaunchPipe, std::string> start(std::string_view name,
                                                                      std::string secret);

    LaunchPipe(LaunchPipe&&) noexcept = default;
    LaunchPipe& operator=(LaunchPipe&&) noexcept = default;
    // Drops the reply, stops the server and removes the socket with its folder.
    ~LaunchPipe();

    const std::string& path() const;
    // The process whose tree may take the code; until it is set every client is refused.
    void set_game_pid(uint32_t pid);
    // True once, when a client proved the secret and waits for its answer.
    bool take_request();
    void send_reply(std::string line);
    // The server answers a waiting client "ERR launcher fechado\n" from now on.
    void drop_reply();
    // Waits at most `limit` for the server's outcome; returns early (with none) when a request
    // arrives that nobody took yet.
    [[nodiscard]] std::optional<PipeOutcome> wait_outcome(std::chrono::milliseconds limit);
    // Wakes and ends the server thread and removes the socket with its folder.
    void stop();

    struct Shared;

  private:
    explicit LaunchPipe(std::shared_ptr<Shared> s) : shared_(std::move(s)) {}
    std::shared_ptr<Shared> shared_;
};

// Whether `client` is `game` or descends from it: at most 32 steps up through `parent_of`; an
// unreadable parent, a parent 0 or a process that is its own parent ends the walk with a refusal.
bool is_game_or_descendant(uint32_t client, uint32_t game,
                           const std::function<std::optional<uint32_t>(uint32_t)>& parent_of);

// The secret check on one received line: trimmed, then compared in constant time.
bool secret_matches(std::string_view line, std::string_view secret);

// "exit code: 3", or "exit code: 0xc0000005" for a code that is negative as a signed number.
std::string exit_code_text(int32_t code);

// Asks the backend for the launch code with the session's access token; on a 401 refreshes the
// session once (keeping the new tokens, and rewriting the remembered session when keep_session is
// on) and asks again. The answer is the line for the game (the code and a line feed); the error is
// the reason, which the game gets as an "ERR" line.
[[nodiscard]] std::expected<std::string, std::string> code_request_line(CoreState& core,
                                                                        std::string_view client_version,
                                                                        CredStore& store);

// The executable check made before a start: something exists at the path and it is not a folder.
bool is_existing_file(const Path& p);

// Starts the game and waits until it has taken its launch code, has ended, or has run out of
// time. Writes "game.pid" in the data folder after the start; removes it only when the game ends
// before taking its code.
[[nodiscard]] std::expected<LaunchedGame, std::string> spawn_and_hand_off(
    const LaunchSpec& game_start, std::string_view client_version, CoreState& core, const Path& data_dir,
    EarlyExitRecord& early_exit, CredStore& store, const HandOffLimits& limits = {});

}  // namespace sk
