#!/usr/bin/env bash
# The collection's own checks where `ansible-test sanity` cannot run (it fetches its tools from
# the network): the module's and the role's documentation as ansible-doc reads them, YAML lint,
# and the Python checks Ansible's sanity runs on modules (pyflakes; pep8 with Ansible's exceptions).
# Usage: lint_test.sh COLLECTION_DIR WORK_DIR
set -euo pipefail
collection=$1 work=$2
for tool in ansible-doc yamllint pyflakes3 pycodestyle; do
  command -v $tool >/dev/null || { echo "SKIPPED: $tool is not installed (scripts/deps.sh installs it)"; exit 77; }
done
rm -rf "$work"
mkdir -p "$work/ansible_collections/kestrun"
ln -s "$collection" "$work/ansible_collections/kestrun/printers"
export ANSIBLE_COLLECTIONS_PATH=$work ANSIBLE_NOCOLOR=1 ANSIBLE_LOCAL_TEMP=$work/tmp
# ansible-doc prints a warning, not an error, for a broken DOCUMENTATION block: catch both.
out=$(ansible-doc kestrun.printers.kestrun_firmware 2>&1)
grep -q "OPTIONS" <<<"$out" && ! grep -qi "warning\|error" <<<"$out" || { echo "$out"; exit 1; }
out=$(ansible-doc -t role kestrun.printers.printer_firmware 2>&1)
grep -q "ENTRY POINT: main" <<<"$out" && ! grep -qi "warning\|error" <<<"$out" || { echo "$out"; exit 1; }
# The module's documented options are the ones it takes.
python3 - "$collection/plugins/modules/kestrun_firmware.py" <<'PY'
import ast, sys, yaml
tree = ast.parse(open(sys.argv[1]).read())
doc = next(n.value.value for n in tree.body if isinstance(n, ast.Assign) and n.targets[0].id == "DOCUMENTATION")
documented = set(yaml.safe_load(doc)["options"])
spec = next(n for n in ast.walk(tree) if isinstance(n, ast.keyword) and n.arg == "argument_spec")
taken = {k.arg for k in spec.value.keywords}
assert documented == taken, (documented ^ taken)
PY
(cd "$collection" && yamllint -s .)
pyflakes3 "$collection/plugins/modules/"*.py
pycodestyle --max-line-length=160 --ignore=E402,W503 "$collection/plugins/modules/"*.py
echo "collection checks passed"
