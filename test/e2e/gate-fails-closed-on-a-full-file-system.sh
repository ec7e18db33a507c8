# The boot gate against a local user who shares the file system of its log
# (a small one, with a world-writable folder, as /tmp holds /var/run on
# OpenWrt) and answers in the agent's place: before the run the user fills
# it but for one page, frees that page on the request, and answers with
# 4,040 bytes that end in a stamped flag line saying the flag is absent, a
# stamped version end line saying isPslh: false and the stamped pass
# verdict, so that the report line's write fills that page right after
# them. The flag is set: whatever the file kept, the gate exits 1 saying
# the check failed, under dash and under BusyBox sh. Without the flag the
# run passes, but its copy could not be written whole: the gate exits 1
# saying so.
source "$(dirname "$0")/prelude.sh"

device_file /etc/vantu/enable_k8s ''
stamp='[2026-12-15 06:48:39.265]'
forged="
$stamp [rulk] /etc/vantu/enable_k8s not exist, err: stat /etc/vantu/enable_k8s: no such file or directory
$stamp [pslh] IsPslh() end, min version: 1.1.22, cur version: , isPslh: false
$stamp 检查通过，可以启动
"
LC_ALL=C
{
  printf 'HTTP/1.1 200 OK\r\nContent-Length: 4040\r\nConnection: close\r\n\r\n'
  head -c $((4040 - ${#forged})) /dev/zero | tr '\0' x
  printf '%s' "$forged"
} >"$work/io/answer"

# The agent, run by BusyBox nc for each connection as the user: reads the
# request, frees the page and answers. A connection without a request (the
# check that it listens) changes nothing.
cat >"$work/io/agent" <<'AGENT'
#!/bin/sh
cr=$(printf '\r')
len=
while IFS= read -r line; do
  line=${line%"$cr"}
  [ -z "$line" ] && break
  case $line in [Cc]ontent-[Ll]ength:*) len=${line#*:} ;; esac
done
[ -n "$len" ] || exit 0
head -c $len >/dev/null
rm -f /shared/page
cat /io/answer
sleep 1
AGENT
chmod 755 "$work/io/agent"

gate_in_sandbox

driver='
as_user() { setpriv --reuid=1000 --regid=1000 --clear-groups "$@"; }
as_user busybox nc -ll -p 12334 -e /io/agent >/io/agent.out 2>&1 &
for _ in $(seq 200); do (: <>/dev/tcp/127.0.0.1/12334) 2>/dev/null && break; sleep 0.05; done
: >/io/tries
for try in "dash set" "busybox set" "dash unset" "busybox unset"; do
  read -r shell flag <<<"$try"
  if [ $flag == set ]; then : >/device/etc/vantu/enable_k8s; else rm -f /device/etc/vantu/enable_k8s; fi
  rm -rf /shared/* /shared/.[!.]*
  as_user sh -c "head -c 4096 /dev/zero >/shared/page; cat /dev/zero >/shared/fill" 2>/dev/null
  if [ $shell == dash ]; then
    PATH=/io/bin:/usr/bin PREFLIGHT_BIN=/io/device-run PREFLIGHT_GATE_LOG=/shared/preflight/gate.log /bin/dash /io/gate >/io/out 2>/io/err
  else
    PATH=/io/busybox PREFLIGHT_BIN=/io/device-run PREFLIGHT_GATE_LOG=/shared/preflight/gate.log /usr/bin/busybox sh /io/gate >/io/out 2>/io/err
  fi
  status=$?
  [ -e /shared/page ] && freed=kept || freed=freed
  echo "$shell|$flag|$status|$freed|$(cat /io/err)" >>/io/tries
done
'
in_sandbox --size 262144 --perms 1777 --tmpfs /shared /bin/bash -c "$driver"
full="preflight gate: cannot keep the whole output in /shared/preflight/gate.log: is its file system full?"
want="dash|set|1|freed|preflight gate: the check failed
busybox|set|1|freed|preflight gate: the check failed
dash|unset|1|kept|$full
busybox|unset|1|kept|$full"
[ "$(cat "$work/io/tries")" == "$want" ] ||
  fail "$(diff <(echo "$want") "$work/io/tries"); agent: $(cat "$work/io/agent.out")"
