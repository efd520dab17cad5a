# Shared by the benchmark scripts and the soak test (sourced, not run).
# Each script runs inside scripts/netns-run: a private network namespace (only
# loopback), a private mount namespace (its own /run/pcscd) and a private PID
# namespace, so that pcscd, the virtual tag, the service and nginx started
# here are private and end with the script.
#
#   source "$root/bench/lib.sh"
#   bench_init "$0" "$@"          # re-runs the script inside netns-run; sets $build, $tools, $work
#   start_pcscd; start_tag; start_service; ... (pids in $pcscd_pid, $tag_pid, $svc_pid)

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

bench_init() {
  local script=$1
  shift
  if [ $# -lt 1 ] || [ "$1" = --help ] || [ "$1" = -h ]; then
    sed -n '2,/^set -/p' "$script" | sed '$d' | sed 's/^# \{0,1\}//'
    [ $# -ge 1 ] && exit 0 || exit 2
  fi
  if [ -z "${NETNS_RUN:-}" ]; then
    exec "$root/scripts/netns-run" "$script" "$@"
  fi
  build=$(cd "$1" && pwd)
  tools="$build/bench-tools"
  for f in "$build/nfc-bridge" "$build/virtual-tag" "$tools/bench-client" "$tools/pcsc-loop"; do
    [ -x "$f" ] || { echo "$(basename "$script"): $f missing: run 'make bench' (it builds everything)" >&2; exit 1; }
  done
  work=$(mktemp -d "${TMPDIR:-/tmp}/nfc-bridge-bench.XXXXXX")
  trap bench_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM HUP
  ulimit -n "$(ulimit -Hn)"
}

pcscd_pid= tag_pid= svc_pid= nginx_pid=

# Stops one process that this script started, by its pid: TERM, then KILL.
stop_pid() {
  local pid=$1
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

bench_cleanup() {
  trap - EXIT
  stop_pid "$svc_pid"; svc_pid=
  stop_pid "$nginx_pid"; nginx_pid=
  stop_pid "$tag_pid"; tag_pid=
  stop_pid "$pcscd_pid"; pcscd_pid=
  [ -n "${work:-}" ] && rm -rf "$work"
}

# True when something listens on TCP port $1 of this namespace.
listening() {
  local hex
  hex=$(printf '%04X' "$1")
  awk -v p=":$hex" 'NR > 1 && $4 == "0A" && substr($2, length($2) - 4) == p { found = 1 }
                    END { exit !found }' /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

vpcd_port=35963   # 0x8C7B: reader "Virtual PCD 00 00"

start_pcscd() {
  local driver="$root/.deps/vpcd/usr/lib/pcsc/drivers/serial/libifdvpcd.so.0.8"
  [ -f "$driver" ] || { echo "bench: $driver missing: run scripts/install-deps" >&2; exit 1; }
  mkdir -p "$work/reader.conf.d"
  cat > "$work/reader.conf.d/vpcd" <<CONF
FRIENDLYNAME "Virtual PCD"
DEVICENAME   /dev/null:0x$(printf '%04X' "$vpcd_port")
LIBPATH      $driver
CHANNELID    0x$(printf '%04X' "$vpcd_port")
CONF
  rm -f /run/pcscd/pcscd.comm /run/pcscd/pcscd.pid
  "$(command -v pcscd || echo /usr/sbin/pcscd)" --foreground --info --config "$work/reader.conf.d" \
    >> "$work/pcscd.log" 2>&1 &
  pcscd_pid=$!
  for _ in $(seq 200); do
    if [ -S /run/pcscd/pcscd.comm ] && listening "$vpcd_port" && listening $((vpcd_port + 1)); then return 0; fi
    kill -0 "$pcscd_pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "bench: pcscd did not start; its log:" >&2
  cat "$work/pcscd.log" >&2
  exit 1
}

# The virtual tag as its own process; waits until pcscd sees the card. Quiet
# unless options are given: they replace --quiet (bench/ndef-vs-pcsc reads the
# exchanges the tag logs to $work/tag.log).
start_tag() {
  local options=(--quiet)
  [ $# -eq 0 ] || options=("$@")
  "$build/virtual-tag" --port "$vpcd_port" "${options[@]}" --state "$work/tag.state" > "$work/tag.log" 2>&1 &
  tag_pid=$!
  "$tools/pcsc-loop" wait-card --timeout-ms 10000 || { cat "$work/tag.log" >&2; exit 1; }
}

# The service in release mode, console to /dev/null (or to $1).
start_service() {
  local out=${1:-/dev/null}
  NFC_BRIDGE_MODE=release "$build/nfc-bridge" > "$out" 2>&1 &
  svc_pid=$!
  "$tools/bench-client" wait --port 8088 --timeout-ms 10000 || { echo "bench: the service does not listen" >&2; exit 1; }
}

stop_service() { stop_pid "$svc_pid"; svc_pid=; }

# nginx, one worker process, on port $1, giving the service's 404 and preflight answers.
start_nginx() {
  local port=$1 more=/usr/lib/nginx/modules/ngx_http_headers_more_filter_module.so load= clear=
  if [ -f "$more" ]; then
    load="load_module $more;"
    clear="more_clear_headers Server;"
  fi
  mkdir -p "$work/nginx"
  cat > "$work/nginx/nginx.conf" <<CONF
$load
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log stderr error;
events { worker_connections 4096; }
http {
  access_log /dev/null;
  server_tokens off;
  $clear
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  keepalive_requests 1000000;
  keepalive_timeout 3600s;
  server {
    listen 127.0.0.1:$port;
    location / {
      if (\$request_method = OPTIONS) {
        add_header Access-Control-Allow-Methods "GET,POST,PUT,PATCH,DELETE,HEAD,OPTIONS" always;
        add_header Access-Control-Allow-Headers "Origin,Content-Length,Content-Type" always;
        add_header Access-Control-Max-Age 43200 always;
        add_header Access-Control-Allow-Origin "*" always;
        return 204;
      }
      default_type text/plain;
      return 404 "404 page not found";
    }
  }
}
CONF
  nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e stderr > "$work/nginx/out.log" 2>&1 &
  nginx_pid=$!
  "$tools/bench-client" wait --port "$port" --timeout-ms 10000 || { cat "$work/nginx/out.log" >&2; exit 1; }
}

stop_nginx() { stop_pid "$nginx_pid"; nginx_pid=; }

# The worker process of the nginx started here.
nginx_worker_pid() { pgrep -P "$nginx_pid" | head -1; }

# "met" when $1 <= $2 (floating point), else "MISSED".
verdict_le() { awk -v a="$1" -v b="$2" 'BEGIN { print (a <= b) ? "met" : "MISSED" }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b > 0) ? a / b : 0 }'; }
