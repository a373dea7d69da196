# Shared by the benchmark scripts: builds what they run and starts the loopback server.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build}
OUT=$ROOT/bench/out
mkdir -p "$OUT"

build_tools() {
  [ -f "$BUILD/build.ninja" ] || cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$BUILD" --target corvane-cli -j 2 >/dev/null
  CLI=$BUILD/bin/corvane-cli
  SERVER=$OUT/http-server
  if [ ! -x "$SERVER" ] || [ "$ROOT/bench/http_server.cpp" -nt "$SERVER" ] ||
     [ "$ROOT/engine/tests/support/loopback_server.cpp" -nt "$SERVER" ]; then
    g++ -std=c++20 -O2 -I "$ROOT/engine/tests" "$ROOT/bench/http_server.cpp" \
      "$ROOT/engine/tests/support/loopback_server.cpp" -pthread -o "$SERVER"
  fi
}

# Starts the server with a pipe on its standard input; closing the pipe stops it.
# The baseline runner, installed from bench/package.json on first use.
newman_tool() {
  if [ ! -x "$ROOT/bench/node_modules/.bin/newman" ]; then
    (cd "$ROOT/bench" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  fi
  NEWMAN=$ROOT/bench/node_modules/.bin/newman
}

start_server() {
  exec {SERVER_IN}> >(exec "$SERVER" >"$OUT/server.port")
  for _ in $(seq 100); do
    [ -s "$OUT/server.port" ] && break
    sleep 0.05
  done
  PORT=$(cat "$OUT/server.port")
  BASE="http://127.0.0.1:$PORT"
  trap 'exec {SERVER_IN}>&-' EXIT
}

ratio() { python3 -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]):.2f}')" "$1" "$2"; }
