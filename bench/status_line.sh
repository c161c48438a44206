#!/usr/bin/env bash
# The prompt's line against its floor: a shell prompt runs `velmora status --short` before
# every command line, so it must cost at most twice its one git run (the same
# `git config --show-origin --get-regexp` it makes) in the same repository. Measured side by side with hyperfine, in rounds, in a
# throw-away HOME with GIT_CONFIG_NOSYSTEM=1 (the real home and global configuration are
# never touched): a repository under a folder rule, twenty profiles stored.
#
#   [ROUNDS=7] bench/status_line.sh [path/to/velmora]    (default build/velmora)
set -euo pipefail
source "$(dirname "$(realpath "$0")")/side_by_side.sh"
exe=$(realpath "${1:-build/velmora}")
command -v hyperfine >/dev/null || { echo "hyperfine is missing: run scripts/bootstrap" >&2; exit 1; }

sandbox=$(mktemp -d)
trap 'rm -rf "$sandbox"' EXIT
export HOME=$sandbox/home XDG_DATA_HOME=$sandbox/data XDG_CONFIG_HOME=$sandbox/config XDG_CACHE_HOME=$sandbox/cache
export XDG_RUNTIME_DIR=$sandbox/run GIT_CONFIG_NOSYSTEM=1
unset GIT_CONFIG_GLOBAL GIT_DIR GIT_AUTHOR_NAME GIT_AUTHOR_EMAIL GIT_COMMITTER_NAME GIT_COMMITTER_EMAIL
mkdir -p "$HOME/work" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
git config --global user.name "Ada Lovelace"
git config --global user.email ada@example.com
"$exe" invoke save_profiles "$(python3 -c '
import json
print(json.dumps({"profiles": [{"id": "p%d" % i, "name": "Person %d" % i, "email": "p%d@example.com" % i,
  "directories": ["~/work"] if i == 3 else ["~/f%d" % i]} for i in range(20)]}))')" >/dev/null
git init -q "$HOME/work/repo"
cd "$HOME/work/repo"
[ "$("$exe" status --short)" = "Person 3 <p3@example.com>" ] || { echo "status --short: $("$exe" status --short)" >&2; exit 1; }
floor="git config --show-origin --null --get-regexp ^((user|author|committer)\\.(name|email)|velmora\\.pin)\$"

side_by_side "$floor" "$exe status --short"
