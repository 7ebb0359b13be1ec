// Scripted answers, the request log and the control endpoints.
#include <chrono>
#include <filesystem>
#include <thread>

#include "core/base/random.hpp"
#include "tools/sandbox/sandbox.hpp"

namespace sk::sandbox {

// Hands the byte count straight to random_hex and returns its text unchanged.
std::string random_token(size_t bytes) {
    return random_hex(bytes);
}

const std::string& State::release_text() {
    // The dump of release_ is made once and cached; later calls return the cached text for as long
    // as release_text_ stays non-empty.
    if (release_text_.empty()) release_text_ = dump_compact(release_);
    return release_text_;
}

const Account* State::find_account(const std::string& email) const {
    // The search is linear, and the first account whose email matches exactly wins; the returned
    // pointer points into accounts.
    for (auto& a : accounts)
        if (a.email == email) return &a;
    return nullptr;
}

SessionTokens* State::find_by_access(const std::string& token) {
    // The empty-token test stops an empty token from matching a session whose access token is also
    // empty.
    for (auto& s : sessions)
        if (!token.empty() && s.access_token == token) return &s;
    return nullptr;
}

SessionTokens* State::find_by_refresh(const std::string& token) {
    // As in find_by_access, an empty token matches no session, even one whose refresh token is
    // empty.
    for (auto& s : sessions)
        if (!token.empty() && s.refresh_token == token) return &s;
    return nullptr;
}

namespace {

// Only "path" is required: at() throws when it is missing, and the script endpoint turns the throw
// into a 400. Other fields default: method "*" matches any method, status is 200, content type is
// application/json and times is 1 (a single use).
Rule rule_from_json(const Json& j) {
    Rule r;
    r.method = j.value("method", "*");
    r.path = j.at("path").get<std::string>();
    r.status = j.value("status", 200);
    if (j.contains("body"))
        r.body = j["body"].is_string() ? j["body"].get<std::string>() : dump_compact(j["body"]);
    r.content_type = j.value("content_type", "application/json");
    if (j.contains("headers"))
        for (auto& [k, v] : j["headers"].items()) r.headers[k] = v.get<std::string>();
    r.delay_ms = j.value("delay_ms", 0);
    r.drop = j.value("drop", false);
    r.redirect = j.value("redirect", "");
    r.pass = j.value("pass", false);
    // A value of 0 or below is never counted down by take_rule, so such a rule answers every match
    // until a reset.
    r.times = j.value("times", 1);
    r.wait_for_file = j.value("wait_for_file", "");
    return r;
}

// Takes the first rule that matches this request, consuming one of its uses.
[[nodiscard]] std::optional<Rule> take_rule(State& st, const httplib::Request& req) {
    // The lock is held across the match and the countdown, so two concurrent requests cannot both
    // use a rule's last use.
    std::lock_guard lock(st.mu);
    for (auto it = st.rules.begin(); it != st.rules.end(); ++it) {
        // Rules are tried in the order they were scripted, with an exact path match, so an earlier
        // rule shadows later ones for the same path.
        if ((it->method == "*" || it->method == req.method) && it->path == req.path) {
            // The rule is copied before erase, because erase invalidates the iterator.
            Rule r = *it;
            // Example: with times 2, the first match leaves 1 and the second reaches 0 and removes
            // the rule. With times 0 the rule is never decremented or removed.
            if (it->times > 0 && --it->times == 0) st.rules.erase(it);
            return r;
        }
    }
    return std::nullopt;
}

// Holds a scripted answer until its file exists; false when it never came (or the sandbox stops).
[[nodiscard]] bool wait_for_file(const State& st, const std::string& path) {
    // The wait is capped at two minutes from the first check.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    std::error_code ec;
    // The error_code overload means a path that cannot be checked counts as not yet there, and
    // polling continues without throwing.
    while (!std::filesystem::exists(path, ec)) {
        // Both conditions are rechecked on each 5 ms poll, so a stop ends the wait within about
        // one poll.
        if (st.stopping || std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Answers a request by its rule (which is not a "pass"): a cut connection, a redirect or the
// scripted body.
void answer_by_rule(const Rule& rule, httplib::Response& res) {
    // The status and headers are applied in every branch, including the dropped and redirected
    // answers.
    res.status = rule.status;
    for (auto& [k, v] : rule.headers) res.set_header(k, v);
    if (rule.drop) {
        // The status line goes out, then the connection is cut before any body.
        res.set_chunked_content_provider(rule.content_type, [](size_t, httplib::DataSink&) { return false; });
    } else if (!rule.redirect.empty()) {
        // Example: a redirect rule left at status 200 goes out as 302, while a scripted 307 keeps
        // 307.
        if (rule.status < 300 || rule.status > 399) res.status = 302;
        res.set_header("Location", rule.redirect);
    } else {
        // A rule scripted without "body" answers with an empty body and its content type.
        res.set_content(rule.body, rule.content_type);
    }
}

// Logged just before the answer goes out, when the handler has read the request body (a request
// answered by a script is logged without its body: it was never read).
void install_request_log(State& st, httplib::Server& srv) {
    srv.set_post_routing_handler([&st](const httplib::Request& req, httplib::Response&) {
        // Control traffic is not logged, so reading /_sandbox/log never records itself.
        if (req.path.starts_with("/_sandbox/")) return;
        Json headers = Json::object();
        // The headers become a JSON object keyed by name, so a header repeated in the request
        // keeps only the last value met.
        for (auto& [k, v] : req.headers) headers[k] = v;
        // The lock is taken only for the push; the entry is built before it.
        std::lock_guard lock(st.mu);
        st.log.push_back(Json{{"method", req.method},
                              {"target", req.target},
                              {"path", req.path},
                              {"headers", headers},
                              {"body", req.body}});
    });
}

// Every request outside the control API first meets the scripted rules.
void install_scripted_answers(State& st, httplib::Server& srv) {
    srv.set_pre_routing_handler([&st](const httplib::Request& req, httplib::Response& res) {
        // Control paths skip the rules, so a script can never block scripting, reading the log or
        // a reset.
        if (req.path.starts_with("/_sandbox/")) return httplib::Server::HandlerResponse::Unhandled;
        auto rule = take_rule(st, req);
        // Unhandled lets the server's normal routes answer the request.
        if (!rule) return httplib::Server::HandlerResponse::Unhandled;
        // take_rule has already released st.mu, so other requests keep being served while this one
        // waits for its file.
        if (!rule->wait_for_file.empty() && !wait_for_file(st, rule->wait_for_file)) {
            // The wait failed because the file never appeared in time or the sandbox is stopping,
            // so the rule answers with 504 and a "sandbox_wait" error.
            res.status = 504;
            res.set_content(
                dump_compact(Json{{"error",
                                   {{"code", "sandbox_wait"},
                                    {"message", "sk-sandbox: " + rule->wait_for_file + " never appeared"}}}}),
                "application/json");
            return httplib::Server::HandlerResponse::Handled;
        }
        // The delay also applies to pass rules, so "pass" with "delay_ms" slows a real answer
        // without changing it.
        if (rule->delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(rule->delay_ms));
        // The use was already consumed in take_rule even though the real handler answers.
        if (rule->pass) return httplib::Server::HandlerResponse::Unhandled;
        answer_by_rule(*rule, res);
        return httplib::Server::HandlerResponse::Handled;
    });
}

// The control API's own endpoints: scripting answers, reading the log and the state, resetting,
// and replacing the release description.
void install_control_endpoints(State& st, httplib::Server& srv) {
    srv.Post("/_sandbox/script", [&st](const httplib::Request& req, httplib::Response& res) {
        auto j = parse_json(req.body);
        // A missing "path" is caught here, before rule_from_json; fields of the wrong type are
        // caught by the try below.
        if (!j || !j->is_object() || !j->contains("path")) {
            res.status = 400;
            res.set_content("{\"error\":\"bad rule\"}", "application/json");
            return;
        }
        try {
            Rule r = rule_from_json(*j);
            // Parsing happens outside the lock; only the append is serialized.
            std::lock_guard lock(st.mu);
            st.rules.push_back(std::move(r));
        } catch (const std::exception& e) {
            res.status = 400;
            res.set_content(dump_compact(Json{{"error", e.what()}}), "application/json");
            return;
        }
        res.set_content("{}", "application/json");
    });
    srv.Get("/_sandbox/log", [&st](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(st.mu);
        // The log is copied out whole under the lock, so concurrent requests cannot change it
        // mid-dump.
        res.set_content(dump_compact(Json(st.log)), "application/json");
    });
    srv.Post("/_sandbox/reset", [&st](const httplib::Request&, httplib::Response& res) {
        // A reset forgets only the log and the rules; sessions, accounts, launch codes and the
        // release description stay.
        std::lock_guard lock(st.mu);
        st.log.clear();
        st.rules.clear();
        res.set_content("{}", "application/json");
    });
    srv.Get("/_sandbox/state", [&st](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(st.mu);
        // The state answer carries every session's tokens as they stand, with launch_codes next to
        // them.
        Json sessions = Json::array();
        for (auto& s : st.sessions)
            sessions.push_back(Json{{"email", s.email},
                                    {"access_token", s.access_token},
                                    {"refresh_token", s.refresh_token},
                                    {"session_id", s.session_id}});
        res.set_content(dump_compact(Json{{"launch_codes", st.launch_codes}, {"sessions", sessions}}),
                        "application/json");
    });
    srv.Post("/_sandbox/release", [&st](const httplib::Request& req, httplib::Response& res) {
        auto j = parse_json(req.body);
        // Text that is not JSON gets a 400 with no body. Any valid JSON value, object or not, is
        // accepted below.
        if (!j) {
            res.status = 400;
            return;
        }
        std::lock_guard lock(st.mu);
        // The whole release description is replaced; nothing of the previous one is merged in.
        st.edit_release() = *j;
        res.set_content("{}", "application/json");
    });
}

}  // namespace

void install_control(State& st, httplib::Server& srv) {
    // All three installers register on the same srv and share st, whose mutex guards the rules and
    // the log.
    install_request_log(st, srv);
    install_scripted_answers(st, srv);
    install_control_endpoints(st, srv);
}

}  // namespace sk::sandbox
