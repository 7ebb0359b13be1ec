#pragma once
// The HTTP agent every remote call goes through (libcurl underneath). Redirects are followed here,
// hop by hop, so each new address can be checked before anything is sent to it.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sk {

struct HttpSettings {
    std::chrono::milliseconds connect_timeout{5000};
    std::chrono::milliseconds total_timeout{20000};  // the whole request, redirects included; 0: no limit
    std::chrono::milliseconds read_timeout{0};       // no byte for this long ends the request; 0: no limit
    int max_redirects = 5;
    std::string user_agent = "Skelmont-Launcher/1.0.6";
    size_t max_body = 64u << 20;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    // When set, the final answer's body (a status below 400 that is not a followed redirect) is
    // handed over here piece by piece instead of being kept in `HttpResponse::body`, so a large
    // download never sits whole in memory. Answering false stops the transfer (the request then
    // fails; the sink knows why).
    std::function<bool(std::string_view piece)> on_body;
};

struct HttpResponse {
    long status = 0;
    std::string body;
    std::string final_url;
};

// Which addresses a request may be sent to, first and after each redirect.
using UrlCheck = std::function<bool(const std::string& url)>;

// Sends the request and answers the final response, or the transport's description of why there
// is none (connection, TLS, time-out, a refused or excessive redirect, an oversized body).
std::expected<HttpResponse, std::string> http_send(const HttpRequest& req, const HttpSettings& settings,
                                                   const UrlCheck& allowed);

// Makes a libcurl easy handle open its sockets close-on-exec, so a program started while a
// request is in flight never inherits the connection. Every handle the launcher makes gets it.
void open_sockets_close_on_exec(void* curl_handle);

// Resolves a Location header against the address it came from.
std::optional<std::string> resolve_url(const std::string& base, const std::string& location);

}  // namespace sk
