// The backend API under /api/v1 with one demo account.
#include "tools/sandbox/sandbox.hpp"

namespace sk::sandbox {
namespace {

constexpr const char* kApi = "/api/v1";

// Serializes the body compactly and always labels it application/json.
void send_json(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(dump_compact(body), "application/json");
}

// The header must start with exactly "Bearer "; anything else gives an empty token.
std::string bearer(const httplib::Request& req) {
    auto h = req.get_header_value("Authorization");
    return h.starts_with("Bearer ") ? h.substr(7) : std::string();
}

// expires_in is always 900 here, whatever the session holds.
Json tokens_json(const SessionTokens& s) {
    return Json{{"access_token", s.access_token},
                {"refresh_token", s.refresh_token},
                {"expires_in", 900},
                {"session_id", s.session_id}};
}

Json account_json(const Account& a) {
    return Json{{"account", {{"id", a.id}, {"email", a.email}}},
                {"profile", {{"display_name", a.display_name}, {"level", a.level}}}};
}

// On failure the 400 reply is already written, so the caller only returns.
[[nodiscard]] std::optional<Json> body_object(const httplib::Request& req, httplib::Response& res) {
    auto j = parse_json(req.body);
    if (!j || !j->is_object()) {
        send_error(res, 400, "bad_request", "Pedido invalido.");
        return std::nullopt;
    }
    return *j;
}

}  // namespace

void send_error(httplib::Response& res, int status, const std::string& code, const std::string& message) {
    send_json(res, status, Json{{"error", {{"code", code}, {"message", message}}}});
}

// Every login appends a fresh session, and earlier sessions for the same account stay valid.
Json new_session(State& st, const Account& a) {
    SessionTokens s{a.email, "at-" + random_token(), "rt-" + random_token(), "sid-" + random_token(8)};
    st.sessions.push_back(s);
    Json out = account_json(a);
    out["tokens"] = tokens_json(s);
    return out;
}

void install_backend(State& st, httplib::Server& srv) {
    const std::string api = kApi;

    srv.Post(api + "/auth/login", [&st](const httplib::Request& req, httplib::Response& res) {
        auto body = body_object(req, res);
        if (!body) return;
        std::lock_guard lock(st.mu);
        // A missing email or password is read as "" and compared as such.
        const Account* a = st.find_account(body->value("email", ""));
        if (!a || a->password != body->value("password", "")) {
            send_error(res, 401, "invalid_credentials", "E-mail ou senha incorretos.");
            return;
        }
        send_json(res, 200, new_session(st, *a));
    });

    srv.Post(api + "/auth/refresh", [&st](const httplib::Request& req, httplib::Response& res) {
        auto body = body_object(req, res);
        if (!body) return;
        std::lock_guard lock(st.mu);
        SessionTokens* s = st.find_by_refresh(body->value("refresh_token", ""));
        if (!s) {
            send_error(res, 401, "invalid_refresh", "Sessao expirada. Faca login novamente.");
            return;
        }
        // Rotation: the old refresh token is spent.
        s->access_token = "at-" + random_token();
        s->refresh_token = "rt-" + random_token();
        send_json(res, 200, Json{{"tokens", tokens_json(*s)}});
    });

    srv.Get(api + "/me", [&st](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(st.mu);
        SessionTokens* s = st.find_by_access(bearer(req));
        const Account* a = s ? st.find_account(s->email) : nullptr;
        if (!a) {
            send_error(res, 401, "unauthorized", "Sessao invalida.");
            return;
        }
        send_json(res, 200, account_json(*a));
    });

    srv.Post(api + "/auth/logout", [&st](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(st.mu);
        std::string token = bearer(req);
        // Removes every session holding that access token and answers 204 even when none matched.
        std::erase_if(st.sessions, [&](const SessionTokens& s) { return s.access_token == token; });
        res.status = 204;
    });

    srv.Get(api + "/launcher/release", [&st](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(st.mu);
        res.status = 200;
        // release_text is sent as it is, with no parsing.
        res.set_content(st.release_text(), "application/json");
    });

    srv.Post(api + "/launcher/launch-code", [&st](const httplib::Request& req, httplib::Response& res) {
        // The body is checked before the token, so a malformed body gets 400 even without
        // authorization.
        auto body = body_object(req, res);
        if (!body) return;
        std::lock_guard lock(st.mu);
        if (!st.find_by_access(bearer(req))) {
            send_error(res, 401, "unauthorized", "Sessao invalida.");
            return;
        }
        // Each code is kept in launch_codes, and the 120-second expiry is only reported here.
        std::string code = "lc-" + random_token(16);
        st.launch_codes.push_back(code);
        send_json(res, 200, Json{{"code", code}, {"expires_in", 120}});
    });

    srv.Get(api + "/launcher/content", [&st](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(st.mu);
        send_json(res, 200, st.content);
    });
}

}  // namespace sk::sandbox
