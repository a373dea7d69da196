"""Writes a valid description of at least SIZE bytes: GitHub's, with its paths repeated under
numbered prefixes (/copy1/..., /copy2/...). Usage: make-large.py SOURCE.json OUT.json SIZE_MB"""
import json
import sys

source, out, size_mb = sys.argv[1], sys.argv[2], int(sys.argv[3])
with open(source, encoding="utf-8") as f:
    doc = json.load(f)
base_size = len(json.dumps(doc, ensure_ascii=False))
paths = doc["paths"]
paths_size = len(json.dumps(paths, ensure_ascii=False))
copies = max(1, (size_mb * 1_000_000 - base_size) // paths_size + 1)
grown = dict(paths)
for i in range(1, copies + 1):
    for key, item in paths.items():
        grown[f"/copy{i}{key}"] = item
doc["paths"] = grown
with open(out, "w", encoding="utf-8") as f:
    json.dump(doc, f, ensure_ascii=False, indent=1)
