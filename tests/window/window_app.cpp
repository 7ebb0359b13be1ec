// The window test program: the real GTK shell with stub application handlers and the test page.
// It writes one JSON object per line on stdout (what it saw) and reads driver requests on stdin
// ({"op": ...}); tests/window/run drives it under Xvfb.
//
// Test-only hooks live here, never in the shell: the web view is found among the toplevel windows,
// and the foreign-page check blocks the view's navigation handlers while it loads a page from
// another origin, to prove the message check holds on its own.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/gtk/gtk_shell.hpp"
#include "core/base/json.hpp"

namespace sk::app::gtk {
std::span<const EmbeddedFile> test_page_files();
}

namespace {

using sk::Json;
using sk::app::Shell;

Shell* g_shell = nullptr;
bool g_close_warns = false;

void say(const Json& line) {
    std::string text = sk::dump_compact(line) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// The web view inside a window (the shell lays other widgets over it).
WebKitWebView* view_in(GtkWidget* widget) {
    if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    WebKitWebView* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* l = children; l && !found; l = l->next) found = view_in(GTK_WIDGET(l->data));
    g_list_free(children);
    return found;
}

GtkWindow* main_window() {
    GList* all = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* l = all; l; l = l->next) {
        const char* title = gtk_window_get_title(GTK_WINDOW(l->data));
        if (title && std::string(title) == "Skelmont" && view_in(GTK_WIDGET(l->data)))
            found = GTK_WINDOW(l->data);
    }
    g_list_free(all);
    return found;
}

WebKitWebView* web_view() {
    GtkWindow* w = main_window();
    return w ? view_in(GTK_WIDGET(w)) : nullptr;
}

std::string view_uri() {
    WebKitWebView* v = web_view();
    const char* uri = v ? webkit_web_view_get_uri(v) : nullptr;
    return uri ? uri : "";
}

sk::app::Reply g_waiting_driver;

void set_view_stub(sk::app::Reply reply) {
    // As the application does for the sign-in view at scale 1: size, centre in the work area, show.
    bool mapped_before = false;
    if (GtkWindow* w = main_window()) mapped_before = gtk_widget_get_mapped(GTK_WIDGET(w));
    g_shell->set_size(400, 630);
    auto m = g_shell->monitor();
    auto outer = g_shell->outer_size();
    if (m && outer) {
        int32_t x = m->x + static_cast<int32_t>(std::max(0.0, (double(m->width) - outer->width) * 0.5) + 0.5);
        int32_t y =
            m->y + static_cast<int32_t>(std::max(0.0, (double(m->height) - outer->height) * 0.5) + 0.5);
        g_shell->set_position(x, y);
    } else {
        g_shell->center();
    }
    g_shell->show();
    g_shell->focus();
    Json line = {{"set_view", {{"mapped_before", mapped_before}, {"outer_w", outer ? outer->width : 0}}}};
    if (m) line["set_view"]["monitor"] = {m->x, m->y, m->width, m->height, m->scale_factor};
    say(line);
    reply(Json(1.0));
}

void invoke(std::string name, Json args, sk::app::Reply reply) {
    say({{"invoke", name}});
    if (name == "echo") {
        reply(args);
    } else if (name == "fail") {
        reply(std::unexpected(std::string("falhou de proposito")));
    } else if (name == "drop") {
        // The reply is dropped unanswered, on another thread.
        std::thread([r = std::move(reply)] {}).detach();
    } else if (name == "later") {
        std::thread([r = std::move(reply), args] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            r(Json{{"n", args.value("n", 0)}, {"thread", "worker"}});
        }).detach();
    } else if (name == "report") {
        say({{"page", args}});
        reply(Json());
    } else if (name == "wait_driver") {
        // The benchmark lets the page go on at once, as the launcher's page does after boot.
        if (std::getenv("SK_WINDOW_NO_WAIT")) {
            reply(Json());
            return;
        }
        g_waiting_driver = std::move(reply);
        say({{"waiting", true}});
    } else if (name == "set_view") {
        set_view_stub(std::move(reply));
    } else {
        reply(std::unexpected("comando desconhecido: " + name));
    }
}

void load_foreign_page() {
    WebKitWebView* v = web_view();
    if (!v) return;
    // Test hook: with the view's own navigation rule blocked, a page from another origin loads
    // and posts a command; the shell must drop it. Its title shows that its script ran.
    guint id = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
    // GLib blocks only handlers matched by data (or function): the shell connects with itself as data.
    g_signal_handlers_block_matched(v, GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA), id, 0,
                                    nullptr, nullptr, g_shell);
    const char* html =
        "<!doctype html><title>foreign-loaded</title><script>"
        "const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.sk;"
        "document.title = 'foreign-ran ' + (typeof window.__SK__) + ' ' + (h ? 'handler' : 'nohandler');"
        "if (h) h.postMessage({cmd: 'report', args: {foreign: true}});"
        "</script>";
    webkit_web_view_load_html(v, html, "https://remote.invalid/");
    g_timeout_add(
        1500,
        [](gpointer) -> gboolean {
            WebKitWebView* v = web_view();
            guint id = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
            g_signal_handlers_unblock_matched(v, GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
                                              id, 0, nullptr, nullptr, g_shell);
            const char* title = webkit_web_view_get_title(v);
            say({{"foreign", {{"uri", view_uri()}, {"title", title ? title : ""}}}});
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

void driver_request(const Json& req) {
    std::string op = req.value("op", "");
    if (op == "go") {
        if (g_waiting_driver) std::exchange(g_waiting_driver, nullptr)(Json());
    } else if (op == "emit") {
        say({{"emitted",
              g_shell->emit(req.value("event", "sk-test"), sk::dump_compact(req.value("payload", Json())))}});
    } else if (op == "emit_from_thread") {
        Json payload = req.value("payload", Json());
        std::thread([payload] { g_shell->emit("sk-test", sk::dump_compact(payload)); }).detach();
    } else if (op == "nav") {
        // Test hook: the embedder asks the view to go somewhere; the navigation rule still applies.
        if (WebKitWebView* v = web_view()) webkit_web_view_load_uri(v, req.value("uri", "").c_str());
        g_timeout_add(
            1000,
            [](gpointer) -> gboolean {
                say({{"uri", view_uri()}});
                return G_SOURCE_REMOVE;
            },
            nullptr);
    } else if (op == "js") {
        // Test hook: script run in the page, as if the page itself did it.
        if (WebKitWebView* v = web_view())
            webkit_web_view_evaluate_javascript(v, req.value("code", "").c_str(), -1, nullptr, nullptr,
                                                nullptr, nullptr, nullptr);
        g_timeout_add(
            1000,
            [](gpointer) -> gboolean {
                GList* all = gtk_window_list_toplevels();
                say({{"uri", view_uri()}, {"toplevels", g_list_length(all)}});
                g_list_free(all);
                return G_SOURCE_REMOVE;
            },
            nullptr);
    } else if (op == "foreign") {
        load_foreign_page();
    } else if (op == "tray_host") {
        say({{"tray_host", g_shell->tray_host_present()}});
    } else if (op == "tray_label") {
        g_shell->set_tray_label(req.value("id", ""), req.value("text", ""));
    } else if (op == "hide") {
        g_shell->hide();
    } else if (op == "minimize") {
        g_shell->minimize();
    } else if (op == "pick") {
        g_shell->pick_folder(req.value("title", ""), req.value("start", ""),
                             [](std::optional<std::string> p) {
                                 say({{"picked", p ? Json(*p) : Json()}});
                             });
        say({{"pick_started", true}});
    } else if (op == "close_warns") {
        g_close_warns = req.value("on", false);
    }
}

gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer) {
    gchar* line = nullptr;
    gsize len = 0;
    GIOStatus st = g_io_channel_read_line(channel, &line, &len, nullptr, nullptr);
    if (st == G_IO_STATUS_EOF || st == G_IO_STATUS_ERROR) return G_SOURCE_REMOVE;
    if (line) {
        if (auto req = sk::parse_json(line)) driver_request(*req);
        g_free(line);
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
    auto shell = sk::app::gtk::make_gtk_shell({.files = sk::app::gtk::test_page_files()});
    g_shell = shell.get();
    sk::app::ShellHandlers handlers;
    handlers.invoke = invoke;
    handlers.window_close_requested = [] {
        say({{"close_requested", true}});
        // The close rule while nothing runs: the application ends with 0. While a launch is under
        // way it warns instead.
        if (g_close_warns) {
            g_shell->show();
            g_shell->emit("sk-close-warn", std::string("{}"));
            return;
        }
        g_shell->exit(0);
    };
    handlers.tray_menu = [](std::string_view id) {
        say({{"tray_menu", id}});
        if (id == "show") {
            g_shell->show();
            g_shell->unminimize();
            g_shell->focus();
        } else if (id == "quit") {
            g_shell->exit(0);
        }
    };
    handlers.tray_click = [](sk::app::TrayButton) { say({{"tray_click", true}}); };
    auto failed = shell->run(std::move(handlers), [] {
        GIOChannel* in = g_io_channel_unix_new(0);
        g_io_add_watch(in, GIOCondition(G_IO_IN | G_IO_HUP), on_stdin, nullptr);
        say({{"ready", true}});
        return std::expected<void, std::string>();
    });
    std::fprintf(stderr, "erro ao iniciar o launcher: %s\n", failed ? "" : failed.error().c_str());
    return 101;
}
