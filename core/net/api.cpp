/*
 * Talks to the backend's /api/v1 through the HTTP agent. new_api_client fixes the base address and
 * decides once whether that address is refused. api_request_text builds each request, sends it
 * through a fresh agent and turns any status of 400 or above into a Server ApiError; api_request
 * parses the text it returns into a JsonDoc. The account calls are built on api_request and read
 * the answers with member, read_tokens and parse_session; a failed transport, or an answer lacking
 * what a call needs, becomes a Network error, and api_error_text turns either kind into the
 * player's text.
 */
#include "core/net/api.hpp"

#include <array>

#include <fmt/format.h>

#include "core/base/byte_sink.hpp"
#include "core/base/json_record.hpp"
#include "core/base/text.hpp"
#include "core/net/http.hpp"
#include "platform/environment.hpp"

namespace sk {
namespace {

// The Server message of the refusal in api_request_text, which api_error_text hands to the player
// as it is.
constexpr const char* kInsecureMessage =
    "Endereco do servidor recusado: fora desta maquina so e aceito HTTPS.";

// The view is given an explicit length of 3 so the NUL is searched too; from the bare literal it
// would stop at the NUL and only CR and LF would count.
bool has_header_breaker(std::string_view token) {
    return token.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// `value[key]` when `value` is an object holding `key`, else null.
const Json& member(const Json& value, const char* key) {
    // A function-local static, so the returned reference outlives the call and calls can chain, as
    // member(member(v, "error"), "code"), through missing levels without checks.
    static const Json null_value;
    if (!value.is_object()) return null_value;
    auto it = value.find(key);
    return it == value.end() ? null_value : *it;
}

// A success answer without readable tokens becomes a Network error, which api_error_text shows as
// the unreachable-server text.
[[nodiscard]] std::expected<Tokens, ApiError> tokens_or_network(const JsonDoc& doc,
                                                                const std::string& pointer) {
    auto t = read_tokens(doc, pointer);
    if (!t) return std::unexpected(ApiError::network("resposta sem tokens: " + t.error()));
    return *t;
}

// The request through a fresh agent (a client is shared between threads), every answer's body
// into `answer`; a failure in the transport's own words.
[[nodiscard]] std::expected<HttpAnswer, std::string> send_to_backend(const ApiClient& api,
                                                                     const HttpRequest& req,
                                                                     MemorySink& answer) {
    // Each request gets its own agent copied from the client's settings, so concurrent callers of
    // one const ApiClient share no agent state.
    HttpAgent agent(api.agent);
    // Every status is given the same sink, so error bodies are collected too (and capped alike)
    // and can be read for their code and message.
    auto res = agent.send(
        req, [&](long) -> std::expected<ByteSink*, std::string> { return &answer; },
        [](const std::string& url) { return url_allowed(url); });
    if (res) return *res;
    if (res.error().kind == HttpFailure::Kind::refused)
        return std::unexpected("address refused: " + res.error().text);
    return std::unexpected(std::move(res.error().text));
}

}  // namespace

bool url_allowed(std::string_view url_in) {
    std::string url = ascii_lower(url_in);
    if (url.starts_with("https://")) return true;
    if (!url.starts_with("http://")) return false;
    std::string_view rest = std::string_view(url).substr(7);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // Text before an '@' would be userinfo rather than the host, so any '@' is refused instead of
    // parsed.
    if (authority.find('@') != std::string_view::npos) return false;
    std::string_view host;
    // An IPv6 literal sits in brackets with its port after ']': in "[::1]:8080" the ']' is at 4,
    // so the host is the 3 characters from 1, "::1".
    if (authority.starts_with("[")) {
        host = authority.substr(1, authority.find(']') == std::string_view::npos ? std::string_view::npos
                                                                                 : authority.find(']') - 1);
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

ApiClient new_api_client(std::string_view backend_url, HttpSettings agent) {
    ApiClient api;
    api.base_url = fmt::format("{}/api/v1", trim_trailing_slashes(backend_url));
    api.agent = std::move(agent);
    // Judged once, on the address as given; later requests only read this flag.
    api.insecure = !url_allowed(backend_url);
    return api;
}

[[nodiscard]] std::expected<std::optional<std::string>, ApiError> api_request_text(
    const ApiClient& api, std::string_view method, std::string_view path,
    std::optional<std::string_view> token, const std::optional<Json>& body) {
    // Returned before anything is built or sent, with status 0 and code "insecure_url".
    if (api.insecure)
        return std::unexpected(
            ApiError{ApiError::Kind::Server, {}, "insecure_url", kInsecureMessage, nullptr, 0});
    HttpRequest req;
    req.method = std::string(method);
    req.url = fmt::format("{}{}", api.base_url, path);
    req.headers.emplace_back("Accept", "application/json");
    if (token) {
        // A token that could end the header line would let the backend's answer forge headers.
        if (has_header_breaker(*token)) return std::unexpected(ApiError::network("token with a line break"));
        req.headers.emplace_back("Authorization", fmt::format("Bearer {}", *token));
    }
    if (body) {
        req.headers.emplace_back("Content-Type", "application/json");
        req.body = dump_compact(*body);
    }
    MemorySink answer(api.agent.max_body, "answer body too large");
    auto res = send_to_backend(api, req, answer);
    if (!res) return std::unexpected(ApiError::network(res.error()));
    // Only 400 and above are errors; any lower status returns its body as a success.
    if (res->status >= 400) {
        // An empty or non-JSON error body leaves `value` null, and member then yields null at
        // every level, so code and message stay empty.
        auto parsed = parse_json_doc(answer.body());
        Json value = parsed ? parsed->value : Json(nullptr);
        const Json& err = member(value, "error");
        ApiError e{ApiError::Kind::Server, {}, {}, {}, value, static_cast<uint16_t>(res->status)};
        if (const Json& c = member(err, "code"); c.is_string()) e.code = c.get<std::string>();
        if (const Json& m = member(err, "message"); m.is_string())
            e.message = m.get<std::string>();
        else if (const Json& top = member(value, "message"); top.is_string())
            e.message = top.get<std::string>();
        // A 429 that carried no message still gets a text for the player.
        if (e.message.empty() && res->status == 429) e.message = "Muitas tentativas. Aguarde um minuto.";
        return std::unexpected(std::move(e));
    }
    if (res->status == 204) return std::nullopt;
    return std::move(answer.body());
}

[[nodiscard]] std::expected<JsonDoc, ApiError> api_request(const ApiClient& api, std::string_view method,
                                                           std::string_view path,
                                                           std::optional<std::string_view> token,
                                                           const std::optional<Json>& body) {
    auto text = api_request_text(api, method, path, token, body);
    if (!text) return std::unexpected(text.error());
    // No content becomes a document whose value is null, so callers reading members find nothing
    // rather than failing.
    if (!*text) return JsonDoc{nullptr, {}};
    auto parsed = parse_json_doc(**text);
    // The status said success, so an unreadable body counts as a Network failure.
    if (!parsed) return std::unexpected(ApiError::network("resposta ilegivel: " + parsed.error()));
    return std::move(*parsed);
}

std::string api_error_text(const ApiError& err) {
    if (err.kind == ApiError::Kind::Network)
        return "Servidor indisponivel. Verifique a conexao e tente de novo.";
    if (!err.message.empty()) return err.message;
    // A Server error without a message, for example a 502 with an HTML page, reads "(HTTP 502)".
    return fmt::format("O servidor respondeu com erro (HTTP {}).", err.status);
}

[[nodiscard]] std::expected<Tokens, std::string> read_tokens(const JsonDoc& doc, const std::string& pointer) {
    // The indices read below, 0 to 3, follow this order.
    static constexpr std::array<std::string_view, 4> kTokenFields = {"access_token", "refresh_token",
                                                                     "expires_in", "session_id"};
    Json::json_pointer ptr(pointer);
    if (!doc.value.contains(ptr)) return std::unexpected("tokens missing");
    // Any repeated key, an ignored one included, makes the tokens unreadable.
    if (doc.has_duplicate(pointer)) return std::unexpected("repeated key in tokens");
    auto f = record_fields(doc, pointer, doc.value.at(ptr), kTokenFields, 2, "tokens");
    if (!f) return std::unexpected(f.error());
    auto access = field_text((*f)[0], "access_token");
    if (!access) return std::unexpected(access.error());
    auto refresh = field_text((*f)[1], "refresh_token");
    if (!refresh) return std::unexpected(refresh.error());
    // A missing expires_in reads as 0 and a missing session_id as empty; the two token strings use
    // field_text without a default.
    auto expires = field_u64_or((*f)[2], "expires_in", 0);
    if (!expires) return std::unexpected(expires.error());
    auto session = field_text_or((*f)[3], "session_id", "");
    if (!session) return std::unexpected(session.error());
    return Tokens{std::move(*access), std::move(*refresh), *expires, std::move(*session)};
}

[[nodiscard]] std::expected<Session, ApiError> parse_session(const JsonDoc& answer,
                                                             const std::optional<Tokens>& given) {
    Session s;
    // When the caller already holds the tokens, as fetch_me does, the answer's "/tokens" is not
    // read.
    if (given) {
        s.tokens = *given;
    } else {
        auto t = tokens_or_network(answer, "/tokens");
        if (!t) return std::unexpected(t.error());
        s.tokens = *t;
    }
    // Missing objects or members of the wrong type leave the defaults: account_id 0, empty texts,
    // level 1; an id sent as a negative number or a string counts as absent.
    const Json& account = member(answer.value, "account");
    const Json& profile = member(answer.value, "profile");
    if (const Json& id = member(account, "id"); id.is_number_unsigned()) s.account_id = id.get<uint64_t>();
    if (const Json& e = member(account, "email"); e.is_string()) s.email = e.get<std::string>();
    if (const Json& d = member(profile, "display_name"); d.is_string()) s.display_name = d.get<std::string>();
    s.level = 1;
    if (const Json& l = member(profile, "level"); l.is_number_unsigned()) s.level = l.get<uint64_t>();
    return s;
}

std::string get_device_name() {
    auto v = env_var("COMPUTERNAME");
    if (v && is_valid_utf8(*v)) return *v;
    return "PC";
}

[[nodiscard]] std::expected<Tokens, ApiError> refresh_tokens(const ApiClient& api,
                                                             std::string_view refresh_token) {
    // No bearer token is sent; the refresh token travels in the JSON body.
    auto doc =
        api_request(api, "POST", "/auth/refresh", std::nullopt, Json{{"refresh_token", refresh_token}});
    if (!doc) return std::unexpected(doc.error());
    return tokens_or_network(*doc, "/tokens");
}

[[nodiscard]] std::expected<Session, ApiError> fetch_me(const ApiClient& api, const Tokens& tokens) {
    auto doc = api_request(api, "GET", "/me", tokens.access_token, std::nullopt);
    if (!doc) return std::unexpected(doc.error());
    return parse_session(*doc, tokens);
}

[[nodiscard]] std::expected<std::string, ApiError> request_launch_code(const ApiClient& api,
                                                                       std::string_view access_token,
                                                                       std::string_view client_version) {
    auto doc = api_request(api, "POST", "/launcher/launch-code", access_token,
                           Json{{"client_version", client_version}});
    if (!doc) return std::unexpected(doc.error());
    const Json& code = member(doc->value, "code");
    // An answer without a string "code" is a Network error.
    if (!code.is_string()) return std::unexpected(ApiError::network("resposta sem codigo"));
    return code.get<std::string>();
}

}  // namespace sk
