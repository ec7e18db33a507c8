# Every C and C++ file the project keeps is as clang-format writes it with
# the project's .clang-format: a change that does not follow it fails here,
# naming the file and the line, rather than in the next reader's diff.
set -euo pipefail
: "${SOURCE:?the source tree}"
: "${CLANG_FORMAT:?path of clang-format}"
cd "$SOURCE"
# Only what git keeps: build trees and fetched sources are not ours to judge.
git ls-files -z -- '*.c' '*.cpp' '*.h' | xargs -0 "$CLANG_FORMAT" --dry-run --Werror
