#!/usr/bin/env bash
# Formats the C and C++ sources with clang-format (.clang-format).
#   tools/format.sh           rewrites the files in place
#   tools/format.sh --check   lists the files that are not formatted, fails if any
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.c')
if [ "${1:-}" = --check ]; then
    clang-format-14 --dry-run -Werror "${files[@]}"
else
    clang-format-14 -i "${files[@]}"
fi
