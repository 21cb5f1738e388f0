#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and uses the installed programs as a new user would:
# from a folder that is not the bot's, with an empty home folder, the window as from a desktop menu.
# Usage: install_test.sh CMAKE BUILD_DIR
set -euo pipefail
# Cyrillic in patterns and file contents.
export LC_ALL=C.UTF-8
cmake=$1
build=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

"$cmake" --install "$build" --prefix "$prefix" >/dev/null

echo "== the files, in the usual layout"
for file in bin/tivona bin/tivona-console share/tivona/tivonahelp.chm share/tivona/bot/startup.xml \
  share/tivona/bot/aiml/greetings.aiml share/tivona/bot/aiml/extra/space.aiml \
  share/applications/tivona.desktop share/icons/hicolor/48x48/apps/tivona.png \
  share/metainfo/org.example.tivona.metainfo.xml share/man/man1/tivona.1.gz \
  share/man/man1/tivona-console.1.gz; do
  [ -s "$prefix/$file" ] || fail "$file is not installed"
done
desktop=$prefix/share/applications/tivona.desktop
desktop-file-validate "$desktop"
for line in 'Name[ru]=Тивона' 'Icon=tivona' 'Exec=tivona' 'Categories=Education;ArtificialIntelligence;'; do
  grep -qxF "$line" "$desktop" || fail "the desktop entry lacks $line"
done
grep -qP '^Comment\[ru\]=.*\p{Cyrillic}' "$desktop" || fail "the desktop entry has no Russian comment"
appstreamcli validate --no-net "$prefix/share/metainfo/org.example.tivona.metainfo.xml" >/dev/null
for page in tivona tivona-console; do
  MANWIDTH=80 man --warnings -E UTF-8 -l "$prefix/share/man/man1/$page.1.gz" \
    >"$tmp/$page.txt" 2>"$tmp/$page.warnings"
  [ ! -s "$tmp/$page.warnings" ] || fail "man page $page: $(cat "$tmp/$page.warnings")"
  grep -q "$page" "$tmp/$page.txt" || fail "man page $page does not render"
done

echo "== the installed console, from another folder, with an empty home folder"
home=$tmp/home
mkdir -p "$home" "$tmp/elsewhere"
console() {
  (cd "$tmp/elsewhere" && env -i HOME="$home" PATH=/usr/bin:/bin "$@" "$prefix/bin/tivona-console")
}
out=$(printf 'Привет!\nМеня зовут Вася.\n' | console 2>"$tmp/err")
bot=$home/.local/share/tivona/bot
grep -qxF "tivona-console: Copied the bundled bot to $bot" "$tmp/err" || fail "no copy reported: $(cat "$tmp/err")"
head -n 1 <<<"$out" | grep -qP '\p{Cyrillic}{3}' || fail "no Russian reply: $out"
[[ $(sed -n 2p <<<"$out") == *Вася* ]] || fail "the name was not taken: $out"
iconv -f cp1251 -t utf-8 "$bot/tivona.chatlog" | tr -d '\r' | grep -qxF 'user> Меня зовут Вася.' ||
  fail "the chat log in $bot lacks the conversation"
[ -z "$(ls -A "$tmp/elsewhere")" ] || fail "files written in the working directory: $(ls -A "$tmp/elsewhere")"
out=$(echo 'Как меня зовут?' | console 2>"$tmp/err")
[[ $out == *Вася* ]] || fail "the name was not remembered: $out"
! grep -q "Copied" "$tmp/err" || fail "the user's copy was made again"

echo "== XDG_DATA_HOME, and a bot folder given with -C"
out=$(echo 'Привет!' | console XDG_DATA_HOME="$tmp/data" 2>/dev/null)
[ -f "$tmp/data/tivona/bot/tivona.chatlog" ] || fail "no chat log under XDG_DATA_HOME"
cp -r "$prefix/share/tivona/bot" "$tmp/mine"
(cd "$tmp/elsewhere" && echo 'Привет!' | env -i HOME="$home" "$prefix/bin/tivona-console" -C "$tmp/mine" \
  >/dev/null 2>&1)
[ -f "$tmp/mine/tivona.chatlog" ] || fail "no chat log in the folder given with -C"

echo "== the installed window, offscreen, started as from a desktop menu"
home=$tmp/window-home
mkdir -p "$home" "$tmp/runtime"
chmod 700 "$tmp/runtime"
(cd "$home" && exec env -i HOME="$home" QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$tmp/runtime" \
  "$prefix/bin/tivona" 2>"$tmp/window.err") &
window=$!
bot=$home/.local/share/tivona/bot
for _ in $(seq 300); do
  [ "$(cat "$bot/tivona.chatlog" 2>/dev/null | wc -l)" -ge 2 ] && break
  sleep 0.1
done
[ -f "$bot/tivona.chatlog" ] || fail "the window opened no chat log in $bot: $(cat "$tmp/window.err")"
# The chat log opens just before the variables load.
sleep 0.5
kill -TERM "$window"
status=0
wait "$window" || status=$?
[ "$status" -eq 0 ] || fail "the window ended with status $status on SIGTERM: $(cat "$tmp/window.err")"
[ -f "$bot/tivona.variables" ] || fail "the window saved no variables"
[ -f "$home/.config/tivona/tivona.conf" ] || fail "the window kept no settings"
echo "passed"
