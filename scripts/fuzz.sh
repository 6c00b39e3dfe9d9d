#!/bin/bash
# Builds the libFuzzer harnesses of fuzz/ with clang, AddressSanitizer and UBSan in build-fuzz/
# and runs each one for the given number of seconds (default 60), one after another on one core,
# starting from its seed corpus in fuzz/corpus/<harness>/. Inputs found along the way go to a
# scratch copy of the corpus, never into the repository. Fails when any harness crashes, leaks,
# times out or runs out of memory, and says where the input that did it is.
#   bash scripts/fuzz.sh [SECONDS] [HARNESS...]
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-60}
shift || true

export CCACHE_DIR=${CCACHE_DIR:-/var/cache/quillon/ccache} CCACHE_BASEDIR=$PWD
mkdir -p "$CCACHE_DIR"
HARNESSES=("$@")
if [ ${#HARNESSES[@]} -eq 0 ]; then
  HARNESSES=(statement_body statement_batch basic_auth ini_file compression route json_writer response_reader)
fi

echo "== build-fuzz"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLON_FUZZ=ON -DQUILLON_BUILD_TESTS=OFF \
  -DQUILLON_BUILD_LAUNCHER=OFF -DQUILLON_WERROR=ON >/dev/null
cmake --build build-fuzz -j "$(nproc)" $(printf -- '--target fuzz_%s ' "${HARNESSES[@]}")

SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/quillon-fuzz.XXXXXX")
failed=()
for name in "${HARNESSES[@]}"; do
  corpus=$SCRATCH/$name/corpus
  artifacts=$SCRATCH/$name/crash/
  mkdir -p "$corpus" "$artifacts"
  cp fuzz/corpus/"$name"/* "$corpus"/
  echo "== fuzz_$name: ${SECONDS_EACH} s"
  if ! build-fuzz/bin/fuzz_"$name" -max_total_time="$SECONDS_EACH" -timeout=20 \
       -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts" \
       "$corpus" >"$SCRATCH/$name/log" 2>&1; then
    tail -n 60 "$SCRATCH/$name/log" >&2
    echo "fuzz_$name FAILED; the input that did it: $(ls "$artifacts"* 2>/dev/null | tr '\n' ' ')" >&2
    echo "  log: $SCRATCH/$name/log; run it again: build-fuzz/bin/fuzz_$name <input>" >&2
    failed+=("$name")
  else
    grep -E '^stat::number_of_executed_units|^Done' "$SCRATCH/$name/log" || true
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzzing failed: ${failed[*]} (inputs and logs under $SCRATCH)" >&2
  exit 1
fi
rm -rf "$SCRATCH"
echo "fuzzing passed: ${HARNESSES[*]} (${SECONDS_EACH} s each)"
