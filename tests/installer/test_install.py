"""/INSTALL and /UNINSTALL of the built program on Linux: the operator's messages, the
systemd unit each copy gets, and failures that change nothing. The unit folder is the
test's own (TAV_SYSTEMD_UNIT_DIR), so neither root nor a running systemd is needed."""

import os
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
        self.assertEqual(porto.run(self.units, "/INSTALL"),
                         (0, "Service installed successfully", ""))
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
            if shutil.which("systemd-analyze"):
                check = subprocess.run(["systemd-analyze", "verify",
                                        os.path.join(self.units, name + ".service")],
                                       cwd=self.units, capture_output=True, timeout=60)
                self.assertEqual((check.returncode, check.stdout + check.stderr), (0, b""))

        self.assertEqual(porto.run(self.units, "/UNINSTALL"),
                         (0, "Service uninstalled successfully", ""))
        self.assertEqual(self.units_now(), ["IntegracaoTav_.service"])
        self.assertEqual(plain.run(self.units, "/uninstall", "/silent"), (0, "", ""))
        self.assertEqual(self.units_now(), [])

    def test_failures_tell_the_operator_and_change_nothing(self):
        porto = Copy(self.root, "porto", "Porto Sul")
        porto.run(self.units, "/INSTALL", "/SILENT")
        before = self.unit("IntegracaoTav_PortoSul")
        failed = 'Service "Korvane Tav Service (%s)" failed to %s with error: "%s"'
        cases = [
            # already installed; INSTALL wins over UNINSTALL; SILENT hides no error
            ("Porto Sul", ("/UNINSTALL", "/INSTALL", "/SILENT"),
             failed % ("Porto Sul", "install", "File exists")),
            # the ServiceName changed since the install: looked for under the new name
            ("Porto Norte", ("/UNINSTALL",),
             failed % ("Porto Norte", "uninstall", "No such file or directory")),
        ]
        for service_name, switches, message in cases:
            porto.configure(service_name)
            self.assertEqual(porto.run(self.units, *switches), (1, "", message), switches)
            self.assertEqual(self.units_now(), ["IntegracaoTav_PortoSul.service"])
            self.assertEqual(self.unit("IntegracaoTav_PortoSul"), before)

    def test_a_unit_folder_that_cannot_be_written(self):
        porto = Copy(self.root, "porto", "Porto Sul")
        missing = os.path.join(self.root, "no-such-folder")
        self.assertEqual(porto.run(missing, "/INSTALL"),
                         (1, "", 'Service "Korvane Tav Service (Porto Sul)" failed to install '
                                 'with error: "No such file or directory"'))
        self.assertFalse(os.path.exists(missing))


if __name__ == "__main__":
    unittest.main(verbosity=2)
