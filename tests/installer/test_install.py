"""/INSTALL and /UNINSTALL of the built program on Linux: the operator's messages, the
systemd unit each copy gets, and failures that change nothing. The unit folder is the
test's own (TAV_SYSTEMD_UNIT_DIR), so neither root nor a running systemd is needed."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

SERVICE = os.environ.get("TAV_SERVICE", "")
DESCRIPTION = "Korvane Tav Service (Integração Sefaz)"


class Copy:
    """A copy of the program in its own folder, with or without a configuration file."""

    def __init__(self, root, folder, service_name=None):
        self.folder = os.path.join(root, folder)
        os.makedirs(self.folder)
        self.exe = os.path.join(self.folder, "tav-service")
        shutil.copy2(SERVICE, self.exe)
        if service_name is not None:
            self.configure(service_name)

    def configure(self, service_name):
        with open(self.exe + ".Cfg", "w", encoding="utf-8", newline="\r\n") as f:
            f.write("[Configuracoes]\nIntervalo=1\nServiceName=%s\n" % service_name)

    def run(self, units, *switches):
        env = dict(os.environ, TAV_SYSTEMD_UNIT_DIR=units)
        result = subprocess.run([self.exe, *switches], env=env, capture_output=True, timeout=60)
        return (result.returncode, result.stdout.decode("utf-8").strip(),
                result.stderr.decode("utf-8").strip())


class Install(unittest.TestCase):
    def setUp(self):
        if not SERVICE:
            self.skipTest("TAV_SERVICE is set by ctest")
        self.root = tempfile.mkdtemp(prefix="tav-install-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.units = os.path.join(self.root, "units")
        os.makedirs(self.units)

    def unit(self, name):
        path = os.path.join(self.units, name + ".service")
        if not os.path.exists(path):
            return None
        with open(path, encoding="utf-8") as f:
            return f.read()

    def units_now(self):
        return sorted(os.listdir(self.units))

    def test_two_copies_side_by_side(self):
        porto = Copy(self.root, "porto", "Porto Sul")
        plain = Copy(self.root, "plain")  # no configuration file
        unit_path = os.path.join(self.units, "IntegracaoTav_PortoSul.service")
        self.assertEqual(porto.run(self.units, "/INSTALL"),
                         (0, "Service installed successfully\nUnit file: %s\n"
                             "Start it with: systemctl start IntegracaoTav_PortoSul.service"
                          % unit_path, ""))
        self.assertEqual(plain.run(self.units, "-install", "-SILENT"), (0, "", ""))
        self.assertEqual(self.units_now(),
                         ["IntegracaoTav_.service", "IntegracaoTav_PortoSul.service"])
        for name, display, exe in (
                ("IntegracaoTav_PortoSul", "Korvane Tav Service (Porto Sul)", porto.exe),
                ("IntegracaoTav_", "Korvane Tav Service", plain.exe)):
            text = self.unit(name)
            self.assertIn("\nDescription=%s - %s\n" % (display, DESCRIPTION), text)
            self.assertIn('\nExecStart="%s"\n' % exe, text)
            self.assertIn("\nWantedBy=multi-user.target\n", text)
            folder = os.path.dirname(exe)
            for line in ("NoNewPrivileges=yes", "ProtectSystem=strict",
                         'ReadWritePaths="%s"' % folder, 'ReadOnlyPaths="%s"' % exe,
                         "ProtectHome=yes", "PrivateTmp=yes", "UMask=0077",
                         "WatchdogSec=10min"):
                self.assertIn("\n%s\n" % line, text)
            # No guide beside these copies: no link to one.
            self.assertNotIn("Documentation=", text)
            self.assertNotIn("\nUser=", text)

        self.assertEqual(porto.run(self.units, "/UNINSTALL"),
                         (0, "Service uninstalled successfully", ""))
        self.assertEqual(self.units_now(), ["IntegracaoTav_.service"])
        self.assertEqual(plain.run(self.units, "/uninstall", "/silent"), (0, "", ""))
        self.assertEqual(self.units_now(), [])

    def test_unit_options_accepted_by_systemd(self):
        """Every option of the unit, with and without /USER, as systemd itself reads it."""
        analyze = shutil.which("systemd-analyze")
        if not analyze:
            self.skipTest("systemd-analyze is not installed (package systemd)")
        probe = subprocess.run([analyze, "--version"], capture_output=True, timeout=60)
        if probe.returncode != 0:
            self.skipTest("systemd-analyze cannot run here: %r" % probe.stderr[-300:])
        cases = [("plain", ()), ("odd folder 100%", ()), ("as-user", ("/USER=daemon",))]
        for folder, extra in cases:
            copy = Copy(self.root, folder, folder.replace("-", "").replace(" ", "")
                        .replace("%", ""))
            code, out, err = copy.run(self.units, "/INSTALL", *extra)
            self.assertEqual((code, err), (0, ""), folder)
            path = out.splitlines()[1][len("Unit file: "):]
            with open(path, encoding="utf-8") as f:
                text = f.read()
            self.assertEqual("\nUser=daemon\n" in text, bool(extra), text)
            check = subprocess.run([analyze, "verify", path], cwd=self.units,
                                   capture_output=True, timeout=60)
            self.assertEqual((check.returncode, check.stdout + check.stderr), (0, b""), text)

    def test_security_exposure_at_most_3(self):
        """systemd's own score of the unit /INSTALL writes, as root and as another user."""
        analyze = shutil.which("systemd-analyze")
        if not analyze:
            self.skipTest("systemd-analyze is not installed (package systemd)")
        for folder, extra in (("as-root", ()), ("as-user", ("/USER=daemon",))):
            copy = Copy(self.root, folder, folder.replace("-", ""))
            code, out, err = copy.run(self.units, "/INSTALL", *extra)
            self.assertEqual((code, err), (0, ""), folder)
            path = out.splitlines()[1][len("Unit file: "):]
            check = subprocess.run([analyze, "security", "--offline=yes", "--no-pager", path],
                                   cwd=self.units, capture_output=True, timeout=60)
            text = (check.stdout + check.stderr).decode("utf-8", "replace")
            match = re.search(r"Overall exposure level for \S+: (\d+\.\d+)", text)
            self.assertIsNotNone(match, text)
            print("\n%s: exposure %s" % (folder, match.group(1)))
            self.assertLessEqual(float(match.group(1)), 3.0, text)

    def test_documentation_names_the_guide_beside_the_program(self):
        porto = Copy(self.root, "porto", "Porto Sul")
        os.makedirs(os.path.join(porto.folder, "docs"))
        with open(os.path.join(porto.folder, "docs", "operations.md"), "w") as f:
            f.write("# Operations\n")
        self.assertEqual(porto.run(self.units, "/INSTALL", "/SILENT"), (0, "", ""))
        self.assertIn("\nDocumentation=file://%s/docs/operations.md\n" % porto.folder,
                      self.unit("IntegracaoTav_PortoSul"))

    def test_a_user_that_does_not_exist(self):
        porto = Copy(self.root, "porto", "Porto Sul")
        self.assertEqual(porto.run(self.units, "/INSTALL", "/USER=tav-no-such-user"),
                         (1, "", 'Service "Korvane Tav Service (Porto Sul)" failed to install '
                                 'with error: "User \'tav-no-such-user\' does not exist on this '
                                 'machine"'))
        self.assertEqual(self.units_now(), [])

    def test_a_user_name_that_cannot_be_a_unit_line(self):
        porto = Copy(self.root, "porto", "Porto Sul")
        for name in ("a b", "x\nExecStartPre=/bin/true", "-root", ""):
            code, out, err = porto.run(self.units, "/INSTALL", "/USER=" + name)
            if name == "":  # "/USER=" alone is no known switch
                self.assertEqual(code, 2, err)
            else:
                self.assertEqual((code, out), (1, ""), name)
                self.assertIn("Invalid user name", err)
            self.assertEqual(self.units_now(), [])

    def test_failures_tell_the_operator_and_change_nothing(self):
        porto = Copy(self.root, "porto", "Porto Sul")
        porto.run(self.units, "/INSTALL", "/SILENT")
        before = self.unit("IntegracaoTav_PortoSul")
        failed = 'Service "Korvane Tav Service (%s)" failed to %s with error: "%s"'
        cases = [
            # already installed; INSTALL wins over UNINSTALL; SILENT hides no error
            ("Porto Sul", ("/UNINSTALL", "/INSTALL", "/SILENT"),
             failed % ("Porto Sul", "install", "A unit is installed already at %s; run "
                       "/UNINSTALL first" % os.path.join(self.units,
                                                         "IntegracaoTav_PortoSul.service"))),
            # the ServiceName changed since the install: looked for under the new name
            ("Porto Norte", ("/UNINSTALL",),
             failed % ("Porto Norte", "uninstall", "%s: No such file or directory" % os.path.join(
                 self.units, "IntegracaoTav_PortoNorte.service"))),
        ]
        for service_name, switches, message in cases:
            porto.configure(service_name)
            self.assertEqual(porto.run(self.units, *switches), (1, "", message), switches)
            self.assertEqual(self.units_now(), ["IntegracaoTav_PortoSul.service"])
            self.assertEqual(self.unit("IntegracaoTav_PortoSul"), before)

    def test_uninstall_all_removes_every_unit_of_this_program_file_only(self):
        porto = Copy(self.root, "porto", "Porto Sul")
        porto.run(self.units, "/INSTALL", "/SILENT")
        porto.configure("Porto Norte")  # a second instance of the same program file
        porto.run(self.units, "/INSTALL", "/SILENT")
        other = Copy(self.root, "other", "Outro")
        other.run(self.units, "/INSTALL", "/SILENT")
        porto.configure("Porto Leste")  # what the configuration says now does not matter
        self.assertEqual(porto.run(self.units, "/UNINSTALL", "/ALL"),
                         (0, "Service IntegracaoTav_PortoNorte uninstalled successfully\n"
                             "Service IntegracaoTav_PortoSul uninstalled successfully", ""))
        self.assertEqual(self.units_now(), ["IntegracaoTav_Outro.service"])
        self.assertEqual(porto.run(self.units, "/UNINSTALL", "/ALL"),
                         (0, "No service is registered for " + porto.exe, ""))
        self.assertEqual(porto.run(self.units, "/ALL")[0], 2)

    def test_a_unit_folder_that_cannot_be_written(self):
        porto = Copy(self.root, "porto", "Porto Sul")
        missing = os.path.join(self.root, "no-such-folder")
        # The message names the file it could not write.
        self.assertEqual(porto.run(missing, "/INSTALL"),
                         (1, "", 'Service "Korvane Tav Service (Porto Sul)" failed to install '
                                 'with error: "%s: No such file or directory"'
                                 % os.path.join(missing, "IntegracaoTav_PortoSul.service")))
        self.assertFalse(os.path.exists(missing))


if __name__ == "__main__":
    unittest.main(verbosity=2)
