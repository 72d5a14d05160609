#!/usr/bin/env python3
"""The running program's load with 2, 16 and 64 tracks, measured from outside.

Starts the program under Xvfb on the virtual device the way play_through.py
does, records one take of two seconds in a loop and lets the program save it,
then starts it again on sessions generated from that one: every track holds
the same take.

First the idle window: on the two-track session, stopped and silent (the
device's input is silence, so the output meters rest), at 700 x 269 and at
1920 x 1080, in both looks, with the pointer resting over the middle of the
window and then away from it, the window's own share of a core (its GUI
thread and Qt's window threads: not the audio, device-clock and service
threads), each beside the floor: a plain Qt window of the same size laying a
kept image 60 times a second, measured in the same run, and printed as a
ratio to it.

Then for each session it prints, stopped and then playing (the 64-track one
again at both sizes of the idle window):
- the process's share of one core over 15 s, and the GUI thread's
  (/proc/<pid>/stat and /proc/<pid>/task/<pid>/stat);
- the stage's frames a second: the X server's count of the drawings that
  cover the stage (the DAMAGE extension on the main window);
and, while playing, the lag from a key press (up, through XTest) to GET /state
showing the new active track, median and largest of 20 keys, beside the time
GET /state takes alone. A command's change reaches the state as soon as the
main thread is free, so the lag is mostly the wait for the frame it is drawing.

Not a test: it prints figures beside their goals and decides nothing.

Usage: stage_load.py <korvalin executable> <floor_window executable>
"""

import json
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xclient  # noqa: E402
from play_through import (main_playing, record_track_one, stop_process,  # noqa: E402
                          wait_for)

SESSIONS = (2, 16, 64)
SPAN = 15.0  # seconds of each load measurement
SETTLE = 5.0  # seconds after the start before measuring: the start-up's own work is done
KEYS = 20
# The goals: a share of one core, frames a second, milliseconds.
IDLE_GOAL, FRAMES_GOAL, LAG_GOAL = 8, 60, 10
# 64 tracks playing, at the idle window's sizes.
PLAYING_GOALS = {(700, 269): 25, (1920, 1080): 40}
# A drawing covers the stage when it spans this much of the window's width and height.
STAGE_SHARE = 0.5
# The idle window's sizes and looks, on a screen that holds the larger one.
SIZES = ((700, 269), (1920, 1080))
LOOKS = ("korvalin", "legacy")
SCREEN = (2560, 1440)
IDLE_TRACKS = 2
# The window's own threads besides the GUI thread: Qt's X connection reader
# and its painters' pool. Every other thread serves the audio, the device's
# clock, the control servers or the files.
WINDOW_THREADS = ("Q", "Thread (pooled)")


def ticks(path):
    """User and system clock ticks of a process or thread."""
    with open(path) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime and stime


def stage_frames(areas, width, height):
    """Distinct moments at which a drawing covered the stage."""
    return len({t for t, _, _, w, h in areas if w >= STAGE_SHARE * width and h >= STAGE_SHARE * height})


def window_size(k):
    geometry = k.xdotool("getwindowgeometry", "--shell", k.window)
    values = dict(line.split("=", 1) for line in geometry.split())
    return int(values["WIDTH"]), int(values["HEIGHT"])


def load(k, display):
    """Process share, GUI thread share (both in % of a core) and stage frames a second."""
    pid = k.process.pid
    paths = (f"/proc/{pid}/stat", f"/proc/{pid}/task/{pid}/stat")
    width, height = window_size(k)
    hz = os.sysconf("SC_CLK_TCK")
    before = [ticks(p) for p in paths]
    began = time.monotonic()
    areas = display.drawn_areas(k.window, SPAN, time.monotonic)
    took = time.monotonic() - began
    after = [ticks(p) for p in paths]
    process, gui = (100 * (a - b) / hz / took for a, b in zip(after, before))
    return process, gui, stage_frames(areas, width, height) / took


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


def window_share(pid):
    """The process's share of a core and its window's (the GUI thread and
    Qt's window threads), both in %, over SPAN seconds."""
    hz = os.sysconf("SC_CLK_TCK")
    before, process_before = thread_ticks(pid), ticks(f"/proc/{pid}/stat")
    began = time.monotonic()
    time.sleep(SPAN)
    took = time.monotonic() - began
    after, process_after = thread_ticks(pid), ticks(f"/proc/{pid}/stat")
    window = sum(spent - before[tid][1] for tid, (name, spent) in after.items()
                 if tid in before and (tid == str(pid) or name.startswith(WINDOW_THREADS)))
    return 100 * (process_after - process_before) / hz / took, 100 * window / hz / took


def xdotool(rig, *args):
    return subprocess.run(["xdotool", *args], env=rig.env, capture_output=True,
                          text=True).stdout.strip()


def floor_share(rig, floor, size):
    """The share of a core of the plain window laying a kept image 60 times a second."""
    process = subprocess.Popen([floor, str(size[0]), str(size[1])], env=rig.env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    rig.running.append(process)
    try:
        wait_for("the floor window",
                 lambda: xdotool(rig, "search", "--onlyvisible", "--name", "^Floor$") or None,
                 interval=0.2)
        time.sleep(SETTLE)
        _, share = window_share(process.pid)
    finally:
        stop_process(process)
    return share


def set_look(rig, look):
    path = os.path.join(rig.env["XDG_CONFIG_HOME"], "Korvalin", "defaults.json")
    defaults = {}
    if os.path.exists(path):
        with open(path) as f:
            defaults = json.load(f)
    defaults["uiMode"] = look
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        json.dump(defaults, f)


def idle_window(rig, floor, template):
    """The idle window's own cost against the floor's, pointer over and away."""
    write_session(rig, template, IDLE_TRACKS)
    for size in SIZES:
        base = floor_share(rig, floor, size)
        print(f"floor {size[0]}x{size[1]}: {base:5.2f} % of a core", flush=True)
        for look in LOOKS:
            set_look(rig, look)
            k = rig.start(f"idle-{look}-{size[0]}", input="silence")
            try:
                k.until(f"{IDLE_TRACKS} tracks restored",
                        lambda s: s["trackCount"] == IDLE_TRACKS)
                k.xdotool("windowsize", "--sync", k.window, str(size[0]), str(size[1]))
                k.xdotool("mousemove", "--window", k.window, "--sync", str(size[0] // 2),
                          str(size[1] // 2))
                time.sleep(SETTLE)
                over = window_share(k.process.pid)
                k.pointer_away()
                time.sleep(1)
                away = window_share(k.process.pid)
            finally:
                k.quit()
            for where, (process, window) in (("over", over), ("away", away)):
                ratio = window / base if base > 0 else float("inf")
                print(f"{look:8} {size[0]}x{size[1]} pointer {where}: window {window:5.2f} % "
                      f"= {ratio:4.2f} x the floor (goal <= 1), process {process:5.2f} %",
                      flush=True)
    set_look(rig, "korvalin")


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


def measure(rig, display, tracks, size=None):
    """The session's load, at the window's opening size or at `size`."""
    k = rig.start(f"tracks-{tracks}")
    try:
        k.until(f"{tracks} tracks restored", lambda s: s["trackCount"] == tracks)
        if size:
            k.xdotool("windowsize", "--sync", k.window, str(size[0]), str(size[1]))
        time.sleep(SETTLE)
        stopped = load(k, display)
        k.press(["space"], "space to start the transport", lambda s: s["playing"])
        playing = load(k, display)
        lags = key_lags(k, display)
        trips = state_round_trips(k)
    finally:
        k.quit()
    at = f" at {size[0]}x{size[1]}" if size else ""
    for name, (process, gui, frames) in (("stopped", stopped), ("playing", playing)):
        goal = IDLE_GOAL if name == "stopped" else PLAYING_GOALS.get(size) if tracks == 64 else None
        print(f"{tracks:3} tracks{at} {name:8}: process {process:5.1f} %"
              + (f" (goal <= {goal} %)" if goal else "")
              + f", GUI thread {gui:5.1f} %, {frames:5.1f} frames a second (goal {FRAMES_GOAL})",
              flush=True)
    print(f"{tracks:3} tracks{at} key lag: {milliseconds(lags)} over {len(lags)} keys "
          f"(goal < {LAG_GOAL} ms); GET /state alone: {milliseconds(trips)}", flush=True)


def play(rig, floor):
    template = record_template(rig)
    idle_window(rig, floor, template)
    display = xclient.Display(rig.xvfb.display)
    try:
        for tracks in SESSIONS:
            write_session(rig, template, tracks)
            measure(rig, display, tracks)
        # The largest session again at the idle window's sizes: its cost grows
        # with the stage's area.
        for size in SIZES:
            write_session(rig, template, SESSIONS[-1])
            measure(rig, display, SESSIONS[-1], size)
    finally:
        display.close()


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    floor = os.path.abspath(sys.argv.pop())
    return main_playing(lambda rig: play(rig, floor), SCREEN)

if __name__ == "__main__":
    sys.exit(main())
