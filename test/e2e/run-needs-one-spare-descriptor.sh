# A run needs one descriptor beyond the three standard ones: each file read
# holds one (a second only when one is to be had), and the report holds
# only its connection's (no event loop, no wake-up descriptor). With room
# for one more, the identity, the zone (a link followed), the version file
# and the report are all as usual.
source "$(dirname "$0")/prelude.sh"
# The sanitizers' own runtime needs descriptors (a pipe to probe memory) and
# reports a fault of its own when it has none.
[ -z "${PREFLIGHT_SANITIZED:-}" ] || { echo "skipped on the sanitizer build"; exit 0; }

key='k3y-S3CRET-fds'
device_file /etc/vantu/.efuse_sn 'SN-FDS\n'
device_file /tmp/.efuse_rkey "$key\n"
device_file /etc/vantu/enable_k8s ''
device_file "$v2" '1.1.0\n'
device_zone Asia/Tokyo
with_agent --rkey="$key" --sn=SN-FDS
# preflight starts with only its three standard descriptors and room for
# one more.
cat >"$work/io/limit.sh" <<'LIMIT'
for fd in $(ls /proc/$$/fd); do (( fd > 2 )) && eval "exec $fd>&-" 2>/dev/null; done
ulimit -n 4
exec "$@"
LIMIT
before=$(date +%s)
RUN_PREFIX='/usr/bin/bash /io/limit.sh' run_device
after=$(date +%s)
expect_sound 5000
[ -z "$err" ] || fail "stderr: $err"
expect_lines <<WANT
sn: SN-FDS, rkey: ${#key}
[rulk] /etc/vantu/enable_k8s exist
[pslh] read [$v1] file err: open $v1: no such file or directory
[pslh] IsPslh() end, min version: 1.1.22, cur version: 1.1.0, isPslh: true
发送服务端结束。data: {"code":0,"msg":"accepted, signature verified"}, err: <nil>
检查失败，不用启动 true true
WANT
# The stamps are Tokyo's (UTC+9): the zone file was read too.
first=$(head -n1 <<<"$raw" | cut -c2-20)
secs=$(( $(date -u -d "$first" +%s) - 32400 ))
(( secs >= before && secs <= after )) || fail "stamp $first is not Tokyo's time of the run"
