#!/usr/bin/env bash
# Builds the Debian packages with scripts/package, unpacks them into a temporary root and runs the
# installed programs from there; the package must declare what it needs and hold what it should.
#   package_test.sh SOURCE_DIR PACKAGE_BUILD_DIR
set -euo pipefail
source="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/ruvel-package.XXXXXX")"
trap 'rm -rf "$work"' EXIT
status=0
problem() {
  echo "$*" >&2
  status=1
}

BUILD_DIR="$2" "$source/scripts/package" "$work/dist" >/dev/null
deb="$(echo "$work"/dist/ruvel_*.deb)"
lib="$(echo "$work"/dist/libruvelcore0_*.deb)"
dev="$(echo "$work"/dist/ruvel-dev_*.deb)"
root="$work/root"
dpkg-deb -x "$deb" "$root"
dpkg-deb -x "$lib" "$work/lib-root"
dpkg-deb -x "$dev" "$work/dev-root"

# Dependencies come from the binaries: the C++ runtime, ICU, and the drawing libraries.
depends="$(dpkg-deb -I "$deb" | sed -n 's/^ Depends: //p')"
for needed in libc6 libstdc++6 libicu libcairo2 libpango-1.0-0 libfontconfig1; do
  [[ ", $depends" == *", $needed"* ]] || problem "Depends lacks $needed: $depends"
done
# The library is the package named after its soname, which the programs and ruvel-dev depend on
# at this very version.
library_depends="libruvelcore0 (= $(dpkg-deb -f "$lib" Version))"
[[ "$depends" == "$library_depends, "* ]] || problem "ruvel does not depend on this library: $depends"
[[ "$(dpkg-deb -f "$dev" Depends)" == "$library_depends" ]] ||
  problem "ruvel-dev does not depend on this library: $(dpkg-deb -f "$dev" Depends)"
[ -z "$(find "$root" -name 'libruvelcore*')" ] || problem "ruvel holds the library"
libdir="$(dirname "$(find "$work/lib-root/usr/lib" -name 'libruvelcore.so.0' | head -1)")"
others="$(cd "$work/lib-root" && find . -type f -o -type l | grep -v "^\./usr/share/doc/libruvelcore0/\|^\.${libdir#"$work/lib-root"}/libruvelcore\.so\.0" || true)"
[ -z "$others" ] || problem "libruvelcore0 holds more than the library: $others"
[ -e "$work/lib-root/usr/share/doc/libruvelcore0/copyright" ] || problem "libruvelcore0 lacks its copyright file"
for file in usr/bin/ruvel usr/bin/ruvel-thumbnail usr/share/thumbnailers/ruvel.thumbnailer \
  usr/bin/ruvel-quicklook usr/share/applications/ruvel-quicklook.desktop \
  usr/bin/ruvel-viewer usr/share/applications/org.ruvel.Viewer.desktop \
  usr/share/icons/hicolor/scalable/apps/org.ruvel.Viewer.svg usr/share/metainfo/org.ruvel.Viewer.metainfo.xml \
  usr/share/man/man1/ruvel-viewer.1.gz \
  usr/share/man/man1/ruvel.1.gz usr/share/man/man1/ruvel-thumbnail.1.gz usr/share/man/man1/ruvel-quicklook.1.gz \
  usr/share/bash-completion/completions/ruvel usr/share/bash-completion/completions/ruvel-thumbnail \
  usr/share/zsh/vendor-completions/_ruvel \
  usr/share/doc/ruvel/copyright; do
  [ -e "$root/$file" ] || problem "ruvel lacks /$file"
done
[ -L "$libdir/libruvelcore.so.0" ] || problem "libruvelcore0 lacks the library's SONAME link"
for file in usr/include/ruvel/table.hpp usr/include/ruvel/version.hpp; do
  [ -e "$work/dev-root/$file" ] || problem "ruvel-dev lacks /$file"
done
for name in libruvelcore.so ruvel.pc RuvelConfig.cmake RuvelTargets.cmake; do
  [ -n "$(find "$work/dev-root" -name "$name")" ] || problem "ruvel-dev lacks $name"
done
if [ -n "$(find "$root" -name '*.h' -o -name '*.hpp' -o -name '*.pc')" ]; then
  problem "ruvel holds development files"
fi

# The library's ldconfig runs from the trigger, not from maintainer scripts.
dpkg-deb -e "$lib" "$work/control"
[ "$(cat "$work/control/triggers" 2>/dev/null)" = "activate-noawait ldconfig" ] || problem "libruvelcore0 has no ldconfig trigger"
if grep -qs ldconfig "$work/control/postinst" "$work/control/postrm"; then
  problem "libruvelcore0's maintainer scripts call ldconfig"
fi

# The KIO thumbnail plug-in, where it was built, is ruvel-kde's alone: Qt comes in with it only.
kde="$(echo "$work"/dist/ruvel-kde_*.deb)"
if [ -f "$kde" ]; then
  dpkg-deb -x "$kde" "$work/kde-root"
  plugin="$(find "$work/kde-root/usr/lib" -path '*/qt5/plugins/kf5/thumbcreator/ruvelthumbnail.so')"
  [ -n "$plugin" ] || problem "ruvel-kde lacks the KIO thumbnail plug-in"
  kde_depends="$(dpkg-deb -f "$kde" Depends)"
  [[ "$kde_depends" == "$library_depends, "* ]] || problem "ruvel-kde does not depend on this library: $kde_depends"
  [[ "$kde_depends" == *libkf5kiogui5* ]] || problem "ruvel-kde does not depend on KIO: $kde_depends"
  [[ "$depends" != *libqt5* && "$depends" != *libkf5* ]] || problem "ruvel depends on Qt: $depends"
  [ -z "$(find "$root" -name '*thumbcreator*')" ] || problem "ruvel holds the KIO plug-in"
  if [ -n "$plugin" ]; then
    missing="$(LD_LIBRARY_PATH="$libdir" ldd "$plugin" | grep 'not found' || true)"
    [ -z "$missing" ] || problem "the KIO plug-in does not find: $missing"
  fi
fi

# Debian's checker finds every program hardened and documented. Its fortification test counts only
# some functions and reads a program whose one such call has a size known only at run time (read
# into a vector) as unfortified, so the package build's compile commands are asked instead; every
# program and library also calls the stack protector's __stack_chk_fail.
if command -v lintian >/dev/null; then
  tags=hardening-no-bindnow,hardening-no-pie,hardening-no-relro
  tags+=,no-manual-page,maintscript-calls-ldconfig,desktop-entry-lacks-keywords-entry
  tags+=,package-name-doesnt-match-sonames
  if report="$(lintian -I --fail-on none --tags "$tags" "$work"/dist/*.deb 2>&1)"; then
    found="$(grep -E '^[EWI]: ' <<<"$report" || true)"
    [ -z "$found" ] || problem "lintian: $found"
  else
    problem "lintian failed: $report"
  fi
fi
commands="$(grep '"command"' "$2/compile_commands.json")"
for flag in -D_FORTIFY_SOURCE=2 -fstack-protector-strong; do
  unhardened="$(grep -v -- "$flag" <<<"$commands" || true)"
  [ -z "$unhardened" ] || problem "compiled without $flag: $(head -1 <<<"$unhardened")"
done
for elf in "$root"/usr/bin/* "$libdir"/libruvelcore.so.0 $(find "$work/kde-root" -name '*.so' 2>/dev/null); do
  imports="$(nm -D --undefined-only "$elf")"
  [[ "$imports" == *" __stack_chk_fail@"* ]] || problem "$elf has no stack protector"
done

# The installed programs, run from the unpacked root with the packaged library and no other.
export LD_LIBRARY_PATH="$libdir" LC_ALL=C.UTF-8 NO_COLOR=1
ruvel="$root/usr/bin/ruvel"
# Outputs are taken whole before they are looked at (grep -q would stop reading early).
loaded="$(ldd "$ruvel")"
[[ "$loaded" == *"libruvelcore.so.0 => $libdir/"* ]] || problem "ruvel does not load the packaged library: $loaded"
version="$("$ruvel" --version 2>&1)" || true
[[ "$version" == "ruvel "*"ICU "* ]] || problem "ruvel --version: $version"
info="$("$ruvel" info --json "$source/examples/orders.csv" 2>&1)" || true
[[ "$info" == *'"recordCount": 43'* ]] || problem "ruvel info: $info"
preview="$("$ruvel" preview - <"$source/examples/orders.csv" 2>&1)" || true
[[ "$preview" == *$'\n42 rows\n'* ]] || problem "ruvel preview -: $preview"
"$root/usr/bin/ruvel-thumbnail" -s 96 "$source/examples/orders.csv" "$work/thumbnail.png" ||
  problem "ruvel-thumbnail failed"
[ "$(head -c 8 "$work/thumbnail.png" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
  problem "ruvel-thumbnail wrote no PNG"
grep -qx 'TryExec=/usr/bin/ruvel-thumbnail' "$root/usr/share/thumbnailers/ruvel.thumbnailer" ||
  problem "the thumbnailer file does not name /usr/bin/ruvel-thumbnail"

# man finds the page in the unpacked tree and renders it without a warning.
shown="$(MANPATH="$root/usr/share/man" MANWIDTH=80 man --warnings ruvel 2>"$work/man-warnings")"
[[ "$shown" == *"look into comma"* ]] || problem "man ruvel does not show the page"
[ ! -s "$work/man-warnings" ] || problem "man ruvel warns: $(cat "$work/man-warnings")"
exit $status
