// The account site's browser sign-in page and the code exchange behind it.
//
//   GET  /launcher-login?state=S&code_challenge=C&code_challenge_method=S256&port=P
//        A sign-in form. Add "&auto=1" (and optionally "&email=E") to skip the form: the page then
//        signs that account (the first one by default) in at once. Either way a successful sign-in
//        answers 302 to http://127.0.0.1:P/callback?code=<43 characters>&state=S, the way a
//        browser is sent back to the launcher.
//   POST /launcher-login   the form: email, password and the four fields above
//   POST /api/v1/auth/launcher/exchange {code, code_verifier, device_name, state}
//        One use per code; the verifier must hash to the recorded challenge and the state match.
#include <openssl/evp.h>
#include <sodium.h>

#include <fmt/format.h>

#include "tools/sandbox/sandbox.hpp"

namespace sk::sandbox {
namespace {

// Encodes as URL-safe Base64 without padding; the encoded-length macro leaves room for a
// terminating NUL, so the string is cut back to the characters actually written, e.g. 32 bytes
// become 43 characters.
std::string b64url(const unsigned char* bytes, size_t length) {
    constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    std::string out(sodium_base64_ENCODED_LEN(length, variant), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes, length, variant);
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

// PKCE S256 transform: the SHA-256 digest of the verifier, Base64url-encoded; the 32-byte digest
// always gives 43 characters, the length read_login_request demands of a challenge.
std::string s256(const std::string& verifier) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr);
    return b64url(digest, length);
}

// 32 random bytes give the 43-character code that goes into the callback address and must be sent
// back to the exchange.
std::string new_code() {
    unsigned char raw[32];
    randombytes_buf(raw, sizeof raw);
    return b64url(raw, sizeof raw);
}

// Escapes the characters that could end a double-quoted attribute or open a tag, because state,
// challenge and error text are put into the page as they came in.
std::string html_escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

struct LoginRequest {
    std::string state, challenge, method;
    int port = 0;
};

// The four fields the launcher puts in the sign-in address; none when any is unusable.
[[nodiscard]] std::optional<LoginRequest> read_login_request(const httplib::Request& req) {
    // A missing parameter reads as an empty string, so the checks below also reject absent fields.
    LoginRequest r{req.get_param_value("state"), req.get_param_value("code_challenge"),
                   req.get_param_value("code_challenge_method")};
    // std::stoi throws on a value with no leading number or one beyond int range; either counts as
    // an unusable request. A value such as "8080x" still reads as 8080.
    try {
        r.port = std::stoi(req.get_param_value("port"));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // 43 characters is the Base64url length of a 32-byte SHA-256 digest, so any other length
    // cannot be an S256 challenge.
    if (r.state.empty() || r.challenge.size() != 43 || r.method != "S256" || r.port <= 0 || r.port > 65535)
        return std::nullopt;
    return r;
}

void send_page(httplib::Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_content(
        "<!DOCTYPE html><html lang=\"pt-BR\"><head><meta charset=\"utf-8\"><title>Skelmont - Entrar</title>"
        "</head><body>" +
            body + "</body></html>",
        "text/html; charset=utf-8");
}

// The hidden fields carry the launcher's request through the form, so the POST handler can read it
// again with read_login_request; a page with an error message answers 401, a blank form 200.
void send_form(httplib::Response& res, const LoginRequest& r, const std::string& error) {
    std::string hidden = fmt::format(
        "<input type=\"hidden\" name=\"state\" value=\"{}\"><input type=\"hidden\" name=\"code_challenge\" "
        "value=\"{}\"><input type=\"hidden\" name=\"code_challenge_method\" value=\"S256\">"
        "<input type=\"hidden\" name=\"port\" value=\"{}\">",
        html_escape(r.state), html_escape(r.challenge), r.port);
    send_page(res, error.empty() ? 200 : 401,
              "<h1>Entrar no Skelmont</h1>" +
                  (error.empty() ? "" : "<p class=\"error\">" + html_escape(error) + "</p>") +
                  "<form method=\"post\" action=\"/launcher-login\">" + hidden +
                  "<input name=\"email\" type=\"email\"><input name=\"password\" type=\"password\">"
                  "<button type=\"submit\">Entrar</button></form>");
}

// Issues a code for the account and sends the browser back to the launcher.
void approve(State& st, httplib::Response& res, const LoginRequest& r, const std::string& email) {
    // The code keeps the challenge and state it was issued for, so the exchange can check both
    // later; `used` starts false.
    WebCode wc{new_code(), r.challenge, r.state, email};
    {
        std::lock_guard lock(st.mu);
        st.web_codes.push_back(wc);
    }
    res.status = 302;
    // The code is Base64url and safe in a query as it stands; the state is arbitrary text and has
    // to be query-encoded.
    res.set_header("Location", fmt::format("http://127.0.0.1:{}/callback?code={}&state={}", r.port, wc.code,
                                           httplib::detail::encode_query_param(r.state)));
    res.set_content("", "text/html; charset=utf-8");
}

}  // namespace

void install_weblogin_site(State& st, httplib::Server& srv) {
    srv.Get("/launcher-login", [&st](const httplib::Request& req, httplib::Response& res) {
        auto r = read_login_request(req);
        if (!r) return send_page(res, 400, "<h1>Pedido de login invalido</h1>");
        if (req.get_param_value("auto") != "1") return send_form(res, *r, "");
        std::string email = req.get_param_value("email");
        {
            std::lock_guard lock(st.mu);
            // With no email given, the first account is used. With no accounts at all the email
            // stays empty and the lookup below decides the answer.
            if (email.empty() && !st.accounts.empty()) email = st.accounts.front().email;
            if (!st.find_account(email)) return send_page(res, 404, "<h1>Conta desconhecida</h1>");
        }
        approve(st, res, *r, email);
    });

    srv.Post("/launcher-login", [&st](const httplib::Request& req, httplib::Response& res) {
        auto r = read_login_request(req);
        if (!r) return send_page(res, 400, "<h1>Pedido de login invalido</h1>");
        std::string email = req.get_param_value("email");
        bool ok = false;
        {
            std::lock_guard lock(st.mu);
            const Account* a = st.find_account(email);
            // Both the account lookup and the password comparison happen under the lock, because
            // the account list is shared with the other handlers.
            ok = a && a->password == req.get_param_value("password");
        }
        // A failed sign-in shows the form again, with the same hidden fields, instead of sending
        // the browser back.
        if (!ok) return send_form(res, *r, "E-mail ou senha incorretos.");
        approve(st, res, *r, email);
    });

    srv.Post("/api/v1/auth/launcher/exchange", [&st](const httplib::Request& req, httplib::Response& res) {
        auto body = parse_json(req.body);
        if (!body || !body->is_object()) return send_error(res, 400, "bad_request", "Pedido invalido.");
        // A missing or non-string field reads as an empty string, which then fails the comparison
        // it is used in.
        auto text = [&](const char* key) {
            auto it = body->find(key);
            return it != body->end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        // The lock is held for the whole exchange, so two requests with the same code cannot both
        // pass the `used` check; new_session also expects st.mu to be held.
        std::lock_guard lock(st.mu);
        auto wc = std::find_if(st.web_codes.begin(), st.web_codes.end(),
                               [&](const WebCode& w) { return w.code == text("code"); });
        // Used codes stay in the list, so a second exchange of the same code is refused here.
        if (wc == st.web_codes.end() || wc->used)
            return send_error(res, 400, "invalid_code", "Codigo de login invalido ou expirado.");
        if (wc->state != text("state"))
            return send_error(res, 400, "invalid_state", "Pedido de login invalido.");
        if (s256(text("code_verifier")) != wc->challenge)
            return send_error(res, 400, "invalid_verifier", "Verificacao do login falhou.");
        // The code is marked used only after state and verifier have matched, so a request with a
        // wrong state or verifier leaves the code valid.
        wc->used = true;
        const Account* a = st.find_account(wc->email);
        if (!a) return send_error(res, 400, "invalid_code", "Codigo de login invalido ou expirado.");
        res.status = 200;
        // The body is new_session's sign-in answer, the same shape the password sign-in answers.
        res.set_content(dump_compact(new_session(st, *a)), "application/json");
    });
}

}  // namespace sk::sandbox
