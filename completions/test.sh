#!/usr/bin/env bash
# Checks that bash, zsh and fish each load velmora's completion from where it is installed under
# PREFIX (the first argument, default /usr) and complete an option and a value of --separator, as
# a user at the shell gets them: bash and zsh interactive in tmux, fish by its own completer.
# A shell that is not installed is skipped with the reason; so are bash and zsh without tmux.
set -euo pipefail
prefix=${1:-/usr}
share=$prefix/share
failed=0

# typed SHELL-COMMAND SETUP TYPED EXPECTED: the screen of SHELL-COMMAND in tmux after SETUP and
# Enter, then TYPED and Tab, shows EXPECTED within five seconds.
socket=velmora-completions-$$
trap 'tmux -L "$socket" kill-server 2>/dev/null || true' EXIT
typed() {
  local shell=$1 setup=$2 keys=$3 expected=$4 screen="" tries
  tmux -L "$socket" -f /dev/null new-session -d -s test -x 120 -y 20 "$shell"
  tmux -L "$socket" send-keys -t test "$setup" Enter
  tmux -L "$socket" send-keys -t test "$keys" Tab
  for tries in $(seq 50); do
    screen=$(tmux -L "$socket" capture-pane -p -t test)
    grep -qF -- "$expected" <<<"$screen" && break
    sleep 0.1
  done
  tmux -L "$socket" kill-session -t test
  grep -qF -- "$expected" <<<"$screen" || {
    echo "completions: FAILED: $shell after '$keys' and Tab shows:" >&2
    sed '/^$/d' <<<"$screen" >&2
    return 1
  }
}
check() {
  local shell=$1 file=$2
  shift 2
  if ! command -v "$shell" >/dev/null; then
    echo "skipped: the $shell completion: $shell is not installed"
  elif [ ! -f "$file" ]; then
    echo "completions: FAILED: $file is not installed" >&2
    failed=1
  elif "$@"; then
    echo "ok: $shell loads $file and completes --st to --strict and --separator's values"
  else
    failed=1
  fi
}

inTmux() {
  command -v tmux >/dev/null || { echo "skipped: the $1 completion: tmux is not installed"; return 0; }
  typed "$2" "$3" "velmora --st" "velmora --strict" &&
    typed "$2" "$3" "velmora --separator t" "velmora --separator tab"
}
check bash "$share/bash-completion/completions/velmora" \
  inTmux bash "env -i TERM=xterm PS1='$ ' bash --norc --noprofile" \
  "source $share/bash-completion/completions/velmora"
check zsh "$share/zsh/vendor-completions/_velmora" \
  inTmux zsh "env -i TERM=xterm PS1='$ ' zsh -f" \
  "fpath=($share/zsh/vendor-completions \$fpath); autoload -Uz compinit; compinit -u -D"
fishCompletes() {
  local completions
  completions=$(fish --no-config -c "source $share/fish/vendor_completions.d/velmora.fish
    complete -C 'velmora --st'; complete -C 'velmora --separator='") || return 1
  grep -q $'^--strict\t' <<<"$completions" && grep -q $'^--separator=;\t' <<<"$completions" || {
    echo "completions: FAILED: fish completes: $completions" >&2
    return 1
  }
}
check fish "$share/fish/vendor_completions.d/velmora.fish" fishCompletes
exit $failed
