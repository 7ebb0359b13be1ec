#pragma once
// A shell without a display: every window and tray operation is written to stdout as one JSON line
// instead of being performed, commands and control lines come from stdin, and a plain queue plays
// the main loop. See sk-app-host's main.cpp for the line formats.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/state/app_state.hpp"
#include "app/state/shell.hpp"

namespace sk::app {

class RecordingShell : public Shell {
  public:
    // The application once built (for the test control lines that set its flags).
    void attach(const AppPtr& app);
    // Gives the workers a clock that stands still until {"ctl":"advance_clock"} moves it, so a
    // test decides exactly how long a game ran.
    void use_stepped_clock(WorkerTimes& times);

    bool has_window() override;
    [[nodiscard]] std::optional<MonitorInfo> monitor() override;
    [[nodiscard]] std::optional<OuterSize> outer_size() override;
    void set_size(double logical_width, double logical_height) override;
    void set_position(int32_t physical_x, int32_t physical_y) override;
    void center() override;
    void show() override;
    void hide() override;
    void minimize() override;
    void unminimize() override;
    void focus() override;
    bool tray_host_present() override;
    void set_tray_label(std::string_view item_id, std::string_view text) override;
    [[nodiscard]] std::expected<void, std::error_code> open_uri(const std::string& uri) override;
    void pick_folder(std::string title, std::optional<std::string> start,
                     std::function<void(std::optional<std::string>)> done) override;
    bool emit(std::string_view event, const std::string& payload_json) override;
    void post(std::function<void()> fn) override;
    void exit(int code) override;
    [[nodiscard]] std::expected<void, std::string> run(
        ShellHandlers handlers, std::function<std::expected<void, std::string>()> setup) override;

  private:
    void write_line(const std::string& line);
    void record(std::string_view op);
    void read_stdin();
    void handle_line(const std::string& line);
    // Does what a control line asks; a line it cannot take (an unknown name, a field of the wrong
    // type) changes nothing and answers what was wrong.
    [[nodiscard]] std::optional<std::string> handle_ctl(const Json& ctl);
    // {"error":"<reason>: <line>"} for a stdin line the host does not take.
    void bad_line(std::string_view reason, const std::string& line);
    [[noreturn]] void end(int code);

    std::mutex out_mu_;
    std::mutex mu_;  // the fake desktop below
    bool window_ = true;
    std::optional<MonitorInfo> monitor_ = MonitorInfo{0, 0, 1920, 1040, 1.0};
    double last_w_ = 400, last_h_ = 630;
    bool tray_host_ = true;
    std::function<void(std::optional<std::string>)> picker_done_;

    std::mutex queue_mu_;
    std::condition_variable queue_cv_;
    std::deque<std::function<void()>> queue_;
    std::thread::id main_thread_;
    ShellHandlers handlers_;
    AppPtr app_;
    std::filesystem::path data_dir_;
    // A "hold_core" without a time: set by "release_core", which then waits for the lock's release.
    std::optional<std::promise<void>> core_release_;
    std::future<void> core_released_;
    // How far the stepped clock was moved, in nanoseconds; none when the workers read the real one.
    std::shared_ptr<std::atomic<int64_t>> clock_moved_;
};

}  // namespace sk::app
