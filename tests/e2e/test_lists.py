"""/config and /save: the two list files, the clean-up of router policies, the policy order."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "routerbox"))
from boxlib import ZELVORA, BoxTest, Sim, Zvcore, ctl, read_text, session_header, write_text  # noqa: E402

SETTINGS = ZELVORA + "/zvcore.conf"
DOMAINS = ZELVORA + "/domain.conf"
CIDRS = ZELVORA + "/ip.list"
LIMIT = 10 << 20

RESTARTED = {"success": True, "message": "Служба перезапущена", "details": "Статус: alive"}


def restarted(revision):
    """The reply of a save whose restart worked: the lists revision it made and, to undo
    it, the one before (each save in a fresh store follows its starting point, #1)."""
    return {**RESTARTED, "revision": revision, "undo": revision - 1}


def failure(message):
    return ('{"success":false,"message":"%s"}\n' % message).encode()


class ListTests(BoxTest):
    def setUp(self):
        super().setUp()
        self.panel = None

    def start(self):
        """Starts the panel (after the test wrote its settings) and logs in."""
        self.panel = self.start_panel()
        self.cookie = session_header(self.panel.login())

    def config(self):
        return self.panel.request("GET", "/config", self.cookie)

    def save(self, body):
        if not isinstance(body, (str, bytes)):
            body = json.dumps(body, ensure_ascii=False)
        resp = self.panel.request("POST", "/save", {**self.cookie, "Content-Type": "application/json"},
                                  body, timeout=30)
        self.assertEqual(resp.status, 200, resp)
        self.assertEqual(resp.header("Content-Type"), "application/json")
        return resp

    def router_events(self, since):
        """RCI commands and configuration saves, in the order the router got them."""
        return [r["command"] if r["event"] == "command" else "save"
                for r in Sim.records(since) if r["event"] in ("command", "saved")]

    def test_save_removes_exactly_the_policies_out_of_force(self):
        Sim.update(policies={name: {"description": name} for name in ("A", "B", "C", "Work", "Home", "Keep")})
        write_text(SETTINGS, "CIDR=true\nCIDRfile=%s\nPolicyOrder=B, X ,A,,Work,B\n" % CIDRS)
        write_text(DOMAINS, "a.com/A\nb.com/B\nc.com/C\nx.com/My VPN\n#y.com/wg0\n")
        write_text(CIDRS, "/Work\n10.0.0.0/8\n/Home\n10.1.0.0/16\n")
        self.start()
        mark = Sim.mark()

        domains = "##Video\nyoutube.com/A\n#b.com/B\n/C"  # B switched off, C without items
        cidrs = "/Work\n10.0.0.0/8\n#/Home\n10.1.0.0/16"  # Work is routed by the CIDR list alone
        resp = self.save({"domainFile": domains, "cidrFile": cidrs, "extra": [1]})

        self.assertEqual(resp.body, json.dumps(restarted(2), ensure_ascii=False, separators=(",", ":")).encode() + b"\n")
        self.assertEqual((read_text(DOMAINS), read_text(CIDRS)), (domains, cidrs))
        # Old names in byte order; "My VPN" is never sent; wg0 is no policy, so no save follows.
        self.assertEqual(self.router_events(mark),
                         ["no ip policy B", "save", "no ip policy C", "save", "no ip policy Home", "save",
                          "no ip policy wg0"])
        self.assertEqual(sorted(Sim.state()["policies"]), ["A", "Keep", "Work"])
        # The order keeps what the new files still name (B stays named, switched off).
        settings = read_text(SETTINGS).split("\n")
        self.assertIn("PolicyOrder=B,A,Work,B", settings)
        self.assertIn("CIDRfile=%s" % CIDRS, settings)
        # The restart comes last, so the daemon starts with the new files and order.
        self.assertEqual(Zvcore.calls(), ["stop", "start", "status"])
        first_call = float(read_text(ctl("zvcore.log")).split()[0])
        last_router_event = Sim.records(mark)[-1]["t"]
        self.assertLess(last_router_event, first_call)
        self.assertLessEqual(os.stat(SETTINGS).st_mtime, first_call)

    def test_cidr_list_left_on_disk_still_counts_and_a_disabled_one_does_not(self):
        Sim.update(policies={"Work": {}, "Gone": {}})
        write_text(DOMAINS, "a.com/Work\nb.com/Gone\n")
        write_text(CIDRS, "/Work\n10.0.0.0/8\n")
        self.start()

        # Enabled but not sent: the file stays as it is, and still routes into Work.
        mark = Sim.mark()
        self.assertEqual(self.save({"domainFile": ""}).json(), restarted(2))
        self.assertEqual(read_text(CIDRS), "/Work\n10.0.0.0/8\n")
        self.assertEqual(read_text(DOMAINS), "")
        self.assertEqual(self.router_events(mark), ["no ip policy Gone", "save"])

        # Disabled: the daemon does not read the CIDR list, so it keeps nothing, and a
        # sent text is not written.
        write_text(SETTINGS, "CIDR=false\nCIDRfile=%s\n" % CIDRS)
        write_text(DOMAINS, "a.com/Work\n")
        mark = Sim.mark()
        self.assertEqual(self.save({"domainFile": "", "cidrFile": "/New\n1.1.1.1/32"}).json(), restarted(3))
        self.assertEqual(read_text(CIDRS), "/Work\n10.0.0.0/8\n")
        self.assertEqual(self.router_events(mark), ["no ip policy Work", "save"])
        self.assertEqual(Sim.state()["policies"], {})

    def test_bodies_that_do_not_decode(self):
        Sim.update(policies={"A": {}})
        write_text(DOMAINS, "a.com/A\n")
        self.start()
        mark = Sim.mark()
        at_limit = '{"domainFile":"%s"}' % ("x" * (LIMIT - 17))
        self.assertEqual(len(at_limit), LIMIT)
        cases = ["not json", "", "[]", "null", '"a.com/A"', '{"domainFile":5}', '{"cidrFile":{}}',
                 '{"domainFile":""} {}', b'{"domainFile":"\xff"}', at_limit + " "]
        for body in cases:
            with self.subTest(body=body[:40]):
                self.assertEqual(self.save(body).body, failure("Ошибка декодирования данных"))
        self.assertEqual(read_text(DOMAINS), "a.com/A\n")
        self.assertEqual(self.router_events(mark), [])
        self.assertEqual(Zvcore.calls(), [])

        # A body of exactly the limit is read whole and saved.
        self.assertEqual(self.save(at_limit).json(), restarted(2))
        self.assertEqual(os.path.getsize(DOMAINS), LIMIT - 17)

    def test_unwritable_files_stop_the_save(self):
        Sim.update(policies={"A": {}, "B": {}})
        write_text(ZELVORA + "/blocker", "a file where a directory should be\n")
        write_text(DOMAINS, "a.com/A\nb.com/B\n")
        write_text(SETTINGS, "CIDR=true\nCIDRfile=%s/blocker/ip.list\n" % ZELVORA)
        self.start()
        mark = Sim.mark()

        # The domain list is written; the CIDR list cannot be, so no policy goes and no restart runs.
        resp = self.save({"domainFile": "a.com/A", "cidrFile": "/B\n1.1.1.1/32"})
        self.assertEqual(resp.body, failure("Ошибка сохранения CIDR"))
        self.assertEqual(read_text(DOMAINS), "a.com/A")
        self.assertEqual(self.router_events(mark), [])
        self.assertEqual(Zvcore.calls(), [])
        self.assertEqual(sorted(os.listdir(ZELVORA)), ["blocker", "domain.conf", "zvcore.conf"])

        self.panel.stop()
        write_text(SETTINGS, "watchlistPath=%s/blocker/domain.conf\n" % ZELVORA)
        self.start()
        resp = self.save({"domainFile": "a.com/A"})
        self.assertEqual(resp.body, failure("Ошибка сохранения доменов"))
        self.assertEqual(self.router_events(mark), [])
        self.assertEqual(Zvcore.calls(), [])

    def test_router_down_does_not_block_and_empty_order_is_left_alone(self):
        settings = "# written by hand\nCIDR=false\nPolicyOrder=\n"
        write_text(SETTINGS, settings)
        write_text(DOMAINS, "a.com/A\n")
        self.start()
        Sim.update(rci="down")
        self.assertEqual(self.save("{}").json(), restarted(2))
        self.assertEqual(read_text(DOMAINS), "")
        self.assertEqual(read_text(SETTINGS), settings)

    def test_restart_outcome_is_the_reply(self):
        Zvcore.set_mode("fails")
        self.start()
        reply = self.save({"domainFile": "a.com/A"}).json()
        self.assertEqual(list(reply), ["success", "message", "details", "revision", "undo"])
        self.assertEqual(reply["success"], False)
        self.assertEqual(reply["message"], "Служба не запустилась")
        self.assertTrue(reply["details"].startswith("Вывод команды start: "), reply)
        self.assertEqual(read_text(DOMAINS), "a.com/A")

    def test_config(self):
        self.start()
        # "revision": the lists revision the history is at (0 before any save).
        self.assertEqual(self.config().body, b'{"domainFile":"","cidrFile":"","cidrEnabled":true,"revision":0}\n')

        domains = "##Видео\r\nyoutube.com/VPN\n#<a>&b/X"
        write_text(DOMAINS, domains)
        write_text(CIDRS, "/Work\n10.0.0.0/8")
        resp = self.config()
        self.assertEqual((resp.status, resp.header("Content-Type")), (200, "application/json"))
        self.assertIn(b"\\u003ca\\u003e\\u0026b", resp.body)
        self.assertEqual(list(resp.json().items()),
                         [("domainFile", domains), ("cidrFile", "/Work\n10.0.0.0/8"), ("cidrEnabled", True),
                          ("revision", 0)])

        os.remove(CIDRS)
        os.mkdir(CIDRS)  # unreadable CIDR list: empty text, no error
        self.assertEqual(self.config().json(), {"domainFile": domains, "cidrFile": "", "cidrEnabled": True, "revision": 0})
        write_text(SETTINGS, "CIDR=no\nCIDRfile=%s\n" % DOMAINS)
        self.assertEqual(self.config().json(), {"domainFile": domains, "cidrFile": "", "cidrEnabled": False, "revision": 0})

        os.remove(DOMAINS)
        os.mkdir(DOMAINS)  # exists but cannot be read as a file
        resp = self.config()
        self.assertEqual((resp.status, resp.body), (500, "Ошибка чтения файла доменов\n".encode()))


if __name__ == "__main__":
    unittest.main()
