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
bench_home "$@"
[ "$("$exe" status --short)" = "Person 3 <p3@example.com>" ] || { echo "status --short: $("$exe" status --short)" >&2; exit 1; }
floor="git config --show-origin --null --get-regexp ^((user|author|committer)\\.(name|email)|velmora\\.pin)\$"

side_by_side "$floor" "$exe status --short"
