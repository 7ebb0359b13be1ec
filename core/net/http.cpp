#include "core/net/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "core/base/text.hpp"
#include "platform/socket_open.hpp"

namespace sk {
namespace {

constexpr long kNetPiece = 64 * 1024;  // one network read, the most a sink is given at once

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Every socket the agent opens is close-on-exec from its first instant, so a program started
// while a request is in flight never inherits the connection.
curl_socket_t open_cloexec_socket(void*, curlsocktype, curl_sockaddr* addr) {
    auto fd = open_socket(addr->family, addr->socktype, addr->protocol);
    return fd ? fd->release() : CURL_SOCKET_BAD;
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string curl_text(CURLcode rc, const char* errbuf) {
    std::string msg = curl_easy_strerror(rc);
    if (errbuf && errbuf[0]) msg += fmt::format(": {}", trim(errbuf));
    return msg;
}

std::string origin_of(const std::string& url) {
    CURLU* u = curl_url();
    std::string out;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char *scheme = nullptr, *host = nullptr, *port = nullptr;
        curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
        curl_url_get(u, CURLUPART_HOST, &host, 0);
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
        out = ascii_lower(std::string(scheme ? scheme : "") + "://" + (host ? host : "") + ":" +
                          (port ? port : ""));
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(u);
    return out;
}

// What one exchange (one request, one answer) learns; libcurl's callbacks fill it.
struct Exchange {
    const BodyOpener& open;
    const std::atomic<bool>* stop;

    long status = 0;  // of the last status line (a 1xx, a redirect, the final answer)
    bool has_location = false;
    std::optional<uint64_t> length;  // the answer's Content-Length, when it gave a readable one
    bool answer_open = false;        // the final answer's headers are in and its body has a place
    ByteSink* sink = nullptr;        // null: the body is dropped
    std::optional<std::string> body_failure;
    bool cancelled = false;

    bool open_answer() {
        answer_open = true;
        auto s = open(status);
        if (!s) {
            body_failure = std::move(s.error());
            return false;
        }
        sink = *s;
        if (sink && length) sink->expect(*length);
        return true;
    }
};

// The value of a header line named `name` (lower case, colon included), or nothing.
std::optional<std::string_view> header_value(std::string_view line, std::string_view name) {
    if (line.size() < name.size() || ascii_lower(line.substr(0, name.size())) != name) return std::nullopt;
    return trim(line.substr(name.size()));
}

// A Content-Length value: digits only, inside 64 bits.
std::optional<uint64_t> length_value(std::string_view text) {
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* x = static_cast<Exchange*>(user);
    const size_t len = size * n;
    std::string_view line(data, len);
    if (line.starts_with("HTTP/")) {
        x->status = 0;
        x->has_location = false;
        x->length.reset();
        auto sp = line.find(' ');
        if (sp != std::string_view::npos) {
            long code = 0;
            for (size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
                code = code * 10 + (line[i] - '0');
            x->status = code;
        }
        return len;
    }
    if (header_value(line, "location:")) x->has_location = true;
    if (auto length = header_value(line, "content-length:")) x->length = length_value(*length);
    if (line == "\r\n" || line == "\n") {
        // The end of an answer's headers: a final one when it is not a 1xx and not a redirect
        // that will be followed.
        const bool final = x->status >= 200 && !(is_redirect(x->status) && x->has_location);
        if (final && !x->answer_open && !x->open_answer()) return 0;
    }
    return len;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* x = static_cast<Exchange*>(user);
    const size_t len = size * n;
    if (!x->answer_open || !x->sink) return len;  // a redirect's body, or one nobody wants
    if (auto w = x->sink->write(std::string_view(data, len)); !w) {
        x->body_failure = std::move(w.error());
        return 0;
    }
    return len;
}

// Called by libcurl about once a second even when no byte arrives: a stop reaches a stalled
// transfer too.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* x = static_cast<Exchange*>(user);
    if (x->stop && x->stop->load()) {
        x->cancelled = true;
        return 1;
    }
    return 0;
}

// The request's own header lines, owned for the length of one exchange.
struct HeaderList {
    curl_slist* list = nullptr;
    explicit HeaderList(const HttpRequest& req) {
        for (auto& [k, v] : req.headers) list = curl_slist_append(list, (k + ": " + v).c_str());
        // libcurl adds "Expect: 100-continue" to larger POSTs; a plain request is what servers expect.
        list = curl_slist_append(list, "Expect:");
        // A POST without a body would otherwise get libcurl's form content type: a request says
        // what its body is only when it has one.
        if (!req.body) list = curl_slist_append(list, "Content-Type:");
    }
    ~HeaderList() { curl_slist_free_all(list); }
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
};

// The options that hold for every request of the agent: the hardening and the deadlines.
void set_fixed_options(CURL* h, const HttpSettings& s) {
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_PROXY, "");  // proxy variables of the environment are never read
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // Redirects are followed by hand so that every hop passes the address rule.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, open_cloexec_socket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connect_timeout.count()));
    if (s.read_timeout.count() > 0) {
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                         std::max<long>(1, static_cast<long>((s.read_timeout.count() + 999) / 1000)));
    }
    if (!s.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, s.user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kNetPiece);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, nullptr);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
}

// The options of one exchange; every one is set each time, since the handle is reused.
void set_exchange_options(CURL* h, const HttpRequest& req, const HeaderList& headers, long timeout_ms,
                          const std::string& range, char* errbuf, Exchange& x) {
    curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(h, CURLOPT_RANGE, range.empty() ? nullptr : range.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &x);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, x.stop ? 0L : 1L);
    if (req.method == "POST") {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        const std::string& body = req.body ? *req.body : std::string();
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method == "GET" ? nullptr : req.method.c_str());
    }
}

// The request for the next hop: as browsers do, 303 (and 301/302 after a POST) continues as a
// GET without the body; credentials stay with the origin they were meant for.
void follow(HttpRequest& req, long status, std::string next, const std::string& first_origin) {
    if (status == 303 || ((status == 301 || status == 302) && req.method == "POST")) {
        req.method = "GET";
        req.body.reset();
        std::erase_if(req.headers, [](auto& h) { return ascii_lower(h.first) == "content-type"; });
    }
    if (origin_of(next) != first_origin)
        std::erase_if(req.headers, [](auto& h) { return ascii_lower(h.first) == "authorization"; });
    req.url = std::move(next);
}

}  // namespace

struct HttpAgent::Hop {
    long status = 0;
    std::optional<std::string> next;  // where a followed redirect leads; none for the final answer
};

HttpAgent::HttpAgent(HttpSettings settings) : handle_(nullptr), settings_(std::move(settings)) {
    global_init();
    CURL* h = curl_easy_init();
    if (!h) return;
    set_fixed_options(h, settings_);
    handle_ = h;
}

HttpAgent::~HttpAgent() {
    if (handle_) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

[[nodiscard]] std::optional<std::string> resolve_url(const std::string& base, const std::string& location) {
    CURLU* u = curl_url();
    std::optional<std::string> out;
    if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK) {
        char* full = nullptr;
        if (curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK && full) out = std::string(full);
        curl_free(full);
    }
    curl_url_cleanup(u);
    return out;
}

// One request and its answer on the reused handle: a followed redirect's next address, or the
// final answer with its body written into the opened sink.
[[nodiscard]] std::expected<HttpAgent::Hop, HttpFailure> HttpAgent::send_hop(const HttpRequest& req,
                                                                             std::chrono::milliseconds budget,
                                                                             const BodyOpener& open,
                                                                             const std::atomic<bool>* stop) {
    CURL* h = static_cast<CURL*>(handle_);
    Exchange x{open, stop};
    HeaderList headers(req);
    char errbuf[CURL_ERROR_SIZE] = {};
    const long timeout =
        settings_.total_timeout.count() > 0 ? static_cast<long>(std::max<long long>(1, budget.count())) : 0L;
    const std::string range = req.resume_from ? fmt::format("{}-", *req.resume_from) : std::string();
    set_exchange_options(h, req, headers, timeout, range, errbuf, x);
    const CURLcode rc = curl_easy_perform(h);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    if (x.body_failure)
        return std::unexpected(HttpFailure{HttpFailure::Kind::body, *x.body_failure, x.status});
    if (x.cancelled) return std::unexpected(HttpFailure{HttpFailure::Kind::cancelled, "cancelled", x.status});
    if (rc != CURLE_OK) {
        auto kind = x.answer_open ? HttpFailure::Kind::interrupted : HttpFailure::Kind::no_answer;
        return std::unexpected(HttpFailure{kind, curl_text(rc, errbuf), x.status});
    }
    Hop hop;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &hop.status);
    if (x.answer_open) return hop;
    char* next = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
    if (is_redirect(hop.status) && next) {
        hop.next = std::string(next);
        return hop;
    }
    // A final answer whose headers never ended in a blank line, or a redirect with nowhere to go:
    // an answer without a body.
    x.status = hop.status;
    if (!x.open_answer())
        return std::unexpected(HttpFailure{HttpFailure::Kind::body, *x.body_failure, x.status});
    return hop;
}

[[nodiscard]] std::expected<HttpAnswer, HttpFailure> HttpAgent::send(const HttpRequest& first,
                                                                     const BodyOpener& open,
                                                                     const UrlCheck& allowed,
                                                                     const std::atomic<bool>* stop) {
    using Kind = HttpFailure::Kind;
    if (!handle_) return std::unexpected(HttpFailure{Kind::no_answer, "cannot create an HTTP handle"});
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + settings_.total_timeout;
    HttpRequest req = first;
    const std::string first_origin = origin_of(req.url);
    for (int redirects = 0;; ++redirects) {
        if (!allowed(req.url)) return std::unexpected(HttpFailure{Kind::refused, req.url});
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        if (settings_.total_timeout.count() > 0 && left.count() <= 0)
            return std::unexpected(HttpFailure{Kind::no_answer, "Timeout was reached"});
        auto hop = send_hop(req, left, open, stop);
        if (!hop) return std::unexpected(std::move(hop.error()));
        if (!hop->next) return HttpAnswer{hop->status, req.url};
        if (redirects >= settings_.max_redirects)
            return std::unexpected(HttpFailure{Kind::too_many_redirects, "too many redirects", hop->status});
        auto next = resolve_url(req.url, *hop->next);
        if (!next) return std::unexpected(HttpFailure{Kind::no_answer, "bad redirect address", hop->status});
        follow(req, hop->status, std::move(*next), first_origin);
    }
}

}  // namespace sk
