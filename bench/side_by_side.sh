# Sourced by the one-call benchmarks: `side_by_side FLOOR SUBJECT` times two commands with
# hyperfine in alternated rounds (ROUNDS, default 7, of 30 runs each, no shell) and prints
# their medians and the subject's ratio to the floor against a target of at most 2.
# Needs $sandbox, a folder for the rounds' records.
side_by_side() {
  local floor=$1 subject=$2 rounds=${ROUNDS:-7} jsons=() i json
  for ((i = 0; i < rounds; i++)); do
    json="$sandbox/round$i.json"
    hyperfine --style none --warmup 3 --runs 30 --export-json "$json" -N "$floor" "$subject" >/dev/null
    jsons+=("$json")
  done
  python3 - "$floor" "$subject" "${jsons[@]}" <<'PY'
import json, os, statistics, sys
floor, subject = sys.argv[1], sys.argv[2]
rounds = [json.load(open(f))["results"] for f in sys.argv[3:]]
med = statistics.median
wall = [[x["median"] * 1000 for x in r] for r in rounds]
cpu = [[(x["user"] + x["system"]) * 1000 for x in r] for r in rounds]
ratios = sorted(w[1] / w[0] for w in wall)
print(f"load average {os.getloadavg()[0]:.2f} on {os.cpu_count()} processors; {len(rounds)} rounds of 30 runs each")
print(f"median  {floor} (floor): {med(w[0] for w in wall):6.2f} ms  (processor {med(c[0] for c in cpu):5.2f} ms)")
print(f"median  {os.path.basename(subject)}: {med(w[1] for w in wall):6.2f} ms  ratio {med(ratios):.2f}"
      f" (rounds {ratios[0]:.2f}-{ratios[-1]:.2f}; processor ratio {med(c[1] / c[0] for c in cpu):.2f})  target at most 2.00")
PY
}

# A throw-away HOME with GIT_CONFIG_NOSYSTEM=1 (the real home and global configuration are
# never touched): twenty profiles stored, the fourth owning ~/work, and the working folder a
# repository under that folder's rule. Sets $exe (the velmora given, default
# build/velmora) and $sandbox.
bench_home() {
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
}
