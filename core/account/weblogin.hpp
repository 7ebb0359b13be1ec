#pragma once
// Browser sign-in: the account site signs the player in and sends the browser back to a one-shot
// listener on 127.0.0.1 with a one-time code, which is then exchanged (with the PKCE verifier)
// for the session.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/unique_fd.hpp"

namespace sk {

// Where a front end hands over a code the player typed; the wait looks at it once per turn.
struct CodeSlot {
    std::mutex mu;
    std::optional<std::string> code;
};

// One pending browser sign-in. The listener stays open until this object goes, so the port is
// held through the code exchange.
struct WebLogin {
    std::string state;      // 24 random bytes, URL-safe Base64
    std::string verifier;   // PKCE code verifier: 32 random bytes, URL-safe Base64
    std::string challenge;  // PKCE S256 challenge of the verifier
    std::string url;        // the sign-in address on the account site
    std::string pair_code;  // "ABC-DEF", shown so the player can match the site's page
    std::shared_ptr<CodeSlot> code_slot = std::make_shared<CodeSlot>();
    UniqueFd listener;  // 127.0.0.1, non-blocking
    uint16_t port = 0;
};

// How long the desktop application and the command line wait for the browser.
inline constexpr std::chrono::seconds kDesktopWebLoginLimit{600};
inline constexpr std::chrono::seconds kCliWebLoginLimit{300};
// The time one callback connection gets for its whole request, and for each write of the answer.
inline constexpr std::chrono::milliseconds kCallbackIoTimeout{3000};

[[nodiscard]] std::expected<WebLogin, std::string> start_web_login(std::string_view site_url);

// Waits for the sign-in code: typed into the slot, or brought by the browser to "/callback".
// The deadline is fixed at the call. Fails with the cancel, time-out or listener text only;
// stray requests and wrong codes are answered or dropped and the wait goes on. Only a connection
// of the player's (this process's effective uid) or root's is heard; any other gets the refusal
// at once, before anything is read from it. A connection's request is read within `io_timeout`
// in all; what came by then is answered.
[[nodiscard]] std::expected<std::string, std::string> wait_web_login(
    WebLogin& login, std::chrono::milliseconds limit, const std::atomic<bool>& cancel,
    std::chrono::milliseconds io_timeout = kCallbackIoTimeout);

// The exact bytes of one answer of the callback listener.
std::string http_response_bytes(std::string_view status, std::string_view body);
// Writes those bytes to a connection; failures (the browser went away) are ignored.
void write_http_response(int fd, std::string_view status, std::string_view body);

extern const std::string_view kSignInSuccessPage;
extern const std::string_view kSignInRefusalPage;

// The parts of a request the callback looks at.
struct CallbackRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> query;  // a repeated key keeps its last value
};
CallbackRequest parse_callback_request(std::string_view bytes);

// What the listener answers to one request, and the code when the request ends the wait.
struct CallbackAnswer {
    std::string_view status;
    std::string_view body;
    std::optional<std::string> code;
};
CallbackAnswer answer_callback(const CallbackRequest& req, std::string_view expected_state);

// 43 characters, each an ASCII letter, digit, "-" or "_".
bool is_valid_signin_code(std::string_view code);

// `bytes` random bytes in URL-safe Base64 without padding. A failing random source ends the
// process: no weak or partial value is ever used.
std::string random_b64url(size_t bytes);
std::string b64url_encode(std::string_view bytes);
// The PKCE S256 challenge: URL-safe Base64 (no padding) of SHA-256 of the verifier's text.
std::string pkce_challenge(std::string_view verifier);
// First six characters of the challenge, upper-cased, as "ABC-DEF".
std::string pair_code_of(std::string_view challenge);

std::string decode_query_component(std::string_view piece);

// Opens an http or https address in the player's browser; refuses anything that could be read
// as more than one address or as options.
[[nodiscard]] std::expected<void, std::string> open_in_browser(std::string_view url);
// The same check, then `opener` instead of the desktop's opener; its error is the system's.
using UrlOpener = std::function<std::expected<void, std::error_code>(const std::string&)>;
[[nodiscard]] std::expected<void, std::string> open_in_browser(std::string_view url, const UrlOpener& opener);

}  // namespace sk
