#!/usr/bin/env bash
# Runs a test program against this build as a desktop would find it installed: the build is
# installed into a temporary folder, which a private mount namespace (bubblewrap) shows at the
# configured install prefix, so the .thumbnailer entry's Exec line names a real program; the
# program then runs on a private session bus with private XDG folders.
#   run_clients.sh BUILD_DIR PREFIX PROGRAM [ARGUMENTS...]
# Exit status 77 (a skip) when bubblewrap cannot make a mount namespace here.
set -euo pipefail
build="$1"
prefix="$2"
shift 2
if ! bwrap --dev-bind / / --tmpfs /mnt true 2>/dev/null; then
  echo "run_clients.sh: bubblewrap cannot make a mount namespace here" >&2
  exit 77
fi
work="$(mktemp -d "${TMPDIR:-/tmp}/ruvel-clients.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/install" "$work/cache" "$work/config" "$work/data" "$work/runtime"
chmod 700 "$work/runtime"
for component in runtime library; do
  cmake --install "$build" --prefix "$work/install" --component "$component" >/dev/null
done

# tumbler is started by the bus when first asked, with the bus's environment: everything it must
# see is set before the bus starts. GSettings keeps its values in memory (no dconf service).
env XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
  XDG_RUNTIME_DIR="$work/runtime" XDG_DATA_DIRS="$prefix/share:/usr/share" GSETTINGS_BACKEND=memory \
  RUVEL_CLIENTS_WORK="$work" \
  bwrap --dev-bind / / --bind "$work/install" "$prefix" -- \
  dbus-run-session -- "$@"
