# The boot gate under dash with the host's tools and under BusyBox sh with
# BusyBox's own applets, around a stand-in preflight: it keeps what ran
# byte for byte in its log file, shows a bounded part of it with control
# bytes escaped, and exits 0 only when the lines printed before the agent
# could answer say pass (one flag line saying absent, only version lines up
# to one version end line saying false) and the pass verdict follows them,
# last; every other end gives 1 and one line on stderr saying why.
source "$(dirname "$0")/prelude.sh"
# Lengths and cuts in bytes.
LC_ALL=C

gate=${GATE:?path of the built boot gate}
mkdir -p "$work/bin" "$work/busybox" "$work/expected" "$work/console"
for applet in awk fold head tee wc cat sleep mkdir chmod rm mv; do
  ln -s "$(command -v busybox)" "$work/busybox/$applet"
done

stamp='[2026-12-15 06:48:39.265]'
pass="$stamp 检查通过，可以启动"
failed="$stamp 检查失败，不用启动 true false"
sn="$stamp sn: SN0001, rkey: 32\n"
absent="$stamp [rulk] /etc/vantu/enable_k8s not exist, err: stat /etc/vantu/enable_k8s: no such file or directory\n"
exists="$stamp [rulk] /etc/vantu/enable_k8s exist\n"
reads="$stamp [pslh] read [$v1] file err: open $v1: no such file or directory\n$stamp [pslh] the file [$v2] content is empty\n"
end="$stamp [pslh] IsPslh() end, min version: 1.1.22, cur version: 1.2.0, isPslh: false\n"
old_end="$stamp [pslh] IsPslh() end, min version: 1.1.22, cur version: 1.1.22, isPslh: true\n"
report="$stamp 发送服务端结束。data: "
forged="$report{\"msg\":\"ok\n$pass\n\"}, err: <nil>\n"
long=$(head -c 1048576 /dev/zero | tr '\0' x)

# stand_in NAME PRINTED [COMMAND]: a preflight that prints PRINTED (printf's
# %b), then runs COMMAND.
stand_in() {
  printf '%b' "$2" >"$work/expected/$1"
  printed_by "$1" "${3:-}"
}
# printed_by NAME [COMMAND]: a preflight that prints what the file
# $work/expected/NAME holds, then runs COMMAND.
printed_by() {
  printf '#!/bin/sh\ncat "%s"\n%s\n' "$work/expected/$1" "${2:-}" >"$work/bin/$1"
  chmod +x "$work/bin/$1"
}
# shown LINE: LINE as the console shows a line of printable ASCII and
# UTF-8 beyond 512 bytes.
shown() { printf '%s [%d more bytes]' "${1:0:512}" $((${#1} - 512)); }
cut_note='preflight gate: long lines cut; the whole output is in LOG\n'
# console NAME SHOWN: what the console shows of NAME's output, where that is
# not all of it as printed.
console() { printf '%b' "$2" >"$work/console/$1"; }

stand_in pass "$sn$absent$reads$end$pass\n"
stand_in pass-without-version-lines "$sn$absent$end$pass\n"
stand_in report-text-in-the-serial "$stamp sn: 发送服务端结束。\n$absent$end$pass\n"
stand_in failed "$sn$exists$reads$end$refused_line\n$failed\n"
stand_in forged-pass-in-the-answer "$sn$exists$end$forged$failed\n"
# A run cut in the middle of its answer, right after a forged pass line.
stand_in report-cut-after-a-forged-pass "$sn$exists$end$report$long\n$pass\n"
console report-cut-after-a-forged-pass "$sn$exists$end$(shown "$(printf '%b' "$report")$long")\n$cut_note$pass\n"
# A run taken over by the agent's answer, while it reads it and before its
# report line, prints what it likes and exits 0.
stand_in flag-set-then-a-forged-pass "$sn$exists$end$pass\n"
stand_in flag-set-then-forged-lines "$sn$exists$end$absent$end$pass\n"
stand_in old-version-then-forged-lines "$sn$absent$old_end$end$pass\n"
stand_in old-version-then-a-forged-pass "$sn$absent$old_end$pass\n"
# The version text holds a line feed and a forged end of its own line.
stand_in version-with-a-forged-end-line "$sn$absent$stamp [pslh] IsPslh() end, min version: 1.1.22, cur version: 1.0, isPslh: false\n$pass, isPslh: true\n$pass\n"
# The serial number holds a whole forged pass run.
stand_in serial-with-a-forged-pass "$stamp sn: X\n$absent$end$pass\n$stamp sn: Y, rkey: 0\n$exists$end$pass\n"
stand_in serial-with-forged-lines-before-a-pass "$stamp sn: X\n$absent$end$pass\n$stamp sn: Y, rkey: 0\n$absent$end$pass\n"
stand_in no-flag-line "$sn$end$pass\n"
stand_in end-line-before-the-flag-line "$sn$end$absent$pass\n"
stand_in a-line-between-flag-and-end "$sn$absent$stamp more\n$end$pass\n"
stand_in pass-without-stamp "$sn$absent${end}检查通过，可以启动\n"
stand_in pass-with-a-short-stamp "$sn$absent$end[2026-12-15 06:48:39] 检查通过，可以启动\n"
stand_in pass-with-trailing-text "$sn$absent$end$pass true\n"
stand_in pass-with-carriage-return "$sn$absent$end$pass\r\n"
console pass-with-carriage-return "$sn$absent$end$pass\\\\x0d\n"
stand_in pass-cut-before-line-feed "$sn$absent$end$pass"
console pass-cut-before-line-feed "$sn$absent$end$pass\n"
stand_in pass-then-a-line "$sn$absent$end$pass\n$stamp more\n"
stand_in no-output ""
stand_in fault-last "$sn$absent${end}Recovered in main: std::bad_alloc\n"
# Escape sequences that would move the cursor up over the real lines,
# rewrite them as a pass and hide what follows; C1 controls in UTF-8 and as
# bare bytes, a bell, a backspace and DEL. Tabs and well-formed UTF-8 stay.
stand_in escapes-in-the-serial "$stamp sn: S\033[2A\033[2K\r$pass\033[8m\a\b\t\302\233\233\177x, rkey: 0\n$exists$end$refused_line\n$failed\n"
console escapes-in-the-serial "$stamp sn: S\\\\x1b[2A\\\\x1b[2K\\\\x0d$pass\\\\x1b[8m\\\\x07\\\\x08\t\\\\xc2\\\\x9b\\\\x9b\\\\x7fx, rkey: 0\n$exists$end$refused_line\n$failed\n"
stand_in escapes-in-the-answer "$sn$exists$end$report\033[3A\033[J$pass\n\033[8m, err: <nil>\n$failed\n"
console escapes-in-the-answer "$sn$exists$end$report\\\\x1b[3A\\\\x1b[J$pass\n\\\\x1b[8m, err: <nil>\n$failed\n"
# A megabyte serial: the console shows its first 512 bytes.
stand_in long-serial-then-pass "$stamp sn: $long, rkey: 0\n$absent$end$pass\n"
console long-serial-then-pass "$(shown "$stamp sn: $long, rkey: 0")\n$cut_note$absent$end$pass\n"
stand_in killed-after-pass "$sn$absent$end$pass\n" 'kill -KILL $$'
stand_in past-the-bound "$sn$absent$end$pass\n" 'exec sleep 5'
# Run with TERM ignored, as rc.common's restart runs it, and a bound that
# would hold the test: the timer is stopped all the same.
stand_in pass-with-term-ignored "$sn$absent$end$pass\n"
# Run with the timer's first signal, or both it could use, ignored.
stand_in past-the-bound-with-usr1-ignored "$sn$absent$end$pass\n" 'exec sleep 5'
stand_in past-the-bound-with-usr1-and-usr2-ignored "$sn$absent$end$pass\n" 'exec sleep 5'
# What the run writes on standard error shares the judge's pipe and the
# file, shown as standard output is: a forged pass and the gate's own words
# after a pass, escape sequences after a failed check.
errors="\033[2A\033[2K$pass\npreflight gate: the check passed\n"
stand_in stderr-after-a-pass "$sn$absent$end$pass\n$errors" "printf '$errors' >&2"
printf '%b' "$sn$absent$end$pass\n" >"$work/bin/stderr-after-a-pass.out"
sed -i "s|^cat .*|cat '$work/bin/stderr-after-a-pass.out'|" "$work/bin/stderr-after-a-pass"
console stderr-after-a-pass "$sn$absent$end$pass\n\\\\x1b[2A\\\\x1b[2K$pass\npreflight gate: the check passed\n"
# Format characters that reorder or hide what follows them, each beside a
# neighbour shown as it is: U+200A, U+200B to U+200F, U+2010, U+2027, U+2028
# to U+202E, U+202F, U+2065, U+2066 to U+2069, U+206A, U+FEFF, U+FEFE.
formats='\342\200\212\342\200\213\342\200\214\342\200\215\342\200\216\342\200\217\342\200\220\342\200\247\342\200\250\342\200\251\342\200\252\342\200\253\342\200\254\342\200\255\342\200\256\342\200\257\342\201\245\342\201\246\342\201\247\342\201\250\342\201\251\342\201\252\357\273\277\357\273\276'
stand_in format-characters-in-the-serial "$stamp sn: S${formats}x, rkey: 0\n$exists$end$refused_line\n$failed\n"
console format-characters-in-the-serial "$stamp sn: S\342\200\212\\\\u200b\\\\u200c\\\\u200d\\\\u200e\\\\u200f\342\200\220\342\200\247\\\\u2028\\\\u2029\\\\u202a\\\\u202b\\\\u202c\\\\u202d\\\\u202e\342\200\257\342\201\245\\\\u2066\\\\u2067\\\\u2068\\\\u2069\342\201\252\\\\ufeff\357\273\276x, rkey: 0\n$exists$end$refused_line\n$failed\n"
# A version end line of exactly 4 KiB that says isPslh: false at the cut
# and goes on with the pass verdict: the judge, reading 4 KiB pieces, could
# take the rest for a line of its own.
end_head="$stamp [pslh] IsPslh() end, min version: 1.1.22, cur version: "
cut_end="$end_head$(head -c $((4096 - ${#end_head} - 15)) /dev/zero | tr '\0' 9), isPslh: false"
stand_in version-end-line-cut-before-a-pass "$sn$absent$cut_end$pass\n"
console version-end-line-cut-before-a-pass "$sn$absent$(shown "$cut_end$pass")\n$cut_note"
# An 8 MiB answer in one line: the gate's memory stays well below it.
eight=$(head -c 8388608 /dev/zero | tr '\0' x)
stand_in an-8-mib-answer-in-one-line "$sn$exists$end$report$eight, err: <nil>\n$failed\n"
console an-8-mib-answer-in-one-line \
  "$sn$exists$end$(shown "$(printf '%b' "$report")$eight, err: <nil>")\n$cut_note$failed\n"
# A run that prints past what the gate keeps: the file holds the first
# 16 MiB, the judge no more, and the gate fails.
limit=16777216
{
  printf '%b' "$sn$absent$end$pass\n"
  printf '%s' "$eight$eight"
  printf '%b' "$pass\n"
} >"$work/bin/past-the-limit.out"
head -c $limit "$work/bin/past-the-limit.out" >"$work/expected/past-the-limit"
printed_by past-the-limit
sed -i "s|^cat .*|cat '$work/bin/past-the-limit.out'|" "$work/bin/past-the-limit"
kept_x=$((limit - $(printf '%b' "$sn$absent$end$pass\n" | wc -c)))
console past-the-limit "$sn$absent$end$pass\n$(shown "${eight}${eight:0:$((kept_x - 8388608))}")\n$cut_note"
# The watchdog meets a reused PID. Run in a PID namespace of its own, the
# stand-in has strace hold the gate's next kill for 5 s, past the bound,
# ends, and once its PID is free a bystander takes it (the namespace's next
# PID set by hand). A gate that signals that PID at the bound kills the
# bystander; what became of it is in $work/bystander.
stand_in reused-pid-at-the-bound "$sn$absent$end$pass\n" "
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

# Answers of 1 MiB on one line and of 8 MiB in 4 KiB lines, each holding a
# forged pass, with the gate's output read at 4 KiB/s, about a third of a
# 115,200-baud console: the gate ends within its bound all the same.
stand_in slow-reader-of-a-1-mib-answer "$sn$exists$end$report$long, err: <nil>\n$failed\n"
console slow-reader-of-a-1-mib-answer \
  "$sn$exists$end$(shown "$(printf '%b' "$report")$long, err: <nil>")\n$cut_note$failed\n"
x=${long:0:4000}
{
  printf '%b' "$sn$exists$end$report"
  for _ in $(seq 2048); do printf '%s\n%s\n' "$x" "$pass"; done
  printf '%b' ", err: <nil>\n$failed\n"
} >"$work/expected/slow-reader-of-an-8-mib-answer"
printed_by slow-reader-of-an-8-mib-answer
more="$pass\n$(shown "$x")\n"
console slow-reader-of-an-8-mib-answer "$sn$exists$end$(shown "$(printf '%b' "$report")$x")\n$cut_note$more$more${more}preflight gate: 4081 lines left out here; the whole output is in LOG\n$(shown "$x")\n$more$more$more$pass\n, err: <nil>\n$failed\n"
# A judge's tool that reads all it is given and then fails in silence,
# first in the PATH of the cases named for it: without the end of the
# output (fold) or without a word from awk, the gate shows nothing and
# fails, saying which.
for tool in fold awk; do
  mkdir -p "$work/broken-$tool"
  printf '#!/bin/sh\ncat >/dev/null\nexit 1\n' >"$work/broken-$tool/$tool"
  chmod +x "$work/broken-$tool/$tool"
  stand_in pass-with-a-broken-$tool "$sn$absent$reads$end$pass\n"
  console pass-with-a-broken-$tool ''
done
slow_reader() {
  while [ "$(head -c 1024 | tee -a "$1" | wc -c)" -gt 0 ]; do sleep 0.25; done
}

# The cases: NAME, exit status, what stderr says (after "preflight gate: ").
cases="pass|0|
pass-without-version-lines|0|
report-text-in-the-serial|0|
failed|1|the check failed
forged-pass-in-the-answer|1|the check failed
report-cut-after-a-forged-pass|1|the flag line does not say the flag is absent
flag-set-then-a-forged-pass|1|the flag line does not say the flag is absent
flag-set-then-forged-lines|1|BIN did not print exactly one flag line
old-version-then-forged-lines|1|BIN did not print exactly one version end line after the flag line
old-version-then-a-forged-pass|1|the version end line does not say isPslh: false
version-with-a-forged-end-line|1|the pass verdict does not follow the version end line
serial-with-a-forged-pass|1|BIN did not print exactly one flag line
serial-with-forged-lines-before-a-pass|1|BIN did not print exactly one flag line
no-flag-line|1|BIN did not print exactly one flag line
end-line-before-the-flag-line|1|BIN did not print exactly one version end line after the flag line
a-line-between-flag-and-end|1|a line between the flag line and the version end line is not a version line
pass-without-stamp|1|the pass verdict does not follow the version end line
pass-with-a-short-stamp|1|the pass verdict does not follow the version end line
pass-with-trailing-text|1|the pass verdict does not follow the version end line
pass-with-carriage-return|1|the pass verdict does not follow the version end line
pass-cut-before-line-feed|1|the last line of BIN has no line feed: cut short
pass-then-a-line|1|the pass verdict is not the last line
no-output|1|BIN printed nothing
fault-last|1|BIN faulted
escapes-in-the-serial|1|the check failed
escapes-in-the-answer|1|the check failed
long-serial-then-pass|0|
killed-after-pass|1|BIN was killed by signal 9
past-the-bound|1|BIN did not finish within 1 s and was killed
pass-with-term-ignored|0|
past-the-bound-with-usr1-ignored|1|BIN did not finish within 1 s and was killed
past-the-bound-with-usr1-and-usr2-ignored|1|cannot bound BIN: USR1 and USR2 are ignored or blocked, and could not wake the gate
stderr-after-a-pass|1|the pass verdict is not the last line
format-characters-in-the-serial|1|the check failed
version-end-line-cut-before-a-pass|1|a line from the flag line on is 4096 bytes or longer
an-8-mib-answer-in-one-line|1|the check failed
past-the-limit|1|BIN printed 16777216 bytes or more, all that the gate keeps
reused-pid-at-the-bound|0|
slow-reader-of-a-1-mib-answer|1|the check failed
slow-reader-of-an-8-mib-answer|1|the check failed
pass-with-a-broken-fold|1|cannot read the output of BIN to its end
pass-with-a-broken-awk|1|cannot read the output of BIN (is awk installed?)
missing|1|BIN is missing or not executable"

for shell in dash busybox; do
  path=$PATH
  sh=(dash)
  [ $shell == busybox ] && path=$work/busybox && sh=("$(command -v busybox)" sh)
  while IFS='|' read -r name want_status want_err; do
    bin=$work/bin/$name
    log=$work/log/gate.log
    [ -n "$want_err" ] && want_err="preflight gate: ${want_err//BIN/$bin}"
    status=0
    # A short bound only where it is the case: a loaded machine may take
    # more than a second over a megabyte of answer.
    bound=60
    [[ $name == past-the-bound* ]] && bound=1
    # Signals ignored when the gate starts, as a caller may leave them.
    ignored=
    [[ $name == *-with-term-ignored ]] && ignored=TERM && bound=3600
    [[ $name == *-with-usr1-ignored ]] && ignored=USR1
    [[ $name == *-with-usr1-and-usr2-ignored ]] && ignored='USR1 USR2'
    run_gate=("${sh[@]}" "$gate")
    [ -n "$ignored" ] && run_gate=(/usr/bin/timeout -k 1 30 "${sh[@]}" -c "trap '' $ignored; exec ${sh[*]} \"\$0\"" "$gate")
    # Its peak memory, the largest of any process it ran, for a long line.
    [ $name == an-8-mib-answer-in-one-line ] && run_gate=(/usr/bin/time -f %M -o "$work/rss" "${run_gate[@]}")
    [[ $name == slow-reader-* ]] && bound=10
    namespace=()
    [ $name == reused-pid-at-the-bound ] && bound=2 && namespace=(/usr/bin/unshare --pid --fork --mount-proc)
    case_path=$path
    [[ $name == *-with-a-broken-* ]] && case_path=$work/broken-${name##*-with-a-broken-}:$path
    rm -rf "$work/bystander" "$work/log" "$work/out"
    gate_run=(env PATH="$case_path" PREFLIGHT_BIN="$bin" PREFLIGHT_GATE_BOUND="$bound" PREFLIGHT_GATE_LOG="$log"
      "${namespace[@]}" "${run_gate[@]}")
    if [[ $name == slow-reader-* ]]; then
      rm -f "$work/console.fifo"
      mkfifo "$work/console.fifo"
      slow_reader "$work/out" <"$work/console.fifo" &
      reader=$!
      start=$SECONDS
      timeout -k 1 $((bound + 10)) "${gate_run[@]}" >"$work/console.fifo" 2>"$work/err" || status=$?
      took=$((SECONDS - start))
      ((took <= bound)) || { kill $reader; fail "$shell, $name: the gate took $took s, past its bound of $bound s"; }
      wait $reader
    else
      "${gate_run[@]}" >"$work/out" 2>"$work/err" || status=$?
    fi
    [ "$status" == "$want_status" ] || fail "$shell, $name: exit status $status, want $want_status"
    [ "$(cat "$work/err")" == "$want_err" ] || fail "$shell, $name: stderr: $(cat "$work/err")"
    if [ $name == an-8-mib-answer-in-one-line ]; then
      rss=$(tail -n 1 "$work/rss")
      ((rss <= 8192)) || fail "$shell, $name: peak memory $rss KiB"
    fi
    [[ $name == missing || $name == *-and-usr2-ignored ]] && continue
    cmp -s "$log" "$work/expected/$name" || fail "$shell, $name: the log differs from what ran"
    want_console=$work/expected/$name
    if [ -e "$work/console/$name" ]; then
      sed "s|LOG|$log|" "$work/console/$name" >"$work/want-console"
      want_console=$work/want-console
    fi
    cmp -s "$work/out" "$want_console" ||
      fail "$shell, $name: the console: $(diff <(cut -b 1-200 "$want_console") <(cut -b 1-200 "$work/out"))"
    if [ $name == reused-pid-at-the-bound ]; then
      [ "$(cat "$work/bystander")" == alive ] || fail "$shell, $name: bystander $(cat "$work/bystander")"
    fi
  done <<<"$cases"
done
