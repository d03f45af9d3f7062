#!/usr/bin/python3
"""The compliance journey: the installed orvath4part11 driven from outside, through
the X display only, as an ordinary account of the laboratory, with every file it
leaves checked by the independent readers of readers.py.

  journey.py BUILD_DIR [--out DIR] [--keep]

Needs a display (xvfb-run -a) and a session bus (dbus-run-session). As root (CI)
the account is a real one and the installation's root steps run, each run in a
mount namespace of its own with a private /etc (machine.py), and the machine's
account files and PAM services are compared before and after; without root the
account and its group are invented (nss_wrapper), its password checked by
pam_wrapper, and it runs in a user namespace of its own. See README.md.

Every step either passes or fails; a window that does not come, or another one
in its place, fails the step. A step is skipped only where this machine cannot
run it (the SKIP line says which step and what the machine lacks); with --ci, as
CI runs it, a skipped step fails the journey too. The exit status is 1 for a
failed check or a broken set-up."""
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
import machine  # noqa: E402
import readers  # noqa: E402
import xdrive  # noqa: E402
from outcomes import KEY_PART, Fail, Skip, check  # noqa: E402

APP = "Orvath4Part11"
GROUP = "orvath"
# Without root: the ids the invented accounts and their group have inside the
# user namespace they run in (ordinary ids, whatever the real user's is).
INVENTED_UID = 20001
INVENTED_GID = 20000
# Bind mounts given as "source target ... --" in front of a command, then the command.
BIND_SCRIPT = 'while [ "$1" != -- ]; do mount --bind "$1" "$2" || exit 97; shift 2; done; shift; exec "$@"'


def wrapper_library(*names):
    for d in ("/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib64", "/usr/lib"):
        for n in names:
            if os.path.exists(os.path.join(d, n)):
                return os.path.join(d, n)
    return None


def remove_stale_pam_wrapper_folders():
    """pam_wrapper's folders of this user's processes that have ended (killed ones
    leave theirs); they are few, and other programs' tests need the names."""
    import glob
    for d in glob.glob("/tmp/pam.?"):
        try:
            if os.lstat(d).st_uid != os.getuid():
                continue
            with open(os.path.join(d, "pid")) as f:
                pid = int(f.read().strip() or 0)
            if pid > 0:
                os.kill(pid, 0)
                continue  # it still runs
        except ProcessLookupError:
            pass
        except (OSError, ValueError):
            continue
        shutil.rmtree(d, ignore_errors=True)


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
        self.root = os.geteuid() == 0
        self.wrap = []  # run before the account's command, as root (a mount namespace)
        # Folders or files bound over system paths in the mount namespace every
        # command of the account runs in: (source, target).
        self.binds = []
        self.invented = {}  # without root: account name -> its id in the user namespace
        self.wrapper_env = {}
        self.password = "Jy-" + secrets.token_urlsafe(12)
        self.xauth = ""
        self.procs = []
        self.made_folders = []  # system folders the run made (as root), removed at its end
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
        manifest = os.path.join(self.build, "install_manifest.txt")
        check(os.access(manifest if os.path.exists(manifest) else self.build, os.W_OK),
              "cmake --install writes %s, which this user cannot write" % manifest)
        with open(os.path.join(self.out, "logs", "install.log"), "w") as log:
            self.sh(["cmake", "--install", self.build, "--prefix", self.prefix], stdout=log, stderr=subprocess.STDOUT)
        for f in ("bin/orvath4part11", "share/orvath4part11/install-root-steps.sh"):
            check(os.path.isfile(os.path.join(self.prefix, f)), "the installation lacks " + f)

    def make_account(self, name=None, groups=()):
        """An ordinary account with a home of its own in the run's folder and a random
        password; the journey then acts as that account."""
        name = name or self.account
        home = os.path.join(self.work, "home-" + name)
        os.makedirs(home)
        os.chmod(home, 0o700)
        if not self.root:
            return self.invent_account(name, home, groups)
        import pwd
        # The account is made in the run's private /etc (machine.py), fresh for
        # each run; one of the name there is the machine's own.
        try:
            pwd.getpwnam(name)
            raise Fail("the machine has an account %s already" % name)
        except KeyError:
            pass
        extra = ["-G", ",".join(groups)] if groups else []
        self.sh(["useradd", "-M", "-d", home, "-s", "/bin/sh", "-U"] + extra + [name])
        subprocess.run(["chpasswd"], input="%s:%s\n" % (name, self.password), text=True, check=True)
        shutil.chown(home, name, name)
        pw = pwd.getpwnam(name)
        self.account, self.home, self.uid, self.gid = name, home, pw.pw_uid, pw.pw_gid

    def invent_account(self, name, home, groups):
        """Without root: the account and the group "orvath" exist only for the
        account's commands, in nss_wrapper's files; its password is checked by a
        pam_matrix stack under pam_wrapper in place of the system's. Each command
        runs in a user namespace where the real user is the account's ordinary id,
        so the account's files are the real user's own on the disk."""
        nss = wrapper_library("libnss_wrapper.so")
        pam = wrapper_library("libpam_wrapper.so")
        matrix = wrapper_library("pam_wrapper/pam_matrix.so")
        if not (nss and pam and matrix):
            raise Fail("without root the journey needs nss_wrapper and pam_wrapper (libnss-wrapper, libpam-wrapper)")
        probe = subprocess.run(["unshare", "--user", "--map-root-user", "--mount", "true"], capture_output=True,
                               text=True)
        if probe.returncode != 0:
            raise Skip("without root the journey needs user namespaces, which this machine refuses (%s); "
                       "CI runs as root" % probe.stderr.strip())
        self.invented[name] = INVENTED_UID + len(self.invented)
        folder = os.path.join(self.work, "accounts")
        os.makedirs(os.path.join(folder, "pam.d"), exist_ok=True)
        with open(os.path.join(folder, "passwd"), "w") as f:
            for n, uid in self.invented.items():
                f.write("%s:x:%d:%d::%s:/bin/sh\n" % (n, uid, INVENTED_GID, os.path.join(self.work, "home-" + n)))
        # The laboratory's group is each account's group in the namespace: only
        # one group id can be the real user's there.
        with open(os.path.join(folder, "group"), "w") as f:
            f.write("%s:x:%d:%s\n" % (GROUP, INVENTED_GID, ",".join(self.invented)))
        with open(os.path.join(folder, "shadow"), "w") as f:
            f.writelines("%s:!:19000:0:99999:7:::\n" % n for n in self.invented)
        with open(os.path.join(folder, "passdb"), "w") as f:
            f.writelines("%s:%s:orvath4part11\n" % (n, self.password) for n in self.invented)
        os.chmod(os.path.join(folder, "passdb"), 0o600)
        with open(os.path.join(folder, "pam.d", "orvath4part11"), "w") as f:
            f.write("auth required %s passdb=%s/passdb\naccount required %s passdb=%s/passdb\n"
                    % (matrix, folder, matrix, folder))
        # nss_wrapper for every command of the account; pam_wrapper only for the
        # program itself: each process that loads it makes a folder /tmp/pam.X
        # (of some sixty names) that only its normal end removes, so a shell that
        # execs another program, or a killed one, leaves it behind.
        self.wrapper_env = {
            "LD_PRELOAD": nss,
            "NSS_WRAPPER_PASSWD": os.path.join(folder, "passwd"),
            "NSS_WRAPPER_GROUP": os.path.join(folder, "group"),
            "NSS_WRAPPER_SHADOW": os.path.join(folder, "shadow"),
            "NSS_WRAPPER_DISABLE_DEEPBIND": "1",
        }
        self.pam_wrapper = pam
        self.pam_env = {
            "PAM_WRAPPER": "1",
            "PAM_WRAPPER_SERVICE_DIR": os.path.join(folder, "pam.d"),
            "PAM_WRAPPER_DISABLE_DEEPBIND": "1",
        }
        # The ids as the journey sees the account's files: the real user's.
        self.account, self.home, self.uid, self.gid = name, home, os.getuid(), os.getgid()
        self.log("invented account %s (id %d in its namespace), group %s" % (name, self.invented[name], GROUP))

    def root_steps(self):
        """The installation's root steps, for real: as root the run is in its
        private /etc (run_in_private_etc), where their group and PAM service go."""
        if not self.root:
            return self.user_steps()
        env = dict(os.environ, PREFIX=self.prefix, ORVATH_GROUP=GROUP, ORVATH_ALLUSERS_DATA_DIR=self.data_root)
        with open(os.path.join(self.out, "logs", "root-steps.log"), "w") as log:
            self.sh(["bash", os.path.join(self.prefix, "share/orvath4part11/install-root-steps.sh"), self.account],
                    env=env, stdout=log, stderr=subprocess.STDOUT)
        st = os.stat(self.data)
        check(st.st_mode & 0o7777 == 0o2770, "shared data folder mode %o" % st.st_mode)
        groups = subprocess.run(["id", "-nG", self.account], capture_output=True, text=True).stdout.split()
        check(GROUP in groups, "the root steps did not add the account to %s: %r" % (GROUP, groups))
        import grp
        self.write_settings(grp.getgrnam(GROUP).gr_gid)

    def user_steps(self):
        """What an account without root does in place of the root steps: the shared
        data folder made by hand with the same modes (its group is the account's
        own in its namespace, "orvath" by nss_wrapper), and no system PAM service
        (the pam_wrapper stack stands in)."""
        check(os.path.isfile(os.path.join(self.prefix, "share/orvath4part11/pam/orvath4part11")),
              "the installation lacks its PAM service")
        os.makedirs(os.path.dirname(self.data), mode=0o755)
        os.mkdir(self.data)
        os.chmod(self.data, 0o2770)
        st = os.stat(self.data)
        check(st.st_mode & 0o7777 == 0o2770, "shared data folder mode %o" % st.st_mode)
        who = subprocess.run(self.as_account(["sh", "-c", "id -un; id -nG"]), capture_output=True, text=True)
        self.log("the account in its namespace: %r %s" % (who.stdout, who.stderr.strip()))
        lines = who.stdout.split("\n")
        check(who.returncode == 0 and lines[0] == self.account and GROUP in lines[1].split(),
              "the invented account is not %s in %s: %r %s" % (self.account, GROUP, who.stdout, who.stderr))
        self.write_settings(None)

    def write_settings(self, gid):
        # The run's own application part of the key, as a laboratory would set it.
        settings = os.path.join(self.data, APP + " settings.dat")
        with open(settings, "w") as f:
            f.write('settings = {\n"applicationKeyPart":"%s",\n}\n' % KEY_PART)
        if gid is not None:
            os.chown(settings, self.uid, gid)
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
        """With a journal (a machine booted with systemd, as root) the entries are
        read back with journalctl. Otherwise the journey serves the journal's
        socket itself, in a folder of the run bound over the journal's in the
        account's mount namespace: runs at the same time each get their own."""
        if self.root and os.path.isdir("/run/systemd/system") and readers.journal_running():
            self.log("events: a journal runs; read with journalctl -o json")
            self.journal_since = time.strftime("%Y-%m-%d %H:%M:%S")
            return
        target, below = os.path.dirname(readers.JOURNAL_SOCKET), ""
        if self.root:
            # The folders made here are removed at the end (empty: the socket is
            # only bound over them in the account's namespaces).
            made = target
            while not os.path.isdir(made):
                self.made_folders.append(made)
                made = os.path.dirname(made)
            os.makedirs(target, exist_ok=True)
        while not os.path.isdir(target):  # without root, bind over the nearest folder there is
            target, below = os.path.dirname(target), os.path.join(os.path.basename(target), below)
        folder = os.path.join(self.work, "journal")
        os.makedirs(os.path.join(folder, below))
        os.chmod(folder, 0o755)
        self.sink = readers.JournalSink(os.path.join(folder, below, os.path.basename(readers.JOURNAL_SOCKET)))
        self.binds.append((folder, target))
        self.log("events: the journal's socket is served by the journey, bound over %s" % target)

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
            if self.root:
                shutil.chown(self.xauth, self.account, self.account)
        addr_file = os.path.join(self.home, "session-bus")
        a11y_file = os.path.join(self.home, "a11y-bus")
        script = ('echo "$DBUS_SESSION_BUS_ADDRESS" > %s; '
                  'dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress'
                  ' > %s; exec sleep 100000' % (addr_file, a11y_file))
        # The bus daemons and the sleep it starts are the journey's descendants,
        # ended with the rest at its end (machine.end_descendants).
        self.session = subprocess.Popen(self.as_account(["dbus-run-session", "--", "sh", "-c", script]),
                                        stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.out, "logs",
                                                                                            "session.log"), "w"),
                                        start_new_session=True)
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

    def as_account(self, cmd, extra=None, program=False):
        """The command as the account, with the binds in a mount namespace of its own:
        as root through runuser; without root in a user namespace where the binds
        are made, then one inside it where the real user is the account's id. A
        program (program=True) gets pam_wrapper too, loaded by it alone: umockdev's
        wrapper is then replaced by its preload, so no shell in between loads it."""
        env = self.account_env()
        env.update(self.wrapper_env)
        if program and not self.root:
            env.update(self.pam_env)
            preloads = [self.wrapper_env["LD_PRELOAD"], self.pam_wrapper]
            if cmd and cmd[0] == "umockdev-wrapper":
                preloads.insert(0, "libumockdev-preload.so.0")
                cmd = cmd[1:]
            env["LD_PRELOAD"] = ":".join(preloads)
        env.update(extra or {})
        command = ["env", "-i"] + ["%s=%s" % kv for kv in env.items()] + cmd
        binds = [p for b in self.binds for p in b] + ["--"]
        if not self.root:
            return (["unshare", "--user", "--map-root-user", "--mount", "sh", "-c", BIND_SCRIPT, "sh"] + binds
                    + ["unshare", "--user", "--map-user=%d" % self.invented[self.account],
                       "--map-group=%d" % INVENTED_GID] + command)
        command = ["runuser", "-u", self.account, "--"] + command
        if self.binds:
            command = ["unshare", "--mount", "--propagation", "private", "sh", "-c", BIND_SCRIPT, "sh"] + binds + command
        return command

    def as_account_wrapped(self, cmd, extra=None):
        return self.wrap + self.as_account(cmd, extra, program=True)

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

    def end_program(self):
        """Ends a program the journey left running: Ctrl+Q where its main window is
        in front (a normal end lets go of the adapter as a user's quit does), else
        SIGTERM, else SIGKILL. Without root a program ended by a signal leaves the
        adapter's exclusive mode set, which only root can clear, and the next start
        would find the adapter busy."""
        if not self.program_running():
            return
        main = getattr(self, "main", None)
        if main and xdrive.find_windows(xdrive.window_name(main)):
            xdrive.keys(main, "ctrl+q")
            try:
                self.program.wait(20)
                return
            except subprocess.TimeoutExpired:
                self.log("Ctrl+Q did not end the program; it is stopped")
        self.program.terminate()
        try:
            self.program.wait(30)
        except subprocess.TimeoutExpired:
            self.program.kill()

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
        """The window of this title (a regular expression with regex); fails when the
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
                    raise Fail('%s: the program shows "%s" where "%s" is expected'
                               % (step, xdrive.window_name(o), title))
            if not self.program_running():
                raise Fail('%s: the program ended (status %s) before "%s"' % (step, self.program.returncode, title))
            time.sleep(0.2)
        self.screenshot(None, "timeout-" + title)
        raise Fail('%s: no window "%s" within %d s (open: %s)' % (step, title, timeout, xdrive.visible_titles()))

    def screenshot(self, window, name):
        safe = "".join(c if c.isalnum() else "-" for c in name)[:60]
        path = os.path.join(self.out, "screens", "%02d-%d-%s.png" % (len(os.listdir(os.path.join(self.out, "screens"))),
                                                                     self.runs, safe))
        xdrive.screenshot(window, path)
        return path

    # ---- steps ----------------------------------------------------------------

    def step(self, name, fn):
        """Runs one step: it passes, fails, or is skipped where this machine cannot
        run it."""
        t0 = time.time()
        try:
            fn()
        except Skip as e:
            self.results.append((name, "SKIP", str(e)))
            self.log("SKIP %s: %s" % (name, e))
            return False
        except Exception as e:
            note = str(e) if isinstance(e, Fail) else "%s: %s\n%s" % (type(e).__name__, e, traceback.format_exc())
            self.results.append((name, "FAIL", note.splitlines()[0]))
            self.log("FAIL %s: %s" % (name, note))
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
        # What they started and left running: the session's bus daemons, helpers
        # that detached; found by descent, never by the account's id.
        left = machine.end_descendants()
        if left:
            self.log("ended what the run's commands had left running: " + ", ".join(sorted(left)))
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
        if not self.root:
            remove_stale_pam_wrapper_folders()
        for folder in self.made_folders:  # the deepest first
            try:
                os.rmdir(folder)
            except OSError:
                break  # not empty: a run at the same time uses it
        if self.keep:
            self.log("kept " + self.work)
        else:
            shutil.rmtree(self.work, ignore_errors=True)


def run_one(build, out, keep, variant):
    import path_steps
    import variants
    machine.become_reaper()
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
        print("%-5s [%s] %s: %s" % (status, label, name, note), flush=True)
    return j.results


MACHINE_STEP = "the machine's account files and /etc/pam.d are as before the run"


def run_in_private_etc(build, out, keep, variant):
    """As root: the run in a mount namespace of its own whose /etc is private
    (machine.py), this script again with --private-etc; its results come back in
    a file of the folder given there."""
    refused = machine.mount_namespaces_refused()
    if refused:
        return [("a private /etc for the run's accounts", "SKIP",
                 "as root the journey makes its accounts in a private /etc in a mount namespace of its own, "
                 "which this machine refuses (%s)" % refused)]
    folder = tempfile.mkdtemp(prefix="orvath-journey-etc-")
    os.mkdir(os.path.join(folder, "layers"))
    cmd = [sys.executable, os.path.abspath(__file__), build, "--out", out, "--private-etc", folder]
    cmd += (["--keep"] if keep else []) + (["--variant", variant] if variant else [])
    try:
        status = subprocess.run(machine.private_etc_command(cmd)).returncode
        import json
        try:
            with open(os.path.join(folder, "results.json")) as f:
                return [tuple(r) for r in json.load(f)]
        except (OSError, ValueError):
            return [("the run in its private /etc", "FAIL", "it ended with status %d and no results" % status)]
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def in_private_etc(args):
    """The side of run_in_private_etc inside the namespace."""
    import json
    machine.enter_private_etc(os.path.join(args.private_etc, "layers"))
    results = run_one(args.build, args.out, args.keep, args.variant)
    with open(os.path.join(args.private_etc, "results.json"), "w") as f:
        json.dump(results, f)
    return 0


def main():
    import variants
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--out", default=None)
    ap.add_argument("--keep", action="store_true")
    ap.add_argument("--variant", choices=variants.NAMES, default=None)
    ap.add_argument("--all", action="store_true", help="the path, then every variant")
    ap.add_argument("--ci", action="store_true", help="a skipped step fails the journey: CI must run every step")
    ap.add_argument("--private-etc", default=None, help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.private_etc:
        return in_private_etc(args)
    out = args.out or os.path.join(args.build, "journey")
    runs = [None] + list(variants.NAMES) if args.all else [args.variant]
    if args.all:
        shutil.rmtree(out, ignore_errors=True)
    root = os.geteuid() == 0
    if root:
        machine.become_reaper()
        before = machine.account_files()
    results = []
    for variant in runs:
        where = os.path.join(out, variant or "path") if args.all else out
        if root:
            results += run_in_private_etc(args.build, where, args.keep, variant)
        else:
            results += run_one(args.build, where, args.keep, variant)
    if root:
        machine.end_descendants()
        changed = machine.changed_files(before, machine.account_files())
        results.append((MACHINE_STEP, "FAIL" if changed else "PASS", "changed: " + ", ".join(changed) if changed
                        else "%d files compared" % len(before)))
        print("%-5s [machine] %s: %s" % (results[-1][1], MACHINE_STEP, results[-1][2]))
    passed = sum(1 for r in results if r[1] == "PASS")
    failed = sum(1 for r in results if r[1] == "FAIL")
    skipped = sum(1 for r in results if r[1] == "SKIP")
    print("journey artefacts in " + os.path.abspath(out))
    print("journey: %d passed, %d failed, %d skipped" % (passed, failed, skipped))
    if skipped and args.ci:
        print("journey: a step was skipped, and CI runs every step")
    return 1 if failed or (skipped and args.ci) else 0


if __name__ == "__main__":
    sys.exit(main())
