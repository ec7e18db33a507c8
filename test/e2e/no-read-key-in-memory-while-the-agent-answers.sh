# While a failed run waits for the agent's answer, no copy of the read key
# is left in its memory: the report is signed before the run is confined,
# and every copy wiped. As root, the case reads every readable mapping of
# the waiting run through /proc/PID/maps and /proc/PID/mem; the serial
# number, which is kept, shows that it read the run's own data. A key short
# enough to live inside its string, and one on the heap.
source "$(dirname "$0")/prelude.sh"

sn='SN-IN-MEMORY-7'
device_file /etc/vantu/.efuse_sn "$sn\n"
device_file /etc/vantu/enable_k8s ''

# Once the run has changed user (confinement, which comes after the wipe),
# its memory is copied out while the agent holds its answer.
DRIVER_SETUP='(
  for _ in $(seq 500); do
    pid=$(pgrep -f "^(/opt/emulator )?/opt/preflight\$") && break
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

for key in 'k3y-S3CRET-mem' 'k3y-S3CRET-on-the-heap-Qz7xWv9pLm2tRb4n'; do
  device_file /tmp/.efuse_rkey "$key\n"
  rm -f "$work/io/memory"
  with_agent --rkey="$key" --sn="$sn" --delay=2000
  secret_key=$key SANDBOX_ALL_CAPS=1 run_device
  expect_sound
  grep -qF '发送服务端结束。data: {"code":0,"msg":"accepted, signature verified"}, err: <nil>' \
    <<<"$out" || fail "report line: $out"
  [ -s "$work/io/memory" ] || fail "no memory read"
  LC_ALL=C grep -aqF "$sn" "$work/io/memory" || fail "the serial number is not in the memory read"
  # Any ten bytes of it: a freed block keeps all but its first bytes.
  slices=()
  for ((i = 0; i + 10 <= ${#key}; i++)); do slices+=(-e "${key:i:10}"); done
  found=$(LC_ALL=C grep -aoF "${slices[@]}" "$work/io/memory" | head -n1) || true
  [ -z "$found" ] || fail "'$found' of the key '$key' is in the run's memory"
done
