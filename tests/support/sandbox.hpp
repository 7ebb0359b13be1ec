#pragma once
// The sandbox backend (sk-sandbox) on a free loopback port, for tests against the real backend
// protocol on 127.0.0.1.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json.hpp"

namespace sk::test {

// The sandbox backend on a free loopback port, stopped when this object goes.
class Sandbox {
  public:
    explicit Sandbox(std::vector<std::string> extra_args = {});
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    int port() const { return port_; }
    // Sends the stop signal and waits up to `patience` for the sandbox to end. False when it did
    // not; it is then killed.
    [[nodiscard]] bool stop(std::chrono::milliseconds patience);
    std::string url() const;  // "http://127.0.0.1:PORT"

    // Scripts the next answers of an endpoint; see tools/sandbox for the keys.
    void script(const Json& rule);
    // Every request the backend saw (control requests excluded), oldest first.
    Json log();
    // The log as "METHOD target" lines, for a failure message.
    std::string requests_seen();
    void reset();
    // Any control call: POST when `body` is given, else GET; answers the parsed JSON body.
    Json control(const std::string& path, const std::optional<Json>& body = std::nullopt);

  private:
    int pid_ = -1;
    int port_ = 0;
};

}  // namespace sk::test
