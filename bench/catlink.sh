#!/bin/sh
# A client that only copies its network link to nowhere: the plain-copy
# yardstick for the link benchmark.
exec cat <&"$ZM_LINK_FD" >/dev/null
