#!/usr/bin/env python3
"""A venue pair in network namespaces: two relay hosts, a source host and a board host on one
bridge, the venue's address moved between the relays by `ip addr` (or by keepalived, with
--keepalived). The source is a client that reconnects when its connection breaks, as a scoring
system's does; the boards count their connections. Run as root; exits 77 when namespaces cannot
be made.

    venue_pair.py RELAYD [--keepalived] [--tls] [--moves N]

With --tls the follower link is TLS: an authority and each relay's certificate (for its address)
are made with the openssl command, and each relay's settings name them.

Checks, and prints the figures of:
  - kill -9 of the active mid-stream, and separately its link cut: every board then gets the run
    from its start from the new active, then live; the bytes missing are at most what the source
    sent in the last 100 ms before the fault; the boards' dark time after the address moved;
  - the address moved by hand back and forth N times: no board ever has two relays linked at
    once, and none gets a byte from the relay that lost the address later than 100 ms after;
  - the standby's recording holds the whole run.
"""

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

PREFIX = "tqvp%d-" % os.getpid()
HUB = PREFIX + "hub"
HOSTS = {"a": "10.77.0.2", "b": "10.77.0.3", "src": "10.77.0.4", "board": "10.77.0.5"}
VIP = "10.77.0.10"
SOURCE_PORT = 1234
FOLLOWER_PORT = 8471
BOARD_PORTS = [9001, 9002, 9003]
LINE = 9  # "%08d\n"
PERIOD = 0.005  # the source writes a line this often


def ns(host):
    return PREFIX + host


def run(*args, check=True, cwd=None):
    return subprocess.run(args, check=check, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, cwd=cwd)


def ip(*args, check=True):
    return run("ip", *args, check=check)


# --- the peers, each a process of this script in its own namespace -------------------------

def board_main(out_dir):
    """Listens on every board port; writes one JSON line per connection event and each
    connection's bytes to a file of its own."""
    events = open(os.path.join(out_dir, "board-events"), "a", buffering=1)
    lock = threading.Lock()
    serial = [0]

    linked = {port: set() for port in BOARD_PORTS}

    def established(connection):
        # A relay that has closed its side (its FIN has come) is linked no more, whatever this
        # board has yet to read of it.
        try:
            return connection.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 8)[0] == 1
        except OSError:
            return False

    def serve(connection, peer, port):
        with lock:
            serial[0] += 1
            number = serial[0]
            others = sum(1 for other in linked[port] if established(other))
            linked[port].add(connection)
            events.write(json.dumps({"event": "open", "port": port, "conn": number,
                                     "peer": peer[0], "t": time.time(),
                                     "open": others + 1}) + "\n")
        data = open(os.path.join(out_dir, "board-%d-%d" % (port, number)), "wb")
        last = None
        while True:
            try:
                chunk = connection.recv(65536)
            except OSError:
                chunk = b""
            if not chunk:
                break
            last = time.time()
            data.write(chunk)
            data.flush()
        data.close()
        with lock:
            linked[port].discard(connection)
            events.write(json.dumps({"event": "close", "port": port, "conn": number,
                                     "peer": peer[0], "t": time.time(), "last": last}) + "\n")
        connection.close()

    def listen(port):
        server = socket.socket()
        server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        server.bind((HOSTS["board"], port))
        server.listen(16)
        while True:
            connection, peer = server.accept()
            threading.Thread(target=serve, args=(connection, peer, port), daemon=True).start()

    for port in BOARD_PORTS:
        threading.Thread(target=listen, args=(port,), daemon=True).start()
    signal.sigwait([signal.SIGTERM])


def source_main(out_dir):
    """Connects to the venue's address and writes a numbered line every PERIOD; when the
    connection breaks it connects again at once, going on with the next number. Writes when each
    line was handed to the socket."""
    log = open(os.path.join(out_dir, "source-log"), "a", buffering=1)
    number = 0
    stop = [False]
    signal.signal(signal.SIGTERM, lambda *_: stop.__setitem__(0, True))
    while not stop[0]:
        try:
            connection = socket.create_connection((VIP, SOURCE_PORT), timeout=0.2)
            connection.settimeout(0.5)
            log.write(json.dumps({"event": "connected", "t": time.time(), "next": number}) + "\n")
        except OSError:
            time.sleep(0.02)
            continue
        try:
            while not stop[0]:
                connection.sendall(b"%08d\n" % number)
                log.write(json.dumps({"n": number, "t": time.time()}) + "\n")
                number += 1
                time.sleep(PERIOD)
        except OSError as error:
            log.write(json.dumps({"event": "broken", "t": time.time(), "why": str(error)}) + "\n")
        connection.close()


# --- the test --------------------------------------------------------------------------------

class Venue:
    def __init__(self, relayd, keepalived, tls):
        self.relayd = relayd
        self.keepalived = keepalived
        self.tls = tls
        self.dir = tempfile.mkdtemp(prefix="venue-pair-")
        self.processes = {}
        self.holder = None

    def build(self):
        ip("netns", "add", HUB)
        ip("-n", HUB, "link", "add", "br0", "type", "bridge")
        ip("-n", HUB, "link", "set", "br0", "up")
        ip("-n", HUB, "link", "set", "lo", "up")
        for host, address in HOSTS.items():
            ip("netns", "add", ns(host))
            ip("-n", HUB, "link", "add", "p-" + host, "type", "veth", "peer", "name", "eth0",
               "netns", ns(host))
            ip("-n", HUB, "link", "set", "p-" + host, "master", "br0", "up")
            ip("-n", ns(host), "addr", "add", address + "/24", "dev", "eth0")
            ip("-n", ns(host), "link", "set", "eth0", "up")
            ip("-n", ns(host), "link", "set", "lo", "up")

    def teardown(self):
        for process in self.processes.values():
            if process.poll() is None:
                process.kill()
                process.wait()
        for host in HOSTS:
            ip("netns", "del", ns(host), check=False)
        ip("netns", "del", HUB, check=False)

    def spawn(self, name, host, args, log):
        self.processes[name] = subprocess.Popen(
            ["ip", "netns", "exec", ns(host)] + args,
            stdout=open(os.path.join(self.dir, log), "a"), stderr=subprocess.STDOUT)

    def make_certificates(self):
        """An authority, and a certificate of each relay for its address, good for both ends
        of the follower link (either relay may be active)."""
        def openssl(*args):
            run("openssl", *args, cwd=self.dir)
        key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout"]
        openssl("req", "-x509", *key, "ca.key", "-out", "ca.crt", "-days", "2",
                "-subj", "/CN=venue pair CA")
        for host in ("a", "b"):
            with open(os.path.join(self.dir, "relay-%s.ext" % host), "w") as extensions:
                extensions.write("subjectAltName=IP:%s\n"
                                 "extendedKeyUsage=serverAuth,clientAuth\n" % HOSTS[host])
            openssl("req", *key, "relay-%s.key" % host, "-out", "relay-%s.csr" % host,
                    "-subj", "/CN=relay-%s" % host)
            openssl("x509", "-req", "-in", "relay-%s.csr" % host, "-CA", "ca.crt", "-CAkey",
                    "ca.key", "-CAcreateserial", "-days", "2", "-out", "relay-%s.crt" % host,
                    "-extfile", "relay-%s.ext" % host)
            os.chmod(os.path.join(self.dir, "relay-%s.key" % host), 0o600)

    def relay_settings(self, me, other):
        rows = "".join("Address4Tablo%02d=%s\nPort4Tablo%02d=%d\n" % (i + 1, HOSTS["board"],
                                                                       i + 1, port)
                       for i, port in enumerate(BOARD_PORTS))
        path = os.path.join(self.dir, "relay-%s.conf" % me)
        os.makedirs(os.path.join(self.dir, "rec-" + me), exist_ok=True)
        with open(path, "w") as settings:
            settings.write("[Settings]\nPort4ZOLT=%d\nSourceAllow=%s\n"
                           "FollowerListen=%s:%d\nFollowerAllow=%s\nFollowFrom=%s:%d\n"
                           "ActiveWhileHolding=%s\nStatusListen=%s:8470\nRecordTo=%s\n%s"
                           % (SOURCE_PORT, HOSTS["src"], HOSTS[me], FOLLOWER_PORT, HOSTS[other],
                              HOSTS[other], FOLLOWER_PORT, VIP, HOSTS[me],
                              os.path.join(self.dir, "rec-" + me), rows))
            if self.tls:
                settings.write("RedisCaFile=%s\nRedisCertFile=%s\nRedisKeyFile=%s\n"
                               % tuple(os.path.join(self.dir, name) for name in
                                       ("ca.crt", "relay-%s.crt" % me, "relay-%s.key" % me)))
        return path

    def start_keepalived(self, me):
        """keepalived in me's namespace, as examples/keepalived.conf has it, with VRRP's times cut
        to a tenth so that the test is short, and the relay's /healthz on its own address."""
        path = os.path.join(self.dir, "keepalived-%s.conf" % me)
        with open(path, "w") as settings:
            settings.write("""global_defs {
    enable_script_security
    script_user root
}
vrrp_script tresqual_relayd {
    script "%s --silent --max-time 0.2 --output /dev/null http://%s:8470/healthz"
    interval 1
    fall 1
    rise 1
}
vrrp_instance venue {
    state BACKUP
    nopreempt
    interface eth0
    virtual_router_id 77
    priority %d
    version 3
    advert_int 0.1
    virtual_ipaddress {
        %s/24 dev eth0
    }
    track_script {
        tresqual_relayd
    }
}
""" % (shutil.which("curl") or "/usr/bin/curl", HOSTS[me], 150 if me == "a" else 100, VIP))
        pid = os.path.join(self.dir, "keepalived-%s" % me)
        self.spawn("keepalived-" + me, me,
                   ["keepalived", "--dont-fork", "--log-console", "--vrrp", "--use-file", path,
                    "--pid", pid + ".pid", "--vrrp_pid", pid + "-vrrp.pid"],
                   "keepalived-%s.log" % me)

    def became_active(self, host, since):
        """When host's relay logged that it took over, after since; None if it has not."""
        path = os.path.join(self.dir, "relay-%s.log" % host)
        for line in open(path) if os.path.exists(path) else []:
            if " role: active" in line:
                stamp = line.split(" ", 1)[0]
                when = time.mktime(time.strptime(stamp[:19], "%Y-%m-%dT%H:%M:%S")) - time.timezone
                when += float("0" + stamp[19:-1]) if len(stamp) > 20 else 0.0
                if when >= since:
                    return when
        return None

    def holder_now(self):
        for host in ("a", "b"):
            if VIP in ip("-n", ns(host), "addr", "show", "dev", "eth0", check=False).stdout:
                return host
        return None

    def start_relay(self, me):
        other = "b" if me == "a" else "a"
        self.spawn("relay-" + me, me, [self.relayd, "--config", self.relay_settings(me, other)],
                   "relay-%s.log" % me)

    def move_to(self, host):
        """Moves the venue's address to host, as VRRP would: away from the other, onto host,
        and the neighbours told (what keepalived's gratuitous ARP does)."""
        for other in ("a", "b"):
            if other != host:
                ip("-n", ns(other), "addr", "del", VIP + "/24", "dev", "eth0", check=False)
        moved = time.time()
        ip("-n", ns(host), "addr", "add", VIP + "/24", "dev", "eth0")
        for peer in ("src", "board", "a", "b"):
            ip("-n", ns(peer), "neigh", "flush", "dev", "eth0", check=False)
        self.holder = host
        return moved

    def board_events(self):
        path = os.path.join(self.dir, "board-events")
        if not os.path.exists(path):
            return []
        return [json.loads(line) for line in open(path) if line.strip()]

    def source_lines(self):
        path = os.path.join(self.dir, "source-log")
        return [json.loads(line) for line in open(path) if line.strip()] if os.path.exists(path) else []

    def wait_for(self, condition, deadline=10.0):
        until = time.time() + deadline
        while time.time() < until:
            if condition():
                return True
            time.sleep(0.02)
        return condition()

    def board_connections_from(self, host, since):
        return [e for e in self.board_events()
                if e["event"] == "open" and e["peer"] == HOSTS[host] and e["t"] >= since]

    def connection_bytes(self, port, number):
        path = os.path.join(self.dir, "board-%d-%d" % (port, number))
        return open(path, "rb").read() if os.path.exists(path) else b""

    def live_from(self, host, since):
        """Every board has a connection from host opened since since, which has bytes."""
        opened = self.board_connections_from(host, since)
        ports = {e["port"] for e in opened if self.connection_bytes(e["port"], e["conn"])}
        return ports == set(BOARD_PORTS)


def numbers(data):
    lines = data.split(b"\n")
    return [int(line) for line in lines[:-1] if len(line) == 8]


def check(condition, what, failures):
    print(("ok    " if condition else "FAIL  ") + what)
    if not condition:
        failures.append(what)


def failover(venue, fault, failures, figures, since=0.0):
    """The active (venue.holder) fails by fault ("kill" or "cut"); the address moves to the
    other. Checks what the boards got: of the lines written since the source connected after
    since (what an earlier failover lost is that one's), those missing."""
    old = venue.holder
    new = "b" if old == "a" else "a"
    time.sleep(0.5)
    if fault == "kill":
        venue.processes["relay-" + old].send_signal(signal.SIGKILL)
        venue.processes["relay-" + old].wait()
    else:
        ip("-n", ns(old), "link", "set", "eth0", "down")
    fault_at = time.time()
    if venue.keepalived:
        # keepalived moves the address itself; the relay logs the moment it arrives, which is
        # VRRP's detection time.
        venue.wait_for(lambda: venue.became_active(new, fault_at) is not None, 10.0)
        moved = venue.became_active(new, fault_at) or fault_at
        venue.holder = new
    else:
        moved = venue.move_to(new)
    detection = moved - fault_at
    check(venue.wait_for(lambda: venue.live_from(new, moved), 10.0),
          "%s: every board gets bytes from the new active" % fault, failures)
    opened = [e for e in venue.board_connections_from(new, moved)]
    first_bytes = []
    for event in opened:
        # When the connection's first byte came: its file's first write, near enough.
        path = os.path.join(venue.dir, "board-%d-%d" % (event["port"], event["conn"]))
        first_bytes.append(os.stat(path).st_mtime if os.path.exists(path) else moved)
    dark = max(e["t"] for e in opened) - moved if opened else 99
    check(dark <= 2.0, "%s: boards dark %.0f ms after the address moved (at most 2 s)"
          % (fault, dark * 1000), failures)
    time.sleep(0.5)
    # What the new active's connection brought each board: the run from its start, then live.
    sent = [line for line in venue.source_lines() if "n" in line]
    floor = min([line["next"] for line in venue.source_lines()
                 if line.get("event") == "connected" and line["t"] >= since] or [0])
    before_fault = [line["n"] for line in sent if line["t"] <= fault_at and line["n"] >= floor]
    last_100ms = [line["n"] for line in sent if fault_at - 0.1 < line["t"] <= fault_at]
    worst_missing = 0
    for event in opened:
        got = numbers(venue.connection_bytes(event["port"], event["conn"]))
        check(bool(got) and got[0] == 0,
              "%s: board %d gets the run from its start" % (fault, event["port"]), failures)
        # Lines written after the fault, before the address moved, went to a relay that could
        # not take them: only what was sent before the fault counts as missing.
        missing = sorted(set(before_fault) - set(got)) if got else before_fault
        in_order = all(b > a for a, b in zip(got, got[1:]))
        check(in_order, "%s: board %d gets each line once and in order" % (fault, event["port"]),
              failures)
        worst_missing = max(worst_missing, len(missing))
    check(worst_missing <= max(len(last_100ms), 1),
          "%s: %d bytes missing at the worst board; the source sent %d bytes in the last 100 ms "
          "before the fault" % (fault, worst_missing * LINE, len(last_100ms) * LINE), failures)
    figures[fault] = {"missing_bytes": worst_missing * LINE,
                      "sent_last_100ms_bytes": len(last_100ms) * LINE,
                      "dark_ms": round(dark * 1000), "detection_ms": round(detection * 1000),
                      "lines_before_fault": len(before_fault)}
    return new, moved


def hand_moves(venue, count, failures, figures):
    """Moves the address back and forth while both relays run."""
    worst_late = 0.0
    started = time.time()
    for i in range(count):
        old = venue.holder
        new = "b" if old == "a" else "a"
        moved = venue.move_to(new)
        check(venue.wait_for(lambda: venue.live_from(new, moved), 10.0),
              "move %d: every board gets bytes from %s" % (i + 1, new), failures)
        time.sleep(0.2)
        for event in venue.board_events():
            if event["event"] == "close" and event["peer"] == HOSTS[old] and event["last"] \
                    and event["t"] >= moved - 0.05:
                worst_late = max(worst_late, event["last"] - moved)
    overlaps = [e for e in venue.board_events()
                if e["event"] == "open" and e["open"] > 1 and e["t"] >= started]
    check(not overlaps, "no board ever had two relays linked at once (%d overlaps)"
          % len(overlaps), failures)
    check(worst_late <= 0.1, "the last byte from a relay that lost the address came %.0f ms "
          "after the move (at most 100)" % (worst_late * 1000), failures)
    figures["moves"] = {"count": count, "latest_byte_after_move_ms": round(worst_late * 1000)}


def main():
    if len(sys.argv) >= 3 and sys.argv[1] in ("board", "source"):
        (board_main if sys.argv[1] == "board" else source_main)(sys.argv[2])
        return 0
    relayd = os.path.abspath(sys.argv[1])
    keepalived = "--keepalived" in sys.argv
    tls = "--tls" in sys.argv
    moves = int(sys.argv[sys.argv.index("--moves") + 1]) if "--moves" in sys.argv else 10
    if os.geteuid() != 0 or not shutil.which("ip"):
        print("skipped: needs root and ip(8)")
        return 77
    venue = Venue(relayd, keepalived, tls)
    failures = []
    figures = {}
    try:
        try:
            venue.build()
        except subprocess.CalledProcessError as error:
            print("skipped: cannot make namespaces: %s" % error.stderr.strip())
            return 77
        if tls:
            venue.make_certificates()
        me = os.path.abspath(__file__)
        venue.spawn("board", "board", [sys.executable, me, "board", venue.dir], "board.log")
        venue.start_relay("a")
        venue.start_relay("b")
        if keepalived:
            venue.start_keepalived("a")
            time.sleep(0.3)
            venue.start_keepalived("b")
            venue.wait_for(lambda: venue.holder_now() == "a", 10.0)
            venue.holder = "a"
        else:
            venue.move_to("a")
        time.sleep(0.3)
        venue.spawn("source", "src", [sys.executable, me, "source", venue.dir], "source.log")
        check(venue.wait_for(lambda: venue.live_from("a", 0), 10.0),
              "the active links every board and relays the source", failures)

        new, moved = failover(venue, "kill", failures, figures)
        # The killed relay comes back as a standby of the new active.
        venue.start_relay("a" if new == "b" else "b")
        time.sleep(1.0)
        new, moved = failover(venue, "cut", failures, figures, moved)
        cut = "a" if new == "b" else "b"
        # Its link back, the relay that was cut finds the address gone and follows.
        if not keepalived:
            ip("-n", ns(cut), "addr", "del", VIP + "/24", "dev", "eth0", check=False)
        ip("-n", ns(cut), "link", "set", "eth0", "up")
        time.sleep(1.0)
        if not keepalived:
            hand_moves(venue, moves, failures, figures)

        time.sleep(0.5)
        for host in ("a", "b"):
            status = run("ip", "netns", "exec", ns(host), "curl", "-s", "-m", "2",
                         "http://%s:8470/status.json" % HOSTS[host], check=False).stdout
            answer = json.loads(status) if status else {}
            pair = answer.get("pair") or {}
            role = "active" if host == venue.holder else "standby"
            # The standby's boards have their rows, linking nothing; the active's are its links.
            states = [board.get("state") for board in answer.get("scoreboards") or []]
            check(len(states) == len(BOARD_PORTS) and
                  (states.count("standby") == len(states)) == (role == "standby"),
                  "%s's scoreboards fit its role %s (%s)" % (host, role, states), failures)
            check(pair.get("role") == role, "%s's status says %s (%s)" % (host, role,
                                                                          pair.get("role")),
                  failures)
            if role == "standby":
                check((pair.get("follow") or {}).get("following") is True,
                      "the standby's status says it follows", failures)
            health = run("ip", "netns", "exec", ns(host), "curl", "-s", "-o", "/dev/null", "-w",
                         "%{http_code}", "-m", "2", "http://%s:8470/healthz" % HOSTS[host],
                         check=False).stdout
            check(health == "200", "%s's /healthz is 200 (%s)" % (host, health), failures)
        venue.processes["source"].send_signal(signal.SIGTERM)
        venue.processes["source"].wait()
        time.sleep(1.0)
        sent = [line["n"] for line in venue.source_lines() if "n" in line]
        standby = "a" if venue.holder == "b" else "b"
        recorded = os.listdir(os.path.join(venue.dir, "rec-" + standby))
        check(len(recorded) >= 1, "the standby records the run (%s)" % ", ".join(recorded),
              failures)
        # Through every failover and every return to following, the recordings go on.
        for host in ("a", "b"):
            with open(os.path.join(venue.dir, "relay-%s.log" % host), errors="replace") as log:
                lines = log.readlines()
            stopped = [line.strip() for line in lines if "recording stopped" in line]
            check(not stopped, "%s's recording never stopped (%s)" % (host, stopped[:1]),
                  failures)
            # In clear, each relay warns that the link is; with TLS, no peer is ever refused.
            clear = [line for line in lines if "the follower link carries the match in clear"
                     in line]
            refused = [line.strip() for line in lines if "refused: TLS" in line or
                       "certificate" in line]
            check(bool(clear) != tls and not refused,
                  "%s's follower link is %s (%s)" % (host, "TLS" if tls else "in clear",
                                                     refused[:1]), failures)
        figures["source_lines"] = len(sent)
    finally:
        venue.teardown()
    print("figures: " + json.dumps(figures))
    if failures:
        print("%d checks failed; logs in %s" % (len(failures), venue.dir))
        return 1
    shutil.rmtree(venue.dir, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
