# Flag file and plug-in 1.1.22: both findings true, one signed report that
# the agent verifies, its answer logged, then the failure text.
source "$(dirname "$0")/prelude.sh"

key='k3y-S3CRET-e2e'
device_file /etc/vantu/.efuse_sn 'SN-E2E-1\n'
device_file /tmp/.efuse_rkey "$key\n"
device_file /etc/vantu/enable_k8s ''
device_file "$v1" '1.1.22\n'
with_agent --rkey="$key" --sn=SN-E2E-1
run_device
expect_status 0
expect_lines <<WANT
sn: SN-E2E-1, rkey: ${#key}
[rulk] /etc/vantu/enable_k8s exist
[pslh] IsPslh() end, min version: 1.1.22, cur version: 1.1.22, isPslh: true
发送服务端结束。data: {"code":0,"msg":"accepted, signature verified"}, err: <nil>
检查失败，不用启动 true true
WANT
[ "$(wc -l <"$agent_log")" == 1 ] || fail "want one report, got: $(cat "$agent_log")"
grep -qF '"verdict":"ok","desc":"检查失败，不用启动 true true"' "$agent_log" ||
  fail "agent verdict: $(cat "$agent_log")"
grep -qF '"headers":[["Host","127.0.0.1:12334"],["User-Agent","preflight/' "$agent_log" ||
  fail "request head: $(cat "$agent_log")"
grep -qF '["Content-Type","application/json"],["Accept-Encoding","gzip"]]' "$agent_log" ||
  fail "request head: $(cat "$agent_log")"
if grep -qF "$key" <<<"$raw$err"; then fail "the key was printed"; fi
