# scripts/lib/apt-mirrors lists the binary package mirrors of an apt
# configuration, one-line and deb822 alike, and nothing else: a source-only,
# commented-out or disabled entry never names a mirror a script would use.
set -euo pipefail
: "${APT_MIRRORS:?path of scripts/lib/apt-mirrors}"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# check NAME WANT: the configuration written into $dir lists WANT; then
# empties $dir for the next case.
check() {
  local name=$1 want=$2 got
  got=$("$APT_MIRRORS" "$dir")
  [ "$got" == "$want" ] || fail "$name: got"$'\n'"$got"$'\n'"want"$'\n'"$want"
  rm -rf "${dir:?}"/*
}

mkdir -p "$dir/sources.list.d"
check "no configuration" ""

mkdir -p "$dir/sources.list.d"
cat >"$dir/sources.list" <<'LIST'
# deb http://commented.invalid/debian bookworm main
deb [arch=amd64 signed-by=/k.gpg] http://one.invalid/debian bookworm main # trailing
deb-src http://source.invalid/debian bookworm main
  deb http://indented.invalid/debian bookworm main
LIST
check "one-line entries, options and comments" "http://one.invalid/debian
http://indented.invalid/debian"

mkdir -p "$dir/sources.list.d"
cat >"$dir/sources.list.d/a.sources" <<'SOURCES'
Types: deb-src
URIs: http://source.invalid/debian
Suites: bookworm

# a comment between paragraphs
Types: deb deb-src
URIs: http://two.invalid/debian http://three.invalid/debian
Suites: bookworm

Enabled: no
Types: deb
URIs: http://disabled.invalid/debian
SOURCES
echo 'deb http://four.invalid/debian bookworm main' >"$dir/sources.list.d/b.list"
echo 'deb http://first.invalid/debian bookworm main' >"$dir/sources.list"
check "deb822 paragraphs, .list files, in apt's order" "http://first.invalid/debian
http://two.invalid/debian
http://three.invalid/debian
http://four.invalid/debian"
