#pragma once
// Layer core/net/ (the HTTP agent, the backend client, the download chain): includes its own folder and base/
// only. The core's layers, lowest first: base, net, account, install, play, runtime, selfupdate, cli
// (scripts/check-layers).
//
// The backend API client: requests, its error shape, and the account calls.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json_doc.hpp"
#include "core/net/account.hpp"
#include "core/net/http.hpp"

namespace sk {

struct ApiClient {
    std::string base_url;  // backend address without trailing "/", then "/api/v1"
    HttpSettings agent;
    bool insecure = false;  // the backend address breaks url_allowed: no request is ever sent
};

struct ApiError {
    enum class Kind { Network, Server };
    Kind kind = Kind::Network;
    std::string detail;   // Network: why (never shown to the player)
    std::string code;     // Server
    std::string message;  // Server
    Json body;            // Server: the answer's JSON, null when empty or not JSON
    uint16_t status = 0;  // Server: HTTP status, 0 for the refusal

    static ApiError network(std::string detail) {
        return ApiError{Kind::Network, std::move(detail), {}, {}, nullptr, 0};
    }
    // The code callers report: `code` for the Server kind, "network" for the Network kind.
    std::string report_code() const { return kind == Kind::Server ? code : "network"; }
};

ApiClient new_api_client(std::string_view backend_url, HttpSettings agent = {});

// HTTPS anywhere, plain HTTP only to this machine.
bool url_allowed(std::string_view url);

[[nodiscard]] std::expected<JsonDoc, ApiError> api_request(const ApiClient& api, std::string_view method,
                                                           std::string_view path,
                                                           std::optional<std::string_view> token,
                                                           const std::optional<Json>& body);
// The same request with the answer's text as it came, none for an answer without content (204):
// for a reader that takes the text in one pass.
[[nodiscard]] std::expected<std::optional<std::string>, ApiError> api_request_text(
    const ApiClient& api, std::string_view method, std::string_view path,
    std::optional<std::string_view> token, const std::optional<Json>& body);
std::string api_error_text(const ApiError& err);

// Reads `Tokens` from the value at `pointer` inside `doc`; the error is the reader's description.
[[nodiscard]] std::expected<Tokens, std::string> read_tokens(const JsonDoc& doc, const std::string& pointer);
[[nodiscard]] std::expected<Session, ApiError> parse_session(const JsonDoc& answer,
                                                             const std::optional<Tokens>& tokens);
std::string get_device_name();

[[nodiscard]] std::expected<Tokens, ApiError> refresh_tokens(const ApiClient& api,
                                                             std::string_view refresh_token);
[[nodiscard]] std::expected<Session, ApiError> fetch_me(const ApiClient& api, const Tokens& tokens);
[[nodiscard]] std::expected<std::string, ApiError> request_launch_code(const ApiClient& api,
                                                                       std::string_view access_token,
                                                                       std::string_view client_version);

}  // namespace sk
