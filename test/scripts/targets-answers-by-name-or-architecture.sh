# scripts/lib/targets answers what the other scripts ask of targets.list: the
# names in the table's order, filtered; one field of a target named by its
# preset or its Debian architecture, nothing for `-`; and it fails, saying
# why, on an unknown target or field and on a row whose fields do not match
# the header.
set -euo pipefail
: "${TARGETS:?path of scripts/lib/targets}"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export PREFLIGHT_TARGETS=$dir/targets.list
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
cat >"$PREFLIGHT_TARGETS" <<'LIST'
# A comment before the header.
# name    deb   qemu  shipped releases ipk
  release amd64 -     yes     bookworm x86_64
  arm64   arm64 arm64 yes     -        aarch64_generic,aarch64_cortex-a53
  s390x   s390x s390x no      bookworm -
LIST

# expect WANT ARG...: targets ARG... prints WANT and succeeds.
expect() {
  local want=$1 got
  shift
  got=$("$TARGETS" "$@" 2>&1) || fail "targets $*: failed: $got"
  [ "$got" == "$want" ] || fail "targets $*: got '$got', want '$want'"
}
# refuse WANT ARG...: targets ARG... fails and says exactly WANT.
refuse() {
  local want=$1 got
  shift
  if got=$("$TARGETS" "$@" 2>&1); then fail "targets $*: succeeded: $got"; fi
  [ "$got" == "$want" ] || fail "targets $*: said '$got', want '$want'"
}

expect $'release\narm64\ns390x' list
expect $'arm64\ns390x' list --foreign
expect $'release\narm64' list --shipped
expect $'release\ns390x' list --kernel
expect aarch64_generic,aarch64_cortex-a53 get arm64 ipk
expect x86_64 get amd64 ipk
expect x86_64 get release ipk
expect "" get s390x ipk
refuse "targets: no target mips in $PREFLIGHT_TARGETS" get mips ipk
refuse "targets: no field cpu (fields: name deb qemu shipped releases ipk)" get arm64 cpu
refuse $'usage: targets list [--foreign|--shipped|--kernel]\n       targets get TARGET FIELD\n       targets presets' list --all

echo "  mips mips mips yes" >>"$PREFLIGHT_TARGETS"
refuse "targets: $PREFLIGHT_TARGETS: mips has 4 fields, the header 6" list
