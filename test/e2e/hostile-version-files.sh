# Whatever is planted at a version path, the run ends at once, small, with a
# clear line for what it met.
source "$(dirname "$0")/prelude.sh"

# kind | the line the first version file gives
while IFS='|' read -r kind want; do
  new_device
  DRIVER_SETUP=""
  case $kind in
    zero) device_link /dev/zero "$v1" ;;
    urandom) device_link /dev/urandom "$v1" ;;
    null) device_link /dev/null "$v1" ;;
    ptmx) device_link /dev/ptmx "$v1" ;;
    tty) device_link /dev/tty "$v1" ;;
    fifo) device_dir "$(dirname "$v1")" && mkfifo "$work/root$v1" ;;
    fifo-with-writer) device_dir "$(dirname "$v1")" && mkfifo "$work/root$v1" &&
      DRIVER_SETUP="exec 3<>/device$v1" ;;
    huge) device_dir "$(dirname "$v1")" && truncate -s 100M "$work/root$v1" ;;
    directory) device_dir "$v1" ;;
    loop) device_link "$v1" "$v1" ;;
    cr) device_file "$v1" '\r' ;;
    unicode-space) device_file "$v1" '\xe3\x80\x80\xc2\xa0\xe2\x80\xa8' ;;
    invalid-utf8) device_file "$v1" '1.0\xff\xfe' ;;
  esac
  run_device
  expect_sound 5000
  expect_lines <<WANT
sn: , rkey: 0
$no_flag_line
$want
[pslh] read [$v2] file err: open $v2: no such file or directory
[pslh] IsPslh() end, min version: 1.1.22, cur version: , isPslh: false
检查通过，可以启动
WANT
done <<CASES
zero|[pslh] read [$v1] file err: read $v1: file too large
urandom|[pslh] read [$v1] file err: read $v1: file too large
fifo|[pslh] the file [$v1] content is empty
null|[pslh] the file [$v1] content is empty
ptmx|[pslh] read [$v1] file err: read $v1: file too large
tty|[pslh] read [$v1] file err: read $v1: file too large
fifo-with-writer|[pslh] the file [$v1] content is empty
huge|[pslh] read [$v1] file err: read $v1: file too large
directory|[pslh] read [$v1] file err: read $v1: is a directory
loop|[pslh] read [$v1] file err: open $v1: too many levels of symbolic links
cr|[pslh] the file [$v1] content is empty
unicode-space|[pslh] the file [$v1] content is empty
CASES

# Bytes that are no text still count as a version, and are printed as they are.
new_device
device_file "$v1" '1.0\x00\xff\xfe'
run_device
expect_sound 5000
got=$(LC_ALL=C grep -a 'cur version' "$work/io/out" | cut -c27- | od -An -c | tr -s ' ')
want=$(printf '[pslh] IsPslh() end, min version: 1.1.22, cur version: 1.0\x00\xff\xfe, isPslh: true\n' |
  od -An -c | tr -s ' ')
[ "$got" == "$want" ] || fail "version bytes: $got"
