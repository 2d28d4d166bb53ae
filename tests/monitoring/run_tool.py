"""Runs a monitoring tool over the shipped files, or skips (exit 77) when the tool is not
installed: scripts/setup installs Debian's prometheus (promtool) and nagios4-core.

  run_tool.py promtool ARG...          promtool with these arguments
  run_tool.py nagios4 --objects FILE   Nagios's configuration check (nagios4 -v) over FILE,
                                       inside a minimal main configuration that gives it a
                                       time period, a contact and one member host
"""

import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77

BASE_OBJECTS = """\
define timeperiod {
    timeperiod_name 24x7
    alias           Always
    sunday          00:00-24:00
    monday          00:00-24:00
    tuesday         00:00-24:00
    wednesday       00:00-24:00
    thursday        00:00-24:00
    friday          00:00-24:00
    saturday        00:00-24:00
}
define command {
    command_name    check_alive
    command_line    /bin/true
}
define command {
    command_name    notify_nobody
    command_line    /bin/true
}
define contact {
    contact_name                    operator
    host_notifications_enabled      0
    service_notifications_enabled   0
    host_notification_period        24x7
    service_notification_period     24x7
    host_notification_options       n
    service_notification_options    n
    host_notification_commands      notify_nobody
    service_notification_commands   notify_nobody
}
define host {
    host_name           tav01
    address             192.0.2.10
    hostgroups          tav-service-hosts
    check_command       check_alive
    max_check_attempts  1
    check_period        24x7
    contacts            operator
}
define contactgroup {
    contactgroup_name   admins
    alias               Administrators
    members             operator
}
"""


def nagios_check(program, objects):
    folder = tempfile.mkdtemp(prefix="tav-nagios-")
    # Run as root, Nagios reads its objects as the nagios account.
    os.chmod(folder, 0o755)
    try:
        base = os.path.join(folder, "base.cfg")
        with open(base, "w", encoding="utf-8") as f:
            f.write(BASE_OBJECTS)
        main = os.path.join(folder, "nagios.cfg")
        with open(main, "w", encoding="utf-8") as f:
            for key, name in (("log_file", "nagios.log"), ("object_cache_file", "objects.cache"),
                              ("precached_object_file", "objects.precache"),
                              ("status_file", "status.dat"), ("temp_file", "nagios.tmp"),
                              ("lock_file", "nagios.lock"), ("state_retention_file", "retention.dat"),
                              ("command_file", "nagios.cmd")):
                f.write("%s=%s\n" % (key, os.path.join(folder, name)))
            spool = os.path.join(folder, "spool")
            os.mkdir(spool)
            os.chmod(spool, 0o777)
            f.write("temp_path=%s\ncheck_result_path=%s\n" % (spool, spool))
            f.write("illegal_macro_output_chars=`~$&|'\"<>\n")
            f.write("cfg_file=%s\ncfg_file=%s\n" % (base, os.path.abspath(objects)))
        result = subprocess.run([program, "-v", main], capture_output=True, text=True)
        print(result.stdout + result.stderr)
        if result.returncode != 0:
            return result.returncode
        # Nagios passes a configuration with warnings; a shipped file should have none.
        warnings = [line for line in result.stdout.splitlines() if "Warning:" in line]
        if warnings:
            print("warnings in %s:\n%s" % (objects, "\n".join(warnings)), file=sys.stderr)
            return 1
        return 0
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main(argv):
    tool = argv[1]
    program = shutil.which(tool)
    if program is None:
        package = {"promtool": "prometheus", "nagios4": "nagios4-core"}.get(tool, tool)
        print("SKIP: %s is not installed (Debian package %s; scripts/setup installs it)"
              % (tool, package))
        return SKIP
    if tool == "nagios4" and argv[2:3] == ["--objects"]:
        return nagios_check(program, argv[3])
    return subprocess.run([program] + argv[2:]).returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv))
