#!/usr/bin/env bash
# Runs screen_reader_test.py in a D-Bus session of its own (which starts the accessibility bus on
# demand) on a virtual display of its own. Exits 77 (skipped) where the session, the display or
# the accessibility bus cannot be had.
#   screen_reader_test.sh VIEWER FILE
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
for tool in dbus-run-session xvfb-run /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool"; exit 77; }
done
[ -x /usr/libexec/at-spi-bus-launcher ] || { echo "skipped: no accessibility bus (at-spi2-core)"; exit 77; }
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" /usr/bin/python3 "$here/screen_reader_test.py" "$@"
