#!/usr/bin/env python3
"""A news server of the tests' and the demonstration's own: Debian's INN 2
(innd, with nnrpd for the readers) on a free loopback port, its
configuration, articles, overview, history, logs and sockets all in one
directory. The machine's INN and /etc/news are only read (INN's control
files are copied from there), never changed; only the innd started here is
ever stopped.

    private_inn.py start STATE   start (creating it the first time) the
                                 server kept in directory STATE; prints its
                                 port, which STATE/port holds while it runs
    private_inn.py stop STATE    shut it down
    private_inn.py remove STATE  shut it down and delete its files
    private_inn.py newgroup STATE NAME...

innd runs as the user news. When news cannot reach STATE (a home directory
closed to others), the server's files go to a directory of the same name's
own under /var/tmp instead; STATE/dir says where."""
import hashlib
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from local_servers import free_port  # noqa: E402

NEWS_BIN = "/usr/lib/news/bin"
SYSTEM_ETC = "/etc/news"
# The control files INN reads besides those written below, copied as the
# package installed them.
COPIED = ("control.ctl", "control.ctl.local", "distrib.pats", "distributions", "moderators",
          "subscriptions", "localgroups", "nocem.ctl", "inn-secrets.conf", "innfeed.conf",
          "innwatch.ctl", "actsync.cfg", "actsync.ign", "nntpsend.ctl", "passwd.nntp")
SUBDIRS = ("etc", "etc/filter", "db", "run", "log", "tmp", "http", "spool", "spool/articles",
           "spool/overview", "spool/incoming", "spool/incoming/tmp", "spool/outgoing",
           "spool/archive")

# Loopback readers read and post; no host is a feeding peer, so every
# connection goes to nnrpd, as a client of the kit meets its provider.
READERS = """auth "localhost" {
    hosts: "localhost, 127.0.0.1, ::1, stdin"
    default: "<localhost>"
}
access "localhost" {
    users: "<localhost>"
    newsgroups: "*"
    access: RPA
    addcanlockuser: none
}
"""
FILES = {
    "readers.conf": READERS,
    "incoming.conf": "",
    "newsfeeds": "ME:*::\n",
    "storage.conf": "method tradspool {\n    newsgroups: *\n    class: 0\n}\n",
    "expire.ctl": "/remember/:11\n*:A:1:90:never\n",
}
ACTIVE = "control 0000000000 0000000001 n\ncontrol.cancel 0000000000 0000000001 n\n" \
         "junk 0000000000 0000000001 n\n"


def inn_conf(d, port):
    """inn.conf of the server in `d` listening on `port`: every path below d;
    articles of any date accepted (test articles carry fixed old dates); no
    watcher process, no mail, no status page; readers are served whatever
    the load of the machine (a busy test machine would be answered "400 load")."""
    paths = {
        "pathnews": "/usr/lib/news", "pathbin": NEWS_BIN, "pathcontrol": NEWS_BIN + "/control",
        "pathfilter": f"{d}/etc/filter", "pathetc": f"{d}/etc", "pathdb": f"{d}/db",
        "pathrun": f"{d}/run", "pathlog": f"{d}/log", "pathtmp": f"{d}/tmp",
        "pathhttp": f"{d}/http", "pathspool": f"{d}/spool",
        "patharticles": f"{d}/spool/articles", "pathoverview": f"{d}/spool/overview",
        "pathincoming": f"{d}/spool/incoming", "pathoutgoing": f"{d}/spool/outgoing",
        "patharchive": f"{d}/spool/archive",
    }
    keys = {
        "domain": "example.org", "pathhost": "news.example.org", "organization": "\"The kit's tests\"",
        "mta": "\"/bin/true %s\"", "mailcmd": "/bin/true",
        "ovmethod": "tradindexed", "hismethod": "hisv6", "enableoverview": "true",
        "port": str(port), "bindaddress": "127.0.0.1",
        "artcutoff": "0", "doinnwatch": "false", "htmlstatus": "false", "logstatus": "false",
        "pgpverify": "false", "docancels": "\"require-auth\"", "wireformat": "true",
        "maxconnections": "200", "nnrpdloadlimit": "0",
    }
    keys.update(paths)
    return "".join(f"{k}: {v}\n" for k, v in keys.items())


def news_can_reach(path):
    return subprocess.run(["runuser", "-u", "news", "--", "test", "-w", path, "-a", "-x", path],
                          capture_output=True).returncode == 0


def server_dir(state):
    """Where the server's files live (made on the first call)."""
    state = os.path.abspath(state)
    os.makedirs(state, exist_ok=True)
    record = os.path.join(state, "dir")
    if os.path.exists(record):
        with open(record) as f:
            return f.read().strip()
    inside = os.path.join(state, "inn")
    os.makedirs(inside, exist_ok=True)
    os.chmod(inside, 0o755)
    chown_news(inside)
    d = inside
    if not news_can_reach(inside):
        os.rmdir(inside)
        d = os.path.join("/var/tmp", "zm-inn-" + hashlib.sha1(state.encode()).hexdigest()[:16])
        os.makedirs(d, mode=0o755, exist_ok=True)
    with open(record, "w") as f:
        f.write(d + "\n")
    return d


def chown_news(path):
    news = pwd.getpwnam("news")
    os.chown(path, news.pw_uid, news.pw_gid)


def env_of(d):
    return dict(os.environ, INNCONF=os.path.join(d, "etc", "inn.conf"))


def as_news(d, *cmd, **kw):
    return subprocess.run(["runuser", "-u", "news", "--", *cmd], env=env_of(d), **kw)


def create(d):
    """The server's directories and databases, the first time."""
    for sub in SUBDIRS:
        os.makedirs(os.path.join(d, sub), exist_ok=True)
    for name in COPIED:
        src = os.path.join(SYSTEM_ETC, name)
        if os.path.isfile(src):
            shutil.copyfile(src, os.path.join(d, "etc", name))
    for name, text in FILES.items():
        with open(os.path.join(d, "etc", name), "w") as f:
            f.write(text)
    with open(os.path.join(d, "db", "active"), "w") as f:
        f.write(ACTIVE)
    for name in ("active.times", "newsgroups", "history"):
        open(os.path.join(d, "db", name), "a").close()
    for root, dirs, files in os.walk(d):
        chown_news(root)
        for n in files:
            chown_news(os.path.join(root, n))
    write_conf(d, 0)
    as_news(d, f"{NEWS_BIN}/makedbz", "-i", "-o", cwd=os.path.join(d, "db"), check=True,
            capture_output=True)
    open(os.path.join(d, "created"), "w").close()


def write_conf(d, port):
    path = os.path.join(d, "etc", "inn.conf")
    with open(path, "w") as f:
        f.write(inn_conf(d, port))
    chown_news(path)


def conf_of(state):
    """The inn.conf of the server kept in `state` (started before)."""
    with open(os.path.join(state, "dir")) as f:
        return os.path.join(f.read().strip(), "etc", "inn.conf")


def port_of(state):
    with open(os.path.join(state, "port")) as f:
        return int(f.read())


def greets(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
            s.settimeout(10)
            line = s.makefile("rb").readline()
        return line[:3] in (b"200", b"201")
    except OSError:
        return False


def our_innd(d):
    """The pid of the innd running from `d`, or None: the pid file's process,
    when it is an innd with this server's inn.conf."""
    try:
        with open(os.path.join(d, "run", "innd.pid")) as f:
            pid = int(f.read().split()[0])
        with open(f"/proc/{pid}/environ", "rb") as f:
            environ = f.read().split(b"\0")
        with open(f"/proc/{pid}/comm") as f:
            comm = f.read().strip()
    except (OSError, ValueError, IndexError):
        return None
    want = ("INNCONF=" + os.path.join(d, "etc", "inn.conf")).encode()
    return pid if comm == "innd" and want in environ else None


def ended(pid):
    """Whether process `pid` has ended; reaps it when the calling process
    started it (the demonstration does), as its entry stays until then."""
    try:
        if os.waitpid(pid, os.WNOHANG)[0] == pid:
            return True
    except ChildProcessError:
        pass
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except (OSError, IndexError):
        return True


def start(state):
    state = os.path.abspath(state)
    d = server_dir(state)
    if our_innd(d) and os.path.exists(os.path.join(state, "port")) and greets(port_of(state)):
        return port_of(state)
    stop(state)
    if not os.path.exists(os.path.join(d, "created")):
        create(d)
    for attempt in range(5):
        port = free_port()
        write_conf(d, port)
        for name in ("innd.pid", "LOCK.innwatch"):
            try:
                os.remove(os.path.join(d, "run", name))
            except OSError:
                pass
        # Started as root innd binds its port, then runs as news.
        log = open(os.path.join(d, "log", "innd.start"), "ab")
        p = subprocess.Popen([f"{NEWS_BIN}/innd", "-f"], env=env_of(d), cwd=d,
                             stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                             start_new_session=True)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and p.poll() is None:
            if greets(port):
                with open(os.path.join(state, "port"), "w") as f:
                    f.write(f"{port}\n")
                return port
            time.sleep(0.1)
        if p.poll() is None:
            p.kill()
        p.wait()
    with open(os.path.join(d, "log", "innd.start"), errors="replace") as f:
        tail = f.read()[-2000:]
    raise SystemExit(f"innd of {d} does not answer:\n{tail}")


def stop(state):
    state = os.path.abspath(state)
    record = os.path.join(state, "dir")
    if not os.path.exists(record):
        return
    d = server_dir(state)
    pid = our_innd(d)
    if pid:
        subprocess.run([f"{NEWS_BIN}/ctlinnd", "-t", "10", "shutdown", "done"], env=env_of(d),
                       capture_output=True)
        deadline = time.monotonic() + 20
        while not ended(pid) and time.monotonic() < deadline:
            time.sleep(0.1)
        if our_innd(d) == pid:
            os.kill(pid, signal.SIGKILL)
            ended(pid)
    try:
        os.remove(os.path.join(state, "port"))
    except OSError:
        pass


def remove(state):
    state = os.path.abspath(state)
    if not os.path.exists(os.path.join(state, "dir")):
        return
    d = server_dir(state)
    stop(state)
    shutil.rmtree(d, ignore_errors=True)
    shutil.rmtree(state, ignore_errors=True)


def newgroup(state, *names):
    d = server_dir(state)
    for g in names:
        subprocess.run([f"{NEWS_BIN}/ctlinnd", "-t", "10", "newgroup", g, "y"], env=env_of(d),
                       check=True, stdout=subprocess.DEVNULL)


def main(argv):
    if len(argv) >= 2 and argv[0] in ("start", "stop", "remove", "newgroup"):
        what, state = argv[0], argv[1]
        if what == "start":
            print(start(state))
        elif what == "newgroup":
            newgroup(state, *argv[2:])
        else:
            globals()[what](state)
        return 0
    print("usage: private_inn.py start|stop|remove STATE | newgroup STATE NAME...", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
