# The report needs one descriptor beyond the three standard ones, its
# connection's (no event loop, no wake-up descriptor): with room for one
# more, it goes out.
source "$(dirname "$0")/prelude.sh"
# The sanitizers' own runtime needs descriptors (a pipe to probe memory) and
# reports a fault of its own when it has none.
[ -z "${PREFLIGHT_SANITIZED:-}" ] || { echo "skipped on the sanitizer build"; exit 0; }

device_file /etc/vantu/enable_k8s ''
with_agent
# preflight starts with only its three standard descriptors and room for
# one more.
cat >"$work/io/limit.sh" <<'LIMIT'
for fd in $(ls /proc/$$/fd); do (( fd > 2 )) && eval "exec $fd>&-" 2>/dev/null; done
ulimit -n 4
exec "$@"
LIMIT
RUN_PREFIX='/usr/bin/bash /io/limit.sh' run_device
expect_sound 5000
[ -z "$err" ] || fail "stderr: $err"
[ "$(sed -n 6p <<<"$out")" == '发送服务端结束。data: {"code":0,"msg":"accepted, unsigned"}, err: <nil>' ] ||
  fail "report line: $(sed -n 6p <<<"$out")"
[ "$(sed -n 7p <<<"$out")" == "检查失败，不用启动 true false" ] || fail "$out"
