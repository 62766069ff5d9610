#!/usr/bin/env bash
# Requests per second of the portal on loopback, with nginx serving the same static file in the
# same run as the reference. HTTP/1.0, one request per connection, wrk with 200 connections.
#
#   bench/portal/run.sh [BUILD_DIR]      (default: build/release; an optimised build with the
#                                         target portal_bench_server, see portal/README.md)
# Environment: CONNECTIONS (200), DURATION (10s), THREADS (2), PORTAL_PORT (18080),
#              NGINX_PORT (18081), CONTROL_PORT (18082), MAX_CONNECTIONS (the portal's bound,
#              default 64).
# The portal answers from a gateway that takes no time to decide; the "control" rows carry each
# question over the control interface's socket, as Portalsvc does.
# Needs wrk and nginx (scripts/install-deps.sh). nginx runs from a temporary folder with its own
# configuration on a loopback port and is stopped at the end; nothing system-wide is touched.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/release}
server=$build/bench/portal/portal_bench_server
webroot=$build/portal/www
connections=${CONNECTIONS:-200}
duration=${DURATION:-10s}
threads=${THREADS:-2}
portal_port=${PORTAL_PORT:-18080}
nginx_port=${NGINX_PORT:-18081}
control_port=${CONTROL_PORT:-18082}
max_connections=${MAX_CONNECTIONS:-64}

for tool in wrk nginx; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/install-deps.sh" >&2; exit 1; }
done
[[ -x $server ]] || { echo "no $server: build the target portal_bench_server" >&2; exit 1; }
[[ -f $webroot/web/keys.gif ]] || { echo "no web folder under $webroot" >&2; exit 1; }

tmp=$(mktemp -d)
chmod 755 "$tmp"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# The same files for both servers, readable by nginx's workers.
cp -r "$webroot" "$tmp/www"
chmod -R a+rX "$tmp/www"

mkdir -p "$tmp/nginx"
cat >"$tmp/nginx/nginx.conf" <<EOF
worker_processes 2;
daemon off;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  default_type text/html;
  keepalive_timeout 0;
  client_body_temp_path $tmp/nginx/body;
  proxy_temp_path $tmp/nginx/proxy;
  fastcgi_temp_path $tmp/nginx/fastcgi;
  uwsgi_temp_path $tmp/nginx/uwsgi;
  scgi_temp_path $tmp/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port backlog=4096;
    root $tmp/www;
  }
}
EOF
nginx -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" &
pids+=($!)
"$server" "$portal_port" "$tmp/www" "$max_connections" >"$tmp/portal.out" 2>&1 &
pids+=($!)
"$server" "$control_port" "$tmp/www" "$max_connections" control >"$tmp/portal-control.out" 2>&1 &
pids+=($!)

wait_port() {
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "nothing listens on port $1" >&2
  exit 1
}
wait_port "$nginx_port"
wait_port "$portal_port"
wait_port "$control_port"

# One wrk script per request; each sends HTTP/1.0 so that the server closes after the answer.
body='action=auth&login=bench&pwd=secret'
cat >"$tmp/static.lua" <<'EOF'
request = function() return "GET /web/keys.gif HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n" end
EOF
cat >"$tmp/main.lua" <<'EOF'
request = function() return "GET /main HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n" end
EOF
cat >"$tmp/auth.lua" <<EOF
request = function()
  return "POST / HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: ${#body}\r\n\r\n$body"
end
EOF

run() {  # name port script
  local out
  out=$(wrk -t"$threads" -c"$connections" -d"$duration" --timeout 5s -s "$tmp/$3.lua" \
    "http://127.0.0.1:$2/")
  local rps errors bad
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  errors=$(awk '/Socket errors:/ {gsub(",", ""); print $4+$6+$8+$10}' <<<"$out")
  bad=$(awk '/Non-2xx or 3xx responses:/ {print $5}' <<<"$out")
  printf '%-30s %12s %10s %8s\n' "$1" "$rps" "${errors:-0}" "${bad:-0}"
  echo "$out" >>"$tmp/wrk.log"
}

echo "wrk: $connections connections, $threads threads, $duration per run, HTTP/1.0, connection closed per request"
printf '%-30s %12s %10s %8s\n' "request" "requests/s" "sock.err" "non-2xx"
run "nginx: GET /web/keys.gif" "$nginx_port" static
run "portal: GET /web/keys.gif" "$portal_port" static
run "portal: GET /main" "$portal_port" main
run "portal: POST auth" "$portal_port" auth
run "portal+control: GET /main" "$control_port" main
run "portal+control: POST auth" "$control_port" auth
if [[ -n ${VERBOSE:-} ]]; then cat "$tmp/wrk.log"; fi
