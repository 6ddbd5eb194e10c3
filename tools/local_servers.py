"""Real servers from Debian's packages, started on free loopback ports for
a test or the demonstration and stopped after it: aiosmtpd (SMTP, keeps every mail it accepts
in a Maildir and refuses recipients named "refused...") and dovecot (POP3, a passwd-file user whose Maildir the test
fills)."""
import mailbox
import os
import pwd
import shutil
import socket
import subprocess
import tempfile
import time



def free_port():
    """A port free on loopback now. Chosen at random below the kernel's own
    range of ports for bind(0) and outgoing connections: tests run side by
    side, and two of them asking the kernel at nearly the same moment could
    be handed the same port, one server then answering for the other."""
    import random
    for _ in range(200):
        port = random.randint(10000, 32000)
        s = socket.socket()
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            continue
        finally:
            s.close()
        return port
    raise AssertionError("no free port on loopback")


def wait_port(port, proc, what, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise AssertionError(f"{what} ended at once (code {proc.returncode})")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.1)
    raise AssertionError(f"{what} does not listen on port {port}")


class Smtpd:
    """aiosmtpd storing into a Maildir; with `pipelining` it offers
    PIPELINING."""

    def __init__(self, pipelining=False):
        self.dir = tempfile.mkdtemp(prefix="zmsmtpd-")
        self.maildir = os.path.join(self.dir, "Maildir")
        self.port = free_port()
        # Debian's python3 sees the package; a python of its own may not.
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", "-m", "aiosmtpd", "-n", "-l", f"127.0.0.1:{self.port}",
             "-c", "refusing_mailbox." + ("PipeliningMailbox" if pipelining else "RefusingMailbox"),
             self.maildir],
            stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.dir, "log"), "w"),
            env=dict(os.environ, PYTHONPATH=os.path.dirname(os.path.abspath(__file__))))
        wait_port(self.port, self.proc, "aiosmtpd")

    def messages(self):
        """The stored mails, oldest first, as email.message.Message."""
        box = mailbox.Maildir(self.maildir, factory=None, create=False)
        msgs = [box.get_message(k) for k in box.keys()]
        return sorted(msgs, key=lambda m: m.get_date())

    def raw(self):
        box = mailbox.Maildir(self.maildir, factory=None, create=False)
        files = []
        for sub in ("new", "cur"):
            d = os.path.join(self.maildir, sub)
            for n in sorted(os.listdir(d), key=lambda n: os.path.getmtime(os.path.join(d, n))):
                with open(os.path.join(d, n), "rb") as f:
                    files.append(f.read())
        return files

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        shutil.rmtree(self.dir, ignore_errors=True)


class Dovecot:
    USER = "joe"
    PASSWORD = "s3cret-Pw"

    def __init__(self, user=USER, password=PASSWORD, extra=""):
        self.USER, self.PASSWORD = user, password
        self.dir = tempfile.mkdtemp(prefix="zmdovecot-")
        os.chmod(self.dir, 0o755)
        self.port = free_port()
        owner = pwd.getpwnam("nobody")
        self.maildir = os.path.join(self.dir, "home", self.USER, "Maildir")
        for sub in ("new", "cur", "tmp"):
            os.makedirs(os.path.join(self.maildir, sub))
        for root, dirs, _ in os.walk(os.path.join(self.dir, "home")):
            os.chown(root, owner.pw_uid, owner.pw_gid)
        with open(os.path.join(self.dir, "passwd"), "w") as f:
            f.write(f"{self.USER}:{{PLAIN}}{self.PASSWORD}::::::\n")
        conf = os.path.join(self.dir, "dovecot.conf")
        with open(conf, "w") as f:
            f.write(f"""protocols = pop3
listen = 127.0.0.1
base_dir = {self.dir}/run
state_dir = {self.dir}/state
log_path = {self.dir}/dovecot.log
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain
first_valid_uid = {owner.pw_uid}
passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {self.dir}/passwd
}}
userdb {{
  driver = static
  args = uid={owner.pw_uid} gid={owner.pw_gid} home={self.dir}/home/%u
}}
mail_location = maildir:{self.dir}/home/%u/Maildir
pop3_uidl_format = %08Xu%08Xv
service pop3-login {{
  inet_listener pop3 {{
    address = 127.0.0.1
    port = {self.port}
  }}
}}
service anvil {{
  chroot =
}}
service pop3-login {{
  chroot =
}}
{extra}""")
        self.proc = subprocess.Popen(["/usr/sbin/dovecot", "-F", "-c", conf],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_port(self.port, self.proc, "dovecot")
        self.n = 0

    def deliver(self, text):
        """Puts one message (bytes, LF line ends) into the mailbox."""
        self.n += 1
        owner = pwd.getpwnam("nobody")
        path = os.path.join(self.maildir, "new", f"{int(time.time())}.M{self.n}P1.test")
        with open(path, "wb") as f:
            f.write(text)
        os.chown(path, owner.pw_uid, owner.pw_gid)

    def stored(self):
        return sum(len(os.listdir(os.path.join(self.maildir, s))) for s in ("new", "cur"))

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        shutil.rmtree(self.dir, ignore_errors=True)
