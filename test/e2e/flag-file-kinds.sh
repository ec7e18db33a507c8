# Whatever sits at the flag path counts, as long as it can be reached.
source "$(dirname "$0")/prelude.sh"

flag=/etc/vantu/enable_k8s
while IFS='|' read -r kind verdict_line flag_line; do
  new_device
  case $kind in
    file) device_file $flag '' ;;
    directory) device_dir $flag ;;
    link) device_file /etc/vantu/real '' && device_link /etc/vantu/real $flag ;;
    dangling) device_link /etc/vantu/nowhere $flag ;;
    missing) ;;
  esac
  report_line=""
  [[ $verdict_line == 检查失败* ]] && report_line=$refused_line
  run_device
  expect_status 0
  expect_lines <<WANT
sn: , rkey: 0
$flag_line
$no_version_lines
${report_line:+$report_line
}$verdict_line
WANT
done <<'CASES'
file|检查失败，不用启动 true false|[rulk] /etc/vantu/enable_k8s exist
directory|检查失败，不用启动 true false|[rulk] /etc/vantu/enable_k8s exist
link|检查失败，不用启动 true false|[rulk] /etc/vantu/enable_k8s exist
dangling|检查通过，可以启动|[rulk] /etc/vantu/enable_k8s not exist, err: stat /etc/vantu/enable_k8s: no such file or directory
missing|检查通过，可以启动|[rulk] /etc/vantu/enable_k8s not exist, err: stat /etc/vantu/enable_k8s: no such file or directory
CASES
