#!/usr/bin/env bash
# An assertion-heavy suite: 1,000 steps against one keep-alive loopback server, each checking three
# things of its response (the status, a header, a body value against a regular expression), run by
# `corvane-cli run` and by newman with the same checks as tests (the named baseline). Prints each
# one's time and the ratio of steps per second.
source "$(dirname "$0")/common.sh"
STEPS=${STEPS:-1000}
RUNS=${RUNS:-3}
build_tools
newman_tool
start_server

python3 - "$STEPS" "$OUT" <<'PY'
import json, sys
steps, out = int(sys.argv[1]), sys.argv[2]
lines = ["formatVersion: 1", "name: Checks", "requests:",
         "  - name: item", "    protocol: http", "    method: GET", "    url: '{{base}}/items/1'",
         "pipelines:", "  - name: checked", "    steps:"]
for i in range(steps):
    lines += ["      - request: item", "        assert:",
              "          - from: status", "            equals: '200'",
              "          - from: header", "            path: Content-Type", "            contains: json",
              "          - from: body", "            path: token", "            matches: '^[a-z]+$'"]
open(f"{out}/assertions.yaml", "w").write("\n".join(lines) + "\n")
checks = ["pm.test('status', () => pm.response.to.have.status(200));",
          "pm.test('type', () => pm.expect(pm.response.headers.get('Content-Type')).to.include('json'));",
          "pm.test('token', () => pm.expect(pm.response.json().token).to.match(/^[a-z]+$/));"]
items = [{"name": f"item {i}", "request": {"method": "GET", "url": "{{base}}/items/1"},
          "event": [{"listen": "test", "script": {"type": "text/javascript", "exec": checks}}]}
         for i in range(steps)]
json.dump({"info": {"name": "Checks",
                    "schema": "https://schema.getpostman.com/json/collection/v2.1.0/collection.json"},
           "item": items}, open(f"{out}/assertions.postman.json", "w"))
PY

# Both must really check every assertion, and every one must hold, before they are timed.
"$CLI" run "$OUT/assertions.yaml" --var "base=$BASE" >"$OUT/assertions.out"
tail -1 "$OUT/assertions.out" | grep -qx "$STEPS steps, $((STEPS * 3)) assertions, 0 failed" ||
  { echo "corvane did not check $((STEPS * 3)) assertions: $(tail -1 "$OUT/assertions.out")" >&2; exit 1; }
"$NEWMAN" run "$OUT/assertions.postman.json" --env-var "base=$BASE" --reporters json \
  --reporter-json-export "$OUT/assertions.newman.json" >/dev/null
python3 - "$OUT/assertions.newman.json" "$STEPS" <<'PY' || exit 1
import json, sys
stats = json.load(open(sys.argv[1]))["run"]["stats"]["assertions"]
if stats["total"] != int(sys.argv[2]) * 3 or stats["failed"] != 0:
    sys.exit(f"newman did not pass {int(sys.argv[2]) * 3} assertions: {stats}")
PY

hyperfine --style none --warmup 1 --runs "$RUNS" --export-json "$OUT/assertion_suite.json" \
  -n corvane "$CLI run $OUT/assertions.yaml --var base=$BASE" \
  -n newman "$NEWMAN run $OUT/assertions.postman.json --env-var base=$BASE --reporters cli --reporter-cli-silent" \
  >/dev/null 2>"$OUT/assertion_suite.log"

python3 - "$OUT/assertion_suite.json" "$STEPS" <<'PY'
import json, sys
steps = int(sys.argv[2])
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
rate = {name: steps / r["mean"] for name, r in results.items()}
print(f"assertion-heavy suite, {steps} steps with 3 assertions each, one keep-alive loopback server")
for name, label in (("newman", "newman (baseline)"), ("corvane", "corvane-cli run")):
    print(f"  {label:30} {results[name]['mean']:8.3f} s  {rate[name]:9.0f} steps/s")
print(f"  ratio corvane/newman: {rate['corvane'] / rate['newman']:.1f}x the steps per second")
PY
