#!/usr/bin/env python3
"""The legacy look played end to end: with "uiMode": "legacy" in the user
defaults the program starts in the legacy column; a take recorded by keys is
drawn in track 1's colour below the header strip; a restart keeps the look
and shows the restored take.

Runs on the rig of play_through.py (Xvfb, the virtual audio device, a
temporary home). Usage: legacy_look.py <korvalin executable>.
Exits 77 (skipped) without Xvfb, xdotool or xwd.
"""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import play_through as e2e  # noqa: E402
import stagecompare  # noqa: E402

COLUMN = (15, 15, 20)  # the legacy column's background, sRGB (0.06, 0.06, 0.08)
HEADER_HEIGHT = 18
PADDING = 8  # the column's items from the window's sides


def ask_for_the_legacy_look(rig):
    """Writes "uiMode": "legacy" into the user defaults the program reads."""
    folder = os.path.join(rig.env["XDG_CONFIG_HOME"], "Korvalin")
    path = os.path.join(folder, "defaults.json")
    os.makedirs(folder, exist_ok=True)
    values = {}
    if os.path.exists(path):
        with open(path) as f:
            values = json.load(f)
    values["uiMode"] = "legacy"
    with open(path, "w") as f:
        json.dump(values, f)


def near(pixel, colour, tolerance):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel, colour))


def in_track_one_colour(pixel):
    """Track 1's blue, (0.3, 0.55, 0.9), as the take's columns draw it: laid
    over the lane and lightened towards the clip colour by the shapes, it
    stays a bright blue, apart from the other tracks' green, orange and
    purple."""
    r, g, b = pixel
    return b >= 140 and b > g > r and b - r >= 60


def header_rows(image):
    """The rows at the top whose inner part is mostly not the column's
    background: the header strip."""
    inner = range(PADDING + 4, image.width - PADDING - 4)
    rows = 0
    for y in range(image.height):
        if sum(1 for x in inner if not near(image.at(x, y), COLUMN, 2)) <= len(inner) // 2:
            break
        rows += 1
    return rows


def take_columns(image, top):
    """The columns of the take's lane that hold a pixel in track 1's colour;
    the lane is the rows below `top` with that colour over a quarter of the
    width, which leaves out the transport bar's lit buttons."""
    rows = [y for y in range(top, image.height)
            if sum(1 for x in range(image.width) if in_track_one_colour(image.at(x, y)))
            >= image.width // 4]
    return sum(1 for x in range(image.width)
               if any(in_track_one_colour(image.at(x, y)) for y in rows))


def legacy_column(k, name):
    """Waits for the header strip and the take in track 1's colour below it;
    returns the number of the take's columns."""
    def seen():
        image = stagecompare.below_menu_bar(k.screenshot(name))
        rows = header_rows(image)
        if not HEADER_HEIGHT - 1 <= rows <= HEADER_HEIGHT + 1:
            return None
        if not near(image.at(PADDING // 2, HEADER_HEIGHT // 2), COLUMN, 2):
            return None  # the strip keeps off the window's side
        columns = take_columns(image, rows)
        return (image, rows, columns) if columns >= image.width // 2 else None

    try:
        image, rows, columns = e2e.wait_for(f"the legacy column with the take ({name})", seen,
                                            interval=0.5)
    except e2e.Failure:
        image = stagecompare.below_menu_bar(k.screenshot(name))
        raise e2e.Failure(f"{name}: header strip {header_rows(image)} rows high, "
                          f"{take_columns(image, HEADER_HEIGHT)} columns in track 1's colour "
                          f"of {image.width}")
    print(f"{name}: a header strip {rows} rows high; the take in track 1's colour over "
          f"{columns} of {image.width} columns")


def play_in_the_legacy_look(rig):
    ask_for_the_legacy_look(rig)
    k = rig.start("legacy")
    e2e.record_track_one(k, part=440)
    legacy_column(k, "legacy")
    again, _ = e2e.quit_and_restore(rig, k)
    legacy_column(again, "legacy-restored")
    again.quit()


def main():
    return e2e.main_playing(play_in_the_legacy_look)

if __name__ == "__main__":
    sys.exit(main())
