# The first version file with content decides; blank ones are skipped.
source "$(dirname "$0")/prelude.sh"

device_file "$v1" ' \n \n'
device_file "$v2" '1.1.22\n'
run_device
expect_lines <<WANT
sn: , rkey: 0
$no_flag_line
[pslh] the file [$v1] content is empty
[pslh] IsPslh() end, min version: 1.1.22, cur version: 1.1.22, isPslh: true
$refused_line
检查失败，不用启动 false true
WANT

new_device
device_file "$v1" '1.2.0'
device_file "$v2" '1.0.0'
run_device
expect_lines <<WANT
sn: , rkey: 0
$no_flag_line
[pslh] IsPslh() end, min version: 1.1.22, cur version: 1.2.0, isPslh: false
检查通过，可以启动
WANT

new_device
device_dir "$v1"
device_file "$v2" ''
run_device
expect_lines <<WANT
sn: , rkey: 0
$no_flag_line
[pslh] read [$v1] file err: read $v1: is a directory
[pslh] the file [$v2] content is empty
[pslh] IsPslh() end, min version: 1.1.22, cur version: , isPslh: false
检查通过，可以启动
WANT
