#!/usr/bin/env bash
# The same dial scripts written by a careful bash script: each answer read up to its CR straight
# from standard input, the file name made with printf -v, and no subshell or other process in a
# pass, so that the only work a pass adds to the shell's own is the file's open, write and close.
umask 077 # the scripts hold the password
{
  IFS= read -r id
  IFS= read -r password
} <config.qx
id=${id%$'\r'}
password=${password%$'\r'}
while IFS= read -r -d $'\r' net && IFS= read -r -d $'\r' node && IFS= read -r -d $'\r' speed &&
  IFS= read -r -d $'\r' access && IFS= read -r -d $'\r' phone; do
  printf -v name '%04X%04X.SCR' "$net" "$node"
  printf '@~~\r\nD\r\n|TERMINAL=|D1\r\n|@|~C D/%s/%s,%s\r\n|PASSWORD = |%s\r\n|CONNECTED\r\n|~ATZ\r\n|OK\r\n|\005\r\n|*|D%s\r\n|DIALING...|\r\n|*|R\r\n|RETRIES|2\r\n|ANSWER TONE\r\n' \
    "$access" "$speed" "$id" "$password" "$phone" >"$name"
done
