#!/usr/bin/env python3
"""scripts/check-layers on small trees: every include it must refuse, and the ones it must let by."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-layers"

# (label, file, its text, the expected report line or None when the tree is fine). Each case
# is a tree of its own beside a lower header every case may include.
CASES = [
    ("same folder", "core/net/api.hpp", '#include "core/net/http.hpp"\n', None),
    ("folder below", "core/install/update.cpp", '#include "core/base/json.hpp"\n', None),
    ("lowest to the platform", "core/base/text.cpp", '#include "platform/files.hpp"\n', None),
    ("system headers", "core/base/text.cpp", "#include <string>\n#include <fmt/format.h>\n", None),
    ("one folder up", "core/base/json.hpp", '#include "core/net/http.hpp"\n',
     'core/base/json.hpp:1: includes core/net/http.hpp: net/ is above base/'),
    ("account to install", "core/account/release.hpp",
     '#include "core/base/json.hpp"\n#include "core/install/manifest.hpp"\n',
     'core/account/release.hpp:2: includes core/install/manifest.hpp: install/ is above account/'),
    ("spaces inside the directive", "core/play/play.cpp", '  #  include "core/cli/cli.hpp"\n',
     'core/play/play.cpp:1: includes core/cli/cli.hpp: cli/ is above play/'),
    ("core into the application", "core/cli/cli.cpp", '#include "app/shell.hpp"\n',
     'core/cli/cli.cpp:1: includes app/shell.hpp: the core never includes app/'),
    ("core into the tools", "core/install/manifest.cpp", '#include "tools/sandbox/publisher.hpp"\n',
     'core/install/manifest.cpp:1: includes tools/sandbox/publisher.hpp: the core never includes tools/'),
    ("an unknown folder's header", "core/play/gpu.cpp", '#include "core/misc/gpu.hpp"\n',
     'core/play/gpu.cpp:1: includes core/misc/gpu.hpp, which is in no core folder'),
    ("a folder not in the order", "core/misc/gpu.hpp", "#pragma once\n",
     'core/misc/: a folder missing from the layer order'),
    ("a file loose in core", "core/gpu.hpp", "#pragma once\n",
     'core/gpu.hpp: a core file belongs in one of the folders'),
    ("platform into the core", "platform/process.cpp", '#include "core/base/text.hpp"\n',
     'platform/process.cpp:1: includes core/base/text.hpp: platform/ includes nothing of core/'),
    ("platform into the application", "platform/volume.cpp", '#include "app/clock.hpp"\n',
     'platform/volume.cpp:1: includes app/clock.hpp: platform/ includes nothing of app/'),
    ("application, same folder", "app/workers/play.cpp", '#include "app/workers/worker.hpp"\n', None),
    ("application, folders below", "app/commands/table.cpp",
     '#include "app/state/app_state.hpp"\n#include "app/workers/worker.hpp"\n#include "app/window/window.hpp"\n',
     None),
    ("start-up to the window system", "app/startup/main.cpp",
     '#include "app/gtk/window_module.hpp"\n#include "app/commands/commands.hpp"\n', None),
    ("application to the core and the platform", "app/state/app_state.hpp",
     '#include "core/base/json.hpp"\n#include "platform/fileio.hpp"\n', None),
    ("worker into the dispatcher", "app/workers/update.cpp", '#include "app/commands/commands.hpp"\n',
     'app/workers/update.cpp:1: includes app/commands/commands.hpp: commands/ is above workers/'),
    ("window rules into the workers", "app/window/window.cpp", '#include "app/workers/worker.hpp"\n',
     'app/window/window.cpp:1: includes app/workers/worker.hpp: workers/ is above window/'),
    ("window rules into the window system", "app/window/window.cpp", '#include "app/gtk/gtk_shell.hpp"\n',
     'app/window/window.cpp:1: includes app/gtk/gtk_shell.hpp: gtk/ is above window/'),
    ("commands into the window system", "app/commands/window.cpp", '#include "app/gtk/tray.hpp"\n',
     'app/commands/window.cpp:1: includes app/gtk/tray.hpp: gtk/ is above commands/'),
    ("window system into the start-up", "app/gtk/gtk_shell.cpp", '#include "app/startup/startup.hpp"\n',
     'app/gtk/gtk_shell.cpp:1: includes app/startup/startup.hpp: startup/ is above gtk/'),
    ("window system to the window-system interface", "app/gtk/bridge.hpp", '#include "app/state/shell.hpp"\n',
     None),
    ("shared state into the start-up", "app/state/app_state.cpp", '#include "app/startup/startup.hpp"\n',
     'app/state/app_state.cpp:1: includes app/startup/startup.hpp: startup/ is above state/'),
    ("an application header in no folder", "app/commands/game.cpp", '#include "app/shell.hpp"\n',
     'app/commands/game.cpp:1: includes app/shell.hpp, which is in no application folder'),
    ("a header of an unknown application folder", "app/commands/game.cpp", '#include "app/misc/x.hpp"\n',
     'app/commands/game.cpp:1: includes app/misc/x.hpp, which is in no application folder'),
    ("an application folder not in the order", "app/misc/x.hpp", "#pragma once\n",
     'app/misc/: a folder missing from the layer order'),
    ("a file loose in app", "app/main.cpp", "int main() {}\n",
     'app/main.cpp: an application file belongs in one of the folders'),
    ("application into the tools", "app/startup/startup.cpp", '#include "tools/app-host/recording_shell.hpp"\n',
     'app/startup/startup.cpp:1: includes tools/app-host/recording_shell.hpp: the application never includes tools/'),
    ("application into the tests", "app/state/clock.hpp", '#include "tests/support/wait.hpp"\n',
     'app/state/clock.hpp:1: includes tests/support/wait.hpp: the application never includes tests/'),
]


def run(root):
    return subprocess.run([sys.executable, str(SCRIPT), str(root)], capture_output=True, text=True)


class CheckLayers(unittest.TestCase):
    def test_cases(self):
        for label, name, text, expected in CASES:
            with self.subTest(label), tempfile.TemporaryDirectory() as tmp:
                root = pathlib.Path(tmp)
                (root / "core/base").mkdir(parents=True)
                (root / "core/base/json.hpp").write_text("#pragma once\n")
                path = root / name
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_text(text)
                r = run(root)
                if expected is None:
                    self.assertEqual((r.returncode, r.stdout), (0, ""), label)
                else:
                    self.assertEqual(r.returncode, 1, f"{label}: {r.stdout!r} {r.stderr!r}")
                    self.assertEqual(len(r.stdout.splitlines()), 1, f"{label}: {r.stdout!r}")
                    self.assertTrue(r.stdout.startswith(expected), f"{label}: {r.stdout!r}")

    def test_every_wrong_include_is_reported(self):
        with tempfile.TemporaryDirectory() as tmp:
            root = pathlib.Path(tmp)
            (root / "core/base").mkdir(parents=True)
            (root / "core/base/a.hpp").write_text('#include "core/cli/c.hpp"\n#include "core/play/p.hpp"\n')
            (root / "core/base/b.cpp").write_text('#include "core/net/n.hpp"\n')
            r = run(root)
            self.assertEqual(r.returncode, 1)
            self.assertEqual(r.stdout.splitlines(), [
                "core/base/a.hpp:1: includes core/cli/c.hpp: cli/ is above base/",
                "core/base/a.hpp:2: includes core/play/p.hpp: play/ is above base/",
                "core/base/b.cpp:1: includes core/net/n.hpp: net/ is above base/",
            ])


if __name__ == "__main__":
    unittest.main()
