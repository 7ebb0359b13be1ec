#pragma once
// What the X server does for the window beyond GTK: keeping a mapped window off the screen's
// pixels, and the picture it fills the window with where it shows before GTK has drawn. Without a
// compositor an X server draws a window's newly visible pixels itself, from the window's
// background, and only then tells the program to draw them; with the picture of the view as that
// background, those pixels are already the view. Every function does nothing (and answers false)
// on another window system. Private to app/gtk.
#include <cairo.h>
#include <gdk/gdk.h>

namespace sk::app::gtk::detail {

// Whether the window's server can keep it mapped but invisible (an X server with the SHAPE
// extension).
[[nodiscard]] bool x11_can_make_invisible(GdkWindow* window);

// Gives the window an empty shape (no pixel of it shows, and clicks go through it to what is
// below), or takes that shape away. The window stays mapped, so the page in it goes on painting.
void x11_set_invisible(GdkWindow* window, bool invisible);

// The window's background becomes `picture` (an Xlib surface of the window's visual, at the
// window's size); the server fills what it exposes with it. Answers false for any other surface.
bool x11_set_background_picture(GdkWindow* window, cairo_surface_t* picture);

// A window of the server's own (no window manager takes it) over `rect` (root coordinates in
// GDK's pixels),
// stacked right above the window, showing `picture` (as x11_set_background_picture takes it):
// what the screen shows there while the window manager moves and resizes the window in steps of
// its own. Clicks go through it. Answers 0 where it cannot be made.
[[nodiscard]] unsigned long x11_show_curtain(GdkWindow* window, cairo_surface_t* picture, GdkRectangle rect);
void x11_remove_curtain(GdkWindow* window, unsigned long curtain);

// The server forgets the window's contents when its size changes and fills it anew from its
// background, instead of keeping the old pixels in a corner.
void x11_forget_contents_on_resize(GdkWindow* window);

}  // namespace sk::app::gtk::detail
