# An exception that escapes the run of the binary that ships prints the
# fault line and the trace of where it was thrown, and ends with status 0.
# The exception is a real one: std::bad_alloc for a serial number of 1 MiB
# under an address-space limit just large enough for the binary to start.
source "$(dirname "$0")/prelude.sh"
[ -z "${PREFLIGHT_SANITIZED:-}" ] || { echo "skipped on the sanitizer build"; exit 0; }
# An emulator takes the limit for itself: short of memory, it fails or hangs
# on its own allocations before the binary's.
[ -z "${PREFLIGHT_EMULATOR:-}" ] || { echo "skipped under an emulator"; exit 0; }

device_dir /etc/vantu
head -c 1M /dev/zero | tr '\0' 7 >"$work/root/etc/vantu/.efuse_sn"
# The lowest limit, to a page, at which the run prints anything: there the
# first of the serial number's large allocations (reading it) finds no
# room. The limit is found, not fixed, so that it holds whatever the
# binary's size; to a page, since the limits at which reading fails and
# the later ones (logging it) succeed are only some 128 KiB apart.
prints_under() {
  RUN_PREFIX="prlimit --as=$(($1 * 1024))" run_device
  [ -s "$work/io/out" ]
}
hi=1024  # KiB
until prints_under $hi; do
  (( hi < 4 << 20 )) || fail "no output even under a limit of $hi KiB"
  hi=$((hi * 2))
done
lo=$((hi / 2))
while (( hi - lo > 4 )); do
  mid=$(( (lo + hi) / 2 ))
  if prints_under $mid; then hi=$mid; else lo=$mid; fi
done
RUN_PREFIX="prlimit --as=$((hi * 1024))" run_device
expect_sound 5000
[ "$raw" == "Recovered in main: std::bad_alloc" ] || fail "printed: ${raw:0:200}"
expect_trace "operator new" preflight::readFile main
