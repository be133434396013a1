#!/usr/bin/env bash
# End-to-end checks of the command-line host's interface.
# Usage: cli_test.sh ENGINE
set -uo pipefail
engine=$1
here=$(cd "$(dirname "$0")" && pwd)
failures=0
check() {  # check NAME COMMAND...: the command must succeed
  if "${@:2}"; then echo "ok - $1"; else echo "FAIL - $1"; failures=$((failures + 1)); fi
}

for transcript in "$here"/transcripts/*.txt; do
  check "transcript $(basename "$transcript")" \
    "$here/run_transcript.sh" "$engine" "$transcript" --no-wait
done

help=$("$engine" --help)
check "--help exits 0 and documents every option" \
  bash -c '[[ $1 == *--page* && $1 == *--no-wait* && $1 == *--help* ]]' _ "$help"

"$engine" --frobnicate </dev/null >/dev/null 2>&1
check "an unknown option exits 2" test $? -eq 2

out=$("$engine" </dev/null)
check "empty input exits 0 and writes nothing" test $? -eq 0 -a -z "$out"

# A missing page: the tables fail to download, requests are still served,
# and diagnostics stay off standard output.
empty=$(mktemp -d)
out=$(printf '{"app":"ime","text":"r","num":0}\n' | "$engine" --page "$empty" 2>/dev/null)
check "a page without tables still serves keystrokes on stdout only" \
  test "$out" = '["SUCCESS",[["r",["ㄱ"],[1],{"candidate_type":[0],"is_confident":[1],"matched_length":[1]}]]]'
rmdir "$empty"

# Input is read in blocks: a line longer than a block, an empty line and a
# last line without its line feed are each one message.
long=$(head -c 200000 /dev/zero | tr '\0' ' ')
out=$(printf '{"app":1%s}\n\n{"app":"ime","text":"r","num":0}' "$long" |
  "$engine" --page /nonexistent 2>/dev/null)
check "lines across blocks, empty lines and an unended last line" \
  test "$out" = "$(printf '%s\n' \
    '["ERROR","Invalid format: property '"'app'"' is not a string"]' \
    '["ERROR","Failed to parse request json"]' \
    '["SUCCESS",[["r",["ㄱ"],[1],{"candidate_type":[0],"is_confident":[1],"matched_length":[1]}]]]')"

# Every limit of the web host is an option whose default --help states.
serve_help=$("$engine" serve --help)
check "serve --help states every limit and its default" \
  bash -c '[[ $1 == *--max-http-connections*Default:\ 4096.* &&
             $1 == *--header-timeout*Default:\ 10s.* &&
             $1 == *--max-message-bytes*Default:\ 4096.* &&
             $1 == *--max-connections-per-address*Default:\ 256.* &&
             $1 == *--send-timeout*WebSocket\ reply* &&
             $1 == *--idle-timeout* && $1 == *--max-request-line* ]]' _ "$serve_help"
"$engine" serve --header-timeout soon </dev/null >/dev/null 2>&1
check "a bad limit exits 2" test $? -eq 2

# Table lines reach standard error with their control bytes escaped: a
# hostile table cannot drive the terminal that shows the log.
hostile=$(mktemp -d)
printf '\033]0;owned\007:x\n' >"$hostile/hanja.txt"
: >"$hostile/symbol.txt"
log=$("$engine" --page "$hostile" </dev/null 2>&1 >/dev/null)
check "control bytes of a table are escaped in diagnostics" \
  bash -c '[[ $1 == *"Invalid hanja table: \x1b]0;owned\x07:x"* && $1 != *$'"'"'\033'"'"'* ]]' _ "$log"
rm -r "$hostile"

# Each reply is flushed as soon as it is posted: read it back while the
# input is still open.
coproc ENGINE { "$engine" --no-wait; }
# Bash unsets ENGINE_PID once the coprocess has exited.
engine_pid=$ENGINE_PID
printf '{"app":"ime","text":"gks","num":0}\n' >&"${ENGINE[1]}"
reply=""
IFS= read -r -t 10 reply <&"${ENGINE[0]}"
check "a reply arrives before the end of input" test -n "$reply"
exec {ENGINE[1]}>&-
wait "$engine_pid"

exit $((failures > 0))
