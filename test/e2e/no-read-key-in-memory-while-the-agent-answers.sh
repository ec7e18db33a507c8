# While a failed run waits for the agent's answer, no copy of the read key
# is left in its memory: the report is signed before the run is confined,
# and every copy wiped. Nor is anything the caller handed it: a variable of
# its environment, TMPDIR and TZ (read, then done with) and an argument
# (ignored). As root, the case reads every readable mapping of the waiting
# run through /proc/PID/maps and /proc/PID/mem; the serial number, which is
# kept, shows that it read the run's own data. A key short enough to live
# inside its string, one on the heap, and keys of 5 and 60 KB from a FIFO,
# whose size is unknown until read: their storage grows. Under an emulator
# or in a sanitizer build, whose runtime keeps copies of the environment
# and the arguments the process started with, only the key is looked for.
source "$(dirname "$0")/prelude.sh"

sn='SN-IN-MEMORY-7'
device_file /etc/vantu/.efuse_sn "$sn\n"
device_file /etc/vantu/enable_k8s ''

# Once the run has changed user (confinement, which comes after the wipe),
# its memory is copied out while the agent holds its answer.
memory_reader='(
  # The oldest: the leak check of a sanitizer build briefly clones another.
  for _ in $(seq 500); do
    # The arguments may be wiped already: blanks where they were.
    pid=$(pgrep -o -f "^(/opt/emulator )?/opt/preflight( |\$)") && break
    sleep 0.01
  done
  for _ in $(seq 500); do
    grep -qE "^Uid:\s+0\s" /proc/$pid/status || break
    sleep 0.01
  done
  maps=$(cat /proc/$pid/maps)
  while read -r range perms _ _ _ path; do
    [[ $perms == r* && $path != "[vvar"* && $path != "[vsyscall]" ]] || continue
    start=$((16#${range%-*}))
    end=$((16#${range#*-}))
    # The shadow memory of a sanitizer build: terabytes reserved, none of it data.
    (( end - start <= 1 << 30 )) || continue
    dd if=/proc/$pid/mem of=/io/memory oflag=append conv=notrunc iflag=skip_bytes,count_bytes \
      bs=64K skip=$start count=$((end - start)) status=none 2>/dev/null || true
  done <<<"$maps"
) &'

random_text() { head -c $(( $1 * 2 )) /dev/urandom | base64 -w0 | tr -d '+/=' | head -c "$1"; }
while read -r kind key; do
  rm -f "$work/root/tmp/.efuse_rkey"
  fifo_setup=
  if [ "$kind" == fifo ]; then
    mkfifo "$work/root/tmp/.efuse_rkey"
    printf '%s\n' "$key" >"$work/io/key"
    fifo_setup='exec 4<>/device/tmp/.efuse_rkey && cat /io/key >&4'
  else
    device_file /tmp/.efuse_rkey "$key\n"
  fi
  rm -f "$work/io/memory"
  token=tok-S3CRET-$(random_text 24)
  tmpdir=/tmp/dir-S3CRET-$(random_text 24)
  zone=zone-S3CRET-$(random_text 24)
  arg=arg-S3CRET-$(random_text 24)
  secrets=("key|$key")
  [ -n "${PREFLIGHT_EMULATOR:-}${PREFLIGHT_SANITIZED:-}" ] ||
    secrets+=("SECRET_TOKEN|$token" "TMPDIR|$tmpdir" "TZ|$zone" "argument|$arg")
  with_agent --rkey="$key" --sn="$sn" --delay=2000
  secret_key=$key SANDBOX_ALL_CAPS=1 RUN_ARGS="$arg" DRIVER_SETUP="$fifo_setup
$memory_reader" run_device "SECRET_TOKEN=$token" "TMPDIR=$tmpdir" "TZ=$zone"
  expect_sound
  grep -qF '发送服务端结束。data: {"code":0,"msg":"accepted, signature verified"}, err: <nil>' \
    <<<"$out" || fail "report line: $out"
  [ -s "$work/io/memory" ] || fail "no memory read"
  LC_ALL=C grep -aqF "$sn" "$work/io/memory" || fail "the serial number is not in the memory read"
  for secret in "${secrets[@]}"; do
    name=${secret%%|*} value=${secret#*|}
    # Any ten bytes of it: a freed block keeps all but its first bytes.
    LC_ALL=C awk '{ for (i = 1; i + 9 <= length($0); i++) print substr($0, i, 10) }' \
      <<<"$value" >"$work/slices"
    found=$(LC_ALL=C grep -aoF -f "$work/slices" "$work/io/memory" | head -n1) || true
    [ -z "$found" ] || fail "$kind: '$found' of the $name '${value:0:40}' is in the run's memory"
  done
done <<CASES
file k3y-S3CRET-mem
file k3y-S3CRET-on-the-heap-Qz7xWv9pLm2tRb4n
fifo k3y-S3CRET-fifo-$(random_text 5000)
fifo k3y-S3CRET-fifo-$(random_text 60000)
CASES
