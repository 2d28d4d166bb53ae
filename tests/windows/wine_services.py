"""The Windows program as a service under Wine, in a fresh prefix. Run by
scripts/test-windows (which sets WINEPREFIX and the other WINE* variables), as
  wine_services.py OUT WORK
OUT is the cross build's folder (app/TavService.exe, scm_client.exe,
ca_root.exe), WORK the run's scratch folder. It
  - installs two copies with different ServiceName values side by side and
    checks what the SCM registered for each, Description included;
  - starts one, sees its text log grow with cycle lines, pauses and continues
    it through ControlService and sees the cycles held back and resumed,
    stops it;
  - checks that a stop during a long cycle stays STOP_PENDING until the cycle
    ends;
  - checks that uninstalling after a ServiceName change fails with the
    operator's message, then uninstalls both;
  - checks that /INSTALL registers each copy's event log source and
    /UNINSTALL removes it, and that the error lines of a cycle reach the
    event log at most kAlertasPorMinuto (6) a minute (Wine keeps no event
    log: its ReportEventW writes each event to its debug channel "eventlog",
    which is read here).
Prints each step with its time; on the first failure prints why, the last
Wine output and the text logs' last lines, and exits 1. Writes the service's
idle memory (resident kB, working set kB) to WORK/memory.txt.
"""

import glob
import os
import re
import shutil
import socket
import subprocess
import sys
import time

OUT, WORK = sys.argv[1], sys.argv[2]
PREFIX = os.environ["WINEPREFIX"]
DIR_C = os.path.join(PREFIX, "drive_c", "Tav")
TAV = "C:\\Tav"
CLIENT = TAV + "\\scm_client.exe"
ALFA, SUL = "IntegracaoTav_Alfa", "IntegracaoTav_SaoLuis"
EVENTLOG = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\"
START = time.monotonic()
W_OUT = os.path.join(WORK, "w.out")
said = ""  # what the last Wine call printed, CRs removed
last_call = ""  # how the last Wine call ended, for a failure's report


def step(text):
    print("[%4ds] %s" % (time.monotonic() - START, text), flush=True)


def fail(why):
    print("FAIL: " + why)
    print("--- last wine call: " + last_call)
    print("--- last wine output:")
    if os.path.exists(W_OUT):
        with open(W_OUT, "rb") as f:
            sys.stdout.write(f.read().decode("utf-8", "replace"))
    for path in sorted(glob.glob(os.path.join(DIR_C, "*", "*Log", "*.txt"))):
        print("--- " + path)
        with open(path, "rb") as f:
            print("\n".join(f.read().decode("cp1252", "replace").splitlines()[-20:]))
    sys.stdout.flush()
    sys.exit(1)


def W(*args, env=None):
    """One Wine call, through a file and with a time limit: long-lived Wine
    processes keep the first caller's standard output open. True on exit 0."""
    global said, last_call
    began = time.monotonic()
    with open(W_OUT, "wb") as out:
        rc = subprocess.run(["timeout", "90", "wine"] + list(args), stdin=subprocess.DEVNULL,
                            stdout=out, stderr=subprocess.STDOUT, env=env).returncode
    last_call = "%s: exit %d after %.1f s" % (" ".join(args), rc, time.monotonic() - began)
    with open(W_OUT, "rb") as f:
        said = f.read().decode("utf-8", "replace").replace("\r", "")
    with open(os.path.join(WORK, "w.txt"), "w", encoding="utf-8") as f:
        f.write(said)
    return rc == 0


def expect_output(text):
    """The last Wine call printed exactly this (trailing newlines aside, as $(cat) reads)."""
    if said.rstrip("\n") != text:
        fail("expected output '%s', got '%s'" % (text, said.rstrip("\n")))


def config(folder, name, extra=""):
    """The folder's configuration: Windows-1252 text with CR LF line ends."""
    text = ("[Configuracoes]\nIntervalo=1\nGravaLogTxt=S\nGravaXml=N\nServiceName=%s\n" % name
            + extra)
    with open(os.path.join(DIR_C, folder, "TavService.Cfg"), "w", encoding="cp1252",
              newline="\r\n") as f:
        f.write(text)


def log(pattern):
    """The text logs matched by pattern, as lines without CR."""
    lines = []
    for path in sorted(glob.glob(os.path.join(DIR_C, pattern))):
        with open(path, "rb") as f:
            lines += f.read().decode("cp1252").replace("\r", "").splitlines()
    return lines


def log_alfa():
    return log(os.path.join("Alfa", "AlfaLog", "*.txt"))


def log_sul():
    return log(os.path.join("Sul", "*Log", "*.txt"))


def cycles(text):
    return sum(1 for line in log_alfa() if text in line)


def wait_for(count, text, seconds):
    end = time.monotonic() + seconds
    while cycles(text) < count:
        if time.monotonic() >= end:
            fail("no %d x '%s' in the text log within %d s" % (count, text, seconds))
        time.sleep(0.5)


def check_config(service, display, folder):
    if not W(CLIENT, "/CONFIG", service):
        fail("query " + service)
    expect_output('DisplayName=%s\nBinaryPath="C:\\Tav\\%s\\TavService.exe"\nServiceType=16\n'
                  "StartType=2\nErrorControl=1\nAccount=LocalSystem\n"
                  "Description=Korvane Tav Service (Integração Sefaz)" % (display, folder))


def refused(action, display, *args):
    """The program run with args fails and prints that it failed to install or uninstall
    (the operator's message). A call that ends without a word is Wine's, not the
    program's: it is reported and made once more."""
    for attempt in (1, 2):
        if W(*args):
            fail("%s succeeded" % " ".join(args))
        if failed_to(action, display):
            return True
        if said.strip() or attempt == 2:
            return False
        print("       (%s, without output: once more)" % last_call, flush=True)
    return False


def failed_to(action, display):
    pattern = '^Service "%s" failed to %s with error: ".+"$' % (re.escape(display), action)
    return any(re.match(pattern, line) for line in said.split("\n"))


def state(pattern):
    return any(re.match(pattern, line) for line in said.split("\n"))


def main():
    step("fresh Wine prefix")
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["wineboot", "-i"], **quiet)
    subprocess.run(["wineserver", "-w"])
    subprocess.run(["wineserver", "-p"])  # services must outlive each wine call
    subprocess.run(["timeout", "120", "wine", "wineboot"], **quiet)

    for copy in ("Alfa", "Sul"):
        os.makedirs(os.path.join(DIR_C, copy), exist_ok=True)
    for exe in ("scm_client.exe", "ca_root.exe"):
        shutil.copy(os.path.join(OUT, exe), DIR_C)
    for copy in ("Alfa", "Sul"):
        shutil.copy(os.path.join(OUT, "app", "TavService.exe"), os.path.join(DIR_C, copy))
    config("Alfa", "Alfa")
    config("Sul", "São Luís")

    step("install two copies side by side")
    if not W(TAV + "\\Alfa\\TavService.exe", "/INSTALL"):
        fail("install Alfa")
    expect_output("Service installed successfully\n"
                  "Registered with the Service Control Manager as " + ALFA + "\n"
                  "Start it with: sc start " + ALFA)
    if not W(TAV + "\\Sul\\TavService.exe", "-install", "-silent"):
        fail("install Sul")
    expect_output("")
    check_config(ALFA, "Korvane Tav Service (Alfa)", "Alfa")
    check_config(SUL, "Korvane Tav Service (São Luís)", "Sul")
    if not W("reg", "query", "HKLM\\SYSTEM\\CurrentControlSet\\Services\\" + SUL, "/v",
             "Description"):
        fail("registry key of " + SUL)

    step("each copy has its own event log source")
    for service in (ALFA, SUL):
        if not W("reg", "query", EVENTLOG + service, "/v", "EventMessageFile"):
            fail("event log source of " + service)

    step("a cycle's error lines reach the event log, at most 6 a minute")
    os.makedirs(os.path.join(DIR_C, "Alertas"), exist_ok=True)
    shutil.copy(os.path.join(OUT, "app", "TavService.exe"), os.path.join(DIR_C, "Alertas"))
    with socket.socket() as closed:
        closed.bind(("127.0.0.1", 0))
        port = closed.getsockname()[1]
    config("Alertas", "Alertas", "".join(
        "[S%d]\nAtivo=S\nServer=127.0.0.1,%d\nDatabaseName=d%d\nUser=u\nPassword=p\n"
        "Driver=FreeTDS\n" % (i, port, i) for i in range(9)))
    env = dict(os.environ, WINEDEBUG="-all,err+eventlog,warn+eventlog")
    W(TAV + "\\Alertas\\TavService.exe", "/ONCE", env=env)
    events = [line for line in said.split("\n")
              if ":eventlog:" in line and "Erro ao Conectar Banco de Dados d" in line]
    logged = [line for line in log(os.path.join("Alertas", "AlertasLog", "*.txt"))
              if "Erro ao Conectar Banco de Dados d" in line]
    if len(logged) != 9 or len(events) != 6 or not all(":err:" in e for e in events):
        fail("9 error lines in the text log, 6 error events expected; got %d, %d"
             % (len(logged), len(events)))

    step("installing a registered name again fails")
    if not refused("install", "Korvane Tav Service (Alfa)", TAV + "\\Alfa\\TavService.exe",
                   "/INSTALL", "/SILENT"):
        fail("install error message")

    step("start Alfa: the first cycle runs at once")
    if not W(CLIENT, "/START", ALFA):
        fail("start")
    wait_for(1, "Final da Execução do Serviço", 30)
    first_end = time.monotonic()
    if not any("Serviço Iniciado" in line for line in log_alfa()):
        fail("no start line")
    time.sleep(2)
    ps = subprocess.run(["ps", "-eo", "rss=,args="], capture_output=True).stdout.decode(
        "utf-8", "replace")
    memory_kb = sum(int(line.split()[0]) for line in ps.splitlines()
                    if re.search(r"Tav.Alfa.TavService\.exe", line))
    if not W(CLIENT, "/MEMORY", ALFA):
        fail("memory of " + ALFA)
    found = re.search(r"^workingset=([0-9]*)", said, re.M)
    memory_windows = found.group(1) if found else ""
    with open(os.path.join(WORK, "memory.txt"), "w") as f:
        f.write("%d %s\n" % (memory_kb, memory_windows or "?"))

    step("pause: no tick passes while paused")
    if not W(CLIENT, "/PAUSE", ALFA):
        fail("pause")
    if not state("^state=PAUSED"):
        fail("not PAUSED")
    wait_for(1, "Serviço Pausado", 10)
    pause = 20
    time.sleep(pause)
    if not W(CLIENT, "/CONTINUE", ALFA):
        fail("continue")
    if not state("^state=RUNNING"):
        fail("not RUNNING after continue")
    step("continued: the next cycle comes one interval of running time after the first")
    # Unpaused, the second cycle would begin 60 s after the first ended.
    while time.monotonic() - first_end < 60 + pause // 2:
        time.sleep(1)
    if cycles("Início da Execução do Serviço") != 1:
        fail("a cycle ran while paused")
    wait_for(2, "Final da Execução do Serviço", 60)
    if cycles("Serviço Paralisado") != 0:
        fail("unexpected Paralisado")

    step("stop")
    if not W(CLIENT, "/STOP", ALFA):
        fail("stop")
    wait_for(1, "Serviço Parado", 10)

    step("a stop during a long cycle stays STOP_PENDING until the cycle ends")
    # A server that takes connections and never answers holds the cycle in the
    # database login's time-out.
    blackhole = socket.socket()
    blackhole.bind(("127.0.0.1", 0))
    blackhole.listen(8)
    config("Sul", "São Luís",
           "[Mudo]\nAtivo=S\nServer=127.0.0.1,%d\nDatabaseName=mudo\nUser=u\nPassword=p\n"
           "Driver=FreeTDS\n" % blackhole.getsockname()[1])
    if not W(CLIENT, "/START", SUL):
        fail("start " + SUL)
    end = time.monotonic() + 20
    while not any("Conectando Banco de Dados mudo" in line for line in log_sul()):
        if time.monotonic() >= end:
            fail("the cycle of %s did not reach its site" % SUL)
        time.sleep(0.2)
    W("sc", "stop", SUL)
    W(CLIENT, "/QUERY", SUL)
    if not state("^state=STOP_PENDING .*waithint=5000"):
        fail("not STOP_PENDING during the cycle")
    first = int(re.search(r"checkpoint=([0-9]*)", said).group(1))
    time.sleep(4)
    W(CLIENT, "/QUERY", SUL)
    if not state("^state=STOP_PENDING .*waithint=5000"):
        fail("STOPPED before the cycle ended")
    second = int(re.search(r"checkpoint=([0-9]*)", said).group(1))
    if second <= first:
        fail("checkpoint did not move (%d, %d)" % (first, second))
    end = time.monotonic() + 40
    while not (W(CLIENT, "/QUERY", SUL) and state("^state=STOPPED")):
        if time.monotonic() >= end:
            fail("%s did not stop after its cycle" % SUL)
        time.sleep(0.5)
    lines = log_sul()
    after_error = [i for i, line in enumerate(lines)
                   if "Erro ao Conectar Banco de Dados mudo" in line]
    if not any("Final da Execução do Serviço" in line
               for i in after_error for line in lines[i + 1:i + 4]):
        fail("the cycle did not end normally")
    if not lines or lines[-1][22:] != "Serviço Parado":
        fail("no 'Serviço Parado' after the cycle")
    blackhole.close()

    step("uninstall after a ServiceName change fails; the old service stays")
    config("Sul", "Gama")
    if not refused("uninstall", "Korvane Tav Service (Gama)", TAV + "\\Sul\\TavService.exe",
                   "/UNINSTALL", "/SILENT"):
        fail("uninstall error message")
    if not W(CLIENT, "/QUERY", SUL):
        fail(SUL + " was removed")
    config("Sul", "São Luís")

    step("uninstall both")
    if not W(TAV + "\\Alfa\\TavService.exe", "/UNINSTALL"):
        fail("uninstall Alfa")
    expect_output("Service uninstalled successfully")
    if not W(TAV + "\\Sul\\TavService.exe", "/UNINSTALL", "/SILENT"):
        fail("uninstall Sul")
    expect_output("")
    for service in (ALFA, SUL):
        if W(CLIENT, "/QUERY", service):
            fail(service + " still registered")
        if W("reg", "query", "HKLM\\SYSTEM\\CurrentControlSet\\Services\\" + service):
            fail("registry key of %s still there" % service)
        if W("reg", "query", EVENTLOG + service):
            fail("event log source of %s still there" % service)
    if not refused("uninstall", "Korvane Tav Service (Alfa)", TAV + "\\Alfa\\TavService.exe",
                   "/UNINSTALL"):
        fail("uninstall error message for a missing service")


if __name__ == "__main__":
    main()
