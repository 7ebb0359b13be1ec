/*
 * Acts as a shell with no display: each window, tray, link and folder-picker request is written to
 * stdout as one JSON line instead of being carried out, and stdin drives the application. run()
 * records the calling thread as the main thread, runs setup, prints {"ready":true}, starts a
 * detached stdin reader and then drains a queue of posted functions forever. The reader only posts
 * each complete line, so commands and control lines run on the main thread in arrival order.
 * out_mu_ keeps output lines whole, and mu_ guards the fake desktop that control lines change.
 */
#include "tools/app-host/recording_shell.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <future>

#include <fmt/format.h>

#include "app/state/single.hpp"
#include "core/base/json.hpp"
#include "tools/app-host/line_fields.hpp"

namespace sk::app {
namespace {

// Loops until every byte is written, retrying after EINTR and after short writes; any other error,
// or a write of zero bytes, drops the rest without a report.
void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

// The launch states by name, in the order of LaunchState.
constexpr std::string_view kLaunchStates[] = {"Idle", "Launching", "Running"};
// Same order as kButtons in the tray_click branch, so the index one_of returns picks the matching
// TrayButton.
constexpr std::string_view kTrayButtons[] = {"left", "middle", "right"};

// The longest a control line may hold the core lock or move the stepped clock: about 24 days.
constexpr int64_t kMaxMs = INT32_MAX;

}  // namespace

// The data directory is kept so the wake control line can pass it to signal_first_instance.
void RecordingShell::attach(const AppPtr& app) {
    app_ = app;
    data_dir_ = app->core.data_dir;  // fixed for the life of the application
}

// The closure holds its own shared_ptr to the counter, and its reading is the steady time of this
// call plus every advance so far; two advances of 250 ms read origin + 500,000,000 ns.
void RecordingShell::use_stepped_clock(WorkerTimes& times) {
    clock_moved_ = std::make_shared<std::atomic<int64_t>>(0);
    times.clock = [origin = std::chrono::steady_clock::now(), moved = clock_moved_] {
        return origin + std::chrono::nanoseconds(moved->load());
    };
}

// Holding out_mu_ for the whole write keeps lines from different threads from interleaving. end()
// takes the same lock, so an exit never cuts a line in half.
void RecordingShell::write_line(const std::string& line) {
    std::lock_guard lock(out_mu_);
    write_all(1, line + "\n");
}

void RecordingShell::record(std::string_view op) {
    write_line(dump_compact(OrderedJson{{"shell", op}}));
}

bool RecordingShell::has_window() {
    std::lock_guard lock(mu_);
    return window_;
}

[[nodiscard]] std::optional<MonitorInfo> RecordingShell::monitor() {
    std::lock_guard lock(mu_);
    return monitor_;
}

// Turns the last logical size into physical pixels with the monitor's scale, or 1.0 with no
// monitor; 400x630 at scale 1.5 gives 600x945.
[[nodiscard]] std::optional<OuterSize> RecordingShell::outer_size() {
    std::lock_guard lock(mu_);
    if (!window_) return std::nullopt;
    double scale = monitor_ ? monitor_->scale_factor : 1.0;
    return OuterSize{static_cast<uint32_t>(std::llround(last_w_ * scale)),
                     static_cast<uint32_t>(std::llround(last_h_ * scale))};
}

// The size is stored before it is recorded, so an outer_size query made after this call already
// sees it.
void RecordingShell::set_size(double w, double h) {
    {
        std::lock_guard lock(mu_);
        last_w_ = w;
        last_h_ = h;
    }
    write_line(dump_compact(OrderedJson{{"shell", "set_size"}, {"w", w}, {"h", h}}));
}

void RecordingShell::set_position(int32_t x, int32_t y) {
    write_line(dump_compact(OrderedJson{{"shell", "set_position"}, {"x", x}, {"y", y}}));
}

void RecordingShell::center() {
    record("center");
}
void RecordingShell::show() {
    record("show");
}
void RecordingShell::hide() {
    record("hide");
}
void RecordingShell::minimize() {
    record("minimize");
}
void RecordingShell::unminimize() {
    record("unminimize");
}
void RecordingShell::focus() {
    record("focus");
}

bool RecordingShell::tray_host_present() {
    std::lock_guard lock(mu_);
    return tray_host_;
}

void RecordingShell::set_tray_label(std::string_view item_id, std::string_view text) {
    write_line(dump_compact(OrderedJson{{"shell", "tray_label"}, {"id", item_id}, {"text", text}}));
}

[[nodiscard]] std::expected<void, std::error_code> RecordingShell::open_uri(const std::string& uri) {
    write_line(dump_compact(OrderedJson{{"shell", "open_uri"}, {"uri", uri}}));
    return {};
}

// A replaced or refused callback is called after mu_ is released, so it may call back into the
// shell without deadlocking.
void RecordingShell::pick_folder(std::string title, std::optional<std::string> start,
                                 std::function<void(std::optional<std::string>)> done) {
    std::function<void(std::optional<std::string>)> earlier;
    {
        std::lock_guard lock(mu_);
        if (window_) {
            // One picker at a time: a picker still open is answered as cancelled.
            earlier = std::exchange(picker_done_, std::move(done));
        } else {
            earlier = std::move(done);  // no window to show it on: cancelled at once
        }
    }
    if (earlier) earlier(std::nullopt);
    // With no window, done was already answered with nullopt above, so no picker line is written.
    if (!has_window()) return;
    write_line(dump_compact(OrderedJson{{"shell", "pick_folder"},
                                        {"title", title},
                                        {"start", start ? OrderedJson(*start) : OrderedJson(nullptr)}}));
}

// The payload is pasted in unchanged and must already be valid JSON for the line to parse; only
// the event name is escaped.
bool RecordingShell::emit(std::string_view event, const std::string& payload_json) {
    write_line("{\"event\":" + dump_compact(Json(std::string(event))) + ",\"payload\":" + payload_json + "}");
    return true;
}

// The callable is queued under queue_mu_, and the notify wakes run()'s loop.
void RecordingShell::post(std::function<void()> fn) {
    std::lock_guard lock(queue_mu_);
    queue_.push_back(std::move(fn));
    queue_cv_.notify_one();
}

// _exit skips destructors and atexit handlers, so fflush(nullptr) pushes out buffered stdio first.
void RecordingShell::end(int code) {
    std::lock_guard lock(out_mu_);
    std::fflush(nullptr);
    ::_exit(code);
}

// A call from another thread is queued instead, so the exit line and the process end come on the
// main thread after the work already queued.
void RecordingShell::exit(int code) {
    if (std::this_thread::get_id() != main_thread_) {
        post([this, code] { exit(code); });
        return;
    }
    write_line(dump_compact(OrderedJson{{"shell", "exit"}, {"code", code}}));
    end(code);
}

// Returns only when setup fails; otherwise it never returns, and the process ends through end().
[[nodiscard]] std::expected<void, std::string> RecordingShell::run(
    ShellHandlers handlers, std::function<std::expected<void, std::string>()> setup) {
    // Set before setup runs, so an exit() call made during setup compares against the right
    // thread.
    main_thread_ = std::this_thread::get_id();
    handlers_ = std::move(handlers);
    if (auto ready = setup(); !ready) return ready;
    write_line("{\"ready\":true}");
    std::thread(&RecordingShell::read_stdin, this).detach();
    while (true) {
        std::function<void()> fn;
        {
            std::unique_lock lock(queue_mu_);
            queue_cv_.wait(lock, [this] { return !queue_.empty(); });
            fn = std::move(queue_.front());
            queue_.pop_front();
        }
        // Runs outside queue_mu_, so the function can post more work without blocking.
        fn();
    }
}

// A line split across reads waits in buffer until its newline arrives; bytes after the last
// newline are never handled.
void RecordingShell::read_stdin() {
    std::string buffer;
    char chunk[4096];
    while (true) {
        ssize_t n = ::read(0, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buffer.append(chunk, static_cast<size_t>(n));
        size_t nl;
        while ((nl = buffer.find('\n')) != std::string::npos) {
            std::string line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            // The line is captured by value because buffer keeps changing on this thread.
            post([this, line] { handle_line(line); });
        }
    }
    // End of input: the host ends after everything already read has run.
    post([this] { end(0); });
}

void RecordingShell::bad_line(std::string_view reason, const std::string& line) {
    write_line(dump_compact(OrderedJson{{"error", fmt::format("{}: {}", reason, line)}}));
}

// Lines holding only spaces, tabs or carriage returns are skipped without an answer. A line with a
// "ctl" key is a control line even if it also has "cmd".
void RecordingShell::handle_line(const std::string& line) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) return;
    auto parsed = parse_json(line);
    if (!parsed || !parsed->is_object()) return bad_line("not a JSON object", line);
    const Json& msg = *parsed;
    if (msg.contains("ctl")) {
        if (auto problem = handle_ctl(msg)) bad_line(fmt::format("bad control line ({})", *problem), line);
        return;
    }
    auto cmd = msg.find("cmd");
    if (cmd == msg.end() || !cmd->is_string()) return bad_line("no command (`cmd` must be a text)", line);
    // Any JSON id is echoed unchanged, and null when absent, so the test can match each answer to
    // its request, which may come later.
    Json id = msg.value("id", Json(nullptr));
    // As the page's bridge hands them over: absent or null arguments are an empty object; any other
    // value goes to the command table, which checks it as the page's own.
    Json args = Json::object();
    if (auto a = msg.find("args"); a != msg.end() && !a->is_null()) args = *a;
    handlers_.invoke(cmd->get<std::string>(), std::move(args), [this, id](CommandResult result) {
        std::string head = "{\"id\":" + dump_compact(id);
        if (result)
            write_line(head + ",\"ok\":true,\"value\":" + dump_compact(*result) + "}");
        else
            write_line(head + ",\"ok\":false,\"error\":" + dump_compact(Json(result.error())) + "}");
    });
}

// LineFields keeps the first problem found, so a bad field stops the line before anything changes.
// Names that need an attached app fall through to "unknown `ctl`" when app_ is null, except wake,
// which then does nothing.
[[nodiscard]] std::optional<std::string> RecordingShell::handle_ctl(const Json& ctl) {
    // Every field is read and checked before the line does anything.
    LineFields f(ctl);
    const std::string what = f.text("ctl", "");
    if (f.problem()) return f.problem();
    if (what == "monitor") {
        // Missing fields default to 0 with scale 1.0; x and y must fit int32_t, and w and h must
        // fit uint32_t.
        MonitorInfo m{static_cast<int32_t>(f.integer("x", 0, INT32_MIN, INT32_MAX)),
                      static_cast<int32_t>(f.integer("y", 0, INT32_MIN, INT32_MAX)),
                      static_cast<uint32_t>(f.integer("w", 0, 0, UINT32_MAX)),
                      static_cast<uint32_t>(f.integer("h", 0, 0, UINT32_MAX)), f.positive("scale", 1.0)};
        if (f.problem()) return f.problem();
        std::lock_guard lock(mu_);
        monitor_ = m;
    } else if (what == "no_monitor") {
        std::lock_guard lock(mu_);
        monitor_.reset();
    } else if (what == "no_window") {
        std::lock_guard lock(mu_);
        window_ = false;
    } else if (what == "picker_answer") {
        std::optional<std::string> path = f.text_or_null("path");
        if (f.problem()) return f.problem();
        std::function<void(std::optional<std::string>)> done;
        {
            std::lock_guard lock(mu_);
            // The callback is taken out, so a second answer, or an answer with no picker open,
            // does nothing.
            done = std::exchange(picker_done_, nullptr);
        }
        if (done) done(std::move(path));
    } else if (what == "window_close") {
        handlers_.window_close_requested();
    } else if (what == "tray_menu") {
        std::string id = f.text("id", "");
        if (f.problem()) return f.problem();
        handlers_.tray_menu(id);
    } else if (what == "tray_click") {
        static constexpr TrayButton kButtons[] = {TrayButton::left, TrayButton::middle, TrayButton::right};
        // An absent button gives index 2, a right click.
        size_t button = f.one_of("button", kTrayButtons, 2);
        if (f.problem()) return f.problem();
        handlers_.tray_click(kButtons[button]);
    } else if (what == "tray_host") {
        bool present = f.flag("present", true);
        if (f.problem()) return f.problem();
        std::lock_guard lock(mu_);
        tray_host_ = present;
    } else if (what == "wake") {
        // A later launch's wake-up, through the real guard.
        if (app_) signal_first_instance(data_dir_);
    } else if (what == "set_busy" && app_) {
        bool value = f.flag("value", false);
        if (f.problem()) return f.problem();
        app_->busy_flag.store(value);
    } else if (what == "set_cancel" && app_) {
        bool value = f.flag("value", false);
        if (f.problem()) return f.problem();
        app_->cancel_flag->store(value);
    } else if (what == "set_launch_state" && app_) {
        // SIZE_MAX as the default means a line without value leaves the launch state as it is.
        size_t state = f.one_of("value", kLaunchStates, SIZE_MAX);
        if (f.problem()) return f.problem();
        if (state != SIZE_MAX) app_->launch_state.store(static_cast<LaunchState>(state));
    } else if (what == "state" && app_) {
        // Indexes kLaunchStates by the enum's value, which relies on the two following the same
        // order.
        write_line(dump_compact(OrderedJson{
            {"state",
             {{"busy", app_->busy_flag.load()},
              {"cancel", app_->cancel_flag->load()},
              {"launch_state", kLaunchStates[static_cast<size_t>(app_->launch_state.load())]}}}}));
    } else if (what == "hold_core" && app_) {
        // Holds the core lock on a thread of its own, for `ms` or, without it, until "release_core";
        // the next lines are read once it is held.
        auto ms = std::chrono::milliseconds(f.integer("ms", 0, 0, kMaxMs));
        if (f.problem()) return f.problem();
        // held tells this thread the lock is taken, and released tells release_core it is free
        // again.
        std::promise<void> held, released;
        auto taken = held.get_future();
        std::optional<std::future<void>> until;
        if (!ctl.contains("ms")) {
            core_release_.emplace();
            until = core_release_->get_future();
            core_released_ = released.get_future();
        }
        // The thread keeps its own AppPtr, so core_mu outlives the shell's reference.
        AppPtr app = app_;
        std::thread([app, ms, held = std::move(held), released = std::move(released),
                     until = std::move(until)]() mutable {
            {
                std::lock_guard lock(app->core_mu);
                held.set_value();
                if (until)
                    until->wait();
                else
                    std::this_thread::sleep_for(ms);
            }
            released.set_value();
        }).detach();
        // Blocks the main loop until the lock is held, so the next line cannot race the hold.
        taken.wait();
    } else if (what == "advance_clock" && clock_moved_) {
        // Answers the clock's new reading, so the test knows the step is taken before it goes on.
        const int64_t ms = f.integer("ms", 0, 0, kMaxMs);
        if (f.problem()) return f.problem();
        // fetch_add returns the old value, so the new value is added again. From 0, ms 1500
        // answers {"clock_ms":1500}. With ms at most INT32_MAX, the nanoseconds stay near 2.1e15
        // and fit int64_t.
        const int64_t now = clock_moved_->fetch_add(ms * 1'000'000) + ms * 1'000'000;
        write_line(dump_compact(OrderedJson{{"clock_ms", now / 1'000'000}}));
    } else if (what == "release_core") {
        // The next lines are read once the lock is free again.
        if (core_release_) {
            core_release_->set_value();
            // Waits until the holding thread has left its lock scope and set released.
            core_released_.wait();
            core_release_.reset();
        }
    } else if (what == "advance_clock") {
        // Reached only when clock_moved_ is null, since a stepped clock is taken by the branch
        // above.
        return "the workers' clock is not stepped (SK_APP_HOST_STEPPED_CLOCK=1)";
    } else {
        return "unknown `ctl`";
    }
    return std::nullopt;
}

}  // namespace sk::app
