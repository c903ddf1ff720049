#!/usr/bin/env bash
# Builds Tagstage and runs the whole test suite.
#   tools/test.sh             plain build in build/
#   tools/test.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer in build-asan/
#   tools/test.sh --fuzz      the libFuzzer targets (clang) over their seeds, in build-fuzz/
#   tools/test.sh --fuzz --long  each fuzz target for five minutes
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build
args=()
fuzz=0
timeout=300
for a in "$@"; do
    case "$a" in
    --sanitize) dir=build-asan; args+=(-DTAGSTAGE_SANITIZE=ON -DTAGSTAGE_BENCH=OFF) ;;
    --fuzz) fuzz=1; dir=build-fuzz; args+=(-DTAGSTAGE_FUZZ=ON -DTAGSTAGE_TESTS=OFF -DTAGSTAGE_BENCH=OFF) ;;
    --long) timeout=600; args+=(-DTAGSTAGE_LONG_TESTS=ON) ;;
    *) echo "unknown option $a" >&2; exit 2 ;;
    esac
done
jobs=$(nproc)
if [ "$fuzz" = 1 ]; then
    export CC=clang-14 CXX=clang++-14
fi
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${args[@]}" >/dev/null
if [ "$fuzz" = 1 ]; then
    cmake --build "$dir" -j"$jobs" --target fuzzers
else
    cmake --build "$dir" -j"$jobs"
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout "$timeout"
