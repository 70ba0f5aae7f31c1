#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds a small program against it twice, through
# pkg-config and through find_package(Ruvel CONFIG); both must run on a sample and say the same.
#   consumer_test.sh BUILD_DIR SAMPLE EXPECTED_LINE
set -euo pipefail
build="$1" sample="$2" expected="$3"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/ruvel-consumer.XXXXXX")"
trap 'rm -rf "$work"' EXIT

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

# Only what an install holds: the project's sources and build folder must not be needed.
libdir="$(dirname "$(find "$prefix" -name ruvel.pc)")/.."
export PKG_CONFIG_LIBDIR="$libdir/pkgconfig" PKG_CONFIG_PATH=
[ "$(pkg-config --modversion ruvel)" != "" ]
${CXX:-c++} -std=c++20 "$here/consumer/main.cpp" -o "$work/consumer-pkgconfig" \
  $(pkg-config --cflags --libs ruvel) -Wl,-rpath,"$(pkg-config --variable=libdir ruvel)"
through_pkgconfig="$("$work/consumer-pkgconfig" "$sample")"

cmake -S "$here/consumer" -B "$work/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
through_cmake="$("$work/cmake-build/consumer" "$sample")"

status=0
for result in "$through_pkgconfig" "$through_cmake"; do
  if [ "$result" != "$expected" ]; then
    echo "expected: $expected" >&2
    echo "got:      $result" >&2
    status=1
  fi
done
exit $status
