# An agent that takes the report and never answers costs the boot the answer
# deadline, 30 s, and no more.
source "$(dirname "$0")/prelude.sh"

device_file /etc/vantu/enable_k8s ''
with_agent --misbehave=silent
run_device
expect_sound 40000
(( ms >= 29000 )) || fail "gave up after ${ms} ms, before the deadline"
grep -qxF '发送服务端结束。data: , err: Post "http://127.0.0.1:12334/tunnel/route": timeout awaiting response headers' <<<"$out" ||
  fail "report line: $out"
