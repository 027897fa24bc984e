#!/usr/bin/env python3
"""Checks the layers: each folder may include only the folders of its row below, and only
platform/linux/ and webext/ may use GTK, GDK, WebKit, GLib or the other engines' headers.
Usage: layering.py SOURCE_DIR. Prints every violation and exits 1 when there is one."""

import pathlib
import re
import sys

# folder: the folders its #include "..." lines may name (itself always).
ALLOWED = {
    "core": set(),
    "platform": {"core"},
    "webext": set(),
    # The Linux implementations, one folder per engine they wrap, on the shared base. The program's
    # platform (the folder itself) reaches the modules' engines only through base's loader.
    "platform/linux/base": {"platform", "core"},
    "platform/linux/http": {"platform/linux/base", "platform", "core"},
    "platform/linux/media": {"platform/linux/base", "platform", "core"},
    "platform/linux/ocr": {"platform/linux/base", "platform", "core"},
    "platform/linux/eds": {"platform/linux/base", "platform", "core"},
    "platform/linux/mail": {"platform/linux/eds", "platform/linux/base", "platform", "core"},
    "platform/linux/desktop": {"platform/linux/base", "platform", "core"},
    "platform/linux/webkit": {"platform/linux/base", "platform", "core", "webext"},
    "platform/linux/maps": {"platform/linux/base", "platform", "core"},
    "platform/linux": {"platform/linux/base", "platform/linux/desktop", "platform/linux/maps",
                       "platform/linux/media", "platform/linux/webkit", "platform", "core"},
    "bridge": {"platform", "core"},
    "store": {"bridge", "platform", "core"},
    "actions": {"bridge", "platform", "core"},
    "menubar": {"bridge", "platform", "core"},
    "files": {"bridge", "store", "platform", "core"},
    "capture": {"bridge", "platform", "core"},
    "export": {"bridge", "platform", "core"},
    "agenda": {"bridge", "store", "platform", "core"},
    "mail": {"bridge", "platform", "core"},
    "notes": {"bridge", "platform", "core"},
    "shortcuts": {"bridge", "platform", "core"},
    "updates": {"bridge", "platform", "core"},
    "assistant": {"bridge", "platform", "core"},
    "places": {"bridge", "platform", "core"},
    "sync": {"bridge", "store", "platform", "core"},
    "notesource": {"core"},  # velumo-notas, a program of its own
    "app": {"actions", "agenda", "assistant", "bridge", "capture", "export", "files", "mail", "menubar",
            "notes", "places", "shortcuts", "store", "sync", "updates", "platform", "core"},
    ".": {"app", "platform/linux", "platform", "core"},  # main.cpp
}
# Engine and toolkit headers: only the Linux platform and the web process extension use them.
ENGINE_HEADERS = re.compile(
    r"#\s*include\s*<(gtk|gdk|glib|gio|gobject|webkit2|jsc|libsoup|libecal|libebook|"
    r"libedataserver|libnotify|libwnck|canberra|curl|tesseract|leptonica|poppler|libheif|vmime|gumbo|libsecret|libxml|atspi|X11|cairo|pango|"
    r"glib-unix|glib-object)[/.>-]")
ENGINE_CALLS = re.compile(r"\b(g_[a-z_]+|gtk_[a-z_]+|webkit_[a-z_]+)\s*\(")
ENGINE_FOLDERS = {"platform/linux", "webext", "notesource"}
INCLUDE = re.compile(r'#\s*include\s*"([^"]+)"')


def folder_of(path: str) -> str:
    parts = pathlib.PurePosixPath(path).parts
    if len(parts) == 1:
        return "."
    if parts[:2] == ("platform", "linux") and len(parts) > 3:
        return "platform/linux/" + parts[2]
    if parts[0] == "platform" and len(parts) > 2:
        return "platform/" + parts[1]
    return parts[0]


def uses_engines(folder: str) -> bool:
    return folder in ENGINE_FOLDERS or folder.startswith("platform/linux/")


def strip_comments_and_strings(text: str) -> str:
    text = re.sub(r"//[^\n]*", "", text)
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    text = re.sub(r'R"(\w*)\(.*?\)\1"', '""', text, flags=re.S)
    return re.sub(r'"(\\.|[^"\\\n])*"', '""', text)


def main() -> int:
    root = pathlib.Path(sys.argv[1])
    errors = []
    for path in sorted(root.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        rel = path.relative_to(root).as_posix()
        if rel.startswith(("build", "tests/", "bench/", ".")):
            continue
        folder = folder_of(rel)
        if folder not in ALLOWED:
            errors.append(f"{rel}: folder {folder} has no row in the layering table")
            continue
        text = path.read_text(encoding="utf-8")
        for n, line in enumerate(text.splitlines(), 1):
            m = INCLUDE.search(line)
            if m:
                target = folder_of(m.group(1))
                if target != folder and target not in ALLOWED[folder]:
                    errors.append(f"{rel}:{n}: {folder} may not include {m.group(1)}")
            if not uses_engines(folder) and ENGINE_HEADERS.search(line):
                errors.append(f"{rel}:{n}: engine header outside platform/linux and webext")
        if not uses_engines(folder):
            for m in ENGINE_CALLS.finditer(strip_comments_and_strings(text)):
                errors.append(f"{rel}: engine call {m.group(1)} outside platform/linux and webext")
    for e in errors:
        print(e)
    print(f"layering: {len(errors)} violation(s)")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
