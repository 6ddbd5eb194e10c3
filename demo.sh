#!/usr/bin/env bash
# Builds the kit (installing what it needs) and runs the whole offline cycle
# against servers started on this machine. See the README. With ZM_BUILD=DIR
# it uses the programs already built in DIR/bin and builds nothing.
set -euo pipefail
cd "$(dirname "$0")"
if [ -z "${ZM_BUILD:-}" ]; then tools/setup.sh >/dev/null; fi
exec /usr/bin/python3 demo/demo.py "$@"
