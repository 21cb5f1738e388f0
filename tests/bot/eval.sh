#!/bin/sh
# Runs the bundled bot's evaluation: every tests/bot/*.tsv next to this script.
# Usage: eval.sh CONSOLE BOTDIR
# A case is "input<TAB>regex"; the regex (POSIX ERE, case-insensitive) must match the reply.
# In lines-*.tsv every case is the first line of a fresh conversation; in dialogue-*.tsv the
# cases of a file are one conversation, and no reply may be said twice in it.
# Prints each failure as "file:line: input -> reply", then the totals; exits 1 on any failure.
set -u
if [ $# -ne 2 ]; then
  echo "usage: $0 CONSOLE BOTDIR" >&2
  exit 2
fi
console=$1
botdir=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tivona-eval.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT INT TERM
tab=$(printf '\t')
passed=0
failed=0

# fresh_bot: a clean copy of the bot in $work/bot.
fresh_bot() {
  rm -rf "$work/bot" && cp -R "$botdir" "$work/bot"
}

# check FILE LINE INPUT REGEX REPLY
check() {
  if printf '%s\n' "$5" | LC_ALL=C.UTF-8 grep -Eiq -- "$4"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "$1:$2: $3 -> $5"
  fi
}

# cases FILE: the cases of FILE as "lineno<TAB>input<TAB>regex", comments and blanks dropped.
cases() {
  LC_ALL=C.UTF-8 awk -F '\t' 'NF >= 2 && $0 !~ /^#/ { print NR "\t" $1 "\t" $2 }' "$1"
}

for file in "$here"/lines-*.tsv; do
  [ -e "$file" ] || continue
  name=$(basename "$file")
  cases "$file" > "$work/cases"
  while IFS="$tab" read -r line input regex; do
    fresh_bot
    reply=$(printf '%s\n' "$input" | "$console" -C "$work/bot" 2>/dev/null | head -n 1)
    check "$name" "$line" "$input" "$regex" "$reply"
  done < "$work/cases"
done

for file in "$here"/dialogue-*.tsv; do
  [ -e "$file" ] || continue
  name=$(basename "$file")
  cases "$file" > "$work/cases"
  fresh_bot
  cut -f 2 "$work/cases" | "$console" -C "$work/bot" 2>/dev/null > "$work/replies"
  n=0
  while IFS="$tab" read -r line input regex; do
    n=$((n + 1))
    reply=$(sed -n "${n}p" "$work/replies")
    check "$name" "$line" "$input" "$regex" "$reply"
  done < "$work/cases"
  # No reply said twice within one conversation.
  LC_ALL=C.UTF-8 sort "$work/replies" | LC_ALL=C.UTF-8 uniq -d | while IFS= read -r twice; do
    echo "$name: said twice: $twice"
  done > "$work/twice"
  if [ -s "$work/twice" ]; then
    cat "$work/twice"
    failed=$((failed + $(wc -l < "$work/twice")))
  fi
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
