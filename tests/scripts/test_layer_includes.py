"""The layer guard on a small tree of its own: windows beside each other, the
controls they share beneath them."""
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

CHECKER = Path(__file__).resolve().parents[2] / "scripts" / "layer-includes.py"

# Two windows and the controls they share, as the project's CMake declares them.
CMAKE = """
korvalin_layer(State)
korvalin_layer(Views/Controls QT DEPS kr_State)
korvalin_layer(Views/Mixer QT DEPS kr_ViewsControls)
korvalin_layer(Views/Library QT DEPS kr_ViewsControls)
korvalin_layer(Views QT DEPS kr_ViewsMixer kr_ViewsLibrary)
korvalin_layer(App QT DEPS kr_Views)
"""
HEADERS = ["State/Tape.h", "Views/Controls/Fader.h", "Views/Mixer/MixerView.h",
           "Views/Library/LibraryView.h", "App/Windows.h"]


def check(includer, included, test_file=None):
    """Runs the guard on the tree where `includer` includes `included`, with
    `test_file` (a path under tests/) among the tests."""
    with tempfile.TemporaryDirectory() as root:
        (Path(root) / "CMakeLists.txt").write_text(CMAKE)
        Path(root, "tests").mkdir()
        Path(root, "tests", "CMakeLists.txt").write_text("add_executable(test_Views_xcb Views/xcb/T.cpp)\n")
        for header in HEADERS:
            path = Path(root, "src", header)
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text("#pragma once\n")
        Path(root, "src", includer).write_text(f'#pragma once\n#include "{included}"\n')
        if test_file:
            path = Path(root, "tests", test_file)
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text("int main() {}\n")
        run = subprocess.run([sys.executable, str(CHECKER), root], capture_output=True, text=True)
        return run.returncode, run.stdout


class LayerIncludesTest(unittest.TestCase):
    def test_includes_follow_the_folders_links(self):
        cases = [
            ("Views/Mixer/MixerView.h", "Views/Controls/Fader.h", True),
            ("Views/Mixer/MixerView.h", "State/Tape.h", True),
            ("App/Windows.h", "Views/Library/LibraryView.h", True),
            ("Views/Mixer/MixerView.h", "Views/Library/LibraryView.h", False),
            ("Views/Library/LibraryView.h", "Views/Mixer/MixerView.h", False),
            ("Views/Controls/Fader.h", "Views/Mixer/MixerView.h", False),
            ("State/Tape.h", "Views/Controls/Fader.h", False),
        ]
        for includer, included, allowed in cases:
            with self.subTest(includer=includer, included=included):
                status, out = check(includer, included)
                if allowed:
                    self.assertEqual((status, out), (0, ""))
                else:
                    self.assertEqual(status, 1)
                    self.assertIn(f"src/{includer}:2: \"{included}\"", out)

    def test_a_split_layers_tests_mirror_its_folders(self):
        cases = [
            ("Views/Mixer/MixerViewTest.cpp", True),
            ("Views/WindowsTest.cpp", True),
            ("Views/integration/Library/LibraryViewTest.cpp", True),
            ("Views/xcb/T.cpp", True),
            ("State/Deep/TapeTest.cpp", True),
            ("Views/Mixers/MixerViewTest.cpp", False),
            ("Views/Mixer/Faders/FaderTest.cpp", False),
            ("Views/integration/Kerfin/KerfinTest.cpp", False),
        ]
        for test_file, allowed in cases:
            with self.subTest(test_file=test_file):
                status, out = check("App/Windows.h", "Views/Library/LibraryView.h", test_file)
                if allowed:
                    self.assertEqual((status, out), (0, ""))
                else:
                    self.assertEqual(status, 1)
                    self.assertIn(f"tests/{Path(test_file).parent}: tests in no folder of src/Views", out)


if __name__ == "__main__":
    unittest.main()
