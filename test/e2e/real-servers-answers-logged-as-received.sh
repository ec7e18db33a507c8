# Real web servers from Debian's packages in the agent's place: whatever
# they answer, and however they frame it (a length, chunks, the close),
# code it (gzip) or redirect it, the body is logged as the data with no
# error. Their access logs show that each case was answered as it claims.
source "$(dirname "$0")/prelude.sh"

# server_device NAME: a fresh device with the flag file, whose next runs
# have that server.
server_device() {
  new_device
  device_file /etc/vantu/enable_k8s ''
  with_server "$1"
}

# expect_served < WANT: the server's access log is exactly WANT.
expect_served() {
  local want
  want=$(cat)
  [ "$(cat "$srv/access.log")" == "$want" ] ||
    fail "$(diff -u --label want --label served <(echo "$want") "$srv/access.log")"
}

# nginx refuses a POST to a static file: its 405 page, CRLF lines, is the
# answer.
server_device nginx
mkdir -p "$srv/www/tunnel"
echo static >"$srv/www/tunnel/route"
nginx_conf ''
expect_report "$(printf '%s\r\n' '<html>' '<head><title>405 Not Allowed</title></head>' '<body>' \
  '<center><h1>405 Not Allowed</h1></center>' '<hr><center>nginx</center>' '</body>' '</html>')"$'\n'

# A 303 to a static file, which nginx sends gzipped in chunks.
server_device nginx
mkdir -p "$srv/www"
body=$(printf 'gzip-%.0s' $(seq 4000))
printf '%s' "$body" >"$srv/www/big.txt"
nginx_conf '    gzip on; gzip_min_length 0; gzip_types text/plain;
    location = /tunnel/route { return 303 /big.txt; }'
expect_report "$body"
expect_served <<'LOG'
POST /tunnel/route 303 - -
GET /big.txt 200 gzip chunked
LOG

# A chain of every redirect status, absolute and relative Locations: 307
# and 308 repeat the POST, 302 and 301 turn it into a GET.
server_device nginx
nginx_conf '    location = /tunnel/route { return 307 /a; }
    location = /a { return 308 /b; }
    location = /b { absolute_redirect off; return 302 /c; }
    location = /c { return 301 /d; }
    location = /d { return 200 chain-end; }'
expect_report chain-end
expect_served <<'LOG'
POST /tunnel/route 307 - -
POST /a 308 - -
POST /b 302 - -
GET /c 301 - -
GET /d 200 - -
LOG

# lighttpd answers a POST to a static file with the file.
server_device lighttpd
mkdir -p "$srv/www/tunnel"
printf lighttpd-static >"$srv/www/tunnel/route"
lighttpd_conf ''
expect_report lighttpd-static

# A CGI that gives no length and writes its body in two goes: lighttpd
# streams it in chunks.
server_device lighttpd
mkdir -p "$srv/www/tunnel"
cat >"$srv/www/tunnel/route" <<'CGI'
#!/bin/sh
printf 'Content-Type: text/plain\r\n\r\npart1-'
sleep 0.3
printf part2
CGI
chmod +x "$srv/www/tunnel/route"
lighttpd_conf 'server.stream-response-body = 2
cgi.assign = ( "" => "" )'
expect_report part1-part2
expect_served <<'LOG'
POST /tunnel/route 200 - chunked
LOG

# BusyBox httpd refuses a POST to a static file with its 501 page, no length,
# ended by the close.
server_device busybox
mkdir -p "$srv/www/tunnel"
echo static >"$srv/www/tunnel/route"
expect_report '<HTML><HEAD><TITLE>501 Not Implemented</TITLE></HEAD>
<BODY><H1>501 Not Implemented</H1>
The requested method is not recognized
</BODY></HTML>
'
