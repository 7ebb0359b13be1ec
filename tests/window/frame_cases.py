"""Window tests of what the player sees while the window starts and changes view: the window's
size for each view (smaller as well as larger), and every distinct picture the screen shows where
the window is, recorded by sk-frame-sampler on a loaded machine, from the first map to the complete
view: at start-up (the sign-in view, and the main view with a remembered session), at sign-in, at
sign-out and at each change of the window's size. Registered by tests/window/run (register(run)
with that script's helpers)."""
import json
import os
import subprocess
import time

from frames import KINDS, MAIN, SIGN_IN, TEST_PAGE, Burner, Frame, View, count_pixels, problems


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
