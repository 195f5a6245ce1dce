#!/usr/bin/env bash
# The manual page renders without a warning from man or groff, and names every option that
# `quietvault-cli --help` lists, so the two cannot drift apart unnoticed.
set -uo pipefail
page=$1
cli=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -f "$page" ] || fail "no manual page at $page"
for tool in man groff; do
  command -v $tool > /dev/null || fail "$tool is missing (scripts/install-deps installs it)"
done
export LC_ALL=C.UTF-8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

MANWIDTH=80 man --warnings -E UTF-8 -l "$page" > "$work/page.txt" 2> "$work/man.err"
status=$?
[ $status -eq 0 ] && [ ! -s "$work/man.err" ] || fail "man -l $page (status $status): $(cat "$work/man.err")"

groff -man -ww -z "$page" 2> "$work/groff.err"
status=$?
[ $status -eq 0 ] && [ ! -s "$work/groff.err" ] || fail "groff -man -ww $page (status $status): $(cat "$work/groff.err")"

# Rendered text, with hyphenation at line ends and the overstrikes of bold and underline removed.
sed -e 's/.\x08//g' "$work/page.txt" | sed -e ':a' -e '/[‐-]$/{N;s/[‐-]\n *//;ba}' > "$work/plain.txt"

"$cli" --help > "$work/help.txt" || fail "$cli --help failed"
options=$(grep -oE '(^|[][ |,])--?[a-z][a-z-]*' "$work/help.txt" | sed -E 's/^[][ |,]//' | sort -u)
[ -n "$options" ] || fail "no options found in the help text"
for option in $options; do
  grep -qE -- "(^|[^[:alnum:]-])$option([^[:alnum:]-]|\$)" "$work/plain.txt" || fail "the manual does not mention $option"
done
# Each option the help lists in its first column heads a paragraph of its own in the manual (a
# tag at the margin of the options), not a line inside another option's text.
tags=$(grep -E '^ {7}-' "$work/plain.txt")
for option in $(grep -oE '^ +--?[a-z][a-z-]*' "$work/help.txt" | tr -d ' ' | sort -u); do
  grep -qE -- "(^|[ ,])$option([ ,]|\$)" <<< "$tags" || fail "the manual has no paragraph headed $option"
done
for command in seal open; do
  grep -qE "^ +$command( |$)" "$work/plain.txt" || fail "the manual does not describe the command $command"
done
echo ok
