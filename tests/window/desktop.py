"""The window tests' desktop and the tools that look at it: Xvfb with the openbox window manager
in a private session (Session), an unlocked keyring (Keyring), programs speaking JSON lines (Lines), the client messages the
window manager receives (RootMessages), and the window "main" as xwininfo and xprop see it. Used
by tests/window/run."""
import json
import os
import queue
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time

# How long any one step may take on a loaded two-core machine; every wait polls its condition.
WAIT = 60.0
# How long Xvfb and the window manager may take to come up on a loaded two-core machine.
DESKTOP_WAIT = 90.0


def log(*a):
    print(*a, file=sys.stderr, flush=True)


class Lines:
    """A child process speaking JSON lines: read in the background, waited for by predicate."""

    def __init__(self, cmd, env, name):
        self.name = name
        self.proc = subprocess.Popen(cmd, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=open(os.path.join(env["SK_WINDOW_WORK"], name + ".err"), "w"))
        self.q = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            try:
                self.q.put(json.loads(raw))
            except ValueError:
                self.q.put({"unreadable": raw.decode(errors="replace")})
        self.q.put(None)

    def send(self, obj):
        text = obj if isinstance(obj, str) else json.dumps(obj)
        self.proc.stdin.write((text + "\n").encode())
        self.proc.stdin.flush()

    def wait(self, pred, what, timeout=WAIT):
        """The first line (seen before or arriving) for which pred holds."""
        for line in self.seen:
            if pred(line):
                self.seen.remove(line)
                return line
        end = time.monotonic() + timeout
        while True:
            left = end - time.monotonic()
            if left <= 0:
                raise AssertionError(f"{self.name}: no {what} within {timeout} s; saw {self.seen[-8:]}")
            try:
                line = self.q.get(timeout=left)
            except queue.Empty:
                continue
            if line is None:
                raise AssertionError(f"{self.name}: ended (code {self.proc.wait()}) before {what}; saw {self.seen[-8:]}")
            if pred(line):
                return line
            self.seen.append(line)

    def key(self, k, what=None, timeout=WAIT):
        return self.wait(lambda l: k in l, what or k, timeout)[k]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


class RootMessages:
    """The client messages sent to the root window (as a window manager receives them), seen by xev."""

    def __init__(self, env):
        self.proc = subprocess.Popen(["stdbuf", "-oL", "xev", "-root", "-event", "substructure"], env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.q = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()
        # Ready once it sees a message of the same kind: asking for the current desktop again
        # changes nothing.
        end = time.monotonic() + WAIT
        while True:
            sh("xdotool", "set_desktop", "0", env=env)
            try:
                self.wait("_NET_CURRENT_DESKTOP", "xev's first message", timeout=min(1.0, end - time.monotonic()))
                break
            except AssertionError:
                if time.monotonic() >= end:
                    raise

    def _read(self):
        for raw in self.proc.stdout:
            self.q.put(raw.decode(errors="replace"))
        self.q.put(None)

    def wait(self, message_type, what, timeout=WAIT):
        end = time.monotonic() + timeout
        while True:
            left = end - time.monotonic()
            if left <= 0:
                raise AssertionError(f"no {what} within {timeout} s; xev saw {self.seen[-8:]}")
            try:
                line = self.q.get(timeout=left)
            except queue.Empty:
                continue
            if line is None:
                raise AssertionError(f"xev ended (code {self.proc.wait()}) before {what}; saw {self.seen[-8:]}")
            if f"({message_type})" in line:
                return line
            self.seen.append(line.strip())

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.proc.kill()
        self.proc.wait()


def sh(*cmd, env=None):
    return subprocess.run(cmd, env=env, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE).stdout.decode()


def poll(fn, what, timeout=WAIT):
    end = time.monotonic() + timeout
    last = None
    while time.monotonic() < end:
        try:
            last = fn()
            if last:
                return last
        except subprocess.CalledProcessError:
            pass
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what} (last: {last!r})")


def check(cond, what):
    if not cond:
        raise AssertionError(what)


def equal(got, want, what):
    if got != want:
        raise AssertionError(f"{what}: got {got!r}, want {want!r}")


# ---- looking at the window from outside ----

def our_window(env):
    """The X window of "main": the largest window named Skelmont of our class (GTK's 10x10 leader
    window has the same name and class and exists first)."""
    best = None
    for line in sh("xwininfo", "-root", "-tree", env=env).splitlines():
        line = line.strip()
        if '"Skelmont"' not in line or '"local.skelmont.launcher"' not in line:
            continue
        wid = line.split()[0]
        size = line.split(")")[-1].split()[0].split("+")[0]
        w, h = (int(v) for v in size.split("x"))
        if w < 100 or h < 100:
            continue
        if best is None or w * h > best[1]:
            best = (wid, w * h)
    return best and best[0]


def mapped_window(env):
    """(window id, geometry) of "main" once it is mapped; looked up afresh each time, since other
    windows of ours come and go while it starts."""
    wid = our_window(env)
    if not wid:
        return None
    g = info(env, wid)
    return (wid, g) if g["map"] == "IsViewable" else None


def info(env, wid):
    out = {}
    for line in sh("xwininfo", "-id", wid, env=env).splitlines():
        if ":" in line:
            k, v = line.split(":", 1)
            out[k.strip()] = v.strip()
    return {"x": int(out["Absolute upper-left X"]), "y": int(out["Absolute upper-left Y"]), "w": int(out["Width"]),
            "h": int(out["Height"]), "map": out["Map State"]}


def prop(env, wid, name):
    return sh("xprop", "-id", wid, name, env=env).strip()


# ---- the keyring ----

class Keyring:
    """An unlocked Secret Service (gnome-keyring) of its own on the session bus, for every case of
    the run: the launcher remembers a session there, as on a desktop. Its files live in a folder of
    its own, removed at the end."""

    def __init__(self):
        self.work = tempfile.mkdtemp(prefix="sk-window-keyring-")
        env = dict(os.environ)
        for d in ("home", "data", "config", "cache", "runtime"):
            os.makedirs(os.path.join(self.work, d), mode=0o700)
        env.update(HOME=os.path.join(self.work, "home"), XDG_DATA_HOME=os.path.join(self.work, "data"),
                   XDG_CONFIG_HOME=os.path.join(self.work, "config"), XDG_CACHE_HOME=os.path.join(self.work, "cache"),
                   XDG_RUNTIME_DIR=os.path.join(self.work, "runtime"))
        # --unlock reads the new login keyring's password from stdin: not empty, so the keyring is
        # encrypted as a desktop's is.
        self.proc = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                                     env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                     stderr=open(os.path.join(self.work, "keyring.err"), "w"))
        self.proc.stdin.write(b"sk-test-keyring")
        self.proc.stdin.close()

        def stores():
            if self.proc.poll() is not None:
                raise AssertionError(f"gnome-keyring-daemon ended (code {self.proc.returncode})")
            owner = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                    "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                    "string:org.freedesktop.secrets"], capture_output=True, timeout=WAIT)
            if b"boolean true" not in owner.stdout:
                return False
            stored = subprocess.run(["secret-tool", "store", "--label=sk window probe", "sk_probe", "window"],
                                    input=b"ready", capture_output=True, timeout=WAIT)
            found = subprocess.run(["secret-tool", "lookup", "sk_probe", "window"], capture_output=True, timeout=WAIT)
            return stored.returncode == 0 and found.stdout == b"ready"
        poll(stores, "the keyring to store and find an item", timeout=DESKTOP_WAIT)

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        shutil.rmtree(self.work, ignore_errors=True)


# ---- the session ----

class Session:
    def __init__(self):
        self.work = tempfile.mkdtemp(prefix="sk-window-")
        self.procs = []
        env = dict(os.environ)
        for k in ("WAYLAND_DISPLAY", "GDK_BACKEND", "GTK_USE_PORTAL"):
            env.pop(k, None)
        for d in ("home", "data", "config", "cache", "runtime"):
            os.makedirs(os.path.join(self.work, d), mode=0o700)
        env.update(HOME=os.path.join(self.work, "home"), XDG_DATA_HOME=os.path.join(self.work, "data"),
                   XDG_CONFIG_HOME=os.path.join(self.work, "config"), XDG_CACHE_HOME=os.path.join(self.work, "cache"),
                   XDG_RUNTIME_DIR=os.path.join(self.work, "runtime"), SK_WINDOW_WORK=self.work,
                   NO_AT_BRIDGE="1", GTK_A11Y="none", LIBGL_ALWAYS_SOFTWARE="1")
        # For the sanitizer build: see ubsan.supp.
        supp = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ubsan.supp")
        env["UBSAN_OPTIONS"] = ":".join(filter(None, [env.get("UBSAN_OPTIONS"), "print_stacktrace=1",
                                                      "suppressions=" + supp]))
        self.env = env

    def start(self):
        """The desktop: Xvfb, then the window manager."""
        self.env["DISPLAY"] = self._start_xvfb()
        self._start_window_manager()

    def _start_xvfb(self):
        """The display of a new Xvfb. With -displayfd it takes a display no one holds and writes the
        number once it accepts connections. -noreset: without it the server resets each time its
        last client leaves, as every xprop that looked for the window manager before openbox had
        connected did, and a client that connects during such a reset is cut off."""
        r, w = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-noreset", "-screen", "0", "1280x1024x24",
                                 "-nolisten", "tcp"], pass_fds=(w,), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.work, "xvfb.err"), "w"))
        os.close(w)
        self.procs.append(xvfb)
        number = b""
        end = time.monotonic() + DESKTOP_WAIT
        try:
            while not number.endswith(b"\n"):
                if not select.select([r], [], [], max(0.0, end - time.monotonic()))[0]:
                    raise AssertionError(f"Xvfb named no display within {DESKTOP_WAIT} s (read {number!r})")
                got = os.read(r, 16)
                if not got:
                    raise AssertionError(f"Xvfb ended (code {xvfb.wait()}) before it named its display")
                number += got
        finally:
            os.close(r)
        return ":" + number.decode().strip()

    def _start_window_manager(self):
        """openbox, ready once it has announced itself on the root window. One that died first is
        started once more, after its log has been printed."""
        for attempt in (1, 2):
            name = "openbox.err" if attempt == 1 else f"openbox-{attempt}.err"
            wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.work, name), "w"))
            self.procs.append(wm)
            end = time.monotonic() + DESKTOP_WAIT
            last = None
            while wm.poll() is None and time.monotonic() < end:
                try:
                    out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
                                         stdin=subprocess.DEVNULL, capture_output=True, timeout=DESKTOP_WAIT)
                    last = (out.stdout + out.stderr).decode(errors="replace").strip()
                    if out.returncode == 0 and "window id" in last:
                        return
                except subprocess.TimeoutExpired:
                    last = "xprop did not answer"
                time.sleep(0.1)
            wm_log = open(os.path.join(self.work, name), errors="replace").read()[-4000:]
            if wm.poll() is None:
                raise AssertionError(f"timed out waiting for the window manager: openbox runs but did not announce "
                                     f"itself within {DESKTOP_WAIT} s (xprop last said: {last!r})")
            log(f"openbox ended (code {wm.returncode}) before it announced itself (xprop last said: {last!r}); "
                f"its log:\n{wm_log}")
        raise AssertionError("the window manager ended twice before it announced itself")

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        shutil.rmtree(self.work, ignore_errors=True)
