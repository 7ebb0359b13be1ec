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
//          is read), {"ctl":"state"} (writes {"state":{"busy":B,"cancel":B,"launch_state":S}}).
// End of stdin: exit 0.
#include <cstdio>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "core/src/text.hpp"
#include "platform/console.hpp"
#include "tools/app-host/recording_shell.hpp"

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
    start.on_app_built = [&shell](const sk::app::AppPtr& app) { shell.attach(app); };
    return sk::app::run_desktop(shell, std::move(start));
}
