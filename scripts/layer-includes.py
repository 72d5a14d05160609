#!/usr/bin/env python3
"""Checks that every library folder includes only the folders it links.

The layer order is the DEPS of the korvalin_layer() calls (and the links of
the libraries declared by hand) in the CMake files: a folder may include its
own headers and those of the libraries its links reach, so a layer never
includes a layer above it or beside it. Only folders that link Qt may include
Qt headers. A library kr_X is the folder whose path, slashes dropped, is X
(kr_State: src/State, kr_PlatformQt: src/Platform/Qt, kr_KorvalinStream:
KorvalinStream). A folder inside a layer is a library of its own
(korvalin_layer(Views/Mixer) is kr_ViewsMixer, src/Views/Mixer), so a window's
folder includes another window's only if it links it. Prints each violation
and exits 1 if there is one. The tree checked is this repository's, or the
folder given as the one argument (the checker's own tests use a fixture).
A layer split into folders has its tests split alike: each folder of sources
in tests/<Layer>/ mirrors a folder of src/<Layer>/ (tests/Views/Mixer/ is the
tests of src/Views/Mixer/), as does each of integration/, or is a binary of its
own named in tests/CMakeLists.txt (tests/Views/xcb/); tests of several folders
stay at the top.
"""
import re
import sys
from pathlib import Path

ROOT = Path(sys.argv[1]).resolve() if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent
SOURCE_ROOTS = [ROOT / "src", ROOT]  # "State/X.h" and "KorvalinStream/X.h"
TOP_MODULES = ["KorvalinStream", "KorvalinDesktopKit"]
SOURCE_SUFFIXES = {".cpp", ".c", ".h", ".hpp"}
CALL = re.compile(
    r"\b(korvalin_layer|add_library|add_executable|target_link_libraries)\s*\(([^)]*)\)", re.S
)
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
QT_HEADER = re.compile(r"^Qt\w*/|^Q[A-Z]\w*$")
KEYWORDS = {"QT", "DEPS", "PUBLIC", "PRIVATE", "INTERFACE", "STATIC", "SHARED", "OBJECT"}


def cmake_calls():
    files = [ROOT / "CMakeLists.txt", *ROOT.glob("cmake/*.cmake")]
    files += [f for d in ["src", *TOP_MODULES] for f in (ROOT / d).rglob("CMakeLists.txt")]
    for path in files:
        text = re.sub(r"#[^\n]*", "", path.read_text())
        for command, args in CALL.findall(text):
            words = args.split()
            if words and "${" not in words[0]:
                yield command, words[0], words[1:]


def module_folders():
    """Folder of each library, keyed by the library's name without kr_."""
    folders = {}
    for top in [ROOT / "src", *(ROOT / m for m in TOP_MODULES)]:
        if not top.is_dir():
            continue
        for d in [top, *top.rglob("*")]:
            if d.is_dir() and d != ROOT / "src":
                rel = d.relative_to(ROOT / "src" if top.name == "src" else ROOT)
                folders[str(rel).replace("/", "")] = rel.as_posix()
    return folders


def read_graph():
    """Links of each target, which targets link Qt, and the program's folders."""
    links, qt, program_folders = {}, set(), {}
    for command, name, args in cmake_calls():
        if command == "korvalin_layer":
            target = "kr_" + name.replace("/", "")
            links.setdefault(target, set()).update(a for a in args if a not in KEYWORDS)
            if "QT" in args:
                qt.add(target)
        elif command == "add_library":
            links.setdefault(name, set())
        elif command == "target_link_libraries":
            links.setdefault(name, set()).update(a for a in args if a not in KEYWORDS)
        elif command == "add_executable":
            for source in args:
                if source.startswith("src/"):
                    program_folders[str(Path(source).parent.relative_to("src"))] = name
    for target, deps in links.items():
        if any(d.startswith("Qt6::") for d in deps):
            qt.add(target)
    return links, qt, program_folders


def reach(target, links):
    seen, todo = set(), [target]
    while todo:
        for dep in links.get(todo.pop(), ()):
            if dep not in seen:
                seen.add(dep)
                todo.append(dep)
    return seen


def owner(rel_folder, folders):
    """The library folder a header's folder belongs to (the longest match)."""
    parts = rel_folder.split("/")
    for n in range(len(parts), 0, -1):
        if "/".join(parts[:n]) in folders:
            return "/".join(parts[:n])
    return None


def test_folder_errors():
    """Folders of tests in a split layer that match none of its folders."""
    cmake = ROOT / "tests" / "CMakeLists.txt"
    named = cmake.read_text() if cmake.is_file() else ""
    errors = []
    for layer in sorted(d for d in (ROOT / "src").glob("*") if d.is_dir()):
        tests = ROOT / "tests" / layer.name
        if not tests.is_dir() or not any(d.is_dir() for d in layer.iterdir()):
            continue
        for folder in sorted(d for d in tests.rglob("*") if d.is_dir()):
            if not any(p.suffix in SOURCE_SUFFIXES for p in folder.iterdir() if p.is_file()):
                continue
            rel = folder.relative_to(tests).parts
            mirrored = rel[1:] if rel[0] == "integration" else rel
            if not mirrored or len(mirrored) == 1 and (layer / mirrored[0]).is_dir():
                continue
            if f"{layer.name}/{'/'.join(rel)}/" in named:
                continue
            errors.append(f"{folder.relative_to(ROOT)}: tests in no folder of "
                          f"{layer.relative_to(ROOT)} (mirror it, or name the binary in tests/CMakeLists.txt)")
    return errors


def main():
    links, qt, program_folders = read_graph()
    folders = module_folders()
    target_of = {f: "kr_" + key for key, f in folders.items()}
    target_of.update(program_folders)
    errors = []
    for a in links:
        for b in reach(a, links):
            if b != a and a in reach(b, links):
                errors.append(f"CMake: {a} and {b} link each other; layers have one order")
    for folder, target in sorted(target_of.items()):
        base = ROOT / "src" / folder if (ROOT / "src" / folder).is_dir() else ROOT / folder
        if not any(p.suffix in SOURCE_SUFFIXES for p in base.iterdir() if p.is_file()):
            continue
        if target not in links:
            errors.append(f"{base.relative_to(ROOT)}: no library {target} declared for it")
            continue
        reached = reach(target, links)
        allowed = {folder} | {f for f, t in target_of.items() if t in reached}
        links_qt = bool(({target} | reached) & qt)
        for path in sorted(p for p in base.iterdir() if p.suffix in SOURCE_SUFFIXES):
            text = path.read_text(errors="replace")
            for m in INCLUDE.finditer(text):
                line = text.count("\n", 0, m.start()) + 1
                where = f"{path.relative_to(ROOT)}:{line}"
                header = m.group(2)
                if m.group(1) == "<":
                    if QT_HEADER.search(header) and not links_qt:
                        errors.append(f"{where}: <{header}> is Qt; {target} does not link Qt")
                    continue
                used = owner(str(Path(header).parent), target_of) if "/" in header else None
                if used and used not in allowed:
                    errors.append(f'{where}: "{header}" is {target_of[used]}, which '
                                  f"{target} does not link (a layer above or beside it)")
    errors += test_folder_errors()
    for e in errors:
        print(e)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
