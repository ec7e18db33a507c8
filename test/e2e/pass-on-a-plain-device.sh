# Neither flag file nor plug-in: the pass verdict, exit status 0.
source "$(dirname "$0")/prelude.sh"

run_device
expect_status 0
expect_lines <<WANT
sn: , rkey: 0
$no_flag_line
$no_version_lines
检查通过，可以启动
WANT
[ -z "$err" ] || fail "stderr: $err"
