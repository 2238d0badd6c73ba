"""Static release servers for the script tests: a small threaded HTTP server
that answers "Range: bytes=N-" requests, and real nginx."""

import functools
import http.server
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time


class _RangeHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def send_head(self):
        self.server.owner.record(self.path, self.headers.get("Range"))
        rng = self.headers.get("Range", "")
        path = self.translate_path(self.path)
        if not rng.startswith("bytes=") or not os.path.isfile(path):
            return super().send_head()
        start = int(rng[len("bytes="):].rstrip("-"))
        size = os.path.getsize(path)
        f = open(path, "rb")
        f.seek(start)
        self.send_response(206)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Range", "bytes %d-%d/%d" % (start, size - 1, size))
        self.send_header("Content-Length", str(size - start))
        self.end_headers()
        return f


class _QuietServer(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        # A client that hangs up mid-answer (a killed launcher) is expected here.
        pass


class PythonServer:
    """Serves root; records (path, Range header) of every GET and can slow
    every answer down by `delay` seconds."""

    def __init__(self, root, delay=0.0):
        handler = functools.partial(_RangeHandler, directory=root)
        self.delay = delay
        self.requests = []
        self._lock = threading.Lock()
        self.httpd = _QuietServer(("127.0.0.1", 0), handler)
        self.httpd.owner = self
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()
        self.url = "http://127.0.0.1:%d" % self.httpd.server_address[1]

    def record(self, path, rng):
        with self._lock:
            self.requests.append((path, rng))
        if self.delay:
            time.sleep(self.delay)

    def chunk_requests(self):
        with self._lock:
            return [r for r in self.requests if r[0].startswith("/chunks/")]

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def _has_ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Nginx:
    """nginx in the foreground as the calling user, serving root on loopback.

    With tls=(certificate, key) it serves HTTPS on `port` (a free one when
    not given); `locations` adds configuration to that server, and
    `plain=True` serves the same root over HTTP on a second port as well
    (`plain_url`, which replaces @PLAIN_URL@ in `locations`)."""

    def __init__(self, root, port=None, tls=None, locations="", plain=False):
        binary = shutil.which("nginx") or "/usr/sbin/nginx"
        self.dir = tempfile.mkdtemp(prefix="corvanthiel-nginx-")
        self.port = port or _free_port()
        conf = os.path.join(self.dir, "nginx.conf")
        temp = "\n".join("  %s_temp_path %s/%s;" % (k, self.dir, k)
                         for k in ["client_body", "proxy", "fastcgi", "uwsgi", "scgi"])
        root = os.path.abspath(root)
        if tls:
            # "localhost" may name either loopback address.
            listen = "listen 127.0.0.1:%d ssl; ssl_certificate %s; ssl_certificate_key %s;" % (
                self.port, os.path.abspath(tls[0]), os.path.abspath(tls[1]))
            if _has_ipv6_loopback():
                listen += " listen [::1]:%d ssl;" % self.port
        else:
            listen = "listen 127.0.0.1:%d;" % self.port
        self.plain_port = _free_port() if plain else None
        self.plain_url = "http://127.0.0.1:%d" % self.plain_port if plain else None
        if plain:
            locations = locations.replace("@PLAIN_URL@", self.plain_url)
        servers = "  server { %s root %s; %s }\n" % (listen, root, locations)
        if plain:
            servers += "  server { listen 127.0.0.1:%d; root %s; }\n" % (self.plain_port, root)
        with open(conf, "w") as f:
            f.write("daemon off;\nmaster_process off;\nworker_processes 1;\npid %s/nginx.pid;\n"
                    "error_log %s/error.log;\nevents { worker_connections 256; }\n"
                    "http {\n  access_log off;\n  default_type application/octet-stream;\n%s\n%s}\n"
                    % (self.dir, self.dir, temp, servers))
        self.proc = subprocess.Popen([binary, "-q", "-e", os.path.join(self.dir, "error.log"), "-p", self.dir,
                                      "-c", conf], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        for port in [self.port] + ([self.plain_port] if plain else []):
            for _ in range(200):
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=1).close()
                    break
                except OSError:
                    if self.proc.poll() is not None:
                        with open(os.path.join(self.dir, "error.log")) as log:
                            raise RuntimeError("nginx exited: " + log.read())
                    time.sleep(0.025)
        self.url = "%s://127.0.0.1:%d" % ("https" if tls else "http", self.port)

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)
