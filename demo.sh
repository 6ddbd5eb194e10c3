#!/usr/bin/env bash
# Builds the kit (installing what it needs) and runs a whole news and mail
# session against servers started on this machine. See the README.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh >/dev/null
exec /usr/bin/python3 demo/demo.py "$@"
