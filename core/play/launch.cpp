#include "core/play/launch.hpp"

#include <unistd.h>

#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "core/account/session.hpp"
#include "core/base/random.hpp"
#include "core/base/text.hpp"
#include "core/install/running_game.hpp"
#include "platform/files.hpp"
#include "platform/local_socket.hpp"
#include "platform/proc_stat.hpp"
#include "platform/socket_io.hpp"
#include "platform/syserr.hpp"

namespace sk {

// ---- the shared early-exit record -------------------------------------------------------------

void EarlyExitRecord::set(int32_t exit_code) {
    std::lock_guard lock(mu);
    value = EarlyExit{EarlyExitKind::Seen, exit_code};
}

EarlyExit EarlyExitRecord::get() {
    std::lock_guard lock(mu);
    return value;
}

// ---- small rules --------------------------------------------------------------------------------

bool is_game_or_descendant(uint32_t client, uint32_t game,
                           const std::function<std::optional<uint32_t>(uint32_t)>& parent_of) {
    if (client == 0 || game == 0) return false;
    if (client == game) return true;
    uint32_t current = client;
    for (int step = 0; step < 32; ++step) {
        auto parent = parent_of(current);
        if (!parent || *parent == 0 || *parent == current) return false;
        if (*parent == game) return true;
        current = *parent;
    }
    return false;
}

bool secret_matches(std::string_view line, std::string_view secret) {
    std::string_view got = trim(line);
    if (got.size() != secret.size()) return false;
    // Every byte is looked at, so the time taken says nothing about how much of a guess was right.
    unsigned char diff = 0;
    for (size_t i = 0; i < got.size(); ++i)
        diff |= static_cast<unsigned char>(got[i]) ^ static_cast<unsigned char>(secret[i]);
    return diff == 0;
}

std::string exit_code_text(int32_t code) {
    if (code < 0) return fmt::format("exit code: 0x{:x}", static_cast<uint32_t>(code));
    return fmt::format("exit code: {}", code);
}

// ---- the channel's server ----------------------------------------------------------------------

struct LaunchPipe::Shared {
    LocalListener listener;
    WakeEvent wake;
    std::string secret;
    std::atomic<uint32_t> game_pid{0};
    std::atomic<bool> stop{false};

    std::mutex mu;
    std::condition_variable cv;
    bool requested = false;              // server -> launcher
    std::optional<std::string> reply;    // launcher -> server
    bool reply_dropped = false;          // launcher -> server
    std::optional<PipeOutcome> outcome;  // server -> launcher

    Shared(LocalListener l, WakeEvent w, std::string s)
        : listener(std::move(l)), wake(std::move(w)), secret(std::move(s)) {}

    // Called by the server thread only, which alone uses the listening descriptor.
    void finish(PipeOutcome o) {
        listener.remove_path();
        listener.close_listening();
        std::lock_guard lock(mu);
        outcome = std::move(o);
        cv.notify_all();
    }
};

namespace {

// Longest secret line the server reads; anything longer is treated as a wrong secret.
constexpr size_t kMaxClientLine = 127;

// The client's line: bytes up to the first line feed. Anything else (too long, a read error, the
// client leaving) is the empty line. None when the stop request came first.
[[nodiscard]] std::optional<std::string> read_client_line(int fd, LaunchPipe::Shared& s) {
    auto line = receive_line(fd, kMaxClientLine, s.wake.fd(), s.stop);
    if (line) return lossy_utf8(*line);
    if (line.error() == std::errc::operation_canceled) return std::nullopt;
    return std::string();
}

// A fast game can connect before the launcher has learnt its process id: the client is held
// until the id is known, or the stop request comes (the launcher's own time limit sends it).
// None when stopped first.
[[nodiscard]] std::optional<uint32_t> wait_game_pid(LaunchPipe::Shared& s) {
    std::unique_lock lock(s.mu);
    s.cv.wait(lock, [&] { return s.game_pid.load() != 0 || s.stop.load(); });
    if (s.stop.load()) return std::nullopt;
    return s.game_pid.load();
}

[[nodiscard]] std::optional<uint32_t> parent_of(uint32_t pid) {
    auto stat = read_proc_stat(pid);
    if (!stat) return std::nullopt;
    return stat->ppid;
}

bool client_allowed(int fd, uint32_t game) {
    auto cred = peer_credentials(fd);
    if (!cred || cred->uid != ::geteuid() || cred->pid <= 0) return false;
    return is_game_or_descendant(static_cast<uint32_t>(cred->pid), game, parent_of);
}

std::string channel_failed(const std::error_code& err) {
    return fmt::format("o canal local falhou (erro {})", err.value());
}

bool accept_may_retry(const std::error_code& err) {
    int e = err.value();
    return e == EAGAIN || e == EWOULDBLOCK || e == EINTR || e == ECONNABORTED;
}

void serve_launch_pipe(std::shared_ptr<LaunchPipe::Shared> sp) {
    LaunchPipe::Shared& s = *sp;
    for (;;) {
        auto ready = wait_readable(s.listener.fd(), s.wake.fd(), s.stop);
        if (!ready) return s.finish({false, channel_failed(ready.error())});
        if (*ready == Readiness::Stopped) return s.finish({false, "cancelado"});
        auto accepted = accept_connection(s.listener.fd());
        if (!accepted) {
            if (accept_may_retry(accepted.error())) continue;
            return s.finish({false, channel_failed(accepted.error())});
        }
        const UniqueFd client = std::move(accepted->fd);
        if (s.stop.load()) return s.finish({false, "cancelado"});
        auto game = wait_game_pid(s);
        if (!game) return s.finish({false, "cancelado"});
        // A refused client and a wrong secret get no answer at all; the game may try again.
        if (!client_allowed(client.get(), *game)) continue;
        auto line = read_client_line(client.get(), s);
        if (!line) return s.finish({false, "cancelado"});
        if (!secret_matches(*line, s.secret)) continue;

        std::string answer;
        {
            std::unique_lock lock(s.mu);
            s.requested = true;
            s.cv.notify_all();
            s.cv.wait(lock, [&] { return s.reply.has_value() || s.reply_dropped; });
            answer = s.reply && !s.reply_dropped ? *s.reply : std::string("ERR launcher fechado\n");
        }
        if (!send_all(client.get(), answer))
            return s.finish({false, "o jogo fechou o canal antes de receber o codigo"});
        // Reported before the connection closes: the game waits for that close, so the launcher
        // learns of the delivery before the game can be seen to end.
        s.finish({true, {}});
        return;
    }
}

}  // namespace

namespace {

std::unexpected<std::string> channel_not_created(const std::error_code& ec) {
    return std::unexpected(fmt::format("nao foi possivel criar o canal local (erro {})", ec.value()));
}

}  // namespace

[[nodiscard]] std::expected<LaunchPipe, std::string> LaunchPipe::start(std::string_view name,
                                                                       std::string secret) {
    auto listener = LocalListener::create(name);
    if (!listener) return channel_not_created(listener.error());
    auto wake = WakeEvent::create();
    if (!wake) return channel_not_created(wake.error());
    auto shared = std::make_shared<Shared>(std::move(*listener), std::move(*wake), std::move(secret));
    try {
        std::thread(serve_launch_pipe, shared).detach();
    } catch (const std::system_error& e) {
        return channel_not_created(e.code());
    }
    return LaunchPipe(std::move(shared));
}

LaunchPipe::~LaunchPipe() {
    if (!shared_) return;
    drop_reply();
    stop();
}

const std::string& LaunchPipe::path() const {
    return shared_->listener.path();
}

void LaunchPipe::set_game_pid(uint32_t pid) {
    std::lock_guard lock(shared_->mu);
    shared_->game_pid.store(pid);
    shared_->cv.notify_all();
}

bool LaunchPipe::take_request() {
    std::lock_guard lock(shared_->mu);
    return std::exchange(shared_->requested, false);
}

void LaunchPipe::send_reply(std::string line) {
    std::lock_guard lock(shared_->mu);
    if (shared_->reply_dropped) return;
    shared_->reply = std::move(line);
    shared_->cv.notify_all();
}

void LaunchPipe::drop_reply() {
    std::lock_guard lock(shared_->mu);
    shared_->reply_dropped = true;
    shared_->cv.notify_all();
}

[[nodiscard]] std::optional<PipeOutcome> LaunchPipe::wait_outcome(std::chrono::milliseconds limit) {
    std::unique_lock lock(shared_->mu);
    shared_->cv.wait_for(lock, limit, [&] { return shared_->outcome.has_value() || shared_->requested; });
    return shared_->outcome;
}

void LaunchPipe::stop() {
    if (!shared_->stop.exchange(true)) shared_->wake.signal();
    {
        // Under the lock, so a server thread about to wait for the game's id cannot miss it.
        std::lock_guard lock(shared_->mu);
        shared_->cv.notify_all();
    }
    shared_->listener.remove_path();
}

// ---- the code request --------------------------------------------------------------------------

namespace {

constexpr std::string_view kPendingTelegram =
    "Sua conta esta pendente: voce nao esta no grupo do Telegram. Entre no grupo e clique em \"Verificar de "
    "novo\" "
    "em Minha conta, no site.";

bool is_server_status(const ApiError& e, uint16_t status) {
    return e.kind == ApiError::Kind::Server && e.status == status;
}

std::string err_line(std::string_view text) {
    std::string line = "ERR ";
    for (char c : text) line.push_back(c == '\n' ? ' ' : c);
    line.push_back('\n');
    return line;
}

}  // namespace

[[nodiscard]] std::expected<std::string, std::string> code_request_line(CoreState& core,
                                                                        std::string_view client_version,
                                                                        CredStore& store) {
    auto fail = [](std::string text) { return std::unexpected(std::move(text)); };
    if (!core.session) return fail("Entre na sua conta primeiro.");
    auto code = request_launch_code(core.api, core.session->tokens.access_token, client_version);
    if (code) return *code + "\n";
    const ApiError& first = code.error();
    if (!is_server_status(first, 401)) {
        if (first.kind == ApiError::Kind::Server && first.code == "client_outdated")
            return fail(
                fmt::format("Esta versao do jogo ({}) e antiga demais para o servidor. Atualize o jogo.",
                            client_version));
        if (first.kind == ApiError::Kind::Server && first.code == "account_pending_telegram")
            return fail(std::string(kPendingTelegram));
        return fail(api_error_text(first));
    }

    // The access token expired while the launcher sat open: refresh once and ask again.
    auto tokens = refresh_tokens(core.api, core.session->tokens.refresh_token);
    if (!tokens) {
        const ApiError& e = tokens.error();
        if (e.kind == ApiError::Kind::Server && e.code == "account_pending_telegram")
            return fail(std::string(kPendingTelegram));
        if (is_server_status(e, 401)) return fail("Sua sessao terminou. Entre de novo no launcher.");
        return fail(api_error_text(e));
    }
    core.session->tokens = *tokens;
    // The refresh spent the remembered token; keep the new one or the next start signs nobody in.
    if (core.config.keep_session)
        (void)write_credential(store, credential_target(core.config.backend_url), core.session->email,
                               core.session->tokens.refresh_token);
    auto again = request_launch_code(core.api, core.session->tokens.access_token, client_version);
    if (again) return *again + "\n";
    return fail(api_error_text(again.error()));
}

// ---- the start and the wait --------------------------------------------------------------------

bool is_existing_file(const Path& p) {
    auto info = file_info(p, true);
    return info && !info->is_dir;
}

namespace {

// Refusals made before anything starts.
[[nodiscard]] std::expected<void, std::string> check_can_start(const LaunchSpec& game_start,
                                                               const Path& data_dir) {
    if (auto pid = running_game_pid(data_dir))
        return std::unexpected(fmt::format("O jogo ja esta aberto (processo {}).", *pid));
    if (!game_start.exe_file && !is_existing_file(game_start.exe))
        return std::unexpected(fmt::format("Executavel do jogo nao encontrado: {}", game_start.exe.string()));
    return {};
}

// A channel under a fresh random name, guarded by a fresh random secret.
struct OpenChannel {
    LaunchPipe pipe;
    std::string secret;
};

[[nodiscard]] std::expected<OpenChannel, std::string> open_channel() {
    std::string name = "skelmont-launch-" + random_hex(16);
    std::string secret = random_hex(16);
    auto pipe = LaunchPipe::start(name, secret);
    if (!pipe) return std::unexpected(pipe.error());
    return OpenChannel{std::move(*pipe), std::move(secret)};
}

// The game with the channel's address and secret in its environment, and without what it must
// not inherit. When it cannot start, the channel is closed.
[[nodiscard]] std::expected<ChildProcess, std::string> start_game(const LaunchSpec& game_start,
                                                                  OpenChannel& channel) {
    std::vector<std::pair<std::string, std::string>> add{{"SK_LAUNCH_PIPE", channel.pipe.path()},
                                                         {"SK_LAUNCH_SECRET", channel.secret}};
    add.insert(add.end(), game_start.env.begin(), game_start.env.end());
    SpawnSpec start{game_start.exe.string(), game_start.args, child_environment(kGameEnvDropped, add),
                    game_start.cwd ? std::optional<std::string>(game_start.cwd->string()) : std::nullopt,
                    game_start.exe_file.get()};
    auto child = ChildProcess::spawn(start);
    if (!child) {
        channel.pipe.drop_reply();
        channel.pipe.stop();
        return std::unexpected(
            fmt::format("Nao foi possivel abrir o jogo: {}", sys_error_text(child.error().value())));
    }
    channel.pipe.set_game_pid(child->pid());
    return std::move(*child);
}

// "game.pid" in the data folder, so another start (or a move) sees the game running. Best effort.
// Written as the settings are, a fresh file renamed into place: whatever had the name (a link to
// some file of the player's) is replaced, never written through.
Path record_game_pid(const Path& data_dir, uint32_t pid) {
    (void)make_dirs(data_dir, kPrivateFolderMode);
    Path pid_file = data_dir / "game.pid";
    Path tmp = pid_file;
    tmp.replace_extension("tmp");
    (void)replace_file(pid_file, tmp, std::to_string(pid));
    return pid_file;
}

// The wait for the started game to take its code: answers its one request, and ends with the
// channel's outcome, the game's end or the time limit.
class HandOff {
  public:
    HandOff(LaunchPipe& pipe, ChildProcess child, Path pid_file, std::string_view client_version,
            CoreState& core, CredStore& store, EarlyExitRecord& early_exit, const HandOffLimits& limits)
        : pipe_(pipe),
          child_(std::move(child)),
          pid_(child_.pid()),
          pid_file_(std::move(pid_file)),
          client_version_(client_version),
          core_(core),
          store_(store),
          early_exit_(early_exit),
          limits_(limits) {}

    [[nodiscard]] std::expected<LaunchedGame, std::string> run() {
        const auto started = std::chrono::steady_clock::now();
        for (;;) {
            answer_request();
            if (auto outcome = pipe_.wait_outcome(limits_.tick)) return settle(*outcome);
            if (auto ended = child_.poll_exit(); ended && *ended) return game_ended(**ended);
            if (std::chrono::steady_clock::now() - started > limits_.take_code) return out_of_time();
        }
    }

  private:
    // The game's one request gets the backend's code, or the "ERR" line with the reason.
    void answer_request() {
        if (asked_ || !pipe_.take_request()) return;
        asked_ = true;
        auto line = code_request_line(core_, client_version_, store_);
        if (line) {
            pipe_.send_reply(std::move(*line));
            return;
        }
        pipe_.send_reply(err_line(line.error()));
        pending_error_ = std::move(line.error());
    }

    // The outcome of the channel decides, except that an "ERR" line the game read is still a
    // failure with the reason behind it.
    [[nodiscard]] std::expected<LaunchedGame, std::string> settle(const PipeOutcome& o) {
        if (!o.delivered) return std::unexpected(o.error);
        if (pending_error_) return std::unexpected(*pending_error_);
        return LaunchedGame{std::move(child_), pid_};
    }

    // A game that read its code and quit at once has had its launch: the channel reports the
    // delivery a moment after the game could already be gone. Otherwise it is an early exit.
    [[nodiscard]] std::expected<LaunchedGame, std::string> game_ended(int32_t exit_code) {
        if (asked_) {
            auto deadline = std::chrono::steady_clock::now() + limits_.settle;
            while (std::chrono::steady_clock::now() < deadline) {
                auto outcome = pipe_.wait_outcome(limits_.tick);
                if (outcome && outcome->delivered) return settle(*outcome);
                if (outcome) break;
            }
        }
        close_channel();
        std::error_code ignored;
        std::filesystem::remove(pid_file_, ignored);
        early_exit_.set(exit_code);
        return std::unexpected(fmt::format("O jogo fechou antes de pegar o codigo de abertura ({}).",
                                           exit_code_text(exit_code)));
    }

    [[nodiscard]] std::expected<LaunchedGame, std::string> out_of_time() {
        close_channel();
        return std::unexpected(
            "O jogo abriu, mas nao pegou o codigo de abertura a tempo. Feche o jogo e tente de novo.");
    }

    void close_channel() {
        pipe_.drop_reply();
        pipe_.stop();
    }

    LaunchPipe& pipe_;
    ChildProcess child_;
    const uint32_t pid_;
    const Path pid_file_;
    std::string_view client_version_;
    CoreState& core_;
    CredStore& store_;
    EarlyExitRecord& early_exit_;
    const HandOffLimits& limits_;
    bool asked_ = false;
    std::optional<std::string> pending_error_;
};

}  // namespace

[[nodiscard]] std::expected<LaunchedGame, std::string> spawn_and_hand_off(
    const LaunchSpec& game_start, std::string_view client_version, CoreState& core, const Path& data_dir,
    EarlyExitRecord& early_exit, CredStore& store, const HandOffLimits& limits) {
    if (auto can = check_can_start(game_start, data_dir); !can) return std::unexpected(can.error());
    auto channel = open_channel();
    if (!channel) return std::unexpected(channel.error());
    auto child = start_game(game_start, *channel);
    if (!child) return std::unexpected(child.error());
    Path pid_file = record_game_pid(data_dir, child->pid());
    HandOff hand_off(channel->pipe, std::move(*child), std::move(pid_file), client_version, core, store,
                     early_exit, limits);
    return hand_off.run();
}

}  // namespace sk
