# A redirect may only lead to this host: a loopback address or a localhost
# name. Anywhere else is refused before any connection, so the signed report
# never leaves the device.
source "$(dirname "$0")/prelude.sh"

refused='redirect refused: not a loopback address or localhost name'
# Location | the report line's error
while IFS='|' read -r location want; do
  new_device
  device_file /etc/vantu/enable_k8s ''
  device_file /etc/vantu/.efuse_rkey 'k3y\n'
  with_agent --status=307 "--location=$location" --rkey=k3y
  run_device
  expect_sound 5000
  line=$(sed -n 6p <<<"$out")
  [ "$line" == "发送服务端结束。data: , err: $want" ] || fail "$location: $line"
  [ "$(wc -l <"$agent_log")" == 1 ] || fail "$location: $(wc -l <"$agent_log") requests"
done <<CASES
http://agent.example/tunnel/route|Post "http://agent.example/tunnel/route": $refused
http://10.1.2.3:12334/tunnel/route|Post "http://10.1.2.3:12334/tunnel/route": $refused
http://127.0.0.1@8.8.8.8/|Post "http://8.8.8.8/": $refused
//localhost.example/x y|Post "http://localhost.example/x%20y": $refused
CASES

# localhost names stay on the device and need no lookup: the device has no
# /etc/hosts and no resolver.
new_device
device_file /etc/vantu/enable_k8s ''
with_agent --status=308 --location=http://localhost:12334/tunnel/route
run_device
expect_sound 5000
grep -qxF '发送服务端结束。data: , err: Post "http://localhost:12334/tunnel/route": stopped after 10 redirects' <<<"$out" ||
  fail "localhost: $out"
