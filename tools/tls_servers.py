"""Real servers with TLS for the tests, with certificates of a test CA
(tools/test_ca.py): dovecot with POP3 over TLS from the first byte and STLS,
aiosmtpd with STARTTLS (or TLS from the first byte) and AUTH PLAIN and
LOGIN, and INN's reader nnrpd with STARTTLS or TLS from the first byte and
AUTHINFO required (the articles of a news server of tools/private_inn.py);
dovecot with SASL (SCRAM-SHA-256, PLAIN, LOGIN, and OAUTHBEARER and
XOAUTH2 through a token introspection server of its own) for POP3 and
submission. Run as `tls_servers.py smtp ...` it is the SMTP server itself."""
import os
import shutil
import ssl
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from local_servers import Dovecot, Smtpd, free_port, wait_port  # noqa: E402


class TlsDovecot(Dovecot):
    """POP3 with STLS on `port` (a login only inside TLS) and TLS from the
    first byte on `tls_port`."""

    def __init__(self, cert, key, user=Dovecot.USER, password=Dovecot.PASSWORD):
        self.tls_port = free_port()
        super().__init__(user, password, extra=f"""ssl = required
ssl_cert = <{cert}
ssl_key = <{key}
disable_plaintext_auth = yes
service pop3-login {{
  inet_listener pop3s {{
    address = 127.0.0.1
    port = {self.tls_port}
    ssl = yes
  }}
}}
""")
        wait_port(self.tls_port, self.proc, "dovecot pop3s")


class AuthDovecot(Dovecot):
    """dovecot with TLS (STLS/STARTTLS on `port` and `submission_port`, TLS
    from the first byte on `tls_port`) and the SASL mechanisms PLAIN, LOGIN
    and SCRAM-SHA-256 against its passwd-file, and OAUTHBEARER and XOAUTH2
    against an oauth2 passdb that asks `TokenServer` (started here) whether a
    token is good: `token` is, for `user`. POP3, and submission relaying to an
    aiosmtpd (`relay`) whose stored mails `messages()` gives."""

    def __init__(self, cert, key, user=Dovecot.USER, password=Dovecot.PASSWORD, token="good-token"):
        self.tls_port = free_port()
        self.submission_port = free_port()
        self.submissions_port = free_port()
        self.relay = Smtpd()
        self.tokens = TokenServer(user, token)
        self.oauth_conf = tempfile.mktemp(prefix="zmoauth2-", suffix=".conf")
        with open(self.oauth_conf, "w") as f:
            f.write(f"introspection_mode = post\nintrospection_url = http://127.0.0.1:{self.tokens.port}/\n"
                    "username_attribute = username\nactive_attribute = active\nactive_value = true\n")
        os.chmod(self.oauth_conf, 0o644)
        super().__init__(user, password, extra=f"""protocols = pop3 submission
ssl = required
ssl_cert = <{cert}
ssl_key = <{key}
disable_plaintext_auth = yes
auth_mechanisms = plain login scram-sha-256 oauthbearer xoauth2
hostname = localhost
submission_relay_host = 127.0.0.1
submission_relay_port = {self.relay.port}
submission_relay_trusted = yes
passdb {{
  driver = oauth2
  mechanisms = oauthbearer xoauth2
  args = {self.oauth_conf}
}}
service pop3-login {{
  inet_listener pop3s {{
    address = 127.0.0.1
    port = {self.tls_port}
    ssl = yes
  }}
}}
service submission-login {{
  chroot =
  inet_listener submission {{
    address = 127.0.0.1
    port = {self.submission_port}
  }}
  inet_listener submissions {{
    address = 127.0.0.1
    port = {self.submissions_port}
    ssl = yes
  }}
}}
""")
        wait_port(self.tls_port, self.proc, "dovecot pop3s")
        wait_port(self.submission_port, self.proc, "dovecot submission")

    def log(self):
        with open(os.path.join(self.dir, "dovecot.log"), errors="replace") as f:
            return f.read()

    def messages(self):
        return self.relay.messages()

    def stop(self):
        super().stop()
        self.relay.stop()
        self.tokens.stop()
        os.remove(self.oauth_conf)


class TokenServer:
    """A token introspection endpoint (RFC 7662) on a free loopback port: a
    POST of "token=T" is answered {"active": true, "username": USER} for the
    one good token, {"active": false} for any other."""

    def __init__(self, user, token):
        self.port = free_port()
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", os.path.abspath(__file__), "introspect", str(self.port), user, token],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_port(self.port, self.proc, "token introspection")

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


def serve_introspection(port, user, token):
    import json
    import urllib.parse
    from http.server import BaseHTTPRequestHandler, HTTPServer

    class Handler(BaseHTTPRequestHandler):
        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", 0))).decode()
            got = urllib.parse.parse_qs(body).get("token", [""])[0]
            answer = {"active": True, "username": user} if got == token else {"active": False}
            data = json.dumps(answer).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def log_message(self, *args):
            pass

    HTTPServer(("127.0.0.1", int(port)), Handler).serve_forever()


class TlsSmtpd(Smtpd):
    """Submission with AUTH (only inside TLS): STARTTLS offered when
    `starttls`, TLS from the first byte when `implicit`, neither otherwise
    (AUTH then refused too). Mail is stored as by Smtpd."""

    def __init__(self, cert, key, user, password, starttls=True, implicit=False):
        self.dir = tempfile.mkdtemp(prefix="zmsmtps-")
        self.maildir = os.path.join(self.dir, "Maildir")
        self.port = free_port()
        mode = "implicit" if implicit else "starttls" if starttls else "plain"
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", os.path.abspath(__file__), "smtp", str(self.port), mode, cert, key,
             user, password, self.maildir],
            stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.dir, "log"), "w"))
        wait_port(self.port, self.proc, "aiosmtpd with TLS")

    def log(self):
        with open(os.path.join(self.dir, "log"), errors="replace") as f:
            return f.read()


class TlsNnrpd:
    """nnrpd on a free loopback port of its own, with its own inn.conf (that
    of the news server `inn_conf`, whose articles it serves, with the test
    certificate) and readers.conf (one user, checked by ckpasswd): STARTTLS
    offered, or TLS from the first byte (`implicit`)."""

    def __init__(self, ca, cert, key, user, password, inn_conf, implicit=False):
        import pwd
        self.dir = tempfile.mkdtemp(prefix="zmnnrpd-")
        news = pwd.getpwnam("news")
        for src, name in ((ca, "ca.pem"), (cert, "cert.pem"), (key, "key.pem")):
            shutil.copy(src, os.path.join(self.dir, name))
        with open(inn_conf) as f:
            conf = f.read()
        with open(os.path.join(self.dir, "inn.conf"), "w") as f:
            f.write(conf + f"\ntlscafile: {self.dir}/ca.pem\ntlscertfile: {self.dir}/cert.pem\n"
                    f"tlskeyfile: {self.dir}/key.pem\n")
        crypted = subprocess.run(["openssl", "passwd", "-1", password], check=True,
                                 capture_output=True, text=True).stdout.strip()
        with open(os.path.join(self.dir, "passwd"), "w") as f:
            f.write(f"{user}:{crypted}\n")
        with open(os.path.join(self.dir, "readers.conf"), "w") as f:
            f.write(f'auth "users" {{\n  auth: "ckpasswd -f {self.dir}/passwd"\n}}\n'
                    f'access "users" {{\n  users: "{user}"\n  newsgroups: "*"\n  access: RPA\n}}\n')
        for name in os.listdir(self.dir):
            os.chown(os.path.join(self.dir, name), news.pw_uid, news.pw_gid)
        os.chown(self.dir, news.pw_uid, news.pw_gid)
        os.chmod(os.path.join(self.dir, "key.pem"), 0o600)
        self.port = free_port()
        args = ["runuser", "-u", "news", "--", "/usr/lib/news/bin/nnrpd", "-f", "-D",
                "-p", str(self.port), "-b", "127.0.0.1", "-c", os.path.join(self.dir, "readers.conf")]
        if implicit:
            args.append("-S")
        self.proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     env=dict(os.environ, INNCONF=os.path.join(self.dir, "inn.conf")))
        wait_port(self.port, self.proc, "nnrpd")

    stop = Dovecot.stop  # ends the process, removes the directory


def serve_smtp(port, mode, cert, key, user, password, maildir):
    import signal
    from aiosmtpd.controller import Controller
    from aiosmtpd.smtp import AuthResult
    from refusing_mailbox import RefusingMailbox

    # Not a server-only context: the controller checks its own port with it.
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS)  # noqa (the generic method)
    ctx.load_cert_chain(cert, key)

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (auth_data.login.decode() == user and auth_data.password.decode() == password)
        return AuthResult(success=ok, handled=False)  # a refusal gets its 535

    # With TLS from the first byte the session is encrypted, which aiosmtpd
    # does not see: AUTH is taken there without its check.
    kwargs = dict(authenticator=authenticator, auth_required=True,
                  auth_require_tls=mode != "implicit")
    if mode == "starttls":
        kwargs.update(tls_context=ctx, require_starttls=True)
    controller = Controller(RefusingMailbox(maildir), hostname="127.0.0.1", port=int(port),
                            ssl_context=ctx if mode == "implicit" else None,
                            server_hostname="localhost", **kwargs)
    controller.start()
    signal.pause()


if __name__ == "__main__" and sys.argv[1:2] == ["smtp"]:
    serve_smtp(*sys.argv[2:])
if __name__ == "__main__" and sys.argv[1:2] == ["introspect"]:
    serve_introspection(*sys.argv[2:])
