#!/usr/bin/env bash
# Builds Tagstage and runs the whole test suite.
#   tools/test.sh             plain build in build/
#   tools/test.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer in build-asan/
#   tools/test.sh --long      also the long fuzz, fault and soak runs
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build
args=()
for a in "$@"; do
    case "$a" in
    --sanitize) dir=build-asan; args+=(-DTAGSTAGE_SANITIZE=ON -DTAGSTAGE_BENCH=OFF) ;;
    --long) args+=(-DTAGSTAGE_LONG_TESTS=ON) ;;
    *) echo "unknown option $a" >&2; exit 2 ;;
    esac
done
jobs=$(nproc)
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${args[@]}" >/dev/null
cmake --build "$dir" -j"$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 300
