# scripts/lib/apt-fetch, and the Debian 11 check over it (scripts/test-old-libc),
# against fixture mirrors in a private apt configuration: a suite or a
# package the mirrors no longer have is a skip, exit 77 with one line saying
# what and why; a suite that is there is fetched from (only the mirrors that
# have it), the newest kernel flavour by ABI and version; a package that is
# there but broken, an unsigned mirror, or a mirror out of reach, fails.
set -euo pipefail
: "${APT_FETCH:?path of scripts/lib/apt-fetch}" "${OLD_LIBC:?path of scripts/test-old-libc}"
: "${PREFLIGHT:?the release binary}"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
export APT_FETCH_STATE=$dir/state

# deb NAME VERSION ARCH [FILE...]: a package holding empty FILEs, in $dir/debs,
# providing $PROVIDES if set.
deb() {
  local root=$dir/src/$1_$2_$3 file
  mkdir -p "$root/DEBIAN" "$dir/debs"
  {
    printf 'Package: %s\nVersion: %s\nArchitecture: %s\n' "$1" "$2" "$3"
    [ -z "${PROVIDES:-}" ] || echo "Provides: $PROVIDES"
    printf 'Maintainer: Nobody <nobody@example.invalid>\nDescription: fixture\n'
  } >"$root/DEBIAN/control"
  for file in "${@:4}"; do
    mkdir -p "$(dirname "$root/$file")"
    : >"$root/$file"
  done
  dpkg-deb --root-owner-group -b "$root" "$dir/debs/$1_$2_$3.deb" >/dev/null
}

# archive NAME SUITE DEB...: the mirror $dir/NAME with SUITE holding the DEBs,
# an index for each of their architectures (unsigned: the fixture's apt
# configuration allows that).
archive() {
  local mirror=$dir/$1 suite=$2 archs arch index f
  mkdir -p "$mirror/pool/main"
  cp "${@:3}" "$mirror/pool/main/"
  archs=$(for f in "${@:3}"; do dpkg-deb -f "$f" Architecture; done | sort -u)
  {
    printf 'Suite: %s\nCodename: %s\nArchitectures: %s\nComponents: main\n' "$suite" "$suite" "$(echo $archs)"
    echo "Date: $(date -Ru)"
    echo "SHA256:"
    for arch in $archs; do
      index=dists/$suite/main/binary-$arch
      mkdir -p "$mirror/$index"
      for f in "$mirror"/pool/main/*_"$arch".deb; do
        dpkg-deb -f "$f" Package Version Architecture Provides
        printf 'Filename: pool/main/%s\nSize: %s\nSHA256: %s\n\n' "${f##*/}" "$(stat -c %s "$f")" \
          "$(sha256sum <"$f" | cut -d' ' -f1)"
      done >"$mirror/$index/Packages"
      gzip -9nk "$mirror/$index/Packages"
      xz -k "$mirror/$index/Packages"
      for f in Packages Packages.gz Packages.xz; do
        echo " $(sha256sum <"$mirror/$index/$f" | cut -d' ' -f1) $(stat -c %s "$mirror/$index/$f") main/binary-$arch/$f"
      done
    done
  } >"$mirror/Release"
  mv "$mirror/Release" "$mirror/dists/$suite/Release"
}

# mirrors URI...: apt's configuration lists these mirrors, and only they.
mirrors() {
  mkdir -p "$dir/etc/apt.conf.d" "$dir/etc/sources.list.d"
  printf 'deb %s bookworm main\n' "$@" >"$dir/etc/sources.list"
}
cat >"$dir/apt.conf" <<CONF
Dir::Etc "$dir/etc";
Acquire::AllowInsecureRepositories "true";
APT::Get::AllowUnauthenticated "true";
Acquire::Retries "0";
CONF
export APT_CONFIG=$dir/apt.conf

# run WANT_STATUS CMD...: runs CMD, its standard output in $out and its
# standard error in $err, and fails unless it exits WANT_STATUS ("other":
# any failure but 77).
run() {
  local want=$1 status=0
  shift
  "$@" >"$dir/out" 2>"$dir/err" || status=$?
  out=$(cat "$dir/out") err=$(cat "$dir/err")
  if [ "$want" == other ]; then
    [ $status -ne 0 ] && [ $status -ne 77 ] && [[ $out != *skipped* ]] ||
      fail "$*: status $status, want a failure"$'\n'"$out"$'\n'"$err"
  else
    [ $status -eq "$want" ] || fail "$*: status $status, want $want"$'\n'"$out"$'\n'"$err"
  fi
}

deb libc6 2.31-13 amd64 lib/x86_64-linux-gnu/libc-2.31.so
deb libc6 2.36-9 amd64 lib/x86_64-linux-gnu/libc.so.6
deb linux-image-6.1.0-9-arm64 6.1.27-1 arm64
deb linux-image-6.1.0-10-arm64 6.1.37-1 arm64
deb linux-image-6.1.0-10-arm64 6.1.38-2 arm64
deb linux-image-6.1.0-11-arm64-dbg 6.1.38-4 arm64
deb linux-image-6.1.0-10-arm64 6.1.40-1 amd64
PROVIDES=linux-image-6.1.0-12-arm64 deb linux-image-stub 1 arm64
archive bookworm-only bookworm "$dir/debs/libc6_2.36-9_amd64.deb"
archive old bullseye "$dir/debs/libc6_2.31-13_amd64.deb"
archive kernels bookworm "$dir"/debs/linux-image-*.deb

# Gone: no mirror has the suite, or the suite has no such package.
mirrors "file:$dir/bookworm-only"
fetch=("$APT_FETCH" --arch amd64 --dest "$dir/got")
run 77 "${fetch[@]}" --suite bullseye libc6
[ "$out" == "skipped: libc6 (bullseye, amd64): no mirror has bullseye: file:$dir/bookworm-only bullseye: File not found - $dir/bookworm-only/dists/bullseye/Release (2: No such file or directory)" ] ||
  fail "a suite no mirror has: $out"
run 77 "$OLD_LIBC" "$PREFLIGHT"
[ "$out" == "skipped: the start on Debian 11's C library: no mirror has bullseye: file:$dir/bookworm-only bullseye: File not found - $dir/bookworm-only/dists/bullseye/Release (2: No such file or directory)" ] ||
  fail "the Debian 11 check where no mirror has it: $out"
run 77 "${fetch[@]}" --suite bookworm --newest 'linux-image-[0-9.]+-[0-9]+-amd64'
[ "$out" == "skipped: linux-image-[0-9.]+-[0-9]+-amd64 (bookworm, amd64): no package linux-image-[0-9.]+-[0-9]+-amd64 in the index of bookworm (file:$dir/bookworm-only bookworm)" ] ||
  fail "no package that matches: $out"
[ ! -e "$dir/got" ] || fail "a skip left $(ls "$dir/got")"
run 77 "$APT_FETCH" --suite bullseye --arch amd64 --what "the boot" --mirrors
[ "$out" == "skipped: the boot: no mirror has bullseye: file:$dir/bookworm-only bullseye: File not found - $dir/bookworm-only/dists/bullseye/Release (2: No such file or directory)" ] ||
  fail "the mirrors that have a suite no mirror has: $out"

# There: taken from the mirror that has it, whatever the others lack.
mirrors "file:$dir/bookworm-only" "file:$dir/old"
run 0 "$APT_FETCH" --suite bullseye --arch amd64 --mirrors
[ "$out" == "file:$dir/old" ] || fail "the mirrors that have the suite: $out"
run 0 "${fetch[@]}" --suite bullseye libc6
[ "$out" == "$dir/got/libc6_2.31-13_amd64.deb" ] || fail "fetched libc6: $out"
cmp -s "$out" "$dir/debs/libc6_2.31-13_amd64.deb" || fail "fetched libc6: not the mirror's"
run 0 "$OLD_LIBC" "$PREFLIGHT"
[[ $out == "ok: "*" starts in a root with only Debian 11's libc6 (libc6_2.31-13_amd64.deb)" ]] ||
  fail "the Debian 11 check: $out"

# The newest flavour's name by ABI (10 after 9, not before), whole names
# only (no -dbg), at its newest version, of the architecture asked for. A
# name that another package only provides is not there.
mirrors "file:$dir/kernels"
run 0 "$APT_FETCH" --suite bookworm --arch arm64 --dest "$dir/kernel" --newest \
  'linux-image-[0-9.]+-[0-9]+-arm64'
[ "$out" == "$dir/kernel/linux-image-6.1.0-10-arm64_6.1.38-2_arm64.deb" ] || fail "newest kernel: $out"
run 77 "$APT_FETCH" --suite bookworm --arch arm64 --dest "$dir/kernel" linux-image-6.1.0-12-arm64
[ "$out" == "skipped: linux-image-6.1.0-12-arm64 (bookworm, arm64): no package linux-image-6.1.0-12-arm64 in the index of bookworm (file:$dir/kernels bookworm)" ] ||
  fail "a name only provided: $out"

# Broken or out of reach: a failure, never a skip.
printf 'X' | dd of="$dir/old/pool/main/libc6_2.31-13_amd64.deb" bs=1 seek=100 conv=notrunc status=none
mirrors "file:$dir/old"
run other "${fetch[@]}" --suite bullseye libc6
[[ $err == *"Hash Sum mismatch"* ]] || fail "a corrupt package: $err"
run other "$OLD_LIBC" "$PREFLIGHT"
rm "$dir/kernels/pool/main/linux-image-6.1.0-10-arm64_6.1.38-2_arm64.deb"
mirrors "file:$dir/kernels"
run other "$APT_FETCH" --suite bookworm --arch arm64 --dest "$dir/kernel" --newest \
  'linux-image-[0-9.]+-[0-9]+-arm64'
[[ $err == *"cannot download linux-image-6.1.0-10-arm64 (bookworm, arm64)"* ]] ||
  fail "a package the index holds and the pool lacks: $err"
printf 'Dir::Etc "%s/etc";\nAcquire::Retries "0";\n' "$dir" >"$dir/signed-only.conf"
run other env APT_CONFIG="$dir/signed-only.conf" "$APT_FETCH" --suite bookworm --arch arm64 \
  --dest "$dir/kernel" linux-image-6.1.0-9-arm64
[[ $err == *"apt-get update for bookworm (arm64) failed:"*"bookworm Release' is not signed."* ]] ||
  fail "an unsigned mirror where apt wants a signature: $err"
mirrors "file:$dir/bookworm-only" "http://127.0.0.1:1/debian"
run other "${fetch[@]}" --suite bullseye libc6
[[ $err == *"cannot reach http://127.0.0.1:1/debian/dists/bullseye/InRelease"* ]] ||
  fail "a mirror out of reach: $err"
