#!/usr/bin/env bash
# The commit guard against its floor: git runs it before every commit, so `velmora guard`
# must cost at most twice a bare `git var GIT_AUTHOR_IDENT` in the same repository (the
# guard itself makes one git run). Measured side by side with hyperfine, in rounds, in a
# throw-away HOME with GIT_CONFIG_NOSYSTEM=1 (the real home and global configuration are
# never touched): a repository under a folder rule, twenty profiles stored.
#
#   [ROUNDS=7] bench/guard.sh [path/to/velmora]    (default build/velmora)
set -euo pipefail
source "$(dirname "$(realpath "$0")")/side_by_side.sh"
bench_home "$@"
"$exe" guard || { echo "the guard refuses in the benchmark's repository" >&2; exit 1; }

side_by_side "git var GIT_AUTHOR_IDENT" "$exe guard"
