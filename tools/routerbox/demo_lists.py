"""Lists worth looking at for the demo and the screenshots: a few access policies and a
direct-route interface target with domain and CIDR fields (some switched off, some with
geosite:/geoip: members), and a router whose policies and tunnels match them.

    demo_lists.install(state)   # inside a box: writes the files, adds the tunnel's kernel
                                # interface, returns the simulator state to use
    demo_lists.seed_history(address, login, password)
                                # a few saves through the running panel, so that its change
                                # history has something to show
"""
import http.client
import json
import os
import urllib.parse

import box

ZELVORA = "/opt/etc/Zelvora"

DOMAIN_FILE = "\n".join([
    "##Видео",
    "youtube.com,googlevideo.com,ytimg.com,youtu.be,geosite:youtube/VPN",
    "##Нейросети",
    "openai.com,chatgpt.com,oaistatic.com,claude.ai,anthropic.com/VPN",
    "##Соцсети (выключено на время)",
    "#instagram.com,cdninstagram.com,facebook.com,fbcdn.net/VPN",
    "##Мессенджеры",
    "telegram.org,t.me,web.telegram.org,discord.com,discord.gg/Zelvora",
    "##Работа",
    "github.com,githubusercontent.com,gitlab.com,npmjs.com/Zelvora",
    "##Торренты через домашний туннель",
    "rutracker.org,nnmclub.to/nwg0",
    "##Стриминг",
    "geosite:netflix,spotify.com,scdn.co/nwg0",
])

CIDR_FILE = "\n".join([
    "##Подсети Telegram",
    "/Zelvora",
    "91.108.4.0/22",
    "91.108.56.0/22",
    "149.154.160.0/20",
    "2001:67c:4e8::/48",
    "##Google по geoip",
    "#/VPN",
    "geoip:google",
    "##Офис",
    "/nwg0",
    "10.20.0.0/16",
    "192.168.50.0/24",
])

SETTINGS = "\n".join([
    "autoStart=true",
    "watchlistPath=%s/domain.conf" % ZELVORA,
    "CIDR=true",
    "CIDRfile=%s/ip.list" % ZELVORA,
    "DirectRouteEnabled=true",
    "",
])

# The router: the policies VPN and Zelvora go out through two tunnels; nwg0 is the kernel
# device of a third, which the lists use as a direct-route target.
INTERFACES = {
    "Wireguard0": {"description": "Домашний туннель", "interface-name": "Wireguard0", "type": "Wireguard",
                   "system-name": "nwg0", "summary": {"layer": {"conf": "running"}}},
    "Wireguard1": {"description": "VPN Finland", "interface-name": "Wireguard1", "type": "Wireguard",
                   "system-name": "nwg1", "summary": {"layer": {"conf": "running"}}},
    "Wireguard2": {"description": "VPN Netherlands", "interface-name": "Wireguard2", "type": "Wireguard",
                   "system-name": "nwg2", "summary": {"layer": {"conf": "running"}}},
}
POLICIES = {
    "Policy0": {"description": "VPN", "route4": {"route": [{"destination": "0.0.0.0/0", "interface": "Wireguard1"}]}},
    "Policy1": {"description": "Zelvora", "route4": {"route": [{"destination": "0.0.0.0/0", "interface": "Wireguard2"}]}},
}
TUNNELS = ("nwg0", "nwg1", "nwg2")


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def install(state):
    """Writes the daemon settings and both lists, adds the tunnels' kernel devices and
    returns `state` with the router's matching policies and interfaces."""
    write(ZELVORA + "/zvcore.conf", SETTINGS)
    write(ZELVORA + "/domain.conf", DOMAIN_FILE)
    write(ZELVORA + "/ip.list", CIDR_FILE)
    present = set(os.listdir("/sys/class/net"))
    for name in TUNNELS:
        if name not in present:
            box.add_link(name)
    return {**state, "interfaces": {**state.get("interfaces", {}), **INTERFACES},
            "policies": {**state.get("policies", {}), **POLICIES}}


# Saves made through the panel's own /save, oldest first: each leaves a revision (the first
# one also the lists as they were), as an administrator's edits would.
HISTORY_SAVES = [
    (DOMAIN_FILE.replace("claude.ai,anthropic.com/VPN", "claude.ai,anthropic.com,perplexity.ai/VPN"), CIDR_FILE),
    (DOMAIN_FILE.replace("claude.ai,anthropic.com/VPN", "claude.ai,anthropic.com,perplexity.ai/VPN"),
     CIDR_FILE.replace("192.168.50.0/24", "192.168.50.0/24\n172.16.5.0/24")),
    (DOMAIN_FILE.replace("rutracker.org,nnmclub.to/nwg0", "rutracker.org/nwg0")
     .replace("claude.ai,anthropic.com/VPN", "claude.ai,anthropic.com,perplexity.ai/VPN"),
     CIDR_FILE.replace("192.168.50.0/24", "192.168.50.0/24\n172.16.5.0/24")),
]


def seed_history(address, login, password):
    """Logs in to the running panel at (host, port) and makes the saves above. The lists
    end as the last save left them. Raises on any refusal."""
    host, port = address

    def request(method, path, body, headers):
        conn = http.client.HTTPConnection(host, port, timeout=60)
        try:
            conn.request(method, path, body, headers)
            resp = conn.getresponse()
            return resp, resp.read()
        finally:
            conn.close()

    form = urllib.parse.urlencode({"login": login, "password": password})
    resp, _ = request("POST", "/login", form, {"Content-Type": "application/x-www-form-urlencoded"})
    cookie = next((c.split(";", 1)[0] for c in resp.headers.get_all("Set-Cookie") or []
                   if c.startswith("app_session=")), None)
    if resp.status != 200 or cookie is None:
        raise RuntimeError("demo: the login for the history was refused (%d)" % resp.status)
    for domains, cidrs in HISTORY_SAVES:
        body = json.dumps({"domainFile": domains, "cidrFile": cidrs})
        resp, data = request("POST", "/save", body.encode(), {"Cookie": cookie, "Content-Type": "application/json"})
        if resp.status != 200 or not json.loads(data).get("success"):
            raise RuntimeError("demo: a save for the history failed: %d %r" % (resp.status, data[:200]))
