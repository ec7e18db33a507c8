# A failed run started as root with every capability meets the agent's
# answer confined: a system-call filter, no_new_privs, no capability, not
# root. Confinement is silent: its lines are those of an unconfined run.
source "$(dirname "$0")/prelude.sh"
: "${PREFLIGHT_UNCONFINED:?path of the unconfined comparison build}"

key='k3y-S3CRET-e2e'
device_file /etc/vantu/.efuse_sn 'SN-E2E-1\n'
device_file /tmp/.efuse_rkey "$key\n"
device_file /etc/vantu/enable_k8s ''

# While the agent holds its answer, the running preflight's status is taken,
# and a process of user 65534, which daemons share, tries to signal it.
watch_status='for _ in $(seq 250); do pid=$(pgrep -x preflight) && break; sleep 0.02; done
sleep 1; cat /proc/$pid/status >/io/proc-status
setpriv --reuid=65534 --regid=65534 --clear-groups kill -0 $pid >/io/kill-as-nobody 2>&1
echo "status $?" >>/io/kill-as-nobody'

# expect_confined FILE: a /proc/PID/status taken while the run waits.
expect_confined() {
  local field want
  for want in 'Seccomp:	2' 'CapPrm:	0000000000000000' 'CapEff:	0000000000000000' \
    'CapInh:	0000000000000000' 'CapAmb:	0000000000000000' 'NoNewPrivs:	1'; do
    grep -qxF "$want" "$1" || fail "want '$want' in: $(cat "$1")"
  done
  # The bounding set needs CAP_SETPCAP to shrink, which a sandbox may not give.
  for field in Uid Gid; do
    grep -qE "^$field:\s+[1-9][0-9]*\s+[1-9][0-9]*\s+[1-9][0-9]*\s+[1-9][0-9]*$" "$1" ||
      fail "$field still root: $(grep "^$field:" "$1")"
  done
}

with_agent --rkey="$key" --sn=SN-E2E-1 --delay=3000
SANDBOX_ALL_CAPS=1 DRIVER_SETUP="($watch_status) &" run_device
expect_sound
expect_confined "$work/io/proc-status"
grep -qxF 'CapBnd:	0000000000000000' "$work/io/proc-status" ||
  fail "bounding set kept with every capability: $(cat "$work/io/proc-status")"
grep -qx 'status 1' "$work/io/kill-as-nobody" ||
  fail "user 65534 could signal the confined run: $(cat "$work/io/kill-as-nobody")"
confined=$out
confined_err=$err

PREFLIGHT=$PREFLIGHT_UNCONFINED SANDBOX_ALL_CAPS=1 run_device
expect_sound
[ "$confined" == "$out" ] ||
  fail "confined and unconfined lines differ:"$'\n'"$(diff -u <(echo "$out") <(echo "$confined"))"
[ "$confined_err" == "$err" ] || fail "stderr differs: '$confined_err' against '$err'"
grep -qxF '发送服务端结束。data: {"code":0,"msg":"accepted, signature verified"}, err: <nil>' \
  <<<"$out" || fail "report line: $out"

# bubblewrap sets no_new_privs for everything it starts: the run sets it
# itself in a plain namespace too. The sanitizer build needs the host's
# libraries, which the bare device root does not hold.
[ -n "${PREFLIGHT_DYNAMIC:-}" ] && exit 0
grep -qxF 'NoNewPrivs:	0' /proc/self/status || exit 0
install -m 755 "$PREFLIGHT" "$work/root/opt/preflight"
rm -f "$work/io/agent.ready"
unshare --net --mount --fork bash -c '
  ip link set lo up
  "$AGENT_SIM" --ready-file "$1/io/agent.ready" --rkey="$2" --delay=3000 >/dev/null 2>&1 &
  for _ in $(seq 200); do [ -e "$1/io/agent.ready" ] && break; sleep 0.05; done
  chroot "$1/root" /opt/preflight >"$1/io/out" 2>&1 &
  sleep 1
  cat /proc/$!/status >"$1/io/proc-status"
  wait $!
  kill %1
' unshare "$work" "$key"
expect_confined "$work/io/proc-status"
grep -qF '发送服务端结束。data: {"code":0,"msg":"accepted, signature verified"}, err: <nil>' "$work/io/out" ||
  fail "report line: $(cat "$work/io/out")"
