# A descriptor its caller left open (here 5, on a file) is closed before a
# failed run meets the agent's answer: while the agent holds it, the run has
# the standard three and its connection, and nothing more.
source "$(dirname "$0")/prelude.sh"

device_file /etc/vantu/enable_k8s ''
with_agent --delay=3000
watch_fds='for _ in $(seq 250); do pid=$(pgrep -x preflight) && break; sleep 0.02; done
sleep 1; ls /proc/$pid/fd >/io/fds; readlink /proc/$pid/fd/* >>/io/fds
'
SANDBOX_ALL_CAPS=1 DRIVER_SETUP="exec 5>>/io/inherited; ($watch_fds) &" run_device
expect_sound
grep -qE '^发送服务端结束。data: .*"code":0.*, err: <nil>$' <<<"$out" ||
  fail "report line: $out"
[ "$(head -n4 "$work/io/fds" | tr '\n' ' ')" == "0 1 2 3 " ] ||
  fail "descriptors while the agent answers: $(tr '\n' ' ' <"$work/io/fds")"
grep -q '^socket:' "$work/io/fds" || fail "no connection: $(tr '\n' ' ' <"$work/io/fds")"
grep -qF inherited "$work/io/fds" && fail "the caller's file is still open: $(cat "$work/io/fds")"
[ ! -s "$work/io/inherited" ] || fail "written to the caller's file: $(cat "$work/io/inherited")"
