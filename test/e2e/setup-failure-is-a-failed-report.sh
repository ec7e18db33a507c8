# With too few file descriptors to set up the exchange, the report fails like
# any other exchange: its line and the failure text are printed, no trace.
source "$(dirname "$0")/prelude.sh"
# The sanitizers' own runtime needs descriptors (a pipe to probe memory) and
# reports a fault of its own when it has none.
[ -z "${PREFLIGHT_SANITIZED:-}" ] || { echo "skipped on the sanitizer build"; exit 0; }

device_file /etc/vantu/enable_k8s ''
with_agent
# preflight starts with only its three standard descriptors and room for
# one more: enough to read its files one at a time, not to set up epoll and
# its wake-up descriptor.
cat >"$work/io/limit.sh" <<'LIMIT'
for fd in $(ls /proc/$$/fd); do (( fd > 2 )) && eval "exec $fd>&-" 2>/dev/null; done
ulimit -n 4
exec "$@"
LIMIT
RUN_PREFIX='/usr/bin/bash /io/limit.sh' run_device
expect_sound 5000
[ -z "$err" ] || fail "stderr: $err"
line=$(sed -n 6p <<<"$out")
[[ $line =~ ^发送服务端结束。data:\ ,\ err:\ Post\ \"http://127\.0\.0\.1:12334/tunnel/route\":\ [a-z_\ ]+:\ too\ many\ open\ files$ ]] ||
  fail "report line: $line"
[ "$(sed -n 7p <<<"$out")" == "检查失败，不用启动 true false" ] || fail "$out"
