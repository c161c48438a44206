#!/usr/bin/env bash
# Start-up cost of the command line against its floor: the git runs it makes. `velmora
# invoke get_active_profile` and `velmora status` each make one (`git config --global
# --list --null`, counted below through a wrapper), so each should cost at most twice that
# run. Measured side by side with hyperfine, alternating, in a throw-away HOME with
# GIT_CONFIG_NOSYSTEM=1 (the real home and global configuration are never touched).
# Also shows that the command line loads no GUI library.
#
#   bench/startup.sh [path/to/velmora]    (default build/velmora)
#
# The package installs the program stripped (`strip -o /tmp/velmora build/velmora` gives the
# same file): measure that one for the installed figure. Besides wall time it prints the
# processor time, which a busy machine disturbs far less.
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

# How many git runs each makes: a wrapper first on PATH counts them.
real_git=$(command -v git)
mkdir -p "$sandbox/count"
printf '#!/bin/sh\necho >> "%s/count/runs"\nexec "%s" "$@"\n' "$sandbox" "$real_git" > "$sandbox/count/git"
chmod +x "$sandbox/count/git"
runs() {
  : > "$sandbox/count/runs"
  PATH="$sandbox/count:$PATH" "$@" >/dev/null
  wc -l < "$sandbox/count/runs"
}
invoke_runs=$(runs "$exe" invoke get_active_profile)
status_runs=$(runs "$exe" status)
echo "git runs: invoke get_active_profile $invoke_runs, status $status_runs"

json=$(mktemp)
hyperfine --style basic --warmup 5 --runs 60 --export-json "$json" -N \
  "git config --global --list --null" \
  "$exe invoke get_active_profile" \
  "$exe status" >/dev/null
python3 - "$json" "$invoke_runs" "$status_runs" <<'PY'
import json, sys
import os
r = json.load(open(sys.argv[1]))["results"]
floor, invoke, status = (x["median"] * 1000 for x in r)
# Processor time (user + system, means) as well: on a busy machine wall time is mostly waiting.
cpu_floor, cpu_invoke, cpu_status = ((x["user"] + x["system"]) * 1000 for x in r)
runs = {"invoke get_active_profile": int(sys.argv[2]), "status": int(sys.argv[3])}
print(f"load average {os.getloadavg()[0]:.2f} on {os.cpu_count()} processors")
print(f"median  git run (floor): {floor:6.2f} ms  (processor {cpu_floor:5.2f} ms)")
for name, t, cpu in (("invoke get_active_profile", invoke, cpu_invoke), ("status", status, cpu_status)):
    target = 2 * runs[name]
    print(f"median  velmora {name}: {t:6.2f} ms  ratio {t / floor:.2f}  (processor {cpu:5.2f} ms, ratio {cpu / cpu_floor:.2f})"
          f"  target at most {target:.2f}: twice its {runs[name]} git run{'s' if runs[name] != 1 else ''}")
PY
rm -f "$json"
