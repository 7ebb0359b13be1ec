#pragma once
// The GTK shell's one object, shared by the files that build it: gtk_shell.cpp (the main loop,
// start-up, tray and folder picker), shell_window.cpp (the frameless window, its size, place and
// drag), shell_cover.cpp (the cover that hides the view until the page has painted),
// shell_view.cpp (the web view, the page's scheme and the navigation rules) and shell_bridge.cpp
// (commands from the page and events to it). Private to app/gtk.
#include <atomic>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/gtk/gtk_shell.hpp"
#include "app/gtk/tray.hpp"
#include "core/account/webview_folders.hpp"
#include "platform/open_url.hpp"

namespace sk::app::gtk::detail {

inline constexpr const char* kAppId = kDesktopAppId.data();
inline constexpr int kStartWidth = 400;
inline constexpr int kStartHeight = 630;
// The page's background (#181c23): the window shows it wherever the page has not painted yet.
inline constexpr GdkRGBA kPageBackground{0x18 / 255.0, 0x1c / 255.0, 0x23 / 255.0, 1.0};

class GtkShell;

// A page command waiting for its answer: the view's reply channel and the script context the
// answer is built in. Answered at most once, on the main thread; a command whose answer is
// dropped unanswered still releases the page's promise (rejected).
class PendingReply {
  public:
    PendingReply(GtkShell* shell, WebKitScriptMessageReply* reply, JSCContext* context)
        : shell_(shell),
          reply_(webkit_script_message_reply_ref(reply)),
          context_(JSC_CONTEXT(g_object_ref(context))) {}
    ~PendingReply();
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    // Main thread only.
    void answer(const CommandResult& result);

  private:
    static void release(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& envelope);

    GtkShell* shell_;
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    bool answered_ = false;
};

class GtkShell final : public Shell {
  public:
    explicit GtkShell(GtkShellOptions options)
        : options_(std::move(options)), main_thread_(std::this_thread::get_id()) {}

    bool has_window() override { return has_window_.load(); }
    [[nodiscard]] std::optional<MonitorInfo> monitor() override;
    [[nodiscard]] std::optional<OuterSize> outer_size() override;
    void set_size(double logical_width, double logical_height) override;
    void set_position(int32_t physical_x, int32_t physical_y) override;
    void center() override;
    void show() override {
        on_window([this](GtkWindow*) { show_window(); });
    }
    void hide() override {
        on_window([this](GtkWindow*) { hide_window(); });
    }
    void minimize() override {
        on_window([](GtkWindow* w) { gtk_window_iconify(w); });
    }
    void unminimize() override {
        on_window([](GtkWindow* w) { gtk_window_deiconify(w); });
    }
    void focus() override;
    bool tray_host_present() override { return tray_host_present_.load(); }
    void set_tray_label(std::string_view item_id, std::string_view text) override;
    [[nodiscard]] std::expected<void, std::error_code> open_uri(const std::string& uri) override {
        return start_url_opener(uri);
    }
    void pick_folder(std::string title, std::optional<std::string> start,
                     std::function<void(std::optional<std::string>)> done) override;
    bool emit(std::string_view event, const std::string& payload_json) override;
    void post(std::function<void()> fn) override;
    void exit(int code) override;
    [[nodiscard]] std::expected<void, std::string> run(
        ShellHandlers handlers, std::function<std::expected<void, std::string>()> setup) override;

  private:
    // gtk_shell.cpp: the main loop.
    bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
    static gboolean drain(gpointer self);
    [[noreturn]] void end_process(int code);

    // shell_window.cpp: the window around the view.
    [[nodiscard]] std::expected<void, std::string> build_window();
    void on_window(std::function<void(GtkWindow*)> op);
    void run_window_op(const std::function<void(GtkWindow*)>& op);
    void refresh_monitor();
    [[nodiscard]] std::optional<MonitorInfo> read_monitor() const;
    void start_window_move();
    void ask_place(int x, int y);
    void apply_size();
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self);

    // shell_cover.cpp: the window shows the page only once it has painted.
    [[nodiscard]] GtkWidget* make_cover();
    void ask_size(int w, int h);
    void show_window();
    void hide_window();
    void begin_change();
    void start_probe();
    void probe_painted();
    void page_ready();
    void reveal();
    void commit_change();
    void finish_commit();
    void configured(int x, int y, int w, int h);
    [[nodiscard]] cairo_surface_t* draw_view() const;
    void set_picture(cairo_surface_t* picture);
    void wait_for_mark();
    void stop_waiting_for_mark();
    [[nodiscard]] bool view_shows_mark() const;
    void remove_mark();
    static void on_probe_done(GObject* view, GAsyncResult* result, gpointer self);
    static void on_view_painted(GdkFrameClock*, gpointer self);
    static gboolean on_view_paint_timeout(gpointer self);
    static gboolean on_commit_timeout(gpointer self);
    static gboolean on_curtain_timeout(gpointer self);
    void drop_curtain();
    static gboolean draw_cover(GtkWidget* widget, cairo_t* cr, gpointer self);

    // shell_view.cpp: the web view, its page scheme and what it may navigate to.
    [[nodiscard]] std::expected<void, std::string> build_view();
    [[nodiscard]] WebKitWebContext* make_web_context();
    static void on_page_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer);
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                    gpointer) {
        return TRUE;
    }
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

    // shell_bridge.cpp: the page's command channel.
    [[nodiscard]] std::expected<void, std::string> connect_bridge(WebKitUserContentManager* content);
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);

    GtkShellOptions options_;
    ShellHandlers handlers_;
    std::thread::id main_thread_;

    std::mutex post_mu_;
    std::deque<std::function<void()>> posted_;
    bool drain_scheduled_ = false;

    std::atomic<bool> has_window_{false};
    std::atomic<bool> tray_host_present_{false};
    mutable std::mutex state_mu_;
    std::optional<MonitorInfo> monitor_;  // as last read on the main thread
    uint32_t width_ = kStartWidth;        // the size asked last, whole logical pixels
    uint32_t height_ = kStartHeight;

    GtkWidget* window_ = nullptr;
    // In a layout in the window: it has the size of the view asked for, which differs from the
    // window's while the window changes size.
    WebKitWebView* view_ = nullptr;

    // What the player sees of the window. It first appears with the page painted at its size,
    // its faces and pictures ready: until then it is mapped but invisible (an X server), or
    // covered in the page's background (elsewhere). A change of size goes from the old view to
    // the new one: the cover shows a picture of the old view while the view is laid out and
    // painted at the new size, then the window takes its new size and place at once, showing the
    // picture of the new view until GTK draws the view itself (on an X server a window of the
    // server's own, the curtain, covers the window manager's steps in between).
    enum class Stage {
        hidden,     // not mapped
        revealing,  // mapped, not yet visible: the page paints at the window's size
        shown,      // the view itself is on the screen
        changing,   // the cover shows the old view; the view is painted at the new size
    };
    Stage stage_ = Stage::hidden;
    int want_w_ = kStartWidth;  // the size asked last, whole logical pixels
    int want_h_ = kStartHeight;
    std::optional<std::pair<int, int>> want_pos_;  // the place asked last, logical pixels
    int shown_w_ = 0;                              // the size the window shows on the screen
    int shown_h_ = 0;
    GtkWidget* cover_ = nullptr;
    cairo_surface_t* picture_ = nullptr;  // what the cover draws (none: the page's background)
    // Which probe answers for the size asked last, and whether one is running.
    unsigned probe_generation_ = 0;
    bool probe_running_ = false;
    gulong view_paint_handler_ = 0;
    guint view_paint_timeout_ = 0;
    // The new size and place asked of the window manager; GTK draws nothing until it is there.
    bool committing_ = false;
    guint commit_timeout_ = 0;
    // The server's window with the old picture above the window while it gets smaller (0: none).
    unsigned long curtain_ = 0;
    guint curtain_timeout_ = 0;
    std::unique_ptr<Tray> tray_;
};

}  // namespace sk::app::gtk::detail
