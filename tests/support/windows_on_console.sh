#!/bin/sh
# Runs a command on a pseudo-terminal, for the Windows tests that need the console Wine makes of
# one: its input is a FIFO held open for reading and writing, so that it neither ends (which
# would type an end-of-file character, a NUL to the console) nor brings any byte.
set -eu
fifo=$(mktemp -u)
mkfifo "$fifo"
trap 'rm -f "$fifo"' EXIT
script -qec "$*" /dev/null 0<>"$fifo"
