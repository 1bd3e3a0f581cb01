"""The change history: what the panel's saves record, reading it back, restores through
the original workflows, the lists' base revision, and a history that cannot be written."""
import glob
import hashlib
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "routerbox"))
from fault_tools import fill  # noqa: E402
from test_service import page_form  # noqa: E402
from boxlib import (HISTORY, HISTORY_ROOT, ZELVORA, BoxTest, Xray, Zvcore, read_text, session_header,  # noqa: E402
                    wait_until, write_text)

SETTINGS = ZELVORA + "/zvcore.conf"
PANEL_SETTINGS = ZELVORA + "/zvweb.conf"
DOMAINS = ZELVORA + "/domain.conf"
CIDRS = ZELVORA + "/ip.list"
XRAY_DIR = "/opt/etc/xray"
JSON_TYPE = {"Content-Type": "application/json"}


class HistoryTest(BoxTest):
    def setUp(self):
        super().setUp()
        write_text(SETTINGS, "CIDR=true\nCIDRfile=%s\n" % CIDRS)
        write_text(DOMAINS, "a.com/A")
        write_text(CIDRS, "/A\n10.0.0.0/8")

    def start(self):
        self.panel = self.start_panel()
        self.auth = session_header(self.panel.login())

    def call(self, method, path, body=None, auth=None, status=200):
        if body is not None and not isinstance(body, (str, bytes)):
            body = json.dumps(body, ensure_ascii=False)
        resp = self.panel.request(method, path, {**(auth or self.auth), **JSON_TYPE}, body, timeout=30)
        self.assertEqual(resp.status, status, resp)
        return resp

    def switch(self, on):
        """The panel setting of the automatic restore after a failed restart."""
        body = {"geoAutoUpdate": False, "geoUpdateTimezone": 0, "keeneticWebPort": 0, "restoreLastWorking": on}
        self.assertTrue(self.call("POST", "/zvweb-config", body).json()["success"])

    def history(self, query=""):
        return self.call("GET", "/history" + query).json()

    def save(self, domains, cidrs, base=None, auth=None, status=200):
        body = {"domainFile": domains, "cidrFile": cidrs}
        if base is not None:
            body["baseRevision"] = base
        return self.call("POST", "/save", body, auth, status).json()


class RoundTripTests(HistoryTest):
    def test_lists_save_records_shows_changes_and_restores(self):
        self.start()
        self.assertEqual(self.call("GET", "/config").json()["revision"], 0)
        reply = self.save("a.com,b.com/A\nc.com/B", "/A\n10.0.0.0/8\n/B\n192.168.0.0/16")
        self.assertEqual(reply, {"success": True, "message": "Служба перезапущена", "details": "Статус: alive",
                                 "revision": 2, "undo": 1})

        listing = self.history()
        self.assertEqual(listing["total"], 2)
        saved, initial = listing["revisions"]
        self.assertEqual((saved["area"], saved["cause"], saved["outcome"]), ("lists", "/save", "worked"))
        self.assertEqual(saved["summary"], "A: доменов +1 −0, диапазонов +0 −0; B: доменов +1 −0, диапазонов +1 −0")
        self.assertEqual((initial["area"], initial["cause"], initial["outcome"]), ("lists", "initial", ""))
        self.assertEqual(self.call("GET", "/config").json()["revision"], saved["id"])

        one = self.call("GET", "/history/%d" % saved["id"]).json()
        self.assertEqual(one["files"], {"domains": "a.com,b.com/A\nc.com/B", "cidr": "/A\n10.0.0.0/8\n/B\n192.168.0.0/16"})
        self.assertEqual(one["previousId"], initial["id"])
        self.assertEqual(one["previousFiles"], {"domains": "a.com/A", "cidr": "/A\n10.0.0.0/8"})

        Zvcore.reset()
        reply = self.call("POST", "/history/restore", {"id": initial["id"]}).json()
        self.assertEqual((reply["success"], reply["restored"]), (True, initial["id"]))
        self.assertEqual((read_text(DOMAINS), read_text(CIDRS)), ("a.com/A", "/A\n10.0.0.0/8"))
        self.assertEqual(Zvcore.calls(), ["stop", "start", "status"])  # through the save workflow
        newest = self.history("?limit=1")["revisions"][0]
        self.assertEqual((newest["cause"], newest["outcome"]), ("restore of #%d" % initial["id"], "worked"))
        self.assertEqual(self.history("?area=lists")["total"], 3)

    def test_daemon_settings_failed_restart_is_recorded_and_the_working_one_restored(self):
        self.start()
        reply = self.call("POST", "/zvcore-config", page_form(ipsetTimeout=600)).json()
        self.assertTrue(reply["success"])
        worked = self.history("?area=daemon")["revisions"][0]
        self.assertEqual((worked["outcome"], worked["summary"]), ("worked", "изменены ключи: autoStart, watchlistPath, "
                         "clearIPSet, IpsetEnableTimeout, IpsetTimeout, log, logfile, DirectRouteEnabled, "
                         "InterfaceFwMarkStart, InterfaceTableStart, GlobalRouting, ConntrackFlush, PolicyOrder"))

        Zvcore.set_mode("dead")
        reply = self.call("POST", "/zvcore-config", page_form(ipsetTimeout=5)).json()
        self.assertFalse(reply["success"])
        self.assertEqual(reply["lastWorking"], {"id": worked["id"], "time": worked["time"]})
        failed = self.history("?area=daemon")["revisions"][0]
        self.assertEqual((failed["outcome"], failed["outcomeText"], failed["summary"]),
                         ("failed", "Финальный статус: dead", "изменены ключи: IpsetTimeout"))

        Zvcore.set_mode("alive")
        reply = self.call("POST", "/history/restore", {"id": worked["id"]}).json()
        self.assertTrue(reply["success"], reply)
        self.assertIn("IpsetTimeout=600", read_text(SETTINGS).split("\n"))
        first = self.history("?area=daemon")["revisions"][-1]
        self.assertEqual(first["cause"], "initial")
        self.call("POST", "/history/restore", {"id": first["id"]})
        # Put back through the settings workflow, which writes the whole record in its own form.
        restored = read_text(SETTINGS).split("\n")
        self.assertIn("IpsetTimeout=21600", restored)
        self.assertIn("CIDRfile=%s" % CIDRS, restored)

    def test_panel_settings_round_trip(self):
        write_text(PANEL_SETTINGS, "geoAutoUpdate=false\ngeoUpdateTimezone=0")
        self.start()
        body = {"geoAutoUpdate": True, "geoUpdateTime": "04:30", "geoUpdateTimezone": 3, "keeneticWebPort": 0}
        self.assertEqual(self.call("POST", "/zvweb-config", body).json(), {"success": True})
        saved, initial = self.history("?area=panel")["revisions"]
        self.assertEqual(saved["summary"], "изменены ключи: geoAutoUpdate, geoUpdateTime, geoUpdateTimezone")
        self.assertTrue(self.call("POST", "/history/restore", {"id": initial["id"]}).json()["success"])
        self.assertEqual(read_text(PANEL_SETTINGS), "geoAutoUpdate=false\ngeoUpdateTimezone=0")
        self.assertFalse(self.call("GET", "/zvweb-config").json()["config"]["geoAutoUpdate"])


class XrayTests(HistoryTest):
    def save_document(self, name, document):
        text = json.dumps(document)
        return self.call("POST", "/proxy/save-json", {"name": name, "json": text}).json()

    def test_editor_saves_record_the_document_and_the_routing_file_and_restore_tests_first(self):
        Xray.set_test("ok")
        self.start()
        inbound = {"tag": "p1", "port": 1301, "protocol": "socks", "listen": "192.168.1.1"}
        first = {"inbounds": [inbound], "outbounds": [{"tag": "p1", "protocol": "freedom"}]}
        second = {"inbounds": [inbound], "outbounds": [{"tag": "p1", "protocol": "blackhole"}]}
        self.assertTrue(self.save_document("p1", first)["success"])
        stored_first = read_text(XRAY_DIR + "/p1_config.json")
        self.assertTrue(self.save_document("p1", second)["success"])
        areas = [r["area"] for r in self.history()["revisions"]]
        self.assertEqual(areas, ["xray:p1", "routing", "xray:p1"])  # the routing rule came with the first save
        newest, oldest = self.history("?area=xray")["revisions"]
        self.assertEqual(newest["summary"], "строк добавлено: 1, удалено: 1")

        # A document the test refuses is not restored.
        Xray.set_test("reject", "freedom")
        reply = self.call("POST", "/history/restore", {"id": oldest["id"]}).json()
        self.assertFalse(reply["success"])
        self.assertIn("blackhole", read_text(XRAY_DIR + "/p1_config.json"))
        Xray.set_test("ok")
        reply = self.call("POST", "/history/restore", {"id": oldest["id"]}).json()
        self.assertTrue(reply["success"], reply)
        self.assertEqual(read_text(XRAY_DIR + "/p1_config.json"), stored_first)

        # Once deleted with its interface, it stays deleted.
        self.assertTrue(self.call("POST", "/proxy/delete-interface", {"name": "p1"}).json()["success"])
        deleted = self.history("?area=xray:p1")["revisions"][0]
        self.assertTrue(deleted["deleted"])
        for revision in (deleted, oldest):
            reply = self.call("POST", "/history/restore", {"id": revision["id"]}, status=400).json()
            self.assertFalse(reply["success"])
        self.assertFalse(os.path.exists(XRAY_DIR + "/p1_config.json"))

    def outcome_of(self, revision_id):
        def known():
            found = [r for r in self.history()["revisions"] if r["id"] == revision_id][0]
            return found if found["outcome"] else None
        return wait_until(known, 30, "the outcome of #%d" % revision_id)

    def test_the_background_restart_after_a_save_gives_its_outcome(self):
        Xray.set_test("ok")
        self.start()
        inbound = {"tag": "p2", "port": 1302, "protocol": "socks", "listen": "192.168.1.1"}
        for mode, outbound, outcome in (("ok", "freedom", "worked"), ("dead", "blackhole", "failed")):
            Xray.set_init_mode(mode)
            document = {"inbounds": [inbound], "outbounds": [{"tag": "p2", "protocol": outbound}]}
            self.assertTrue(self.save_document("p2", document)["success"])
            saved = self.history("?area=xray:p2")["revisions"][0]
            got = self.outcome_of(saved["id"])
            self.assertEqual(got["outcome"], outcome, got)
            if outcome == "failed":
                self.assertTrue(got["outcomeText"].startswith("Xray не запущен: "), got)


class XrayFailedRestartTests(HistoryTest):
    """Xray restarts after the reply: the page asks for the outcome by the change's revision."""

    INBOUND = {"tag": "p3", "port": 1303, "protocol": "socks", "listen": "192.168.1.1"}

    GOOD, BAD = "192.0.2.1", "198.51.100.7"  # the fake Xray is made to refuse documents naming BAD

    def save_outbound(self, address):
        document = {"inbounds": [self.INBOUND], "outbounds": [{"tag": "p3", "protocol": "freedom", "sendThrough": address}]}
        reply = self.call("POST", "/proxy/save-json", {"name": "p3", "json": json.dumps(document)}).json()
        self.assertTrue(reply["success"], reply)
        return reply

    def settled(self, reply):
        """The outcome route's answer once the restart (and what followed it) ended."""
        path = "/history/outcome?id=%d" % reply["restartRevision"]
        return wait_until(lambda: (lambda r: None if r["pending"] else r)(self.call("GET", path).json()), 30,
                          "the restart after #%d" % reply["restartRevision"])

    def stored(self):
        return read_text(XRAY_DIR + "/p3_config.json")

    def test_a_failed_restart_offers_the_newest_working_document_and_a_deletion_offers_nothing(self):
        Xray.set_test("ok")
        self.start()
        good = self.save_outbound(self.GOOD)
        got = self.settled(good)
        self.assertEqual((got["outcome"], got["outcomeText"]), ("worked", "Xray запущен"))
        self.assertNotIn("lastWorking", got)
        working = self.history("?area=xray:p3")["revisions"][0]
        self.assertEqual(working["id"], good["restartRevision"])
        working_text = self.stored()

        Xray.set_init_mode("refuses", self.BAD)
        bad = self.save_outbound(self.BAD)
        got = self.settled(bad)
        self.assertEqual(got["outcome"], "failed")
        self.assertTrue(got["outcomeText"].startswith("Xray не запущен: "), got)
        self.assertEqual(got["lastWorking"], {"id": working["id"], "time": working["time"]})
        self.assertNotIn("autoRestored", got)  # switched off: only offered
        self.assertIn(self.BAD, self.stored())

        # The offer, taken: tested, written, and its own restart followed the same way.
        reply = self.call("POST", "/history/restore", {"id": working["id"]}).json()
        self.assertTrue(reply["success"], reply)
        self.assertEqual(self.stored(), working_text)
        self.assertEqual(self.settled(reply)["outcome"], "worked")
        self.assertTrue(Xray.pids())

        # A document deleted with its interface cannot come back, so nothing is offered.
        Xray.set_init_mode("dead")
        reply = self.call("POST", "/proxy/delete-interface", {"name": "p3"}).json()
        got = self.settled(reply)
        self.assertEqual(got["outcome"], "failed")
        self.assertNotIn("lastWorking", got)

    def test_switched_on_the_working_document_comes_back_by_itself(self):
        Xray.set_test("ok")
        self.start()
        self.switch(True)
        good = self.save_outbound(self.GOOD)
        self.assertEqual(self.settled(good)["outcome"], "worked")
        working_text = self.stored()

        Xray.set_init_mode("refuses", self.BAD)
        got = self.settled(self.save_outbound(self.BAD))
        self.assertEqual(got["outcome"], "failed")
        self.assertEqual(got["autoRestored"]["id"], good["restartRevision"])
        self.assertEqual((got["autoRestored"]["success"], got["autoRestored"]["message"]), (True, "Xray запущен"))
        self.assertEqual(self.stored(), working_text)
        self.assertTrue(Xray.pids())
        newest = self.history("?area=xray:p3")["revisions"][0]
        self.assertEqual((newest["cause"], newest["outcome"]), ("restore of #%d" % good["restartRevision"], "worked"))
        self.assertIn("history: restart failed after a change to xray:p3; restoring #%d" % good["restartRevision"],
                      self.panel.output()[1])

        # A working version that fails as well is put back once, not over and over.
        Xray.set_init_mode("dead")
        got = self.settled(self.save_outbound(self.BAD))
        self.assertFalse(got["autoRestored"]["success"])
        self.assertEqual(self.history("?area=xray:p3&limit=1")["revisions"][0]["outcome"], "failed")
        restores = [r for r in self.history("?area=xray:p3")["revisions"] if r["cause"].startswith("restore of #")]
        self.assertEqual(len(restores), 2)


class AutomaticRestoreTests(HistoryTest):

    def test_a_failed_restart_puts_the_last_working_version_back_by_itself_when_switched_on(self):
        self.start()
        self.assertFalse(self.call("GET", "/zvweb-config").json()["config"]["restoreLastWorking"])
        self.switch(True)
        # A page that knows only the geo settings leaves the choice as it is.
        geo_only = {"geoAutoUpdate": False, "geoUpdateTimezone": 0, "keeneticWebPort": 0}
        self.assertTrue(self.call("POST", "/zvweb-config", geo_only).json()["success"])
        self.assertIn("restoreLastWorking=true", read_text(PANEL_SETTINGS).split("\n"))

        worked = self.save("good.com/A", "")
        Zvcore.set_mode("refuses bad.com")
        reply = self.save("bad.com/A", "")
        self.assertFalse(reply["success"])
        auto = reply["autoRestored"]
        self.assertEqual((auto["id"], auto["success"]), (worked["revision"], True))
        self.assertEqual(read_text(DOMAINS), "good.com/A")
        self.assertTrue(Zvcore.running())
        newest, failed = self.history("?area=lists")["revisions"][:2]
        self.assertEqual((newest["cause"], newest["outcome"]), ("restore of #%d" % worked["revision"], "worked"))
        self.assertEqual(failed["outcome"], "failed")
        self.assertEqual(reply["revision"], newest["id"])  # the page's next base
        self.assertIn("history: restart failed after a change to lists; restoring #%d" % worked["revision"],
                      self.panel.output()[1])

        # The daemon settings the same way; the choice survives a restart of the panel.
        self.panel.stop()
        self.start()
        self.assertTrue(self.call("POST", "/zvcore-config", page_form(ipsetTimeout=600)).json()["success"])
        good = self.history("?area=daemon")["revisions"][0]
        Zvcore.set_mode("refuses IpsetTimeout=5")
        reply = self.call("POST", "/zvcore-config", page_form(ipsetTimeout=5)).json()
        self.assertFalse(reply["success"])
        self.assertEqual((reply["autoRestored"]["id"], reply["autoRestored"]["success"]), (good["id"], True))
        self.assertIn("IpsetTimeout=600", read_text(SETTINGS).split("\n"))

    def test_switched_off_a_failed_restart_only_offers_it(self):
        self.start()
        worked = self.save("good.com/A", "")
        self.switch(True)
        self.switch(False)
        Zvcore.set_mode("refuses bad.com")
        reply = self.save("bad.com/A", "")
        self.assertNotIn("autoRestored", reply)
        self.assertEqual(reply["lastWorking"]["id"], worked["revision"])
        self.assertEqual(read_text(DOMAINS), "bad.com/A")


class ConflictTests(HistoryTest):
    def test_a_second_page_with_an_old_base_is_refused_until_it_saves_over(self):
        self.start()
        other = session_header(self.panel.login())
        base = self.call("GET", "/config", auth=other).json()["revision"]
        self.save("mine.com/A", "", base=base)
        reply = self.save("theirs.com/A", "", base=base, auth=other, status=409)
        self.assertFalse(reply["success"])
        self.assertIn("Списки изменились", reply["message"])
        self.assertEqual(read_text(DOMAINS), "mine.com/A")
        self.assertEqual(reply["revision"], self.call("GET", "/config").json()["revision"])
        # With the current base, and with none at all, saves go through as before.
        self.save("theirs.com/A", "", base=reply["revision"], auth=other)
        self.save("again.com/A", "", auth=other)
        self.assertEqual(read_text(DOMAINS), "again.com/A")

    def test_a_restore_moves_the_base_too(self):
        self.start()
        self.save("one.com/A", "")
        base = self.call("GET", "/config").json()["revision"]
        self.call("POST", "/history/restore", {"id": 1})
        self.save("two.com/A", "", base=base, status=409)
        self.assertEqual(read_text(DOMAINS), "a.com/A")


class BadInputTests(HistoryTest):
    def test_ids_that_are_not_revisions(self):
        self.start()
        self.save("b.com/A", "")
        before = (read_text(DOMAINS), self.history()["total"])
        for path in ("abc", "-1", "0", "01", "1.5", "+1", "1e3", "99999999999999999999", "%2e%2e", "1/2", "", "1%00"):
            resp = self.panel.request("GET", "/history/" + path, self.auth)
            self.assertIn(resp.status, (400, 301), path)  # "" and "%2e%2e" are cleaned by the router
        self.assertEqual(self.panel.request("GET", "/history/12345", self.auth).status, 404)
        for body, status in ((b'{"id":"1"}', 400), (b'{"id":-1}', 400), (b'{"id":1.5}', 400), (b"{}", 400),
                             (b"x", 400), (b'{"id":0}', 400), (b'{"id":1e30}', 400), (b'{"id":12345}', 404)):
            resp = self.call("POST", "/history/restore", body, status=status)
            self.assertFalse(resp.json()["success"], body)
        for query in ("?offset=x", "?limit=-1", "?area=../x", "?offset=1%3B"):
            self.assertEqual(self.panel.request("GET", "/history" + query, self.auth).status, 400, query)
        for query, status in (("", 400), ("?id=", 400), ("?id=x", 400), ("?id=-1", 400), ("?id=0", 400),
                              ("?id=99999999999999999999", 400), ("?id=12345", 404)):
            self.assertEqual(self.panel.request("GET", "/history/outcome" + query, self.auth).status, status, query)
        self.assertEqual(self.panel.request("GET", "/history/restore", self.auth).status, 405)
        self.assertEqual(self.panel.request("POST", "/history/1", {**self.auth, **JSON_TYPE}, b"{}").status, 405)
        self.assertEqual(self.panel.request("GET", "/history").status, 302)  # the gate sends it to the login
        self.assertEqual((read_text(DOMAINS), self.history()["total"]), before)

    def test_a_damaged_blob_makes_only_its_revision_unusable(self):
        self.start()
        self.save("b.com/A", "")
        saved, initial = self.history()["revisions"]
        write_text(HISTORY + "/blobs/" + hashlib.sha256(b"b.com/A").hexdigest(), "garbage")
        resp = self.call("POST", "/history/restore", {"id": saved["id"]}, status=400).json()
        self.assertFalse(resp["success"])
        self.assertFalse(self.call("GET", "/history/%d" % saved["id"]).json()["usable"])
        self.assertFalse(self.history()["revisions"][0]["usable"])
        self.assertTrue(self.call("POST", "/history/restore", {"id": initial["id"]}).json()["success"])
        self.assertEqual(read_text(DOMAINS), "a.com/A")


class FailureTests(HistoryTest):
    def test_a_full_history_disk_never_fails_the_save(self):
        os.makedirs(HISTORY_ROOT, exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", HISTORY_ROOT], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", HISTORY_ROOT], check=True)
        fill(HISTORY_ROOT + "/filler")
        self.start()
        reply = self.save("x" * 200000 + ".com/A", "")
        self.assertTrue(reply["success"])
        self.assertTrue(reply["historyError"].startswith("Не удалось записать историю изменений: "), reply)
        self.assertTrue(read_text(DOMAINS).endswith(".com/A"))
        self.assertIn("history: lists change not recorded", self.panel.output()[1])

    def test_a_broken_store_is_set_aside_once_and_a_new_one_started(self):
        os.makedirs(HISTORY, exist_ok=True)
        write_text(HISTORY + "/index.json", '{"version":1,"next":')
        self.start()
        self.assertTrue(self.save("b.com/A", "")["success"])
        self.assertEqual(len(glob.glob(HISTORY + ".broken-*")), 1)
        self.assertEqual(self.history()["total"], 2)
        self.assertEqual(self.panel.output()[1].count("set aside"), 1)

    def test_texts_are_compressed_after_the_reply(self):
        self.start()
        domains = "\n".join("d%d.example.com/A" % i for i in range(5000))
        self.save(domains, "")
        blob = HISTORY + "/blobs/" + hashlib.sha256(domains.encode()).hexdigest()
        wait_until(lambda: os.path.getsize(blob) < len(domains) // 4, 10, "the compressed blob")
        saved = self.history()["revisions"][0]
        self.assertEqual(self.call("GET", "/history/%d" % saved["id"]).json()["files"]["domains"], domains)

    def test_kill_right_after_the_reply_keeps_the_revision(self):
        self.start()
        self.save("b.com/A", "")
        self.panel.kill()
        self.start()
        listing = self.history()
        self.assertEqual([r["cause"] for r in listing["revisions"]], ["/save", "initial"])
        self.assertEqual(self.call("GET", "/history/%d" % listing["revisions"][0]["id"]).json()["files"]["domains"],
                         "b.com/A")


if __name__ == "__main__":
    unittest.main()
