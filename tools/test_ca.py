#!/usr/bin/env python3
"""A certificate authority for tests: `make_ca(dir)` writes ca.pem (the CA's
certificate) and, for the names given, server.pem and server.key signed by
it. Uses the openssl command; nothing leaves the directory."""
import os
import subprocess
import sys


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_ca(directory, names=("localhost", "127.0.0.1"), prefix="server"):
    """Returns (ca.pem, PREFIX.pem, PREFIX.key) paths in `directory`."""
    os.makedirs(directory, exist_ok=True)
    ca, ca_key = os.path.join(directory, "ca.pem"), os.path.join(directory, "ca.key")
    if not os.path.exists(ca):
        _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "3650",
                 "-subj", "/CN=kit test CA", "-keyout", ca_key, "-out", ca, cwd=directory)
    cert, key = os.path.join(directory, prefix + ".pem"), os.path.join(directory, prefix + ".key")
    csr, ext = os.path.join(directory, prefix + ".csr"), os.path.join(directory, prefix + ".ext")
    alt = ",".join(("IP:" if n.replace(".", "").isdigit() or ":" in n else "DNS:") + n for n in names)
    with open(ext, "w") as f:
        f.write(f"subjectAltName={alt}\nbasicConstraints=CA:FALSE\n")
    _openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={names[0]}",
             "-keyout", key, "-out", csr, cwd=directory)
    _openssl("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
             "-days", "3650", "-extfile", ext, "-out", cert, cwd=directory)
    return ca, cert, key


def test_cas(prefix):
    """A fresh directory with a test CA and its server certificate, and a
    second CA that signed nothing there: (ca.pem, server.pem, server.key,
    other ca.pem)."""
    import tempfile
    certs = tempfile.mkdtemp(prefix=prefix)
    ca, cert, key = make_ca(certs)
    return ca, cert, key, make_ca(os.path.join(certs, "other"))[0]


if __name__ == "__main__":
    print(make_ca(sys.argv[1], tuple(sys.argv[2:]) or ("localhost", "127.0.0.1")))
