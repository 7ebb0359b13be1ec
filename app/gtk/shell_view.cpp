// The web view: its private data folders, the page's own scheme "skapp://app/" served from the
// executable with the page's security policy, the view's settings, and the rules that keep it on
// the embedded page (no other address, no new window, no context menu).
#include <string>

#include "app/gtk/page_files.hpp"
#include "app/gtk/shell_impl.hpp"
#include "core/account/webview_folders.hpp"

namespace sk::app::gtk::detail {

WebKitWebContext* GtkShell::make_web_context() {
    // Cookies, cache and the page's local storage live in the user's folders under the
    // application's id, never in a shared place, and where the uninstaller looks for them. Without
    // a home to hold them nothing is kept past this run.
    WebKitWebsiteDataManager* data = nullptr;
    if (auto folders = webview_folders())
        data = webkit_website_data_manager_new("base-data-directory", folders->storage.c_str(),
                                               "base-cache-directory", folders->cache.c_str(), nullptr);
    else
        data = webkit_website_data_manager_new_ephemeral();
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context, std::string(kPageScheme).c_str(), on_page_request, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());
    return context;
}

[[nodiscard]] std::expected<void, std::string> GtkShell::build_view() {
    WebKitWebContext* context = make_web_context();

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (auto bridged = connect_bridge(content); !bridged) return bridged;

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
    return {};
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

}  // namespace sk::app::gtk::detail
