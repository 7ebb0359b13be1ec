// The command and event bridge in the window: the script injected into the page, the message
// handler that takes the page's commands to the application and carries each answer back, and the
// events the application sends to the page. The message format itself is in bridge.hpp.
#include <memory>
#include <string>

#include "app/gtk/bridge.hpp"
#include "app/gtk/page_files.hpp"
#include "app/gtk/shell_impl.hpp"

namespace sk::app::gtk::detail {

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

// ---- the channel ----

[[nodiscard]] std::expected<void, std::string> GtkShell::connect_bridge(WebKitUserContentManager* content) {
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
    return {};
}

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

}  // namespace sk::app::gtk::detail
