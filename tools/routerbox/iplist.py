"""The iplist repository as the page fetches it through the panel (public/js/core/api.js):
the code host's recursive tree listing and the raw portal files, laid out under the outside
world's www directory (outside.py serves www/HOST/PATH)."""
import json
import os

API_HOST = "api.github.com"
RAW_HOST = "raw.githubusercontent.com"
TREE_PATH = "/repos/rekryt/iplist/git/trees/master"  # the query ?recursive=1 is not part of the file name
RAW_PREFIX = "/rekryt/iplist/master/"

SAMPLE = {
    ("youtube", "youtube.com"): {"domains": ["youtube.com", "googlevideo.com", "ytimg.com", "youtu.be"],
                                 "cidr4": ["208.65.152.0/22"], "cidr6": ["2620:120:e000::/40"]},
    ("social", "discord.com"): {"domains": ["discord.com", "discord.gg", "discordapp.com"], "cidr4": ["162.159.128.0/24"]},
    ("social", "x.com"): {"domains": ["x.com", "twimg.com"], "ip4": ["104.244.42.1"]},
    ("news_portal", "bbc-com"): {"domains": ["bbc.com", "bbc.co.uk", "bbci.co.uk"]},
    ("tools", "openai_com"): {"domains": ["openai.com", "chatgpt.com", "oaistatic.com"]},
}


def tree_listing(paths):
    """The listing's JSON object for these repository paths (blobs), with the folders."""
    folders = sorted({os.path.dirname(p) for p in paths if os.path.dirname(p)})
    entries = [{"path": f, "type": "tree", "mode": "040000"} for f in folders]
    entries += [{"path": p, "type": "blob", "mode": "100644", "size": 100} for p in paths]
    return {"sha": "0" * 40, "truncated": False, "tree": sorted(entries, key=lambda e: e["path"])}


def portal_path(group, site):
    return "config/%s/%s.json" % (group, site)


def put_portals(www, portals, extra_paths=()):
    """Writes the listing and one file per portal ({(group, site): file object or raw bytes})."""
    def put(host, path, data):
        full = os.path.join(www, host, path.lstrip("/"))
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data if isinstance(data, bytes) else json.dumps(data, ensure_ascii=False).encode())
    paths = [portal_path(g, s) for g, s in portals] + list(extra_paths)
    put(API_HOST, TREE_PATH, tree_listing(paths))
    for (group, site), content in portals.items():
        put(RAW_HOST, RAW_PREFIX + portal_path(group, site), content)
    return paths
