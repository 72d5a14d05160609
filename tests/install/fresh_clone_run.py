#!/usr/bin/env python3
"""The README's first command from a fresh clone, as a newcomer runs it.

Clones the checkout's HEAD, runs `scripts/run` in the clone under Xvfb with
the virtual audio device and a fresh home, and sends SIGTERM once the
program has started. Afterwards the clone's `git status` must be clean,
nothing but build/ may be ignored there, and the program's files must be in
the fresh home's XDG folders.

A release build from scratch (the compiler cache helps): not a suite test.
Usage: fresh_clone_run.py [<checkout>] (default: this script's checkout).
"""

import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../e2e"))
from installed_program import environment, files_under, start_and_quit  # noqa: E402
from play_through import Failure, Xvfb, check  # noqa: E402

# A build from scratch on a busy machine: the bound is for a hang only.
BUILD_LIMIT = 3600


def git(clone, *args):
    return subprocess.run(["git", "-C", clone, *args], check=True, capture_output=True,
                          text=True).stdout


def main():
    checkout = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "../.."))
    folder = tempfile.mkdtemp(prefix="korvalin-clone-")
    clone = os.path.join(folder, "korvalin")
    home = os.path.join(folder, "home")
    os.makedirs(home)
    subprocess.run(["git", "clone", "--quiet", checkout, clone], check=True)
    # The compiler cache stays the user's, though the home is fresh.
    cache = subprocess.run(["ccache", "-k", "cache_dir"], capture_output=True,
                           text=True).stdout.strip()
    xvfb = Xvfb(folder)
    env = dict(environment(folder, home), CCACHE_DIR=cache, DISPLAY=xvfb.display,
               KORVALIN_MIDI_BACKEND="virtual")
    try:
        # scripts/run ends in exec: its process becomes the program.
        start_and_quit([os.path.join(clone, "scripts/run")], clone, env,
                       os.path.join(folder, "run.log"), BUILD_LIMIT)
        status = git(clone, "status", "--porcelain")
        check(not status, f"git status in the clone:\n{status}")
        ignored = git(clone, "status", "--porcelain", "--ignored").split("\n")
        check([line for line in ignored if line] == ["!! build/"],
              f"ignored files in the clone: {ignored}")
        kept = files_under(os.path.join(home, ".local/share/Korvalin"))
        check("session.json" in kept and "config.json" in kept,
              f"the program's files are not in $XDG_DATA_HOME/Korvalin: {kept}")
    except Failure as failure:
        print(f"FAILED: {failure}\n(kept {folder})")
        return 1
    finally:
        xvfb.stop()
    print(f"passed: git status clean; the program's files in $XDG_DATA_HOME/Korvalin: {kept}")
    shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
