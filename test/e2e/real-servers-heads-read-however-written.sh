# An answer's head is read whole however a real server writes it: a CGI
# behind BusyBox httpd that writes its status line, then the rest after a
# pause, so that the line arrives on its own; and nginx sending a head of
# several KiB.
source "$(dirname "$0")/prelude.sh"

# BusyBox httpd runs CGIs only under /cgi-bin/: the report's target is a
# directory, which it redirects to the same URL with a slash, and a
# directory without an index page runs /cgi-bin/index.cgi. A CGI output that
# begins with "HTTP/" is passed on raw, as it is written.
device_file /etc/vantu/enable_k8s ''
with_server busybox
mkdir -p "$srv/www/tunnel/route" "$srv/www/cgi-bin"
cat >"$srv/www/cgi-bin/index.cgi" <<'CGI'
#!/bin/sh
printf 'HTTP/1.0 200 OK\r\n'
sleep 0.3
printf 'Content-Type: text/plain\r\n\r\ncgi-answer'
CGI
chmod +x "$srv/www/cgi-bin/index.cgi"
expect_report cgi-answer

# Six fields of 1000 bytes: nginx refuses a parameter as long as the head.
new_device
device_file /etc/vantu/enable_k8s ''
with_server nginx
fields=$(for i in 1 2 3 4 5 6; do
  printf '      add_header X-Field-%s %s;\n' "$i" "$(head -c 1000 /dev/zero | tr '\0' "$i")"
done)
nginx_conf "    location = /tunnel/route {
$fields
      return 200 long-head;
    }"
expect_report long-head
