// The launcher's icon (tray and window) drawn without a display: the logo's emblem, a six-sided
// frame around a yellow peak with a dark keep, on a transparent ground.
#include <gtest/gtest.h>

#include <array>

#include "app/gtk/tray.hpp"

namespace sk::app::gtk {
namespace {

struct Pixel {
    int r, g, b, a;
};

Pixel at(GdkPixbuf* p, double fx, double fy) {
    const int size = gdk_pixbuf_get_width(p);
    const int x = static_cast<int>(fx * size), y = static_cast<int>(fy * size);
    const guchar* row = gdk_pixbuf_get_pixels(p) + y * gdk_pixbuf_get_rowstride(p);
    const int n = gdk_pixbuf_get_n_channels(p);
    const guchar* px = row + x * n;
    return {px[0], px[1], px[2], n == 4 ? px[3] : 255};
}

bool yellow(Pixel p) {
    return p.a > 200 && p.r > 200 && p.g > 150 && p.b < 80;
}
bool dark(Pixel p) {
    return p.a > 200 && p.r < 60 && p.g < 60 && p.b < 60;
}

TEST(LauncherIcon, IsTheLogosEmblemOnATransparentGround) {
    for (int size : {64, 128}) {
        GdkPixbuf* icon = draw_launcher_icon(size);
        ASSERT_NE(icon, nullptr);
        ASSERT_EQ(gdk_pixbuf_get_width(icon), size);
        ASSERT_TRUE(gdk_pixbuf_get_has_alpha(icon));
        // Outside the frame, the four corners of the square are not drawn.
        for (auto [x, y] :
             std::array<std::pair<double, double>, 4>{{{0.09, 0.09}, {0.9, 0.09}, {0.09, 0.9}, {0.9, 0.9}}})
            EXPECT_EQ(at(icon, x, y).a, 0) << size << " px at " << x << "," << y;
        EXPECT_TRUE(yellow(at(icon, 0.08, 0.5))) << size << " px: the frame's left side";
        EXPECT_TRUE(yellow(at(icon, 0.33, 0.6))) << size << " px: the peak";
        EXPECT_TRUE(dark(at(icon, 0.5, 0.62))) << size << " px: the keep";
        EXPECT_TRUE(dark(at(icon, 0.5, 0.3))) << size << " px: the sky inside the frame";
        g_object_unref(icon);
    }
}

}  // namespace
}  // namespace sk::app::gtk
