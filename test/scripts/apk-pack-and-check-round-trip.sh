# What apk-pack writes, apk-check reads back whole: a tree whose directory
# names sort apart from their paths' components ("a-b" between "a" and
# "a/b"), an empty file (no DATA block) between two others, a file larger
# than a deflate window, modes other than 755 and 644, a description long
# enough for each width of a blob's length and a date past 2106 (a 64-bit
# integer). The files come back with their bytes and modes, the same tree
# gives the same bytes twice, and the signed index of such packages checks
# against its key.
set -euo pipefail
: "${APK_PACK:?path of apk-pack}" "${APK_CHECK:?path of apk-check}"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

tree=$dir/tree
mkdir -p "$tree/a/b" "$tree/a-b" "$tree/c"
printf 'one\n' >"$tree/a/one"
printf 'deep\n' >"$tree/a/b/deep"
printf 'dash\n' >"$tree/a-b/dash"
: >"$tree/c/empty"
head -c 200000 /dev/urandom >"$tree/c/big"
printf 'last\n' >"$tree/c/last"
chmod 600 "$tree/c/last"
chmod 750 "$tree/a/b"
find "$tree" -type d ! -path "$tree/a/b" -exec chmod 755 {} +

# pack OUT DESCRIPTION: the tree as a package of that description.
pack() {
  "$APK_PACK" package --root "$tree" --out "$1" --name demo --version 1.2.3-r4 --arch x86_64 \
    --mtime 5000000000 --description "$2" --license Apache-2.0
}

want="demo 1.2.3-r4 x86_64
a/one 644 4
a-b/dash 644 5
a/b/deep 644 5
c/big 644 200000
c/empty 644 0
c/last 600 5"
for length in 10 300 70000; do
  description=$(head -c "$length" /dev/zero | tr '\0' d)
  mkdir -p "$dir/$length"
  pack "$dir/$length/demo-1.2.3-r4.apk" "$description"
  got=$("$APK_CHECK" package "$dir/$length/demo-1.2.3-r4.apk" --extract "$dir/out-$length") ||
    fail "description of $length bytes: refused"
  [ "$got" == "$want" ] || fail "description of $length bytes: read back"$'\n'"$got"
  diff -r "$tree" "$dir/out-$length" || fail "description of $length bytes: other files"
  [ "$(cd "$tree" && find . -printf '%p %m\n' | sort)" == \
    "$(cd "$dir/out-$length" && find . -printf '%p %m\n' | sort)" ] ||
    fail "description of $length bytes: other modes"
done

pack "$dir/again.apk" dddddddddd
cmp -s "$dir/10/demo-1.2.3-r4.apk" "$dir/again.apk" || fail "not the same bytes twice"

openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$dir/key.pem" 2>/dev/null
openssl pkey -in "$dir/key.pem" -pubout -out "$dir/pub.pem"
"$APK_PACK" index --key "$dir/key.pem" --out "$dir/70000/packages.adb" "$dir/70000/demo-1.2.3-r4.apk"
"$APK_CHECK" index "$dir/70000/packages.adb" --key "$dir/pub.pem" || fail "the index is refused"

# A payload of a few KiB whose slots point at one value many times (five
# levels of 100 slots: 10^10 values as a tree) is refused, not read for ever.
u32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))\\x$(printf %02x $(($1 >> 16 & 255)))\\x$(printf %02x $(($1 >> 24 & 255)))"; }
{
  printf 'ADB.pckg'
  u32 $((4 + 8 + 5 * 404))
  printf '\0\0\0\0'
  u32 $((0xe << 28 | 8))
  for level in 0 1 2 3 4; do
    u32 101
    slot=$((0xe << 28 | (8 + (level + 1) * 404)))
    [ $level -lt 4 ] || slot=$((0x1 << 28 | 1))
    for _ in $(seq 100); do u32 $slot; done
  done
} >"$dir/wide.apk"
got=$("$APK_CHECK" package "$dir/wide.apk" 2>&1) && fail "a payload of shared slots: not refused"
[ "$got" == "wide.apk: more values than a package holds" ] || fail "a payload of shared slots: $got"
