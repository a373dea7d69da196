#!/usr/bin/env bash
# Reads and writes a large collection (default 100 MB) with corvane-cli and compares time and peak
# memory with libfyaml's own event parse of the same file (fy-tool, the baseline), measured here.
# Usage: bench/collection-large.sh [BUILD_DIR] [SIZE_MB]
set -euo pipefail
build=${1:-build}
size_mb=${2:-100}
cli="$build/bin/corvane-cli"
[ -x "$cli" ] || { echo "build first: $cli is missing" >&2; exit 1; }
command -v fy-tool >/dev/null || { echo "fy-tool (libfyaml-utils) is missing: make deps" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work/big.yaml" "$size_mb" <<'PY'
import sys
path, size = sys.argv[1], int(sys.argv[2]) * 1024 * 1024
with open(path, "w") as f:
    f.write("formatVersion: 1\nname: big\nrequests:\n")
    i = 0
    written = 0
    body = "".join(f'  "field{k}": "value {k} with some text"\n' for k in range(40))
    while written < size:
        chunk = (f"- name: request {i}\n  protocol: http\n  method: POST\n  url: '{{{{base}}}}/items/{i}'\n"
                 f"  headers:\n    accept: application/json\n    x-trace: '{i}'\n"
                 f"  body:\n    contentType: application/json\n    content: |\n      {{\n"
                 + "".join("      " + line + "\n" for line in body.splitlines()) + "      }\n")
        f.write(chunk)
        written += len(chunk)
        i += 1
PY
bytes=$(stat -c %s "$work/big.yaml")
echo "collection: $((bytes / 1024 / 1024)) MB"

measure() {  # prints "seconds peak_kb"
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
  cat "$work/time"
}

read -r base_s base_kb < <(measure fy-tool --testsuite --null-output "$work/big.yaml")
read -r read_s read_kb < <(measure "$cli" call read_collection "{\"path\":\"$work/big.yaml\"}")
"$cli" call read_collection "{\"path\":\"$work/big.yaml\"}" >"$work/doc.json"
printf '{"path":"%s","collection":' "$work/out.yaml" >"$work/args.json"
cat "$work/doc.json" >>"$work/args.json"
echo "}" >>"$work/args.json"
read -r write_s write_kb < <(measure sh -c "\"$cli\" call write_collection - <\"$work/args.json\"")
cmp -s <("$cli" call read_collection "{\"path\":\"$work/out.yaml\"}") "$work/doc.json" \
  || { echo "written collection does not read back the same" >&2; exit 1; }

mb=$(echo "$bytes / 1048576" | bc -l)
printf '%-36s %8s %10s\n' "" seconds "peak MB"
printf '%-36s %8.2f %10.1f\n' "baseline: fy-tool event parse" "$base_s" "$(echo "$base_kb/1024" | bc -l)"
printf '%-36s %8.2f %10.1f\n' "corvane-cli read_collection" "$read_s" "$(echo "$read_kb/1024" | bc -l)"
printf '%-36s %8.2f %10.1f\n' "corvane-cli write_collection" "$write_s" "$(echo "$write_kb/1024" | bc -l)"
printf 'read time / baseline time: %.2f\n' "$(echo "$read_s / ($base_s + 0.001)" | bc -l)"
printf 'read peak memory / file size: %.2f\n' "$(echo "$read_kb / 1024 / $mb" | bc -l)"
printf 'write peak memory / file size: %.2f\n' "$(echo "$write_kb / 1024 / $mb" | bc -l)"
