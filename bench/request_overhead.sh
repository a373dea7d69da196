#!/usr/bin/env bash
# Per-request overhead: 1,000 small GETs to a loopback server, each a process of its own, sent by
# `corvane-cli call send_request` and by the curl command line (the baseline). BASELINE_CLI=path
# adds another build's corvane-cli (for example main's) to the same run, to show that a change
# leaves a default send's cost as it was.
source "$(dirname "$0")/common.sh"
RUNS=${RUNS:-1000}
build_tools
start_server

ARGS="{\"method\":\"GET\",\"url\":\"$BASE/small\",\"query\":{},\"headers\":{},\"body\":null,\"envVariables\":{}}"
BASELINE=()
[ -n "${BASELINE_CLI:-}" ] && BASELINE=(-n baseline "$BASELINE_CLI call send_request '$ARGS'")
hyperfine -N --style none --warmup 20 --runs "$RUNS" --export-json "$OUT/request_overhead.json" \
  -n curl "curl -s -o /dev/null $BASE/small" \
  -n corvane "$CLI call send_request '$ARGS'" "${BASELINE[@]}" >/dev/null 2>"$OUT/request_overhead.log"

python3 - "$OUT/request_overhead.json" "$RUNS" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
curl, corvane = results["curl"], results["corvane"]
print(f"per-request overhead, {sys.argv[2]} sends of a small GET to a loopback server, one process each")
for name, r in (("curl (baseline)", curl), ("corvane-cli call send_request", corvane)):
    print(f"  {name:32} mean {r['mean'] * 1000:7.2f} ms  median {r['median'] * 1000:7.2f} ms")
print(f"  ratio corvane/curl: {corvane['mean'] / curl['mean']:.2f}x the time per request")
if "baseline" in results:
    base = results["baseline"]
    print(f"  {'baseline corvane-cli':32} mean {base['mean'] * 1000:7.2f} ms  median {base['median'] * 1000:7.2f} ms")
    print(f"  ratio corvane/baseline: {corvane['mean'] / base['mean']:.2f}x (median {corvane['median'] / base['median']:.2f}x)")
PY
