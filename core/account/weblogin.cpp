/*
 * Runs the browser sign-in with a PKCE challenge. start_web_login opens a non-blocking loopback
 * listener and draws a random state and verifier, then builds the sign-in address and the pair
 * code from them. wait_web_login then loops: it checks the cancel flag and the typed-code slot,
 * checks the deadline, and accepts one connection at a time. Each connection is checked for
 * loopback origin and owner before anything is read. Its head is parsed by parse_callback_request
 * and judged by answer_callback against the stored state, then answered with http_response_bytes.
 * open_in_browser checks the scheme and the characters of an address before handing it to an
 * opener.
 */
#include "core/account/weblogin.hpp"

#include "core/base/random.hpp"
#include "core/base/sha256.hpp"

#include <unistd.h>

#include <cerrno>
#include <thread>

#include <fmt/format.h>
#include <sodium.h>

#include "core/base/text.hpp"
#include "core/net/api.hpp"
#include "platform/loopback_peer.hpp"
#include "platform/open_url.hpp"
#include "platform/socket_io.hpp"
#include "platform/syserr.hpp"

namespace sk {

// Sent with 200 only when answer_callback accepts the code and the state.
const std::string_view kSignInSuccessPage =
    "<!DOCTYPE html><html lang=\"pt-BR\"><head><meta charset=\"utf-8\"><title>SKELMONT</title></head>"
    "<body style=\"margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;"
    "background:#0c1117;color:#fff;font-family:Arial,sans-serif\"><div style=\"text-align:center\">"
    "<h1 style=\"color:#ffbd00\">Pronto!</h1>"
    "<p>Pode voltar para o launcher. Esta aba pode ser fechada.</p></div></body></html>";

// Sent with 400 for a /callback request with a bad code or state, and at once to connections of
// other users.
const std::string_view kSignInRefusalPage =
    "<!DOCTYPE html><html lang=\"pt-BR\"><head><meta charset=\"utf-8\"><title>SKELMONT</title></head>"
    "<body style=\"margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;"
    "background:#0c1117;color:#fff;font-family:Arial,sans-serif\"><div style=\"text-align:center\">"
    "<h1 style=\"color:#ff6b6b\">Pedido invalido</h1>"
    "<p>Volte ao launcher e clique em \"Entrar pelo site\" de novo.</p></div></body></html>";

namespace {

// The wait sleeps this long when no connection is pending, so cancel, the slot and the deadline
// are checked about every 80 ms without spinning.
constexpr std::chrono::milliseconds kIdleSleep{80};
// The most bytes read from one connection's request head; anything past this is never read.
constexpr size_t kMaxRequest = 8192;

// Compares the whole length whatever differs first, so timing tells nothing about the state.
bool same_bytes(std::string_view a, std::string_view b) {
    // Only a length difference returns early, and the state's length is fixed by start_web_login.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // Every byte pair is XORed and ORed into diff, so one differing byte anywhere leaves diff
    // nonzero.
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// The sign-in address, state and challenge included, stands in the browser's command line, which
// every local user can read: another account could sign in to an account of its own against that
// challenge and bring its code here first. Only a connection of the player's own processes (or
// root's) may end the wait; one whose owner cannot be seen is nobody's.
bool from_player(int conn_fd) {
    auto uid = loopback_peer_uid(conn_fd);
    // When the owner cannot be found, uid is empty and the connection is refused.
    return uid && (*uid == ::geteuid() || *uid == 0);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // -1 marks a non-hex character, so the caller can tell it apart from any digit value.
    return -1;
}

}  // namespace

std::string b64url_encode(std::string_view bytes) {
    constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    // The encoded length includes room for a terminating NUL, so the string starts one or more
    // bytes too long.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), variant);
    // Cuts the string at the NUL sodium wrote. For example, 32 bytes give 43 characters and 24
    // bytes give 32.
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

std::string random_b64url(size_t count) {
    // 24 random bytes give a 32-character state, and 32 give a 43-character verifier.
    return b64url_encode(random_bytes(count));
}

std::string pkce_challenge(std::string_view verifier) {
    Sha256 h;
    h.update(verifier);
    auto digest = h.finish();
    // SHA-256 gives 32 bytes, so the challenge is always 43 characters long.
    return b64url_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string pair_code_of(std::string_view challenge) {
    // substr clamps, so a challenge shorter than six characters gives a shorter head and no
    // exception.
    std::string head(challenge.substr(0, 6));
    for (char& c : head)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // Only ASCII lowercase is raised. For example, ab-cdEfg gives the head ab-cdE, then AB-CDE,
    // then AB--CDE. A head shorter than six is returned without a dash.
    return head.size() < 6 ? head : head.substr(0, 3) + "-" + head.substr(3);
}

bool is_valid_signin_code(std::string_view code) {
    // 43 is the length of 32 bytes in URL-safe Base64 without padding; any other length or
    // character fails.
    if (code.size() != 43) return false;
    for (char c : code) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_';
        if (!ok) return false;
    }
    return true;
}

[[nodiscard]] std::expected<WebLogin, std::string> start_web_login(std::string_view site_url) {
    // The address is trimmed and its trailing slashes removed, so the formatted URL below has
    // exactly one slash before launcher-login.
    std::string site = trim_trailing_slashes(trim(site_url));
    if (site.empty() || !url_allowed(site))
        return std::unexpected("Endereco do site recusado: fora desta maquina so e aceito HTTPS.");

    auto listen_failure = [](const std::error_code& err) {
        return std::unexpected(
            fmt::format("Nao foi possivel abrir a porta local do login: {}", sys_error_text(err.value())));
    };
    auto listener = listen_loopback(16);
    if (!listener) return listen_failure(listener.error());
    // Non-blocking so that accept in wait_web_login returns would-block instead of stalling the
    // cancel and deadline checks.
    if (auto nb = set_nonblocking(listener->get()); !nb)
        return std::unexpected(sys_error_text(nb.error().value()));
    // The system picks the port; it goes into the URL so the site knows where to send the browser
    // back.
    auto port = local_port(listener->get());
    if (!port) return std::unexpected(sys_error_text(port.error().value()));

    WebLogin login;
    login.listener = std::move(*listener);
    login.port = *port;
    login.state = random_b64url(24);
    // The verifier never appears in the URL; only its challenge does, and the verifier is kept for
    // the code exchange.
    login.verifier = random_b64url(32);
    login.challenge = pkce_challenge(login.verifier);
    login.url = fmt::format("{}/launcher-login?state={}&code_challenge={}&code_challenge_method=S256&port={}",
                            site, login.state, login.challenge, login.port);
    // Taken from the challenge, which the site also receives, so the site's page and the launcher
    // can show the same code.
    login.pair_code = pair_code_of(login.challenge);
    return login;
}

std::string decode_query_component(std::string_view piece) {
    std::string out;
    out.reserve(piece.size());
    for (size_t i = 0; i < piece.size();) {
        char c = piece[i];
        // A plus sign decodes to a space, as in form-encoded queries.
        if (c == '+') {
            out.push_back(' ');
            ++i;
            continue;
        }
        // A percent sign needs two characters after it to be an escape; otherwise it is kept as a
        // plain character.
        if (c == '%' && i + 2 < piece.size()) {
            // Two characters that read as one byte in base 16; a sign before one digit reads too.
            char a = piece[i + 1], b = piece[i + 2];
            int hi = hex_value(a), lo = hex_value(b);
            int value = -1;
            if (hi >= 0 && lo >= 0)
                value = hi * 16 + lo;
            else if (a == '+' && lo >= 0)
                value = lo;
            if (value >= 0) {
                out.push_back(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        // Anything that is not a valid escape is kept as it is, so "%zz" stays "%zz".
        out.push_back(c);
        ++i;
    }
    // Decoded bytes may not be valid UTF-8, so the result is made valid before it is used as a map
    // key or a code.
    return lossy_utf8(out);
}

CallbackRequest parse_callback_request(std::string_view bytes) {
    // Only the first line of the request is used; a trailing carriage return is removed.
    std::string text = lossy_utf8(bytes);
    std::string_view line = text;
    if (auto nl = line.find('\n'); nl != std::string_view::npos) {
        line = line.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
    }
    CallbackRequest req;
    size_t sp = line.find(' ');
    // With no space, the whole line becomes the method and the target stays empty, which
    // answer_callback then refuses with 404.
    req.method = std::string(line.substr(0, sp));
    std::string_view target;
    if (sp != std::string_view::npos) {
        target = line.substr(sp + 1);
        // Cuts at the next space, dropping the HTTP version.
        target = target.substr(0, target.find(' '));
    }
    size_t q = target.find('?');
    // Without a question mark the whole target is the path and the query is empty.
    req.path = std::string(target.substr(0, q));
    std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
    while (true) {
        size_t amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        // Pieces without an equals sign are dropped. Keys are decoded too, so st%61te matches the
        // key state.
        if (size_t eq = piece.find('='); eq != std::string_view::npos)
            req.query[decode_query_component(piece.substr(0, eq))] =
                decode_query_component(piece.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return req;
}

CallbackAnswer answer_callback(const CallbackRequest& req, std::string_view expected_state) {
    // Method and path are checked first, so a wrong request gets a 404 with an empty body and
    // never sees a page.
    if (req.method != "GET" || req.path != "/callback") return {"404 Not Found", "", std::nullopt};
    auto code = req.query.find("code");
    auto state = req.query.find("state");
    // A code is given back only when it has the right form and the state matches exactly; either
    // failing gives the 400 refusal page.
    if (code != req.query.end() && is_valid_signin_code(code->second) && state != req.query.end() &&
        same_bytes(state->second, expected_state))
        return {"200 OK", kSignInSuccessPage, code->second};
    return {"400 Bad Request", kSignInRefusalPage, std::nullopt};
}

std::string http_response_bytes(std::string_view status, std::string_view body) {
    std::string out = fmt::format(
        "HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nCache-Control: "
        "no-store\r\n"
        "Referrer-Policy: no-referrer\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n",
        status, body.size());
    out.append(body);
    return out;
}

void write_http_response(int fd, std::string_view status, std::string_view body) {
    (void)send_all(fd, http_response_bytes(status, body));
}

[[nodiscard]] std::expected<std::string, std::string> wait_web_login(WebLogin& login,
                                                                     std::chrono::milliseconds limit,
                                                                     const std::atomic<bool>& cancel,
                                                                     std::chrono::milliseconds io_timeout) {
    // The deadline is computed once, so the time spent serving connections counts against the
    // limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (cancel.load()) return std::unexpected("Login cancelado.");
        {
            std::lock_guard lock(login.code_slot->mu);
            // The slot is emptied on every read, so a malformed typed code is dropped rather than
            // tried again. The slot is checked before the deadline, so a code typed just before
            // the deadline still wins.
            if (auto typed = std::exchange(login.code_slot->code, std::nullopt)) {
                std::string code(trim(*typed));
                if (is_valid_signin_code(code)) return code;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return std::unexpected(
                "O tempo para entrar pelo site acabou. Clique em \"Entrar pelo site\" de novo.");

        auto accepted = accept_connection(login.listener.get());
        if (!accepted) {
            // Both "no connection pending" errors lead to the pause; any other accept error ends
            // the wait.
            if (accepted.error() == std::errc::resource_unavailable_try_again ||
                accepted.error() == std::errc::operation_would_block) {
                std::this_thread::sleep_for(kIdleSleep);
                continue;
            }
            return std::unexpected(
                fmt::format("Porta local do login falhou: {}", sys_error_text(accepted.error().value())));
        }
        // The connection is closed when this iteration ends, whichever way the iteration leaves
        // the loop.
        const UniqueFd conn = std::move(accepted->fd);
        // A connection that is not from loopback is closed with no answer at all.
        if (!accepted->from_loopback) continue;

        // Judged before a byte is read: another account's connection could otherwise hold this one
        // thread, and with it the player's own callback, for as long as it keeps sending. It gets
        // the refusal as far as its socket takes it at once, and the connection ends.
        if (!from_player(conn.get())) {
            send_and_end_at_once(conn.get(), http_response_bytes("400 Bad Request", kSignInRefusalPage));
            continue;
        }
        // The player's own connection (an idle preconnect of the browser, say) has one limit for its
        // whole request, not one per read, so it holds the wait for that long at most.
        make_blocking_with_timeouts(conn.get(), io_timeout);
        // Reads up to the blank line, kMaxRequest bytes or io_timeout, whichever comes first; a
        // partial head is still parsed and answered.
        std::string head = receive_head(conn.get(), "\r\n\r\n", kMaxRequest, io_timeout);
        CallbackAnswer answer = answer_callback(parse_callback_request(head), login.state);
        write_http_response(conn.get(), answer.status, answer.body);
        // Only an accepted callback ends the wait; every other answer is sent and the loop goes
        // on.
        if (answer.code) return *answer.code;
    }
}

[[nodiscard]] std::expected<void, std::string> open_in_browser(std::string_view url) {
    // Uses the desktop's URL opener.
    return open_in_browser(url, [](const std::string& u) { return start_url_opener(u); });
}

[[nodiscard]] std::expected<void, std::string> open_in_browser(std::string_view url,
                                                               const UrlOpener& opener) {
    // Only absolute http or https addresses pass.
    bool scheme_ok = url.starts_with("https://") || url.starts_with("http://");
    bool clean = true;
    for (size_t i = 0; i < url.size(); ++i) {
        auto c = static_cast<unsigned char>(url[i]);
        // U+0080..U+009F are C1 control characters, written in UTF-8 as C2 80..C2 9F.
        bool c1 = c == 0xC2 && i + 1 < url.size() && static_cast<unsigned char>(url[i + 1]) >= 0x80 &&
                  static_cast<unsigned char>(url[i + 1]) <= 0x9F;
        // Any space, double quote, C0 control, DEL or C1 control anywhere rejects the whole
        // address.
        if (c == ' ' || c == '"' || c < 0x20 || c == 0x7F || c1) clean = false;
    }
    if (!scheme_ok || !clean) return std::unexpected("Link invalido.");
    // The opener's system error code is turned into readable text for the message.
    if (auto started = opener(std::string(url)); !started)
        return std::unexpected(
            fmt::format("Nao foi possivel abrir o navegador: {}", sys_error_text(started.error().value())));
    return {};
}

}  // namespace sk
