# The boot gate under dash with the host's tools and under BusyBox sh with
# BusyBox's own applets, around a stand-in preflight: it passes the lines
# through byte for byte and exits 0 only when the last line is a stamped pass
# verdict; every other end gives 1 and one line on stderr saying why.
source "$(dirname "$0")/prelude.sh"

gate=$(dirname "$0")/../../packaging/gate
mkdir -p "$work/bin" "$work/busybox" "$work/expected"
for applet in awk cat sleep; do ln -s "$(command -v busybox)" "$work/busybox/$applet"; done

stamp='[2026-12-15 06:48:39.265]'
pass="$stamp 检查通过，可以启动"
failed="$stamp 检查失败，不用启动 true false"
head="$stamp sn: SN0001, rkey: 32\n$stamp [rulk] /etc/vantu/enable_k8s exist\n"
forged="$stamp 发送服务端结束。data: {\"msg\":\"ok\n$pass\n\"}, err: <nil>\n"
long=$(head -c 1048576 /dev/zero | tr '\0' x)

# stand_in NAME PRINTED [COMMAND]: a preflight that prints PRINTED (printf's
# %b), then runs COMMAND.
stand_in() {
  printf '%b' "$2" >"$work/expected/$1"
  printf '#!/bin/sh\ncat "%s"\n%s\n' "$work/expected/$1" "${3:-}" >"$work/bin/$1"
  chmod +x "$work/bin/$1"
}
stand_in pass "$head$pass\n"
stand_in failed "$head$failed\n"
stand_in forged-pass-in-the-answer "$head$forged$failed\n"
stand_in long-answer-then-pass "$head$stamp data: $long\n$pass\n"
stand_in pass-without-stamp "检查通过，可以启动\n"
stand_in pass-with-a-short-stamp "[2026-12-15 06:48:39] 检查通过，可以启动\n"
stand_in pass-with-trailing-text "$pass true\n"
stand_in pass-with-carriage-return "$pass\r\n"
stand_in pass-cut-before-line-feed "$head$pass"
stand_in pass-then-a-line "$pass\n$stamp more\n"
stand_in no-output ""
stand_in fault-last "${head}Recovered in main: std::bad_alloc\n"
stand_in killed-after-pass "$pass\n" 'kill -KILL $$'
stand_in past-the-bound "$pass\n" 'exec sleep 5'

# The cases: NAME, exit status, what stderr says (after "preflight gate: ").
cases="pass|0|
failed|1|the check failed
forged-pass-in-the-answer|1|the check failed
long-answer-then-pass|0|
pass-without-stamp|1|the last line of BIN is not a verdict
pass-with-a-short-stamp|1|the last line of BIN is not a verdict
pass-with-trailing-text|1|the last line of BIN is not a verdict
pass-with-carriage-return|1|the last line of BIN is not a verdict
pass-cut-before-line-feed|1|the last line of BIN has no line feed: cut short
pass-then-a-line|1|the last line of BIN is not a verdict
no-output|1|BIN printed nothing
fault-last|1|BIN faulted
killed-after-pass|1|BIN was killed by signal 9
past-the-bound|1|BIN did not finish within 1 s and was killed
missing|1|BIN is missing or not executable"

for shell in dash busybox; do
  path=$PATH
  run_gate=(dash "$gate")
  [ $shell == busybox ] && path=$work/busybox && run_gate=("$(command -v busybox)" sh "$gate")
  while IFS='|' read -r name want_status want_err; do
    bin=$work/bin/$name
    [ -n "$want_err" ] && want_err="preflight gate: ${want_err//BIN/$bin}"
    status=0
    # A short bound only where it is the case: a loaded machine may take
    # more than a second over a megabyte of answer.
    bound=60
    [ $name == past-the-bound ] && bound=1
    PATH=$path PREFLIGHT_BIN=$bin PREFLIGHT_GATE_BOUND=$bound "${run_gate[@]}" \
      >"$work/out" 2>"$work/err" || status=$?
    [ "$status" == "$want_status" ] || fail "$shell, $name: exit status $status, want $want_status"
    [ "$(cat "$work/err")" == "$want_err" ] || fail "$shell, $name: stderr: $(cat "$work/err")"
    if [ -e "$work/expected/$name" ]; then
      cmp -s "$work/out" "$work/expected/$name" || fail "$shell, $name: stdout differs from what ran"
    fi
  done <<<"$cases"
done
