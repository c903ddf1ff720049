#!/usr/bin/env bash
# Builds Tagstage and runs the whole test suite.
#   tools/test.sh                   plain build (gcc) in build/
#   tools/test.sh --sanitize        AddressSanitizer + UndefinedBehaviorSanitizer (clang) in build-asan/
#   tools/test.sh --fuzz            the libFuzzer targets (clang) over their seeds, in build-fuzz/
#   tools/test.sh --sanitize --fuzz both in one clang build, build-asan/
#   tools/test.sh --fuzz --long [-- OPTIONS]
#                                   then a fuzz campaign (tools/fuzz/campaign.py): every
#                                   target five minutes, $(nproc) at a time, from its grown
#                                   corpus, and a table of runs, runs a second, coverage and
#                                   findings; OPTIONS go to the campaign, e.g.
#                                   -- --time 600 -j 3 pkt2_read sftp_replies --merge
#   tools/test.sh --tsan            ThreadSanitizer (clang) in build-tsan/: the tests of the
#                                   threaded parts only (stream pair, script thread, DM
#                                   asynchronous worker, install thread, comm receive thread)
#   tools/test.sh --build-only ...  only builds what the same options would test
set -euo pipefail
cd "$(dirname "$0")/.."
sanitize=0
fuzz=0
long=0
tsan=0
build_only=0
campaign=()
while [ $# -gt 0 ]; do
    case "$1" in
    --sanitize) sanitize=1 ;;
    --fuzz) fuzz=1 ;;
    --long) long=1 ;;
    --tsan) tsan=1 ;;
    --build-only) build_only=1 ;;
    --)
        shift
        campaign=("$@")
        break
        ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
    esac
    shift
done
if [ ${#campaign[@]} -gt 0 ] && { [ "$fuzz" = 0 ] || [ "$long" = 0 ]; }; then
    echo "options after -- are the campaign's: --fuzz --long only" >&2
    exit 2
fi
dir=build
args=()
timeout=300
if [ "$sanitize" = 1 ]; then
    dir=build-asan
    args+=(-DTAGSTAGE_SANITIZE=ON -DTAGSTAGE_BENCH=OFF)
fi
if [ "$fuzz" = 1 ]; then
    args+=(-DTAGSTAGE_FUZZ=ON -DTAGSTAGE_BENCH=OFF)
    if [ "$sanitize" = 0 ]; then
        dir=build-fuzz
        args+=(-DTAGSTAGE_TESTS=OFF)
    fi
fi
if [ "$tsan" = 1 ]; then
    if [ "$sanitize" = 1 ] || [ "$fuzz" = 1 ]; then
        echo "--tsan builds alone" >&2
        exit 2
    fi
    dir=build-tsan
    args+=(-DTAGSTAGE_TSAN=ON -DTAGSTAGE_BENCH=OFF)
fi
# Both ways: the option stays in the build's cache until it is set again.
if [ "$long" = 1 ]; then
    timeout=600
    args+=(-DTAGSTAGE_LONG_TESTS=ON)
else
    args+=(-DTAGSTAGE_LONG_TESTS=OFF)
fi
# The sanitizer and fuzz builds use clang (libFuzzer is clang's); the plain one
# the system's gcc, so the tree is built by both compilers.
if [ "$sanitize" = 1 ] || [ "$fuzz" = 1 ] || [ "$tsan" = 1 ]; then
    export CC=clang-14 CXX=clang++-14
fi
. tools/build_flags.sh
if [ "$sanitize" = 1 ] || [ "$fuzz" = 1 ] || [ "$tsan" = 1 ]; then
    flags=$clang_flags
else
    flags=$plain_flags
fi
args+=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags")
jobs=$(nproc)
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${args[@]}" >/dev/null
# The threaded tests: their programs, and the test cases whose threads meet.
tsan_targets=(script_stream_tests script_dm_tests enrol_tests comm_tests)
tsan_tests='^(MMStream|ThreadWrapper|ScriptLimits|ScriptRun|ScriptServer|AsyncWorker|InstallThreadTest|CommMgrStopTest)\.'
if [ "$fuzz" = 1 ] && [ "$sanitize" = 0 ]; then
    cmake --build "$dir" -j"$jobs" --target fuzzers
elif [ "$tsan" = 1 ]; then
    cmake --build "$dir" -j"$jobs" --target "${tsan_targets[@]}"
else
    cmake --build "$dir" -j"$jobs"
fi
if [ "$build_only" = 1 ]; then
    exit
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
if [ "$tsan" = 1 ]; then
    # A reported race fails its test.
    export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
    ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout "$timeout" -R "$tsan_tests"
    exit
fi
# ctest starts the longest tests first when it knows their times from an
# earlier run; a tree without one takes them from the plain build, whose tests
# bear the same names, or else from tools/test_costs.txt (the times of an
# earlier run of both suites), so that no long test starts last.
costs=Testing/Temporary/CTestCostData.txt
if [ ! -f "$dir/$costs" ]; then
    known=tools/test_costs.txt
    if [ "$dir" != build ] && [ -f "build/$costs" ]; then
        known=build/$costs
    fi
    mkdir -p "$dir/Testing/Temporary"
    cp "$known" "$dir/$costs"
fi
ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout "$timeout"
if [ "$fuzz" = 1 ] && [ "$long" = 1 ]; then
    python3 tools/fuzz/campaign.py --build "$dir" --time 300 -j "$jobs" "${campaign[@]}"
fi
