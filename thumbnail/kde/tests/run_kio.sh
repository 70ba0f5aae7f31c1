#!/usr/bin/env bash
# Runs the KIO preview test as a KDE session would run Dolphin's thumbnails, but headless and
# private: Qt's offscreen platform, this build's plug-ins first on Qt's plug-in path, private XDG
# folders, and a private session bus for KIO's services.
#   run_kio.sh PLUGIN_DIR PROGRAM [ARGUMENTS...]
set -euo pipefail
plugins="$1"
shift
work="$(mktemp -d "${TMPDIR:-/tmp}/ruvel-kio.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/cache" "$work/config" "$work/data" "$work/runtime"
chmod 700 "$work/runtime"
env QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH="$plugins${QT_PLUGIN_PATH:+:$QT_PLUGIN_PATH}" \
  XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
  XDG_RUNTIME_DIR="$work/runtime" RUVEL_KIO_WORK="$work" \
  dbus-run-session -- "$@"
