"""Window tests of what the player sees while the window starts and changes view: the window's
size for each view (smaller as well as larger), and every distinct frame of the mapped window,
recorded by sk-frame-sampler, during start-up and during the sign-in. Registered by tests/window/run
(register(run) with that script's helpers)."""
import json
import os
import struct
import zlib

# A frame is "mostly light" when more than half of its pixels are this bright (the page is dark:
# its background is #181c23; GTK's default window background and an empty view are near white).
LIGHT_LUMA = 180
# The page's background: a frame of nothing else is the window waiting for the page.
BACKGROUND = (0x18, 0x1C, 0x23)
# Where the sidebar's navigation texts are written, in the main view's design pixels (1280 x 853),
# scaled with the window.
NAV_TEXT = (60, 200, 240, 400)


def luma(r, g, b):
    return (r * 299 + g * 587 + b * 114) // 1000


class Frame:
    def __init__(self, line):
        self.n, self.ms, self.file = line["frame"], line["ms"], line["file"]
        self.x, self.y, self.w, self.h = line["x"], line["y"], line["w"], line["h"]
        self._rgb = None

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

    def save_png(self, path):
        raw = b"".join(b"\x00" + self.rgb()[3 * self.w * y:3 * self.w * (y + 1)] for y in range(self.h))

        def chunk(t, d):
            return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)

        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 2, 0, 0, 0)) +
                    chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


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

    @case("view sizes: the real application's window gets smaller for the sign-in view and for a smaller scale")
    def view_sizes(s):
        env = dict(s.env, SK_LAUNCHER_DATA=os.path.join(s.work, "launcher-data"))
        app = run.subprocess.Popen([run.LAUNCHER], env=env, stdin=run.subprocess.DEVNULL,
                                   stdout=open(os.path.join(s.work, "launcher.out"), "w"),
                                   stderr=open(os.path.join(s.work, "launcher.err"), "w"))
        try:
            wid, g = poll(lambda: mapped_window(env), "the window to map", timeout=60)
            equal((g["w"], g["h"]), (400, 630), "the sign-in view's window")
            # The work area is 1280 x 1024: the main view fits at 0.99 (1267.2 x 844.47).
            steps = [((1267, 844), "the main view's window"),
                     ((400, 630), "the sign-in view's window after signing out (smaller)"),
                     ((1267, 844), "the main view's window again"),
                     ((960, 640), "the main view's window at the saved scale 0.75 (smaller)")]
            for (w, h), what in steps:
                key_into(env, wid, "n")
                g = geometry_becomes(env, wid, w, h, what)
                # Centred in the work area, as set_view places it.
                equal((g["x"], g["y"]), (round((1280 - w) / 2 + 1e-9), round((1024 - h) / 2 + 1e-9)), what + ": place")
        finally:
            if app.poll() is None:
                app.kill()
                app.wait()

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

    @case("frames: start-up and sign-in never show a mostly light frame or the main view without its texts")
    def frames_start_and_sign_in(s):
        env = dict(s.env, SK_LAUNCHER_DATA=os.path.join(s.work, "launcher-data"))
        out = os.path.join(s.work, "frames")
        os.makedirs(out)
        sandbox = run.subprocess.Popen([run.SANDBOX, "--port", "0", "--files-dir", os.path.join(s.work, "published"),
                                        "--publish-demo-game", run.DEMO_GAME], env=env,
                                       stdin=run.subprocess.DEVNULL, stdout=run.subprocess.PIPE,
                                       stderr=open(os.path.join(s.work, "sandbox.err"), "w"))
        sampler = launcher = None
        try:
            url = sandbox.stdout.readline().decode().split()[-1]
            check(url.startswith("http://127.0.0.1:"), f"the sandbox's address: {url!r}")
            os.makedirs(env["SK_LAUNCHER_DATA"])
            with open(os.path.join(env["SK_LAUNCHER_DATA"], "config.json"), "w") as f:
                json.dump({"backend_url": url, "site_url": url, "install_dir": os.path.join(s.work, "game"),
                           "remember_email": True, "email": "demo@skelmont.test", "language": "pt-BR",
                           "language_chosen": True}, f)
            sampler = Lines([sampler_bin, out], env, "sampler")
            sampler.key("sampling")
            launcher = run.subprocess.Popen([run.REAL_LAUNCHER], env=env, stdin=run.subprocess.DEVNULL,
                                            stdout=open(os.path.join(s.work, "skelmont.out"), "w"),
                                            stderr=open(os.path.join(s.work, "skelmont.err"), "w"))
            by_n = {}

            def frame_of(line):
                if line["frame"] not in by_n:
                    by_n[line["frame"]] = Frame(line)
                return by_n[line["frame"]]

            def frame_where(pred, what, timeout=60):
                """Waits for a frame for which pred holds; every frame seen stays in by_n."""
                return frame_of(sampler.wait(lambda l: "frame" in l and pred(frame_of(l)), what, timeout))

            # Start-up: until the sign-in view shows its yellow button.
            def sign_in_drawn(f):
                if f.w != 400 or f.h != 630:
                    return False
                rows = [f.rgb()[3 * f.w * y:3 * f.w * (y + 1)] for y in range(f.h)]
                return run.yellow_band(rows) is not None
            shown = frame_where(sign_in_drawn, "the sign-in view drawn")
            bad = judge([f for n, f in sorted(by_n.items()) if n <= shown.n], "start-up")

            # The sign-in: the e-mail is remembered, so the password field has the focus.
            wid, _ = poll(lambda: mapped_window(env), "the window")
            sh("xdotool", "windowactivate", "--sync", str(int(wid, 16)), env=env)
            sh("xdotool", "type", "--delay", "20", "demo-password", env=env)
            sh("xdotool", "key", "Return", env=env)
            main = frame_where(lambda f: f.main_with_texts(), "the main view drawn with its texts")
            bad += judge([f for n, f in sorted(by_n.items()) if shown.n < n <= main.n], "sign-in")
            check(not bad, f"{len(bad)} bad frame(s):\n" + "\n".join(bad))
            sampler.send("stop")
            sampler.key("done")
        finally:
            for p in (launcher, sandbox):
                if p is not None and p.poll() is None:
                    p.kill()
                    p.wait()
            if sampler:
                sampler.stop()
