# Whatever the agent answers, the report ends with an answer or a clear
# error, the failure text follows, and the run stays small.
source "$(dirname "$0")/prelude.sh"

post='Post "http://127.0.0.1:12334/tunnel/route"'
raw_answer() { printf '%b' "$1" >"$work/io/answer.raw"; }

# case | how the agent answers | the body logged | the report line's error (a regex)
while IFS='|' read -r name how body want; do
  new_device
  device_file /etc/vantu/enable_k8s ''
  case $how in
    raw:*) raw_answer "${how#raw:}" && with_agent --raw=/io/answer.raw ;;
    bomb)
      { printf 'HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n'
        head -c 100M /dev/zero | gzip -c; } >"$work/io/answer.raw"
      with_agent --raw=/io/answer.raw ;;
    big-header)
      { printf 'HTTP/1.1 200 OK\r\nX-Big: '; head -c 1M /dev/zero | tr '\0' h
        printf '\r\nContent-Length: 0\r\n\r\n'; } >"$work/io/answer.raw"
      with_agent --raw=/io/answer.raw ;;
    continues)
      { for _ in $(seq 100); do printf 'HTTP/1.1 100 Continue\r\n\r\n'; done
        printf 'HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok'; } >"$work/io/answer.raw"
      with_agent --raw=/io/answer.raw ;;
    *) read -ra argv <<<"$how" && with_agent "${argv[@]}" ;;
  esac
  run_device
  expect_sound 10000
  line=$(sed -n 6p <<<"$out")
  [[ $line =~ ^发送服务端结束。data:\ $body,\ err:\ $want$ ]] || fail "$name: $line"
  [ "$(sed -n 7p <<<"$out")" == "检查失败，不用启动 true false" ] || fail "$name: $out"
done <<CASES
endless body|--misbehave=endless||response body exceeds 8388608 bytes
gzip bomb|bomb||gzip: decoded body exceeds 8388608 bytes
corrupt gzip|raw:HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 12\r\n\r\n\x1f\x8b\x08\x00junkjunk||gzip: .+
malformed status line|raw:HTTP/1.1 OK\r\n\r\n||$post: malformed HTTP response: bad status
not HTTP at all|raw:SSH-2.0-OpenSSH_9.2\r\n||$post: malformed HTTP response: bad version
1 MiB header|big-header||$post: response header exceeds 65536 bytes
hundred 100 Continue|continues||$post: too many 1xx informational responses
reset mid-body|--misbehave=reset||(unexpected EOF|read tcp 127\.0\.0\.1:12334: read: connection reset by peer|$post: read tcp .+: connection reset by peer)
short body then close|raw:HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this||unexpected EOF
redirect to a dead port|--status=302 --location=http://127.0.0.1:1/x||Post "http://127.0.0.1:1/x": dial tcp 127.0.0.1:1: connect: connection refused
redirect to https|--status=301 --location=https://127.0.0.1:12334/||$post: unsupported protocol scheme "https"
unparseable Location|--status=308 --location=http://[::1||$post: failed to parse Location header "http://\[::1": parse "http://\[::1": missing '\]' in host
bad escape in Location|--status=302 --location=/tunnel/%zz||$post: failed to parse Location header "/tunnel/%zz": parse "/tunnel/%zz": invalid URL escape "%zz"
coded transfer|raw:HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n2\r\nxx\r\n0\r\n\r\n||$post: unsupported transfer encoding: "gzip"
redirect chain announcing 9 MB|raw:HTTP/1.1 302 Found\r\nLocation: x/\r\nContent-Length: 9000000\r\n\r\n||Post "http://127.0.0.1:12334/tunnel(/x){10}/": stopped after 10 redirects
chunked then an empty field|raw:HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: \r\n\r\n2\r\nab\r\n0\r\n\r\n|ab|<nil>
chunked, identity|raw:HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, identity\r\n\r\n2\r\nab\r\n0\r\n\r\n|ab|<nil>
chunked then chunked|raw:HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n||$post: unsupported transfer encoding: "chunked"
gzip, chunked then identity|raw:HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\nTransfer-Encoding: identity\r\n\r\n0\r\n\r\n||$post: unsupported transfer encoding: "gzip"
CASES
