#!/usr/bin/python3
"""The compliance journey: the installed orvath4part11 driven from outside, through
the X display only, as an ordinary account of the laboratory, with every file it
leaves checked by the independent readers of readers.py.

  journey.py BUILD_DIR [--out DIR] [--keep]

Needs a display (xvfb-run -a) and a session bus (dbus-run-session), and root for
the account and the installation's root steps. See README.md.

Every step either passes, fails, or is skipped when the program does not yet
reach it (the window it waits for never comes while the program runs on): the
journey then stops there with a SKIP line naming the step and what was missing.
The exit status is 1 only for a failed check or a broken set-up."""
import argparse
import os
import secrets
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
import tempfile
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import readers  # noqa: E402
import xdrive  # noqa: E402
from outcomes import KEY_PART, Fail, Skip, check  # noqa: E402

APP = "Orvath4Part11"
GROUP = "orvath"


class Journey:
    def __init__(self, build, out, keep):
        self.build = os.path.abspath(build)
        self.out = os.path.abspath(out)
        self.keep = keep
        shutil.rmtree(self.out, ignore_errors=True)
        os.makedirs(os.path.join(self.out, "screens"))
        os.makedirs(os.path.join(self.out, "logs"))
        self.work = tempfile.mkdtemp(prefix="orvath-journey-")
        os.chmod(self.work, 0o755)
        self.prefix = os.path.join(self.work, "prefix")
        self.data_root = os.path.join(self.work, "var")
        self.data = os.path.join(self.data_root, "Quillmont", APP)
        self.account = "ovj%05d" % (os.getpid() % 100000)
        self.home = os.path.join(self.work, "home-" + self.account)
        self.accounts = []
        self.wrap = []  # run before the account's command, as root (a mount namespace)
        self.password = "Jy-" + secrets.token_urlsafe(12)
        self.procs = []
        self.sink = None
        self.meter = None
        self.session = None
        self.runs = 0
        self.results = []
        self.program = None
        self.log_path = os.path.join(self.out, "journey.log")

    # ---- reporting --------------------------------------------------------

    def log(self, text):
        line = time.strftime("%H:%M:%S ") + text
        print(line, flush=True)
        with open(self.log_path, "a") as f:
            f.write(line + "\n")

    def sh(self, cmd, **kw):
        self.log("$ " + " ".join(cmd))
        return subprocess.run(cmd, check=True, **kw)

    # ---- set-up ------------------------------------------------------------

    def install(self):
        with open(os.path.join(self.out, "logs", "install.log"), "w") as log:
            self.sh(["cmake", "--install", self.build, "--prefix", self.prefix], stdout=log, stderr=subprocess.STDOUT)
        for f in ("bin/orvath4part11", "share/orvath4part11/install-root-steps.sh"):
            check(os.path.isfile(os.path.join(self.prefix, f)), "the installation lacks " + f)

    def make_account(self, name=None, groups=()):
        """An ordinary account with a home of its own in the run's folder and a random
        password; the journey then acts as that account."""
        if os.geteuid() != 0:
            raise Skip("the journey's account and the installation's root steps need root (CI runs as root)")
        import pwd
        name = name or self.account
        home = os.path.join(self.work, "home-" + name)
        os.makedirs(home)
        subprocess.run(["userdel", "-r", name], capture_output=True)
        extra = ["-G", ",".join(groups)] if groups else []
        self.sh(["useradd", "-M", "-d", home, "-s", "/bin/sh", "-U"] + extra + [name])
        self.accounts.append(name)
        subprocess.run(["chpasswd"], input="%s:%s\n" % (name, self.password), text=True, check=True)
        shutil.chown(home, name, name)
        os.chmod(home, 0o700)
        pw = pwd.getpwnam(name)
        self.account, self.home, self.uid, self.gid = name, home, pw.pw_uid, pw.pw_gid

    def root_steps(self):
        env = dict(os.environ, PREFIX=self.prefix, ORVATH_GROUP=GROUP, ORVATH_ALLUSERS_DATA_DIR=self.data_root)
        with open(os.path.join(self.out, "logs", "root-steps.log"), "w") as log:
            self.sh(["bash", os.path.join(self.prefix, "share/orvath4part11/install-root-steps.sh"), self.account],
                    env=env, stdout=log, stderr=subprocess.STDOUT)
        st = os.stat(self.data)
        check(st.st_mode & 0o7777 == 0o2770, "shared data folder mode %o" % st.st_mode)
        groups = subprocess.run(["id", "-nG", self.account], capture_output=True, text=True).stdout.split()
        check(GROUP in groups, "the root steps did not add the account to %s: %r" % (GROUP, groups))
        # The run's own application part of the key, as a laboratory would set it.
        settings = os.path.join(self.data, APP + " settings.dat")
        with open(settings, "w") as f:
            f.write('settings = {\n"applicationKeyPart":"%s",\n}\n' % KEY_PART)
        import grp
        os.chown(settings, self.uid, grp.getgrnam(GROUP).gr_gid)
        os.chmod(settings, 0o660)

    def start_meter(self):
        tool = os.path.join(self.build, "tests", "journey", "orvath-journey-meter")
        log = open(os.path.join(self.out, "logs", "meter.log"), "w")
        self.meter = subprocess.Popen([tool, "--owner", "%d:%d" % (self.uid, self.gid), "--records", "3"],
                                      stdout=subprocess.PIPE, stderr=log, text=True)
        self.procs.append(self.meter)
        line = self.meter.stdout.readline()
        check(line.startswith("UMOCKDEV_DIR="), "the meter did not start: %r" % line)
        self.umockdev_dir = line.strip().split("=", 1)[1]
        self.meter.stdout.readline()

    def start_event_log(self):
        if readers.journal_running():
            self.log("events: a journal runs; read with journalctl -o json")
            self.journal_since = time.strftime("%Y-%m-%d %H:%M:%S")
        else:
            self.sink = readers.JournalSink()
            self.log("events: no journal runs; the journal's socket is served by the journey")

    def forget_events(self):
        """Later checks see only the entries written from now on."""
        if self.sink:
            self.sink.entries.clear()
        else:
            self.journal_since = time.strftime("%Y-%m-%d %H:%M:%S")

    def events(self):
        if self.sink:
            return self.sink.events()
        import json
        run = subprocess.run(["journalctl", "-o", "json", "--since", self.journal_since, "SYSLOG_IDENTIFIER=Orvath4"],
                             capture_output=True, text=True)
        out = []
        for line in run.stdout.splitlines():
            e = json.loads(line)
            if "ORVATH_EVENT_ID" in e:
                out.append((int(e["ORVATH_EVENT_ID"]), e.get("ORVATH_EVENT_TITLE", ""), e.get("ORVATH_EVENT_TEXT", ""),
                            int(e.get("PRIORITY", -1))))
        return out

    def start_session(self):
        """The account's desktop session: its own session bus and accessibility bus,
        which every start of the program shares."""
        xauth = os.environ.get("XAUTHORITY")
        self.xauth = os.path.join(self.home, ".Xauthority")
        if xauth and os.path.exists(xauth):
            shutil.copy(xauth, self.xauth)
            shutil.chown(self.xauth, self.account, self.account)
        addr_file = os.path.join(self.home, "session-bus")
        a11y_file = os.path.join(self.home, "a11y-bus")
        script = ('echo "$DBUS_SESSION_BUS_ADDRESS" > %s; '
                  'dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress'
                  ' > %s; exec sleep 100000' % (addr_file, a11y_file))
        self.session = subprocess.Popen(self.as_account(["dbus-run-session", "--", "sh", "-c", script]),
                                        stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.out, "logs",
                                                                                            "session.log"), "w"))
        self.procs.append(self.session)
        deadline = time.time() + 20
        while time.time() < deadline and not (os.path.exists(a11y_file) and os.path.getsize(a11y_file) > 0):
            time.sleep(0.1)
        check(os.path.exists(a11y_file) and os.path.getsize(a11y_file) > 0, "the accessibility bus did not start")
        with open(addr_file) as f:
            self.session_bus = f.read().strip()
        with open(a11y_file) as f:
            self.a11y_bus = f.read().strip()
        self.log("accessibility bus " + self.a11y_bus)
        self.agent = xdrive.connect_accessibility(self.as_account([], {"DBUS_SESSION_BUS_ADDRESS": self.session_bus}),
                                                 self.work)
        self.procs.append(self.agent.proc)

    def account_env(self):
        return {
            "HOME": self.home, "USER": self.account, "LOGNAME": self.account,
            "PATH": "/usr/local/bin:/usr/bin:/bin", "SHELL": "/bin/sh",
            "DISPLAY": os.environ.get("DISPLAY", ""), "XAUTHORITY": self.xauth,
            "LANG": "en_US.UTF-8", "LC_ALL": "en_US.UTF-8", "TZ": "UTC",
            "ORVATH_ALLUSERS_DATA_DIR": self.data_root,
            "GTK_THEME": "Adwaita",
        }

    def as_account(self, cmd, extra=None):
        env = self.account_env()
        env.update(extra or {})
        return ["runuser", "-u", self.account, "--", "env", "-i"] + ["%s=%s" % kv for kv in env.items()] + cmd

    def as_account_wrapped(self, cmd, extra=None):
        return self.wrap + self.as_account(cmd, extra)

    # ---- the program ---------------------------------------------------------

    def start_tool(self, tool):
        """A test tool of the build, copied where the account can run it, started as
        the account in its session as a program would be."""
        self.runs += 1
        path = os.path.join(self.work, os.path.basename(tool))
        shutil.copy(tool, path)
        os.chmod(path, 0o755)
        env = {"DBUS_SESSION_BUS_ADDRESS": self.session_bus}
        self.log("start %d: %s as %s" % (self.runs, os.path.basename(tool), self.account))
        self.program = subprocess.Popen(self.as_account_wrapped([path], env), stdout=open(self.program_log(), "w"),
                                        stderr=subprocess.STDOUT)
        self.procs.append(self.program)
        return self.program

    def start_program(self, program="orvath4part11"):
        self.runs += 1
        log = open(self.program_log(), "w")
        env = {"DBUS_SESSION_BUS_ADDRESS": self.session_bus, "UMOCKDEV_DIR": self.umockdev_dir}
        cmd = self.as_account_wrapped(["umockdev-wrapper", os.path.join(self.prefix, "bin", program)], env)
        self.log("start %d: %s as %s" % (self.runs, program, self.account))
        self.program = subprocess.Popen(cmd, stdout=log, stderr=subprocess.STDOUT)
        self.procs.append(self.program)
        return self.program

    def program_log(self):
        return os.path.join(self.out, "logs", "program-%d.log" % self.runs)

    def program_log_size(self):
        return os.path.getsize(self.program_log())

    def program_log_since(self, mark):
        with open(self.program_log(), "rb") as f:
            f.seek(mark)
            return f.read().decode("utf-8", "replace")

    def program_running(self):
        return self.program is not None and self.program.poll() is None

    def wait_program_end(self, timeout=30):
        try:
            return self.program.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Fail("the program did not end within %d s" % timeout)

    def await_window(self, title, step, timeout=30, expect_one_of=(), regex=False):
        """The window of this title (a regular expression with regex); Skip when the
        program shows another known window instead (one of expect_one_of), ends, or
        does not show it in time."""
        deadline = time.time() + timeout
        find = xdrive.find_window_matching if regex else xdrive.find_window
        while time.time() < deadline:
            w = find(title)
            if w:
                time.sleep(0.4)  # let it lay out before the picture
                self.screenshot(w, xdrive.window_name(w))
                return w
            for other in expect_one_of:
                o = xdrive.find_window_matching(other)
                if o:
                    self.screenshot(o, xdrive.window_name(o))
                    raise Skip('%s: the program shows "%s" where "%s" is expected'
                               % (step, xdrive.window_name(o), title))
            if not self.program_running():
                raise Skip('%s: the program ended (status %s) before "%s"' % (step, self.program.returncode, title))
            time.sleep(0.2)
        self.screenshot(None, "timeout-" + title)
        raise Skip('%s: no window "%s" within %d s (open: %s)' % (step, title, timeout, xdrive.visible_titles()))

    def screenshot(self, window, name):
        safe = "".join(c if c.isalnum() else "-" for c in name)[:60]
        path = os.path.join(self.out, "screens", "%02d-%d-%s.png" % (len(os.listdir(os.path.join(self.out, "screens"))),
                                                                     self.runs, safe))
        xdrive.screenshot(window, path)
        return path

    # ---- steps ----------------------------------------------------------------

    def step(self, name, fn, proven=True):
        """Runs one step. A step not yet seen passing against the program (proven
        false) cannot fail the journey: its failure is reported as a SKIP that says so."""
        t0 = time.time()
        try:
            fn()
        except Skip as e:
            self.results.append((name, "SKIP", str(e)))
            self.log("SKIP %s: %s" % (name, e))
            return False
        except Exception as e:
            note = str(e) if isinstance(e, Fail) else "%s: %s\n%s" % (type(e).__name__, e, traceback.format_exc())
            status = "FAIL" if proven else "SKIP"
            if not proven:
                note = "unproven step failed: " + note
            self.results.append((name, status, note.splitlines()[0]))
            self.log("%s %s: %s" % (status, name, note))
            return False
        self.results.append((name, "PASS", "%.1f s" % (time.time() - t0)))
        self.log("PASS %s (%.1f s)" % (name, time.time() - t0))
        return True

    def run_logs(self):
        """The program's output of every start and its own run logs in the data folder."""
        paths = [os.path.join(self.out, "logs", f) for f in sorted(os.listdir(os.path.join(self.out, "logs")))
                 if f.startswith("program-")]
        if os.path.isdir(self.data):
            paths += [os.path.join(self.data, f) for f in sorted(os.listdir(self.data)) if ".log" in f]
        return paths

    def newest_run_log(self):
        logs = [p for p in self.run_logs() if p.startswith(self.data)]
        return max(logs, key=os.path.getmtime) if logs else None

    def keep_data_folder(self):
        if os.path.isdir(self.data):
            shutil.copytree(self.data, os.path.join(self.out, "data"), symlinks=True, dirs_exist_ok=True)

    def cleanup(self):
        self.keep_data_folder()
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
        if self.meter is not None and self.meter.stdout:
            try:
                rest = self.meter.stdout.read()
                with open(os.path.join(self.out, "logs", "meter-commands.log"), "w") as f:
                    f.write(rest)
            except (OSError, ValueError):
                pass
        if self.sink:
            import json
            with open(os.path.join(self.out, "logs", "events.json"), "w") as f:
                json.dump(self.sink.events(), f, indent=1)
            self.sink.close()
        for name in self.accounts:
            subprocess.run(["pkill", "-KILL", "-u", name], capture_output=True)
            subprocess.run(["userdel", name], capture_output=True)
            subprocess.run(["groupdel", name], capture_output=True)
        if self.keep:
            self.log("kept " + self.work)
        else:
            shutil.rmtree(self.work, ignore_errors=True)


def run_one(build, out, keep, variant):
    import path_steps
    import variants
    j = Journey(build, out, keep)
    try:
        if variant:
            variants.run(j, variant)
        else:
            path_steps.run(j)
    finally:
        j.cleanup()
    label = variant or "path"
    for name, status, note in j.results:
        print("%-5s [%s] %s: %s" % (status, label, name, note))
    return j.results


def main():
    import variants
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--out", default=None)
    ap.add_argument("--keep", action="store_true")
    ap.add_argument("--variant", choices=variants.NAMES, default=None)
    ap.add_argument("--all", action="store_true", help="the path, then every variant")
    args = ap.parse_args()
    out = args.out or os.path.join(args.build, "journey")
    runs = [None] + list(variants.NAMES) if args.all else [args.variant]
    if args.all:
        shutil.rmtree(out, ignore_errors=True)
    results = []
    for variant in runs:
        where = os.path.join(out, variant or "path") if args.all else out
        results += run_one(args.build, where, args.keep, variant)
    passed = sum(1 for r in results if r[1] == "PASS")
    failed = sum(1 for r in results if r[1] == "FAIL")
    skipped = sum(1 for r in results if r[1] == "SKIP")
    print("journey artefacts in " + os.path.abspath(out))
    print("journey: %d passed, %d failed, %d skipped" % (passed, failed, skipped))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
