#!/usr/bin/env bash
# Pipeline throughput: a 1,000-step pipeline against one keep-alive loopback server, in steps per
# second, for `corvane-cli run`, for 1,000 sequential curl processes and for newman running an
# equivalent collection (the named baseline; Corvane should do at least 30x its steps per second).
source "$(dirname "$0")/common.sh"
STEPS=${STEPS:-1000}
RUNS=${RUNS:-3}
build_tools
newman_tool
start_server

python3 - "$STEPS" "$OUT" <<'PY'
import json, sys
steps, out = int(sys.argv[1]), sys.argv[2]
lines = ["formatVersion: 1", "name: Bench", "requests:",
         "  - name: item", "    protocol: http", "    method: GET", "    url: '{{base}}/items/{{token}}'",
         "pipelines:", "  - name: many", "    steps:"]
for i in range(steps):
    lines += ["      - request: item"]
    if i == 0:
        lines += ["        extract:", "          - var: token", "            from: body", "            path: token"]
open(f"{out}/pipeline.yaml", "w").write("\n".join(lines) + "\n")
items = [{"name": f"item {i}", "request": {"method": "GET", "url": "{{base}}/items/{{token}}"}} for i in range(steps)]
items[0]["event"] = [{"listen": "test", "script": {"type": "text/javascript",
                      "exec": ["pm.collectionVariables.set('token', pm.response.json().token);"]}}]
json.dump({"info": {"name": "Bench", "schema": "https://schema.getpostman.com/json/collection/v2.1.0/collection.json"},
           "item": items, "variable": [{"key": "token", "value": "none"}]}, open(f"{out}/pipeline.postman.json", "w"))
open(f"{out}/curl-loop.sh", "w").write(
    f'for i in $(seq {steps}); do curl -s -o /dev/null "$1/items/abc"; done\n')
PY

# The pipeline must really run before it is timed.
"$CLI" run "$OUT/pipeline.yaml" many --var "base=$BASE" >"$OUT/pipeline.out"
[ "$(grep -c "^item " "$OUT/pipeline.out")" -eq "$STEPS" ] || { echo "pipeline did not run $STEPS steps" >&2; exit 1; }

hyperfine --style none --warmup 1 --runs "$RUNS" --export-json "$OUT/pipeline_throughput.json" \
  -n corvane "$CLI run $OUT/pipeline.yaml many --var base=$BASE" \
  -n curl "bash $OUT/curl-loop.sh $BASE" \
  -n newman "$NEWMAN run $OUT/pipeline.postman.json --env-var base=$BASE --reporters cli --reporter-cli-silent" \
  >/dev/null 2>"$OUT/pipeline_throughput.log"

python3 - "$OUT/pipeline_throughput.json" "$STEPS" <<'PY'
import json, sys
steps = int(sys.argv[2])
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
rate = {name: steps / r["mean"] for name, r in results.items()}
print(f"pipeline throughput, {steps} steps against one keep-alive loopback server")
for name, label in (("newman", "newman (baseline)"), ("curl", "curl, one process per step"),
                    ("corvane", "corvane-cli run")):
    print(f"  {label:30} {results[name]['mean']:8.3f} s  {rate[name]:9.0f} steps/s")
print(f"  ratio corvane/newman: {rate['corvane'] / rate['newman']:.1f}x the steps per second (target: at least 30x)")
print(f"  ratio corvane/curl:   {rate['corvane'] / rate['curl']:.1f}x the steps per second")
PY
