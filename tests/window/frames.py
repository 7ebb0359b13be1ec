"""What the player sees of the window, as sk-frame-sampler records it: a frame (one distinct picture
where the window is), the views and the parts that make each one complete, and the rules that judge
a run of frames (nothing light, nothing but the view before or the new one complete). Used by the
window tests' frame cases (frame_cases.py) and bench/window-first-frame."""
import os
import struct
import subprocess
import sys
import zlib

# A frame is "mostly light" when more than half of its pixels are this bright (the page is dark:
# its background is #181c23; GTK's default window background and an empty view are near white).
LIGHT_LUMA = 180
# The page's background: a frame of nothing else is the window waiting for the page.
BACKGROUND = (0x18, 0x1C, 0x23)
# The desktop as sk-frame-sampler paints it: where the screen shows it inside the window's
# rectangle, the window is not there (or not drawn).
DESKTOP = (0xFF, 0x00, 0xFF)
# Where the sidebar's navigation texts are written, in the main view's design pixels (1280 x 853),
# scaled with the window.
NAV_TEXT = (60, 200, 240, 400)


def luma(r, g, b):
    return (r * 299 + g * 587 + b * 114) // 1000


# ---- counting pixels at the speed of bytes ----

_TABLES = {}


def _table(lo, hi):
    """A byte table that maps a channel value to 1 when lo <= value <= hi, else 0."""
    if (lo, hi) not in _TABLES:
        _TABLES[(lo, hi)] = bytes(1 if lo <= v <= hi else 0 for v in range(256))
    return _TABLES[(lo, hi)]


def count_pixels(rgb, ranges):
    """How many pixels of packed RGB bytes have each channel within its (lo, hi) range."""
    mask = -1
    for channel, (lo, hi) in enumerate(ranges):
        mask &= int.from_bytes(rgb[channel::3].translate(_table(lo, hi)), "little")
    return mask.bit_count()


def exactly(colour):
    return tuple((c, c) for c in colour)


# What a view's parts are made of: the yellow of the buttons and the logo, the dark text on them,
# the light texts and icons on the dark page.
KINDS = {
    "yellow": ((200, 255), (150, 230), (0, 90)),
    "dark": ((0, 90), (0, 90), (0, 90)),
    "light": ((110, 255), (110, 255), (110, 255)),
}


class Frame:
    def __init__(self, line):
        self.n, self.ms, self.file = line["frame"], line["ms"], line["file"]
        self.t = line.get("t")
        self.x, self.y, self.w, self.h = line["x"], line["y"], line["w"], line["h"]
        self._rgb = None

    @property
    def geometry(self):
        return self.x, self.y, self.w, self.h

    def rgb(self):
        if self._rgb is None:
            data = open(self.file, "rb").read()
            # "P6\nW H\n255\n" then the pixels
            head_end = 0
            for _ in range(3):
                head_end = data.index(b"\n", head_end) + 1
            self._rgb = data[head_end:]
        return self._rgb

    def px(self, x, y):
        i = 3 * (y * self.w + x)
        p = self.rgb()
        return p[i], p[i + 1], p[i + 2]

    def light_share(self, step=4):
        light = total = 0
        for y in range(0, self.h, step):
            for x in range(0, self.w, step):
                total += 1
                if luma(*self.px(x, y)) > LIGHT_LUMA:
                    light += 1
        return light / max(1, total)

    def region(self, box):
        s = self.w / 1280.0
        x0, y0, x1, y1 = (int(v * s) for v in box)
        return x0, y0, min(x1, self.w), min(y1, self.h)

    def is_main_size(self):
        return self.w > 800

    def has_content(self, step=4):
        """Anything but the page's plain background on at least 5 % of the frame."""
        other = total = 0
        for y in range(0, self.h, step):
            for x in range(0, self.w, step):
                total += 1
                if any(abs(a - b) > 6 for a, b in zip(self.px(x, y), BACKGROUND)):
                    other += 1
        return other > total * 0.05

    def nav_text_pixels(self):
        """Light, grey pixels where the sidebar's navigation texts are written."""
        x0, y0, x1, y1 = self.region(NAV_TEXT)
        n = 0
        for y in range(y0, y1):
            for x in range(x0, x1):
                r, g, b = self.px(x, y)
                if luma(r, g, b) > 110 and max(r, g, b) - min(r, g, b) < 40:
                    n += 1
        return n

    def main_with_texts(self):
        return self.is_main_size() and self.nav_text_pixels() >= 150

    # -- what the player sees, counted exactly --

    def crop(self, box):
        """The packed RGB bytes of a box (x0, y0, x1, y1) in the frame's pixels, and its area."""
        x0, y0 = max(0, box[0]), max(0, box[1])
        x1, y1 = min(self.w, box[2]), min(self.h, box[3])
        if x1 <= x0 or y1 <= y0:
            return b"", 0
        rgb = self.rgb()
        return b"".join(rgb[3 * (y * self.w + x0):3 * (y * self.w + x1)] for y in range(y0, y1)), (x1 - x0) * (y1 - y0)

    def share_of(self, colour):
        return count_pixels(self.rgb(), exactly(colour)) / max(1, self.w * self.h)

    def variety(self, box, step=7):
        """How many distinct colours a box shows, every step-th pixel: a picture shows many."""
        part, _ = self.crop(box)
        return len({part[i:i + 3] for i in range(0, len(part) - 2, 3 * step)})

    def save_png(self, path):
        raw = b"".join(b"\x00" + self.rgb()[3 * self.w * y:3 * self.w * (y + 1)] for y in range(self.h))

        def chunk(t, d):
            return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)

        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 2, 0, 0, 0)) +
                    chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


# ---- the views, complete ----

class View:
    """A view and the parts that show it complete: (what, kind, box, least) with the box in the
    view's design pixels, scaled with the window, and the least count of pixels of that kind at
    scale 1 (kind None: the least count of distinct colours, a picture; kind "button": the main
    button's label, dark on the yellow button or light on a disabled grey one)."""

    def __init__(self, name, design, parts):
        self.name, self.design, self.parts = name, design, parts

    def scale(self, f):
        return f.w / self.design[0]

    def fits(self, f):
        """Whether the frame has this view's proportions."""
        return abs(f.w / f.h - self.design[0] / self.design[1]) < 0.02

    def missing(self, f):
        """The parts the frame lacks, as texts (none: the view is complete)."""
        if not self.fits(f):
            return [f"the proportions of {self.name} ({f.w}x{f.h})"]
        s = self.scale(f)
        out = []
        for what, kind, box, least in self.parts:
            scaled = tuple(int(round(v * s)) for v in box)
            if kind is None:
                got, want = f.variety(scaled), least
            elif kind == "button":
                # A yellow button with a dark label, or a disabled one, grey with a light label.
                part, area = f.crop(scaled)
                label, _ = f.crop(tuple(int(round(v * s)) for v in BUTTON_LABEL))
                on = count_pixels(part, KINDS["yellow"]) > area * 0.35
                got, want = count_pixels(label, KINDS["dark" if on else "light"]), least * s * s
            else:
                part, _ = f.crop(scaled)
                got, want = count_pixels(part, KINDS[kind]), least * s * s
            if got < want:
                out.append(f"{what} ({got} < {want:.0f})")
        return out


SIGN_IN = View("the sign-in view", (400, 630), [
    ("the sign-in button", "yellow", (40, 350, 360, 396), 6000),
    ("the sign-in button's label", "dark", (150, 358, 250, 390), 150),
    ("the window's icons", "light", (320, 4, 396, 28), 12),
    ("the logo", "yellow", (120, 40, 280, 130), 600),
    ("the remember-me label", "light", (50, 410, 190, 434), 200),
    ("the picture behind the logo", None, (0, 0, 400, 200), 300),
])

# Where the main button's label is written, in the main view's design pixels.
BUTTON_LABEL = (820, 740, 1130, 796)

MAIN = View("the main view", (1280, 853), [
    ("the menu's labels", "light", (60, 150, 240, 400), 800),
    ("the menu's icons", "light", (24, 150, 50, 400), 80),
    ("the top bar's texts and icons", "light", (760, 8, 1270, 36), 350),
    ("the main button's label", "button", (770, 716, 1180, 818), 900),
    ("the logo", "yellow", (45, 20, 205, 115), 600),
    ("the banner", None, (276, 54, 1254, 531), 600),
    ("the first card's picture", None, (276, 549, 590, 663), 250),
    ("the second card's picture", None, (608, 549, 922, 663), 250),
    ("the third card's picture", None, (940, 549, 1254, 663), 250),
])


class TestPage:
    """The test application's page (tests/window/app_page): a fluid layout of a yellow header
    with a bold title and three icons across the whole width, a picture below it, a line of
    text. Its boxes are in the window's pixels."""
    name = "the test page"

    def missing(self, f):
        w, h = f.w, f.h
        parts = [
            ("the header across the whole width", "yellow", (w - 12, 0, w, 120), 12 * 100),
            ("the header's bold title", "dark", (16, 20, 340, 100), 1500),
            ("the header's icons", "dark", (w - 190, 30, w - 10, 90), 250),
            ("the picture", None, (0, 130, w, 120 + int(h * 0.45) - 10), 300),
        ]
        out = []
        for what, kind, box, least in parts:
            got = f.variety(box) if kind is None else count_pixels(f.crop(box)[0], KINDS[kind])
            if got < least:
                out.append(f"{what} ({got} < {least})")
        return out


TEST_PAGE = TestPage()


def same_share(a, b, step=16):
    """The share of pixels two frames of one size have exactly alike, every step-th pixel."""
    pa, pb = a.rgb(), b.rgb()
    n = same = 0
    for i in range(0, len(pa) - 2, 3 * step):
        n += 1
        same += pa[i:i + 3] == pb[i:i + 3]
    return same / max(1, n)


def problems(frames, view, before=None):
    """What is wrong with the frames of one step, from the first after the step began to the
    first complete one (the last frame given). Each frame shows either the view before (`before`,
    its last frame: at its place and size, most of it as it was) or this view complete (at the last
    frame's place and size), or, at start-up only (no `before`), the desktop alone (the window
    mapped but not shown yet). None shows the desktop in part, only the page's background, or
    anything at another place or size."""
    after = frames[-1].geometry
    out = []
    for f in frames:
        desktop = f.share_of(DESKTOP)
        if desktop > 0.999:
            if before is not None:
                out.append((f, "the window is gone: only the desktop shows where it was"))
            continue
        if desktop > 0.0005:
            out.append((f, f"the desktop shows through {desktop:.1%} of the window"))
            continue
        background = f.share_of(BACKGROUND)
        if background > 0.9:
            out.append((f, f"only the page's background ({background:.0%} of the frame)"))
            continue
        if f.geometry == after:
            lacking = view.missing(f)
            if lacking:
                out.append((f, f"{view.name} without " + ", ".join(lacking)))
        elif before is not None and f.geometry == before.geometry:
            # The view before may change a little (a busy button, a menu), not into another one.
            same = same_share(f, before)
            if same < 0.5:
                out.append((f, f"at the place and size before, but only {same:.0%} of it the view before"))
        else:
            out.append((f, f"a frame at {f.geometry}, neither the view before at "
                           f"{before.geometry if before else None} nor the new one at {after}"))
    return out


class Burner:
    """Keeps the machine busy while a case runs: one busy process per core, two at most, each
    ending by itself after a bound."""

    def __init__(self, seconds=240):
        self.seconds = seconds
        self.procs = []

    def __enter__(self):
        code = f"import time\nend = time.monotonic() + {self.seconds}\nwhile time.monotonic() < end: pass\n"
        for _ in range(max(1, min(2, os.cpu_count() or 1))):
            self.procs.append(subprocess.Popen([sys.executable, "-c", code], stdin=subprocess.DEVNULL))
        return self

    def __exit__(self, *exc):
        for p in self.procs:
            p.kill()
            p.wait()
