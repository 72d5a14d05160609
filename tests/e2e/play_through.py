#!/usr/bin/env python3
"""Korvalin played end to end, as a musician would.

Starts the built program under Xvfb with the virtual audio device, in a
temporary home and support folder, and drives it only with key presses sent
to its focused main window, reading GET /state between steps. First space is
held for a second, which starts the transport once. The input is a
looping WAV of 4 s at 440 Hz, then 4 s at 880 Hz; the output goes to a WAV
file that is measured while the program runs; shift+/ lays the guide over
the stage and esc takes it away; F3 opens the Mixer with its master fader
half full. F4 then shows the take in the Minimap, and a drag in F11's Shapes
window is saved. It ends with SIGTERM and a
start that restores the session, whose window is held against the stage
rendered offscreen from the saved session; keys pressed while a track merge
runs, which change nothing; ctrl+shift+v, the menu's key for the Halcyx
window; then SIGKILL during a take and a start that restores the last saved
one.

Before that, plug-ins named in "config.json" load at start-up; and a run
whose "config.json" names no input device records the virtual device's
440 Hz tone from the default input, copies the take into the sampler ("t")
and opens the sampler's window (F2), whose overview shows it. A run of its
own opens the Input Mapping window from the Mixer, binds shift+1 through its
capture sheet, and checks that its Keyboard tab holds the keys back while its
MIDI tab hands them on.

With --jack the program runs on the native JACK backend instead, against a
private JACK server with the dummy driver, and records from "jack:system":
the transport, the takes, the loop, the head, a second track, keys and
GET /state while the server is stopped (SIGSTOP) and audio once it goes on,
SIGTERM and the restore. The dummy server's inputs are silent, so nothing is
measured by ear there.

Usage: play_through.py [--jack] <korvalin executable> <e2e-stage-image executable>.
Exits 77 (skipped) without Xvfb, xdotool or xwd, or jackd with --jack.
"""

import array
import contextlib
import json
import math
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import stagecompare  # noqa: E402
import wavtone  # noqa: E402
import xwdimage  # noqa: E402

KEYBOARD_SAVE_FILL = (67, 118, 191)  # the capture sheet's Save button on the Keyboard tab

SKIPPED = 77
RATE = 48000
AMPLITUDE = 0.5
INPUT_RMS = AMPLITUDE / math.sqrt(2)
SEGMENT = 4.0  # seconds of each tone in the input file
UID = "virtual:Virtual Audio"
JACK_UID = "jack:system"
INSTRUMENT = 1635085685
EFFECT = 1635083896
MDA = "http://drobilla.net/plugins/mda/"


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


# Bounds every wait on the program and its tools; only a hang reaches it,
# however busy the machine.
HANG_LIMIT = 60


def wait_for(what, probe, timeout=HANG_LIMIT, interval=0.05):
    """Polls probe() until it returns something true; fails after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def write_input(path):
    samples = array.array("h")
    for hz in (440, 880):
        step = 2 * math.pi * hz / RATE
        samples.extend(int(AMPLITUDE * 32767 * math.sin(step * i)) for i in range(int(SEGMENT * RATE)))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(samples.tobytes())


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Xvfb:
    def __init__(self, folder, screen=(1280, 800)):
        read, write = os.pipe()
        self.screen = screen
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", f"{screen[0]}x{screen[1]}x24",
             "-nolisten", "tcp"],
            pass_fds=[write], stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(folder, "xvfb.log"), "a"))
        os.close(write)
        with os.fdopen(read) as pipe:
            number = pipe.readline().strip()
        check(number, "Xvfb did not report a display")
        self.display = ":" + number

    def stop(self):
        stop_process(self.process)

    def answers(self):
        """Whether the server answers a new connection's setup: a server that
        took a connection and left it unread answers no other either."""
        number = self.display.lstrip(":")
        with socket.socket(socket.AF_UNIX) as s:
            s.settimeout(HANG_LIMIT)
            try:
                s.connect("\0/tmp/.X11-unix/X" + number)
                # Little-endian, protocol 11.0, no authorisation.
                s.sendall(struct.pack("<cxHHHHxx", b"l", 11, 0, 0, 0))
                return len(s.recv(8)) > 0
            except OSError:
                return False


def stop_process(process, timeout=HANG_LIMIT):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class JackServer:
    """A JACK server of the test's own with the dummy driver, so that a
    user's server is never touched."""

    def __init__(self, folder):
        self.name = f"korvalin-e2e-{os.getpid()}"
        env = dict(os.environ, JACK_NO_AUDIO_RESERVATION="1")
        self.process = subprocess.Popen(
            ["jackd", "--no-realtime", "-n", self.name, "-d", "dummy", "-r", str(RATE), "-p", "256"],
            env=env, stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(folder, "jackd.log"), "w"))
        # jack_wait -w fails when the server does not answer in time.
        waited = subprocess.run(["jack_wait", "-s", self.name, "-w", "-t", str(HANG_LIMIT)],
                                env=env, capture_output=True, timeout=2 * HANG_LIMIT)
        if waited.returncode != 0:
            self.stop()
            raise Failure(f"the JACK dummy server did not start; see {folder}/jackd.log")

    def connections(self):
        """Each port of the server with the ports it is connected to."""
        listing = subprocess.run(["jack_lsp", "-s", self.name, "-c"], capture_output=True,
                                 text=True, timeout=HANG_LIMIT).stdout
        ports, port = {}, None
        for line in listing.splitlines():
            if line.startswith((" ", "\t")):
                ports[port].append(line.strip())
            else:
                port = line.strip()
                ports[port] = []
        return ports

    @contextlib.contextmanager
    def stopped(self):
        """SIGSTOP for the block: the server runs no cycle and answers nothing,
        as one under a debugger; it always goes on again afterwards."""
        self.process.send_signal(signal.SIGSTOP)
        try:
            yield
        finally:
            self.process.send_signal(signal.SIGCONT)

    def stop(self):
        # A stopped process keeps SIGTERM pending until it goes on.
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGCONT)
        stop_process(self.process)


class Korvalin:
    """One run of the program; keys go to its focused main window."""

    def __init__(self, rig, name, interactive=True, input=None):
        self.rig = rig
        self.output = os.path.join(rig.folder, f"{name}-out.wav")
        self.log = os.path.join(rig.folder, f"{name}.log")
        env = dict(rig.env, KORVALIN_VIRTUAL_OUTPUT="wav:" + self.output)
        if input:
            env["KORVALIN_VIRTUAL_INPUT"] = input
        self.process = subprocess.Popen([rig.executable], cwd=rig.support, env=env,
                                        stdout=open(self.log, "w"), stderr=subprocess.STDOUT)
        rig.running.append(self.process)
        if not interactive:
            return
        self.state = wait_for("GET /state", self.try_state, interval=0.2)
        self.window = wait_for("the main window", self.find_window, interval=0.2)
        self.xdotool("windowfocus", "--sync", self.window)
        self.pointer_away()
        # Start-up refuses keys until its last step, which starts the game-pad
        # reader (its line, whether or not it opens) and the key monitor on
        # one turn of the main thread: a key sent after the line comes after.
        wait_for("the end of start-up", lambda: "GamepadReader: " in self.log_text())

    def pointer_away(self):
        """The pointer to the screen's far corner, off the window, so that the
        custom pointer does not stand in the screenshots."""
        width, height = self.rig.xvfb.screen
        self.xdotool("mousemove", "--sync", str(width - 1), str(height - 1))

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.rig.env, capture_output=True,
                              text=True, timeout=HANG_LIMIT).stdout

    def find_window(self):
        found = self.xdotool("search", "--onlyvisible", "--name", "^Korvalin$").split()
        return found[0] if found else None

    def try_state(self):
        check(self.process.poll() is None, f"korvalin exited; see {self.log}")
        try:
            url = f"http://127.0.0.1:{self.rig.port}/state"
            # A request that takes longer is simply made again by the caller.
            with urllib.request.urlopen(url, timeout=2) as reply:
                return json.load(reply)
        except OSError:
            return None

    def read_state(self):
        return wait_for("GET /state", self.try_state)

    def keys(self, *chords):
        """Presses the chords one after another, then leaves a player's gap:
        a release and a press of one key closer than the program's repeat
        window (50 ms) are one held key."""
        self.xdotool("key", "--delay", "20", *chords)
        time.sleep(0.1)

    def press(self, chords, what, predicate, timeout=HANG_LIMIT):
        """Presses the chords, then waits for the state to show their effect."""
        self.keys(*chords)
        return self.until(what, predicate, timeout)

    def until(self, what, predicate, timeout=HANG_LIMIT):
        def probe():
            state = self.read_state()
            return state if predicate(state) else None

        return wait_for(what, probe, timeout)

    def settled(self, what, predicate):
        """The state once predicate holds, or as it stands when the wait ends:
        the caller's checks then say what differs."""
        try:
            return self.until(what, predicate)
        except Failure:
            return self.read_state()

    def screenshot(self, name, window=None):
        path = os.path.join(self.rig.folder, name + ".xwd")
        subprocess.run(["xwd", "-silent", "-id", window or self.window, "-out", path],
                       env=self.rig.env, check=True, timeout=HANG_LIMIT)
        return xwdimage.read(path)

    def open_window(self, key, title):
        """Presses the window's key and returns the window, found by its title."""
        self.keys(key)
        return wait_for(f"the {title} window after {key}",
                        lambda: (self.xdotool("search", "--onlyvisible", "--name",
                                              f"^{title}$").split() or [None])[0], interval=0.2)

    def output_seconds(self):
        frames, rate = wavtone.output_frames(self.output)
        return frames / rate

    def listen(self, seconds, settle=0.75):
        """Returns the next `seconds` of output, after `settle` seconds for the
        last key to be heard and the file's header to catch up."""
        start = self.output_seconds()
        wait_for("the output file to grow",
                 lambda: self.output_seconds() >= start + settle + seconds, seconds + settle + 5)
        return wavtone.output_tail(self.output, seconds)

    def hears(self, hz):
        """The level of hz in the last fifth of a second of output, in dB of the input."""
        rate, samples = wavtone.output_tail(self.output, 0.2)
        return wavtone.db(wavtone.tone_rms(samples, rate, hz), INPUT_RMS)

    def quit(self):
        """SIGTERM; returns the seconds the program took to exit."""
        began = time.monotonic()
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(HANG_LIMIT)
        except subprocess.TimeoutExpired:
            raise Failure(f"korvalin did not quit within {HANG_LIMIT} s of SIGTERM")
        return time.monotonic() - began

    def log_text(self):
        with open(self.log) as f:
            return f.read()


class Rig:
    def __init__(self, executable, stage_image, jack=False, screen=(1280, 800)):
        self.executable = executable
        self.stage_image = stage_image
        self.folder = tempfile.mkdtemp(prefix="korvalin-e2e-")
        self.support = os.path.join(self.folder, "support")
        home = os.path.join(self.folder, "home")
        os.makedirs(self.support)
        os.makedirs(home)
        self.port = free_port()
        write_input(os.path.join(self.folder, "in.wav"))
        self.xvfb = Xvfb(self.folder, screen)
        try:
            self.jack = JackServer(self.folder) if jack else None
        except Failure:
            self.xvfb.stop()
            raise
        self.input_uid = JACK_UID if jack else UID
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local/share"),
            "XDG_STATE_HOME": os.path.join(home, ".local/state"),
            "XDG_RUNTIME_DIR": self.folder,
            "DISPLAY": self.xvfb.display,
            "QT_QPA_PLATFORM": "xcb",
            # A session bus that is not there: without an address, libdbus
            # (through the game-pad reader) forks dbus-launch from the threaded
            # program, and under AddressSanitizer that child can hang before exec.
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.folder, "no-session-bus"),
        }
        # The sanitizers' settings of a checked build reach the programs too.
        self.env.update({name: value for name, value in os.environ.items()
                         if name.endswith("SAN_OPTIONS")})
        if jack:
            self.env.update(JACK_DEFAULT_SERVER=self.jack.name, JACK_NO_AUDIO_RESERVATION="1")
        else:
            self.env.update(KORVALIN_AUDIO_BACKEND="virtual",
                            KORVALIN_VIRTUAL_INPUT="wav:" + os.path.join(self.folder, "in.wav"))
        self.running = []

    def start(self, name, interactive=True, input=None):
        return Korvalin(self, name, interactive, input)

    def configure(self, name_input=True):
        """A first start writes the default settings; the test's own go on top.
        Without name_input no input device is named: the default one serves."""
        first = self.start("first", interactive=False)
        config = os.path.join(self.support, "config.json")
        wait_for("config.json", lambda: os.path.exists(config))
        first.quit()
        with open(config) as f:
            settings = json.load(f)
        settings.update(diagPort=self.port, autoLoopOnFirstRecord=False)
        if name_input:
            settings.update(inputDeviceUIDs=[self.input_uid])
        else:
            settings.pop("inputDeviceUIDs", None)
            settings.pop("inputDeviceUID", None)
        with open(config, "w") as f:
            json.dump(settings, f, indent=2)

    def keep_threads(self):
        """Each still running program's threads as gdb sees them, into the
        rig's folder: a program that stopped answering says where it waits."""
        # The X server's too: a program once waited a minute for its answer.
        for process in self.running + [self.xvfb.process]:
            if process.poll() is not None:
                continue
            path = os.path.join(self.folder, f"threads-{process.pid}.txt")
            # The play has already failed: the limit only keeps a stuck gdb
            # from holding up the report.
            try:
                with open(path, "w") as out:
                    subprocess.run(["gdb", "-p", str(process.pid), "-batch", "-ex",
                                    "thread apply all bt"], stdout=out, stderr=subprocess.STDOUT,
                                   timeout=2 * HANG_LIMIT)
            except (OSError, subprocess.TimeoutExpired) as error:
                print(f"no threads of the running program {process.pid}: {error}")
                continue
            print(f"threads of the running program {process.pid}: {path}")
        print("the X server answers a new connection" if self.xvfb.answers()
              else "the X server answers no new connection either")
        # Twice a start waited in XOpenDisplay while the X server idled: which
        # socket, and whose, the program's connection reached.
        path = os.path.join(self.folder, "sockets.txt")
        try:
            with open(path, "w") as out:
                subprocess.run(["ss", "-xap"], stdout=out, stderr=subprocess.STDOUT,
                               timeout=HANG_LIMIT)
        except (OSError, subprocess.TimeoutExpired) as error:
            print(f"no unix sockets at the failure: {error}")
            return
        print(f"unix sockets at the failure: {path}")

    def new_display(self):
        """A new X server of the same size in place of the rig's: twice, under
        load, a start after the JACK server's stop waited in XOpenDisplay on an
        X server that had accepted its connection, held its setup unread and
        had no other client."""
        self.xvfb.stop()
        self.xvfb = Xvfb(self.folder, self.xvfb.screen)
        self.env["DISPLAY"] = self.xvfb.display

    def close(self):
        for process in self.running:
            stop_process(process)
        if self.jack:
            self.jack.stop()
        self.xvfb.stop()


def wait_for_part(k, hz):
    """Waits until the monitored input is heard turning to `hz` (440 or 880):
    then four seconds of it lie ahead."""
    absent = False

    def turned():
        nonlocal absent
        level = k.hears(hz)
        absent = absent or level < -20
        return absent and level > -3

    wait_for(f"the input's turn to {hz} Hz", turned, interval=0.03)


def hold_space(k):
    """Held for a second, space repeats; the server may send each repeat as a
    release and a press. The transport starts once and stays started."""
    before = k.read_state()["playing"]
    seen = [before]

    def follow():
        state = k.try_state()
        if state and state["playing"] != seen[-1]:
            seen.append(state["playing"])

    k.xdotool("keydown", "space")
    end = time.monotonic() + 1
    while time.monotonic() < end:
        follow()
        time.sleep(0.02)
    k.xdotool("keyup", "space")
    k.until("the held space to start the transport", lambda s: s["playing"] != before)
    time.sleep(0.5)  # a repeat taken for a press would have acted by now
    follow()
    check(len(seen) == 2, f"holding space for a second changed `playing` {len(seen) - 1} times")
    print("space held for a second: the transport started once")
    k.press(["space"], "space to stop the transport", lambda s: s["playing"] == before)


def terminal_from_its_menu_key(k):
    """The menu's key equivalent works while the main window has the keys."""
    k.keys("ctrl+shift+v")
    wait_for("the Halcyx window after ctrl+shift+v",
             lambda: k.xdotool("search", "--onlyvisible", "--name", "^Halcyx$").split() or None, 5)
    print("ctrl+shift+v opened the Halcyx window")
    k.xdotool("windowfocus", "--sync", k.window)


def record_track_one(k, part=None):
    """Records two seconds on track 1 and closes the loop around them; with
    `part`, from the input's turn to that tone, so that the take holds it alone."""
    k.press(["space"], "space to start the transport", lambda s: s["playing"])
    if part:
        wait_for_part(k, part)
    # The loop starts where the take starts: "[" then the record key.
    state = k.press(["bracketleft", "r"], "the record key to start recording",
                    lambda s: s["recording"])
    loop_in = state["loopIn"]
    # Two seconds of the program's own audio time, however late the keys come.
    k.until("two seconds of recording", lambda s: s["head"] - loop_in >= 2 * s["sampleRate"])
    state = k.press(["r", "bracketright"], "the record key to stop and \"]\" to close the loop",
                    lambda s: not s["recording"] and s["loopActive"])
    check(state["loopIn"] == loop_in, "the loop start moved")
    length = (state["loopOut"] - state["loopIn"]) / state["sampleRate"]
    # At least the two seconds waited for; a loaded machine may add to them.
    check(length >= 2.0, f"the loop is {length:.2f} s long, less than the 2 s recorded")
    # The head wraps inside the loop.
    k.until("the head to wrap inside the loop",
            lambda s: s["loopIn"] <= s["head"] < s["loopIn"] + 0.3 * s["sampleRate"])
    print(f"track 1: {length:.2f} s loop recorded")


def hear_track_one(k):
    k.keys("shift+m")  # input mute: only the tape is heard
    rate, samples = k.listen(2.5)
    level = wavtone.loudest_window(samples, rate, 440)
    print(f"track 1 playback at 440 Hz: {wavtone.db(level, INPUT_RMS):+.2f} dB of the input")
    check(abs(wavtone.db(level, INPUT_RMS)) <= 1, "the recorded tone is not within 1 dB of the input")
    k.keys("shift+m")


def record_track_two(k):
    state = k.press(["ctrl+Down"], "ctrl+down to add a track", lambda s: s["trackCount"] == 2)
    check(state["activeTrack"] == 1, "the new track is not the active one")
    wait_for_part(k, 880)
    k.press(["r"], "the record key to start recording on track 2", lambda s: s["recording"])
    # A short take, so that it ends inside the input's four seconds of 880 Hz
    # however late a loaded machine delivers the keys.
    time.sleep(0.8)
    k.press(["r"], "the record key to stop recording on track 2", lambda s: not s["recording"])
    print("track 2 recorded at 880 Hz")


def check_screenshot(k):
    image = k.screenshot("window")
    lanes = xwdimage.waveform_lanes(image)
    print(f"screenshot: {image.width}x{image.height}, lanes with waveform columns: {lanes}")
    # A drawn take spans much of the lane; a stray highlight does not.
    check(len(lanes) == 2 and all(columns >= image.width // 7 for columns in lanes),
          f"expected two lanes with waveform columns, found {lanes}")


ACCENT_HI = (126, 183, 255)  # the routing panel's meter bar while a channel is heard


def left_panel_pixels(k, name, colour, tolerance):
    """Pixels of a colour in the window's left 300 columns, where the side panels open."""
    image = k.screenshot(name)
    return sum(1 for y in range(image.height) for x in range(min(image.width, 300))
               if all(abs(a - b) <= tolerance for a, b in zip(image.at(x, y), colour)))


def routing_meter_pixels(k):
    """Pixels of the heard-meter colour."""
    return left_panel_pixels(k, "routing", ACCENT_HI, 3)


def input_routing_panel(k):
    """Ctrl+Shift+R shows the routing panel, whose meter follows the sounding
    input; the key again hides it."""
    before = routing_meter_pixels(k)
    k.keys("ctrl+shift+r")
    shown = wait_for("the input meter of the routing panel",
                     lambda: (lambda n: n if n >= before + 200 else None)(routing_meter_pixels(k)),
                     interval=0.2)
    print(f"routing panel: {shown} meter pixels (before {before})")
    k.keys("ctrl+shift+r")
    wait_for("the routing panel to go",
             lambda: routing_meter_pixels(k) <= before + 20, interval=0.2)


LOOPER_BAR = (68, 123, 200)  # the minimap's tape bars, (0.3, 0.55, 0.9) at 0.85 on its strip


def minimap_shows_the_take(k):
    """F4 opens the Minimap, whose Korvalin strip draws the active tape."""
    window = k.open_window("F4", "Minimap")

    def bars():
        image = k.screenshot("minimap", window)
        n = sum(1 for y in range(image.height) for x in range(image.width)
                if all(abs(a - b) <= 3 for a, b in zip(image.at(x, y), LOOPER_BAR)))
        return n if n >= 100 else None

    print(f"minimap: {wait_for('tape bars in the Minimap', bars, interval=0.2)} bar pixels")
    k.xdotool("windowfocus", "--sync", k.window)


EDITOR = (20, 20, 20)  # the curve editors' grey 0.08


def shapes_drag_moves_the_wave_curve(rig, k):
    """F11 opens Shapes; dragging the wave editor's first control point saves
    the moved curve in "config.json"."""
    window = k.open_window("F11", "Shapes")
    image = k.screenshot("shapes", window)
    near = lambda pixel: all(abs(a - b) <= 2 for a, b in zip(pixel, EDITOR))
    # The wave editor is the first of them, 14 in from the sides, 160 high.
    top = next((y for y in range(image.height) if near(image.at(20, y))), None)
    check(top is not None, "no curve editor in the Shapes window")
    width = image.width - 28
    at = lambda x, y: [str(round(14 + x * width)), str(round(top + (1 - y) * 160))]
    k.xdotool("mousemove", "--window", window, "--sync", *at(0.33, 0.33))
    k.xdotool("mousedown", "1")
    for x, y in ((0.4, 0.5), (0.5, 0.65), (0.6, 0.8)):
        k.xdotool("mousemove", "--window", window, "--sync", *at(x, y))
    k.xdotool("mouseup", "1")

    def moved():
        p1x = read_config(rig)["shapes"]["waveCurve"]["p1x"]
        return p1x if abs(p1x - 0.6) < 0.02 else None

    print(f"shapes: the wave curve's p1 dragged to x {wait_for('the saved wave curve', moved):.3f}")
    k.pointer_away()
    k.xdotool("windowfocus", "--sync", k.window)


TAB_FILL = (51, 112, 189)  # the library panel's selected tab: the accent at 0.85 on its background


def library_tab_pixels(k):
    """Pixels of the selected tab's fill."""
    return left_panel_pixels(k, "library", TAB_FILL, 4)


def library_panel(k):
    """L shows the library panel on COLLECTIONS at the window's left; L again hides it."""
    before = library_tab_pixels(k)
    k.keys("l")
    shown = wait_for("the library panel's tab row",
                     lambda: (lambda n: n if n >= before + 300 else None)(library_tab_pixels(k)),
                     interval=0.2)
    print(f"library panel: {shown} selected-tab pixels (before {before})")
    k.keys("l")
    wait_for("the library panel to go", lambda: library_tab_pixels(k) <= before + 20, interval=0.2)


HELP_PANEL = (32, 40, 50)  # the guide's panel over the stage: the kit's surface at 0.97


def help_panel_pixels(k):
    """Pixels of the guide's panel colour, every second one each way."""
    image = k.screenshot("help")
    return sum(1 for y in range(0, image.height, 2) for x in range(0, image.width, 2)
               if all(abs(a - b) <= 3 for a, b in zip(image.at(x, y), HELP_PANEL)))


def help_overlay(k):
    """Shift+/ lays the guide over the stage; esc takes it away."""
    before = help_panel_pixels(k)
    k.keys("shift+slash")
    image = k.screenshot("help")
    wanted = before + image.width * image.height // 16
    shown = wait_for("the guide's panel over the stage",
                     lambda: (lambda n: n if n >= wanted else None)(help_panel_pixels(k)),
                     interval=0.2)
    print(f"help overlay: {shown} panel pixels (before {before})")
    k.keys("Escape")
    wait_for("the guide to go", lambda: help_panel_pixels(k) <= before + 100, interval=0.2)


MIXER_BACKGROUND = (15, 15, 20)  # sRGB 0.06, 0.06, 0.08
MASTER_FILL = (53, 96, 70)  # the master fader's green at 0.34 over its grey track
FADER_TRACK = (41, 41, 41)


def mixer_window(k):
    """F3 opens the Mixer window: its background, and the master fader half
    full at play volume 1. Closed again, the main window takes the keys."""
    def near(pixel, colour):
        return all(abs(a - b) <= 3 for a, b in zip(pixel, colour))

    k.keys("F3")
    found = wait_for("the Mixer window", lambda: k.xdotool(
        "search", "--onlyvisible", "--name", "^Mixer$").split(), interval=0.2)
    mixer = found[0]

    def master_row():
        path = os.path.join(k.rig.folder, "mixer.xwd")
        subprocess.run(["xwd", "-silent", "-id", mixer, "-out", path], env=k.rig.env,
                       check=True, timeout=HANG_LIMIT)
        image = xwdimage.read(path)
        background = sum(1 for y in range(0, image.height, 4) for x in range(0, image.width, 4)
                         if near(image.at(x, y), MIXER_BACKGROUND))
        rows = [(sum(1 for x in range(image.width) if near(image.at(x, y), MASTER_FILL)),
                 sum(1 for x in range(image.width) if near(image.at(x, y), FADER_TRACK)))
                for y in range(image.height)]
        fill, track = max(rows)
        enough = background >= image.width * image.height // 64 and fill > 20
        return (background, fill, track) if enough else None

    background, fill, track = wait_for("the mixer's background and master fader", master_row,
                                       interval=0.2)
    print(f"mixer: {background} background pixels; master fill {fill} of {fill + track} px")
    check(0.4 <= fill / (fill + track) <= 0.6, "the master fader is not half full at volume 1")
    k.xdotool("windowclose", mixer)
    k.xdotool("windowfocus", "--sync", k.window)


def mute_track_one(k):
    k.press(["Up"], "up to select track 1", lambda s: s["activeTrack"] == 0)
    state = k.press(["m"], "m to mute track 1", lambda s: s["tracks"][0]["muted"])
    check(not state["tracks"][1]["muted"], "m muted track 2 too")
    # Three seconds at a time until the mute is heard: on a loaded machine the
    # output file may still hold audio from before the key.
    heard = []

    def muted():
        rate, samples = k.listen(3)
        heard.append((wavtone.db(wavtone.loudest_window(samples, rate, 440), INPUT_RMS),
                      wavtone.db(wavtone.loudest_window(samples, rate, 880), INPUT_RMS)))
        return heard[-1][0] < -30

    try:
        wait_for("440 Hz to go quiet with track 1 muted", muted, interval=0)
    except Failure:
        raise Failure(f"440 Hz is still heard with track 1 muted: {heard[-1][0]:+.1f} dB")
    tone440, tone880 = heard[-1]
    print(f"track 1 muted: 440 Hz at {tone440:+.1f} dB, 880 Hz at {tone880:+.2f} dB "
          f"({len(heard)} listens)")
    check(abs(tone880) <= 1, "track 2's 880 Hz is not within 1 dB of the input")


def matches_offscreen_stage(k):
    """The restored window against the stage that e2e-stage-image renders
    offscreen from the saved session. The input is silent, so the meters and
    the wordmark's glow rest; what still moves is the cursor's shimmer and the
    waveform edges, which cover a few blocks. The window settles first."""
    rig = k.rig
    reference_path = os.path.join(rig.folder, "stage.ppm")
    shot = stagecompare.below_menu_bar(k.screenshot("restored"))
    resources = os.path.join(os.path.dirname(rig.executable), "resources")
    subprocess.run([rig.stage_image, rig.support, resources, str(shot.width), str(shot.height),
                    reference_path], cwd=rig.support, env=rig.env, check=True, timeout=120,
                   stdout=subprocess.DEVNULL)
    reference = stagecompare.read_ppm(reference_path)

    def close_enough():
        differing, blocks = stagecompare.differing_blocks(
            stagecompare.below_menu_bar(k.screenshot("restored")), reference)
        return (differing, blocks) if len(differing) <= blocks // 100 else None

    try:
        differing, blocks = wait_for("the window to match the offscreen stage", close_enough,
                                    interval=0.5)
    except Failure:
        differing, blocks = stagecompare.differing_blocks(
            stagecompare.below_menu_bar(k.screenshot("restored")), reference)
        raise Failure(f"the window differs from the offscreen stage in {len(differing)} of "
                      f"{blocks} blocks (column, row of 5 px): {sorted(differing)}")
    print(f"restored window against the offscreen stage: {len(differing)} of {blocks} blocks differ")


def keys_during_a_merge(k):
    """Keys pressed while a track merge holds the transport change nothing,
    and the merged track plays both takes. The input is silent here, so all
    that is heard comes from the tape."""
    k.press(["m"], "m to unmute track 1", lambda s: not s["tracks"][0]["muted"])
    # The merge holds the transport for at least 0.28 s; the other keys follow
    # within a tenth of a second: play, add a track, mute, record.
    k.keys("shift+Down", "space", "ctrl+Down", "m", "r")
    try:
        k.until("the merge to leave one track", lambda s: s["trackCount"] == 1)
    except Failure:
        raise Failure(f"after the merge and the keys pressed during it: "
                      f"{k.read_state()['trackCount']} tracks, not 1")
    # A key that was only held back would have acted by now; load can only
    # shorten this wait, never fail a program that rightly ignores the keys.
    time.sleep(0.5)
    state = k.read_state()
    changed = [what for what, happened in (
        ("the transport started", state["playing"]), ("a track was added", state["trackCount"] != 1),
        ("the track was muted", state["tracks"][0]["muted"]), ("recording started", state["recording"]))
        if happened]
    check(not changed, f"keys pressed during the merge took effect: {', '.join(changed)}")
    k.press(["space"], "space to play the merged track", lambda s: s["playing"])
    rate, samples = k.listen(2.5)
    levels = {hz: wavtone.db(wavtone.loudest_window(samples, rate, hz), INPUT_RMS) for hz in (440, 880)}
    print("merged track: " + ", ".join(f"{hz} Hz at {level:+.2f} dB" for hz, level in levels.items()))
    # The two takes sum to full scale, where the mix's soft clip takes a little.
    check(all(abs(level) <= 2 for level in levels.values()),
          "the merged track does not play both takes within 2 dB of the input")
    k.press(["space"], "space to stop the transport", lambda s: not s["playing"])


def killed_while_recording(rig, k, saved):
    """SIGKILL during a take loses at most the take: the next start restores
    the last saved session."""
    k.press(["space"], "space to start the transport", lambda s: s["playing"])
    k.press(["r"], "the record key to start recording", lambda s: s["recording"])
    time.sleep(0.5)  # into the take; any moment will do
    k.process.kill()
    k.process.wait(HANG_LIMIT)
    after = rig.start("after-kill")
    # The stage's track count rises as the tapes come back, before the
    # transport's state follows them.
    state = after.settled("the restored session in GET /state",
                          lambda s: s["trackCount"] == 2 and s["writeEnd"] >= saved["writeEnd"])
    check("Session restored (2 tracks," in after.log_text(),
          "the start after SIGKILL did not restore the saved 2 tracks")
    check(state["trackCount"] == 2 and state["writeEnd"] >= saved["writeEnd"],
          f"the start after SIGKILL lost saved audio: {state['trackCount']} tracks, "
          f"write end {state['writeEnd']} (saved {saved['writeEnd']})")
    print(f"after SIGKILL: {state['trackCount']} tracks, write end {state['writeEnd']}")
    after.quit()


def click(k, window, x, y):
    k.xdotool("mousemove", "--window", window, "--sync", str(x), str(y))
    k.xdotool("click", "1")


def save_button_centre(k, window):
    """The centre of the Save button's fill in the capture sheet, or None."""
    path = os.path.join(k.rig.folder, "sheet.xwd")
    subprocess.run(["xwd", "-silent", "-id", window, "-out", path], env=k.rig.env, check=True,
                   timeout=HANG_LIMIT)
    image = xwdimage.read(path)
    rows = [y for y in range(image.height)
            if sum(1 for x in range(image.width)
                   if all(abs(a - b) <= 40 for a, b in zip(image.at(x, y), KEYBOARD_SAVE_FILL)))
            > 40]
    return (image.width // 2, (rows[0] + rows[-1]) // 2) if len(rows) >= 10 else None


def input_mapping_window(rig):
    """F3 opens the Mixer, ctrl+shift+i there the Input Mapping window. Its
    Keyboard tab takes the keys (space plays nothing) and learns shift+1 for
    Play / Stop through the capture sheet; its MIDI tab hands the keys back;
    ctrl+w closes it."""
    k = rig.start("mapping")
    k.keys("F3")
    wait_for("the Mixer after F3",
             lambda: k.xdotool("search", "--onlyvisible", "--name", "^Mixer$").split() or None)
    k.keys("ctrl+shift+i")

    def windows():
        return k.xdotool("search", "--onlyvisible", "--name", "^Input Mapping$").split()

    mapper = wait_for("the Input Mapping window after ctrl+shift+i", lambda: windows() or None)[0]
    before = k.read_state()["playing"]
    k.keys("space")
    time.sleep(1)  # long enough for the transport to have started
    check(k.read_state()["playing"] == before, "space on the Keyboard tab changed the transport")

    click(k, mapper, 840, 205)  # Listen on the first row, Play / Stop
    sheet = wait_for("the capture sheet", lambda: [w for w in windows() if w != mapper] or None)[0]
    k.xdotool("windowfocus", "--sync", sheet)
    k.keys("shift+1")
    x, y = wait_for("the Save button", lambda: save_button_centre(k, sheet), interval=0.2)
    click(k, sheet, x, y)
    wait_for("the sheet to close", lambda: len(windows()) == 1 or None)

    def saved():
        with open(os.path.join(rig.support, "bindings.json")) as f:
            return any(b.get("chord") == ["shift", "1"] and b["actionId"] == "play_stop"
                       for b in json.load(f))

    wait_for("bindings.json to hold the chord shift, 1", saved)
    k.xdotool("windowfocus", "--sync", mapper)
    click(k, mapper, 562, 20)  # the MIDI tab
    k.press(["space"], "space to play on the MIDI tab", lambda s: s["playing"] != before)
    k.press(["space"], "space to stop again", lambda s: s["playing"] == before)
    k.keys("ctrl+w")
    wait_for("the Input Mapping window to close", lambda: not windows() or None)
    print("input mapping: its Keyboard tab kept space and learnt shift+1; its MIDI tab gave keys back")
    k.quit()


def tools_missing(jack):
    tools = ["Xvfb", "xdotool", "xwd"] + (["jackd", "jack_wait", "jack_lsp"] if jack else [])
    missing = [tool for tool in tools if not shutil.which(tool)]
    if missing:
        print(f"{', '.join(missing)} missing: skipped")
    return missing


def quit_and_restore(rig, k, input=None):
    """SIGTERM, then a start that restores the session as it was; returns the
    new run and its state."""
    before = k.read_state()
    took = k.quit()
    # Printed, not checked: how long it takes depends on the machine's load.
    print(f"SIGTERM: quit in {took:.2f} s")
    rig.new_display()
    again = rig.start("restored", input=input)
    # GET /state answers before the looper state's first sync after the
    # restore, and a fresh start has one track too.
    keys = ("trackCount", "writeEnd", "loopIn", "loopOut")
    after = again.settled("the restored session in GET /state",
                          lambda s: all(s[key] == before[key] for key in keys))
    check(f"Session restored ({before['trackCount']} tracks," in again.log_text(),
          f"the second start did not report restoring {before['trackCount']} tracks")
    for key in keys:
        check(after[key] == before[key], f"{key} was {before[key]}, restored {after[key]}")
    check([t["muted"] for t in after["tracks"]] == [t["muted"] for t in before["tracks"]],
          "the tracks' mutes were not restored")
    print(f"restored: {after['trackCount']} tracks, write end {after['writeEnd']}")
    return again, after


def pointer_over_header(k):
    """Over the header the custom pointer is drawn: the 48 x 48 box around the
    pointer differs from the same box with the pointer off the window."""
    shot = k.screenshot("pointer-away")
    x, y = shot.width // 2, stagecompare.menu_bar_height(shot) + 12
    k.xdotool("mousemove", "--window", k.window, "--sync", str(x), str(y))

    def box(image):
        return [image.at(px, py) for py in range(max(y - 24, 0), min(y + 24, image.height))
                for px in range(x - 24, x + 24)]

    away = box(shot)

    def drawn():
        shown = box(k.screenshot("pointer-over-header"))
        changed = sum(1 for a, b in zip(away, shown) if a != b)
        return changed if changed > 40 else None

    changed = wait_for("the custom pointer over the header", drawn, interval=0.1)
    k.pointer_away()
    print(f"custom pointer over the header: {changed} pixels of its box changed")


def config_path(rig):
    return os.path.join(rig.support, "config.json")


def read_config(rig):
    with open(config_path(rig)) as f:
        return json.load(f)


def write_config(rig, settings):
    with open(config_path(rig), "w") as f:
        json.dump(settings, f, indent=2)


def plugins_load_at_start(rig):
    """Every plug-in slot of "config.json" loads at start-up, each on its own:
    a missing plug-in fails and the slots after it still load, while the
    program runs on."""
    settings = read_config(rig)
    slot = lambda kind, name: {"componentType": kind, "pluginURI": MDA + name}
    write_config(rig, dict(settings, auPlugins={
        "instrumentSlots": [slot(INSTRUMENT, "JX10")],
        "inputEffectSlots": [slot(EFFECT, "Overdrive"), None, None,
                             slot(EFFECT, "DubDelay")],
        "outputEffectSlots": [slot(EFFECT, "NotInstalled"), slot(EFFECT, "Delay")],
    }))
    k = rig.start("plug-ins")
    expected = ["[AUHost] loaded MDA JX10 into inst0",
                "[AUHost] loaded MDA Overdrive into inFx0",
                "[AUHost] loaded MDA DubDelay into inFx3",
                "[AUHost] instantiate FAILED for outFx0",
                "[AUHost] loaded MDA Delay into outFx1"]

    def all_lines():
        check(k.process.poll() is None, f"korvalin exited; see {k.log}")
        lines = [line for line in k.log_text().splitlines()
                 if line.startswith("[AUHost] loaded") or "FAILED" in line]
        return lines if all(any(line.startswith(e) for line in lines) for e in expected) else None

    lines = wait_for("a loaded or FAILED line for every plug-in slot", all_lines, interval=0.1)
    check(k.try_state() is not None, "the program stopped answering while its plug-ins loaded")
    order = [next(i for i, line in enumerate(lines) if line.startswith(e)) for e in expected]
    check(order == sorted(order), f"the slots did not load in slot order: {lines}")
    print("plug-ins at start: " + "; ".join(lines))
    k.quit()
    write_config(rig, settings)


def play_on_virtual_device(rig):
    k = rig.start("played")
    hold_space(k)
    record_track_one(k, part=440)
    hear_track_one(k)
    record_track_two(k)
    check_screenshot(k)
    help_overlay(k)
    mixer_window(k)
    pointer_over_header(k)
    mute_track_one(k)
    input_routing_panel(k)
    library_panel(k)
    minimap_shows_the_take(k)
    shapes_drag_moves_the_wave_curve(rig, k)
    again, after = quit_and_restore(rig, k, input="silence")
    matches_offscreen_stage(again)
    keys_during_a_merge(again)
    terminal_from_its_menu_key(again)
    killed_while_recording(rig, again, after)


def records_the_default_input(rig):
    """With no input device named in "config.json", the default one is
    recorded from: a take of the device's 440 Hz tone plays it back. In this
    fresh session the take, copied into the sampler, sounds from section 1 by
    its key and by OSC."""
    osc_port = free_port_udp()
    write_config(rig, dict(read_config(rig), oscPort=osc_port))
    k = rig.start("default-input", input="tone:440")
    record_track_one(k)
    hear_track_one(k)
    sampler_window(k)
    sampler_plays_the_take(k, osc_port)
    k.quit()


def free_port_udp():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def osc_message(address, number):
    """One OSC message with one 32-bit integer argument."""
    def padded(text):
        data = text.encode()
        return data + b"\0" * (4 - len(data) % 4)
    return padded(address) + padded(",i") + number.to_bytes(4, "big", signed=True)


def sampler_plays_the_take(k, osc_port):
    """With the looper stopped and the input muted only the sampler can sound:
    section 1, looping, plays the take's 440 Hz by key 1 and by OSC; esc stops
    it. Each waits for the tone itself."""
    k.press(["space"], "space to stop the transport", lambda s: not s["playing"])
    k.keys("shift+m")
    wait_for("silence with the looper stopped and the input muted",
             lambda: k.hears(440) < -40, interval=0.03)
    window = k.xdotool("search", "--onlyvisible", "--name", "^Kerfin$").split()[0]
    k.xdotool("windowfocus", "--sync", window)
    k.keys("l")  # the selected section, the first, loops

    def sounds(how):
        wait_for(f"the take's tone from the sampler by {how}", lambda: k.hears(440) > -6,
                 interval=0.03)
        print(f"sampler section 1 by {how}: the take's 440 Hz at {k.hears(440):+.1f} dB")
        k.keys("Escape")
        wait_for(f"silence after esc stopped the sampler ({how})",
                 lambda: k.hears(440) < -40, interval=0.03)

    k.keys("1")
    sounds("key 1")
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.sendto(osc_message("/kr/kerfin/trigger", 0), ("127.0.0.1", osc_port))
    sounds("OSC /kr/kerfin/trigger 0")
    k.xdotool("windowfocus", "--sync", k.window)


OVERVIEW_WAVE = (232, 151, 16)  # (1.0, 0.65, 0.06) at 0.9 over the overview's background
READY_GREEN = (89, 230, 115)  # (0.35, 0.9, 0.45)


def colour_pixels(image, colour, tolerance=8):
    return sum(1 for row in image.pixels for pixel in row
               if all(abs(a - b) <= tolerance for a, b in zip(pixel, colour)))


def sampler_window(k):
    """"t" copies the loop into the sampler and F2 opens its window, which
    shows the take's waveform in its overview and "READY" in its header."""
    k.keys("t")
    k.keys("F2")
    window = wait_for("the Kerfin window after F2",
                      lambda: (k.xdotool("search", "--onlyvisible", "--name", "^Kerfin$").split()
                               or [None])[0])
    path = os.path.join(k.rig.folder, "kerfin.xwd")

    def shot():
        subprocess.run(["xwd", "-silent", "-id", window, "-out", path], env=k.rig.env,
                       check=True, timeout=HANG_LIMIT)
        image = xwdimage.read(path)
        counts = (colour_pixels(image, OVERVIEW_WAVE), colour_pixels(image, READY_GREEN))
        return (image, counts) if counts[0] >= 200 and counts[1] >= 3 else None

    image, (wave, green) = wait_for("overview wave and \"READY\" pixels in the Kerfin window",
                                    shot, interval=0.5)
    print(f"Kerfin window {image.width}x{image.height}: {wave} overview wave pixels, "
          f"{green} READY pixels")
    k.xdotool("windowfocus", "--sync", k.window)


def play_on_jack(rig):
    k = rig.start("played")
    # The program's own client records from the server's capture ports, once
    # its inputs have loaded, which goes on after the window is up.
    def capture_peers():
        return {peer for port, peers in rig.jack.connections().items()
                if port.startswith("korvalin-") for peer in peers
                if peer.startswith("system:capture_")}

    recording_from = wait_for("a port of the program connected to system:capture",
                              capture_peers, interval=0.1)
    print(f"on JACK, recording from {', '.join(sorted(recording_from))}")
    record_track_one(k)
    k.press(["ctrl+Down"], "ctrl+down to add a track", lambda s: s["trackCount"] == 2)
    writeEnd = k.read_state()["writeEnd"]
    k.press(["r"], "the record key to start recording on track 2", lambda s: s["recording"])
    time.sleep(1)  # the take's length; any length will do
    k.press(["r"], "the record key to stop recording on track 2", lambda s: not s["recording"])
    check(k.read_state()["writeEnd"] >= writeEnd, "the write end went back")
    answers_while_the_server_is_stopped(rig, k)
    quit_and_restore(rig, k)


def answers_while_the_server_is_stopped(rig, k):
    """SIGSTOP on the server, which libjack never reports: the window still
    takes keys and GET /state answers, the program counts the server as lost,
    and the head moves again once the server goes on."""
    check(k.read_state()["playing"], "the transport is not playing")
    with rig.jack.stopped():
        wait_for("the log's line for the stopped server",
                 lambda: "JACK: the server has run no cycle" in k.log_text())
        wait_for("the lost output in the log", lambda: "AUHAL stopped: device lost" in k.log_text())
        tracks = k.read_state()["trackCount"]
        k.press(["ctrl+Down"], "ctrl+down to add a track while the server is stopped",
                lambda s: s["trackCount"] == tracks + 1)
    head = k.read_state()["head"]
    k.until("the head to move once the server goes on", lambda s: s["head"] != head)
    print("a stopped server: keys and GET /state answered; audio back once it went on")


def main():
    jack = "--jack" in sys.argv[1:2]
    arguments = sys.argv[2:] if jack else sys.argv[1:]
    if len(arguments) != 2:
        print(__doc__)
        return 2
    if tools_missing(jack):
        return SKIPPED
    executables = [os.path.abspath(a) for a in arguments]
    if jack:
        return 0 if run(lambda: Rig(*executables, jack), play_on_jack) else 1
    played = run(lambda: Rig(*executables), play_with_plug_ins)
    fresh = run(lambda: Rig(*executables), records_the_default_input, name_input=False)
    mapped = run(lambda: Rig(*executables), input_mapping_window)
    return 0 if played and fresh and mapped else 1


def play_with_plug_ins(rig):
    plugins_load_at_start(rig)
    play_on_virtual_device(rig)


def run(make_rig, play, name_input=True):
    """Plays on a rig of its own; True when it passed. A failed rig's folder
    is kept."""
    rig = None
    ok = False
    try:
        rig = make_rig()
        rig.configure(name_input)
        play(rig)
        ok = True
    except Failure as failure:
        print(f"FAILED: {failure}")
        if rig:
            rig.keep_threads()
    finally:
        if rig:
            rig.close()
            if ok:
                shutil.rmtree(rig.folder, ignore_errors=True)
            else:
                print(f"kept {rig.folder} for a look")
    return ok


def main_playing(play, screen=(1280, 800)):
    """The main of a script that plays the program given as its one argument
    on the virtual device: 0 passed, 1 failed, 2 misused, SKIPPED without the
    tools."""
    if len(sys.argv) != 2:
        print(sys.modules["__main__"].__doc__)
        return 2
    if tools_missing(False):
        return SKIPPED
    executable = os.path.abspath(sys.argv[1])
    return 0 if run(lambda: Rig(executable, None, screen=screen), play) else 1


if __name__ == "__main__":
    sys.exit(main())
