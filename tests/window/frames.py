"""Window tests of what the player sees while the window starts and changes view: the window's
size for each view (smaller as well as larger), and every distinct picture the screen shows where
the window is, recorded by sk-frame-sampler on a loaded machine, from the first map to the complete
view: at start-up (the sign-in view, and the main view with a remembered session), at sign-in, at
sign-out and at each change of the window's size. Registered by tests/window/run (register(run)
with that script's helpers)."""
import json
import os
import struct
import subprocess
import sys
import time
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


def register(run):
    case, check, equal, poll, log = run.case, run.check, run.equal, run.poll, run.log
    Lines, sh, info, mapped_window = run.Lines, run.sh, run.info, run.mapped_window
    sampler_bin = os.path.join(run.BUILD, "tests", "window", "sk-frame-sampler")

    def key_into(env, wid, key):
        sh("xdotool", "windowactivate", "--sync", str(int(wid, 16)), env=env)
        sh("xdotool", "key", key, env=env)

    def geometry_becomes(env, wid, w, h, what):
        last = {}

        def sized():
            g = info(env, wid)
            last.update(g)
            return g if (g["w"], g["h"]) == (w, h) and g["map"] == "IsViewable" else None
        try:
            return poll(sized, what)
        finally:
            log(f"{what}: last seen {last}")

    class Frames:
        """sk-frame-sampler's frames as they come, kept by number."""

        def __init__(self, env, out):
            os.makedirs(out)
            self.sampler = Lines([sampler_bin, out], env, "sampler")
            self.sampler.key("sampling")
            self.by_n = {}
            self.gone = 0  # windows that came and went

        def _pump(self, timeout):
            """Takes the sampler's next line, if one comes within timeout seconds."""
            try:
                line = self.sampler.q.get(timeout=timeout)
            except Exception:
                return
            if line is None:
                raise AssertionError(f"sk-frame-sampler ended (code {self.sampler.proc.wait()})")
            if "frame" in line:
                self.by_n[line["frame"]] = Frame(line)
            elif "gone" in line:
                self.gone += 1
            elif "full" in line:
                raise AssertionError("sk-frame-sampler is full: the window kept changing")

        def last(self):
            """The number of the last frame read so far."""
            while not self.sampler.q.empty():
                self._pump(0)
            return max(self.by_n, default=-1)

        def wait_gone(self, before, timeout=60):
            """Waits until the sampler has seen a window go after `before` had gone."""
            end = time.monotonic() + timeout
            while self.gone <= before:
                if time.monotonic() > end:
                    raise AssertionError(f"sk-frame-sampler did not see the window go within {timeout} s")
                self._pump(1.0)

        def where(self, pred, what, since, timeout=60):
            """The first frame after frame `since` for which pred holds, waiting for it."""
            end = time.monotonic() + timeout
            n = since + 1
            while True:
                while n in self.by_n:
                    if pred(self.by_n[n]):
                        return self.by_n[n]
                    n += 1
                left = end - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"no frame of {what} within {timeout} s (frames {since + 1} to {n - 1} seen)")
                self._pump(min(left, 1.0))

        def between(self, since, last):
            return [f for k, f in sorted(self.by_n.items()) if since < k <= last.n]

        def stop(self):
            self.sampler.send("stop")
            self.sampler.stop()

    def report(bad, what):
        """The bad frames as lines of text, each saved as a PNG file."""
        os.makedirs(run.SHOTS, exist_ok=True)
        lines = []
        for f, why in bad:
            path = os.path.join(run.SHOTS, f"{what}-frame-{f.n}.png")
            f.save_png(path)
            lines.append(f"{what}: frame {f.n} at {f.ms} ms, {f.w}x{f.h}+{f.x}+{f.y}: {why}; saved as {path}")
        return lines

    def judge(frames, what):
        """The mostly light frames and the main views without their texts, saved as PNG files."""
        os.makedirs(run.SHOTS, exist_ok=True)
        bad = []
        for f in frames:
            share = f.light_share()
            if share > 0.5:
                bad.append((f, f"mostly light ({share:.0%} of its pixels)"))
            elif f.is_main_size() and f.has_content() and f.nav_text_pixels() < 150:
                bad.append((f, f"the main view without its texts, or another view at its size "
                               f"({f.nav_text_pixels()} text pixels)"))
        lines = []
        for f, why in bad:
            path = os.path.join(run.SHOTS, f"{what}-frame-{f.n}.png")
            f.save_png(path)
            lines.append(f"frame {f.n} at {f.ms} ms, {f.w}x{f.h}: {why}; saved as {path}")
        log(f"{what}: {len(frames)} distinct frames, sizes " +
            ", ".join(sorted({f'{f.w}x{f.h}' for f in frames})))
        return [f"{what}: {line}" for line in lines]

    def complete(view, size=None):
        def pred(f):
            if size and (f.w, f.h) != size:
                return False
            if isinstance(view, View) and not view.fits(f):
                return False
            return not view.missing(f)
        return pred

    def step(frames, since, view, what, before=None, size=None, timeout=60):
        """Waits for the first frame of `view` complete after frame `since`; answers it and what is
        wrong with the frames of the step, as lines of text. `before`: the frame of the view before
        (the last one before the step began stands for it when it has its place and size)."""
        shown = frames.where(complete(view, size), f"{view.name} complete ({what})", since, timeout)
        seen = frames.between(since, shown)
        log(f"{what}: {len(seen)} distinct frames up to {view.name} complete "
            f"(frame {shown.n}, {shown.w}x{shown.h}+{shown.x}+{shown.y}, {shown.ms} ms)")
        last = frames.by_n.get(since)
        if before is not None and last is not None and last.geometry == before.geometry:
            before = last
        return shown, report(problems(seen, view, before), what)

    def start_sandbox(s, env):
        sandbox = run.subprocess.Popen([run.SANDBOX, "--port", "0", "--files-dir", os.path.join(s.work, "published"),
                                        "--publish-demo-game", run.DEMO_GAME], env=env,
                                       stdin=run.subprocess.DEVNULL, stdout=run.subprocess.PIPE,
                                       stderr=open(os.path.join(s.work, "sandbox.err"), "w"))
        url = sandbox.stdout.readline().decode().split()[-1]
        check(url.startswith("http://127.0.0.1:"), f"the sandbox's address: {url!r}")
        return sandbox, url

    def start_launcher(s, env, name):
        return run.subprocess.Popen([run.REAL_LAUNCHER], env=env, stdin=run.subprocess.DEVNULL,
                                    stdout=open(os.path.join(s.work, name + ".out"), "w"),
                                    stderr=open(os.path.join(s.work, name + ".err"), "w"))

    def click(env, wid, frame, x, y):
        """A click at (x, y) in the window's pixels."""
        sh("xdotool", "windowactivate", "--sync", str(int(wid, 16)), env=env)
        sh("xdotool", "mousemove", str(frame.x + x), str(frame.y + y), "click", "1", env=env)

    def sign_out(env, wid, frames, main):
        """Signs out as a player does: the account button (the top bar's first item from the
        left), then the last item of the menu it opens. Answers the last frame before."""
        s = main.w / MAIN.design[0]
        band = (int(600 * s), int(12 * s), main.w, int(32 * s))
        first = None
        for x in range(band[0], band[2]):
            if count_pixels(main.crop((x, band[1], x + 1, band[3]))[0], KINDS["light"]):
                first = x
                break
        check(first is not None, "the account button in the top bar")
        # A click at once, before the button's tooltip shows.
        since = frames.last()
        sh("xdotool", "windowactivate", "--sync", str(int(wid, 16)), env=env)
        sh("xdotool", "mousemove", str(main.x + first + int(30 * s)), str(main.y + int(22 * s)), "click", "1", env=env)
        # The menu: under the top bar, its items' texts the strongest change from the view before.
        box = (max(0, first - int(320 * s)), int(40 * s), min(main.w, first + int(320 * s)), int(240 * s))
        width = box[2] - box[0]
        was, _ = main.crop(box)

        def text_lines(f):
            """(top, bottom, left, right) of each run of rows where the frame differs strongly
            from the view before, with at least 20 such pixels (a text, not a star the menu
            covers)."""
            got, _ = f.crop(box)
            rows = []
            for y in range(box[3] - box[1]):
                xs = [x for x in range(width)
                      if max(abs(got[3 * (y * width + x) + c] - was[3 * (y * width + x) + c]) for c in range(3)) > 60]
                rows.append(xs)
            out, start, xs_run = [], None, []
            for y, xs in enumerate(rows + [[]]):
                if xs and start is None:
                    start, xs_run = y, []
                if xs:
                    xs_run += xs
                elif start is not None:
                    if len(xs_run) >= 20:
                        out.append((start, y, min(xs_run), max(xs_run)))
                    start = None
            return out
        opened = frames.where(lambda f: f.geometry == main.geometry and len(text_lines(f)) >= 1,
                              "the account menu open", since)
        top, bottom, left, right = text_lines(opened)[-1]
        since = frames.last()
        sh("xdotool", "mousemove", str(main.x + box[0] + (left + right) // 2),
           str(main.y + box[1] + (top + bottom) // 2), "click", "1", env=env)
        return since

    @case("view sizes: the real application's window gets smaller for the sign-in view and for a smaller scale; "
          "on a loaded machine every change of size goes from the view before, complete, to the new one, complete")
    def view_sizes(s):
        env = dict(s.env, SK_LAUNCHER_DATA=os.path.join(s.work, "launcher-data"))
        frames = Frames(env, os.path.join(s.work, "frames"))
        app = None
        try:
            with Burner():
                app = run.subprocess.Popen([run.LAUNCHER], env=env, stdin=run.subprocess.DEVNULL,
                                           stdout=open(os.path.join(s.work, "launcher.out"), "w"),
                                           stderr=open(os.path.join(s.work, "launcher.err"), "w"))
                shown, bad = step(frames, -1, TEST_PAGE, "start-up", size=(400, 630))
                wid, g = poll(lambda: mapped_window(env), "the window to map", timeout=60)
                equal((g["w"], g["h"]), (400, 630), "the sign-in view's window")
                # The work area is 1280 x 1024: the main view fits at 0.99 (1267.2 x 844.47).
                steps = [((1267, 844), "the main view's window"),
                         ((400, 630), "the sign-in view's window after signing out (smaller)"),
                         ((1267, 844), "the main view's window again"),
                         ((960, 640), "the main view's window at the saved scale 0.75 (smaller)")]
                for (w, h), what in steps:
                    since = frames.last()
                    key_into(env, wid, "n")
                    g = geometry_becomes(env, wid, w, h, what)
                    # Centred in the work area, as set_view places it.
                    equal((g["x"], g["y"]), (round((1280 - w) / 2 + 1e-9), round((1024 - h) / 2 + 1e-9)),
                          what + ": place")
                    shown, found = step(frames, since, TEST_PAGE, what, before=shown, size=(w, h))
                    bad += found
            check(not bad, f"{len(bad)} bad frame(s):\n" + "\n".join(bad))
        finally:
            if app is not None and app.poll() is None:
                app.kill()
                app.wait()
            frames.stop()

    @case("frames: start-up and sign-in never show a mostly light frame or the main view without its texts; "
          "on a loaded machine every frame from the first map is the view complete, at start-up (the sign-in view, "
          "the main view with a remembered session), at sign-in and at sign-out")
    def frames_start_and_sign_in(s):
        env = dict(s.env, SK_LAUNCHER_DATA=os.path.join(s.work, "launcher-data"))
        sandbox, url = start_sandbox(s, env)
        launcher = frames = None
        try:
            os.makedirs(env["SK_LAUNCHER_DATA"])
            with open(os.path.join(env["SK_LAUNCHER_DATA"], "config.json"), "w") as f:
                json.dump({"backend_url": url, "site_url": url, "install_dir": os.path.join(s.work, "game"),
                           "remember_email": True, "email": "demo@skelmont.test", "language": "pt-BR",
                           "language_chosen": True, "keep_session": True}, f)
            frames = Frames(env, os.path.join(s.work, "frames"))
            # The pointer rests away from the window: nothing of the view is lit under it.
            sh("xdotool", "mousemove", "1279", "1023", env=env)
            bad = []
            with Burner():
                # Start-up: the sign-in view.
                launcher = start_launcher(s, env, "skelmont")
                shown, found = step(frames, -1, SIGN_IN, "start-up")
                bad += found + judge(frames.between(-1, shown), "start-up")

                # The sign-in: the e-mail is remembered, so the password field has the focus.
                wid, _ = poll(lambda: mapped_window(env), "the window")
                since = frames.last()
                sh("xdotool", "windowactivate", "--sync", str(int(wid, 16)), env=env)
                sh("xdotool", "type", "--delay", "20", "demo-password", env=env)
                sh("xdotool", "key", "Return", env=env)
                main, found = step(frames, since, MAIN, "sign-in", before=shown)
                bad += found + judge(frames.between(shown.n, main), "sign-in")

                # Closed and started again: the remembered session opens the main view.
                gone = frames.gone
                key_into(env, wid, "alt+F4")
                equal(launcher.wait(timeout=run.WAIT), 0, "exit code after Alt+F4")
                frames.wait_gone(gone)
                since = frames.last()
                launcher = start_launcher(s, env, "skelmont-again")
                main, found = step(frames, since, MAIN, "start-up with a remembered session")
                bad += found

                # The sign-out.
                wid, _ = poll(lambda: mapped_window(env), "the window")
                since = sign_out(env, wid, frames, main)
                _, found = step(frames, since, SIGN_IN, "sign-out", before=main)
                bad += found
            check(not bad, f"{len(bad)} bad frame(s):\n" + "\n".join(bad))
        finally:
            for p in (launcher, sandbox):
                if p is not None and p.poll() is None:
                    p.kill()
                    p.wait()
            if frames:
                frames.stop()
