# Sourced by tools/test.sh and tools/demo.sh: the compile flags of their
# builds, so that the demo's first build in build/ is the plain build that
# tools/test.sh makes there and the test command after the demo compiles
# nothing again.
# The suite needs line numbers at most (the sanitizers' reports): full debug
# information would cost a third of the compile time.
plain_flags="-O2 -DNDEBUG"
clang_flags="-O2 -gline-tables-only -DNDEBUG"
# The configure arguments of the plain build as tools/test.sh gives them
# without --long.
plain_configure_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAGSTAGE_LONG_TESTS=OFF
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="$plain_flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$plain_flags")
# Ninja compiles a program's own sources while the libraries it links are
# still being built, where make waits for each library first: on two cores a
# whole build takes about a tenth less. A build tree keeps the generator it
# was first made with.
if command -v ninja >/dev/null 2>&1; then
    export CMAKE_GENERATOR=${CMAKE_GENERATOR:-Ninja}
fi
