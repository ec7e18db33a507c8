# A redirect from the agent is followed; an endless chain stops after ten.
source "$(dirname "$0")/prelude.sh"

device_file /etc/vantu/enable_k8s ''
with_agent --status=307 --location=/tunnel/route
run_device
expect_status 0
grep -qxF '发送服务端结束。data: , err: Post "http://127.0.0.1:12334/tunnel/route": stopped after 10 redirects' <<<"$out" ||
  fail "report line: $out"
[ "$(wc -l <"$agent_log")" == 10 ] || fail "want 10 requests, got $(wc -l <"$agent_log")"
[ "$(grep -c '"method":"POST"' "$agent_log")" == 10 ] || fail "307 must repeat the POST"

new_device
device_file /etc/vantu/enable_k8s ''
with_agent --status=303 --location=/other --body=after-303
run_device
grep -qxF '发送服务端结束。data: after-303, err: <nil>' <<<"$out" || fail "report line: $out"
grep -q '"method":"GET","target":"/other"' "$agent_log" || fail "303 must turn into a GET"
