#!/usr/bin/env python3
"""Builds the page tree's artwork (fonts, icons, favicon, raster logo) from npm packages.

Usage: prepare.py --out DIR [--node-modules DIR] [--lock FILE]

DIR mirrors public/ (assets/fonts, assets/sprite, assets/zv.png) and is owned by this
script: files it no longer produces are removed, unchanged files are left untouched.
DIR/.prepared is rewritten on every successful run and serves as the build stamp; a DIR
without it that holds anything but assets/ is refused, so a mistyped --out wipes nothing.
The npm packages are pinned by package-lock.json and installed by tools/deps.sh; the
favicon and the raster logo are rendered with rsvg-convert (Debian's librsvg2-bin).
"""
import argparse
import json
import os
import re
import shutil
import struct
import subprocess
import sys

ROBOTO = "@fontsource/roboto"
TILT_NEON = "@fontsource-variable/tilt-neon"
LOGO_FACE = "@fontsource/comfortaa"
LUCIDE = "lucide-static"
SIMPLE_ICONS = "simple-icons"
PACKAGES = (ROBOTO, TILT_NEON, LOGO_FACE, LUCIDE, SIMPLE_ICONS)

# Text faces come per unicode subset; the style sheet joins them with unicode-range.
# Tilt Neon only sets the word "Core" and the logo face only "for Keenetic": Latin suffices.
FONTS = {
    "Roboto-Regular-latin.woff2": (ROBOTO, "files/roboto-latin-400-normal.woff2"),
    "Roboto-Regular-cyrillic.woff2": (ROBOTO, "files/roboto-cyrillic-400-normal.woff2"),
    "Roboto-Bold-latin.woff2": (ROBOTO, "files/roboto-latin-700-normal.woff2"),
    "Roboto-Bold-cyrillic.woff2": (ROBOTO, "files/roboto-cyrillic-700-normal.woff2"),
    "Roboto-Italic-latin.woff2": (ROBOTO, "files/roboto-latin-400-italic.woff2"),
    "Roboto-Italic-cyrillic.woff2": (ROBOTO, "files/roboto-cyrillic-400-italic.woff2"),
    "TiltNeon.woff2": (TILT_NEON, "files/tilt-neon-latin-xrot-normal.woff2"),
    "Models-Logo.woff2": (LOGO_FACE, "files/comfortaa-latin-700-normal.woff2"),
}

# Icon roles and the artwork chosen for them.
#
# | sprite               | source                     | why                                  |
# |----------------------|----------------------------|--------------------------------------|
# | dashboard.svg        | lucide layout-dashboard    | policies and domains overview        |
# | proxy.svg            | lucide globe-lock          | traffic sent out through a proxy     |
# | zv.svg               | lucide turtle              | the Zelvora daemon (zelva: turtle)   |
# | info.svg             | lucide info                | information section, help toggles    |
# | settings.svg         | lucide settings            | settings section                     |
# | logout.svg           | lucide log-out             | end the session                      |
# | delete.svg           | lucide trash-2             | remove an entry                      |
# | pencil.svg           | lucide pencil              | rename or edit                       |
# | policy-add.svg       | lucide shield-plus         | add an access policy                 |
# | plus.svg             | lucide plus                | add a field to a policy              |
# | refresh.svg          | lucide refresh-cw          | reload the router's interfaces       |
# | play.svg             | lucide play                | start a service                      |
# | pause.svg            | lucide pause               | pause                                |
# | stop.svg             | lucide square              | stop a service                       |
# | ping.svg             | lucide activity            | latency check                        |
# | check-mark-small.svg | lucide check               | confirmation tick                    |
# | hide-password.svg    | lucide eye-off             | show or hide the password            |
# | online.svg           | lucide circle-check, green | running / reachable                  |
# | offline.svg          | lucide circle-x, red       | stopped / unreachable                |
# | server.svg           | lucide server              | a proxy server                       |
# | github.svg           | simple-icons github        | lucide ships no brand marks          |
# | donate.svg           | lucide hand-heart          | support the project                  |
# | adguard.svg          | simple-icons adguard       | AdGuard list format                  |
#
# A colour of None keeps "currentColor", so inline copies follow the surrounding text.
LUCIDE_ICONS = {
    "dashboard.svg": ("layout-dashboard", None),
    "proxy.svg": ("globe-lock", None),
    "zv.svg": ("turtle", None),
    "info.svg": ("info", None),
    "settings.svg": ("settings", None),
    "logout.svg": ("log-out", None),
    "delete.svg": ("trash-2", None),
    "pencil.svg": ("pencil", None),
    "policy-add.svg": ("shield-plus", None),
    "plus.svg": ("plus", None),
    "refresh.svg": ("refresh-cw", None),
    "play.svg": ("play", None),
    "pause.svg": ("pause", None),
    "stop.svg": ("square", None),
    "ping.svg": ("activity", None),
    "check-mark-small.svg": ("check", None),
    "hide-password.svg": ("eye-off", None),
    "online.svg": ("circle-check", "#2e7d32"),
    "offline.svg": ("circle-x", "#c62828"),
    "server.svg": ("server", None),
    "donate.svg": ("hand-heart", None),
}
BRAND_ICONS = {
    "github.svg": "GitHub",
    "adguard.svg": "AdGuard",
}

# The favicon and the raster logo: the daemon icon in white on a rounded badge.
LOGO_ICON = "turtle"
LOGO_BADGE = "#0f766e"
FAVICON_SIZES = (16, 32, 48)
RASTER_LOGO_SIZE = 256

STAMP = ".prepared"  # hidden, so the embedder skips it
WOFF2_MAGIC = b"wOF2"
PNG_MAGIC = b"\x89PNG\r\n\x1a\n"


class PrepareError(Exception):
    pass


def read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError as err:
        raise PrepareError(f"cannot read {path}: {err.strerror}") from err


def check_installed(node_modules, lock_path):
    """Refuses node_modules that do not match the lock, so a stale install cannot ship old artwork."""
    try:
        with open(lock_path, encoding="utf-8") as f:
            locked = json.load(f).get("packages", {})
    except (OSError, ValueError) as err:
        raise PrepareError(f"cannot read {lock_path}: {err}") from err
    for name in PACKAGES:
        want = locked.get(f"node_modules/{name}", {}).get("version")
        if want is None:
            raise PrepareError(f"{name} is missing from {lock_path}")
        manifest = os.path.join(node_modules, name, "package.json")
        try:
            with open(manifest, encoding="utf-8") as f:
                have = json.load(f).get("version")
        except (OSError, ValueError):
            have = None
        if have != want:
            raise PrepareError(
                f"{name} {want} is locked but {have or 'nothing'} is installed in {node_modules}; "
                "run tools/deps.sh (npm ci)")


def package_file(node_modules, package, rel):
    return os.path.join(node_modules, package, rel)


def lucide_parts(node_modules, icon):
    """Returns (licence comment, svg text) of a lucide icon, whitespace folded."""
    text = read_bytes(package_file(node_modules, LUCIDE, f"icons/{icon}.svg")).decode("utf-8")
    match = re.match(r"\s*(<!--.*?-->)?\s*(<svg\b.*</svg>)\s*$", text, re.S)
    if not match:
        raise PrepareError(f"unexpected layout of lucide icon {icon}")
    comment, svg = match.group(1) or "", match.group(2)
    svg = re.sub(r"\s*\n\s*", " ", svg).replace(" >", ">")
    return comment, svg


def svg_inner(svg):
    start = svg.index(">") + 1
    return svg[start:svg.rindex("</svg>")].strip()


def lucide_icon(node_modules, icon, colour):
    comment, svg = lucide_parts(node_modules, icon)
    if colour is not None:
        if 'stroke="currentColor"' not in svg:
            raise PrepareError(f"lucide icon {icon} has no stroke colour to set")
        svg = svg.replace('stroke="currentColor"', f'stroke="{colour}"', 1)
    # Keep the licence notice, but inside the element: the file has to start with "<svg".
    open_end = svg.index(">") + 1
    return svg[:open_end] + comment + svg[open_end:] + "\n"


def brand_icon(node_modules, title):
    data = json.loads(read_bytes(package_file(node_modules, SIMPLE_ICONS, "data/simple-icons.json")))
    icons = data if isinstance(data, list) else data.get("icons", [])
    entry = next((icon for icon in icons if icon.get("title") == title), None)
    if entry is None:
        raise PrepareError(f"simple-icons has no {title}")
    slug = entry.get("slug") or title.lower()
    svg = read_bytes(package_file(node_modules, SIMPLE_ICONS, f"icons/{slug}.svg")).decode("utf-8").strip()
    if not svg.startswith("<svg "):
        raise PrepareError(f"unexpected layout of simple-icons {slug}")
    # Brand marks keep their brand colour (an <img> would otherwise draw them black) and get
    # the lucide icons' intrinsic size, so both kinds line up without extra CSS.
    return f'<svg width="24" height="24" fill="#{entry["hex"]}" ' + svg[len("<svg "):] + "\n"


def logo_svg(node_modules, stroke_width):
    _, svg = lucide_parts(node_modules, LOGO_ICON)
    return (
        '<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">'
        f'<rect width="24" height="24" rx="5" fill="{LOGO_BADGE}"/>'
        '<g transform="translate(3.6 3.6) scale(0.7)" fill="none" stroke="#ffffff" '
        f'stroke-width="{stroke_width}" stroke-linecap="round" stroke-linejoin="round">'
        f"{svg_inner(svg)}</g></svg>\n"
    )


def rasterise(svg, size):
    tool = shutil.which("rsvg-convert")
    if tool is None:
        raise PrepareError("rsvg-convert not found; install librsvg2-bin (tools/deps.sh)")
    result = subprocess.run([tool, "--format=png", f"--width={size}", f"--height={size}"],
                            input=svg.encode("utf-8"), capture_output=True, check=False)
    if result.returncode != 0 or not result.stdout.startswith(PNG_MAGIC):
        raise PrepareError(f"rsvg-convert failed: {result.stderr.decode(errors='replace').strip()}")
    return result.stdout


def ico_from_pngs(images):
    """Wraps PNG images into an ICO container (PNG entries are valid since Windows Vista)."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries, blobs = [], []
    for size, png in images:
        # Width and height 0 stand for 256.
        entries.append(struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(png), offset))
        blobs.append(png)
        offset += len(png)
    return header + b"".join(entries) + b"".join(blobs)


def build_tree(node_modules):
    tree = {}
    for name, (package, rel) in FONTS.items():
        data = read_bytes(package_file(node_modules, package, rel))
        if not data.startswith(WOFF2_MAGIC):
            raise PrepareError(f"{package}/{rel} is not a WOFF2 font")
        tree[f"assets/fonts/{name}"] = data
    for name, (icon, colour) in LUCIDE_ICONS.items():
        tree[f"assets/sprite/{name}"] = lucide_icon(node_modules, icon, colour).encode("utf-8")
    for name, title in BRAND_ICONS.items():
        tree[f"assets/sprite/{name}"] = brand_icon(node_modules, title).encode("utf-8")
    # Small sizes get a heavier stroke so the outline survives at 16 px.
    tree["assets/sprite/favicon.ico"] = ico_from_pngs(
        [(size, rasterise(logo_svg(node_modules, 2.6 if size <= 16 else 2.2), size)) for size in FAVICON_SIZES])
    tree["assets/zv.png"] = rasterise(logo_svg(node_modules, 2), RASTER_LOGO_SIZE)
    return tree


def write_tree(out, tree):
    """Writes changed files only, removes everything else under out, then the stamp."""
    os.makedirs(out, exist_ok=True)
    stamp = os.path.join(out, STAMP)
    ours = {rel.split("/")[0] for rel in tree} | {STAMP}
    if not os.path.exists(stamp) and not set(os.listdir(out)) <= ours:
        raise PrepareError(f"{out} holds files this script did not make; refusing to clean it")
    for rel, data in tree.items():
        path = os.path.join(out, *rel.split("/"))
        try:
            with open(path, "rb") as f:
                if f.read() == data:
                    continue
        except OSError:
            pass
        os.makedirs(os.path.dirname(path), exist_ok=True)
        tmp = path + ".tmp"
        with open(tmp, "wb") as f:
            f.write(data)
        os.replace(tmp, path)
    wanted = {os.path.join(out, *rel.split("/")) for rel in tree} | {stamp}
    for base, dirs, names in os.walk(out, topdown=False):
        for name in names:
            path = os.path.join(base, name)
            if path not in wanted:
                os.remove(path)
        if base != out and not os.listdir(base):
            os.rmdir(base)
    with open(stamp, "w", encoding="utf-8") as f:
        f.write(f"{len(tree)} files\n")


def main(argv=None):
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("--node-modules", default=os.path.join(root, "node_modules"))
    parser.add_argument("--lock", default=os.path.join(root, "package-lock.json"))
    args = parser.parse_args(argv)
    try:
        check_installed(args.node_modules, args.lock)
        write_tree(args.out, build_tree(args.node_modules))
    except PrepareError as err:
        print(f"prepare.py: {err}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
