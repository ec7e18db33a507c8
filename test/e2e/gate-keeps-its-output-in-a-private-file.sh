# The boot gate keeps the whole of a run's output, byte for byte, in its
# log file, in a folder that only its user may enter, under dash and under
# BusyBox sh: a link or file left at the log's name is replaced, never
# followed; a folder that is a link, another user's, or missing with its
# parent is refused, and the gate exits 1 saying so; a folder of its own
# left open to others is closed first.
source "$(dirname "$0")/prelude.sh"

gate=${GATE:?path of the built boot gate}
mkdir -p "$work/busybox" "$work/elsewhere"
for applet in awk fold head tee wc cat sleep mkdir chmod rm mv; do
  ln -s "$(command -v busybox)" "$work/busybox/$applet"
done
stamp='[2026-12-15 06:48:39.265]'
# A pass run whose serial number holds an escape sequence and a NUL byte.
printf '%s sn: S\033[2J\0N, rkey: 0\n%s [rulk] /etc/vantu/enable_k8s not exist, err: x\n%s [pslh] IsPslh() end, min version: 1.1.22, cur version: 2, isPslh: false\n%s 检查通过，可以启动\n' \
  "$stamp" "$stamp" "$stamp" "$stamp" >"$work/printed"
printf '#!/bin/sh\ncat "%s"\n' "$work/printed" >"$work/preflight"
chmod +x "$work/preflight"
echo untouched >"$work/victim"

folder=$work/run/preflight
log=$folder/gate.log
refused="preflight gate: cannot keep the output in $log: its folder is missing and cannot be made, is a link, or is not this user's"
# The cases: NAME, what is there before the run, exit status, stderr.
cases="no-folder|mkdir -p $work/run|0|
link-to-a-file-at-the-log|mkdir -p -m 700 $folder && ln -s $work/victim $log|0|
link-to-a-folder-at-the-log|mkdir -p -m 700 $folder && ln -s $work/elsewhere $log|0|
folder-open-to-others|mkdir -p -m 777 $folder|0|
folder-is-a-link|mkdir -p $work/run && ln -s $work/elsewhere $folder|1|$refused
another-users-folder|mkdir -p $folder && chown 1000 $folder|1|$refused
no-parent||1|$refused"

for shell in dash busybox; do
  path=$PATH
  run_gate=(dash "$gate")
  [ $shell == busybox ] && path=$work/busybox && run_gate=("$(command -v busybox)" sh "$gate")
  while IFS='|' read -r name setup want_status want_err; do
    rm -rf "$work/run" "$work/elsewhere"/* "$work/elsewhere"/.gate*
    eval "$setup"
    status=0
    PATH=$path PREFLIGHT_BIN=$work/preflight PREFLIGHT_GATE_LOG=$log "${run_gate[@]}" \
      >/dev/null 2>"$work/err" || status=$?
    [ "$status" == "$want_status" ] || fail "$shell, $name: exit status $status, want $want_status"
    [ "$(cat "$work/err")" == "$want_err" ] || fail "$shell, $name: stderr: $(cat "$work/err")"
    [ "$(cat "$work/victim")" == untouched ] || fail "$shell, $name: the link's target was written"
    [ -z "$(ls -A "$work/elsewhere")" ] || fail "$shell, $name: written in the folder linked to"
    [ "$status" == 0 ] || continue
    [ -f "$log" ] && [ ! -L "$log" ] || fail "$shell, $name: the log is no plain file"
    cmp -s "$log" "$work/printed" || fail "$shell, $name: the log differs from what ran"
    [ "$(stat -c %a "$folder") $(stat -c %a "$log")" == "700 600" ] ||
      fail "$shell, $name: modes $(stat -c %a "$folder") $(stat -c %a "$log")"
    [ "$(ls -A "$folder")" == gate.log ] || fail "$shell, $name: left in the folder: $(ls -A "$folder")"
  done <<<"$cases"
done
