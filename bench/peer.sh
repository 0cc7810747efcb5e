#!/bin/sh
# The same dial scripts written by a shell script, as a user would do it without velmora: the
# answers come on standard input, five per pass with CR line ends, the id and password from the
# first two lines of config.qx, and each script is written with printf.
umask 077  # the scripts hold the password
cr=$(printf '\r')
{
  IFS= read -r id
  IFS= read -r password
} <config.qx
id=${id%"$cr"}
password=${password%"$cr"}
tr '\r' '\n' | while IFS= read -r net && IFS= read -r node && IFS= read -r speed &&
  IFS= read -r access && IFS= read -r phone; do
  printf '@~~\r\nD\r\n|TERMINAL=|D1\r\n|@|~C D/%s/%s,%s\r\n|PASSWORD = |%s\r\n|CONNECTED\r\n|~ATZ\r\n|OK\r\n|\005\r\n|*|D%s\r\n|DIALING...|\r\n|*|R\r\n|RETRIES|2\r\n|ANSWER TONE\r\n' \
    "$access" "$speed" "$id" "$password" "$phone" >"$(printf '%04X%04X.SCR' "$net" "$node")"
done
