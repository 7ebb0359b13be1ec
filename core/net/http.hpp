#pragma once
// The HTTP agent every remote call goes through (libcurl underneath): TLS always verified, no
// proxy, http and https only, sockets opened close-on-exec. Redirects are followed here, hop by
// hop, so each new address is checked before anything is sent to it, and credentials never
// leave the origin they were meant for. The body of the final answer goes into a byte sink.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/byte_sink.hpp"

namespace sk {

struct HttpSettings {
    std::chrono::milliseconds connect_timeout{5000};
    std::chrono::milliseconds total_timeout{20000};  // the whole request, redirects included; 0: no limit
    std::chrono::milliseconds read_timeout{0};       // no byte for this long ends the request; 0: no limit
    int max_redirects = 5;
    std::string user_agent = "Skelmont-Launcher/1.0.6";  // empty: no User-Agent header
    size_t max_body = 64u << 20;  // the backend client's answers are kept in memory up to this
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    // Asks for the object from this byte on ("Range: bytes=N-"), at every hop.
    std::optional<uint64_t> resume_from;
};

struct HttpAnswer {
    long status = 0;
    std::string final_url;
};

struct HttpFailure {
    enum class Kind {
        refused,             // an address failed the check; `text` is that address
        no_answer,           // no final answer (connection, TLS, time-out, a bad redirect)
        too_many_redirects,  //
        interrupted,         // the final answer's headers were in, then the transfer failed
        body,                // the sink refused the body; `text` is its message
        cancelled,           // the stop flag was raised
    };
    Kind kind;
    std::string text;
    long status = 0;  // the last status line seen; 0 when none
};

// Which addresses a request may be sent to, first and after each redirect.
using UrlCheck = std::function<bool(const std::string& url)>;

// Called once the final answer's headers are in (also for an error status): the sink its body
// goes to, null to drop the body, or why there is no place for it (which ends the transfer).
using BodyOpener = std::function<std::expected<ByteSink*, std::string>(long status)>;

// One connection's worth of client: the handle (and its open connection) is reused by every
// request sent through the agent. One thread at a time.
class HttpAgent {
  public:
    explicit HttpAgent(HttpSettings settings = {});
    ~HttpAgent();
    HttpAgent(const HttpAgent&) = delete;
    HttpAgent& operator=(const HttpAgent&) = delete;

    bool ready() const { return handle_ != nullptr; }
    const HttpSettings& settings() const { return settings_; }

    // Sends the request, follows its redirects and writes the final answer's body into the sink
    // `open` names. The sink is not finished here: its owner knows what a complete body means.
    // `stop`, when given, is looked at about once a second even while no byte arrives.
    [[nodiscard]] std::expected<HttpAnswer, HttpFailure> send(const HttpRequest& req, const BodyOpener& open,
                                                              const UrlCheck& allowed,
                                                              const std::atomic<bool>* stop = nullptr);

  private:
    struct Hop;
    [[nodiscard]] std::expected<Hop, HttpFailure> send_hop(const HttpRequest& req,
                                                           std::chrono::milliseconds budget,
                                                           const BodyOpener& open,
                                                           const std::atomic<bool>* stop);

    void* handle_;
    HttpSettings settings_;
};

// Resolves a Location header against the address it came from.
[[nodiscard]] std::optional<std::string> resolve_url(const std::string& base, const std::string& location);

}  // namespace sk
