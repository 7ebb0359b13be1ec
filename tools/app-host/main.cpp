// sk-app-host: the desktop application without a window, for tests and the page's end-to-end
// harness. It runs the launcher's desktop start-up (data folder, settings, leftovers, instance
// guard, setup) and then speaks JSON lines, one compact object per line, flushed at once.
//
//   sk-app-host [--self PATH] [--vc-url URL] [--vc-root PEM_FILE]
//
// stdout:  {"ready":true} once started; answers {"id":N,"ok":true,"value":V} or
//          {"id":N,"ok":false,"error":"TEXT"}; events {"event":"NAME","payload":P}; recorded window
//          and tray operations {"shell":"show"|"hide"|"minimize"|"unminimize"|"focus"|"center"},
//          {"shell":"set_size","w":W,"h":H}, {"shell":"set_position","x":X,"y":Y},
//          {"shell":"tray_label","id":ID,"text":T}, {"shell":"open_uri","uri":U},
//          {"shell":"pick_folder","title":T,"start":PATH_OR_NULL}, {"shell":"exit","code":C}.
// stdin:   {"id":N,"cmd":"NAME","args":{...}} (args may be absent), and control lines that script
//          the fake desktop (no answer): {"ctl":"monitor","x":0,"y":0,"w":1920,"h":1040,"scale":1},
//          {"ctl":"no_monitor"}, {"ctl":"no_window"}, {"ctl":"picker_answer","path":P_OR_NULL},
//          {"ctl":"window_close"}, {"ctl":"tray_menu","id":ID}, {"ctl":"tray_click","button":B},
//          {"ctl":"tray_host","present":BOOL}, {"ctl":"wake"}.
//          Test hooks on the application's state: {"ctl":"set_busy","value":BOOL},
//          {"ctl":"set_cancel","value":BOOL}, {"ctl":"set_launch_state","value":"Idle|Launching|Running"},
//          {"ctl":"hold_core","ms":N} (the core lock is held for N ms, taken before the next line
//          is read; without "ms" it is held until {"ctl":"release_core"}, after which the next line
//          is read once the lock is free), {"ctl":"state"}
//          (writes {"state":{"busy":B,"cancel":B,"launch_state":S}}),
//          {"ctl":"advance_clock","ms":N} (with SK_APP_HOST_STEPPED_CLOCK: moves the workers' clock
//          N ms on and writes {"clock_ms":TOTAL}).
//          A line the host cannot take (not a JSON object, a command line without a text "cmd", a
//          control line of an unknown name or with a field of the wrong type or out of its range)
//          changes nothing and writes {"error":"WHAT: LINE"}; the host reads on. A command's
//          "args" go to the command table as the page's would (absent or null: {}).
// End of stdin: exit 0.
//
// Environment read by this host only, so tests never wait for the fixed times of the workers:
//   SK_APP_HOST_STEPPED_CLOCK=1  the workers' clock stands still until "advance_clock" moves it (a
//                             game the test ends after moving it 31000 ms ran 31 s for the DX11 retry)
//   SK_APP_HOST_HANDOFF_MS    how long a started game has to take its code
//   SK_APP_HOST_WEB_LOGIN_MS  how long a browser sign-in waits
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/startup/startup.hpp"
#include "core/base/text.hpp"
#include "platform/console.hpp"
#include "tools/app-host/recording_shell.hpp"

namespace {

// A positive number from the environment; none when unset. False when it is set but unusable.
bool env_number(const char* name, std::optional<double>& out) {
    const char* text = std::getenv(name);
    if (!text) return true;
    char* end = nullptr;
    double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(v > 0)) {
        std::fprintf(stderr, "sk-app-host: %s must be a positive number\n", name);
        return false;
    }
    out = v;
    return true;
}

bool read_worker_times(sk::app::WorkerTimes& times, sk::app::RecordingShell& shell) {
    std::optional<double> handoff_ms, web_login_ms;
    if (!env_number("SK_APP_HOST_HANDOFF_MS", handoff_ms) ||
        !env_number("SK_APP_HOST_WEB_LOGIN_MS", web_login_ms))
        return false;
    if (const char* stepped = std::getenv("SK_APP_HOST_STEPPED_CLOCK");
        stepped && std::string(stepped) == "1")
        shell.use_stepped_clock(times);
    if (handoff_ms) times.handoff.take_code = std::chrono::milliseconds(static_cast<int64_t>(*handoff_ms));
    if (web_login_ms) times.web_login_limit = std::chrono::milliseconds(static_cast<int64_t>(*web_login_ms));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bool restarted = sk::app::take_restarted_marker();
    sk::prepare_std_streams();

    sk::app::DesktopStart start;
    start.restarted = restarted;
    for (int i = 1; i < argc; ++i) start.args.push_back(sk::lossy_utf8(argv[i]));
    for (size_t i = 0; i < start.args.size(); ++i) {
        const std::string& a = start.args[i];
        bool has_value = i + 1 < start.args.size();
        if (a == "--self" && has_value) {
            start.self_exe = start.args[++i];
        } else if (a == "--vc-url" && has_value) {
            start.vc_url = start.args[++i];
        } else if (a == "--vc-root" && has_value) {
            start.vc_root = start.args[++i];
        } else {
            std::fprintf(stderr, "sk-app-host: unknown option %s\n", a.c_str());
            return 2;
        }
    }

    sk::app::RecordingShell shell;
    if (!read_worker_times(start.times, shell)) return 2;

    start.on_app_built = [&shell](const sk::app::AppPtr& app) { shell.attach(app); };
    return sk::app::run_desktop(shell, std::move(start));
}
