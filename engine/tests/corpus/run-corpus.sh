#!/usr/bin/env bash
# Fetches the small corpus (GitHub's description, the oas-examples, galaxy) and checks it.
set -euo pipefail
fetch="$1" cache="$2" tool="$3"
"$fetch" "$cache" >/dev/null
exec "$tool" "$cache/octokit-openapi/generated" "$cache/oas-examples" "$cache/scalar-galaxy/dist"
