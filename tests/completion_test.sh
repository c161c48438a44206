#!/usr/bin/env bash
# The shell completions against the built velmora, in a throwaway home: folder names with
# blanks and glob characters come back intact, profile names with blanks and short ids come
# from `velmora list --names`, and the verbs are all there. Bash is driven through its
# completion function and, once, through readline on a terminal; zsh through its
# completion system on a terminal; fish through `complete -C`.
#
#   tests/completion_test.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
src=$(realpath "$(dirname "$0")/../packaging")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

export HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/.local/share" XDG_CONFIG_HOME="$tmp/home/.config"
export XDG_STATE_HOME="$tmp/home/.local/state" XDG_CACHE_HOME="$tmp/home/.cache" XDG_RUNTIME_DIR="$tmp/run"
export GIT_CONFIG_NOSYSTEM=1 PATH="$build:$PATH" NO_COLOR=1
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
velmora add --name "Ana Work" --email ana@work.example >/dev/null
velmora add --name Bo --email bo@home.example >/dev/null
mapfile -t ids < <(velmora list --json | sed -n 's/^ *"shortId": "\([0-9a-f]*\)",$/\1/p')
[ ${#ids[@]} = 2 ] || fail "short ids: ${ids[*]}"
work="$tmp/work"
mkdir -p "$work/my projects/inner" "$work/a[1]*" "$work/abc" "$work/it's"
touch "$work/key.pub"
cd "$work"

# --- bash: the completion function, as readline calls it --------------------------------
# complete WORD... : COMP_WORDS as bash splits the line (an "=" is a word of its own), the
# last being the word under the cursor; prints the candidates, then "filenames" when the
# function asked readline to quote them as file names.
complete_bash() {
  bash --norc --noprofile -c '
    compopt() { [[ "$*" == "-o filenames" ]] && quoted=1; return 0; }
    source "$1"
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    _velmora
    [ ${#COMPREPLY[@]} = 0 ] || printf "%s\n" "${COMPREPLY[@]}"
    [ -z "${quoted-}" ] || echo filenames' _ "$src/velmora.bash-completion" "$@"
}
expect_bash() {
  local want=$1
  shift
  local got
  got=$(complete_bash "$@" | sort | paste -sd'|')
  [ "$got" = "$want" ] || fail "bash: velmora ${*:2}: got '$got', want '$want'"
}

# Folders: typed bare, in quotes, with glob characters; never files, unless a key file.
expect_bash 'filenames|my projects' velmora which 'my\ pr'
expect_bash 'filenames|my projects' velmora which "'my pr"
expect_bash 'filenames|my projects' velmora which '"my pr'
expect_bash 'a[1]*|filenames' velmora which 'a\['
expect_bash 'a[1]*|abc|filenames' velmora which a
expect_bash "filenames|it's" velmora unpin "it\\'"
expect_bash 'filenames|my projects/inner' velmora which 'my\ projects/'
expect_bash 'filenames' velmora which key
expect_bash 'filenames|key.pub' velmora add --ssh-key k
expect_bash 'filenames|my projects' velmora pin Bo 'my\ p'
expect_bash 'filenames|my projects' velmora edit Bo --folder = 'my\ p'
expect_bash "filenames|~/../work/my projects" velmora which "~/../work/my\\ "
# Profiles: names with their blanks, and short ids, from the stored list.
expect_bash "$(printf '%s\n' "Ana Work" Bo filenames "${ids[@]}" | sort | paste -sd'|')" velmora use ''
expect_bash 'Ana Work|filenames' velmora use 'Ana\ W'
expect_bash 'Ana Work|filenames' velmora rm "'An"
expect_bash "${ids[0]}|filenames" velmora edit "${ids[0]:0:3}"
expect_bash "$(printf '%s\n' "Ana Work" Bo filenames "${ids[@]}" | sort | paste -sd'|')" velmora pin ''
expect_bash '' velmora use Bo ''
# Verbs, sub-actions and option values.
expect_bash 'add|credential|doctor|edit|env|export|fix-author|guard|import|invoke|list|pin|prompt|rm|status|tray-click|unpin|use|which' velmora ''
expect_bash "$(printf '%s\n' "Ana Work" Bo filenames "${ids[@]}" | sort | paste -sd'|')" velmora env ''
expect_bash 'bash|fish|zsh' velmora env Bo --shell ''
expect_bash 'bash|fish|p10k|starship|zsh' velmora prompt ''
expect_bash '--dry-run|--force|--help|--yes|-y' velmora fix-author -
expect_bash 'install|status|uninstall' velmora guard ''
expect_bash '--help|--json|--scan' velmora guard status -
expect_bash 'install|status|uninstall' velmora credential ''
expect_bash 'gpg|off|ssh' velmora add --signing-mode ''
expect_bash 'simple' velmora edit Bo --push-default = s
expect_bash '--dry-run|--help|--yes|-y' velmora use Bo -
expect_bash '--short' velmora status --s
echo "bash: ok"

# --- on a terminal: what readline and zsh's line editor make of the candidates ---------------
# terminal LINE... -- SHELL ARGS... : types each line, a Tab in it, and Enter into an
# interactive shell whose `velmora` prints its arguments (`list` goes to the real one, for
# the completions); prints those arguments, one line per line typed.
terminal() {
  python3 - "$@" <<'PY'
import os, pty, re, select, sys, time
split = sys.argv.index('--')
lines, argv = sys.argv[1:split], sys.argv[split + 1:]
pid, fd = pty.fork()
if pid == 0:
    os.execvp(argv[0], argv)
seen = b''
def wait_for(pattern, count):
    global seen
    deadline = time.time() + 20
    while len(re.findall(pattern, seen)) < count and time.time() < deadline:
        if select.select([fd], [], [], 0.2)[0]:
            try:
                seen += os.read(fd, 65536)
            except OSError:
                break
    return len(re.findall(pattern, seen)) >= count
try:
    wait_for(rb'ready> ', 1)
    for n, line in enumerate(lines, 1):
        os.write(fd, line.encode() + b'\n')
        if not wait_for(rb'=done=\r?\n', n):
            sys.exit('no answer to: ' + line + '\n' + seen.decode(errors='replace'))
    for args in re.findall(rb'(<[^\r\n]*>)\r?\n=done=', seen):
        print(args.decode())
finally:
    os.kill(pid, 9)
    os.waitpid(pid, 0)
PY
}
fake='velmora() { if [ "$1" = list ]; then command velmora "$@"; else printf "<%s>" "$@"; printf "\n=done=\n"; fi; }'

printf '%s\n' "PS1='ready> '" "source '$src/velmora.bash-completion'" "$fake" >"$tmp/bashrc"
got=$(terminal $'velmora which my\\ pr\t' $'velmora which \'my pr\t' $'velmora use Ana\\ \t' \
               -- bash --rcfile "$tmp/bashrc" --noprofile -i | paste -sd' ')
want="<which><my projects/> <which><my projects/> <use><Ana Work>"
[ "$got" = "$want" ] || fail "bash on a terminal: got '$got', want '$want'"
echo "bash on a terminal: ok"

# --- zsh -----------------------------------------------------------------------------------
zsh -n "$src/_velmora" || fail "zsh -n"
mkdir -p "$tmp/zdot"
printf '%s\n' "PS1='ready> '" "fpath=('$src' \$fpath)" 'autoload -Uz compinit && compinit -u -D' "$fake" \
  >"$tmp/zdot/.zshrc"
got=$(ZDOTDIR="$tmp/zdot" terminal $'velmora which my\\ pr\t' $'velmora which a\\[\t' $'velmora use Ana\\ \t' \
        $'velmora rm '"${ids[1]:0:4}"$'\t' $'velmora add --folder=my\t' -- zsh --no-globalrcs -i | paste -sd' ')
# Enter takes back the "/" zsh adds after a folder (AUTO_REMOVE_SLASH).
want="<which><my projects> <which><a[1]*> <use><Ana Work> <rm><${ids[1]}> <add><--folder=my projects>"
[ "$got" = "$want" ] || fail "zsh: got '$got', want '$want'"
echo "zsh: ok"

# --- fish ----------------------------------------------------------------------------------
fish -n "$src/velmora.fish" || fail "fish -n"
complete_fish() {
  fish --no-config -c 'source $argv[1]; complete -C $argv[2]' "$src/velmora.fish" "$1" | cut -f1 | sort | paste -sd'|'
}
expect_fish() {
  local got
  got=$(complete_fish "$2")
  [ "$got" = "$1" ] || fail "fish: $2: got '$got', want '$1'"
}
expect_fish "$(printf '%s\n' "Ana Work" Bo "${ids[@]}" | sort | paste -sd'|')" 'velmora use '
expect_fish 'Ana Work' 'velmora edit Ana\ W'
expect_fish 'my projects/' 'velmora which my\ p'
expect_fish 'a[1]*/' 'velmora pin Bo a\['
expect_fish 'add|credential|doctor|edit|env|export|fix-author|guard|import|invoke|list|pin|prompt|rm|status|tray-click|unpin|use|which' 'velmora '
expect_fish "$(printf '%s\n' "Ana Work" Bo "${ids[@]}" | sort | paste -sd'|')" 'velmora env '
expect_fish 'bash|fish|p10k|starship|zsh' 'velmora prompt '
expect_fish 'install|status|uninstall' 'velmora guard '
expect_fish 'install|status|uninstall' 'velmora credential '
expect_fish 'gpg|off|ssh' 'velmora add --signing-mode '
echo "fish: ok"
