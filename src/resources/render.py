#!/usr/bin/env python3
"""Renders the SVG sources in svg/ into the PNG and ICO files in rendered/.

Needs rsvg-convert (Debian package librsvg2-bin). The rendered files are kept
in the repository, so a build never needs this script; run it after changing
a picture. ICO files hold one PNG image per size.
"""
import pathlib
import struct
import subprocess
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
SOURCES = HERE / "svg"
OUT = HERE / "rendered"

# name in the program -> (source, sizes); one size gives a PNG, several an ICO.
PNGS = {
    "NAV_SEARCH": ("nav_search", (24, 24)),
    "NAV_HOSTS": ("nav_hosts", (24, 24)),
    "NAV_NETWORK": ("nav_network", (24, 24)),
    "NAV_LOCK": ("nav_lock", (24, 24)),
    "NAV_HEALTH": ("nav_health", (24, 24)),
    "CMD_SYNC": ("cmd_sync", (16, 16)),
    "CMD_CONNECT": ("cmd_connect", (16, 16)),
    "CMD_COPY": ("cmd_copy", (16, 16)),
    "CMD_EXPORT": ("cmd_export", (16, 16)),
    "CMD_IMPORT": ("cmd_import", (16, 16)),
    "CMD_NEW_KEY": ("cmd_new_key", (16, 16)),
    "KEY_PROPERTIES": ("key_properties", (96, 166)),
    "ABOUT_ICON": ("app_icon", (72, 72)),
}
# The program's icon for the desktop's hicolor theme: one PNG at each size the
# icon has (those of MAINICON and ABOUT_ICON); the SVG itself is the scalable one.
HICOLOR_SIZES = (16, 24, 32, 48, 72, 256)
ICONS = {
    "KEY_GOLD_24": ("key_gold", [24]),
    "KEY_BLACK_24": ("key_black", [24]),
    "MAINICON": ("app_icon", [16, 24, 32, 48, 256]),
    "KEY_TRAY": ("tray_icon", [16, 24, 32, 48, 256]),
}


def render(source, width, height):
    with tempfile.NamedTemporaryFile(suffix=".png") as target:
        subprocess.run(["rsvg-convert", "-w", str(width), "-h", str(height), "-o", target.name,
                        str(SOURCES / (source + ".svg"))], check=True)
        return pathlib.Path(target.name).read_bytes()


def write_ico(path, images):
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries = b""
    data = b""
    for size, png in images:
        dimension = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dimension, dimension, 0, 0, 1, 32, len(png), offset + len(data))
        data += png
    path.write_bytes(header + entries + data)


def main():
    OUT.mkdir(exist_ok=True)
    for name, (source, (width, height)) in PNGS.items():
        (OUT / (name + ".png")).write_bytes(render(source, width, height))
    for name, (source, sizes) in ICONS.items():
        write_ico(OUT / (name + ".ico"), [(size, render(source, size, size)) for size in sizes])
    for size in HICOLOR_SIZES:
        folder = OUT / "hicolor" / f"{size}x{size}"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "vantrel.png").write_bytes(render("app_icon", size, size))


if __name__ == "__main__":
    main()
