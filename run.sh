#!/usr/bin/env bash
# Installs what Tivona needs, builds it and starts the chat window on the bundled bot in bot/.
# The bot runs from a copy in build/bot, so that the files it writes (chat log, variables, gossip)
# stay out of the repository and carry over from one run to the next.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build/release" -j "$(nproc)" --target tivona

work="$root/build/bot"
mkdir -p "$work"
find "$work" -mindepth 1 -maxdepth 1 ! -name '*.chatlog' ! -name '*.variables' ! -name 'gossip.log' \
  -exec rm -rf {} +
cp -a "$root/bot/." "$work/"
cd "$work"
exec "$root/build/release/ui/tivona"
