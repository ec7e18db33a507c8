# An agent that drips its body a byte a second is cut off at the answer
# deadline, 30 s after the request went out.
source "$(dirname "$0")/prelude.sh"

device_file /etc/vantu/enable_k8s ''
with_agent --misbehave=drip
run_device
expect_sound 40000
(( ms >= 29000 )) || fail "gave up after ${ms} ms, before the deadline"
grep -qxF '发送服务端结束。data: , err: timeout reading response body' <<<"$out" || fail "report line: $out"
