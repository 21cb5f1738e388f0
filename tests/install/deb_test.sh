#!/usr/bin/env bash
# Builds the Debian package of the build tree and checks its files and its computed dependencies.
# Usage: deb_test.sh CPACK BUILD_DIR
set -euo pipefail
cpack=$1
build=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$tmp" >"$tmp/cpack.log" ||
  fail "cpack: $(cat "$tmp/cpack.log")"
debs=("$tmp"/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "not one package: ${debs[*]}"
deb=${debs[0]}

dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|/$||' >"$tmp/files"
for file in ./usr/bin/tivona ./usr/bin/tivona-console ./usr/share/tivona/tivonahelp.chm \
  ./usr/share/tivona/bot/startup.xml ./usr/share/tivona/bot/aiml/greetings.aiml \
  ./usr/share/applications/tivona.desktop ./usr/share/icons/hicolor/48x48/apps/tivona.png \
  ./usr/share/metainfo/org.example.tivona.metainfo.xml ./usr/share/man/man1/tivona.1.gz \
  ./usr/share/man/man1/tivona-console.1.gz; do
  grep -qxF "$file" "$tmp/files" || fail "$file is not in the package"
done
stray=$(grep -vE '^\./usr(/bin|/share(/tivona|/applications|/icons|/metainfo|/man)?)?(/|$)' "$tmp/files" || true)
[ -z "$stray" ] || fail "unexpected files in the package: $stray"

[ "$(dpkg-deb -f "$deb" Package)" = tivona ] || fail "the package is not named tivona"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6 libqt6widgets6 libqt6gui6 libqt6core6 libchm1; do
  [[ $depends == *"$library "* || $depends == *"$library," || $depends == *"$library" ]] ||
    fail "Depends lacks $library: $depends"
done
dpkg-deb -x "$deb" "$tmp/root"
file "$tmp/root/usr/bin/tivona" "$tmp/root/usr/bin/tivona-console" | grep -v ', stripped' &&
  fail "the programs are not stripped"
echo "passed"
