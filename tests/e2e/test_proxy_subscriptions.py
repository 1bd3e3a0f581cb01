"""Interfaces made from subscriptions: the record of the source beside the Xray document,
refreshes that rebuild the document from the servers offered now without touching the
router's interface, and what keeps the old document."""
import base64
import json
import os
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "routerbox"))
from boxlib import Sim, Xray, read_text, session_header, write_text, wait_until  # noqa: E402
from boxlib.outside_world import Outside  # noqa: E402
from test_proxy_interfaces import XRAY_DIR, ProxyTest, read_json, restart_times  # noqa: E402

RECORDS = "/opt/etc/Zelvora/subscriptions"
DOCUMENT = XRAY_DIR + "/subs_config.json"
VLESS = "vless://11111111-2222-3333-4444-555555555555@198.51.100.1:443?security=tls&sni=outside.test&type=tcp#a"
TROJAN = "trojan://secret@198.51.100.2:8443?security=tls&sni=outside.test#b"
TROJAN_NEW = "trojan://fresh@198.51.100.3:8443?security=tls&sni=outside.test#c"
TOKEN_PATH = "/sub/private-token-4711"


def inbound_of(document):
    inbound = document["inbounds"][0]
    return inbound["port"], inbound["tag"], inbound["settings"]["accounts"][0]


def servers_of(document):
    return sorted(o["settings"]["servers"][0]["address"] if "servers" in o["settings"]
                  else o["settings"]["vnext"][0]["address"] for o in document["outbounds"])


class SubscriptionTest(ProxyTest):
    def setUp(self):
        self.world = Outside.start()
        super().setUp()
        self.url = Outside.url(TOKEN_PATH)

    def offer(self, *links):
        self.world.route(TOKEN_PATH, body=base64.b64encode("\n".join(links).encode()).decode())

    def create(self, links, **source):
        started = time.time()
        body = {"name": "subs", "links": links, "subscriptions": [self.url], **source}
        reply = self.post_json("/proxy/create-interface", body)
        self.assertTrue(reply["success"], reply)
        # Creation restarts Xray twice; refreshes are counted after that.
        wait_until(lambda: len(restart_times(started)) == 2, 15, "the creation's restarts")
        return read_text(DOCUMENT)

    def refresh(self, **extra):
        return self.post_json("/proxy/subscription-refresh", {"name": "subs", **extra})

    def assert_restarts(self, since, count):
        if count:
            wait_until(lambda: len(restart_times(since)) >= count, 10, "a restart")
        time.sleep(1)  # a restart that should not come would come by now
        self.assertEqual(len(restart_times(since)), count)


class RefreshTests(SubscriptionTest):
    def test_record_written_beside_and_deleted_with_the_interface(self):
        self.offer(VLESS, TROJAN)
        self.create([VLESS, TROJAN])
        record = read_json(RECORDS + "/subs.json")
        self.assertEqual((record["addresses"], record["servers"], record["mode"]), ([self.url], "all", "balancer"))
        self.assertEqual([f for f in os.listdir(XRAY_DIR) if "subs" in f], ["subs_config.json"])

        reply = self.post_json("/proxy/delete-interface", {"name": "subs"})
        self.assertTrue(reply["success"], reply)
        self.assertFalse(os.path.exists(RECORDS + "/subs.json"))
        self.assertEqual(self.refresh()["success"], False)

    def test_links_alone_have_no_record(self):
        reply = self.post_json("/proxy/create-interface", {"name": "subs", "links": [VLESS, TROJAN]})
        self.assertTrue(reply["success"], reply)
        self.assertFalse(os.path.exists(RECORDS + "/subs.json"))
        self.assertEqual(self.refresh(), {"success": False, "changed": False,
                                          "message": "Интерфейс удалён или создан не из подписки"})

    def test_unchanged_then_changed(self):
        self.offer(VLESS, TROJAN)
        before = self.create([VLESS, TROJAN])
        mark, since = Sim.mark(), time.time()

        self.assertEqual(self.refresh(), {"success": True, "changed": False, "message": "без изменений"})
        self.assertEqual(read_text(DOCUMENT), before)
        self.assert_restarts(since, 0)

        self.offer(VLESS, TROJAN_NEW)
        since = time.time()
        reply = self.refresh()
        self.assertEqual((reply["success"], reply["changed"]), (True, True), reply)
        after = read_json(DOCUMENT)
        self.assertEqual(servers_of(after), ["198.51.100.1", "198.51.100.3"])
        self.assertEqual(inbound_of(after), inbound_of(json.loads(before)))
        self.assertEqual(Sim.commands(mark), [])
        self.assert_restarts(since, 1)
        routing = read_json(XRAY_DIR + "/routing_config.json")["routing"]
        self.assertEqual([b["selector"] for b in routing["balancers"] if b["tag"] == "balancer-subs"],
                         [[o["tag"] for o in after["outbounds"]]])

        revisions = self.call("/history?area=xray:subs", method="GET").json()["revisions"]
        self.assertEqual([r["cause"] for r in revisions][:2], ["/proxy/subscription-refresh", "/proxy/create-interface"])

        # The new document is the panel's own: the next refresh finds it unchanged.
        self.assertEqual(self.refresh()["message"], "без изменений")
        requests = self.world.requests()
        self.assertTrue(requests and all(r["headers"].get("User-Agent") == "Zelvora Core" for r in requests))

    def test_ticked_servers_kept_by_identity(self):
        self.offer(VLESS, TROJAN)
        before = self.create([TROJAN], servers="picked")
        self.assertEqual(read_json(RECORDS + "/subs.json")["mode"], "simple")
        renamed = TROJAN.replace("#b", "#<b>renamed</b>\u202e")
        self.offer(TROJAN_NEW, renamed, VLESS)
        self.assertEqual(self.refresh()["message"], "без изменений")
        self.assertEqual(read_text(DOCUMENT), before)

        self.offer(VLESS, TROJAN_NEW)
        self.assertEqual(self.refresh(), {"success": False, "changed": False,
                                          "message": "В подписке не осталось выбранных серверов"})
        self.assertEqual(read_text(DOCUMENT), before)
        self.assertEqual(read_json(RECORDS + "/subs.json")["last"]["failed"], True)

    def test_failures_keep_the_old_document(self):
        self.offer(VLESS, TROJAN)
        before = self.create([VLESS, TROJAN])
        since = time.time()
        cases = [
            ("404", dict(status=404), "HTTP 404"),
            ("empty", dict(body=""), "Подписка не содержит ни одного сервера"),
            ("error page", dict(body="<html><body><h1>502 Bad Gateway</h1></body></html>"),
             "Подписка не содержит ни одного сервера"),
            ("too large", dict(size=11 * 1024 * 1024), "response too large"),
        ]
        for what, behaviour, text in cases:
            with self.subTest(what):
                self.world.route(TOKEN_PATH, **behaviour)
                reply = self.refresh()
                self.assertEqual((reply["success"], reply["changed"]), (False, False), reply)
                self.assertIn(text, reply["message"])
                self.assertNotIn("private-token", reply["message"])
                self.assertEqual(read_text(DOCUMENT), before)

        self.offer(VLESS, TROJAN_NEW)
        Xray.set_test("reject", "198.51.100.3", "Failed to start: bad server")
        reply = self.refresh()
        self.assertEqual((reply["success"], reply["message"]),
                         (False, "Проверка Json завершилась ошибкой:\nFailed to start: bad server"))
        self.assertEqual(read_text(DOCUMENT), before)
        self.assert_restarts(since, 0)
        self.assertNotIn("private-token", "".join(self.panel.output()))

    def test_hand_edits_win_unless_forced(self):
        self.offer(VLESS, TROJAN)
        self.create([VLESS, TROJAN])
        edited = read_json(DOCUMENT)
        edited["log"] = {"loglevel": "debug"}
        write_text(DOCUMENT, json.dumps(edited))
        self.offer(VLESS, TROJAN_NEW)

        reply = self.refresh()
        self.assertEqual((reply["success"], reply.get("edited")), (False, True), reply)
        self.assertEqual(read_json(DOCUMENT), edited)

        reply = self.refresh(force=True)
        self.assertEqual((reply["success"], reply["changed"]), (True, True), reply)
        self.assertEqual(servers_of(read_json(DOCUMENT)), ["198.51.100.1", "198.51.100.3"])

    def test_refresh_during_another_and_during_deletion(self):
        self.offer(VLESS, TROJAN)
        self.create([VLESS, TROJAN])
        self.world.route(TOKEN_PATH, delay=3, body=base64.b64encode("\n".join([VLESS, TROJAN_NEW]).encode()).decode())
        replies = {}
        first = threading.Thread(target=lambda: replies.update(first=self.refresh()))
        first.start()
        wait_until(lambda: read_text(self.world.paths["busy"]).strip() not in ("", "0"), 5, "the first refresh's fetch")
        self.assertEqual(self.refresh(), {"success": False, "changed": False, "message": "Обновление уже выполняется"})
        deleted = self.post_json("/proxy/delete-interface", {"name": "subs"})
        first.join(30)
        self.assertTrue(deleted["success"], deleted)
        # The refresh came too late: it writes nothing back, neither document nor record.
        self.assertEqual(replies["first"]["success"], False, replies)
        self.assertFalse(os.path.exists(DOCUMENT))
        self.assertFalse(os.path.exists(RECORDS + "/subs.json"))

    def test_refused_requests(self):
        self.assert_plain(self.call("/proxy/subscription-refresh", method="GET"), 405, "method not allowed")
        for body in ('{"name": "../x"}', '{"name": ""}', '{"name": "subs", "force": "yes"}', "[1]"):
            with self.subTest(body=body):
                self.assert_plain(self.call("/proxy/subscription-refresh", raw=body), 400, "bad request")


class ScheduleTests(SubscriptionTest):
    def listing(self):
        resp = self.call("/proxy/subscriptions", method="GET")
        self.assertEqual(resp.status, 200, resp)
        return resp.json()["subscriptions"]

    def schedule(self, hours):
        return self.post_json("/proxy/subscription-schedule", {"name": "subs", "hours": hours})

    def test_listing_gives_the_source_without_secrets(self):
        self.offer(VLESS, TROJAN)
        self.create([VLESS, TROJAN])
        [entry] = self.listing()
        self.assertEqual((entry["name"], entry["addresses"], entry["hosts"], entry["servers"], entry["selection"]),
                         ("subs", [self.url], ["outside.test"], 2, "all"))
        self.assertEqual((entry["schedule"], entry["last"]["time"]), (0, 0))
        password = inbound_of(read_json(DOCUMENT))[2]["pass"]
        self.assertNotIn(password, json.dumps(entry))

    def test_schedule_choice_and_refused_values(self):
        self.offer(VLESS, TROJAN)
        self.create([VLESS, TROJAN])
        for hours in (6, 12, 24):
            with self.subTest(hours=hours):
                reply = self.schedule(hours)
                self.assertTrue(reply["success"], reply)
                self.assertTrue(0 <= reply["nextRun"] - time.time() - hours * 3600 <= 601, reply)
                self.assertEqual(self.listing()[0]["schedule"], hours)
        self.assertEqual(self.schedule(0), {"success": True, "nextRun": 0})
        for body in ('{"name": "subs", "hours": 5}', '{"name": "subs", "hours": "6"}', '{"name": "subs"}',
                     '{"name": "../x", "hours": 6}'):
            with self.subTest(body=body):
                self.assert_plain(self.call("/proxy/subscription-schedule", raw=body), 400, "bad request")
        self.assertEqual(self.post_json("/proxy/subscription-schedule", {"name": "other", "hours": 6})["success"], False)

    def test_due_run_fires_after_a_restart_of_the_panel(self):
        self.offer(VLESS, TROJAN)
        self.create([VLESS, TROJAN])
        self.assertTrue(self.schedule(6)["success"])
        record = read_json(RECORDS + "/subs.json")
        # The run fell due while the panel was down.
        self.panel.kill()
        record["schedule"]["next"] = int(time.time()) - 60
        write_text(RECORDS + "/subs.json", json.dumps(record))
        self.offer(VLESS, TROJAN_NEW)
        mark = Sim.mark()
        self.panel = self.start_panel()
        wait_until(lambda: "198.51.100.3" in read_text(DOCUMENT), 15, "the scheduled refresh")
        after = wait_until(lambda: (lambda r: r["schedule"]["next"] > time.time() and r)(read_json(RECORDS + "/subs.json")),
                           5, "the next run")
        self.assertEqual((after["last"]["failed"], after["schedule"]["hours"]), (False, 6))
        self.assertTrue(after["schedule"]["next"] >= time.time() + 6 * 3600 - 60, after)
        self.assertEqual(Sim.commands(mark), [])

        # Kept across the next restart, and not run again.
        self.panel.kill()
        self.panel = self.start_panel()
        try:
            self.auth = session_header(self.panel.login())
        except OSError as e:
            raise AssertionError("login after the restart: %r %r" % (e, self.panel.output())) from e
        [entry] = self.listing()
        self.assertEqual((entry["last"]["outcome"], entry["nextRun"]), (after["last"]["outcome"], after["schedule"]["next"]))


if __name__ == "__main__":
    unittest.main()
