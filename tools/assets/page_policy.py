"""The Content-Security-Policy of the panel's HTML replies, made from the page tree.

Inline scripts and style blocks are allowed by their SHA-256 hashes, so a changed block
changes the policy with it. Inline handlers and style attributes stop the build: a strict
policy would block them in the browser, and so does a link opened in a new tab without
rel="noopener noreferrer" (it would hand the router's address and the page to the
site). The page's one direct outside fetch, the DNS check, is read from the constants the
page keeps it in.
"""
import base64
import hashlib
import re

INLINE_BLOCK = re.compile(rb"<(script|style)\b([^>]*)>(.*?)</\1\s*>", re.S | re.I)
FORBIDDEN_ATTRIBUTE = re.compile(rb"<[a-z][^>]*\s(on[a-z]+|style)\s*=", re.I)
DNS_HOST = re.compile(r'^var DNS_CHECK_HOST = "([a-z0-9.-]+)";', re.M)
DNS_PORT = re.compile(r"^var DNS_CHECK_PORT = (\d+);", re.M)
APP_SCRIPT = "public/js/core/app.js"
# A tag opening a new tab, in markup or in a script's string (quotes possibly escaped).
NEW_TAB_TAG = re.compile(rb"<a\b[^>]*target=\\?[\"']_blank[^>]*>", re.I)
SAFE_REL = re.compile(rb"rel=\\?[\"']noopener noreferrer\\?[\"']")


class PolicyError(Exception):
    pass


def source_hash(block):
    return "'sha256-" + base64.b64encode(hashlib.sha256(block).digest()).decode() + "'"


def inline_hashes(pages):
    """(script hashes, style hashes) of the inline blocks of the given HTML texts."""
    scripts, styles = [], []
    for name, text in pages.items():
        bad = FORBIDDEN_ATTRIBUTE.search(INLINE_BLOCK.sub(b"", text))
        if bad:
            raise PolicyError(f"{name}: inline {bad.group(1).decode()} attribute; use a script or a class")
        for match in INLINE_BLOCK.finditer(text):
            kind, attributes, body = match.group(1).lower(), match.group(2), match.group(3)
            if kind == b"script" and re.search(rb"\bsrc\s*=", attributes):
                continue
            target = scripts if kind == b"script" else styles
            digest = source_hash(body)
            if digest not in target:
                target.append(digest)
    return scripts, styles


def check_new_tab_links(name, text):
    for tag in NEW_TAB_TAG.finditer(text):
        if not SAFE_REL.search(tag.group(0)):
            raise PolicyError(f"{name}: a link opens a new tab without rel=\"noopener noreferrer\"")


def dns_check_origin(app_script):
    host, port = DNS_HOST.search(app_script), DNS_PORT.search(app_script)
    if not host or not port:
        raise PolicyError(f"{APP_SCRIPT}: DNS_CHECK_HOST or DNS_CHECK_PORT not found")
    return f"http://{host.group(1)}:{port.group(1)}"


def page_policy(files):
    """The policy for the page tree `files` ({"public/...": path})."""
    pages = {}
    for name, path in files.items():
        if name.endswith((".html", ".htm", ".js")):
            with open(path, "rb") as f:
                text = f.read()
            check_new_tab_links(name, text)
            if not name.endswith(".js"):
                pages[name] = text
    scripts, styles = inline_hashes(pages)
    app = files.get(APP_SCRIPT)
    if app is None:
        raise PolicyError(f"{APP_SCRIPT} missing")
    with open(app, encoding="utf-8") as f:
        dns_origin = dns_check_origin(f.read())
    directives = [
        "default-src 'self'",
        " ".join(["script-src 'self'", *scripts]),
        " ".join(["style-src 'self'", *styles]),
        "img-src 'self' data:",
        f"connect-src 'self' {dns_origin}",
        "frame-ancestors 'none'",
        "base-uri 'none'",
        "form-action 'self'",
        "object-src 'none'",
    ]
    return "; ".join(directives)
