"""Proxy interfaces on the router: creation (Xray document, routing file, router batch),
deletion, the listing, the two latency checks through a real kernel device, and
subscription fetches from the outside world."""
import base64
import json
import os
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "routerbox"))
from boxlib import (BRIDGE_ADDR, BoxTest, Sim, Xray, add_tunnel, ctl, read_text, session_header,  # noqa: E402
                    wait_until, write_text)
from boxlib.outside_world import ADDRESS, Outside  # noqa: E402

XRAY_DIR = "/opt/etc/xray"
ROUTING = XRAY_DIR + "/routing_config.json"
VLESS = "vless://11111111-2222-3333-4444-555555555555@198.51.100.1:443?security=tls&sni=outside.test&type=tcp#a"
TROJAN = "trojan://secret@198.51.100.1:8443?security=tls&sni=outside.test#b"
RCI_MESSAGE = "Сессия RCI истекла или недоступна. Перезагрузите страницу"
STRATEGY_MESSAGE = "Недопустимая стратегия. Разрешены: leastPing, leastLoad, random, roundRobin"
RESTART_DELAY = 8


def panel_interface(description, address=None, running=True, **extra):
    obj = {"description": description, "type": "Proxy", "summary": {"layer": {"conf": "running" if running else "disabled"}}}
    if address:
        obj["address"] = address
    obj.update(extra)
    return obj


def read_json(path):
    return json.loads(read_text(path))


def restart_times(since):
    """When the fake Xray init script was asked to restart, from `since` (time.time()) on."""
    try:
        lines = read_text(ctl("xray-init.log")).splitlines()
    except FileNotFoundError:
        return []
    times = [float(line.split(" ", 1)[0]) for line in lines if line.endswith(" restart")]
    return [t for t in times if t >= since]


def routing_rule(name):
    return {"type": "field", "inboundTag": [name], "outboundTag": name}



def change_reply(test, reply):
    """The reply without the revision a stored change names for the page to follow Xray's
    background restart (a whole number, the history's)."""
    reply = dict(reply)
    test.assertIsInstance(reply.pop("restartRevision", 0), int)
    return reply

class ProxyTest(BoxTest):
    def setUp(self):
        super().setUp()
        self.panel = self.start_panel()
        self.auth = session_header(self.panel.login())

    def call(self, path, body=None, method="POST", raw=None):
        data = raw if raw is not None else (json.dumps(body) if body is not None else None)
        return self.panel.request(method, path, self.auth, data, timeout=60)

    def post_json(self, path, body=None, raw=None):
        resp = self.call(path, body, raw=raw)
        self.assertEqual((resp.status, resp.header("Content-Type")), (200, "application/json"), resp)
        return resp.json()

    def assert_plain(self, resp, status, text):
        self.assertEqual((resp.status, resp.body), (status, text.encode() + b"\n"), resp)


class CreateFailureTests(ProxyTest):
    def test_refused_requests_change_nothing(self):
        cases = [
            # request body, answer (status, plain text) or JSON
            ('{"name":"alpha","links":[]}', {"success": False, "message": "Не указаны ссылки"}),
            ('{"name":"alpha"}', {"success": False, "message": "Не указаны ссылки"}),
            ('{"name":"alpha","link":"","links":null}', {"success": False, "message": "Не указаны ссылки"}),
            ('{"name":"alpha","link":"%s","strategy":"leastping"}' % VLESS, {"success": False, "message": STRATEGY_MESSAGE}),
            ('{"name":"alpha","links":["%s","%s"],"strategy":"fastest"}' % (VLESS, TROJAN),
             {"success": False, "message": STRATEGY_MESSAGE}),
            ('{"name":"with space","link":"%s"}' % VLESS, (400, "bad request")),
            ('{"name":"abcdefghijklm","link":"%s"}' % VLESS, (400, "bad request")),
            ('{"name":"","link":"%s"}' % VLESS, (400, "bad request")),
            ('{"name":"a;b","link":"%s"}' % VLESS, (400, "bad request")),
            ('{"name":"alpha","links":"%s"}' % VLESS, (400, "bad request")),
            ('{"name":"alpha","link":5}', (400, "bad request")),
            ('{"name":"alpha"', (400, "bad request")),
            ('["alpha"]', (400, "bad request")),
        ]
        mark = Sim.mark()
        for body, want in cases:
            with self.subTest(body=body):
                resp = self.call("/proxy/create-interface", raw=body)
                if isinstance(want, tuple):
                    self.assert_plain(resp, *want)
                else:
                    self.assertEqual((resp.status, resp.json()), (200, want), resp)
        self.assert_plain(self.call("/proxy/create-interface", method="GET"), 405, "method not allowed")
        self.assertEqual(Sim.commands(mark), [])
        self.assertFalse(os.path.exists(XRAY_DIR) and os.listdir(XRAY_DIR))

    def test_router_command_interface_down(self):
        Sim.update(rci="down")
        for body in ('{"name":"alpha","link":"%s"}' % VLESS, "{not json"):
            with self.subTest(body=body):
                self.assertEqual(self.post_json("/proxy/create-interface", raw=body),
                                 {"success": False, "message": RCI_MESSAGE})

    def test_interface_listing_unreadable(self):
        Sim.update(rci_get={"show/interface": ["not", "an", "object"]})
        mark = Sim.mark()
        self.assertEqual(self.post_json("/proxy/create-interface", {"name": "alpha", "link": VLESS}),
                         {"success": False, "message": "Ошибка определения свободного интерфейса", "mode": ""})
        self.assertEqual(Sim.commands(mark), [])

    def test_xray_refuses_the_document(self):
        Xray.set_test("reject", output="Xray 25.3.6\nFailed to start: infra/conf: unknown transport\n\n")
        mark = Sim.mark()
        self.assertEqual(self.post_json("/proxy/create-interface", {"name": "alpha", "link": VLESS}),
                         {"success": False, "mode": "simple",
                          "message": "Проверка Json завершилась ошибкой:\nFailed to start: infra/conf: unknown transport"})
        self.assertEqual(len(Xray.test_calls()), 1)
        self.assertEqual(Sim.commands(mark), [])
        self.assertFalse(os.path.exists(XRAY_DIR + "/alpha_config.json"))
        self.assertEqual(Xray.init_calls(), [])

    def test_router_refuses_the_batch(self):
        write_text(ROUTING, json.dumps({"routing": {"rules": [routing_rule("keep")]}}))
        Sim.update(rci="read-only")
        started = time.time()
        reply = self.post_json("/proxy/create-interface", {"name": "alpha", "link": VLESS})
        self.assertEqual((reply["success"], reply["mode"]), (False, "simple"), reply)
        self.assertTrue(reply["message"].startswith(
            "Ошибка создания интерфейса: failed to execute RCI commands: exit status 22 (output: curl: (22) "), reply)
        # The stored document and its rule are taken back, and Xray restarted without them.
        self.assertFalse(os.path.exists(XRAY_DIR + "/alpha_config.json"))
        self.assertEqual(read_json(ROUTING)["routing"]["rules"], [routing_rule("keep")])
        self.assertNotIn("Proxy0", Sim.state()["interfaces"])
        wait_until(lambda: len(restart_times(started)) == 2, 10, "the restart after the rollback")

        # Left behind, the document would share number 0 and port 1300 with the next
        # creation, and two inbounds on one port stop Xray for every interface.
        Sim.update(rci="up")
        reply = self.post_json("/proxy/create-interface", {"name": "beta", "link": VLESS})
        self.assertEqual(reply["success"], True, reply)
        ports = [read_json(os.path.join(XRAY_DIR, f))["inbounds"][0]["port"]
                 for f in sorted(os.listdir(XRAY_DIR)) if f.endswith("_config.json") and f != os.path.basename(ROUTING)]
        self.assertEqual(ports, [1300])

    def test_batch_refused_over_an_earlier_document_of_the_name(self):
        earlier = json.dumps({"inbounds": [{"tag": "alpha", "port": 1305}], "outbounds": []})
        write_text(XRAY_DIR + "/alpha_config.json", earlier)
        write_text(ROUTING, json.dumps({"routing": {"rules": [routing_rule("alpha")]}}))
        Sim.update(rci="read-only")
        reply = self.post_json("/proxy/create-interface", {"name": "alpha", "link": VLESS})
        self.assertEqual(reply["success"], False, reply)
        self.assertEqual(read_text(XRAY_DIR + "/alpha_config.json"), earlier)
        self.assertEqual(read_json(ROUTING)["routing"]["rules"], [routing_rule("alpha")])

    def test_links_that_do_not_parse(self):
        cases = [
            ({"name": "alpha", "link": "vless://no-at-sign"}, "Ошибка парсинга ссылок: invalid vless format", "simple"),
            ({"name": "alpha", "links": ["ftp://a", "vless://x"]},
             "Ошибка парсинга ссылок: не удалось распарсить ни одну ссылку из 2 (пропущено: 2)", "balancer"),
        ]
        mark = Sim.mark()
        for body, message, mode in cases:
            with self.subTest(body=body):
                self.assertEqual(self.post_json("/proxy/create-interface", body),
                                 {"success": False, "message": message, "mode": mode})
        self.assertEqual(Sim.commands(mark), [])
        self.assertFalse(os.path.exists(XRAY_DIR + "/alpha_config.json"))


class CreateTests(ProxyTest):
    def create(self, body):
        started = time.monotonic()
        reply = self.post_json("/proxy/create-interface", body)
        return change_reply(self, reply), time.monotonic() - started

    def batch(self, id, description, name, password, port, host=BRIDGE_ADDR):
        i = "interface " + id
        return ["no " + i, i, i + " description " + description, i + " proxy protocol socks5",
                i + " proxy socks5-udp", i + " authentication identity " + name,
                i + " authentication password " + password, "%s proxy upstream %s %d" % (i, host, port),
                i + " up", i + " ip global 1"]

    def socks_account(self, document):
        inbound = document["inbounds"][0]
        self.assertEqual(inbound["settings"]["auth"], "password")
        accounts = inbound["settings"]["accounts"]
        self.assertEqual(len(accounts), 1)
        return inbound, accounts[0]

    def test_single_server(self):
        # Proxy0 is the panel's, Proxy1 someone else's: both numbers are taken.
        Sim.update(interfaces={**Sim.state()["interfaces"],
                               "Proxy0": panel_interface("xRay-old", "10.77.0.1"),
                               "Proxy1": panel_interface("my own socks")})
        mark = Sim.mark()
        started = time.time()
        reply, elapsed = self.create({"name": "alpha", "link": VLESS, "links": [TROJAN, TROJAN]})
        self.assertEqual(reply, {"success": True, "message": "Интерфейс xray-alpha создан", "mode": "simple"})
        self.assertGreaterEqual(elapsed, RESTART_DELAY)

        document = read_json(XRAY_DIR + "/alpha_config.json")
        self.assertNotIn("routing", document)
        inbound, account = self.socks_account(document)
        self.assertEqual((inbound["port"], inbound["tag"], account["user"]), (1302, "alpha", "alpha"))
        self.assertRegex(account["pass"], r"^[A-Za-z0-9]{6}$")
        self.assertEqual([o["tag"] for o in document["outbounds"]], ["alpha"])
        self.assertIn(routing_rule("alpha"), read_json(ROUTING)["routing"]["rules"])

        self.assertEqual(Sim.commands(mark), self.batch("Proxy2", "xRay-alpha", "alpha", account["pass"], 1302))
        self.assertEqual(Sim.saves(mark), 1)
        # Xray restarts once the document is stored and again, behind the reply, once the
        # router has had time to bring the interface up.
        restarts = wait_until(lambda: len(restart_times(started)) == 2 and restart_times(started), 10, "two restarts")
        self.assertGreaterEqual(restarts[1] - restarts[0], RESTART_DELAY - 0.5)
        made = Sim.state()["interfaces"]["Proxy2"]
        self.assertEqual((made["description"], made["summary"]["layer"]["conf"], made["proxy"]["upstream"]),
                         ("xRay-alpha", "running", {"host": BRIDGE_ADDR, "port": 1302}))
        self.assertEqual(made["proxy"]["authentication"], {"identity": "alpha", "password": account["pass"]})

    def test_balancer(self):
        mark = Sim.mark()
        started = time.time()
        reply, _ = self.create({"name": "multi", "links": [VLESS, "vless://broken", TROJAN], "strategy": "random"})
        self.assertEqual(reply, {"success": True, "mode": "balancer",
                                 "message": "Балансировщик xray-multi создан с 2 серверами (обработано 2 из 3 ссылок)"})
        document = read_json(XRAY_DIR + "/multi_config.json")
        self.assertNotIn("routing", document)
        self.assertNotIn("observatory", document)
        inbound, account = self.socks_account(document)
        self.assertEqual(inbound["port"], 1300)
        self.assertEqual([o["tag"] for o in document["outbounds"]], ["multi-0", "multi-2"])
        routing = read_json(ROUTING)["routing"]
        self.assertEqual([(b["tag"], b["selector"], b["strategy"]) for b in routing["balancers"]],
                         [("balancer-multi", ["multi-0", "multi-2"], {"type": "random"})])
        self.assertIn({"type": "field", "inboundTag": ["multi"], "balancerTag": "balancer-multi"}, routing["rules"])
        self.assertEqual(Sim.commands(mark),
                         self.batch("Proxy0", "xRay-Balancer-multi", "multi", account["pass"], 1300))

        listed = self.post_json("/proxy/interfaces")
        self.assertEqual(listed, {"interfaces": [{"name": "multi", "description": "xRay-Balancer-multi", "enabled": True}]})
        wait_until(lambda: len(restart_times(started)) == 2, 10, "two restarts")

    def test_simultaneous_creations_take_different_numbers(self):
        replies = {}

        def create(name):
            replies[name] = self.post_json("/proxy/create-interface", {"name": name, "link": VLESS})
        threads = [threading.Thread(target=create, args=(name,)) for name in ("one", "two")]
        since = time.time()
        started = time.monotonic()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        # The eight-second waits overlap: only choosing the number is one at a time.
        self.assertLess(time.monotonic() - started, 2 * RESTART_DELAY)
        self.assertEqual({r["success"] for r in replies.values()}, {True}, replies)
        ports = {name: read_json("%s/%s_config.json" % (XRAY_DIR, name))["inbounds"][0]["port"] for name in replies}
        self.assertEqual(sorted(ports.values()), [1300, 1301])
        interfaces = Sim.state()["interfaces"]
        for name, port in ports.items():
            self.assertEqual(interfaces["Proxy%d" % (port - 1300)]["description"], "xRay-" + name)
        wait_until(lambda: len(restart_times(since)) == 4, 10, "four restarts")


class DeleteTests(ProxyTest):
    def setUp(self):
        super().setUp()
        self.routing = {"routing": {"domainStrategy": "AsIs", "rules": [routing_rule("alpha"), routing_rule("keep")]},
                        "outbounds": [{"protocol": "freedom", "tag": "direct"}]}
        write_text(ROUTING, json.dumps(self.routing))
        Sim.update(interfaces={**Sim.state()["interfaces"],
                               "Proxy4": panel_interface("xRay-alpha", "10.77.4.1"),
                               "Proxy5": panel_interface("xRay-Balancer-beta", "10.77.5.1"),
                               "Wireguard0": panel_interface("xRay-gamma")})

    def delete(self, name):
        return change_reply(self, self.post_json("/proxy/delete-interface", {"name": name}))

    def test_panel_configurations(self):
        for name, interface in (("alpha", "Proxy4"), ("beta", "Proxy5")):
            with self.subTest(name=name):
                write_text("%s/%s_config.json" % (XRAY_DIR, name), "{}")
                mark = Sim.mark()
                self.assertEqual(self.delete(name), {"success": True, "message": "Конфигурация %s удалена" % name})
                self.assertFalse(os.path.exists("%s/%s_config.json" % (XRAY_DIR, name)))
                self.assertEqual(Sim.commands(mark), ["no interface " + interface])
                self.assertEqual(Sim.saves(mark), 1)
                self.assertNotIn(interface, Sim.state()["interfaces"])
        self.assertEqual(read_json(ROUTING)["routing"]["rules"], [routing_rule("keep")])

    def test_foreign_file_leaves_router_and_routing_alone(self):
        write_text(XRAY_DIR + "/alpha.json", "{}")
        write_text(XRAY_DIR + "/alpha_config.json", "{}")
        mark = Sim.mark()
        self.assertEqual(self.delete("alpha"), {"success": True, "message": "Конфигурация alpha удалена"})
        self.assertFalse(os.path.exists(XRAY_DIR + "/alpha.json"))
        self.assertTrue(os.path.exists(XRAY_DIR + "/alpha_config.json"))
        self.assertEqual(read_json(ROUTING), self.routing)
        self.assertEqual(Sim.commands(mark), [])
        self.assertIn("Proxy4", Sim.state()["interfaces"])

    def test_nothing_to_delete_or_nothing_on_the_router(self):
        mark = Sim.mark()
        self.assertEqual(self.delete("alpha"), {"success": False, "message": "Конфигурация не найдена"})
        # Only panel interfaces are looked up: a Wireguard interface described "xRay-gamma" stays.
        write_text(XRAY_DIR + "/gamma_config.json", "{}")
        self.assertEqual(self.delete("gamma"), {"success": True, "message": "Конфигурация gamma удалена"})
        self.assertEqual(Sim.commands(mark), [])
        self.assertIn("Wireguard0", Sim.state()["interfaces"])

    def test_router_listing_fails(self):
        write_text(XRAY_DIR + "/alpha_config.json", "{}")
        Sim.update(rci="error")
        self.assertEqual(self.delete("alpha"), {"success": False, "message": "Ошибка удаления интерфейса"})
        self.assertFalse(os.path.exists(XRAY_DIR + "/alpha_config.json"))

    def test_refused_requests(self):
        outside_file = "/opt/etc/victim.json"
        write_text(outside_file, "{}")
        for body in ('{"name":"../victim"}', '{"name":"a/b"}', '{"name":""}', '{"name":".."}', '{"name":"a\\u0000b"}',
                     '{"name":1}', "{"):
            with self.subTest(body=body):
                self.assert_plain(self.call("/proxy/delete-interface", raw=body), 400, "bad request")
        self.assert_plain(self.call("/proxy/delete-interface", method="GET"), 405, "method not allowed")
        self.assertTrue(os.path.exists(outside_file))


class ListingTests(ProxyTest):
    def test_listing(self):
        self.assertEqual(self.post_json("/proxy/interfaces"), {"interfaces": None})
        Sim.update(interfaces={**Sim.state()["interfaces"],
                               "Proxy0": panel_interface("xRay-alpha", "10.77.0.1"),
                               "Proxy1": panel_interface("xRay-Balancer-beta", running=False),
                               "Proxy2": panel_interface("not the panel's"),
                               "Wireguard0": panel_interface("xRay-gamma")})
        for method in ("GET", "POST"):
            resp = self.call("/proxy/interfaces", method=method)
            self.assertEqual(resp.status, 200, resp)
            self.assertEqual(sorted(resp.json()["interfaces"], key=lambda i: i["name"]), [
                {"name": "alpha", "description": "xRay-alpha", "enabled": True},
                {"name": "beta", "description": "xRay-Balancer-beta", "enabled": False},
            ])

    def test_every_route_is_behind_the_gate(self):
        mark = Sim.mark()
        for path in ("/proxy/create-interface", "/proxy/delete-interface", "/proxy/interfaces",
                     "/proxy/fetch-subscription", "/proxy/ping", "/proxy/server-ping",
                     "/proxy/subscription-refresh", "/proxy/subscription-schedule", "/proxy/subscriptions"):
            with self.subTest(path=path):
                resp = self.panel.request("POST", path, {"X-Requested-With": "XMLHttpRequest"}, '{"name":"a"}')
                self.assertEqual(resp.status, 401, resp)
        self.assertEqual(Sim.requests(mark, server="rci"), [])

    def test_router_down(self):
        Sim.update(rci="down")
        self.assert_plain(self.call("/proxy/interfaces", method="GET"), 500, "failed to get interfaces")


class LatencyTests(ProxyTest):
    ADDRESS = "10.77.0.1"

    def setUp(self):
        self.world = Outside.start()
        super().setUp()
        Sim.update(interfaces={**Sim.state()["interfaces"],
                               "Proxy0": panel_interface("xRay-alpha", self.ADDRESS),
                               "Proxy1": panel_interface("xRay-Balancer-beta", "10.77.1.1"),
                               "Proxy2": panel_interface("xRay-bare")})
        add_tunnel("t2s0", self.ADDRESS)

    def ping(self, name, path="/proxy/ping"):
        return self.post_json(path, {"name": name})

    def test_request_through_the_interface(self):
        self.world.route("www.gstatic.com/generate_204", status=302, redirect="http://outside.test/")
        self.world.route("connectivitycheck.gstatic.com/generate_204", status=204, delay=0.06)
        reply = self.ping("alpha")
        self.assertTrue(reply["success"], reply)
        self.assertNotIn("error", reply)
        self.assertGreaterEqual(reply["ping"], 60)
        self.assertLess(reply["ping"], 3000)
        # The outside world logs a request after answering it.
        expected = [("www.gstatic.com", "/generate_204", self.ADDRESS),
                    ("connectivitycheck.gstatic.com", "/generate_204", self.ADDRESS)]
        wait_until(lambda: [(r["host"], r["path"], r["client"]) for r in self.world.requests()] == expected,
                   5, "both requests from the tunnel's address")

    def test_last_address_answers_200(self):
        self.world.route("/generate_204", status=404)
        self.world.route("www.msftconnecttest.com/connecttest.txt", body="Microsoft Connect Test", delay=0.02)
        reply = self.ping("alpha")
        self.assertEqual((reply["success"], reply.get("error")), (True, None), reply)
        self.assertGreaterEqual(reply["ping"], 20)
        wait_until(lambda: len(self.world.requests()) == 4, 5, "four requests")

    def test_request_failures(self):
        self.world.route("/generate_204", status=500)
        self.world.route("/connecttest.txt", status=500)
        cases = [
            ("alpha", "all test URLs failed"),
            ("beta", "all test URLs failed"),    # no kernel device carries 10.77.1.1
            ("bare", "failed to get proxy details: proxy interface not found"),
            ("nobody", "failed to get proxy details: proxy interface not found"),
        ]
        for name, error in cases:
            with self.subTest(name=name):
                self.assertEqual(self.ping(name), {"success": False, "ping": 0, "error": error})
        # Only "alpha" has a device to send from: its four addresses were all tried.
        wait_until(lambda: len(self.world.requests()) == 4, 5, "four requests")

    def test_server_ping(self):
        def config(address):
            return json.dumps({"outbounds": [{"protocol": "freedom"},
                                             {"protocol": "trojan", "settings": {"servers": [{"address": address}]}}]})
        write_text(XRAY_DIR + "/alpha_config.json", config(ADDRESS))
        reply = self.ping("alpha", "/proxy/server-ping")
        self.assertEqual((reply["success"], reply.get("error")), (True, None), reply)
        self.assertGreaterEqual(reply["ping"], 0)

        write_text(XRAY_DIR + "/beta_config.json", config("203.0.113.9"))  # no route to it in the box
        write_text(XRAY_DIR + "/gamma.json", config(ADDRESS))
        write_text(XRAY_DIR + "/bare_config.json", config(ADDRESS))
        write_text(XRAY_DIR + "/delta_config.json", json.dumps({"outbounds": []}))
        write_text(XRAY_DIR + "/eps_config.json", "{")
        cases = [
            ("beta", "ping failed: exit status 2"),
            ("gamma", "failed to read config: open /opt/etc/xray/gamma_config.json: No such file or directory"),
            ("bare", "failed to get proxy details: proxy interface not found"),
            ("delta", "no outbounds found"),
            ("eps", "failed to parse config: not valid JSON"),
        ]
        for name, error in cases:
            with self.subTest(name=name):
                self.assertEqual(self.ping(name, "/proxy/server-ping"), {"success": False, "ping": 0, "error": error})

    def test_refused_requests(self):
        for path in ("/proxy/ping", "/proxy/server-ping"):
            cases = [
                ('{"name":""}', "Interface name is required"),
                ("{}", "Interface name is required"),
                ('{"name":"../alpha"}', "Invalid request"),
                ('{"name":".."}', "Invalid request"),
                ('{"name":3}', "Invalid request"),
                ("[", "Invalid request"),
            ]
            for body, error in cases:
                with self.subTest(path=path, body=body):
                    self.assertEqual(self.post_json(path, raw=body), {"success": False, "ping": 0, "error": error})
            self.assert_plain(self.call(path, method="GET"), 405, "method not allowed")
        self.assertEqual(self.world.requests(), [])


class SubscriptionTests(ProxyTest):
    def setUp(self):
        self.world = Outside.start()
        super().setUp()

    def fetch(self, url):
        return self.post_json("/proxy/fetch-subscription", {"url": url})

    def test_base64_list(self):
        listing = "\r\n".join([VLESS, "not a link", "  " + TROJAN]) + "\r\n"
        self.world.route("/sub", body=base64.b64encode(listing.encode()).decode())
        self.assertEqual(self.fetch(Outside.url("/sub")), {"success": True, "links": [VLESS, TROJAN]})
        requests = wait_until(self.world.requests, 5, "the request")
        self.assertEqual([r["headers"].get("User-Agent") for r in requests], ["Zelvora Core"])

    def test_failures(self):
        self.world.route("/empty", body="nothing here\n")
        self.world.route("/gone", status=404)
        self.world.route("/huge", size=10485760 + 4096)
        cases = [
            ("/empty", {"success": True, "links": None}),
            ("/gone", {"success": False, "links": None, "error": "HTTP 404"}),
            ("/huge", {"success": False, "links": None, "error": "response too large"}),
        ]
        for path, want in cases:
            with self.subTest(path=path):
                self.assertEqual(self.fetch(Outside.url(path)), want)
        # The cut-off body is logged once the server gives up writing it.
        wait_until(lambda: sorted(r["path"] for r in self.world.requests()) == ["/empty", "/gone", "/huge"],
                   10, "the three fetches")

    def test_refused_requests(self):
        cases = [
            ('{"url":""}', "URL is required"),
            ("{}", "URL is required"),
            ('{"url":["x"]}', "Invalid request"),
            ("x", "Invalid request"),
        ]
        for body, error in cases:
            with self.subTest(body=body):
                self.assertEqual(self.post_json("/proxy/fetch-subscription", raw=body),
                                 {"success": False, "links": None, "error": error})
        self.assert_plain(self.call("/proxy/fetch-subscription", method="GET"), 405, "method not allowed")
        self.assertEqual(self.world.requests(), [])


if __name__ == "__main__":
    unittest.main()
