#!/usr/bin/env bash
# Start-up cost of the command line against its floor: the git runs it makes. `velmora
# invoke get_active_profile` and `velmora status` each make one (`git config --global
# --list --null`, counted below through a wrapper), so each should cost at most twice that
# run. Measured side by side with hyperfine, in rounds, in a throw-away HOME with
# GIT_CONFIG_NOSYSTEM=1 (the real home and global configuration are never touched).
# Also shows that the command line loads no GUI library.
#
#   [ROUNDS=7] bench/startup.sh [path/to/velmora]    (default build/velmora)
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

# Rounds of hyperfine, each running the three side by side; the ratios are taken within a
# round and their median reported, so the machine's drift between rounds cancels out.
rounds=${ROUNDS:-7}
jsons=()
for ((i = 0; i < rounds; i++)); do
  json="$sandbox/round$i.json"
  hyperfine --style none --warmup 3 --runs 20 --export-json "$json" -N \
    "git config --global --list --null" \
    "$exe invoke get_active_profile" \
    "$exe status" >/dev/null
  jsons+=("$json")
done
python3 - "$invoke_runs" "$status_runs" "${jsons[@]}" <<'PY'
import json, os, statistics, sys
runs = {"invoke get_active_profile": int(sys.argv[1]), "status": int(sys.argv[2])}
rounds = [json.load(open(f))["results"] for f in sys.argv[3:]]
med = statistics.median
# Wall time medians per round; processor time (user + system) as well: on a busy machine
# wall time is mostly waiting.
wall = [[x["median"] * 1000 for x in r] for r in rounds]
cpu = [[(x["user"] + x["system"]) * 1000 for x in r] for r in rounds]
print(f"load average {os.getloadavg()[0]:.2f} on {os.cpu_count()} processors; {len(rounds)} rounds of 20 runs each")
print(f"median  git run (floor): {med(w[0] for w in wall):6.2f} ms  (processor {med(c[0] for c in cpu):5.2f} ms)")
for i, name in ((1, "invoke get_active_profile"), (2, "status")):
    ratios = sorted(w[i] / w[0] for w in wall)
    cpu_ratio = med(c[i] / c[0] for c in cpu)
    target = 2 * runs[name]
    print(f"median  velmora {name}: {med(w[i] for w in wall):6.2f} ms  ratio {med(ratios):.2f}"
          f" (rounds {ratios[0]:.2f}-{ratios[-1]:.2f}; processor ratio {cpu_ratio:.2f})"
          f"  target at most {target:.2f}: twice its {runs[name]} git run{'s' if runs[name] != 1 else ''}")
PY
