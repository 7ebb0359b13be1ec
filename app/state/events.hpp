#pragma once
// The twelve events the application sends to the page, and the emitters every job uses. An event
// goes out from the thread of the job that emits it; a failure to send one is ignored by callers.
#include <array>
#include <string_view>

#include "app/state/shell.hpp"
#include "core/base/json.hpp"

namespace sk::app {

inline constexpr std::string_view kEvProgress = "sk-progress";
inline constexpr std::string_view kEvUpdateDone = "sk-update-done";
inline constexpr std::string_view kEvMoveProgress = "sk-move-progress";
inline constexpr std::string_view kEvMoveDone = "sk-move-done";
inline constexpr std::string_view kEvSelfUpdate = "sk-self-update";
inline constexpr std::string_view kEvPlayStage = "sk-play-stage";
inline constexpr std::string_view kEvPlay = "sk-play";
inline constexpr std::string_view kEvDx11Retry = "sk-dx11-retry";
inline constexpr std::string_view kEvGameExit = "sk-game-exit";
inline constexpr std::string_view kEvWebLogin = "sk-web-login";
inline constexpr std::string_view kEvVcStage = "sk-vc-stage";
inline constexpr std::string_view kEvCloseWarn = "sk-close-warn";

inline constexpr std::array<std::string_view, 12> kEventNames = {
    kEvProgress, kEvUpdateDone, kEvMoveProgress, kEvMoveDone, kEvSelfUpdate, kEvPlayStage,
    kEvPlay,     kEvDx11Retry,  kEvGameExit,     kEvWebLogin, kEvVcStage,    kEvCloseWarn,
};

// A JSON payload (objects the core assembles keep their keys in byte order).
bool emit_json(Shell& shell, std::string_view event, const Json& payload);
// For records whose keys go out in their declared order.
bool emit_json(Shell& shell, std::string_view event, const OrderedJson& payload);
// A payload that is one JSON string ("starting").
bool emit_text(Shell& shell, std::string_view event, std::string_view text);
// The empty object {}.
bool emit_empty(Shell& shell, std::string_view event);

}  // namespace sk::app
