#!/usr/bin/python3
"""The update tests' HTTPS server: a test CA and leaves made with the openssl
command, three servers on 127.0.0.1 and a behaviour per path.

    update_server.py DIR [--manifest FILE] [--files DIR] [--pace SECONDS]
        Makes DIR/ca.pem and the leaves (once), starts the servers and prints
        one line "good=PORT other=PORT self=PORT". Ends when its standard
        input ends (the test closed it or went away). With --pace, a file
        from --files is sent evenly over about that many seconds, so that a
        person can watch the download (tools/update-demo).
    update_server.py --emit N FILE
        Writes the N bytes a "body N" path serves to FILE and prints their
        SHA-256.

Servers: "good" has a leaf from the test CA naming updates.pravik.test,
www.updates.pravik.test and evil.test; "other" one from the same CA naming
only other.test; "self" a self-signed leaf naming updates.pravik.test.

Paths are words separated by "/" (or, below /dl/<app>/, by blanks in the file
name without ".tar.zst", from the first of these words on):
    body N          200, Content-Length N, N bytes
    nolen N         200, no length, N bytes, then the connection closes
    len A N         200, Content-Length A, N bytes, then the connection closes
    stall N         200, no length, N bytes, then silence
    lenstall A N    200, Content-Length A, N bytes, then silence
    silent          nothing at all after the request
    drip N          200, no length, one byte every 0.1 s, N bytes
    status C        status C
    redir K REST    302 to REST on the address kind K: www same http evil
                    upper userinfo ip relative, or none (no Location)
    hops N REST     N redirects, then REST
/update/v1 needs a query t=<digits> and "Cache-Control: no-cache" (else 400)
and serves the --manifest file (else "manifest t=<t>"); while a file named
like it plus ".cut" holds a number N, only its first N bytes go out under
the whole length, then silence; while one named like it plus ".drip" is
there, it goes out without a length, one byte every 0.1 s. /dl/<app>/<name>
serves <name> from --files when it is there.
"""
import hashlib
import http.server
import os
import random
import re
import select
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

HOST = "updates.pravik.test"
CHUNK = 65536
QUIET_LIMIT = 120  # seconds a silent connection is held at most


def payload(n):
    """The bytes of "body N": the same for every request of that size."""
    rng = random.Random(n)
    left = n
    while left > 0:
        k = min(CHUNK, left)
        yield rng.randbytes(k)
        left -= k


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_leaf(d, name, names):
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", *ec, "-keyout", name + ".key", "-out", name + ".csr",
            "-subj", "/CN=" + names[0], cwd=d)
    with open(os.path.join(d, name + ".ext"), "w") as f:
        f.write("subjectAltName=" + ",".join("DNS:" + n for n in names) + "\n")
        f.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "2", "-out", name + ".pem",
            "-extfile", name + ".ext", cwd=d)


def make_certs(d):
    if os.path.exists(os.path.join(d, "self.pem")):
        return
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=Pravik Update Test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=d)
    make_leaf(d, "good", [HOST, "www." + HOST, "evil.test"])
    make_leaf(d, "other", ["other.test"])
    openssl("req", "-x509", *ec, "-keyout", "self.key", "-out", "self.pem", "-days", "2",
            "-subj", "/CN=" + HOST, "-addext", "subjectAltName=DNS:" + HOST, cwd=d)


REDIRECTS = {
    "www": "https://www." + HOST + "/",
    "same": "https://" + HOST + "/",
    "http": "http://" + HOST + "/",
    "evil": "https://evil.test/",
    "upper": "https://" + HOST.upper() + "/",
    "userinfo": "https://" + HOST + "@evil.test/",
    "ip": "https://127.0.0.1/",
    "relative": "/",
}


MODES = {"body", "nolen", "len", "stall", "lenstall", "silent", "drip", "status", "redir", "hops"}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    manifest = None
    files = None
    pace = 0.0

    def log_message(self, *args):
        pass

    def head(self, status, length=None, close=False):
        self.send_response(status)
        if length is not None:
            self.send_header("Content-Length", str(length))
        if length is None or close:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()

    def send(self, data):
        try:
            self.wfile.write(data)
            self.wfile.flush()
            return True
        except OSError:
            return False

    def send_paced(self, data):
        if not self.pace:
            return self.send(data)
        gap = self.pace * CHUNK / max(len(data), 1)
        for at in range(0, len(data), CHUNK):
            if not self.send(data[at:at + CHUNK]):
                return False
            time.sleep(gap)
        return True

    def quiet(self):
        """Holds the connection without a byte until the client leaves."""
        self.wfile.flush()
        select.select([self.connection], [], [], QUIET_LIMIT)
        self.close_connection = True

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/update/v1":
            return self.manifest_request(url.query)
        words = [w for w in url.path.split("/") if w]
        if len(words) == 3 and words[0] == "dl":
            name = urllib.parse.unquote(words[2])
            if self.files and os.path.isfile(os.path.join(self.files, name)):
                with open(os.path.join(self.files, name), "rb") as f:
                    data = f.read()
                self.head(200, len(data))
                return self.send_paced(data)
            words = name[:-len(".tar.zst")].split(" ") if name.endswith(".tar.zst") else []
            # "Pravik Image body 100.tar.zst": the words from the first mode on
            while words and words[0] not in MODES:
                words.pop(0)
        self.serve(words)

    def manifest_request(self, query):
        m = re.fullmatch(r"t=([0-9]+)", query)
        if not m or self.headers.get("Cache-Control") != "no-cache":
            self.head(400, 0)
            return
        if self.manifest:
            with open(self.manifest, "rb") as f:
                data = f.read()
        else:
            data = ("manifest t=" + m.group(1)).encode()
        if self.manifest and os.path.isfile(self.manifest + ".drip"):
            self.head(200)
            for b in data:
                if not self.send(bytes([b])):
                    return
                time.sleep(0.1)
            return
        cut = self.manifest and os.path.isfile(self.manifest + ".cut")
        if cut:
            with open(self.manifest + ".cut") as f:
                cut = int(f.read())
        self.head(200, len(data))
        self.send(data[:cut] if cut else data)
        if cut:
            self.quiet()

    def serve(self, w):
        mode, args = (w[0], w[1:]) if w else ("", [])
        num = [int(a) for a in args if a.isdigit()]
        if mode == "body":
            self.head(200, num[0])
            for part in payload(num[0]):
                if not self.send(part):
                    return
        elif mode in ("nolen", "len", "stall", "lenstall"):
            self.head(200, num[0] if mode in ("len", "lenstall") else None, close=True)
            for part in payload(num[-1]):
                if not self.send(part):
                    return
            if mode in ("stall", "lenstall"):
                self.quiet()
        elif mode == "silent":
            self.quiet()
        elif mode == "drip":
            self.head(200)
            for b in next(payload(num[0]), b""):
                if not self.send(bytes([b])):
                    return
                time.sleep(0.1)
        elif mode == "status":
            self.head(num[0], 3)
            self.send(b"no\n")
        elif mode == "redir":
            self.redirect(args[0], "/".join(args[1:]))
        elif mode == "hops":
            rest = "/".join(args[1:])
            if num[0] == 0:
                return self.serve(args[1:])
            self.redirect("same", "hops/%d/%s" % (num[0] - 1, rest))
        else:
            self.head(404, 0)

    def redirect(self, kind, rest):
        self.send_response(302)
        if kind in REDIRECTS:
            self.send_header("Location", REDIRECTS[kind] + rest)
        self.send_header("Content-Length", "6")
        self.end_headers()
        self.send(b"moved\n")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that refuse a certificate or hang up are expected


def start(d, name):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    ctx.load_cert_chain(os.path.join(d, name + ".pem"), os.path.join(d, name + ".key"))
    srv = Server(("127.0.0.1", 0), Handler)
    # The handshake happens on the handler's thread, not in accept().
    srv.socket = ctx.wrap_socket(srv.socket, server_side=True, do_handshake_on_connect=False)
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    return srv


def main(argv):
    if len(argv) == 4 and argv[1] == "--emit":
        h = hashlib.sha256()
        with open(argv[3], "wb") as f:
            for part in payload(int(argv[2])):
                f.write(part)
                h.update(part)
        print(h.hexdigest())
        return 0
    d = argv[1]
    opts = dict(zip(argv[2::2], argv[3::2]))
    Handler.manifest = opts.get("--manifest")
    Handler.files = opts.get("--files")
    Handler.pace = float(opts.get("--pace", 0))
    make_certs(d)
    servers = {n: start(d, n) for n in ("good", "other", "self")}
    print(" ".join("%s=%d" % (n, s.server_address[1]) for n, s in servers.items()), flush=True)
    sys.stdin.read()  # until the test ends
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
