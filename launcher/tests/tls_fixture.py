"""Throwaway certificates for the HTTPS tests, made with the openssl command.

TestCA(dir) creates a certificate authority in dir; issue() signs a server
certificate with it. Nothing here is trusted anywhere until a test names the
authority's certificate (SSL_CERT_FILE natively, the Wine prefix's root
store for the Windows build).
"""

import os
import subprocess


def _openssl(*args, cwd):
    subprocess.run(["openssl"] + list(args), cwd=cwd, check=True, capture_output=True)


class TestCA:
    def __init__(self, directory, name):
        self.dir = directory
        self.name = name
        os.makedirs(directory, exist_ok=True)
        self.key = os.path.join(directory, name + ".key")
        self.cert = os.path.join(directory, name + ".pem")
        self.der = os.path.join(directory, name + ".der")
        _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                 "-keyout", self.key, "-out", self.cert, "-days", "2", "-subj", "/CN=" + name,
                 "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=directory)
        _openssl("x509", "-in", self.cert, "-outform", "DER", "-out", self.der, cwd=directory)
        # `openssl ca` keeps its records in files; it is the one command of
        # OpenSSL 3.0 that can give a certificate a validity in the past.
        self._db = os.path.join(directory, name + "-db")
        os.makedirs(self._db, exist_ok=True)
        open(os.path.join(self._db, "index.txt"), "w").close()
        with open(os.path.join(self._db, "serial"), "w") as f:
            f.write("1000\n")
        self._conf = os.path.join(directory, name + ".cnf")
        with open(self._conf, "w") as f:
            f.write("[ca]\ndefault_ca = test\n[test]\n"
                    "database = %(db)s/index.txt\nserial = %(db)s/serial\nnew_certs_dir = %(db)s\n"
                    "certificate = %(cert)s\nprivate_key = %(key)s\n"
                    "default_md = sha256\npolicy = any\nunique_subject = no\ncopy_extensions = none\n"
                    "[any]\ncommonName = supplied\n"
                    % {"db": self._db, "cert": self.cert, "key": self.key})

    def issue(self, name, hosts, start=None, end=None, days=2):
        """A server certificate (certificate, key) for the given host names and
        IP addresses. start/end ("YYYYMMDDHHMMSSZ") set its validity."""
        key = os.path.join(self.dir, name + ".key")
        csr = os.path.join(self.dir, name + ".csr")
        cert = os.path.join(self.dir, name + ".pem")
        ext = os.path.join(self.dir, name + ".ext")
        san = ",".join(("IP:" if h.replace(".", "").isdigit() else "DNS:") + h for h in hosts)
        with open(ext, "w") as f:
            f.write("basicConstraints = critical,CA:FALSE\nkeyUsage = critical,digitalSignature\n"
                    "extendedKeyUsage = serverAuth\nsubjectAltName = %s\n" % san)
        _openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                 "-keyout", key, "-out", csr, "-subj", "/CN=" + hosts[0], cwd=self.dir)
        validity = ["-days", str(days)] if start is None else ["-startdate", start, "-enddate", end]
        _openssl("ca", "-batch", "-notext", "-config", self._conf, "-in", csr, "-out", cert, "-extfile", ext,
                 *validity, cwd=self.dir)
        return cert, key
