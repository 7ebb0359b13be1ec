// Browser sign-in: PKCE, the sign-in address, the callback's request parsing and answers, and the
// wait on a real loopback socket.
#include "core/account/weblogin.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk {
namespace {

using namespace std::chrono_literals;

// Forty-three characters drawn from letters, digits, '-' and '_'. The callback cases check that a
// code one character shorter, one longer, or with a foreign character is refused.
const std::string kCode43 = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_Z";  // 43 characters
// The message wait_web_login returns when its limit passes with no accepted code.
const std::string kTimeoutText =
    "O tempo para entrar pelo site acabou. Clique em \"Entrar pelo site\" de novo.";

TEST(Pkce, MatchesTheS256ExampleOfRfc7636) {
    // A fixed test vector of 32 octets. Base64url without padding turns 32 bytes into 43
    // characters, matching the verifier's length.
    const unsigned char octets[32] = {116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                      125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                      191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
    const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
    EXPECT_EQ(b64url_encode(std::string_view(reinterpret_cast<const char*>(octets), 32)), verifier);
    EXPECT_EQ(pkce_challenge(verifier), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // pair_code_of upper-cases the first six characters and joins the two halves of three with a
    // hyphen, so "E9Melh" gives "E9M-ELH". In the next case the input's own '-' and '_' stay in
    // place, giving "A-_-B9Z".
    EXPECT_EQ(pair_code_of("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"), "E9M-ELH");
    EXPECT_EQ(pair_code_of("a-_b9zXXX"), "A-_-B9Z");
}

TEST(StartWebLogin, BuildsTheSignInAddressFromTheSiteAddress) {
    // Blanks around the site and its trailing slashes are removed before /launcher-login and the
    // query are appended.
    auto login = start_web_login("  http://localhost:8080/// ");
    ASSERT_TRUE(login) << login.error();
    EXPECT_EQ(login->state.size(), 32u);
    EXPECT_EQ(login->verifier.size(), 43u);
    EXPECT_EQ(login->challenge, pkce_challenge(login->verifier));
    // port is the loopback listener this call opened; it is non-zero once start_web_login
    // succeeds.
    EXPECT_NE(login->port, 0);
    EXPECT_EQ(login->url, "http://localhost:8080/launcher-login?state=" + login->state +
                              "&code_challenge=" + login->challenge +
                              "&code_challenge_method=S256&port=" + std::to_string(login->port));
    EXPECT_TRUE(std::regex_match(login->pair_code, std::regex("[A-Z0-9_-]{3}-[A-Z0-9_-]{3}")))
        << login->pair_code;
    EXPECT_TRUE(std::regex_match(login->state, std::regex("[A-Za-z0-9_-]{32}")));

    auto other = start_web_login("https://conta.skelmont.game");
    ASSERT_TRUE(other);
    EXPECT_NE(other->state, login->state);
    // Each call opens its own listener. With the first still open, the second must get a different
    // port.
    EXPECT_NE(other->port, login->port);  // both listeners are open at once
}

TEST(StartWebLogin, RefusesSitesOutsideThisMachineWithoutHttps) {
    const char* refused[] = {"",
                             "   ",
                             "http://192.168.0.10",
                             "http://localhost.example.com",
                             "ftp://conta.skelmont.game",
                             "http://user@localhost"};
    // The refused list covers blank input, a private address over plain http, a host that only
    // begins with localhost, another scheme, and a user name before the host. All get the same
    // message.
    for (const char* site : refused) {
        auto login = start_web_login(site);
        ASSERT_FALSE(login) << site;
        EXPECT_EQ(login.error(), "Endereco do site recusado: fora desta maquina so e aceito HTTPS.") << site;
    }
    // The scheme is matched regardless of case, and bracketed IPv6 loopback with a port counts as
    // this machine.
    EXPECT_TRUE(start_web_login("HTTPS://CONTA.SKELMONT.GAME/"));
    EXPECT_TRUE(start_web_login("http://[::1]:9000"));
}

TEST(DecodeQueryComponent, DecodesPercentAndPlus) {
    struct Case {
        const char* in;
        std::string out;
    } cases[] = {
        {"a+b", "a b"},         {"%2B", "+"},
        {"%2b%41", "+A"},       {"%+A", "\n"},  // a sign before one hex digit reads as a number too
        {"%-A", "%-A"},         {"%", "%"},
        {"%4", "%4"},           {"a%", "a%"},
        {"%zz", "%zz"},         {"%%41", "%A"},
        {"%C3%A9", "\xC3\xA9"}, {"%FF", "\xEF\xBF\xBD"},  // not UTF-8: replaced
        {"plain", "plain"},
    };
    // Worked case: in "%%41", the first '%' is followed by "%4", which is not two hex digits, so
    // it is kept as is; "%41" then decodes to 'A', giving "%A". A lone or one-digit '%' is also
    // kept as is.
    for (const auto& c : cases) EXPECT_EQ(decode_query_component(c.in), c.out) << c.in;
}

TEST(ParseCallbackRequest, SplitsTheRequestLineAndTheQuery) {
    struct Case {
        std::string bytes;
        std::string method, path;
        std::map<std::string, std::string> query;
    } cases[] = {
        {"GET /callback?code=abc&state=xyz HTTP/1.1\r\nHost: x\r\n\r\n",
         "GET",
         "/callback",
         {{"code", "abc"}, {"state", "xyz"}}},
        {"GET /callback?state=1&state=2&flag&x=%2B+ HTTP/1.1\r\n\r\n",
         "GET",
         "/callback",
         {{"state", "2"}, {"x", "+ "}}},
        {"GET /callback?a=b=c HTTP/1.1\n\n", "GET", "/callback", {{"a", "b=c"}}},
        {"GET /callback", "GET", "/callback", {}},
        {"GET /other?code=1 HTTP/1.1\r\n\r\n", "GET", "/other", {{"code", "1"}}},
        {"get /callback HTTP/1.1\r\n\r\n", "get", "/callback", {}},
        {"GET  /callback HTTP/1.1\r\n\r\n", "GET", "", {}},  // split at single blanks: the target is empty
        {"GET\r\n\r\n", "GET", "", {}},
        {"", "", "", {}},
        {"GET /callback?%63ode=v HTTP/1.1\r\n", "GET", "/callback", {{"code", "v"}}},
    };
    // From the cases: a repeated key keeps its last value, a key without '=' is dropped, a value
    // is split at its first '=' only, keys are percent-decoded like values, and the request line
    // is split at single blanks.
    for (const auto& c : cases) {
        CallbackRequest r = parse_callback_request(c.bytes);
        EXPECT_EQ(r.method, c.method) << c.bytes;
        EXPECT_EQ(r.path, c.path) << c.bytes;
        EXPECT_EQ(r.query, c.query) << c.bytes;
    }
}

TEST(AnswerCallback, AcceptsOnlyAValidCodeWithTheRightState) {
    // Thirty-one characters. The "wrong state" case keeps the length and changes the last
    // character, and "shorter state" drops the first, so the match must be exact.
    const std::string state = "S-state-0123456789abcdefghijklm";
    struct Case {
        std::string label, request;
        std::string status;
        bool accepted;
    } cases[] = {
        {"valid", "GET /callback?code=" + kCode43 + "&state=" + state, "200 OK", true},
        {"extra keys", "GET /callback?x=1&code=" + kCode43 + "&state=" + state + "&y", "200 OK", true},
        {"wrong state", "GET /callback?code=" + kCode43 + "&state=" + state.substr(0, 30) + "X",
         "400 Bad Request", false},
        {"shorter state", "GET /callback?code=" + kCode43 + "&state=" + state.substr(1), "400 Bad Request",
         false},
        {"no state", "GET /callback?code=" + kCode43, "400 Bad Request", false},
        {"code of 42", "GET /callback?code=" + kCode43.substr(1) + "&state=" + state, "400 Bad Request",
         false},
        {"code of 44", "GET /callback?code=" + kCode43 + "A&state=" + state, "400 Bad Request", false},
        {"code with a full stop", "GET /callback?code=" + kCode43.substr(1) + ".&state=" + state,
         "400 Bad Request", false},
        {"code with blanks", "GET /callback?code=+" + kCode43.substr(1) + "&state=" + state,
         "400 Bad Request", false},
        {"no code", "GET /callback?state=" + state, "400 Bad Request", false},
        {"post", "POST /callback?code=" + kCode43 + "&state=" + state, "404 Not Found", false},
        {"lower-case method", "get /callback?code=" + kCode43 + "&state=" + state, "404 Not Found", false},
        {"other path", "GET /callback/?code=" + kCode43 + "&state=" + state, "404 Not Found", false},
        {"root", "GET /", "404 Not Found", false},
    };
    for (const auto& c : cases) {
        // A version and a blank line are appended so the parser sees a complete request head.
        CallbackAnswer a = answer_callback(parse_callback_request(c.request + " HTTP/1.1\r\n\r\n"), state);
        EXPECT_EQ(a.status, c.status) << c.label;
        EXPECT_EQ(a.code.has_value(), c.accepted) << c.label;
        if (c.accepted) {
            EXPECT_EQ(*a.code, kCode43);
        }
        // A 200 answer carries the success page, a 400 the refusal page, and a 404 an empty body.
        std::string_view body = c.status == "200 OK"            ? kSignInSuccessPage
                                : c.status == "400 Bad Request" ? kSignInRefusalPage
                                                                : std::string_view();
        EXPECT_EQ(a.body, body) << c.label;
    }
}

TEST(AnswerPages, CarryTheirHeadingAndLine) {
    EXPECT_NE(kSignInSuccessPage.find("<h1 style=\"color:#ffbd00\">Pronto!</h1>"), std::string_view::npos);
    EXPECT_NE(kSignInSuccessPage.find("Pode voltar para o launcher. Esta aba pode ser fechada."),
              std::string_view::npos);
    EXPECT_NE(kSignInRefusalPage.find("<h1 style=\"color:#ff6b6b\">Pedido invalido</h1>"),
              std::string_view::npos);
    EXPECT_NE(kSignInRefusalPage.find("Volte ao launcher e clique em \"Entrar pelo site\" de novo."),
              std::string_view::npos);
    for (auto page : {kSignInSuccessPage, kSignInRefusalPage}) {
        EXPECT_NE(page.find("lang=\"pt-BR\""), std::string_view::npos);
        EXPECT_NE(page.find("<title>SKELMONT</title>"), std::string_view::npos);
        EXPECT_NE(page.find("background:#0c1117"), std::string_view::npos);
    }
    // Every answer has the same fixed headers and closes the connection after one reply.
    EXPECT_EQ(http_response_bytes("404 Not Found", ""),
              "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 0\r\n"
              "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nX-Content-Type-Options: nosniff\r\n"
              "Connection: close\r\n\r\n");
    EXPECT_EQ(http_response_bytes("200 OK", "abc").substr(0, 17), "HTTP/1.1 200 OK\r\n");
    // Content-Length counts bytes, not characters, so the two-byte é gives 2.
    EXPECT_NE(http_response_bytes("200 OK", "\xC3\xA9").find("Content-Length: 2\r\n"), std::string::npos);
}

// Connects to the listener, sends `request` (nothing when empty) and reads the whole answer.
std::string talk(uint16_t port, const std::string& request) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        // A fixed marker instead of an exception, so a test can check that the listener has
        // closed.
        return "connect failed";
    }
    if (!request.empty()) (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buf[4096];
    // The read loop below ends when the listener closes its side (recv returns 0) or on an error,
    // so the answer is whole only if the server closes after replying.
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return answer;
}

class WaitWebLogin : public ::testing::Test {
  protected:
    void SetUp() override {
        // A loopback site is accepted over plain http; the address is never contacted, only the
        // local listener is used.
        auto started = start_web_login("http://127.0.0.1:1");
        ASSERT_TRUE(started) << started.error();
        login_ = std::move(*started);
    }
    std::string get(const std::string& target) {
        return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    }

    WebLogin login_;
    std::atomic<bool> cancel_{false};
};

TEST_F(WaitWebLogin, EndsWithTheCodeOfTheRightCallbackAfterAnsweringStrayRequests) {
    // The wait runs on its own thread with a 20 s overall limit and a 2 s per-request limit, while
    // the test thread acts as the browser.
    auto waiting = std::async(std::launch::async, [&] { return wait_web_login(login_, 20s, cancel_, 2s); });
    const std::string good = "/callback?code=" + kCode43 + "&state=" + login_.state;

    // Stray requests each get their own answer, and the wait keeps going until the right callback
    // arrives.
    EXPECT_EQ(talk(login_.port, "POST " + good + " HTTP/1.1\r\nContent-Length: 0\r\n\r\n"),
              http_response_bytes("404 Not Found", ""));
    EXPECT_EQ(talk(login_.port, get("/favicon.ico")), http_response_bytes("404 Not Found", ""));
    EXPECT_EQ(talk(login_.port, get("/callback?code=" + kCode43 + "&state=wrong")),
              http_response_bytes("400 Bad Request", kSignInRefusalPage));
    // A request split over several packets is read up to the end of its head.
    std::string req = get(good);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(login_.port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    (void)::send(fd, req.data(), 10, MSG_NOSIGNAL);
    // The request is sent in two parts: 10 bytes, a 50 ms pause, then the rest. The listener must
    // keep reading until the blank line that ends the head.
    std::this_thread::sleep_for(50ms);
    (void)::send(fd, req.data() + 10, req.size() - 10, MSG_NOSIGNAL);
    std::string answer;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<size_t>(n));
    ::close(fd);
    EXPECT_EQ(answer, http_response_bytes("200 OK", kSignInSuccessPage));

    // The code comes from the split request, the only one that had a valid code and the right
    // state.
    auto result = waiting.get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, kCode43);
}

TEST_F(WaitWebLogin, AnswersASilentConnectionWith404AfterTheReadTimeout) {
    auto waiting =
        std::async(std::launch::async, [&] { return wait_web_login(login_, 20s, cancel_, 200ms); });
    // An empty request leaves the connection silent, so after the 200 ms read limit it is answered
    // with an empty 404 instead of blocking the wait.
    EXPECT_EQ(talk(login_.port, ""), http_response_bytes("404 Not Found", ""));
    // The wait went on: a typed code still ends it.
    {
        // code_slot is shared with the waiting thread, so it is written under its mutex. The
        // blanks and newline around the code are trimmed before it is checked.
        std::lock_guard lock(login_.code_slot->mu);
        login_.code_slot->code = "  " + kCode43 + "\n";
    }
    auto result = waiting.get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, kCode43);
}

TEST_F(WaitWebLogin, AConnectionThatKeepsDrippingIsAnsweredOnceItsLimitHasPassed) {
    // A connection of the player's own that sends a byte every 100 ms, never ending its request:
    // the 300 ms limit is for the whole request, so no single read times out and yet it is answered.
    auto waiting =
        std::async(std::launch::async, [&] { return wait_web_login(login_, 20s, cancel_, 300ms); });
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(login_.port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    timeval patience{.tv_sec = 10, .tv_usec = 0};
    // A 10 s receive limit makes a missing answer fail the test instead of hanging it.
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience), 0);
    std::atomic<bool> answered{false};
    // Sends one byte every 100 ms until the answer has been read or a send fails after the
    // listener closes.
    std::thread drip([&] {
        while (!answered && ::send(fd, "x", 1, MSG_NOSIGNAL) == 1) std::this_thread::sleep_for(100ms);
    });
    std::string answer;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<size_t>(n));
    // Stops the drip thread before joining it and closing the socket it still writes to.
    answered = true;
    drip.join();
    ::close(fd);
    EXPECT_EQ(answer, http_response_bytes("404 Not Found", "")) << "no answer within 10 s";

    // The wait went on.
    {
        std::lock_guard lock(login_.code_slot->mu);
        login_.code_slot->code = kCode43;
    }
    auto result = waiting.get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, kCode43);
}

TEST_F(WaitWebLogin, EndsOnCancelTimeoutOrATypedCode) {
    // Cancelled before the start: nothing is accepted.
    cancel_ = true;
    // A cancel flag already set ends the wait before anything is read.
    auto cancelled = wait_web_login(login_, 20s, cancel_);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), "Login cancelado.");
    cancel_ = false;

    // A zero limit ends at once with the timeout message when no code is waiting.
    auto timed_out = wait_web_login(login_, 0s, cancel_);
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error(), kTimeoutText);

    // A malformed typed code is dropped silently and the slot is emptied.
    login_.code_slot->code = kCode43 + ".";
    // The malformed code has a trailing full stop. It is taken out of the slot and discarded, and
    // the wait still ends with a timeout.
    timed_out = wait_web_login(login_, 0s, cancel_);
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error(), kTimeoutText);
    EXPECT_FALSE(login_.code_slot->code.has_value());

    // A valid typed code wins even over a deadline that has passed.
    login_.code_slot->code = kCode43;
    // A slot holding a valid code is checked before the deadline, so even a zero limit returns it.
    auto typed = wait_web_login(login_, 0s, cancel_);
    ASSERT_TRUE(typed);
    EXPECT_EQ(*typed, kCode43);

    // A short limit ends a wait that sees nothing.
    auto start = std::chrono::steady_clock::now();
    timed_out = wait_web_login(login_, 150ms, cancel_);
    EXPECT_FALSE(timed_out);
    // The wait must last at least its limit, not return early.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
}

TEST_F(WaitWebLogin, CancelFromAnotherThreadEndsTheWait) {
    auto waiting = std::async(std::launch::async, [&] { return wait_web_login(login_, 20s, cancel_); });
    std::this_thread::sleep_for(100ms);
    // The flag is set after 100 ms, while the wait is already running on the other thread.
    cancel_ = true;
    auto result = waiting.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Login cancelado.");
}

TEST_F(WaitWebLogin, ListenerClosesWithItsOwner) {
    uint16_t port = login_.port;
    { WebLogin gone = std::move(login_); }
    EXPECT_EQ(talk(port, get("/callback")), "connect failed");
}

// Replaces PATH for one test, with a folder that may hold a stub "xdg-open".
class OpenInBrowser : public ::testing::Test {
  protected:
    // PATH holds only the temp folder, so the only xdg-open that can be found is the stub. Tests
    // that skip install_stub find none.
    void SetUp() override { env_.set("PATH", dir_.string()); }
    void install_stub() {
        auto stub = dir_ / "xdg-open";
        // The stub writes its argument count and first argument to a temporary file, then renames
        // it. wait_opened therefore never sees a half-written file. The stub sets its own PATH
        // because the test's PATH holds only dir_.
        std::ofstream(stub) << "#!/bin/sh\nPATH=/usr/bin:/bin\nprintf '%s|%s' \"$#\" \"$1\" > \""
                            << (dir_ / "opened.tmp").string() << "\"\nmv \"" << (dir_ / "opened.tmp").string()
                            << "\" \"" << (dir_ / "opened").string() << "\"\n";
        std::filesystem::permissions(stub, std::filesystem::perms::owner_all);
    }
    std::string wait_opened() {
        // Polls every 10 ms, up to 6000 times.
        for (int i = 0; i < 6000 && !std::filesystem::exists(dir_ / "opened"); ++i)  // up to a minute
            std::this_thread::sleep_for(10ms);
        std::ifstream in(dir_ / "opened");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    test::TempDir tmp_;
    std::filesystem::path dir_ = tmp_.path();
    test::ScopedEnv env_;
};

TEST_F(OpenInBrowser, RefusesAddressesThatAreNotPlainHttpLinks) {
    install_stub();
    const std::string refused[] = {
        "HTTPS://conta.skelmont.game",
        "Http://x",
        "ftp://conta.skelmont.game",
        "file:///etc/passwd",
        "javascript:alert(1)",
        "https://a b",
        "https://a\"b",
        "https://a\tb",
        "https://a\nb",
        "https://a\x7f"
        "b",
        "https://a\xc2\x85"
        "b",
        "https://a\xc2\x9f"
        "b",
        "",
        "--help",
    };
    for (const auto& url : refused) {
        // Refused are: a scheme that is not lowercase http or https, blanks, quotes, control
        // characters including DEL and UTF-8 encoded C1 controls, empty text, and an option-like
        // argument.
        auto r = open_in_browser(url);
        ASSERT_FALSE(r) << url;
        EXPECT_EQ(r.error(), "Link invalido.") << url;
    }
    // No refused address reaches the opener, so the stub never writes its file.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "opened"));
}

TEST_F(OpenInBrowser, HandsTheAddressToXdgOpenAsOneArgument) {
    install_stub();
    // The address carries shell syntax, backquotes, quotes and a non-breaking space, all of which
    // must reach the opener untouched.
    const std::string url = "http://anything.example/x?a=1&b=$(touch${IFS}pwned)`id`;\xc2\xa0&c='";
    ASSERT_TRUE(open_in_browser(url));
    // "1|" shows the stub got exactly one argument, equal to the whole address. No "pwned" file
    // appears, so nothing in it was run by a shell.
    EXPECT_EQ(wait_opened(), "1|" + url);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "pwned"));
}

TEST_F(OpenInBrowser, ReportsAMissingOpener) {
    // No stub is installed here, so starting the opener fails and the system's error text is
    // passed on.
    auto r = open_in_browser("https://conta.skelmont.game/");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Nao foi possivel abrir o navegador: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace sk
