# Shared by every end-to-end case: a simulated device is a directory tree
# that holds only the device's files and the zone files a case needs: no
# /usr, no shared library, no loader. preflight runs with that tree as its
# root, inside a bubblewrap sandbox that has its own loopback network and
# runs agent-sim, from the host's /usr, outside the tree. The case fills the
# tree, runs the real binary there with a cleared environment, and checks
# what it printed. PREFLIGHT_EMULATOR, if set, runs the binary under that
# (static) emulator, for the cross builds, on the CPU model QEMU_CPU names
# if set.
set -euo pipefail

: "${PREFLIGHT:?path of the preflight binary}"
work=$(mktemp -d /tmp/preflight-e2e.XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Starts a fresh device: an empty tree with /etc and a world-writable /tmp.
new_device() {
  rm -rf "$work/root" "$work/io"
  mkdir -p "$work/root/etc" "$work/root/tmp" "$work/io"
  mkdir -p -m 755 "$work/root/opt"  # bwrap would make the mount points private
  chmod 1777 "$work/root/tmp"
  chmod 777 "$work/io"
  : >"$work/io/agent.args"
}
new_device

# device_file PATH CONTENT: a file on the device (CONTENT taken as printf's %b).
device_file() {
  mkdir -p "$work/root$(dirname "$1")"
  printf '%b' "$2" >"$work/root$1"
}

# device_link TARGET PATH: a symbolic link on the device.
device_link() {
  mkdir -p "$work/root$(dirname "$2")"
  ln -sfn "$1" "$work/root$2"
}

# device_dir PATH: a directory on the device.
device_dir() { mkdir -p "$work/root$1"; }

# device_zoneinfo NAME...: copies these zone files into the device's zone
# database.
device_zoneinfo() {
  local name
  for name in "$@"; do
    mkdir -p "$work/root/usr/share/zoneinfo/$(dirname "$name")"
    cp "/usr/share/zoneinfo/$name" "$work/root/usr/share/zoneinfo/$name"
  done
}

# device_zone NAME: the device's /etc/localtime links to that zone.
device_zone() {
  device_zoneinfo "$1"
  device_link "/usr/share/zoneinfo/$1" /etc/localtime
}

# with_agent [ARG...]: the next runs have agent-sim on 127.0.0.1:12334 in the
# device's network, started with these arguments; its requests are logged
# as JSON lines in $agent_log.
with_agent() {
  : "${AGENT_SIM:?path of the agent-sim binary}"
  printf '%s\n' "$@" >"$work/io/agent.args"
  [ $# -gt 0 ] || echo --status=200 >"$work/io/agent.args"
}
agent_log=$work/io/agent.log

# with_server NAME: the next runs have, in place of agent-sim, a real web
# server from the host's /usr on 127.0.0.1:12334 in the device's network:
# nginx, lighttpd or busybox (BusyBox httpd). It runs from the scratch
# directory $srv (/io/srv in the sandbox), which the case fills after this
# call: nginx.conf or lighttpd.conf, BusyBox httpd's documents in www. The
# server's own output goes to agent.out, its logs stay in $srv.
srv=$work/io/srv
with_server() {
  rm -rf "$srv"
  mkdir -m 777 "$srv"
  echo "$1" >"$work/io/server"
}

# nginx_conf DIRECTIVES: $srv/nginx.conf, a server on 127.0.0.1:12334 run by
# these directives, with every file of nginx's own in $srv; its access log,
# $srv/access.log, has a line per request: method, URI, status, content and
# transfer coding.
nginx_conf() {
  cat >"$srv/nginx.conf" <<CONF
daemon off;
pid /io/srv/nginx.pid;
error_log stderr;
events { worker_connections 16; }
http {
  log_format coding '\$request_method \$uri \$status \$sent_http_content_encoding \$sent_http_transfer_encoding';
  access_log /io/srv/access.log coding;
  client_body_temp_path /io/srv/body;
  proxy_temp_path /io/srv/proxy;
  fastcgi_temp_path /io/srv/fastcgi;
  uwsgi_temp_path /io/srv/uwsgi;
  scgi_temp_path /io/srv/scgi;
  server_tokens off;
  server {
    listen 127.0.0.1:12334;
    root /io/srv/www;
$1
  }
}
CONF
}

# lighttpd_conf LINES: $srv/lighttpd.conf, a server on 127.0.0.1:12334 that
# serves $srv/www, with these lines added (mod_cgi is loaded); its access
# log, $srv/access.log, has a line per request as nginx_conf's has.
lighttpd_conf() {
  cat >"$srv/lighttpd.conf" <<CONF
server.document-root = "/io/srv/www"
server.bind = "127.0.0.1"
server.port = 12334
server.pid-file = "/io/srv/lighttpd.pid"
server.errorlog = "/io/srv/error.log"
server.upload-dirs = ( "/io/srv" )
server.modules += ( "mod_cgi", "mod_accesslog" )
accesslog.filename = "/io/srv/access.log"
accesslog.format = "%m %U %s %{Content-Encoding}o %{Transfer-Encoding}o"
$1
CONF
}

# Inside the sandbox: the command prefix `run` that enters the device and
# starts what follows there (through the emulator, for an ARM build).
enter_device='run=($RUN_PREFIX /usr/sbin/chroot $CHROOT_AS /device)
[ -e /device/opt/emulator ] && run+=(/opt/emulator ${QEMU_CPU:+-cpu "$QEMU_CPU"})
'

# The runs inside the sandbox: an optional agent, then preflight under a
# time bound so that a hang fails the case instead of the suite.
driver='
eval "$DRIVER_SETUP"
if [ -s /io/agent.args ]; then
  mapfile -t args </io/agent.args
  /opt/agent-sim --ready-file /io/agent.ready --log /io/agent.log "${args[@]}" \
    >/io/agent.out 2>&1 &
  for _ in $(seq 200); do [ -e /io/agent.ready ] && break; sleep 0.05; done
  [ -e /io/agent.ready ] || { echo "agent-sim did not become ready" >/io/agent.failed; exit 0; }
fi
if [ -s /io/server ]; then
  # nginx run as root looks its worker user up, and the sandbox has no user
  # database: it runs as the id of nobody instead.
  case $(cat /io/server) in
    nginx) exec setpriv --reuid=65534 --regid=65534 --clear-groups nginx -p /io/srv/ -c /io/srv/nginx.conf ;;
    lighttpd) exec lighttpd -D -f /io/srv/lighttpd.conf ;;
    busybox) exec busybox httpd -f -p 127.0.0.1:12334 -h /io/srv/www ;;
  esac >/io/agent.out 2>&1 &
  server=$!
  # A server stopped this way writes out its logs; one that holds on is killed.
  trap "kill $server 2>/dev/null; (sleep 5; kill -KILL $server 2>/dev/null) & wait $server" EXIT
  for _ in $(seq 200); do (: <>/dev/tcp/127.0.0.1/12334) 2>/dev/null && break; sleep 0.05; done
  (: <>/dev/tcp/127.0.0.1/12334) 2>/dev/null ||
    { echo "$(cat /io/server) did not become ready" >/io/agent.failed; exit 0; }
fi
'"$enter_device"'
start=$(date +%s%N)
timeout -k 5 "$RUN_BOUND" /usr/bin/time -f %M -o /io/rss env -i "$@" "${run[@]}" /opt/preflight \
  $RUN_ARGS >/io/out 2>/io/err
echo $? >/io/status
echo $(( ($(date +%s%N) - start) / 1000000 )) >/io/ms
'

# in_sandbox COMMAND...: runs COMMAND in the sandbox around the device, with
# the host's /usr, the device at /device (preflight at /device/opt/preflight),
# agent-sim at /opt/agent-sim and the exchange folder at /io; the command
# enters the device with chroot.
in_sandbox() {
  rm -f "$work/root"/{bin,sbin,lib,lib64}  # left by an earlier run on this device
  local outer=(bwrap --die-with-parent --unshare-net --unshare-pid --unshare-ipc --unshare-uts
    --cap-add CAP_SYS_CHROOT --cap-add CAP_SETUID --cap-add CAP_SETGID
    --tmpfs / --ro-bind /usr /usr --symlink usr/bin /bin --symlink usr/sbin /sbin
    --symlink usr/lib /lib --symlink usr/lib64 /lib64 --proc /proc --dev /dev --tmpfs /tmp
    --bind "$work/root" /device --ro-bind "$PREFLIGHT" /device/opt/preflight
    --proc /device/proc --dev /device/dev --bind "$work/io" /io --chdir /)
  [ -n "${SANDBOX_ALL_CAPS:-}" ] && outer+=(--cap-add ALL)
  [ -n "${AGENT_SIM:-}" ] && outer+=(--ro-bind "$AGENT_SIM" /opt/agent-sim)
  [ -n "${PREFLIGHT_EMULATOR:-}" ] && outer+=(--ro-bind "$PREFLIGHT_EMULATOR" /device/opt/emulator)
  # The sanitizer build cannot be static: its device gets the host's libraries.
  [ -n "${PREFLIGHT_DYNAMIC:-}" ] && outer+=(--ro-bind /usr /device/usr
    --symlink usr/lib /device/lib --symlink usr/lib64 /device/lib64)
  "${outer[@]}" "$@"
}

# gate_in_sandbox: puts the built gate at /io/gate, with the two tool sets
# it meets on devices: /io/bin holds mawk as awk, for dash on the host's
# /usr/bin (the sandbox has no /etc/alternatives); /io/busybox holds
# BusyBox's applets, for BusyBox sh. /io/device-run starts preflight in the
# device with an empty environment.
gate_in_sandbox() {
  local applet
  cp "${GATE:?path of the built boot gate}" "$work/io/gate"
  mkdir -p "$work/io/bin" "$work/io/busybox"
  ln -sf /usr/bin/mawk "$work/io/bin/awk"
  for applet in awk fold head tee wc sleep cat mkdir chmod rm mv; do
    ln -sf /usr/bin/busybox "$work/io/busybox/$applet"
  done
  printf '#!/bin/sh\nexec /usr/bin/env -i /usr/sbin/chroot /device /opt/preflight\n' >"$work/io/device-run"
  chmod +x "$work/io/device-run"
}

# run_device [NAME=VALUE ...]: runs preflight on the device with only the
# given environment. Sets: raw (stdout as printed), out (stdout with the
# stamps removed), err (stderr), status (exit status), rss_kib (peak resident
# memory) and ms (wall time). CHROOT_AS, if set, holds chroot's options
# that drop privileges (--userspec); RUN_PREFIX, a command that runs it
# (prlimit, say); RUN_ARGS, arguments for it, split at spaces (it ignores
# them); SANDBOX_ALL_CAPS, if set, starts it with every
# capability. DRIVER_SETUP is run before, outside the device's root, where
# the device is /device.
run_device() {
  rm -f "$work/io/"{out,err,status,rss,ms,agent.ready,agent.log,agent.failed}
  in_sandbox --setenv RUN_BOUND "${RUN_BOUND:-60}" --setenv CHROOT_AS "${CHROOT_AS:-}" \
    --setenv RUN_PREFIX "${RUN_PREFIX:-}" --setenv RUN_ARGS "${RUN_ARGS:-}" \
    --setenv DRIVER_SETUP "${DRIVER_SETUP:-}" \
    /bin/bash -c "$driver" driver "$@"
  [ -e "$work/io/agent.failed" ] && fail "$(cat "$work/io/agent.failed"): $(cat "$work/io/agent.out")"
  [ -n "${PREFLIGHT_DYNAMIC:-}" ] || expect_no_libraries
  raw=$(cat "$work/io/out")
  err=$(cat "$work/io/err")
  status=$(cat "$work/io/status")
  rss_kib=$(tail -n1 "$work/io/rss" 2>/dev/null || echo 0)
  ms=$(cat "$work/io/ms")
  out=$(sed -E 's/^\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}\] //' "$work/io/out")
  if answer_unstamped |
    LC_ALL=C grep -avqE '^\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}\] |^Recovered in main: '; then
    fail "a line without a stamp:"$'\n'"$raw"
  fi
}

# expect_report DATA [ERR]: runs preflight on the device, which holds the
# flag file and no other: its output, whole, is that of a sound failed run
# whose report line logs DATA and ERR (<nil> if not given).
expect_report() {
  local answer_lines
  answer_lines=$(printf '%s' "$1" | tr -cd '\n' | wc -c)
  run_device
  expect_sound
  expect_lines <<WANT
sn: , rkey: 0
[rulk] /etc/vantu/enable_k8s exist
$no_version_lines
发送服务端结束。data: $1, err: ${2:-<nil>}
检查失败，不用启动 true false
WANT
}

# answer_unstamped: stdout without the answer_lines lines (0 unless the
# caller sets it) that follow the report line: an answer that holds line
# feeds carries no stamp on the lines after its first.
answer_unstamped() {
  (( ${answer_lines:-0} > 0 )) || { cat "$work/io/out"; return; }
  LC_ALL=C awk -v n="${answer_lines:-0}" 'skip > 0 { skip--; next }
    /^\[[0-9: .-]+\] 发送服务端结束。/ { skip = n } 1' "$work/io/out"
}

# The device's root holds no shared library and no loader: what ran there
# needed none.
expect_no_libraries() {
  local found
  found=$(find "$work/root" \( -name '*.so' -o -name '*.so.*' -o -path "$work/root/usr/lib*" \
    -o -path "$work/root/lib*" \) -print -quit)
  [ -z "$found" ] || fail "the device root holds $found"
}

# expect_lines < WANT: stdout, stamps removed, is exactly WANT.
expect_lines() {
  local want
  want=$(cat)
  [ "$out" == "$want" ] || fail "$(diff -u --label want --label got <(echo "$want") <(echo "$out"))"
}

# expect_sound [MAX_MS]: what every run must be, whatever it met: exit status
# 0, done in time, small in memory (not measured on a sanitizer build, whose
# shadow memory dwarfs the program), and no key in its output.
expect_sound() {
  expect_status 0
  (( ms <= ${1:-10000} )) || fail "took ${ms} ms"
  if [ -z "${PREFLIGHT_SANITIZED:-}" ] && (( rss_kib > 16384 )); then fail "peak memory ${rss_kib} KiB"; fi
  if [ -n "${secret_key:-}" ] && grep -qF "$secret_key" <<<"$raw$err"; then fail "the key was printed"; fi
}

expect_status() { [ "$status" == "$1" ] || fail "exit status $status, want $1; stderr: $err"; }

# The lines of a device without flag file and without plug-in version files.
no_flag_line='[rulk] /etc/vantu/enable_k8s not exist, err: stat /etc/vantu/enable_k8s: no such file or directory'
v1=/vantu/system/tobra.plugin-setlocalhost.ipk/version
v2=/app/system/tobra.plugin-setlocalhost.ipk/version
refused_line='发送服务端结束。data: , err: Post "http://127.0.0.1:12334/tunnel/route": dial tcp 127.0.0.1:12334: connect: connection refused'
no_version_lines="[pslh] read [$v1] file err: open $v1: no such file or directory
[pslh] read [$v2] file err: open $v2: no such file or directory
[pslh] IsPslh() end, min version: 1.1.22, cur version: , isPslh: false"

# expect_trace NAME...: standard error is a stack trace of this very binary,
# named by the build id of its own note, whose offsets, fed to addr2line on
# the (unstripped) binary, name each of these functions.
expect_trace() {
  local id head tool names name
  id=$(readelf -n "$PREFLIGHT" | sed -n 's/^ *Build ID: //p')
  head=$(head -n1 <<<"$err")
  [[ -n "$id" && "$head" == "stack trace of the main thread (build id $id, load address 0x"*"):" ]] ||
    fail "trace head: $head; the binary's build id: $id"
  # The binutils of the binary's own architecture read its debug info: the
  # build's, which CMake found beside its compiler.
  tool=${ADDR2LINE:-addr2line}
  names=$(sed -n 's/^#[0-9]* 0x[0-9a-f]* +//p' <<<"$err" | xargs "$tool" -f -i -C -e "$PREFLIGHT" |
    awk 'NR % 2 == 1')
  for name in "$@"; do
    grep -q "^$name\\b" <<<"$names" || fail "no frame in $name; the trace names:"$'\n'"$names"
  done
}
