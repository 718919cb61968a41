#!/usr/bin/env bash
# Checks the layer table of docs/architecture.md against the code: a folder includes only its
# own or lower layers' headers, and a folder's CMake library compiles only that folder's files.
# Prints each offence as FILE:LINE and exits 1 when there is any.
# scripts/check_layers.sh [ROOT]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

# Folder and layer, most specific first; kept in step with the table in docs/architecture.md.
layers='platform/win 0
platform/kernel 1
platform/ui 1
platform/usb 2
contracts 3
drivers 4
sim 4
dfuif 5
spc 5
hid 5
dfu 6
workflows 7
panel 8
host 9'
product_dirs=$(awk '{print $1}' <<<"$layers" | while read -r d; do if [ -d "$d" ]; then echo "$d"; fi; done)

includes=$(grep -rnE --include='*.cpp' --include='*.h' '^[[:space:]]*#[[:space:]]*include[[:space:]]+"' $product_dirs || true)
foreign=$(grep -rnE --include=CMakeLists.txt '(\$\{(PROJECT|CMAKE)_SOURCE_DIR\}/|\.\./)[^ )]*\.(cpp|c)\b' $product_dirs || true)

awk -v table="$layers" -v foreign="$foreign" '
function folder(path,   i) {
    for (i = 1; i <= n; ++i) if (index(path, name[i] "/") == 1) return name[i]
    return ""
}
BEGIN {
    n = split(table, rows, "\n")
    for (i = 1; i <= n; ++i) { split(rows[i], f, " "); name[i] = f[1]; layer[f[1]] = f[2] + 0 }
    bad = 0
}
{
    file = $0; sub(/:.*/, "", file)
    rest = substr($0, length(file) + 2); line = rest; sub(/:.*/, "", line)
    inc = rest; sub(/^[^"]*"/, "", inc); sub(/".*/, "", inc)
    from = folder(file); to = folder(inc)
    if (from == "" || from == to) next
    if (to == "") { printf "%s:%s: includes \"%s\", which is in no layer\n", file, line, inc; bad = 1; next }
    if (layer[to] >= layer[from]) {
        printf "%s:%s: %s (layer %d) includes \"%s\" of %s (layer %d)\n", file, line, from, layer[from], inc, to, layer[to]
        bad = 1
    }
}
END {
    m = split(foreign, hits, "\n")
    for (i = 1; i <= m; ++i) if (hits[i] != "") {
        split(hits[i], f, ":"); printf "%s:%s: compiles another folder'"'"'s file\n", f[1], f[2]; bad = 1
    }
    if (!bad) print "layers: every include and every library keeps to the table"
    exit bad
}' <<<"$includes" >&2
