#!/usr/bin/env bash
# Runs every example of README.md, docs/maintainers.md and the manual page as a user pastes it, in
# a clean copy of the repository without GoogleTest, and checks that it does what the text around
# it says and that the examples leave no file that git would show; also that the README's copy of
# the help screen is the program's.
#
# An example in a Markdown document is a ```sh block followed by a comment line
#   <!-- example in PLACE: CHECK -->   or   <!-- example not run: REASON -->
# and one in the manual page is the .nf block after a line
#   .\" example in PLACE: CHECK
# PLACE is root (the copy's root), demo (its demo/), empty (a new empty directory), config (a
# new directory with a config.qx) or bom (a new directory with a config.qx that starts with a
# UTF-8 byte order mark). The block runs in sh from there, with standard input from /dev/null,
# and must end with status 0 and leave the shell where it started; CHECK then runs in the same
# place, with $output the file that holds what the block wrote (standard output and error) and
# $root the copy's root. The README's examples run first and in order, so that the later ones
# find the build of the first; every example runs with that build's velmora on PATH, as an
# installed velmora is.
set -euo pipefail
source=$(cd "${1:-$(dirname "$0")/../..}" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "documentation_examples: FAILED: $*" >&2
  exit 1
}

# A clean copy: the files git knows of, as they are in the working tree; outside a git checkout,
# everything but the build directories. The copy is made a repository of its own with every file
# added, so that git shows what the examples leave behind.
copy=$work/copy
mkdir "$copy"
if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$source" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
    tar -cf - --null -T -) | tar -xf - -C "$copy"
else
  (cd "$source" && tar -cf - --exclude='./build*' .) | tar -xf - -C "$copy"
fi
[ -f "$copy/README.md" ] || fail "the copy of $source has no README.md"
tracked=false
if command -v git >/dev/null; then
  git -C "$copy" init -q && git -C "$copy" add -A && tracked=true
fi

# GoogleTest hidden from every configure step, as on a machine without its development files.
mkdir "$work/bin"
real_cmake=$(command -v cmake)
cat >"$work/bin/cmake" <<WRAPPER
#!/bin/sh
case " \$* " in
*" -S "*) exec "$real_cmake" "\$@" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON ;;
esac
exec "$real_cmake" "\$@"
WRAPPER
chmod +x "$work/bin/cmake"
PATH=$work/bin:$copy/build:$PATH

placeDirectory() {
  local dir
  case $1 in
  root) echo "$copy" ;;
  demo) echo "$copy/demo" ;;
  empty | config | bom)
    dir=$(mktemp -d "$work/$1-XXXXXX")
    [ "$1" = empty ] || printf '%sMYID01\r\nmypasswd\r\n\032' "$([ "$1" = bom ] && printf '\357\273\277')" >"$dir/config.qx"
    echo "$dir"
    ;;
  *) return 1 ;;
  esac
}

examples=0
runExample() { # document, place, check, block
  local document=$1 place=$2 check=$3 block=$4 dir output status=0
  dir=$(placeDirectory "$place") || fail "$document: unknown place '$place' for: $block"
  output=$(mktemp "$work/output-XXXXXX")
  (cd "$dir" && sh -c "$block"'
status=$?
[ "$PWD" = "$1" ] || { echo "the example left the shell in $PWD" >&2; exit 1; }
exit $status' sh "$dir") \
    </dev/null >"$output" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$output" >&2
    fail "$document: the example ended with status $status: $block"
  fi
  (cd "$dir" && output=$output root=$copy sh -c "$check") ||
    { cat "$output" >&2; fail "$document: the example does not do what it says: $block"; }
  examples=$((examples + 1))
  echo "ok: $document, in $place: $(head -n1 <<<"$block")"
}

# A Markdown document: each ```sh block and the comment after it.
markdownExamples() {
  awk '
    /^```sh$/ { inBlock = 1; block = ""; next }
    inBlock && /^```$/ { inBlock = 0; waiting = 1; next }
    inBlock { block = block $0 "\n"; next }
    waiting { waiting = 0; printf "%s\036%s\035", $0, block }
  ' "$copy/$1"
}
for document in README.md docs/maintainers.md; do
  while IFS= read -r -d $'\035' entry; do
    comment=${entry%%$'\036'*}
    block=${entry#*$'\036'}
    if [[ $comment =~ ^'<!-- example not run: '.+' -->'$ ]]; then
      echo "not run: $document: $(head -n1 <<<"$block")"
    elif [[ $comment =~ ^'<!-- example in '([a-z]+)': '(.+)' -->'$ ]]; then
      runExample "$document" "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}" "$block"
    else
      fail "$document: no example comment after: $block"
    fi
  done < <(markdownExamples "$document")
done
[ -x "$copy/build/velmora" ] || fail "README.md: no example built build/velmora"

# The README's copy of the help screen is the screen the program shows, blanks at line ends aside.
shown=$(cd "$(placeDirectory empty)" && { "$copy/build/velmora" </dev/null 2>/dev/null || :; } |
  tr -d '\r' |
  sed -n '/An ERROR has occurred/,$p' | sed 's/ *$//')
copied=$(sed -n '/^### The help screen$/,/^It names no cause/p' \
  "$copy/README.md" | sed -n '/An ERROR has occurred/,/^It names no cause/p' | sed '$d' |
  sed 's/^    //; s/ *$//')
[ -n "$shown" ] && [ "$shown" = "$copied" ] ||
  fail "README.md's help screen is not the program's: $(diff <(echo "$copied") <(echo "$shown"))"
echo "ok: README.md's help screen is the program's"

# The manual page: the .nf block after each example comment, its escapes undone.
manExamples() {
  awk '
    /^\.\\" example in / { sub(/^\.\\" example in /, ""); comment = $0; next }
    comment != "" && /^\.nf$/ { inBlock = 1; block = ""; next }
    inBlock && /^\.fi$/ { inBlock = 0; printf "%s\036%s\035", comment, block; comment = ""; next }
    inBlock { block = block $0 "\n" }
  ' "$copy/man/velmora.1" |
    sed -e 's/\\(aq/'"'"'/g' -e 's/\\(ha/^/g' -e 's/\\-/-/g' -e 's/\\(rs/\\/g'
}
manCount=0
while IFS= read -r -d $'\035' entry; do
  comment=${entry%%$'\036'*}
  block=${entry#*$'\036'}
  [[ $comment =~ ^([a-z]+)': '(.+)$ ]] || fail "man/velmora.1: a malformed example comment: $comment"
  runExample man/velmora.1 "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}" "$block"
  manCount=$((manCount + 1))
done < <(manExamples)
[ "$manCount" -gt 0 ] || fail "man/velmora.1: no example found"

# What the examples leave behind: files git would show as new or changed (the builds and the
# script files in demo/ are ignored).
if $tracked; then
  left=$(cd "$copy" && git ls-files --others --exclude-standard && git diff --name-only)
  [ -z "$left" ] || fail "the examples leave files behind: $left"
  echo "ok: the examples leave no file behind"
else
  echo "not checked: the files the examples leave behind, as git is missing"
fi
echo "documentation_examples: $examples examples do what they say"
