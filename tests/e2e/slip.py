"""A network namespace of a test's own, for the side of a SLIP line that the
packet driver brings up: only its loopback, no route out."""
import os
import subprocess
import uuid


class Namespace:
    def __init__(self):
        self.name = "zmslip-" + uuid.uuid4().hex[:8]
        subprocess.run(["ip", "netns", "add", self.name], check=True)
        self.run("ip", "link", "set", "lo", "up")

    def run(self, *cmd):
        return subprocess.run(["ip", "netns", "exec", self.name, *cmd], check=True,
                              capture_output=True, text=True).stdout

    def prefix(self):
        """What to put before a command to run it in the namespace."""
        return ["ip", "netns", "exec", self.name]

    def links(self):
        return self.run("ip", "-o", "link")

    def routes(self):
        return self.run("ip", "route")

    def remove(self):
        subprocess.run(["ip", "netns", "del", self.name], check=False)
        path = os.path.join("/run/netns", self.name)
        if os.path.exists(path):
            os.unlink(path)
