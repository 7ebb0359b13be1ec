// The window module's entry: the only symbol the module exports (everything else is hidden, so the
// copies of core helpers linked into it never stand in for the executable's own).
#include <type_traits>

#include "app/gtk/window_module.hpp"

extern "C" __attribute__((visibility("default"))) sk::app::Shell* sk_window_module_make_shell(
    const sk::app::gtk::GtkShellOptions& options) {
    return sk::app::gtk::make_gtk_shell(options).release();
}

// The declared type and the exported one must stay the same function type.
static_assert(std::is_same_v<decltype(&sk_window_module_make_shell), sk::app::gtk::WindowModuleFactory>);
