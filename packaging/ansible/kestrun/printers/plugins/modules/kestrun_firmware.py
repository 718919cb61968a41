#!/usr/bin/python
# -*- coding: utf-8 -*-
# A printer's firmware brought to one application version with kestrun-dfu. Everything the
# printer is asked and sent goes through the tool; this module only decides whether to ask it.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: kestrun_firmware
short_description: Bring a USB ticket printer to an application version
description:
  - Reads the attached printer's face, images and versions with C(kestrun-dfu --json versions).
  - Does nothing when the printer already runs the application I(version).
  - Otherwise runs the panel's Full Upgrade (or Download Application Only) with
    C(kestrun-dfu --json upgrade) and returns the tool's result record.
  - In check mode it reports whether the printer would be upgraded and sends nothing.
version_added: "1.0.0"
author:
  - KESTRUN developers
options:
  file:
    description:
      - The firmware file (a .dfu or .sha application image) on the managed machine.
      - Needed only when the printer must be upgraded.
    type: path
  version:
    description:
      - The application version the printer must end on, as the printer shows it (for example
        C(2.10); a leading C(R), as the SPC configuration string writes it, is ignored).
    type: str
    required: true
  serial:
    description: The USB serial number of the printer to update, when several are attached.
    type: str
  path:
    description: The device path of the printer to update (C(kestrun-dfu list) shows it).
    type: str
  app_only:
    description: Download the application only (no boot loader or BSP step).
    type: bool
    default: false
  erase_user_settings:
    description: Erase the printer's user settings as part of the upgrade (Pelling V1 files).
    type: bool
    default: false
  boot_bsp:
    description:
      - Whether the boot loader and BSP may be updated when the printer's are old. C(false)
        answers the question no, and the upgrade stops there as the refused result says.
    type: bool
    default: false
  timeout:
    description: Seconds one run of the tool may take before it is stopped and the host fails.
    type: int
    default: 1800
  executable:
    description: The kestrun-dfu program.
    type: path
    default: kestrun-dfu
  sim:
    description:
      - For tests and demonstrations only. A C(--sim) spec of simulated printers used instead of
        the printers on the bus (C(--no-usb)); see the simulator's documentation. Never set it on
        a production machine.
    type: str
  time_scale:
    description: For tests and demonstrations only, with I(sim). Runs the tool's clock this many times faster.
    type: int
notes:
  - Supports check mode.
  - Needs kestrun-dfu on the managed machine, and the access to the printer that its udev rules grant.
"""

EXAMPLES = r"""
- name: Bring the attached printer to application 2.10
  kestrun.printers.kestrun_firmware:
    file: /var/lib/kestrun/site/PellingApp_2_10.dfu
    version: "2.10"
    boot_bsp: true

- name: Application only, on the printer with this serial number
  kestrun.printers.kestrun_firmware:
    file: /var/lib/kestrun/site/TarrowApp_5_10.dfu
    version: "5.10"
    serial: P4711
    app_only: true
"""

RETURN = r"""
printer:
  description: The printer as it was found (kestrun-dfu's versions record).
  returned: always, once a printer was found
  type: dict
before:
  description: The application version the printer ran before, or null when no application ran.
  returned: always, once a printer was found
  type: str
result:
  description: The upgrade's result record (printer, before, after, file, sha256, result, message, start, end, seconds).
  returned: when an upgrade ran
  type: dict
"""

import json
import os
import subprocess
import time

from ansible.module_utils.basic import AnsibleModule


def _app_version(text):
    """The version as written, without the R the SPC configuration string puts in front."""
    if text is None:
        return None
    text = str(text).strip()
    if len(text) > 1 and text[0] in "Rr" and text[1].isdigit():
        text = text[1:]
    return text


class ToolError(Exception):
    def __init__(self, message, record=None, status=None):
        super(ToolError, self).__init__(message)
        self.record = record
        self.status = status


def _run(module, args, timeout):
    try:
        done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout, check=False)
    except subprocess.TimeoutExpired:
        raise ToolError("kestrun-dfu did not end within %d s (%s)" % (timeout, " ".join(args[-2:])))
    except OSError as e:
        raise ToolError("cannot start %s: %s" % (args[0], e))
    stderr = done.stderr.decode("utf-8", "replace").strip()
    try:
        output = json.loads(done.stdout.decode("utf-8", "replace") or "null")
    except ValueError:
        raise ToolError("kestrun-dfu gave no JSON (status %d): %s" % (done.returncode, stderr), status=done.returncode)
    # One object per command; the tool may also give a single object (a usage error).
    record = output[-1] if isinstance(output, list) and output else output
    if not isinstance(record, dict):
        raise ToolError("kestrun-dfu gave no result (status %d): %s" % (done.returncode, stderr), status=done.returncode)
    return done.returncode, record, stderr


def _base(params):
    args = [params["executable"], "--json"]
    if params.get("sim"):
        args += ["--no-usb", "--sim", params["sim"]]
    if params.get("time_scale"):
        args += ["--time-scale", str(params["time_scale"])]
    if params.get("serial"):
        args += ["--serial", params["serial"]]
    if params.get("path"):
        args += ["--path", params["path"]]
    return args


def _message(record, stderr):
    for key in ("message", "error", "text"):
        if record.get(key):
            return str(record[key])
    return stderr or "kestrun-dfu failed"


def find_printer(module, params):
    status, record, stderr = _run(module, _base(params) + ["versions"], params["timeout"])
    printers = record.get("printers")
    if status != 0 or not isinstance(printers, list):
        raise ToolError(_message(record, stderr), record, status)
    if not printers:
        raise ToolError("no printer found" + (" with serial %s" % params["serial"] if params.get("serial") else ""), record, status)
    if len(printers) > 1:
        names = ", ".join("%s (%s)" % (p.get("serial", "?"), p.get("face", "?")) for p in printers)
        raise ToolError("%d printers attached (%s): choose one with serial or path" % (len(printers), names), record, status)
    return printers[0]


def running_version(printer):
    """The application version the printer runs, or None when it runs no application."""
    if printer.get("image") != "app":
        return None
    return _app_version(printer.get("app"))


def upgrade(module, params):
    args = _base(params) + ["upgrade", params["file"]]
    if params["app_only"]:
        args.append("--app-only")
    if params["erase_user_settings"]:
        args.append("--erase-user-settings")
    args.append("--yes" if params["boot_bsp"] else "--no")
    started = time.time()
    status, record, stderr = _run(module, args, params["timeout"])
    record.setdefault("seconds", round(time.time() - started, 3))
    if status != 0 or record.get("result") != "ok":
        raise ToolError(_message(record, stderr), record, status)
    return record


def main():
    module = AnsibleModule(
        argument_spec=dict(
            file=dict(type="path"),
            version=dict(type="str", required=True),
            serial=dict(type="str"),
            path=dict(type="path"),
            app_only=dict(type="bool", default=False),
            erase_user_settings=dict(type="bool", default=False),
            boot_bsp=dict(type="bool", default=False),
            timeout=dict(type="int", default=1800),
            executable=dict(type="path", default="kestrun-dfu"),
            sim=dict(type="str"),
            time_scale=dict(type="int"),
        ),
        supports_check_mode=True,
    )
    params = module.params
    target = _app_version(params["version"])
    if params["timeout"] <= 0:
        module.fail_json(msg="timeout must be a positive number of seconds")
    try:
        printer = find_printer(module, params)
    except ToolError as e:
        module.fail_json(msg=str(e), result=e.record, rc=e.status)
    before = running_version(printer)
    if before == target:
        module.exit_json(changed=False, printer=printer, before=before, msg="the printer runs %s" % target)
    if module.check_mode:
        module.exit_json(changed=True, printer=printer, before=before,
                         msg="would upgrade the printer from %s to %s" % (before or printer.get("image") or "?", target))
    if not params.get("file"):
        module.fail_json(msg="the printer runs %s, not %s, and no file was given" % (before, target), printer=printer)
    if not os.path.isfile(params["file"]) or not os.access(params["file"], os.R_OK):
        module.fail_json(msg="cannot read the firmware file %s" % params["file"], printer=printer)
    try:
        record = upgrade(module, params)
    except ToolError as e:
        module.fail_json(msg=str(e), result=e.record, rc=e.status, printer=printer, before=before)
    after = record.get("after") or {}
    now = _app_version(after.get("app")) if after.get("image") == "app" else None
    if now != target:
        # The tool's upgrade went through, but the printer does not run the version the play
        # asked for: a file of another version, most likely. Never reported as done.
        module.fail_json(msg="the upgrade ended, but the printer runs %s, not %s" % (now, target),
                         result=record, printer=printer, before=before)
    module.exit_json(changed=True, printer=printer, before=before, result=record,
                     msg="upgraded from %s to %s" % (before or printer.get("image") or "?", target))


if __name__ == "__main__":
    main()
