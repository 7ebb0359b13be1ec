// The cover: a plain area in the page's background laid over the view from start-up until the
// page has painted, and again while the window changes size, with the probe that asks the page
// whether it has painted at the new size and the hold on window operations until the cover shows.
#include <memory>
#include <utility>

#include "app/gtk/shell_impl.hpp"

namespace sk::app::gtk::detail {

namespace {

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

}  // namespace

GtkWidget* GtkShell::make_cover() {
    cover_ = gtk_drawing_area_new();
    g_signal_connect(cover_, "draw", G_CALLBACK(draw_cover), nullptr);
    return cover_;
}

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

}  // namespace sk::app::gtk::detail
