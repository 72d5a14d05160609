#!/usr/bin/env python3
"""The installed program in a home folder it cannot write, as a user finds it.

`cmake --install` of the build into a temporary prefix; the installed program
runs as an ordinary user (nobody, when the test runs as root, for whom mode
555 stops nothing). A first start in a fresh home saves a session there; then
every folder and file of that home is made read-only (555 and 444) and the
program starts again under Xvfb with the virtual audio device, and once more
in a fresh home of mode 555:

- before start-up's first step it names both folders it cannot write (its
  "Storage: " lines come before the configuration's line), and once start-up
  is done its window still shows two status lines over the stage;
- it runs to the end of start-up;
- SIGTERM: the quit's failed save opens the box "Session Not Saved"; Return
  closes it (in the fresh home, a second SIGTERM) and the program ends with 0;
- no line of the program's is printed twice (a failed write says so once),
  and every file of the home is as it was.

The screenshots stay in the kept folder on a failure. Usage:
read_only_home.py <build folder>. Exits 77 (skipped) without Xvfb, xdotool
or xwd, or when no ordinary user can be had.
"""

import json
import os
import pwd
import re
import shutil
import signal
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../e2e"))
from installed_program import environment, install, read  # noqa: E402
from play_through import (HANG_LIMIT, SKIPPED, Failure, Xvfb, check, tools_missing,  # noqa: E402
                          wait_for)
import xwdimage  # noqa: E402

NOBODY = 65534
STATUS_SHADE = 8  # the status overlay is black at 0.9 over the window
TEXT_ROWS = 5  # a line of status text is taller


class User:
    """Who runs the program: nobody when the test runs as root, else the test's own user."""

    def __init__(self):
        self.root = os.geteuid() == 0
        self.uid, self.gid = (NOBODY, NOBODY) if self.root else (os.getuid(), os.getgid())

    def popen_args(self):
        return dict(user=self.uid, group=self.gid, extra_groups=[]) if self.root else {}

    def own(self, folder):
        if not self.root:
            return
        for top, folders, files in os.walk(folder):
            for name in [top] + [os.path.join(top, f) for f in folders + files]:
                os.lchown(name, self.uid, self.gid)


def contents(home):
    """Every file under the home with its bytes."""
    found = {}
    for top, _, names in os.walk(home):
        for name in names:
            path = os.path.join(top, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, home)] = f.read()
    return found


def make_read_only(home):
    for top, folders, files in os.walk(home, topdown=False):
        for name in files:
            os.chmod(os.path.join(top, name), 0o444)
        for name in folders:
            os.chmod(os.path.join(top, name), 0o555)
    os.chmod(home, 0o555)


class Program:
    def __init__(self, prefix, env, user, log):
        self.log = log
        with open(log, "w") as out:
            self.process = subprocess.Popen([os.path.join(prefix, "bin/korvalin")],
                                            cwd=env["HOME"], env=env, stdout=out,
                                            stderr=subprocess.STDOUT, **user.popen_args())

    def printed(self):
        check(self.process.poll() is None,
              f"korvalin ended with {self.process.returncode}:\n{read(self.log)}")
        return read(self.log)

    def wait_printed(self, what, part):
        wait_for(what, lambda: part in self.printed(), HANG_LIMIT, 0.05)

    def ended(self):
        try:
            return self.process.wait(HANG_LIMIT)
        except subprocess.TimeoutExpired:
            raise Failure(f"korvalin did not end within {HANG_LIMIT} s")

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def first_start(prefix, env, user, folder):
    """A start in the writable home that leaves a saved session there."""
    program = Program(prefix, dict(env, QT_QPA_PLATFORM="offscreen"), user,
                      os.path.join(folder, "first.log"))
    try:
        program.wait_printed("the end of the first start-up", "GamepadReader")
        program.process.send_signal(signal.SIGTERM)
        check(program.ended() == 0, f"the first run ended with {program.process.returncode}")
    finally:
        program.stop()
    check("Session saved" in read(program.log), f"no session saved:\n{read(program.log)}")


class Screen:
    def __init__(self, xvfb, env, folder):
        self.env = dict(env, DISPLAY=xvfb.display)
        self.folder = folder

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True,
                              timeout=HANG_LIMIT).stdout

    def window(self, title):
        found = self.xdotool("search", "--onlyvisible", "--name", f"^{title}$").split()
        return found[0] if found else None

    def screenshot(self, window, name):
        path = os.path.join(self.folder, name + ".xwd")
        subprocess.run(["xwd", "-silent", "-id", window, "-out", path], env=self.env,
                       check=True, timeout=HANG_LIMIT)
        return xwdimage.read(path)


def status_lines(image):
    """The lines of text in the status overlay at the window's bottom left:
    near-black rows up from the bottom, with runs of rows of light text
    pixels (a descender's few rows below a line are not a line)."""
    runs, run = [], 0
    for y in range(image.height - 1, -1, -1):
        if max(image.at(2, y)) > STATUS_SHADE:
            break
        if any(min(image.at(x, y)) > 180 for x in range(image.width // 2)):
            run += 1
        elif run:
            runs.append(run)
            run = 0
    return sum(1 for rows in runs + [run] if rows >= TEXT_ROWS)


def quiet_config(data):
    """No diagnostics or OSC ports: other programs on the machine may use them."""
    path = os.path.join(data, "config.json")
    with open(path) as f:
        settings = json.load(f)
    settings.update(diagPort=0, oscPort=0)
    with open(path, "w") as f:
        json.dump(settings, f, indent=2)


def read_only_run(prefix, env, user, folder, name, dismiss):
    """One start in the read-only home, quit by SIGTERM; `dismiss` closes the
    box of the failed save. Returns what the program printed."""
    home = env["HOME"]
    xvfb = Xvfb(folder)
    screen = Screen(xvfb, env, folder)
    program = Program(prefix, dict(screen.env, QT_QPA_PLATFORM="xcb"), user,
                      os.path.join(folder, name + ".log"))
    try:
        for path in (".local/share/Korvalin", ".config/Korvalin"):
            program.wait_printed(f"the line that ~/{path} cannot be written",
                                 f"Storage: cannot write in {home}/{path}: Permission denied")
        program.wait_printed("the end of start-up", "GamepadReader")
        printed = program.printed()
        check(printed.index("Storage: ") < printed.index("Config: sampleRate="),
              f"the folders were named after start-up's first step:\n{printed}")
        main = wait_for("the main window", lambda: screen.window("Korvalin"))
        lines = wait_for("the status line over the started window",
                         lambda: status_lines(screen.screenshot(main, name + "-started")))
        check(lines == 2, f"{lines} lines in the status, not one for each folder")

        program.process.send_signal(signal.SIGTERM)
        box = wait_for("the box that says the session was not saved",
                       lambda: screen.window("Session Not Saved"))
        screen.screenshot(box, name + "-box")
        dismiss(program, screen, box)
        check(program.ended() == 0, f"korvalin ended with {program.process.returncode}")
    finally:
        program.stop()
        xvfb.stop()
    return read(program.log)


def press_return(program, screen, box):
    screen.xdotool("windowfocus", "--sync", box)
    screen.xdotool("key", "Return")


def signal_again(program, screen, box):
    program.process.send_signal(signal.SIGTERM)


def checked_run(prefix, env, user, folder, name, dismiss):
    home = env["HOME"]
    before = contents(home)
    printed = read_only_run(prefix, env, user, folder, name, dismiss)
    check("Warning: failed to save session state" in printed, f"no failed save:\n{printed}")
    lines = printed.splitlines()
    repeated = sorted({line for line in lines if lines.count(line) > 1})
    check(not repeated, f"{name}: lines printed more than once: {repeated}")
    check(contents(home) == before, f"{name}: the files of the home changed")
    print(f"{name}: the box closed, the program ended, {len(before)} files as they were")


def reachable_suppressions(env, folder):
    """The sanitizers' suppression files of a checked build, copied where the
    program's user can read them: the checkout may be closed to it."""
    def copied(match):
        path = os.path.join(folder, f"suppressions-{len(os.listdir(folder))}")
        shutil.copyfile(match.group(1), path)
        os.chmod(path, 0o644)
        return "suppressions=" + path

    for name in [name for name in env if name.endswith("SAN_OPTIONS")]:
        env[name] = re.sub(r"suppressions=([^ :]+)", copied, env[name])


def unprivileged_runs(prefix, folder, user):
    """A home with a saved session, made read-only, and a fresh home of mode
    555, where every load of the missing "config.json" tries to write it."""
    runtime = os.path.join(folder, "runtime")
    used, fresh = os.path.join(folder, "home"), os.path.join(folder, "fresh-home")
    for path in (runtime, used, fresh):
        os.makedirs(path, mode=0o700)
        user.own(path)
    env = environment(runtime, used)
    env.update(KORVALIN_MIDI_BACKEND="virtual",
               JACK_DEFAULT_SERVER=f"korvalin-absent-{os.getpid()}")
    reachable_suppressions(env, folder)
    first_start(prefix, env, user, folder)
    quiet_config(os.path.join(used, ".local/share/Korvalin"))
    make_read_only(used)
    make_read_only(fresh)
    checked_run(prefix, env, user, folder, "saved-session", press_return)
    checked_run(prefix, dict(env, HOME=fresh), user, folder, "fresh-home", signal_again)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    if tools_missing(False):
        return SKIPPED
    user = User()
    if user.root:
        try:
            pwd.getpwuid(NOBODY)
        except KeyError:
            print("no user nobody: skipped")
            return SKIPPED
    build = os.path.abspath(sys.argv[1])
    folder = tempfile.mkdtemp(prefix="korvalin-read-only-")
    # The program's user reaches the prefix and the home through it.
    os.chmod(folder, 0o755)
    prefix = os.path.join(folder, "prefix")
    try:
        install(build, prefix)
        unprivileged_runs(prefix, folder, user)
    except (Failure, OSError, subprocess.SubprocessError) as failure:
        print(f"FAILED: {failure}\n(kept {folder})")
        return 1
    shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
