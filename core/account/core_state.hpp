#pragma once
// Layer core/account/ (settings, session, browser sign-in, release description, core state): includes its own
// folder and base/, net/ only. The core's layers, lowest first: base, net, account, install, play, runtime,
// selfupdate, cli (scripts/check-layers).
//
// The core's state, one per front end: settings, folders, the backend client, the session, and the
// fields through which the play flow tells its caller how the last attempt went.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/account/config.hpp"
#include "core/net/account.hpp"
#include "core/net/api.hpp"

namespace sk {

// Whether the game's last attempt ended before it took its launch code. The numbers are fixed:
// wherever the kind is kept or passed on as a number, these are its values.
enum class EarlyExitKind : uint32_t {
    Seen = 1,  // the game's process ended before it took its code
    None = 2,  // no such end was seen, also when the attempt failed for another reason
};

// How the game's last attempt ended before it took its code (written by the play flow).
struct EarlyExit {
    EarlyExitKind kind = EarlyExitKind::None;
    int32_t exit_code = 0;
};

inline bool exited_early(const EarlyExit& e) {
    return e.kind == EarlyExitKind::Seen;
}

struct CoreState {
    Config config;
    Path data_dir;
    Path config_path;
    ApiClient api;
    std::optional<Session> session;
    std::string last_client_version;
    std::optional<std::string> dx11_reason;
    EarlyExit early_exit;
    std::shared_ptr<std::atomic<bool>> cancel_flag = std::make_shared<std::atomic<bool>>(false);
    bool dx11_retry = false;
};

CoreState new_core_state(Config config, Path data_dir, Path config_path);

}  // namespace sk
