// Records every distinct picture the player sees where the launcher's window is, from the moment
// it is mapped: the window tests judge them afterwards.
//
//   sk-frame-sampler OUT_DIR
//
// Paints the desktop (the root window) in plain magenta, so that a window that is mapped but not
// drawn, or drawn only in part, shows as desktop. Then, in a tight loop, reads what the screen
// shows where the launcher's windows are (WM_CLASS "local.skelmont.launcher", at least 100 x 100,
// viewable; the smallest rectangle around all of them): with the server grabbed, the windows'
// places and sizes and then the screen's pixels there, so both belong to the same moment. Each
// picture that differs from the one before (or comes at another place or size) is written to
// OUT_DIR/frame-NNNNN.ppm and announced on stdout as one JSON line
// {"frame":N,"ms":T,"t":S,"x":X,"y":Y,"w":W,"h":H,"file":PATH} (T counted from the first frame, S
// the monotonic clock in seconds, as Python's time.monotonic() reads it). When no such window is
// left on the screen (unmapped or ended) it says {"gone":true,"ms":T}. Ends at the end of stdin (or a line
// "stop") with {"done":FRAMES}.
#include <poll.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr const char* kClass = "local.skelmont.launcher";
constexpr int kMaxFrames = 400;

bool g_x_error = false;

int ignore_x_error(Display*, XErrorEvent*) {
    // The window may be unmapped or resized between two requests: that picture is skipped.
    g_x_error = true;
    return 0;
}

bool has_class(Display* d, Window w) {
    XClassHint hint{};
    if (!XGetClassHint(d, w, &hint)) return false;
    bool ours = (hint.res_name && std::strcmp(hint.res_name, kClass) == 0) ||
                (hint.res_class && std::strcmp(hint.res_class, kClass) == 0);
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return ours;
}

struct Rect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // root coordinates, x1 and y1 past the end
    bool empty() const { return x1 <= x0 || y1 <= y0; }
};

// What the launcher shows on the screen: the rectangles of its viewable windows of at least
// 100 x 100 (GTK's small leader window has the same class), among the root's children (a window
// of its own above the others) and their children (a window the window manager framed, cut to its
// frame).
std::vector<Rect> our_windows(Display* d, Window root) {
    std::vector<Rect> out;
    // A framed window shows only where its frame is (the frame may be smaller for a moment).
    auto add_if_ours = [&](Window w, const XWindowAttributes& a, const Rect* frame) {
        if (a.map_state != IsViewable || a.width < 100 || a.height < 100 || !has_class(d, w)) return false;
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child);
        Rect r{x, y, x + a.width, y + a.height};
        if (frame)
            r = {std::max(r.x0, frame->x0), std::max(r.y0, frame->y0), std::min(r.x1, frame->x1),
                 std::min(r.y1, frame->y1)};
        if (!r.empty()) out.push_back(r);
        return true;
    };
    Window r, parent, *top = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, root, &r, &parent, &top, &n)) return out;
    for (unsigned i = 0; i < n; ++i) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(d, top[i], &a) || a.map_state != IsViewable) continue;
        if (add_if_ours(top[i], a, nullptr)) continue;
        Rect frame{a.x, a.y, a.x + a.width, a.y + a.height};
        Window* inner = nullptr;
        unsigned m = 0;
        if (!XQueryTree(d, top[i], &r, &parent, &inner, &m)) continue;
        for (unsigned j = 0; j < m; ++j) {
            XWindowAttributes b{};
            if (XGetWindowAttributes(d, inner[j], &b)) add_if_ours(inner[j], b, &frame);
        }
        if (inner) XFree(inner);
    }
    if (top) XFree(top);
    return out;
}

bool stdin_says_stop() {
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    char buf[256];
    ssize_t n = read(0, buf, sizeof buf);
    if (n <= 0) return true;
    return std::string(buf, static_cast<size_t>(n)).find("stop") != std::string::npos;
}

int shift_of(unsigned long mask) {
    int s = 0;
    while (mask && !(mask & 1)) mask >>= 1, ++s;
    return s;
}

// The picture as packed RGB.
std::vector<uint8_t> to_rgb(XImage* img) {
    std::vector<uint8_t> out(size_t(img->width) * img->height * 3);
    int rs = shift_of(img->red_mask), gs = shift_of(img->green_mask), bs = shift_of(img->blue_mask);
    size_t o = 0;
    if (img->bits_per_pixel == 32 && img->byte_order == LSBFirst) {
        // The usual TrueColor layout: read the words directly (XGetPixel is slow for whole windows).
        for (int y = 0; y < img->height; ++y) {
            const uint8_t* row =
                reinterpret_cast<const uint8_t*>(img->data) + size_t(y) * img->bytes_per_line;
            for (int x = 0; x < img->width; ++x) {
                uint32_t p;
                std::memcpy(&p, row + size_t(x) * 4, 4);
                out[o++] = uint8_t((p & img->red_mask) >> rs);
                out[o++] = uint8_t((p & img->green_mask) >> gs);
                out[o++] = uint8_t((p & img->blue_mask) >> bs);
            }
        }
        return out;
    }
    for (int y = 0; y < img->height; ++y) {
        for (int x = 0; x < img->width; ++x) {
            unsigned long p = XGetPixel(img, x, y);
            out[o++] = uint8_t((p & img->red_mask) >> rs);
            out[o++] = uint8_t((p & img->green_mask) >> gs);
            out[o++] = uint8_t((p & img->blue_mask) >> bs);
        }
    }
    return out;
}

// The monotonic clock in seconds (the clock Python's time.monotonic() reads on Linux).
double monotonic_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The desktop in plain magenta: a pixel of it inside the window's rectangle is one the window did
// not cover. At full intensity a channel is its whole mask.
void paint_desktop(Display* d, Window root) {
    Visual* visual = DefaultVisual(d, DefaultScreen(d));
    XSetWindowBackground(d, root, visual->red_mask | visual->blue_mask);
    XClearWindow(d, root);
    XSync(d, False);
}

bool write_ppm(const std::string& path, int w, int h, const std::vector<uint8_t>& rgb) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fprintf(f, "P6\n%d %d\n255\n", w, h);
    bool ok = std::fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sk-frame-sampler OUT_DIR\n");
        return 2;
    }
    std::string out_dir = argv[1];
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "sk-frame-sampler: no display\n");
        return 1;
    }
    XSetErrorHandler(ignore_x_error);
    Window root = DefaultRootWindow(d);
    int screen_w = DisplayWidth(d, DefaultScreen(d)), screen_h = DisplayHeight(d, DefaultScreen(d));
    paint_desktop(d, root);
    std::printf("{\"sampling\":true,\"desktop\":[255,0,255]}\n");
    std::fflush(stdout);

    double first_seen = -1;  // when the first frame was read
    auto ms = [&](double at) { return first_seen < 0 ? 0L : long((at - first_seen) * 1000); };
    bool shown = false;
    int frames = 0;
    std::vector<uint8_t> last;
    Rect last_rect;
    while (!stdin_says_stop()) {
        // Where the launcher's windows are and the screen's pixels there, read while no other
        // client can change either.
        XGrabServer(d);
        g_x_error = false;
        std::vector<Rect> windows = our_windows(d, root);
        Rect rect;
        for (const Rect& w : windows) {
            if (rect.empty()) {
                rect = w;
            } else {
                rect = {std::min(rect.x0, w.x0), std::min(rect.y0, w.y0), std::max(rect.x1, w.x1),
                        std::max(rect.y1, w.y1)};
            }
        }
        // Only what lies on the screen can be seen.
        rect = {std::max(rect.x0, 0), std::max(rect.y0, 0), std::min(rect.x1, screen_w),
                std::min(rect.y1, screen_h)};
        XImage* img = nullptr;
        if (!rect.empty())
            img = XGetImage(d, root, rect.x0, rect.y0, unsigned(rect.x1 - rect.x0),
                            unsigned(rect.y1 - rect.y0), AllPlanes, ZPixmap);
        XUngrabServer(d);
        XSync(d, False);
        double seen_at = monotonic_seconds();
        if (rect.empty() || !img || g_x_error) {
            if (img) XDestroyImage(img);
            if (shown && windows.empty()) {
                std::printf("{\"gone\":true,\"ms\":%ld}\n", ms(seen_at));
                std::fflush(stdout);
                shown = false;
                last.clear();
            }
            usleep(1000);  // pacing only: the screen is read again at once after
            continue;
        }
        if (first_seen < 0) first_seen = seen_at;
        shown = true;
        std::vector<uint8_t> rgb = to_rgb(img);
        XDestroyImage(img);
        if (rect.x0 == last_rect.x0 && rect.y0 == last_rect.y0 && rect.x1 == last_rect.x1 &&
            rect.y1 == last_rect.y1 && rgb == last)
            continue;
        if (frames == kMaxFrames) {
            std::printf("{\"full\":true}\n");  // an animation would fill the disk
            std::fflush(stdout);
            ++frames;
        }
        if (frames > kMaxFrames) continue;
        int w = rect.x1 - rect.x0, h = rect.y1 - rect.y0;
        char name[64];
        std::snprintf(name, sizeof name, "/frame-%05d.ppm", frames);
        std::string path = out_dir + name;
        if (!write_ppm(path, w, h, rgb)) {
            std::fprintf(stderr, "sk-frame-sampler: cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf(
            "{\"frame\":%d,\"ms\":%ld,\"t\":%.6f,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"file\":\"%s\"}\n",
            frames, ms(seen_at), seen_at, rect.x0, rect.y0, w, h, path.c_str());
        std::fflush(stdout);
        ++frames;
        last = std::move(rgb);
        last_rect = rect;
    }
    std::printf("{\"done\":%d}\n", std::min(frames, kMaxFrames));
    std::fflush(stdout);
    XCloseDisplay(d);
    return 0;
}
