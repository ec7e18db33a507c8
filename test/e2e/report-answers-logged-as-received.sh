# Whatever the agent answers, its body is logged as the data and the failure
# text follows; a missing agent shows as the connection error.
source "$(dirname "$0")/prelude.sh"

device_file /etc/vantu/enable_k8s ''
# agent arguments (or "none") | the report line
while IFS='|' read -r args want; do
  new_device
  device_file /etc/vantu/enable_k8s ''
  if [ "$args" != none ]; then
    read -ra argv <<<"$args"
    with_agent "${argv[@]}"
  fi
  run_device
  expect_status 0
  expect_lines <<WANT
sn: , rkey: 0
[rulk] /etc/vantu/enable_k8s exist
$no_version_lines
$want
检查失败，不用启动 true false
WANT
done <<'CASES'
none|发送服务端结束。data: , err: Post "http://127.0.0.1:12334/tunnel/route": dial tcp 127.0.0.1:12334: connect: connection refused
--status=500 --body=server-broke|发送服务端结束。data: server-broke, err: <nil>
--status=200 --empty-body|发送服务端结束。data: , err: <nil>
--gzip --body=zipped-answer|发送服务端结束。data: zipped-answer, err: <nil>
--rkey=expected-a-key|发送服务端结束。data: {"code":400,"msg":"bad signature"}, err: <nil>
CASES
