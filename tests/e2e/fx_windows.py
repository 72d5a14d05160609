#!/usr/bin/env python3
"""The plug-in windows end to end, as a user reaches them.

Starts the built program under Xvfb (as play_through.py does) with the test
plug-in "Editor", which has an X11 editor, in input effect slot 0 of
"config.json" and LV2_PATH on the test bundles. F8 opens "FX Loops"; a click
on the first slot card turns its fill to the selected colour; a click on the
chain row's "UI" opens "Input FX 1", which takes the editor's 320 x 200; in
FX Loops, Ctrl+U (the menu's key) opens "AU Plugins" with its six card fills.

Usage: fx_windows.py <korvalin executable> <LV2_PATH of the test bundles>.
Exits 77 (skipped) without Xvfb, xdotool or xwd.
"""

import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from play_through import (EFFECT, HANG_LIMIT, SKIPPED, Failure, Rig, check,  # noqa: E402
                          read_config, run, tools_missing, wait_for, write_config)
import xwdimage  # noqa: E402

EDITOR = "http://korvalin.test/lv2#Editor"
BACKGROUND = (15, 15, 20)  # the windows' fill, sRGB (0.06, 0.06, 0.08)


def over_background(color, opacity):
    return tuple(round(opacity * c + (1 - opacity) * b) for c, b in zip(color, BACKGROUND))


def near(a, b, tolerance=3):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def pixels(image, color, top=0):
    return [(x, y) for y in range(top, image.height) for x in range(image.width)
            if near(image.at(x, y), color)]


def find_window(k, title):
    def probe():
        found = k.xdotool("search", "--onlyvisible", "--name", f"^{title}$").split()
        return found[0] if found else None
    return wait_for(f'the window "{title}"', probe, interval=0.2)


def screenshot(k, window, name):
    path = os.path.join(k.rig.folder, name + ".xwd")
    k.xdotool("windowraise", window)
    subprocess.run(["xwd", "-silent", "-id", window, "-out", path], env=k.rig.env, check=True,
                   timeout=HANG_LIMIT)
    return xwdimage.read(path)


def click(k, window, x, y):
    k.xdotool("mousemove", "--window", window, "--sync", str(x), str(y))
    k.xdotool("click", "1")
    k.pointer_away()


def size_of(k, window):
    text = k.xdotool("getwindowgeometry", window)
    match = re.search(r"Geometry: (\d+)x(\d+)", text)
    return (int(match.group(1)), int(match.group(2))) if match else None


def plug_in_windows(rig):
    settings = read_config(rig)
    write_config(rig, dict(settings, auPlugins={
        "instrumentSlots": [],
        "inputEffectSlots": [{"componentType": EFFECT, "pluginURI": EDITOR}],
        "outputEffectSlots": [],
    }))
    k = rig.start("fx")
    wait_for("the editor plug-in to load",
             lambda: "[AUHost] loaded Korvalin Test Editor into inFx0" in k.log_text(), interval=0.1)

    k.keys("F8")
    fx = find_window(k, "FX Loops")
    k.xdotool("windowfocus", "--sync", fx)
    # The first empty card: its fill is VX.surface in the Korvalin look.
    surface = (32, 40, 50)
    before = screenshot(k, fx, "fx-loops")
    empty = pixels(before, surface)
    check(empty, "no empty slot card in FX Loops")
    left, top = min(x for x, _ in empty), min(y for _, y in empty)
    selected = over_background((57, 127, 217), 0.3)  # VX.accent at 0.3

    def card_selected():
        shot = screenshot(k, fx, "fx-loops-clicked")
        return near(shot.at(left + 3, top + 3), selected) and shot
    click(k, fx, left + 55, top + 2)
    shot = wait_for("the first card's selected fill", card_selected, interval=0.2)
    print(f"FX Loops: first card at ({left}, {top}) turned {shot.at(left + 3, top + 3)}")

    # The chain row (grey 0.08) below the cards, and its "UI" plate: VX.lift
    # over the row's grey.
    row_grey = (20, 20, 20)
    band = [y for y in range(top + 90, shot.height) if near(shot.at(20, y), row_grey, 1)]
    check(band, "no plug-in chain row below the cards")
    band = [y for y in band if y - band[0] < 40 and all(b in band for b in range(band[0], y))]
    lift = tuple(round(0.07 * 255 + 0.93 * 20) for _ in range(3))
    plate = [(x, y) for y in band for x in range(shot.width // 2, shot.width)
             if near(shot.at(x, y), lift, 2)]
    check(plate, "no UI button in the plug-in chain row")
    x = sum(p[0] for p in plate) // len(plate)
    y = sum(p[1] for p in plate) // len(plate)
    click(k, fx, x, y)
    editor = find_window(k, "Input FX 1")
    size = wait_for("the editor's 320 x 200", lambda: size_of(k, editor) == (320, 200) and True,
                    interval=0.2)
    check(size, "the editor window did not take the editor's size")
    print("Input FX 1: 320 x 200")

    k.xdotool("windowfocus", "--sync", fx)
    k.keys("ctrl+u")
    panel = find_window(k, "AU Plugins")
    image = screenshot(k, panel, "au-plugins")
    empty_cards = len(pixels(image, over_background((255, 255, 255), 0.05), 0))
    loaded_cards = len(pixels(image, over_background((255, 255, 255), 0.08), 0))
    area = 160 * 80
    check(empty_cards > 5 * area // 2 and loaded_cards > area // 2,
          f"AU Plugins: {empty_cards} empty-card and {loaded_cards} loaded-card pixels")
    print(f"AU Plugins: {empty_cards} empty-card and {loaded_cards} loaded-card pixels")
    k.quit()


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    if tools_missing(False):
        return SKIPPED
    executable = os.path.abspath(sys.argv[1])

    def make_rig():
        rig = Rig(executable, "")
        rig.env["LV2_PATH"] = ":".join(os.path.abspath(p) for p in sys.argv[2].split(":"))
        return rig
    return 0 if run(make_rig, plug_in_windows) else 1


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Failure as failure:
        print(f"FAILED: {failure}")
        sys.exit(1)
