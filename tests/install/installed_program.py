#!/usr/bin/env python3
"""Korvalin installed as a user installs it, then started from where it lies.

`cmake --install` of the build into a temporary prefix must lay out the
program in bin, what it brings in share/korvalin (the plug-in test bundles
left out), a menu entry that desktop-file-validate accepts and that starts the
installed program, and the icon. The installed program, started in a fresh
home from an empty working folder (the virtual audio device, offscreen) and
quit by SIGTERM, must keep its files in $XDG_DATA_HOME/Korvalin and
$XDG_CONFIG_HOME/Korvalin, leave the working folder empty, and find its fonts
(the cursor kit's bundle is looked up only under the pointer; its lookup has
a unit test). On a machine without an ALSA sequencer it says
so in one line, and neither ALSA nor RtMidi print errors of their own.

Usage: installed_program.py <build folder>.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../e2e"))
from play_through import Failure, check  # noqa: E402

# Bounds every wait on the program; only a hang reaches it, however busy the machine.
HANG_LIMIT = 120
NO_SEQUENCER = "MIDI: no ALSA sequencer on this machine"


def wait_for(what, probe, process, limit):
    deadline = time.monotonic() + limit
    while not probe():
        check(process.poll() is None, f"korvalin exited while waiting for {what}")
        check(time.monotonic() < deadline, f"timed out after {limit} s waiting for {what}")
        time.sleep(0.1)


def read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def files_under(folder):
    return sorted(os.path.relpath(os.path.join(top, name), folder)
                  for top, _, names in os.walk(folder) for name in names)


def install(build, prefix):
    subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True,
                   stdout=subprocess.DEVNULL, timeout=HANG_LIMIT)
    installed = files_under(prefix)
    for path in ("bin/korvalin", "share/korvalin/Fonts/Micro5-Regular.ttf",
                 "share/korvalin/KorvalinDesktopKit_KorvalinDesktopKit.bundle/guidance-gem.json",
                 "share/applications/korvalin.desktop",
                 "share/icons/hicolor/scalable/apps/korvalin.svg"):
        check(path in installed, f"{path} not installed; installed: {installed}")
    strays = [path for path in installed if ".lv2" in path or "/lv2" in path]
    check(not strays, f"plug-in test bundles installed: {strays}")


def check_menu_entry(prefix):
    entry = os.path.join(prefix, "share/applications/korvalin.desktop")
    validated = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True,
                               timeout=HANG_LIMIT)
    # It prints hints and warnings as well as errors; a sound entry gets none.
    report = (validated.stdout + validated.stderr).strip()
    check(validated.returncode == 0 and not report, f"desktop-file-validate: {report}")
    text = read(entry)
    check(re.search(r"^Categories=AudioVideo;Audio;$", text, re.M), f"categories in {text}")
    exec_line = re.search(r'^Exec="(.*)"$', text, re.M)
    check(exec_line and exec_line.group(1) == os.path.join(prefix, "bin/korvalin"),
          f"the entry does not start the installed program: {text}")


def environment(folder, home):
    """A fresh home, the virtual audio device and no session bus."""
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": home,
        "XDG_RUNTIME_DIR": folder,
        "KORVALIN_AUDIO_BACKEND": "virtual",
        "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(folder, "no-session-bus"),
    }
    # The sanitizers' settings of a checked build reach the program too.
    env.update({name: value for name, value in os.environ.items() if name.endswith("SAN_OPTIONS")})
    return env


def start_and_quit(command, cwd, env, log, limit=HANG_LIMIT):
    """Runs the command, which is or becomes the program, until its start-up
    is done, then quits it by SIGTERM; returns what it printed."""
    data = os.path.join(env["HOME"], ".local/share/Korvalin")
    with open(log, "w") as out:
        process = subprocess.Popen(command, cwd=cwd, env=env, stdout=out,
                                   stderr=subprocess.STDOUT)
    try:
        wait_for("the end of start-up",
                 lambda: "audio ready" in read(os.path.join(data, "startup-metrics.log"))
                 and "GamepadReader" in read(log), process, limit)
        process.send_signal(signal.SIGTERM)
        check(process.wait(HANG_LIMIT) == 0, f"korvalin ended with {process.returncode}")
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    return read(log)


def run_installed(prefix, folder):
    home = os.path.join(folder, "home")
    work = os.path.join(folder, "work")
    os.makedirs(home)
    os.makedirs(work)
    env = dict(environment(folder, home), QT_QPA_PLATFORM="offscreen",
               # No JACK server of this name: MIDI goes on to the ALSA sequencer.
               JACK_DEFAULT_SERVER=f"korvalin-absent-{os.getpid()}")
    printed = start_and_quit([os.path.join(prefix, "bin/korvalin")], work, env,
                             os.path.join(folder, "korvalin.log"))
    return home, work, printed


def check_files(home, work, printed):
    check(not os.listdir(work), f"files in the working folder: {files_under(work)}")
    kept = files_under(os.path.join(home, ".local/share/Korvalin"))
    for name in ("config.json", "bindings.json", "resources.txt", "startup-metrics.log",
                 "session.json"):
        check(name in kept, f"{name} not in $XDG_DATA_HOME/Korvalin: {kept}")
    defaults = files_under(os.path.join(home, ".config/Korvalin"))
    check("defaults.json" in defaults, f"no user defaults in $XDG_CONFIG_HOME/Korvalin: {defaults}")
    outside = [path for path in files_under(home)
               if not path.startswith((".local/share/Korvalin/", ".config/Korvalin/",
                                       ".local/state/Korvalin/"))]
    check(not outside, f"files elsewhere in the home: {outside}")
    check("KorvalinFonts: missing" not in printed, f"the fonts were not found:\n{printed}")


def check_midi_line(printed):
    if os.path.exists("/dev/snd/seq"):
        return
    check(printed.count(NO_SEQUENCER) == 1, f"not one line '{NO_SEQUENCER}':\n{printed}")
    for library in ("/dev/snd/seq", "ALSA lib", "MidiInAlsa", "MidiOutAlsa", "RtMidi"):
        check(library not in printed, f"library error text ({library}):\n{printed}")


def main():
    build = os.path.abspath(sys.argv[1])
    folder = tempfile.mkdtemp(prefix="korvalin-install-")
    prefix = os.path.join(folder, "prefix")
    try:
        install(build, prefix)
        check_menu_entry(prefix)
        home, work, printed = run_installed(prefix, folder)
        check_files(home, work, printed)
        check_midi_line(printed)
    except (Failure, OSError, subprocess.SubprocessError) as failure:
        print(f"FAILED: {failure}\n(kept {folder})")
        return 1
    shutil.rmtree(folder, ignore_errors=True)
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
