# shellcheck shell=bash disable=SC2034 # (lib_dir, top_dir, mirrors and apt_opts are for the caller)
# Sourced by the scripts of scripts/ and scripts/lib/ (bash, after their
# set -euo pipefail, before any cd): what more than one of them does, written
# once.

# The library's folder and the tree's root, wherever the caller stands.
lib_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top_dir=$(cd "$lib_dir/../.." && pwd)

# fail WORDS...: WORDS on standard error after the script's name and, when
# the script has set fail_subject (the package or file it is looking at),
# that; then exit 1. Each failure is said once, where it is found.
fail() {
  echo "${0##*/}: ${fail_subject:+$fail_subject: }$*" >&2
  exit 1
}

# install_missing [--no-start] PACKAGE...: installs with apt those of the
# Debian packages that are not installed; nothing, not even apt's lists,
# when all are (so that it costs nothing on a ready machine). With
# --no-start no package may start a service while it installs (the web
# servers the tests start themselves, on port 80 otherwise): without a
# policy of the machine's own, one that forbids every start holds for this
# install only.
install_missing() (
  no_start=no
  [ "${1:-}" != --no-start ] || { no_start=yes; shift; }
  missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || exit 0
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  policy=/usr/sbin/policy-rc.d
  if [ $no_start == yes ] && [ ! -e "$policy" ]; then
    trap '$sudo rm -f "$policy"' EXIT
    printf '#!/bin/sh\n# left by preflight scripts/ while they install\nexit 101\n' |
      $sudo tee "$policy" >/dev/null
    $sudo chmod 755 "$policy"
  fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
)

# apt_mirrors: the mirrors of apt's configuration (lib/apt-mirrors;
# APT_CONFIG is honoured) in $mirrors, one a line; fails when there is none.
# The mirrors a script may use are those the machine already uses.
apt_mirrors() {
  local etc=""
  eval "$(apt-config shell etc Dir::Etc/d)"
  mirrors=$("$lib_dir/apt-mirrors" "${etc:-/etc/apt}")
  [ -n "$mirrors" ] || fail "no package mirror in apt's configuration (${etc:-/etc/apt})"
}

# private_apt DIR ARCH: an apt state of its own in DIR, for ARCH's
# packages, and in apt_opts the options that point there everything apt
# would read or write of the machine's own (sources, DIR/sources.list;
# pinning; the installed packages, none; the architectures): nothing is
# installed and the machine's apt state stays as it was. The lists and
# cache are kept for the next run.
private_apt() {
  local state=$1 arch=$2
  mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$state/parts"
  : >"$state/status"
  apt_opts=(-o Dir::State="$state" -o Dir::State::Lists="$state/lists" -o Dir::State::status="$state/status"
            -o Dir::Cache="$state/cache" -o Dir::Etc::SourceList="$state/sources.list"
            -o Dir::Etc::SourceParts="$state/parts" -o Dir::Etc::Preferences="$state/preferences"
            -o Dir::Etc::PreferencesParts="$state/parts" -o APT::Architecture="$arch"
            -o APT::Architectures="$arch" -o Acquire::Languages=none -o APT::Sandbox::User=root)
}

# busybox_static ARCH DEST APT_FETCH_OPTION...: Debian's busybox-static for
# ARCH (from the suites the options name, lib/apt-fetch), its /bin/busybox
# written to DEST, executable. Returns 77, with apt-fetch's `skipped:` line
# on standard output, when the mirrors no longer carry it.
busybox_static() {
  local arch=$1 dest=$2 debs deb status=0
  shift 2
  debs=$(mktemp -d)
  deb=$("$lib_dir/apt-fetch" "$@" --arch "$arch" --dest "$debs" busybox-static) || status=$?
  if [ $status -eq 0 ]; then
    dpkg-deb --fsys-tarfile "$deb" | tar -xO ./bin/busybox >"$dest" && chmod 755 "$dest" || status=$?
  elif [ $status -eq 77 ]; then
    echo "$deb"
  fi
  rm -rf "$debs"
  return $status
}

# run_alone ROOT [EMULATOR]: runs ROOT/usr/bin/preflight with ROOT as /,
# nothing else (but the static emulator of a foreign target, with its
# options: a CMake list, the emulator then its options, -cpu 24Kc).
run_alone() {
  local opts=(--bind "$1" / --tmpfs /tmp --proc /proc --dev /dev --unshare-net --die-with-parent
    --clearenv) run=(/usr/bin/preflight) emulator
  if [ -n "${2:-}" ]; then
    IFS=';' read -ra emulator <<<"$2"
    opts+=(--ro-bind "${emulator[0]}" /opt/emulator)
    run=(/opt/emulator "${emulator[@]:1}" /usr/bin/preflight)
  fi
  bwrap "${opts[@]}" "${run[@]}"
}

# expect_pass WHAT ROOT [EMULATOR]: run_alone, which must end with the
# stamped pass verdict and exit 0; else fails with WHAT and all it printed.
expect_pass() {
  local what=$1 ran pass
  shift
  ran=$(run_alone "$@"; echo "status $?")
  pass='^\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}\] 检查通过，可以启动'$'\n''status 0$'
  [[ $(tail -n2 <<<"$ran") =~ $pass ]] || fail "$what:"$'\n'"$ran"
}

# emulator PRESET: the emulator (a CMake list, with its options) that the
# toolchain file of PRESET's build names for a cross build; nothing for this
# machine's.
emulator() {
  local toolchain script status=0
  toolchain=$(sed -n 's/^CMAKE_TOOLCHAIN_FILE:[A-Z]*=//p' "$top_dir/build/$1/CMakeCache.txt")
  [ -n "$toolchain" ] || return 0
  script=$(mktemp --suffix=.cmake)
  printf 'include(%s)\nmessage(NOTICE "${CMAKE_CROSSCOMPILING_EMULATOR}")\n' "$toolchain" >"$script"
  cmake -P "$script" 2>&1 || status=$?
  rm -f "$script"
  return $status
}

# project_version: the version the project's CMakeLists.txt declares.
project_version() {
  sed -nE 's/^project\(preflight VERSION ([0-9.]+).*/\1/p' "$top_dir/CMakeLists.txt"
}

# arch_name NAME: whether NAME may be a package's architecture, one a
# device's opkg lists or its apk holds in /etc/apk/arch: no "all", noarch or
# any (an arm64 binary on a MIPS router), nothing a file name or a feed line
# would split.
arch_name() {
  [[ $1 =~ ^[A-Za-z0-9][A-Za-z0-9_.+-]*$ && $1 != all && $1 != noarch && $1 != any ]]
}
