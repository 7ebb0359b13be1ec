// How the window shows the page only once it has painted (the stages in shell_impl.hpp): the probe
// that asks the page whether its view is complete at the size asked, the window kept invisible
// until then at its first showing, and the cover with a picture of the old view while the view
// changes size, then the new size and place taken at once, a window of the server's own hiding
// the steps the window manager takes on the way.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "app/gtk/shell_impl.hpp"
#include "app/gtk/x11_window.hpp"

namespace sk::app::gtk::detail {

namespace {

// Runs in the page until its view is complete: it has the size asked (w x h), every face the
// page declares is loaded (every weight, the icon font), every picture of the view shown is
// decoded (an image element's own, and the page's own background pictures), and the page has them
// all. Then it puts a mark in the view's top left pixel (the colour `mark`, near black):
// a frame of the view that shows the mark was laid out and painted after all of the above.
// Deadlines (a frame budget for the size, 10 s for faces and pictures, 15 s in all: generous, for
// a loaded machine) keep a page that never gets there from keeping the window hidden.
constexpr const char* kPaintedProbe =
    "const frame = () => new Promise((r) => requestAnimationFrame(r));"
    "const after = (ms) => new Promise((r) => setTimeout(r, ms));"
    "const base = new URL('.', location.href).href;"
    "const decoded = (img) => img.decode().catch(() => {});"
    "const pictures = () => {"
    "  const waits = [];"
    "  const urls = new Set();"
    "  for (const el of document.querySelectorAll('*')) {"
    "    if (!el.getClientRects().length) continue;"  // not part of the view shown
    "    if (el instanceof HTMLImageElement) {"
    "      if (el.getAttribute('src')) waits.push(decoded(el));"
    "      continue;"
    "    }"
    "    const css = getComputedStyle(el).backgroundImage;"
    "    for (const m of css.matchAll(/url\\(\"?([^\")]+)\"?\\)/g)) urls.add(m[1]);"
    "  }"
    "  for (const u of urls) {"
    "    if (!u.startsWith(base)) continue;"
    "    const img = new Image();"
    "    img.src = u;"
    "    waits.push(decoded(img));"
    "  }"
    "  return waits;"
    "};"
    "const ready = async () => {"
    "  for (let i = 0; i < 120 && (innerWidth !== w || innerHeight !== h); i++) await frame();"
    "  const faces = [...document.fonts].map((f) => f.load().catch(() => {}));"
    "  const limit = after(10000);"
    "  await Promise.race([Promise.all([...faces, ...pictures()]).then(() => document.fonts.ready), limit]);"
    // The page may have put new pictures in meanwhile (it draws again what it learns late).
    "  const loading = (i) => i.getAttribute('src') && !i.complete && i.getClientRects().length;"
    "  const late = [...document.images].filter(loading);"
    "  if (late.length) await Promise.race([Promise.all(pictures()), limit]);"
    "};"
    "await Promise.race([ready(), after(15000)]);"
    "let dot = document.querySelector('[data-sk-painted]');"
    "if (!dot) {"
    "  dot = document.createElement('div');"
    "  dot.setAttribute('data-sk-painted', '');"
    "  dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;margin:0;padding:0;border:0;"
    "zoom:1;z-index:2147483647;pointer-events:none';"
    "  document.documentElement.append(dot);"
    "}"
    "dot.style.background = mark;"
    "return true;";

// Takes the mark away once the window shows the view.
constexpr const char* kRemoveMark = "document.querySelector('[data-sk-painted]')?.remove();";

// Two marks, taken in turn, so that the mark of a probe before never answers for this one.
constexpr std::array<std::array<int, 3>, 2> kMarks{{{1, 2, 3}, {3, 2, 1}}};

// How long the view's frame with the mark may take to reach GTK (the page's first frame with all
// its faces and pictures, slow on a loaded machine), and the window manager to give the window its
// new size, before the window goes on without.
constexpr guint kMarkWaitMs = 15000;
constexpr guint kCommitWaitMs = 1000;
// How long the old picture may stay above the window at most, should the window manager never
// give the window the place asked.
constexpr guint kCurtainWaitMs = 5000;

}  // namespace

GtkWidget* GtkShell::make_cover() {
    cover_ = gtk_drawing_area_new();
    g_signal_connect(cover_, "draw", G_CALLBACK(draw_cover), this);
    return cover_;
}

gboolean GtkShell::draw_cover(GtkWidget*, cairo_t* cr, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    gdk_cairo_set_source_rgba(cr, &kPageBackground);
    cairo_paint(cr);
    if (shell->picture_) {
        cairo_set_source_surface(cr, shell->picture_, 0, 0);
        cairo_paint(cr);
    }
    return TRUE;
}

// The view as GTK draws it now, at the view's size, on a surface like the window's (on an X
// server, a pixmap the server can fill the window with).
cairo_surface_t* GtkShell::draw_view() const {
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(view_), &a);
    GdkWindow* native = gtk_widget_get_window(window_);
    if (!native || a.width <= 1 || a.height <= 1) return nullptr;
    cairo_surface_t* picture =
        gdk_window_create_similar_surface(native, CAIRO_CONTENT_COLOR, a.width, a.height);
    cairo_t* cr = cairo_create(picture);
    gdk_cairo_set_source_rgba(cr, &kPageBackground);
    cairo_paint(cr);
    gtk_widget_draw(GTK_WIDGET(view_), cr);
    cairo_destroy(cr);
    cairo_surface_flush(picture);
    return picture;
}

void GtkShell::set_picture(cairo_surface_t* picture) {
    if (picture_) cairo_surface_destroy(picture_);
    picture_ = picture;
}

// ---- what the application asks ----

void GtkShell::ask_size(int w, int h) {
    // A window on its way to the size before shows that view first, then this one.
    if (committing_) finish_commit();
    want_w_ = w;
    want_h_ = h;
    switch (stage_) {
        case Stage::hidden:
            apply_size();
            return;
        case Stage::revealing:
            apply_size();
            start_probe();
            return;
        case Stage::shown:
            if (w != shown_w_ || h != shown_h_) begin_change();
            return;
        case Stage::changing:
            gtk_widget_set_size_request(GTK_WIDGET(view_), w, h);
            start_probe();
            return;
    }
}

void GtkShell::show_window() {
    if (stage_ != Stage::hidden) {
        gtk_widget_show(window_);
        return;
    }
    apply_size();
    if (want_pos_) gtk_window_move(GTK_WINDOW(window_), want_pos_->first, want_pos_->second);
    stage_ = Stage::revealing;
    GdkWindow* native = gtk_widget_get_window(window_);
    if (x11_can_make_invisible(native)) {
        x11_set_invisible(native, true);
    } else {
        // No way to keep a mapped window off the screen: it shows the page's background until the
        // page has painted.
        set_picture(nullptr);
        gtk_widget_show(cover_);
    }
    gtk_widget_show(window_);
    start_probe();
}

void GtkShell::hide_window() {
    if (committing_) finish_commit();
    drop_curtain();
    stop_waiting_for_mark();
    if (stage_ == Stage::changing) {
        // Nothing shows while hidden: the new size and place are taken at once.
        apply_size();
        if (want_pos_) gtk_window_move(GTK_WINDOW(window_), want_pos_->first, want_pos_->second);
    }
    ++probe_generation_;
    stage_ = Stage::hidden;
    gtk_widget_hide(cover_);
    set_picture(nullptr);
    gtk_widget_hide(window_);
    x11_set_invisible(gtk_widget_get_window(window_), false);
}

// The cover takes a picture of the view as it is on the screen, then the view changes size under
// it; the window keeps its size and place until the page has painted the new view.
void GtkShell::begin_change() {
    stage_ = Stage::changing;
    set_picture(draw_view());
    gtk_widget_show(cover_);
    gtk_widget_queue_draw(cover_);
    gtk_widget_set_size_request(GTK_WIDGET(view_), want_w_, want_h_);
    start_probe();
}

// ---- the page's answer ----

// The probe runs after what the main loop was asked before it, among it the answer that lets the
// page lay out its new view.
void GtkShell::start_probe() {
    stop_waiting_for_mark();
    ++probe_generation_;
    post([this] { probe_painted(); });
}

void GtkShell::probe_painted() {
    if (probe_running_ || (stage_ != Stage::revealing && stage_ != Stage::changing) || committing_) return;
    probe_running_ = true;
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "w", g_variant_new_int32(want_w_));
    g_variant_builder_add(&args, "{sv}", "h", g_variant_new_int32(want_h_));
    const auto& mark = kMarks[probe_generation_ % kMarks.size()];
    std::string css = "rgb(" + std::to_string(mark[0]) + "," + std::to_string(mark[1]) + "," +
                      std::to_string(mark[2]) + ")";
    g_variant_builder_add(&args, "{sv}", "mark", g_variant_new_string(css.c_str()));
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
    if (shell->stage_ != Stage::revealing && shell->stage_ != Stage::changing) return;
    // The page has painted its complete view; GTK gets that frame a little later. A page that
    // failed to answer, or never reached the size, is shown as it is rather than never.
    shell->wait_for_mark();
}

// Whether the frame GTK draws of the view now is one with the probe's mark.
bool GtkShell::view_shows_mark() const {
    // The whole view, not its top left pixel alone: the view draws a part of itself from the
    // wrong rows of its frame.
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(view_), &a);
    if (a.width < 1 || a.height < 1) return false;
    cairo_surface_t* pixel = cairo_image_surface_create(CAIRO_FORMAT_RGB24, a.width, a.height);
    cairo_t* cr = cairo_create(pixel);
    gtk_widget_draw(GTK_WIDGET(view_), cr);
    cairo_destroy(cr);
    cairo_surface_flush(pixel);
    uint32_t got = 0;
    std::memcpy(&got, cairo_image_surface_get_data(pixel), sizeof got);
    cairo_surface_destroy(pixel);
    const auto& mark = kMarks[probe_generation_ % kMarks.size()];
    uint32_t want = uint32_t(mark[0]) << 16 | uint32_t(mark[1]) << 8 | uint32_t(mark[2]);
    return (got & 0xFFFFFF) == want;
}

void GtkShell::wait_for_mark() {
    stop_waiting_for_mark();
    if (view_shows_mark()) {
        page_ready();
        return;
    }
    GdkFrameClock* clock = gtk_widget_get_frame_clock(window_);
    if (!clock) {
        page_ready();
        return;
    }
    // GTK draws the view whenever a frame of it arrives.
    view_paint_handler_ = g_signal_connect(clock, "after-paint", G_CALLBACK(on_view_painted), this);
    view_paint_timeout_ = g_timeout_add(kMarkWaitMs, on_view_paint_timeout, this);
}

void GtkShell::on_view_painted(GdkFrameClock*, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    if (shell->view_shows_mark()) shell->page_ready();
}

gboolean GtkShell::on_view_paint_timeout(gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    shell->view_paint_timeout_ = 0;
    shell->page_ready();
    return G_SOURCE_REMOVE;
}

void GtkShell::stop_waiting_for_mark() {
    if (view_paint_handler_) {
        if (GdkFrameClock* clock = gtk_widget_get_frame_clock(window_))
            g_signal_handler_disconnect(clock, view_paint_handler_);
        view_paint_handler_ = 0;
    }
    if (view_paint_timeout_) {
        g_source_remove(view_paint_timeout_);
        view_paint_timeout_ = 0;
    }
}

void GtkShell::page_ready() {
    stop_waiting_for_mark();
    if (stage_ == Stage::revealing)
        reveal();
    else if (stage_ == Stage::changing && !committing_)
        commit_change();
}

// ---- onto the screen ----

// The first showing: the server fills the window with the picture of the view as it becomes
// visible, and GTK draws the same view over it.
void GtkShell::reveal() {
    GdkWindow* native = gtk_widget_get_window(window_);
    cairo_surface_t* picture = draw_view();
    x11_set_background_picture(native, picture);
    if (picture) cairo_surface_destroy(picture);
    x11_set_invisible(native, false);
    gtk_widget_hide(cover_);
    set_picture(nullptr);
    stage_ = Stage::shown;
    shown_w_ = want_w_;
    shown_h_ = want_h_;
    remove_mark();
}

void GtkShell::remove_mark() {
    webkit_web_view_evaluate_javascript(view_, kRemoveMark, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The new size and place in one request to the window manager. GTK draws nothing until the window
// has them (else it would draw the cover's old picture at the new size); meanwhile the server
// fills the resized window with the picture of the new view.
void GtkShell::commit_change() {
    GdkWindow* native = gtk_widget_get_window(window_);
    GdkRectangle old{0, 0, shown_w_, shown_h_};
    gdk_window_get_origin(native, &old.x, &old.y);
    GdkRectangle now{old.x, old.y, want_w_, want_h_};
    if (want_pos_) std::tie(now.x, now.y) = *want_pos_;
    cairo_surface_t* picture = draw_view();
    // A window manager moves and resizes the window and its frame in steps of its own (without a
    // compositor each step shows: the old view cut to the new size, the small window at the big
    // one's corner). A window of the server's own covers the larger of the two places until the
    // window has its new size and place: the old picture while the window gets smaller, the new
    // one, shown at once, while it gets larger.
    drop_curtain();
    auto inside = [](const GdkRectangle& a, const GdkRectangle& b) {
        return a.x >= b.x && a.y >= b.y && a.x + a.width <= b.x + b.width && a.y + a.height <= b.y + b.height;
    };
    if (inside(now, old))
        curtain_ = x11_show_curtain(native, picture_, old);
    else if (inside(old, now))
        curtain_ = x11_show_curtain(native, picture, now);
    if (curtain_) curtain_timeout_ = g_timeout_add(kCurtainWaitMs, on_curtain_timeout, this);
    x11_set_background_picture(native, picture);
    set_picture(picture);
    committing_ = true;
    gdk_window_freeze_updates(native);
    // Straight to the window manager in one request (GTK would move a mapped window at once and
    // resize it later, two steps on the screen), under hints that allow the old size and the new
    // one: hints for the new size alone would have the window manager resize the window where it
    // is before it takes the request.
    GdkGeometry hints{};
    hints.min_width = std::min(old.width, want_w_);
    hints.max_width = std::max(old.width, want_w_);
    hints.min_height = std::min(old.height, want_h_);
    hints.max_height = std::max(old.height, want_h_);
    gdk_window_set_geometry_hints(native, &hints, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    gdk_window_move_resize(native, now.x, now.y, want_w_, want_h_);
    commit_timeout_ = g_timeout_add(kCommitWaitMs, on_commit_timeout, this);
}

// GTK draws again once the window has its new size; the old picture goes once it has its new
// place too (the server has filled it with the new picture): the old view goes in one step.
void GtkShell::configured(int x, int y, int w, int h) {
    bool sized = w == want_w_ && h == want_h_;
    bool placed = !want_pos_ || (x == want_pos_->first && y == want_pos_->second);
    if (committing_ && sized) finish_commit();
    if (curtain_ && sized && placed) drop_curtain();
}

gboolean GtkShell::on_curtain_timeout(gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    shell->curtain_timeout_ = 0;
    shell->drop_curtain();
    return G_SOURCE_REMOVE;
}

void GtkShell::drop_curtain() {
    if (curtain_timeout_) {
        g_source_remove(curtain_timeout_);
        curtain_timeout_ = 0;
    }
    if (curtain_) x11_remove_curtain(gtk_widget_get_window(window_), curtain_);
    curtain_ = 0;
}

gboolean GtkShell::on_commit_timeout(gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    shell->commit_timeout_ = 0;
    shell->finish_commit();
    return G_SOURCE_REMOVE;
}

void GtkShell::finish_commit() {
    if (!committing_) return;
    committing_ = false;
    if (commit_timeout_) {
        g_source_remove(commit_timeout_);
        commit_timeout_ = 0;
    }
    gtk_widget_hide(cover_);
    set_picture(nullptr);
    apply_size();  // GTK's own idea of the size, now that the window has it
    GdkWindow* native = gtk_widget_get_window(window_);
    gdk_window_thaw_updates(native);
    stage_ = Stage::shown;
    shown_w_ = want_w_;
    shown_h_ = want_h_;
    remove_mark();
}

}  // namespace sk::app::gtk::detail
