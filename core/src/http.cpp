/*
 * Sends HTTP requests through libcurl one hop at a time. http_send loops over the hops: it checks
 * each address with the caller's UrlCheck, gives the hop whatever is left of one overall deadline,
 * and calls send_once. send_once builds a fresh easy handle for each hop and turns libcurl's own
 * redirect following off. A body is either kept in the hop, capped by max_body, or streamed to the
 * request's on_body once the status shows a final answer below 400. Between hops the request is
 * rewritten: a 303, or a 301/302 after a POST, becomes a GET with no body, and the Authorization
 * header is dropped once the origin differs from the first.
 */
#include "http.hpp"

#include <curl/curl.h>
#include <sys/socket.h>

#include <mutex>

#include "text.hpp"

namespace sk {
namespace {

// Runs curl_global_init exactly once per process, even when several threads send at the same time;
// http_send calls this before it makes its first handle.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Socket-opening callback: it creates the socket libcurl asked for, with SOCK_CLOEXEC added to the
// type, so the descriptor is closed across exec.
curl_socket_t open_cloexec_socket(void*, curlsocktype, curl_sockaddr* addr) {
    return ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
}

// Owns one easy handle and its header list for a single hop, and frees the list before the handle.
// h is null if curl_easy_init fails, and send_once checks for that.
struct Easy {
    CURL* h = curl_easy_init();
    curl_slist* headers = nullptr;
    ~Easy() {
        if (headers) curl_slist_free_all(headers);
        if (h) curl_easy_cleanup(h);
    }
};

// Only these statuses count as redirects; any other 3xx is treated as a final answer.
bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// State passed to on_body through CURLOPT_WRITEDATA: where to keep the body, its byte cap, the
// handle used to read the status, the caller's streaming callback, and whether the cap was hit.
struct BodySink {
    std::string* body;
    size_t max;
    CURL* h = nullptr;
    const std::function<bool(std::string_view)>* stream = nullptr;
    bool overflow = false;
};

// Write callback. Returning anything other than len makes libcurl abort the transfer, and this is
// how both the cap and a refusing stream stop it. Streaming starts only for a status below 400
// that is not a redirect, because a redirect's body may still be followed; in every other case the
// bytes are kept.
size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    size_t len = size * n;
    if (sink->stream && *sink->stream) {
        long status = 0;
        curl_easy_getinfo(sink->h, CURLINFO_RESPONSE_CODE, &status);
        if (status < 400 && !is_redirect(status))
            return (*sink->stream)(std::string_view(data, len)) ? len : 0;
    }
    // Example: with max 10 and 6 bytes already kept, 5 more give 11 > 10, so overflow is set and 0
    // is returned.
    if (sink->body->size() + len > sink->max) {
        sink->overflow = true;
        return 0;
    }
    sink->body->append(data, len);
    return len;
}

// The outcome of one request: the status, the body that was kept (empty if it was streamed), and
// for a redirect the target URL that libcurl resolved.
struct Hop {
    long status = 0;
    std::string body;
    std::string location;
};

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

std::expected<Hop, std::string> send_once(const HttpRequest& req, const HttpSettings& s,
                                          std::chrono::milliseconds budget) {
    Easy e;
    if (!e.h) return std::unexpected("cannot create an HTTP handle");
    Hop hop;
    BodySink sink{&hop.body, s.max_body, e.h, &req.on_body};
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(e.h, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(e.h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(e.h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e.h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e.h, CURLOPT_PROXY, "");  // proxy variables are never read
    curl_easy_setopt(e.h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e.h, CURLOPT_SSL_VERIFYHOST, 2L);
    // http_send follows redirects itself, so each target passes the UrlCheck before anything is
    // sent to it.
    curl_easy_setopt(e.h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e.h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connect_timeout.count()));
    // To libcurl, 0 means no limit, so the remaining budget is floored at 1 ms; for example, 0 ms
    // left gives 1.
    curl_easy_setopt(
        e.h, CURLOPT_TIMEOUT_MS,
        s.total_timeout.count() > 0 ? static_cast<long>(std::max<long long>(1, budget.count())) : 0L);
    // read_timeout becomes libcurl's low-speed rule: fewer than 1 byte per second for the
    // rounded-up number of seconds ends the request. For example, 1500 ms gives 2 s and 200 ms
    // gives 1 s.
    if (s.read_timeout.count() > 0) {
        curl_easy_setopt(e.h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(e.h, CURLOPT_LOW_SPEED_TIME,
                         std::max<long>(1, static_cast<long>((s.read_timeout.count() + 999) / 1000)));
    }
    curl_easy_setopt(e.h, CURLOPT_USERAGENT, s.user_agent.c_str());
    curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e.h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(e.h, CURLOPT_ACCEPT_ENCODING, nullptr);
    // Every handle gets the close-on-exec socket callback.
    open_sockets_close_on_exec(e.h);
    for (auto& [k, v] : req.headers) e.headers = curl_slist_append(e.headers, (k + ": " + v).c_str());
    // libcurl adds "Expect: 100-continue" to larger POSTs; a plain request is what servers expect.
    e.headers = curl_slist_append(e.headers, "Expect:");
    // A POST without a body would otherwise get libcurl's form content type: a request says what
    // its body is only when it has one.
    if (!req.body) e.headers = curl_slist_append(e.headers, "Content-Type:");
    curl_easy_setopt(e.h, CURLOPT_HTTPHEADER, e.headers);
    if (req.method == "POST") {
        curl_easy_setopt(e.h, CURLOPT_POST, 1L);
        // A POST with no body sends zero bytes. The size is set before COPYPOSTFIELDS so that
        // libcurl's own copy takes exactly that many bytes.
        const std::string& body = req.body ? *req.body : std::string();
        curl_easy_setopt(e.h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(e.h, CURLOPT_COPYPOSTFIELDS, body.c_str());
    } else if (req.method != "GET") {
        curl_easy_setopt(e.h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }
    CURLcode rc = curl_easy_perform(e.h);
    // Overflow is checked before rc because the aborted write also makes perform fail, and the cap
    // is the more useful reason to report.
    if (sink.overflow) return std::unexpected("answer body too large");
    if (rc != CURLE_OK) {
        std::string msg = curl_easy_strerror(rc);
        // libcurl's error buffer adds specific detail to the generic text when it has any.
        if (errbuf[0]) msg += std::string(": ") + errbuf;
        return std::unexpected(msg);
    }
    curl_easy_getinfo(e.h, CURLINFO_RESPONSE_CODE, &hop.status);
    // Only a redirect status reads the target. A 3xx without a Location leaves location empty, and
    // http_send treats that hop as final.
    if (is_redirect(hop.status)) {
        char* loc = nullptr;
        curl_easy_getinfo(e.h, CURLINFO_REDIRECT_URL, &loc);
        if (loc) hop.location = loc;
    }
    return hop;
}

}  // namespace

void open_sockets_close_on_exec(void* curl_handle) {
    curl_easy_setopt(curl_handle, CURLOPT_OPENSOCKETFUNCTION, open_cloexec_socket);
    curl_easy_setopt(curl_handle, CURLOPT_OPENSOCKETDATA, nullptr);
}

std::optional<std::string> resolve_url(const std::string& base, const std::string& location) {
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

std::expected<HttpResponse, std::string> http_send(const HttpRequest& req_in, const HttpSettings& settings,
                                                   const UrlCheck& allowed) {
    global_init();
    using clock = std::chrono::steady_clock;
    // One deadline covers every hop; when total_timeout is 0 it is never consulted.
    auto deadline = clock::now() + settings.total_timeout;
    // A copy, because the method, body, headers and url are rewritten between hops.
    HttpRequest req = req_in;
    // The origin of the address as first given; the Authorization header survives only while the
    // hops stay on it.
    std::string first_origin = origin_of(req.url);
    for (int redirects = 0;; ++redirects) {
        // Every address, the first one included, is checked before anything is sent to it.
        if (!allowed(req.url)) return std::unexpected("address refused: " + req.url);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        if (settings.total_timeout.count() > 0 && left.count() <= 0)
            return std::unexpected("Timeout was reached");
        auto hop = send_once(req, settings, left);
        if (!hop) return std::unexpected(hop.error());
        if (!is_redirect(hop->status) || hop->location.empty()) {
            // A redirect status without a place to go is the final answer after all: its body,
            // kept while that was unknown, goes to the sink like any other.
            if (req.on_body && hop->status < 400 && is_redirect(hop->status) && !hop->body.empty()) {
                // A refusing sink fails the whole request, just as it would have done
                // mid-transfer.
                if (!req.on_body(hop->body)) return std::unexpected("body refused");
                hop->body.clear();
            }
            return HttpResponse{hop->status, std::move(hop->body), req.url};
        }
        // redirects counts the hops already followed. With max_redirects 5, five redirects are
        // followed and a redirect answer on the sixth request is refused.
        if (redirects >= settings.max_redirects) return std::unexpected("too many redirects");
        auto next = resolve_url(req.url, hop->location);
        if (!next) return std::unexpected("bad redirect address");
        // As browsers do: 303, and 301/302 after a POST, continue as a GET without the body.
        if (hop->status == 303 || ((hop->status == 301 || hop->status == 302) && req.method == "POST")) {
            req.method = "GET";
            req.body.reset();
            // The content type goes with the dropped body; header names are compared
            // case-insensitively.
            std::erase_if(req.headers, [](auto& h) { return ascii_lower(h.first) == "content-type"; });
        }
        // Credentials stay with the origin they were meant for.
        if (origin_of(*next) != first_origin)
            std::erase_if(req.headers, [](auto& h) { return ascii_lower(h.first) == "authorization"; });
        // The new url is checked against UrlCheck at the top of the next pass.
        req.url = *next;
    }
}

}  // namespace sk
