# Hostile identity candidates are skipped or read as they are, never hang or
# swell the run, and the key never shows, whatever the key file holds.
source "$(dirname "$0")/prelude.sh"

secret_key='S3CRET-identity-key'
# kind | the identity line
while IFS='|' read -r kind want; do
  new_device
  DRIVER_SETUP=""
  sn=/tmp/.efuse_sn rkey=/tmp/.efuse_rkey
  case $kind in
    zero) device_link /dev/zero $sn && device_link /dev/urandom $rkey ;;
    fifo) mkfifo "$work/root$sn" "$work/root$rkey" ;;
    fifo-with-writer) mkfifo "$work/root$sn" && DRIVER_SETUP="exec 3<>/device$sn" &&
      device_file $rkey "$secret_key" ;;
    fifo-with-data) mkfifo "$work/root$sn" "$work/root$rkey" &&
      DRIVER_SETUP="exec 3<>/device$sn 4<>/device$rkey; echo SN-FIFO >&3; echo $secret_key >&4" ;;
    huge) { printf '%s\n' "$secret_key"; head -c 2M /dev/zero; } >"$work/root$rkey" &&
      truncate -s 100M "$work/root$sn" ;;
    directory) device_dir $sn && device_dir $rkey ;;
    loop) device_link $sn $sn && device_link $rkey $rkey ;;
    nul) device_file $sn 'SN\x00X\n' && device_file $rkey "\x00$secret_key\x00" ;;
    invalid-utf8) device_file $sn '\xffSN\xfe' && device_file $rkey "\xff$secret_key" ;;
    cr) device_file $sn '\r' && device_file $rkey "\r$secret_key\r" ;;
    unicode-space) device_file $sn '\xe3\x80\x80\xc2\xa0' && device_file $rkey "\xc2\x85$secret_key\xe2\x80\x83" ;;
  esac
  run_device
  expect_sound 5000
  got=$(head -n1 "$work/io/out" | cut -c27- | od -An -c | tr -s ' ')
  expected=$(printf '%b' "$want" | od -An -c | tr -s ' ')
  [ "$got" == "$expected" ] || fail "$kind: identity line $got, want $expected"
  [ "$(tail -n1 <<<"$out")" == 检查通过，可以启动 ] || fail "$kind: $out"
done <<CASES
zero|sn: , rkey: 0\n
fifo|sn: , rkey: 0\n
fifo-with-writer|sn: , rkey: ${#secret_key}\n
fifo-with-data|sn: SN-FIFO, rkey: ${#secret_key}\n
huge|sn: , rkey: 0\n
directory|sn: , rkey: 0\n
loop|sn: , rkey: 0\n
nul|sn: SN\x00X, rkey: $(( ${#secret_key} + 2 ))\n
invalid-utf8|sn: \xffSN\xfe, rkey: $(( ${#secret_key} + 1 ))\n
cr|sn: , rkey: ${#secret_key}\n
unicode-space|sn: , rkey: ${#secret_key}\n
CASES
