# The installed version is compared with 1.1.22 byte by byte.
source "$(dirname "$0")/prelude.sh"

while read -r version result verdict; do
  new_device
  device_file "$v2" "$version\n"
  report_line=""
  [ "$result" == true ] && report_line=$refused_line
  run_device
  expect_status 0
  expect_lines <<WANT
sn: , rkey: 0
$no_flag_line
[pslh] read [$v1] file err: open $v1: no such file or directory
[pslh] IsPslh() end, min version: 1.1.22, cur version: $version, isPslh: $result
${report_line:+$report_line
}$verdict
WANT
done <<'CASES'
1.1.22 true 检查失败，不用启动 false true
1.1.22-rc1 false 检查通过，可以启动
1.1.3 false 检查通过，可以启动
1.10.0 false 检查通过，可以启动
1.1.2 true 检查失败，不用启动 false true
0.9.9 true 检查失败，不用启动 false true
CASES
