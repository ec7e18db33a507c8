# An agent that never stops sending and never finishes its answer (a byte
# of body behind each long chunk extension) costs the boot the answer
# deadline, 30 s, and no more: data waiting at the deadline does not hold it.
source "$(dirname "$0")/prelude.sh"

device_file /etc/vantu/enable_k8s ''
with_agent --misbehave=stream
run_device
expect_sound 40000
(( ms >= 29000 )) || fail "gave up after ${ms} ms, before the deadline"
grep -qxF '发送服务端结束。data: , err: timeout reading response body' <<<"$out" ||
  fail "report line: $out"
