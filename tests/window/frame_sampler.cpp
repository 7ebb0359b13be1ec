// Records every distinct picture the launcher's window shows, from the moment it is mapped: the
// window tests judge them afterwards (no mostly light frame, no main view without its texts).
//
//   sk-frame-sampler OUT_DIR
//
// Waits for the launcher's window (WM_CLASS "local.skelmont.launcher", at least 100 x 100, mapped),
// then reads its contents with XGetImage in a tight loop. Each picture that differs from the one
// before (or comes at another size) is written to OUT_DIR/frame-NNNNN.ppm and announced on stdout
// as one JSON line {"frame":N,"ms":T,"x":X,"y":Y,"w":W,"h":H,"file":PATH} (T counted from the first
// frame). Unmapping is announced as {"unmapped":true,"ms":T}. Ends at the end of stdin (or a line
// "stop") with {"done":FRAMES}.
#include <poll.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

// The largest mapped window of our class (GTK's small leader window has the same class).
Window find_window(Display* d, Window root) {
    Window best = 0;
    long best_area = 0;
    std::vector<Window> todo{root};
    while (!todo.empty()) {
        Window w = todo.back();
        todo.pop_back();
        Window r, parent, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(d, w, &r, &parent, &children, &n)) continue;
        for (unsigned i = 0; i < n; ++i) {
            Window c = children[i];
            XWindowAttributes a{};
            if (!XGetWindowAttributes(d, c, &a)) continue;
            if (a.map_state == IsViewable && a.width >= 100 && a.height >= 100 && has_class(d, c)) {
                long area = long(a.width) * a.height;
                if (area > best_area) best = c, best_area = area;
            } else {
                todo.push_back(c);
            }
        }
        if (children) XFree(children);
    }
    return best;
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
    std::printf("{\"sampling\":true}\n");
    std::fflush(stdout);

    using Clock = std::chrono::steady_clock;
    Clock::time_point start{};
    bool started = false;
    auto ms = [&] {
        return started ? std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()
                       : 0L;
    };
    Window win = 0;
    bool was_mapped = false;
    int frames = 0;
    std::vector<uint8_t> last;
    int last_w = 0, last_h = 0;
    while (!stdin_says_stop()) {
        if (!win) {
            win = find_window(d, root);
            if (!win) {
                usleep(2000);  // pacing only: the window is looked for again at once after
                continue;
            }
        }
        g_x_error = false;
        XWindowAttributes a{};
        if (!XGetWindowAttributes(d, win, &a) || g_x_error) {
            win = 0;  // gone: look for it again
            continue;
        }
        if (a.map_state != IsViewable) {
            if (was_mapped) {
                std::printf("{\"unmapped\":true,\"ms\":%ld}\n", ms());
                std::fflush(stdout);
                was_mapped = false;
                last.clear();
            }
            usleep(1000);  // pacing only
            continue;
        }
        XImage* img = XGetImage(d, win, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
        XSync(d, False);
        if (!img || g_x_error) {
            if (img) XDestroyImage(img);
            continue;
        }
        if (!started) started = true, start = Clock::now();
        was_mapped = true;
        std::vector<uint8_t> rgb = to_rgb(img);
        int w = img->width, h = img->height;
        XDestroyImage(img);
        if (w == last_w && h == last_h && rgb == last) continue;
        if (frames == kMaxFrames) {
            std::printf("{\"full\":true}\n");  // an animation would fill the disk
            std::fflush(stdout);
            ++frames;
        }
        if (frames > kMaxFrames) continue;
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(d, win, root, 0, 0, &x, &y, &child);
        char name[64];
        std::snprintf(name, sizeof name, "/frame-%05d.ppm", frames);
        std::string path = out_dir + name;
        if (!write_ppm(path, w, h, rgb)) {
            std::fprintf(stderr, "sk-frame-sampler: cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("{\"frame\":%d,\"ms\":%ld,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"file\":\"%s\"}\n", frames,
                    ms(), x, y, w, h, path.c_str());
        std::fflush(stdout);
        ++frames;
        last = std::move(rgb);
        last_w = w;
        last_h = h;
    }
    std::printf("{\"done\":%d}\n", std::min(frames, kMaxFrames));
    std::fflush(stdout);
    XCloseDisplay(d);
    return 0;
}
