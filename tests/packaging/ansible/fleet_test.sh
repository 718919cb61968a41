#!/usr/bin/env bash
# The Ansible collection against simulated printers: three inventory hosts that are this machine
# with a printer each (kept between runs by the simulator's store=FILE). Runs the documented
# playbook as an operator would: a first run, a second that must change nothing, a check run on
# a fresh set, a printer lost mid-upgrade, and a wrong digest.
# Usage: fleet_test.sh BIN_DIR WORK_DIR COLLECTION_DIR
set -euo pipefail
bin=$1 work=$2 collection=$3
if ! command -v ansible-playbook >/dev/null; then
  echo "SKIPPED: ansible-playbook is not installed (scripts/deps.sh installs ansible-core)"
  exit 77
fi
rm -rf "$work"
mkdir -p "$work/collections/ansible_collections/kestrun"
ln -s "$collection" "$work/collections/ansible_collections/kestrun/printers"
export ANSIBLE_COLLECTIONS_PATH=$work/collections ANSIBLE_NOCOLOR=1 ANSIBLE_LOCAL_TEMP=$work/tmp \
  ANSIBLE_REMOTE_TEMP=$work/tmp ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_HOST_KEY_CHECKING=0
# The tool's own state (history, logs) stays in the test's folder.
export XDG_STATE_HOME=$work/state XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config
fw=$bin/firmware
pelling=$fw/SamplePellingApp.dfu tarrow=$fw/SampleTarrowApp.sha
pelling_sha=$(sha256sum "$pelling" | cut -d' ' -f1)
tarrow_sha=$(sha256sum "$tarrow" | cut -d' ' -f1)

# inventory NAME VANISH WRONG_DIGEST: three machines, printers stored under $work/NAME.
inventory() {
  local set=$1 vanish=${2:-} digest=${3:-$pelling_sha}
  mkdir -p "$work/$set"
  cat >"$work/$set/inventory.yml" <<INV
printers:
  hosts:
    pelling-spc:
      printer_firmware_sim: "spc:model=pelling,serial=P1${vanish},store=$work/$set/pelling-spc.sim"
      printer_firmware_src: $pelling
      printer_firmware_sha256: "$digest"
      printer_firmware_version: "PEL APP 5.10"
    # An old BSP brings the boot loader up first, which installs only with the upgrade key fitted.
    tarrow-old-bsp:
      printer_firmware_sim: "dfu:model=tarrow,mode=dfu,bsp=07,bspdate=2009-11-20,key=1,serial=T1,store=$work/$set/tarrow-old-bsp.sim"
      printer_firmware_src: $tarrow
      printer_firmware_sha256: "$tarrow_sha"
      printer_firmware_version: "TRW APP 3.02"
      printer_firmware_boot_bsp: true
    pelling-current:
      printer_firmware_sim: "spc:model=pelling,app=PEL APP 5.10,serial=P2,store=$work/$set/pelling-current.sim"
      printer_firmware_src: $pelling
      printer_firmware_sha256: "$pelling_sha"
      printer_firmware_version: "PEL APP 5.10"
  vars:
    ansible_connection: local
    ansible_python_interpreter: $(command -v python3)
    printer_firmware_executable: $bin/kestrun-dfu
    # Not 1000: the printers' scaled waits would then be shorter than three tools at once on a
    # busy machine are scheduled in.
    printer_firmware_time_scale: 100
    printer_firmware_timeout: 120
    printer_firmware_dest: "$work/$set/dest/{{ inventory_hostname }}/{{ printer_firmware_src | basename }}"
INV
}

# play SET [ARGS...]: runs the documented playbook; its recap and report stay in the set's folder.
play() {
  local set=$1; shift
  local status=0
  timeout -k 10 600 ansible-playbook -i "$work/$set/inventory.yml" "$collection/examples/site.yml" \
    -e "fleet_report=$work/$set/report.jsonl" "$@" >"$work/$set/play.log" 2>&1 || status=$?
  echo "$status"
}

# check SET EXPECTATIONS: each "HOST=STATUS" must be the report's status for HOST; printed on failure.
check() {
  local set=$1; shift
  python3 - "$work/$set/report.jsonl" "$@" <<'PY' || { cat "$work/$set/play.log"; exit 1; }
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
got = {l["host"]: l for l in lines}
bad = []
for want in sys.argv[2:]:
    host, status = want.split("=")
    if got.get(host, {}).get("status") != status:
        bad.append("%s: %s, expected %s (%s)" % (host, got.get(host, {}).get("status"), status, got.get(host, {}).get("message")))
if bad:
    print("\n".join(bad)); sys.exit(1)
PY
}

# state SET HOST: the stored printer's line (what it carries now).
state() { cat "$work/$1/$2.sim"; }
expect_app() {
  grep -q ",app=$3," "$work/$1/$2.sim" || { echo "$1/$2: expected application $3, the printer holds: $(state "$1" "$2")"; cat "$work/$1/play.log"; exit 1; }
}

echo "== first run: two printers upgraded, the current one left alone"
inventory run
status=$(play run)
[ "$status" = 0 ] || { cat "$work/run/play.log"; echo "first run: status $status"; exit 1; }
check run pelling-spc=changed tarrow-old-bsp=changed pelling-current=ok
for h in pelling-spc pelling-current; do expect_app run $h "PEL APP 5.10"; done
expect_app run tarrow-old-bsp "TRW APP 3.02"
grep -q "mode=runtime\|state=0" "$work/run/tarrow-old-bsp.sim" || { echo "the Tarrow does not run its application: $(state run tarrow-old-bsp)"; exit 1; }

echo "== second run: nothing changes"
status=$(play run)
[ "$status" = 0 ] || { cat "$work/run/play.log"; echo "second run: status $status"; exit 1; }
check run pelling-spc=ok tarrow-old-bsp=ok pelling-current=ok
grep -Eq "changed=0 +unreachable=0 +failed=0" "$work/run/play.log"
if grep -E "^(pelling|tarrow)[^ ]* +: .*changed=[1-9]" "$work/run/play.log"; then echo "second run changed something"; exit 1; fi

echo "== check mode on a fresh set: two would change, nothing is sent"
inventory check
status=$(play check --check)
[ "$status" = 0 ] || { cat "$work/check/play.log"; echo "check run: status $status"; exit 1; }
check check pelling-spc=changed tarrow-old-bsp=changed pelling-current=ok
python3 - "$work/check/report.jsonl" <<'PY'
import json, sys
for l in open(sys.argv[1]):
    r = json.loads(l)
    assert r["check_mode"] is True and not r["result"], r
PY
expect_app check pelling-spc "2.10"
expect_app check tarrow-old-bsp "1.20"
[ -z "$(ls "$work/check/dest" 2>/dev/null)" ] || { echo "check mode copied files"; exit 1; }

echo "== a printer lost mid-upgrade: that host fails with the tool's message, the others finish"
inventory vanish ",vanish=0"
status=$(play vanish -e fleet_max_fail_percentage=50)
[ "$status" != 0 ] || { cat "$work/vanish/play.log"; echo "a lost printer did not fail the play"; exit 1; }
check vanish pelling-spc=failed tarrow-old-bsp=changed pelling-current=ok
python3 - "$work/vanish/report.jsonl" <<'PY'
import json, sys
r = [json.loads(l) for l in open(sys.argv[1]) if json.loads(l)["host"] == "pelling-spc"][0]
assert r["message"] and r["result"].get("result") == "failed", r
PY

echo "== a wrong digest: nothing is sent, the host fails"
inventory digest "" 1111111111111111111111111111111111111111111111111111111111111111
status=$(play digest -e fleet_max_fail_percentage=50)
[ "$status" != 0 ] || { cat "$work/digest/play.log"; echo "a wrong digest did not fail the play"; exit 1; }
check digest pelling-spc=failed tarrow-old-bsp=changed pelling-current=ok
grep -q "expected 1111" "$work/digest/report.jsonl"
[ ! -e "$work/digest/pelling-spc.sim" ] || { echo "the printer was asked something: $(state digest pelling-spc)"; exit 1; }
echo "fleet: all scenarios passed"
