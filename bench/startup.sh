#!/usr/bin/env bash
# Start-up cost of the command line against its floor: `velmora invoke get_active_profile`
# makes one git run (`git config --global --list --null`), so it should cost at most twice
# that run. Measured side by side with hyperfine, alternating, in a throw-away HOME with
# GIT_CONFIG_NOSYSTEM=1 (the real home and global configuration are never touched).
# Also shows that the command line loads no GUI library.
#
#   bench/startup.sh [path/to/velmora]    (default build/velmora)
set -euo pipefail
exe=$(realpath "${1:-build/velmora}")
command -v hyperfine >/dev/null || { echo "hyperfine is missing: run scripts/bootstrap" >&2; exit 1; }

sandbox=$(mktemp -d)
trap 'rm -rf "$sandbox"' EXIT
export HOME=$sandbox/home XDG_DATA_HOME=$sandbox/data XDG_CONFIG_HOME=$sandbox/config XDG_CACHE_HOME=$sandbox/cache
export GIT_CONFIG_NOSYSTEM=1
unset GIT_CONFIG_GLOBAL GIT_DIR
mkdir -p "$HOME"
cd "$sandbox"
git config --global user.name "Ada Lovelace"
git config --global user.email ada@example.com
git config --global core.editor vim
# A realistic list: 20 profiles, the first one active.
"$exe" invoke save_profiles "$(python3 -c '
import json
print(json.dumps({"profiles": [{"id": "p%d" % i, "name": "Ada Lovelace" if i == 0 else "Person %d" % i,
  "email": "ada@example.com" if i == 0 else "p%d@example.com" % i, "editor": "vim"} for i in range(20)]}))')" >/dev/null

gui=$(ldd "$exe" | grep -Eci 'gtk|webkit|x11|appindicator' || true)
echo "GUI libraries linked by $(basename "$exe"): $gui (shared libraries in all: $(ldd "$exe" | wc -l))"

json=$(mktemp)
hyperfine --style basic --warmup 5 --runs 60 --export-json "$json" -N \
  "git config --global --list --null" \
  "$exe invoke get_active_profile" >/dev/null
python3 - "$json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
floor, velmora = (x["median"] * 1000 for x in r)
print(f"median  git run (floor): {floor:6.2f} ms")
print(f"median  velmora invoke get_active_profile: {velmora:6.2f} ms")
print(f"ratio: {velmora / floor:.2f} (target at most 2.00)")
PY
rm -f "$json"
