# An agent that answers every request slowly with a redirect cannot hold the
# boot for longer than the report's one 30 s deadline: ten answers of 4 s
# each would take 40 s.
source "$(dirname "$0")/prelude.sh"

device_file /etc/vantu/enable_k8s ''
with_agent --status=307 --location=/tunnel/route --delay=4000
run_device
# The sanitizer build checks for leaks before the report's deadline starts
# (its check at exit cannot run once confined), and runs slower throughout.
bound=33000
[ -z "${PREFLIGHT_SANITIZED:-}" ] || bound=40000
expect_sound $bound
(( ms >= 29000 )) || fail "ended after $ms ms, before the deadline"
line=$(sed -n 6p <<<"$out")
[ "$line" == '发送服务端结束。data: , err: Post "http://127.0.0.1:12334/tunnel/route": timeout awaiting response headers' ] ||
  fail "report line: $line"
(( $(wc -l <"$agent_log") < 10 )) || fail "all ten requests were made"
