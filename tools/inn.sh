#!/usr/bin/env bash
# Starts or stops Debian's INN 2 on this machine's loopback port 119, for the
# tests and the demonstration. Needs root (INN runs as the user news).
#   tools/inn.sh start     configure (once) and start innd, wait until it answers
#   tools/inn.sh stop      shut innd down
#   tools/inn.sh newgroup NAME...
set -euo pipefail
BIN=/usr/lib/news/bin
CONF=/etc/news/inn.conf

as_news() { runuser -u news -- "$@"; }

case "${1:-}" in
  start)
    # A host name without a domain stops INN from configuring itself.
    grep -q '^domain:[[:space:]]*[^[:space:]]' "$CONF" || sed -i 's/^#*domain:.*/domain: example.org/' "$CONF"
    grep -q '^domain:' "$CONF" || echo 'domain: example.org' >> "$CONF"
    # Accept articles of any date (test articles carry fixed old dates).
    sed -i 's/^artcutoff:.*/artcutoff: 0/' "$CONF"
    # No watcher process: the tests and the demonstration stop innd themselves.
    sed -i 's/^doinnwatch:.*/doinnwatch: false/' "$CONF"
    # Loopback connections go straight to the reader (nnrpd), as a client
    # of the kit meets its provider's server: no peer entry for them.
    sed -i 's/^\(  hostname: *\)"localhost, 127.0.0.1, ::1"/\1"zm-no-such-peer.invalid"/' /etc/news/incoming.conf
    dpkg --configure -a >/dev/null 2>&1 || true
    "$BIN/ctlinnd" -t 2 reload incoming.conf "tests" >/dev/null 2>&1 || true
    if ! "$BIN/ctlinnd" -t 2 mode >/dev/null 2>&1; then
      # Not answering, so not running: a pid file left behind (its process
      # gone or not yet reaped) would make rc.news believe otherwise.
      rm -f /run/news/innd.pid /run/news/LOCK.innwatch
      as_news "$BIN/rc.news" >/dev/null 2>&1 || true
    fi
    for _ in $(seq 1 100); do
      if { exec 3<>/dev/tcp/127.0.0.1/119; } 2>/dev/null; then
        read -r -t 5 greeting <&3 || true
        exec 3>&-
        case "$greeting" in 200*NNRP*|201*NNRP*) exit 0 ;; esac
      fi
      sleep 0.2
    done
    echo "innd does not answer on port 119" >&2
    exit 1
    ;;
  stop)
    "$BIN/ctlinnd" -t 5 shutdown "tests done" >/dev/null 2>&1 || true
    # Wait until it has gone, so that a start right after finds no half-dead
    # server.
    for _ in $(seq 1 100); do
      { exec 3<>/dev/tcp/127.0.0.1/119; } 2>/dev/null || break
      exec 3>&-
      sleep 0.2
    done
    ;;
  newgroup)
    shift
    for g in "$@"; do "$BIN/ctlinnd" -t 10 newgroup "$g" y >/dev/null; done
    ;;
  *)
    echo "usage: tools/inn.sh start|stop|newgroup NAME..." >&2
    exit 2
    ;;
esac
