#include "app/gtk/gtk_shell.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "app/gtk/bridge.hpp"
#include "app/gtk/tray.hpp"
#include "core/base/json.hpp"
#include "platform/open_url.hpp"

namespace sk::app::gtk {

namespace {

constexpr const char* kAppId = "local.skelmont.launcher";
constexpr int kStartWidth = 400;
constexpr int kStartHeight = 630;
// The page's background (#181c23): the window shows it wherever the page has not painted yet.
constexpr GdkRGBA kPageBackground{0x18 / 255.0, 0x1c / 255.0, 0x23 / 255.0, 1.0};
// Runs in the page until it may be shown: it has the size the window was given, the faces and the
// page's own pictures of what it shows are ready, and it has painted two frames since. Deadlines
// (a frame budget, then 3 s for fonts and pictures) keep a page that never gets there from keeping
// the window covered.
constexpr const char* kPaintedProbe =
    "const frame = () => new Promise((r) => requestAnimationFrame(r));"
    "await frame();"
    "for (let i = 0; i < 120 && (innerWidth !== w || innerHeight !== h); i++) await frame();"
    "void document.body.offsetWidth;"  // lays the page out, so the fonts it needs are asked for
    "const base = new URL('.', location.href).href;"
    "const urls = new Set();"
    "for (const el of document.querySelectorAll('body *')) {"
    "  if (!el.getClientRects().length) continue;"
    "  if (el instanceof HTMLImageElement && el.currentSrc) urls.add(el.currentSrc);"
    "  for (const m of getComputedStyle(el).backgroundImage.matchAll(/url\\(\"?([^\")]+)\"?\\)/g)) "
    "urls.add(m[1]);"
    "}"
    "const pictures = [...urls].filter((u) => u.startsWith(base)).map((u) => {"
    "  const img = new Image(); img.src = u; return img.decode().catch(() => {}); });"
    "await Promise.race([Promise.all([document.fonts.ready, ...pictures]),"
    "  new Promise((r) => setTimeout(r, 3000))]);"
    "await frame(); await frame();"
    "return true;";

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
        on_window([this](GtkWindow* w) {
            gtk_widget_show(GTK_WIDGET(w));
            if (cover_ && gtk_widget_get_visible(cover_)) probe_painted();
        });
    }
    void hide() override {
        on_window([](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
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
    [[nodiscard]] std::expected<void, int> open_uri(const std::string& uri) override {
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
    bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
    void on_window(std::function<void(GtkWindow*)> op);
    static gboolean drain(gpointer self);
    [[noreturn]] void end_process(int code);
    [[nodiscard]] std::expected<void, std::string> build_window();
    void refresh_monitor();
    [[nodiscard]] std::optional<MonitorInfo> read_monitor() const;
    void start_window_move();
    void run_window_op(const std::function<void(GtkWindow*)>& op);
    void raise_cover();
    void release_held_ops();
    void probe_painted();
    static void on_cover_painted(GdkFrameClock*, gpointer self);
    static gboolean on_cover_timeout(gpointer self);
    static void on_view_allocated(GtkWidget*, GdkRectangle* allocation, gpointer self);
    static void on_probe_done(GObject* view, GAsyncResult* result, gpointer self);
    static gboolean draw_cover(GtkWidget* widget, cairo_t* cr, gpointer);

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self);
    static void on_page_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer);
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                    gpointer) {
        return TRUE;
    }
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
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
    WebKitWebView* view_ = nullptr;
    // Drawn over the view in the page's background from start-up until the page has painted its
    // first view, and again while the window changes size for another view: no frame shows the
    // old view at the new size, the new view at the old size, or a view before it is painted.
    GtkWidget* cover_ = nullptr;
    // Window operations wait here while a newly raised cover has not been painted yet.
    bool holding_ = false;
    std::deque<std::function<void(GtkWindow*)>> held_;
    gulong paint_handler_ = 0;
    guint hold_timeout_ = 0;
    // The size the page is being painted at, and which probe answers for it.
    int target_w_ = kStartWidth;
    int target_h_ = kStartHeight;
    unsigned probe_generation_ = 0;
    bool probe_running_ = false;
    std::unique_ptr<Tray> tray_;
};

// ---- replies ----

PendingReply::~PendingReply() {
    if (answered_) return;
    // Dropped without an answer, maybe on a worker thread: the page still hears back, and the
    // references are given up on the main thread, where the view lives.
    WebKitScriptMessageReply* reply = reply_;
    JSCContext* context = context_;
    std::string envelope = reply_envelope(std::unexpected(std::string("sem resposta")));
    shell_->post([reply, context, envelope] { release(reply, context, envelope); });
}

void PendingReply::answer(const CommandResult& result) {
    if (answered_) return;
    answered_ = true;
    release(reply_, context_, reply_envelope(result));
}

void PendingReply::release(WebKitScriptMessageReply* reply, JSCContext* context,
                           const std::string& envelope) {
    JSCValue* value = jsc_value_new_from_json(context, envelope.c_str());
    if (value) {
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    } else {
        webkit_script_message_reply_return_error_message(reply, "sem resposta");
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
}

// ---- the main loop ----

void GtkShell::post(std::function<void()> fn) {
    std::lock_guard lock(post_mu_);
    posted_.push_back(std::move(fn));
    if (!drain_scheduled_) {
        drain_scheduled_ = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, drain, this, nullptr);
    }
}

gboolean GtkShell::drain(gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(shell->post_mu_);
            if (shell->posted_.empty()) {
                shell->drain_scheduled_ = false;
                return G_SOURCE_REMOVE;
            }
            fn = std::move(shell->posted_.front());
            shell->posted_.pop_front();
        }
        fn();
    }
}

void GtkShell::exit(int code) {
    if (on_main_thread()) end_process(code);
    post([this, code] { end_process(code); });
}

void GtkShell::end_process(int code) {
    // Worker threads may still run: no destructor of ours or of the libraries runs after this.
    if (tray_) tray_->remove_icon_file();
    std::fflush(nullptr);
    ::_exit(code);
}

[[nodiscard]] std::expected<void, std::string> GtkShell::run(
    ShellHandlers handlers, std::function<std::expected<void, std::string>()> setup) {
    main_thread_ = std::this_thread::get_id();
    handlers_ = std::move(handlers);
    // The program name sets the window class and the view's data folders; set before GTK starts.
    g_set_prgname(kAppId);
    g_set_application_name("Skelmont");
    if (!gtk_init_check(nullptr, nullptr))
        return std::unexpected("nao foi possivel abrir a tela (DISPLAY ou WAYLAND_DISPLAY)");
    gdk_set_program_class(kAppId);  // after GTK's start, which sets it: WM_CLASS = the desktop entry's
    // The page is dark: what GTK draws for it (the folder picker, the list of a choice) is dark too.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    if (auto built = build_window(); !built) return built;

    auto tray = Tray::create({.menu =
                                  [this](std::string_view id) {
                                      if (handlers_.tray_menu) handlers_.tray_menu(id);
                                  },
                              .host = [this](bool present) { tray_host_present_ = present; }});
    if (!tray) return std::unexpected(tray.error());
    tray_ = std::move(*tray);

    if (setup) {
        if (auto ready = setup(); !ready) {
            tray_->remove_icon_file();
            return ready;
        }
    }
    webkit_web_view_load_uri(view_, options_.start_uri.c_str());
    gtk_main();
    end_process(0);
}

// ---- the window ----

[[nodiscard]] std::expected<void, std::string> GtkShell::build_window() {
    // Cookies, cache and the page's local storage live in the user's folders under the
    // application's id, never in a shared place.
    std::string data_dir = std::string(g_get_user_data_dir()) + "/" + kAppId + "/webview";
    std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + kAppId + "/webview";
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context, std::string(kPageScheme).c_str(), on_page_request, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string page_pattern = std::string(kPageRoot) + "*";
    const char* allow[] = {page_pattern.c_str(), nullptr};
    WebKitUserScript* bridge =
        webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_script_unref(bridge);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler,
                                                                                nullptr))
        return std::unexpected("nao foi possivel abrir o canal de comandos da pagina");
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                     G_CALLBACK(on_message), this);

    WebKitSettings* settings = webkit_settings_new_with_settings(
        "enable-developer-extras", FALSE, "allow-file-access-from-file-urls", FALSE,
        "allow-universal-access-from-file-urls", FALSE, "allow-top-navigation-to-data-urls", FALSE,
        "javascript-can-open-windows-automatically", FALSE, "enable-back-forward-navigation-gestures", FALSE,
        "enable-write-console-messages-to-stdout", FALSE, nullptr);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                         content, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_object_unref(context);
    webkit_web_view_set_background_color(view_, &kPageBackground);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_widget_set_name(window_, "main");
    gtk_window_set_role(window, "main");
    gtk_window_set_title(window, "Skelmont");
    gtk_window_set_decorated(window, FALSE);
    // Resizable for GTK, fixed for the player: set_size pins the minimum and maximum to the view's
    // size. A window that is not resizable takes its content's natural size instead, and the web
    // view's natural size follows the page's last layout, so such a window never gets smaller.
    gtk_window_set_resizable(window, TRUE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (GdkPixbuf* icon = draw_launcher_icon(128)) {
        gtk_window_set_icon(window, icon);
        g_object_unref(icon);
    }
    // The window's own background is the page's, for whatever GTK draws before the view does.
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window#main { background-color: #181c23; }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    gtk_widget_set_size_request(GTK_WIDGET(view_), kStartWidth, kStartHeight);
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view_));
    cover_ = gtk_drawing_area_new();
    g_signal_connect(cover_, "draw", G_CALLBACK(draw_cover), nullptr);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), cover_);
    gtk_container_add(GTK_CONTAINER(window_), overlay);
    gtk_widget_show_all(overlay);
    g_signal_connect(view_, "size-allocate", G_CALLBACK(on_view_allocated), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    gtk_widget_realize(window_);
    // The X server fills what it exposes (a map, a larger size) with this colour before GTK draws.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_rgba(gtk_widget_get_window(window_), &kPageBackground);
    G_GNUC_END_IGNORE_DEPRECATIONS
    has_window_ = true;
    refresh_monitor();
    return {};
}

void GtkShell::on_window(std::function<void(GtkWindow*)> op) {
    post([this, op = std::move(op)] { run_window_op(op); });
}

void GtkShell::run_window_op(const std::function<void(GtkWindow*)>& op) {
    if (!window_) return;
    if (holding_) {
        held_.push_back(op);
        return;
    }
    op(GTK_WINDOW(window_));
    refresh_monitor();
}

// ---- the cover ----

gboolean GtkShell::draw_cover(GtkWidget*, cairo_t* cr, gpointer) {
    gdk_cairo_set_source_rgba(cr, &kPageBackground);
    cairo_paint(cr);
    return TRUE;
}

// Covers the view; on a mapped window the window operations after this one wait until the cover
// is on the screen.
void GtkShell::raise_cover() {
    ++probe_generation_;  // a probe under way answers for the old size
    if (gtk_widget_get_visible(cover_)) return;
    gtk_widget_show(cover_);
    if (!gtk_widget_get_mapped(window_)) return;  // nothing on the screen to hide yet
    GdkFrameClock* clock = gtk_widget_get_frame_clock(window_);
    if (!clock) return;
    holding_ = true;
    paint_handler_ = g_signal_connect(clock, "after-paint", G_CALLBACK(on_cover_painted), this);
    gtk_widget_queue_draw(cover_);
    // Should no frame come (the window manager unmapped the window meanwhile), go on regardless.
    hold_timeout_ = g_timeout_add(300, on_cover_timeout, this);
}

void GtkShell::on_cover_painted(GdkFrameClock*, gpointer self) {
    static_cast<GtkShell*>(self)->release_held_ops();
}

gboolean GtkShell::on_cover_timeout(gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    shell->hold_timeout_ = 0;
    shell->release_held_ops();
    return G_SOURCE_REMOVE;
}

void GtkShell::release_held_ops() {
    if (paint_handler_) {
        if (GdkFrameClock* clock = gtk_widget_get_frame_clock(window_))
            g_signal_handler_disconnect(clock, paint_handler_);
        paint_handler_ = 0;
    }
    if (hold_timeout_) {
        g_source_remove(hold_timeout_);
        hold_timeout_ = 0;
    }
    holding_ = false;
    while (!held_.empty() && !holding_) {
        auto op = std::move(held_.front());
        held_.pop_front();
        op(GTK_WINDOW(window_));
        refresh_monitor();
    }
    // Should the new size not reach the view (a window manager that keeps the old one), the cover
    // still goes once the page has painted.
    if (!holding_ && gtk_widget_get_visible(cover_) && gtk_widget_get_mapped(window_)) probe_painted();
}

void GtkShell::on_view_allocated(GtkWidget*, GdkRectangle*, gpointer self) {
    // The probe itself waits for the page to reach the size asked (within its frame budget, should
    // the window manager give another one).
    auto* shell = static_cast<GtkShell*>(self);
    if (gtk_widget_get_visible(shell->cover_) && gtk_widget_get_mapped(shell->window_))
        shell->probe_painted();
}

// Asks the page to report two painted frames at the window's new size; the cover goes once it has.
void GtkShell::probe_painted() {
    if (probe_running_ || !gtk_widget_get_visible(cover_)) return;
    probe_running_ = true;
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "w", g_variant_new_int32(target_w_));
    g_variant_builder_add(&args, "{sv}", "h", g_variant_new_int32(target_h_));
    auto* ticket = new std::pair<GtkShell*, unsigned>(this, probe_generation_);
    webkit_web_view_call_async_javascript_function(view_, kPaintedProbe, -1, g_variant_builder_end(&args),
                                                   nullptr, nullptr, nullptr, on_probe_done, ticket);
}

void GtkShell::on_probe_done(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::pair<GtkShell*, unsigned>> ticket(
        static_cast<std::pair<GtkShell*, unsigned>*>(data));
    GtkShell* shell = ticket->first;
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value) g_object_unref(value);
    if (error) g_error_free(error);
    shell->probe_running_ = false;
    if (ticket->second != shell->probe_generation_) {
        // The size changed meanwhile: ask again for the new one.
        shell->probe_painted();
        return;
    }
    // A page that failed to answer, or never reached the size, is shown as it is rather than never.
    gtk_widget_hide(shell->cover_);
}

[[nodiscard]] std::optional<MonitorInfo> GtkShell::read_monitor() const {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GdkMonitor* monitor = nullptr;
    if (window_ && gtk_widget_get_window(window_))
        monitor = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(window_));
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) return std::nullopt;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    if (area.width <= 0 || area.height <= 0) return std::nullopt;
    return MonitorInfo{area.x * scale, area.y * scale, static_cast<uint32_t>(area.width * scale),
                       static_cast<uint32_t>(area.height * scale), static_cast<double>(scale)};
}

void GtkShell::refresh_monitor() {
    auto now = read_monitor();
    std::lock_guard lock(state_mu_);
    monitor_ = now;
}

[[nodiscard]] std::optional<MonitorInfo> GtkShell::monitor() {
    if (on_main_thread() && has_window_) refresh_monitor();
    std::lock_guard lock(state_mu_);
    return monitor_;
}

[[nodiscard]] std::optional<OuterSize> GtkShell::outer_size() {
    if (!has_window_) return std::nullopt;
    std::lock_guard lock(state_mu_);
    // The window has no frame: its outer size is the size asked last, in physical pixels.
    double scale = monitor_ ? monitor_->scale_factor : 1.0;
    return OuterSize{static_cast<uint32_t>(std::lround(width_ * scale)),
                     static_cast<uint32_t>(std::lround(height_ * scale))};
}

void GtkShell::set_size(double logical_width, double logical_height) {
    if (!std::isfinite(logical_width) || !std::isfinite(logical_height)) return;
    // GTK sizes windows in whole logical pixels.
    auto whole = [](double v) { return static_cast<int>(std::clamp(std::lround(v), 1L, 32767L)); };
    int w = whole(logical_width), h = whole(logical_height);
    {
        std::lock_guard lock(state_mu_);
        width_ = w;
        height_ = h;
    }
    post([this, w, h] {
        if (!window_) return;
        // Another size means another view (or scale): cover the view before the window changes.
        GtkAllocation now;
        gtk_widget_get_allocation(GTK_WIDGET(view_), &now);
        if (!gtk_widget_get_mapped(window_) || now.width != w || now.height != h) {
            target_w_ = w;
            target_h_ = h;
            raise_cover();
        }
        run_window_op([this, w, h](GtkWindow* window) {
            // Exactly the view's size, smaller as well as larger.
            GdkGeometry hints{};
            hints.min_width = hints.max_width = w;
            hints.min_height = hints.max_height = h;
            gtk_window_set_geometry_hints(window, nullptr, &hints,
                                          GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
            gtk_widget_set_size_request(GTK_WIDGET(view_), w, h);
            gtk_window_resize(window, w, h);
        });
    });
}

void GtkShell::set_position(int32_t physical_x, int32_t physical_y) {
    on_window([this, physical_x, physical_y](GtkWindow* window) {
        double scale;
        {
            std::lock_guard lock(state_mu_);
            scale = monitor_ ? monitor_->scale_factor : 1.0;
        }
        gtk_window_move(window, static_cast<int>(std::floor(physical_x / scale)),
                        static_cast<int>(std::floor(physical_y / scale)));
    });
}

void GtkShell::center() {
    on_window([this](GtkWindow* window) {
        auto m = read_monitor();
        if (!m) return;
        int w, h;
        {
            std::lock_guard lock(state_mu_);
            w = static_cast<int>(width_);
            h = static_cast<int>(height_);
        }
        double s = m->scale_factor;
        int ax = static_cast<int>(m->x / s), ay = static_cast<int>(m->y / s);
        int aw = static_cast<int>(m->width / s), ah = static_cast<int>(m->height / s);
        gtk_window_move(window, ax + std::max(0, (aw - w) / 2), ay + std::max(0, (ah - h) / 2));
    });
}

void GtkShell::focus() {
    on_window([](GtkWindow* window) {
        guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
        // With the server's time the window manager does not take the request for focus stealing.
        if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window)); gw && GDK_IS_X11_WINDOW(gw))
            time = gdk_x11_get_server_time(gw);
#endif
        gtk_window_present_with_time(window, time);
    });
}

void GtkShell::start_window_move() {
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(window_)));
    if (!pointer) return;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
}

gboolean GtkShell::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    if (shell->handlers_.window_close_requested) shell->handlers_.window_close_requested();
    return TRUE;  // the window stays; the close rule decides what happens
}

gboolean GtkShell::on_configure(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkShell*>(self)->refresh_monitor();
    return FALSE;
}

// ---- tray and picker ----

void GtkShell::set_tray_label(std::string_view item_id, std::string_view text) {
    post([this, id = std::string(item_id), label = std::string(text)] {
        if (tray_) tray_->set_label(id, label);
    });
}

namespace {

struct PickRequest {
    std::function<void(std::optional<std::string>)> done;
};

void on_pick_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<PickRequest> request(static_cast<PickRequest*>(data));
    std::optional<std::string> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))) {
            if (char* path = g_file_get_path(file)) {
                chosen = path;
                g_free(path);
            }
            g_object_unref(file);
        }
    }
    // The dialog is released after its signal has returned.
    g_idle_add(
        [](gpointer d) -> gboolean {
            g_object_unref(d);
            return G_SOURCE_REMOVE;
        },
        dialog);
    request->done(std::move(chosen));
}

}  // namespace

void GtkShell::pick_folder(std::string title, std::optional<std::string> start,
                           std::function<void(std::optional<std::string>)> done) {
    post([this, title = std::move(title), start = std::move(start), done = std::move(done)]() mutable {
        if (!window_) {
            done(std::nullopt);
            return;
        }
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            title.c_str(), GTK_WINDOW(window_), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        if (start && !start->empty()) {
            GFile* folder = g_file_new_for_path(start->c_str());
            gtk_file_chooser_set_current_folder_file(GTK_FILE_CHOOSER(dialog), folder, nullptr);
            g_object_unref(folder);
        }
        g_signal_connect(dialog, "response", G_CALLBACK(on_pick_response), new PickRequest{std::move(done)});
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    });
}

// ---- the page ----

bool GtkShell::emit(std::string_view event, const std::string& payload_json) {
    if (!has_window_) return false;
    post([this, name = std::string(event), text = payload_json] {
        if (!view_) return;
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(name.c_str()));
        g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(text.c_str()));
        webkit_web_view_call_async_javascript_function(view_, kEmitFunction, -1, g_variant_builder_end(&args),
                                                       nullptr, nullptr, nullptr, nullptr, nullptr);
    });
    return true;
}

void GtkShell::on_page_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    PageAnswer answer =
        answer_page_request(shell->options_.files, webkit_uri_scheme_request_get_uri(request));
    GInputStream* body = g_memory_input_stream_new_from_data(
        answer.body.data(), static_cast<gssize>(answer.body.size()), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(body, static_cast<gint64>(answer.body.size()));
    webkit_uri_scheme_response_set_status(response, answer.status, answer.status == 200 ? "OK" : "Not Found");
    std::string type(answer.content_type);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", std::string(kPagePolicy).c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(body);
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            // The view never leaves the embedded page: a link, a form, a script or a dropped file
            // that points anywhere else is refused (the page opens addresses through a command).
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (uri && inside_page(uri))
                webkit_policy_decision_use(decision);
            else
                webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        default:
            return FALSE;
    }
}

gboolean GtkShell::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                              gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    // Only the embedded page may speak to the application; a message from any other document is
    // dropped unread.
    const char* uri = shell->view_ ? webkit_web_view_get_uri(shell->view_) : nullptr;
    if (!uri || !inside_page(uri)) return FALSE;

    char* text = jsc_value_to_json(value, 0);
    PageMessage message = read_page_message(text ? text : "");
    g_free(text);
    switch (message.kind) {
        case PageMessage::Kind::drag:
            shell->start_window_move();
            return FALSE;
        case PageMessage::Kind::invalid:
            return FALSE;
        case PageMessage::Kind::command:
            break;
    }
    auto pending = std::make_shared<PendingReply>(shell, reply, jsc_value_get_context(value));
    if (!shell->handlers_.invoke) {
        pending->answer(std::unexpected(std::string("comando desconhecido: ") + message.name));
        return TRUE;
    }
    Reply answer = [shell, pending](CommandResult result) {
        shell->post([pending, result = std::move(result)] { pending->answer(result); });
    };
    shell->handlers_.invoke(std::move(message.name), std::move(message.args), std::move(answer));
    return TRUE;
}

}  // namespace

std::unique_ptr<Shell> make_gtk_shell(GtkShellOptions options) {
    return std::make_unique<GtkShell>(std::move(options));
}

}  // namespace sk::app::gtk
