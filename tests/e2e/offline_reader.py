"""Drives multimail, the SOUP offline reader from Debian's packages, under
tmux: opens a packet and reads its area list, and writes a news and a mail
reply into a reply packet."""
import os
import re
import shutil
import subprocess
import tempfile
import time
import zipfile

MM = "/usr/bin/mm"


class Reader:
    def __init__(self):
        self.home = tempfile.mkdtemp(prefix="zmmm-")
        self.down = os.path.join(self.home, "mmail", "down")
        self.up = os.path.join(self.home, "mmail", "up")
        os.makedirs(self.down)
        os.makedirs(self.up)
        editor = os.path.join(self.home, "editor.sh")
        with open(editor, "w") as f:
            # Stands in for the user's editor: adds the reply text.
            f.write("#!/bin/sh\nsleep 1.1\nprintf 'This is my reply text.\\n' >> \"$1\"\n"
                    f"touch {self.home}/edited-$$\n")
        os.chmod(editor, 0o755)
        with open(os.path.join(self.home, ".mmailrc"), "w") as f:
            f.write(f"""Version: 0.52
UserName: Test User
InetAddr: test@example.org
mmHomeDir: {self.home}/mmail
TempDir: {self.home}/mmail
editor: {editor}
PacketDir: {self.down}
ReplyDir: {self.up}
SaveDir: {self.home}/mmail/save
zipUncompressCommand: unzip -joLq
zipCompressCommand: zip -jkq
AreaMode: All
UseTaglines: No
AutoSaveReplies: Yes
UseColors: No
Mouse: No
UseLynxNav: No
""")
        self.session = "zmmm" + str(os.getpid())

    def tmux(self, *args):
        return subprocess.run(["tmux", *args], capture_output=True, text=True).stdout

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", self.session)

    def wait_for(self, text, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            s = self.screen()
            if text in s:
                return s
            time.sleep(0.2)
        raise AssertionError(f"multimail never showed {text!r}; screen:\n{self.screen()}")

    def keys(self, *keys):
        for k in keys:
            self.tmux("send-keys", "-t", self.session, k)
            time.sleep(0.3)

    def open_packet(self, spool_dir, names):
        """Zips `names` of `spool_dir` into a packet and opens it; returns the
        area list as {area name: (total, unread)}."""
        packet = os.path.join(self.down, "soup.zip")
        with zipfile.ZipFile(packet, "w") as z:
            for n in names:
                z.write(os.path.join(spool_dir, n), n)
        return self.open_zip(packet)

    def open_zip(self, packet):
        """Opens a zipped packet; returns its area list as for open_packet."""
        if os.path.dirname(packet) != self.down:
            shutil.copy(packet, self.down)
            packet = os.path.join(self.down, os.path.basename(packet))
        self.tmux("kill-session", "-t", self.session)
        self.tmux("new-session", "-d", "-s", self.session, "-x", "100", "-y", "30",
                  f"cd {self.home} && HOME={self.home} TERM=xterm {MM} {packet}; sleep 60")
        s = self.wait_for("Area#")
        areas = {}
        for line in s.splitlines():
            m = re.match(r"x#x\*?\s+\d+\s+(\S+)\s+(\d+)\s+(\d+|\.)\s+x#x", line)
            if m:
                areas[m.group(1)] = (int(m.group(2)), 0 if m.group(3) == "." else int(m.group(3)))
        return areas

    def reply_news_and_mail(self, down_steps):
        """In the area `down_steps` rows below the first, answers the first
        article with a follow-up and a mail, then leaves; returns the folder
        holding the unpacked reply packet."""
        self.keys(*["Down"] * down_steps, "Enter")
        self.wait_for("Msg#")
        self.keys("Enter")
        self.wait_for("Subj:")
        self.keys("R")
        self.wait_for("Reply goes to area")
        self.keys("Enter")
        self.wait_for("Subj: Re:")
        self.keys("Enter")
        self.finish_letter(1)
        self.keys("N")
        self.wait_for("Addr:")
        self.keys("Enter")
        self.finish_letter(2)
        self.keys("q", "q", "q")
        rep = os.path.join(self.up, "soup.rep")
        deadline = time.monotonic() + 20
        while not os.path.exists(rep) and time.monotonic() < deadline:
            time.sleep(0.2)
        self.tmux("kill-session", "-t", self.session)
        out = os.path.join(self.home, "replies")
        os.mkdir(out)
        with zipfile.ZipFile(rep) as z:
            z.extractall(out)
        return out

    def finish_letter(self, count):
        """Waits for the editor's `count`th run, then answers multimail's
        question whether to drop an unchanged letter, should it come."""
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if len([n for n in os.listdir(self.home) if n.startswith("edited-")]) >= count:
                break
            time.sleep(0.2)
        time.sleep(0.8)
        if "Cancel this letter?" in self.screen():
            self.keys("n")

    def close(self):
        self.tmux("kill-session", "-t", self.session)
        shutil.rmtree(self.home, ignore_errors=True)
