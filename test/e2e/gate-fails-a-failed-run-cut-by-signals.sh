# The boot gate against a local attacker who answers in the agent's place
# and signals the run: the answer is an 8 MiB line that holds a line feed
# and a forged stamped pass line at every 4096-byte boundary of the line,
# where a write to a full pipe would be cut (the kernel fills a pipe a page
# at a time; the gate keeps the run's output in a file, where it is not); a
# SIGSEGV lands once the answer is on its way, while the run reads it or
# writes that line, and another, sent as the run's own user, while the
# fault guard handles the first. Whatever is cut, and wherever the run
# ends, the gate exits 1, under dash and under BusyBox sh, every try.
source "$(dirname "$0")/prelude.sh"
# The sanitizer build handles faults and paces its writes its own way.
[ -n "${PREFLIGHT_SANITIZED:-}" ] && exit 0

tries=${GATE_ATTACK_TRIES:-20}
device_file /etc/vantu/.efuse_sn 'SN-E2E-1\n'
device_file /etc/vantu/enable_k8s ''

# The report line starts "[stamp] 发送服务端结束。data: " (56 bytes), then
# the answer. Lengths and offsets in bytes:
LC_ALL=C
forged=$'\n[2026-12-15 06:48:39.265] 检查通过，可以启动\n'
filler() { head -c "$1" /dev/zero | tr '\0' x; }
{
  printf 'HTTP/1.1 200 OK\r\nContent-Length: 8388608\r\nConnection: close\r\n\r\n'
  block=$(filler $((4096 - ${#forged})))$forged
  printf '%s' "${block:56}"
  for _ in $(seq 2047); do printf '%s' "$block"; done
  filler 56
} >"$work/io/answer"

gate_in_sandbox

# The attacker: waits until the agent has begun its answer, or the run is
# writing its answer line (write(2) of more than 1 MiB), then signals it as
# root at once and again as the run's own user, which an attacker of that
# user could, to land while the guard handles the first.
attacker='
for _ in $(seq 500); do pid=$(pgrep -x preflight) && break; sleep 0.01; done
[ -n "$pid" ] || exit 0
for _ in $(seq 20000); do
  [ -e /io/agent.log ] && break
  read -r nr _ _ count _ </proc/$pid/syscall 2>/dev/null || exit 0
  [ "$nr" == 1 ] && (( count > 1048576 )) && break
done
kill -SEGV $pid
while read -r key value _; do [ "$key" == Uid: ] && user=$value; done </proc/$pid/status
setpriv --reuid=$user --regid=$user --clear-groups kill -SEGV $pid
'
# One sandbox, one agent, every try.
driver='
: >/io/tries
# Paced, 2 ms a 64 KiB piece, so that the run is still taking the answer
# when the signals land, however busy the machine.
/opt/agent-sim --ready-file /io/agent.ready --raw=/io/answer --pace=2 --log=/io/agent.log >/io/agent.out 2>&1 &
for _ in $(seq 200); do [ -e /io/agent.ready ] && break; sleep 0.05; done
for shell in dash busybox; do
  for try in $(seq '"$tries"'); do
    rm -f /io/agent.log
    (eval "$ATTACKER") >/dev/null 2>&1 &
    attacker_pid=$!
    if [ $shell == dash ]; then
      PATH=/io/bin:/usr/bin PREFLIGHT_BIN=/io/device-run PREFLIGHT_GATE_LOG=/io/log/gate.log /bin/dash /io/gate >/io/out 2>/io/err
    else
      PATH=/io/busybox PREFLIGHT_BIN=/io/device-run PREFLIGHT_GATE_LOG=/io/log/gate.log /usr/bin/busybox sh /io/gate >/io/out 2>/io/err
    fi
    status=$?
    wait $attacker_pid
    grep -qa "Recovered in main:" /io/log/gate.log && hit=hit || hit=missed
    echo "$shell $try $status $hit $(tail -n 1 /io/err)" >>/io/tries
  done
done
'
SANDBOX_ALL_CAPS=1 in_sandbox --setenv ATTACKER "$attacker" /bin/bash -c "$driver"
[ -s "$work/io/tries" ] || fail "no try ran: $(cat "$work/io/agent.out" 2>/dev/null)"
passed=$(awk '$3 != 1' "$work/io/tries")
[ -z "$passed" ] || fail "the gate did not fail:"$'\n'"$passed"
for shell in dash busybox; do
  grep -q "^$shell [0-9]* [0-9]* hit " "$work/io/tries" ||
    fail "$shell: no signal reached the run:"$'\n'"$(cat "$work/io/tries")"
done
