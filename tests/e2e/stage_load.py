#!/usr/bin/env python3
"""The running program's load with 2, 16 and 64 tracks, measured from outside.

Starts the program under Xvfb with a window manager (openbox) on the virtual
device the way play_through.py does, records one take of two seconds in a
loop and lets the program save it, then starts it again on sessions generated
from that one: every track holds the same take. Every start opens at the size
its case names: the program keeps its window's frame in the user defaults
("windowFrame.<name>"), which is forgotten before each start; the window is
then sized and its real size read back from the X server (xwininfo), and a
case whose window is not at its size fails.

Two plain Qt windows of each size are the references, measured first in the
same run under the same X server and window manager: the floor, laying a
kept image over its whole area 60 times a second, and the rectangle,
repainting only a 40 x 40 rectangle 60 times a second. Every share of a core
below is printed with its ratio to both at the case's size. Their frames a
second, counted as the stage's are, check that count.

First the idle window: stopped and silent (the device's input is silence, so
the output meters rest), at 700 x 269 and at 1920 x 1080, in both looks with
2 tracks and in the legacy look with 20, with the pointer resting over the
middle of the window (over the tracks) and then away from it, the window's
own share of a core (its GUI thread and Qt's window threads: not the audio,
device-clock and service threads).

Then for each session, at both sizes, it prints, stopped and then playing:
- the process's share of one core over 15 s, and the GUI thread's
  (/proc/<pid>/stat and /proc/<pid>/task/<pid>/stat);
- the stage's frames a second: the drawings the X server reports on the main
  window (the DAMAGE extension) on the rows below the menu bar and the header,
  grouped into frames. The stage lays only what changed, in as many
  rectangles as it needs, all of a frame's together: reports closer than a
  quarter of a frame belong to one frame;
and, while playing, the lag from a key press (up, through XTest, timed from
its arrival at the X server) to GET /state showing the new active track,
median and largest of 20 keys, beside the time GET /state takes alone. A
command's change reaches the state as soon as the main thread is free, so the
lag is mostly the wait for the frame it is drawing; it also holds the part of
the asking after the change, at most about one GET /state.

Each line ends with the machine's load average over the last minute: other
work on the machine shows in every share measured.

Not a test: it prints figures beside their goals and decides nothing.

Usage: stage_load.py <korvalin executable> <floor_window executable> <rect_window executable>
"""

import collections
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import stagecompare  # noqa: E402
import xclient  # noqa: E402
from play_through import (Failure, main_playing, record_track_one, stop_process,  # noqa: E402
                          wait_for)

SESSIONS = (2, 16, 64)
SPAN = 15.0  # seconds of each load measurement
SETTLE = 5.0  # seconds after the start before measuring: the start-up's own work is done
KEYS = 20
# The goals: a share of one core, frames a second, milliseconds.
IDLE_GOAL, FRAMES_GOAL, LAG_GOAL = 8, 60, 10
# The idle window's own cost, as a multiple of the rectangle's.
IDLE_RECT_GOAL = 2
# Playing, by tracks and size: a share of one core, or a multiple of the floor's.
PLAYING_GOALS = {(64, (700, 269)): "25 %", (64, (1920, 1080)): "3x the floor",
                 (2, (1920, 1080)): "2x the floor"}
# A frame's drawings reach the X server together, a frame at 60 a second
# 16.7 ms after the one before: reports this close (in ms) are one frame's.
FRAME_GAP = 4
# The stage view's header, between the menu bar and the stage.
HEADER_HEIGHT = stagecompare.stage_header_height()
# Every case's sizes, on a screen that holds the larger one: the first is the
# window's own opening size.
SIZES = ((700, 269), (1920, 1080))
SCREEN = (2560, 1440)
# The idle window: its looks and track counts.
IDLE_CASES = (("korvalin", 2), ("legacy", 2), ("legacy", 20))
# The window's own threads besides the GUI thread: Qt's X connection reader
# and its painters' pool. Every other thread serves the audio, the device's
# clock, the control servers or the files.
WINDOW_THREADS = ("Q", "Thread (pooled)")


def ticks(path):
    """User and system clock ticks of a process or thread."""
    with open(path) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime and stime


def frames(areas, top):
    """The frames among the drawings reported: runs of reports on the rows
    from `top` down, each within FRAME_GAP of the one before."""
    times = [t for t, _, y, _, h in areas if y + h > top]
    return sum(1 for before, t in zip([None] + times, times)
               if before is None or t - before > FRAME_GAP)


def stage_top(k):
    """The window's first row of the stage: below the menu bar and the header,
    once the window is drawn at its size."""
    def below_menu_bar():
        try:
            return stagecompare.menu_bar_height(k.screenshot("stage-top")) + HEADER_HEIGHT
        except ValueError:  # not drawn yet: no dark rows
            return None

    return wait_for("the window drawn at its size", below_menu_bar, interval=0.5)


def load_average():
    return f"load {os.getloadavg()[0]:.1f}"


def real_size(rig, window):
    """The window's size as the X server has it."""
    info = subprocess.run(["xwininfo", "-id", str(window)], env=rig.env, capture_output=True,
                          text=True).stdout
    values = dict(line.strip().split(": ", 1) for line in info.splitlines() if ": " in line)
    return int(values["Width"]), int(values["Height"])


def sized(rig, window, size, what):
    """Sizes the window and checks the X server's size for it."""
    if real_size(rig, window) != size:
        xdotool(rig, "windowsize", "--sync", str(window), str(size[0]), str(size[1]))
    # The window manager may answer the request after --sync has returned.
    try:
        wait_for(f"{what} at {size[0]}x{size[1]}", lambda: real_size(rig, window) == size)
    except Failure:
        width, height = real_size(rig, window)
        raise Failure(f"{what} is at {width}x{height}, not at {size[0]}x{size[1]}")


def thread_ticks(pid):
    """Each thread's name and clock ticks."""
    result = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
            result[tid] = (name, ticks(f"/proc/{pid}/task/{tid}/stat"))
        except OSError:  # the thread ended
            continue
    return result


Load = collections.namedtuple("Load", "process gui window frames")


def load(pid, display, window, top=0):
    """Over SPAN seconds: the process's share of a core, its GUI thread's and
    its window's (the GUI thread and Qt's window threads), all in %, and the
    frames a second drawn into the window from row `top` down."""
    hz = os.sysconf("SC_CLK_TCK")
    before, process_before = thread_ticks(pid), ticks(f"/proc/{pid}/stat")
    began = time.monotonic()
    areas = display.drawn_areas(window, SPAN, time.monotonic)
    took = time.monotonic() - began
    after, process_after = thread_ticks(pid), ticks(f"/proc/{pid}/stat")
    spent = {tid: (name, used - before[tid][1]) for tid, (name, used) in after.items()
             if tid in before}
    own = sum(used for tid, (name, used) in spent.items()
              if tid == str(pid) or name.startswith(WINDOW_THREADS))
    share = lambda used: 100 * used / hz / took  # noqa: E731
    return Load(share(process_after - process_before), share(spent[str(pid)][1]), share(own),
                frames(areas, top) / took)


def xdotool(rig, *args):
    return subprocess.run(["xdotool", *args], env=rig.env, capture_output=True,
                          text=True).stdout.strip()


def start_window_manager(rig):
    """openbox on the rig's display, waited for until it manages the screen."""
    process = subprocess.Popen(["openbox", "--sm-disable"], env=rig.env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    rig.running.append(process)

    def managing():
        check = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=rig.env,
                               capture_output=True, text=True).stdout
        return "window id" in check

    wait_for("the window manager", managing, interval=0.2)


class References:
    """The plain windows' shares of a core at each size, measured in this run.
    Their frames a second, counted as the stage's are, check the count: each
    draws a frame every 16 ms (62.5 a second) on a quiet machine."""

    def __init__(self, rig, display, floor, rect):
        self.shares = {}
        for size in SIZES:
            for name, program, title in (("floor", floor, "Floor"), ("rectangle", rect, "Rect")):
                measured = self.measure(rig, display, program, title, size)
                self.shares[(name, size)] = measured.window
                print(f"{name:9} {size[0]}x{size[1]}: {measured.window:5.2f} % of a core, "
                      f"{measured.frames:5.1f} frames a second ({load_average()})", flush=True)

    @staticmethod
    def measure(rig, display, program, title, size):
        process = subprocess.Popen([program, str(size[0]), str(size[1])], env=rig.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        rig.running.append(process)
        try:
            found = wait_for(f"the {title} window",
                             lambda: xdotool(rig, "search", "--onlyvisible", "--name",
                                             f"^{title}$") or None, interval=0.2)
            window = found.split()[0]
            sized(rig, window, size, f"the {title} window")
            time.sleep(SETTLE)
            return load(process.pid, display, window)
        finally:
            stop_process(process)

    def ratios(self, share, size):
        """The share as multiples of the rectangle's and the floor's."""
        rect, floor = self.shares[("rectangle", size)], self.shares[("floor", size)]
        times = lambda base: share / base if base > 0 else float("inf")  # noqa: E731
        return times(rect), times(floor)

    def text(self, share, size, digits=1):
        rect, floor = self.ratios(share, size)
        return f"{share:5.{digits}f} % = {rect:4.1f}x the rectangle, {floor:4.1f}x the floor"


def set_defaults(rig, look):
    """The look to open in, and no remembered window frame: a start opens at
    the window's own size."""
    path = os.path.join(rig.env["XDG_CONFIG_HOME"], "Korvalin", "defaults.json")
    defaults = {}
    if os.path.exists(path):
        with open(path) as f:
            defaults = json.load(f)
    defaults = {key: value for key, value in defaults.items()
                if not key.startswith("windowFrame.")}
    defaults["uiMode"] = look
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        json.dump(defaults, f)


def start(rig, name, look, size, tracks, **kwargs):
    """The program on a fresh frame in `look`, its window at `size` with the
    session's tracks restored."""
    set_defaults(rig, look)
    k = rig.start(name, **kwargs)
    try:
        k.until(f"{tracks} tracks restored", lambda s: s["trackCount"] == tracks)
        sized(rig, k.window, size, f"the {name} window")
    except Failure:
        k.quit()
        raise
    return k


def idle_window(rig, references, display, template):
    """The idle window's own cost against the references', pointer over and away."""
    for look, tracks in IDLE_CASES:
        write_session(rig, template, tracks)
        for size in SIZES:
            k = start(rig, f"idle-{look}-{tracks}-{size[0]}", look, size, tracks, input="silence")
            try:
                k.xdotool("mousemove", "--window", k.window, "--sync", str(size[0] // 2),
                          str(size[1] // 2))
                time.sleep(SETTLE)
                over = load(k.process.pid, display, k.window), load_average()
                k.pointer_away()
                time.sleep(1)
                away = load(k.process.pid, display, k.window), load_average()
            finally:
                k.quit()
            for where, (measured, loaded) in (("over", over), ("away", away)):
                print(f"{look:8} {tracks:2} tracks at {size[0]}x{size[1]} pointer {where}: "
                      f"window {references.text(measured.window, size, 2)} (goal <= "
                      f"{IDLE_RECT_GOAL}x the rectangle), process "
                      f"{references.text(measured.process, size, 2)} ({loaded})", flush=True)


def key_lags(k, display):
    """Seconds from each key's arrival at the X server to GET /state showing its effect."""
    lags = []
    for _ in range(KEYS):
        track = k.read_state()["activeTrack"]
        display.key("Up")
        sent = time.monotonic()
        # Asked again at once: a pause between requests would be part of the figure.
        wait_for("the key's new active track",
                 lambda: (k.try_state() or {}).get("activeTrack", track) != track, interval=0)
        lags.append(time.monotonic() - sent)
        time.sleep(0.15)  # apart from the next press by more than the repeat window
    return lags


def state_round_trips(k):
    """Seconds that GET /state takes alone: the part of a key lag that is the asking."""
    trips = []
    for _ in range(KEYS):
        began = time.monotonic()
        k.read_state()
        trips.append(time.monotonic() - began)
        time.sleep(0.15)  # the key lags' pace
    return trips


def milliseconds(seconds):
    return f"median {statistics.median(seconds) * 1000:.1f} ms, max {max(seconds) * 1000:.1f} ms"


def record_template(rig):
    """One track with a looped take, saved by the program as it quits."""
    k = rig.start("template")
    record_track_one(k)
    k.press(["space"], "space to stop the transport", lambda s: not s["playing"])
    k.quit()
    with open(os.path.join(rig.support, "session.json")) as f:
        return json.load(f)


def write_session(rig, template, tracks):
    """The template's track repeated: every per-track list gets its first
    entry again, every track's side A the template's tape file (linked)."""
    session = dict(template, trackCount=tracks, activeTrack=0)
    for key, value in template.items():
        if isinstance(value, list) and len(value) == template["trackCount"]:
            session[key] = [value[0]] * tracks
    # One entry per tape slot, side A's slots first.
    ends = template["writeEnds"]
    session["writeEnds"] = [ends[0]] * tracks + ends[tracks:]
    with open(os.path.join(rig.support, "session.json"), "w") as f:
        json.dump(session, f)
    for name in os.listdir(rig.support):
        if name.startswith("session.tape."):
            os.remove(os.path.join(rig.support, name))
    first = os.path.join(rig.support, "session.tape")
    for t in range(1, tracks):
        os.link(first, os.path.join(rig.support, f"session.tape.{t}"))


def goal_text(tracks, size, name):
    """The case's goal for the process's share."""
    if name == "stopped":
        return f" (goal <= {IDLE_GOAL} %)"
    if (tracks, size) in PLAYING_GOALS:
        return f" (goal <= {PLAYING_GOALS[(tracks, size)]})"
    return ""


def measure(rig, references, display, tracks, size):
    """The session's load with the window at `size`."""
    k = start(rig, f"tracks-{tracks}-{size[0]}", "korvalin", size, tracks)
    try:
        time.sleep(SETTLE)
        top = stage_top(k)
        stopped = load(k.process.pid, display, k.window, top), load_average()
        k.press(["space"], "space to start the transport", lambda s: s["playing"])
        playing = load(k.process.pid, display, k.window, top), load_average()
        lags = key_lags(k, display)
        trips = state_round_trips(k)
    finally:
        k.quit()
    at = f"at {size[0]}x{size[1]}"
    for name, (measured, loaded) in (("stopped", stopped), ("playing", playing)):
        print(f"{tracks:3} tracks {at} {name:8}: process {references.text(measured.process, size)}"
              + goal_text(tracks, size, name)
              + f", GUI thread {references.text(measured.gui, size)}, {measured.frames:5.1f} "
              f"frames a second (goal {FRAMES_GOAL}) ({loaded})", flush=True)
    print(f"{tracks:3} tracks {at} key lag: {milliseconds(lags)} over {len(lags)} keys "
          f"(goal < {LAG_GOAL} ms); GET /state alone: {milliseconds(trips)} ({load_average()})",
          flush=True)


def play(rig, floor, rect):
    start_window_manager(rig)
    print(f"cores: {sorted(os.sched_getaffinity(0))} of {os.cpu_count()}", flush=True)
    display = xclient.Display(rig.xvfb.display)
    try:
        references = References(rig, display, floor, rect)
        template = record_template(rig)
        idle_window(rig, references, display, template)
        for tracks in SESSIONS:
            write_session(rig, template, tracks)
            for size in SIZES:
                measure(rig, references, display, tracks, size)
    finally:
        display.close()


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    missing = [tool for tool in ("openbox", "xprop", "xwininfo") if not shutil.which(tool)]
    if missing:
        print(f"{', '.join(missing)} missing")
        return 2
    rect = os.path.abspath(sys.argv.pop())
    floor = os.path.abspath(sys.argv.pop())
    return main_playing(lambda rig: play(rig, floor, rect), SCREEN)

if __name__ == "__main__":
    sys.exit(main())
