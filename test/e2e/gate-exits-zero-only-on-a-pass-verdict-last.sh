# The boot gate under dash with the host's tools and under BusyBox sh with
# BusyBox's own applets, around a stand-in preflight: it passes the lines
# through byte for byte and exits 0 only when the last line is a stamped pass
# verdict and no line is a report; every other end gives 1 and one line on
# stderr saying why.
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
stand_in pass-with-report-text-inside-a-line "$stamp sn: 发送服务端结束。\n$pass\n"
stand_in failed "$head$failed\n"
stand_in forged-pass-in-the-answer "$head$forged$failed\n"
# A run cut in the middle of its answer, right after a forged pass line.
stand_in report-cut-after-a-forged-pass "$head$stamp 发送服务端结束。data: $long\n$pass\n"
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
# The watchdog meets a reused PID. Run in a PID namespace of its own, the
# stand-in has strace hold the gate's next kill for 5 s, past the bound,
# ends, and once its PID is free a bystander takes it (the namespace's next
# PID set by hand). A gate that signals that PID at the bound kills the
# bystander; what became of it is in $work/bystander.
stand_in reused-pid-at-the-bound "$pass\n" "
/usr/bin/strace -q -p \$PPID -e trace=kill -e inject=kill:delay_enter=5000000 >/dev/null 2>&1 &
/bin/sleep 0.5
p=\$\$
(
  while [ -e /proc/\$p ]; do /bin/sleep 0.02; done
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    echo \$((p - 1)) >/proc/sys/kernel/ns_last_pid
    /bin/sleep 30 &
    [ \$! = \$p ] && break
    kill \$!
  done
  [ \$! = \$p ] || { echo 'PID not taken' >$work/bystander; exit; }
  /bin/sleep 2.5
  kill -0 \$p 2>/dev/null && echo alive >$work/bystander || echo killed >$work/bystander
) >/dev/null 2>&1 &
sleep 0.5"

# The cases: NAME, exit status, what stderr says (after "preflight gate: ").
cases="pass|0|
pass-with-report-text-inside-a-line|0|
failed|1|the check failed
forged-pass-in-the-answer|1|the check failed
report-cut-after-a-forged-pass|1|the check reported a failure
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
reused-pid-at-the-bound|0|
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
    namespace=()
    [ $name == reused-pid-at-the-bound ] && bound=2 && namespace=(/usr/bin/unshare --pid --fork --mount-proc)
    rm -f "$work/bystander"
    PATH=$path PREFLIGHT_BIN=$bin PREFLIGHT_GATE_BOUND=$bound "${namespace[@]}" "${run_gate[@]}" \
      >"$work/out" 2>"$work/err" || status=$?
    [ "$status" == "$want_status" ] || fail "$shell, $name: exit status $status, want $want_status"
    [ "$(cat "$work/err")" == "$want_err" ] || fail "$shell, $name: stderr: $(cat "$work/err")"
    if [ -e "$work/expected/$name" ]; then
      cmp -s "$work/out" "$work/expected/$name" || fail "$shell, $name: stdout differs from what ran"
    fi
    if [ $name == reused-pid-at-the-bound ]; then
      [ "$(cat "$work/bystander")" == alive ] || fail "$shell, $name: bystander $(cat "$work/bystander")"
    fi
  done <<<"$cases"
done
