#pragma once
// sk-sandbox: a local stand-in for the launcher's remote parties, on 127.0.0.1 only.
//
// Control API (for tests), never logged:
//   POST /_sandbox/script   {"method":"GET"|"POST"|"*", "path":"/api/v1/me", "status":500,
//                            "body":"raw text", "content_type":"application/json",
//                            "headers":{"X":"y"}, "delay_ms":0, "drop":false, "redirect":"url",
//                            "pass":false, "times":1, "wait_for_file":"/path"}
//        The next `times` matching requests (0 = every one from now on) get this answer instead of
//        the normal one. "drop": the connection is cut after the status line. "redirect": a 302
//        (or "status") with that Location. "pass": only the delay applies, then the normal answer.
//        "wait_for_file": the answer is held until that file exists (what a test uses to put an
//        event of another process before the answer); if it never appears within two minutes,
//        the answer is a 504 naming the file.
//   GET  /_sandbox/log       every other request seen: [{"method","target","path","headers","body"}]
//                            (the body is empty for a request answered by a script)
//   POST /_sandbox/reset     forget the log and the scripts
//   GET  /_sandbox/state     what the backend holds (issued launch codes, live sessions)
//   POST /_sandbox/publish   {"dir": folder, "version": "1.2.3", "format": 1|2, "lzma": false,
//                            "min_version": optional, "executable": optional path, "channel": "",
//                            "as": "game"|"launcher"}
//        Publishes every regular file below "dir" as a build signed with the dev key and puts it
//        in the release description ("current", or "launcher" with "as"); answers {"current",
//        "base_url", "files_dir"}. "lzma" (format 2 only) stores LZMA-alone objects.
//        {"file": path, "name": optional, "version": ...} instead of "dir" publishes that one
//        file (as "name", default its own name) as a launcher build: "as" defaults to "launcher",
//        "channel" to "launcher" and "executable" to the name; the game build stays as it is.
//
// Published files live in State::files_dir (a temporary folder of the sandbox's own unless set
// before the publisher is installed), served as <base_url>/files/<path below files_dir>:
//   builds/<version>/<manifest path>   format 1; the manifest's base_url is
//                                      <base_url>/files/builds/<version>
//   <2 hex>/<sha256>[.lzma]            format 2 objects; the manifest's base_url is <base_url>
//                                      and each object key is "files/<2 hex>/<sha256>[.lzma]"
#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>

#include "core/base/json.hpp"

namespace sk::sandbox {

struct Rule {
    std::string method;  // "*" matches every method
    std::string path;
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::map<std::string, std::string> headers;
    int delay_ms = 0;
    bool drop = false;
    std::string redirect;
    bool pass = false;
    int times = 1;              // 0 = forever
    std::string wait_for_file;  // held until this file exists
};

struct Account {
    uint64_t id = 0;
    std::string email;
    std::string password;
    std::string display_name;
    uint64_t level = 1;
};

struct SessionTokens {
    std::string email;
    std::string access_token;
    std::string refresh_token;
    std::string session_id;
};

// A code the sign-in site issued for a browser sign-in, waiting for its exchange.
struct WebCode {
    std::string code;
    std::string challenge;  // PKCE S256 challenge the sign-in page was opened with
    std::string state;
    std::string email;
    bool used = false;
};

struct State {
    std::mutex mu;
    std::atomic<bool> stopping{false};  // set before the server stops: held answers give up
    std::string base_url;               // "http://127.0.0.1:PORT"
    std::filesystem::path files_dir;    // published build files (layout above)
    std::vector<sk::Json> log;
    std::deque<Rule> rules;

    std::vector<Account> accounts;
    std::vector<SessionTokens> sessions;
    std::vector<std::string> launch_codes;  // issued, oldest first
    std::vector<WebCode> web_codes;         // browser sign-in codes, oldest first
    std::vector<sk::Json> release_history;
    // The release description is changed only through edit_release: its text is rendered once
    // per change, not once per request (a manifest of 50,000 files is megabytes of JSON).
    sk::Json& edit_release() {
        release_text_.clear();
        return release_;
    }
    const std::string& release_text();
    sk::Json content = sk::Json{{"news", sk::Json::array()}};

    const Account* find_account(const std::string& email) const;
    SessionTokens* find_by_access(const std::string& token);
    SessionTokens* find_by_refresh(const std::string& token);

  private:
    sk::Json release_ = sk::Json{{"min_version", "0.1.0"}, {"current", nullptr}, {"launcher", nullptr}};
    std::string release_text_;  // empty: not rendered since the last change
};

std::string random_token(size_t bytes = 24);

// An error answer of the backend's shape: {"error":{"code","message"}} (backend.cpp).
void send_error(httplib::Response& res, int status, const std::string& code, const std::string& message);

void install_control(State& st, httplib::Server& srv);
void install_backend(State& st, httplib::Server& srv);
void install_publisher(State& st, httplib::Server& srv);      // publisher.cpp
void install_files(State& st, httplib::Server& srv);          // files.cpp: the file server and its faults
void install_weblogin_site(State& st, httplib::Server& srv);  // weblogin_site.cpp

// Opens a new session for the account (caller holds st.mu) and answers the sign-in body.
sk::Json new_session(State& st, const Account& a);

// demo_game.cpp: publishes the stand-in game binary (as "sk-demo-game", version 1.0.0, with its
// Skelmont/Content/SKData/build_version.json) as the current game build. Needs base_url and
// files_dir.
inline constexpr std::string_view kDemoGameExecutable = "sk-demo-game";
inline constexpr std::string_view kDemoGameVersion = "1.0.0";
[[nodiscard]] std::expected<void, std::string> publish_demo_game(State& st,
                                                                 const std::filesystem::path& binary);

// publisher.cpp: publishes one file as the launcher build (channel "launcher", the file its own
// executable) beside the game build. Needs base_url and files_dir.
[[nodiscard]] std::expected<void, std::string> publish_launcher_file(State& st,
                                                                     const std::filesystem::path& file,
                                                                     const std::string& version);

}  // namespace sk::sandbox
