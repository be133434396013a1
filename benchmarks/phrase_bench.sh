#!/usr/bin/env bash
# A phrase request for a paragraph of 200 syllables (the start of
# phrase/testdata/dev.tsv) through the command-line host, as a user meets
# it: fresh processes, one request each, in turn with processes that answer
# a one-key request (the difference is the phrase's own cost, its first
# look at the built-in table included), and 101 requests in one process
# against 1 (the cost of a request once warm). Medians of RUNS runs.
#
# Usage: benchmarks/phrase_bench.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=${1:-build}
runs=${2:-21}
engine=$build/hangul-engine
paragraph='제1조 (목적) 이 규칙은 사단법인 한국해운물류학회(이하 \"학회\"라 한다)가 수여하는 해사문화상의 시상기준과 절차에 관한 사항을 규정함을 목적으로 한다. 제2조 (시상의 원칙) 해사문화상은 해운학의 창달과 해운산업의 발전에 이바지한 공로가 현저한 자에게 수여한다. 제3조 (시상시기) 이 상은 학회의 매년 정기총회에서 시상한다. 제4조 (수상자의 자격) 수상자는 해운학, 해사법학 또는 해운물류산업의 발전에 기여한 공로가 현저하며, 다음 각호의 1에 해당하는 자로서 이사 3인 이상의 추천(공적조서 첨부)을 받'
phrase="{\"app\":\"ime\",\"phrase\":\"$paragraph\"}"
key='{"app":"ime","text":"r","num":0}'
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf '%s\n' "$phrase" >"$dir/one"
printf '%s\n' "$key" >"$dir/key"
for _ in $(seq 101); do printf '%s\n' "$phrase"; done >"$dir/many"

# Milliseconds, to the microsecond, of one run of the engine on a file.
run() {
  local start end
  start=$(date +%s%N)
  "$engine" <"$1" >/dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}
median() { sort -n | awk '{a[NR]=$1} END {printf "%.2f", a[int((NR+1)/2)]/1000}'; }

grep -q '"SUCCESS"' < <("$engine" <"$dir/one") || {
  echo "phrase_bench: no phrase reply from $engine" >&2
  exit 1
}
: >"$dir/t_one"; : >"$dir/t_key"; : >"$dir/t_many"
for _ in $(seq "$runs"); do
  run "$dir/one" >>"$dir/t_one"
  run "$dir/key" >>"$dir/t_key"
  run "$dir/many" >>"$dir/t_many"
done
one=$(median <"$dir/t_one")
key=$(median <"$dir/t_key")
many=$(median <"$dir/t_many")
echo "fresh process, 200-syllable phrase: $one ms (one-key request: $key ms;" \
  "difference $(awk "BEGIN {printf \"%.2f\", $one - $key}") ms)"
echo "warm, per phrase request: $(awk "BEGIN {printf \"%.2f\", ($many - $one) / 100}") ms"
