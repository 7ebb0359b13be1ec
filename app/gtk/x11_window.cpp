// The window's shape, background picture and resize behaviour on an X server (x11_window.hpp).
#include "app/gtk/x11_window.hpp"

#include <initializer_list>

#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <cairo-xlib.h>
#include <gdk/gdkx.h>
#endif

namespace sk::app::gtk::detail {

#ifdef GDK_WINDOWING_X11

namespace {

bool is_x11(GdkWindow* window) {
    return window && GDK_IS_X11_WINDOW(window);
}

}  // namespace

bool x11_can_make_invisible(GdkWindow* window) {
    if (!is_x11(window)) return false;
    int event_base = 0, error_base = 0;
    return XShapeQueryExtension(GDK_WINDOW_XDISPLAY(window), &event_base, &error_base);
}

void x11_set_invisible(GdkWindow* window, bool invisible) {
    if (!x11_can_make_invisible(window)) return;
    // Straight to the server: GDK, told of the shape, would stop drawing the window at all, and
    // the web view waits for its frames to be drawn before it paints the next one.
    Display* display = GDK_WINDOW_XDISPLAY(window);
    Window xid = GDK_WINDOW_XID(window);
    gdk_x11_display_error_trap_push(gdk_window_get_display(window));
    for (int kind : {ShapeBounding, ShapeInput}) {
        if (invisible)
            XShapeCombineRectangles(display, xid, kind, 0, 0, nullptr, 0, ShapeSet, Unsorted);
        else
            XShapeCombineMask(display, xid, kind, 0, 0, None, ShapeSet);
    }
    gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(window));
    XFlush(display);
}

bool x11_set_background_picture(GdkWindow* window, cairo_surface_t* picture) {
    if (!is_x11(window) || !picture || cairo_surface_get_type(picture) != CAIRO_SURFACE_TYPE_XLIB)
        return false;
    // A background of another depth than the window's is refused by the server.
    if (cairo_xlib_surface_get_depth(picture) != gdk_visual_get_depth(gdk_window_get_visual(window)))
        return false;
    cairo_surface_flush(picture);
    GdkDisplay* display = gdk_window_get_display(window);
    gdk_x11_display_error_trap_push(display);
    // The server keeps its own reference to the pixmap: the surface may go after this.
    XSetWindowBackgroundPixmap(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window),
                               cairo_xlib_surface_get_drawable(picture));
    return gdk_x11_display_error_trap_pop(display) == 0;
}

namespace {

// The window's ancestor among the root's children (the window manager's frame around it).
Window top_level(Display* display, Window window) {
    for (;;) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &n)) return window;
        if (children) XFree(children);
        if (parent == root || parent == 0) return window;
        window = parent;
    }
}

}  // namespace

unsigned long x11_show_curtain(GdkWindow* window, cairo_surface_t* picture, GdkRectangle rect) {
    if (!x11_can_make_invisible(window) || !picture ||
        cairo_surface_get_type(picture) != CAIRO_SURFACE_TYPE_XLIB)
        return 0;
    Display* display = GDK_WINDOW_XDISPLAY(window);
    Window xid = GDK_WINDOW_XID(window);
    // Made with the window's visual, so the window's picture fits it.
    GdkVisual* visual = gdk_window_get_visual(window);
    int depth = gdk_visual_get_depth(visual);
    if (cairo_xlib_surface_get_depth(picture) != depth) return 0;
    GdkDisplay* gdk_display = gdk_window_get_display(window);
    gdk_x11_display_error_trap_push(gdk_display);
    Window root = DefaultRootWindow(display);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixmap = cairo_xlib_surface_get_drawable(picture);
    attributes.border_pixel = 0;
    attributes.colormap = XCreateColormap(display, root, GDK_VISUAL_XVISUAL(visual), AllocNone);
    int scale = gdk_window_get_scale_factor(window);  // GDK's pixels are the server's at this scale
    Window curtain =
        XCreateWindow(display, root, rect.x * scale, rect.y * scale, unsigned(rect.width * scale),
                      unsigned(rect.height * scale), 0, depth, InputOutput, GDK_VISUAL_XVISUAL(visual),
                      CWOverrideRedirect | CWBackPixmap | CWBorderPixel | CWColormap, &attributes);
    // The window's name and class: for the desktop it is part of the launcher.
    XClassHint hint{};
    if (XGetClassHint(display, xid, &hint)) {
        XSetClassHint(display, curtain, &hint);
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
    }
    XShapeCombineRectangles(display, curtain, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    XWindowChanges above{};
    above.sibling = top_level(display, xid);
    above.stack_mode = Above;
    XConfigureWindow(display, curtain, CWSibling | CWStackMode, &above);
    XMapWindow(display, curtain);
    if (gdk_x11_display_error_trap_pop(gdk_display) != 0) {
        gdk_x11_display_error_trap_push(gdk_display);
        XDestroyWindow(display, curtain);
        XFreeColormap(display, attributes.colormap);
        gdk_x11_display_error_trap_pop_ignored(gdk_display);
        return 0;
    }
    return curtain;
}

void x11_remove_curtain(GdkWindow* window, unsigned long curtain) {
    if (!is_x11(window) || !curtain) return;
    Display* display = GDK_WINDOW_XDISPLAY(window);
    GdkDisplay* gdk_display = gdk_window_get_display(window);
    gdk_x11_display_error_trap_push(gdk_display);
    XWindowAttributes attributes{};
    bool known = XGetWindowAttributes(display, curtain, &attributes);
    XDestroyWindow(display, curtain);
    if (known && attributes.colormap != None) XFreeColormap(display, attributes.colormap);
    XFlush(display);
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
}

void x11_forget_contents_on_resize(GdkWindow* window) {
    if (!is_x11(window)) return;
    XSetWindowAttributes attributes{};
    attributes.bit_gravity = ForgetGravity;
    XChangeWindowAttributes(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), CWBitGravity, &attributes);
}

#else

bool x11_can_make_invisible(GdkWindow*) {
    return false;
}
void x11_set_invisible(GdkWindow*, bool) {}
bool x11_set_background_picture(GdkWindow*, cairo_surface_t*) {
    return false;
}
unsigned long x11_show_curtain(GdkWindow*, cairo_surface_t*, GdkRectangle) {
    return 0;
}
void x11_remove_curtain(GdkWindow*, unsigned long) {}
void x11_forget_contents_on_resize(GdkWindow*) {}

#endif

}  // namespace sk::app::gtk::detail
