// A stand-in tray host for the window tests: it owns the StatusNotifierWatcher name on the session
// bus, says a host is present, and reads the registered icon's menu through its dbusmenu object.
// One JSON object per line on stdout; requests on stdin, one per line:
//   layout          -> {"layout":[labels...]}
//   middle          -> asks the icon for its secondary activation (a middle click)
//   click LABEL     -> sends "clicked" to the menu item with that label
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "core/base/json.hpp"

namespace {

// Only the watcher interface the icon side talks to; it is exported at /StatusNotifierWatcher, and
// its calls and property reads go to on_method and on_get_property.
const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

GDBusConnection* g_bus = nullptr;
// Empty until an item registers; call() addresses the item at this bus name, and the
// registered-items property lists service and path joined.
std::string g_item_service, g_item_path;

// Flushing after each line lets the driver read every answer as soon as it is written, even
// through a pipe.
void say(const sk::Json& line) {
    std::printf("%s\n", sk::dump_compact(line).c_str());
    std::fflush(stdout);
}

// A synchronous call to the registered item with a 5 s limit; on failure it writes an error line
// naming the method and returns null, so callers only check for null, and a null reply_type skips
// the reply type check.
GVariant* call(const std::string& path, const char* iface, const char* method, GVariant* args,
               const char* reply_type) {
    GError* error = nullptr;
    GVariant* out = g_dbus_connection_call_sync(g_bus, g_item_service.c_str(), path.c_str(), iface, method,
                                                args, reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (error) {
        say({{"error", std::string(method) + ": " + error->message}});
        g_error_free(error);
    }
    return out;
}

// Reads the item's Menu property, an object path that g_variant_get_string also accepts; an empty
// result means no menu could be reached.
std::string menu_path() {
    GVariant* v = call(g_item_path, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), "(v)");
    if (!v) return "";
    GVariant* inner = nullptr;
    g_variant_get(v, "(v)", &inner);
    std::string path = g_variant_get_string(inner, nullptr);
    g_variant_unref(inner);
    g_variant_unref(v);
    return path;
}

// The top-level items of the menu: (id, label, visible).
struct Item {
    int id;
    std::string label;
    bool visible;
};

// GetLayout from the root (id 0) with unlimited depth and only the label and visible properties;
// only the root's direct children are read, each boxed in a variant.
std::vector<Item> menu_items() {
    std::vector<Item> items;
    std::string path = menu_path();
    if (path.empty()) return items;
    const char* props[] = {"label", "visible", nullptr};
    GVariant* v = call(path, "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii^as)", 0, -1, props),
                       "(u(ia{sv}av))");
    if (!v) return items;
    guint revision = 0;
    GVariant* root = nullptr;
    g_variant_get(v, "(u@(ia{sv}av))", &revision, &root);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        gint id = 0;
        GVariant* child_props = nullptr;
        g_variant_get_child(child, 0, "i", &id);
        child_props = g_variant_get_child_value(child, 1);
        // Defaults of an empty label and visible stand for an entry whose properties omit those
        // keys.
        Item item{id, "", true};
        const char* label = nullptr;
        if (g_variant_lookup(child_props, "label", "&s", &label)) item.label = label;
        gboolean visible = TRUE;
        if (g_variant_lookup(child_props, "visible", "b", &visible)) item.visible = visible;
        items.push_back(item);
        g_variant_unref(child_props);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(v);
    return items;
}

void on_method(GDBusConnection* bus, const char* sender, const char*, const char*, const char* method,
               GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
    if (std::string(method) == "RegisterStatusNotifierItem") {
        const char* what = nullptr;
        g_variant_get(params, "(&s)", &what);
        // An item names itself by its object path (its bus name is the sender) or by its bus name.
        g_item_service = sender;
        // A name without a leading slash leaves the path at "/StatusNotifierItem"; either way the
        // service is the sender's unique name, so ":1.7" is announced as
        // ":1.7/StatusNotifierItem".
        g_item_path = (what && what[0] == '/') ? what : "/StatusNotifierItem";
        g_dbus_method_invocation_return_value(invocation, nullptr);
        g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                      "StatusNotifierItemRegistered",
                                      g_variant_new("(s)", (g_item_service + g_item_path).c_str()), nullptr);
        say({{"registered", g_item_path}});
        return;
    }
    // Host registration and any other method get an empty reply and leave the recorded item as it
    // is.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                          gpointer) {
    std::string n = name;
    // Always true, so the icon side sees a host present.
    if (n == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (n == "ProtocolVersion") return g_variant_new_int32(0);
    if (n == "RegisteredStatusNotifierItems") {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
        // At most one item is listed: the last one registered.
        if (!g_item_service.empty()) g_variant_builder_add(&b, "s", (g_item_service + g_item_path).c_str());
        return g_variant_builder_end(&b);
    }
    return nullptr;
}

gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer loop) {
    gchar* raw = nullptr;
    GIOStatus st = g_io_channel_read_line(channel, &raw, nullptr, nullptr, nullptr);
    // End or error on stdin quits the main loop, so main returns 0 once the driver closes the
    // pipe.
    if (st == G_IO_STATUS_EOF || st == G_IO_STATUS_ERROR) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
    }
    std::string line = raw ? raw : "";
    g_free(raw);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line == "layout") {
        sk::Json labels = sk::Json::array();
        for (const auto& item : menu_items())
            if (item.visible) labels.push_back(item.label);
        say({{"layout", labels}});
    } else if (line == "middle") {
        // SecondaryActivate at coordinates (0, 0); "sent" is written either way, any error having
        // gone out as its own line first.
        if (GVariant* v = call(g_item_path, "org.kde.StatusNotifierItem", "SecondaryActivate",
                               g_variant_new("(ii)", 0, 0), nullptr))
            g_variant_unref(v);
        say({{"sent", "middle"}});
    } else if (line.starts_with("click ")) {
        // Every item with this label gets a clicked event, and a label matching none still writes
        // "sent".
        std::string label = line.substr(6);
        std::string path = menu_path();
        for (const auto& item : menu_items()) {
            if (item.label != label) continue;
            // Event takes the item id, the event name, a data variant (int 0 here) and a timestamp
            // (0 here).
            if (GVariant* v =
                    call(path, "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", item.id, "clicked", g_variant_new_int32(0), 0u), nullptr))
                g_variant_unref(v);
        }
        say({{"sent", "click"}});
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
    GError* error = nullptr;
    g_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!g_bus) {
        std::fprintf(stderr, "tray host: no session bus: %s\n", error ? error->message : "");
        return 1;
    }
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable{on_method, on_get_property, nullptr, {}};
    // The object is exported before the name is requested, so a call arriving as soon as the name
    // is owned already finds it.
    g_dbus_connection_register_object(g_bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable, nullptr,
                                      nullptr, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // {"watcher":true} marks the moment the name is owned; losing it, or never getting it because
    // another process holds it, writes a "name lost" error and the host keeps running.
    g_bus_own_name_on_connection(
        g_bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, gpointer) {
            say({{"watcher", true}});
        },
        [](GDBusConnection*, const char*, gpointer) {
            say({{"error", "name lost"}});
        },
        nullptr, nullptr);
    GIOChannel* in = g_io_channel_unix_new(0);
    // HUP is watched along with IN so a closed stdin still wakes on_stdin, whose read then sees
    // end of file.
    g_io_add_watch(in, GIOCondition(G_IO_IN | G_IO_HUP), on_stdin, loop);
    g_main_loop_run(loop);
    return 0;
}
