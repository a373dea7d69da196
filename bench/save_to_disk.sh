#!/usr/bin/env bash
# Saving a large body to disk: `corvane-cli call send_request` with saveTo against `curl -o` (the
# baseline), from the same loopback server in the same run. Prints the median time and peak memory
# (maximum resident set) of each and their ratios; SIZE bytes (1 GiB by default), RUNS runs each.
source "$(dirname "$0")/common.sh"
SIZE=${SIZE:-1073741824}
RUNS=${RUNS:-3}
build_tools
command -v curl >/dev/null || { echo "curl is needed as the baseline" >&2; exit 1; }

# The body is made as it is sent (a 1 MiB block, numbered), so the server holds no copy of it.
python3 - "$SIZE" >"$OUT/save-server.port" <<'PY' &
import sys, threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
size = int(sys.argv[1])
block = bytes(range(256)) * 4096
class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    def log_message(self, *args): pass
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size))
        self.end_headers()
        left, i = size, 0
        while left > 0:
            chunk = (i.to_bytes(8, "big") + block[8:])[:left]
            self.wfile.write(chunk)
            left -= len(chunk)
            i += 1
httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(httpd.server_address[1], flush=True)
httpd.serve_forever()
PY
SERVER_PID=$!
trap 'kill $SERVER_PID 2>/dev/null; rm -rf "$OUT/save-to-disk"' EXIT
for _ in $(seq 100); do
  [ -s "$OUT/save-server.port" ] && break
  sleep 0.05
done
URL="http://127.0.0.1:$(cat "$OUT/save-server.port")/big"
DIR=$OUT/save-to-disk
mkdir -p "$DIR"
ARGS="{\"method\":\"GET\",\"url\":\"$URL\",\"query\":{},\"headers\":{},\"envVariables\":{},\"saveTo\":\"$DIR/corvane.bin\"}"

# One run: prints "seconds max-rss-kB", and checks that the whole body landed.
measure() {
  local file=$1
  shift
  rm -f "$file"
  /usr/bin/time -f "%e %M" -o "$DIR/time" "$@" >/dev/null
  [ "$(stat -c %s "$file")" = "$SIZE" ] || { echo "$file is not $SIZE bytes" >&2; exit 1; }
  cat "$DIR/time"
}

: >"$DIR/results"
for run in $(seq "$RUNS"); do
  echo "curl $(measure "$DIR/curl.bin" curl -s -o "$DIR/curl.bin" "$URL")" >>"$DIR/results"
  echo "corvane $(measure "$DIR/corvane.bin" "$CLI" call send_request "$ARGS")" >>"$DIR/results"
done
cmp -s "$DIR/curl.bin" "$DIR/corvane.bin" || { echo "the two files differ" >&2; exit 1; }

python3 - "$DIR/results" "$SIZE" "$RUNS" "$(nproc)" "$(cut -d' ' -f1 /proc/loadavg)" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
size, runs = int(sys.argv[2]), sys.argv[3]
def median(tool, column):
    return statistics.median(float(r[column]) for r in rows if r[0] == tool)
print(f"saving a {size / 2**20:.0f} MiB body from a loopback server to disk, median of {runs} runs each"
      f" ({sys.argv[4]} CPUs, load {sys.argv[5]} at the end)")
for tool, label in (("curl", "curl -o (baseline)"), ("corvane", "corvane-cli send_request saveTo")):
    t, m = median(tool, 1), median(tool, 2)
    print(f"  {label:34} {t:7.2f} s  {size / 2**20 / t:7.1f} MiB/s  peak RSS {m / 1024:7.1f} MB")
print(f"  ratio corvane/curl: {median('corvane', 1) / median('curl', 1):.2f}x the time,"
      f" {median('corvane', 2) / median('curl', 2):.2f}x the peak memory")
PY
