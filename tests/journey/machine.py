"""What the journey leaves of the machine as it found it.

As root the journey makes real accounts (useradd, chpasswd, the root steps'
group and PAM service). It makes them in a mount namespace of its own in which
/etc is an overlay: writes go to a layer on a tmpfs of the namespace, so the
account files and /etc/pam.d it changes are private copies, which go with the
namespace; the machine's /etc is never written. The account tools replace a file
by renaming a new one over it and keep locks and backups beside it, so no single
file can be bound over: the whole folder is overlaid.

The processes the journey starts are ended by descent, never by user: the
journey becomes the reaper of its orphans, so a process that detaches from its
parent (a daemon forking away) stays its descendant, and at the end every
descendant is ended. An account's id can be another run's too (each private
/etc hands out the same first free id), so a kill by user would reach that
run's processes."""
import ctypes
import os
import signal
import subprocess
import time

# The files of the accounts and of the PAM services, compared before and after a run.
ACCOUNT_FILES = ("/etc/passwd", "/etc/group", "/etc/shadow", "/etc/gshadow")
PAM_FOLDER = "/etc/pam.d"

_PR_SET_CHILD_SUBREAPER = 36


# ---- the private /etc ---------------------------------------------------------------

def mount_namespaces_refused():
    """The reason this machine gives root no mount namespace of its own, or None."""
    probe = subprocess.run(["unshare", "--mount", "--propagation", "private", "true"], capture_output=True, text=True)
    return None if probe.returncode == 0 else (probe.stderr.strip() or "unshare ended with %d" % probe.returncode)


def private_etc_command(cmd):
    """The command in a new mount namespace, where enter_private_etc makes /etc private."""
    return ["unshare", "--mount", "--propagation", "private"] + cmd


def enter_private_etc(layers):
    """Overlays /etc with a layer on a tmpfs mounted at `layers`. Refused unless this
    process is in a mount namespace other than its parent's: in the machine's own
    the overlay would hide the machine's /etc from everything on it."""
    mine = os.readlink("/proc/self/ns/mnt")
    if mine == os.readlink("/proc/%d/ns/mnt" % os.getppid()):
        raise RuntimeError("/etc is made private only in a mount namespace of the journey's own (%s)" % mine)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0700", "journey-etc", layers], check=True)
    upper, work = os.path.join(layers, "upper"), os.path.join(layers, "work")
    os.mkdir(upper)
    os.mkdir(work)
    subprocess.run(["mount", "-t", "overlay", "journey-etc", "-o",
                    "lowerdir=/etc,upperdir=%s,workdir=%s" % (upper, work), "/etc"], check=True)


def account_files():
    """The bytes of the account files and of every entry of /etc/pam.d (a link's
    target), by path; None for a file that is missing."""
    snap = {}
    for path in ACCOUNT_FILES:
        try:
            with open(path, "rb") as f:
                snap[path] = f.read()
        except FileNotFoundError:
            snap[path] = None
    for root, dirs, files in os.walk(PAM_FOLDER):
        dirs.sort()
        for name in sorted(files) + [d for d in dirs if os.path.islink(os.path.join(root, d))]:
            path = os.path.join(root, name)
            if os.path.islink(path):
                snap[path] = b"-> " + os.fsencode(os.readlink(path))
            else:
                with open(path, "rb") as f:
                    snap[path] = f.read()
    return snap


def changed_files(before, after):
    """The paths whose bytes differ, or that came or went."""
    return sorted(p for p in set(before) | set(after) if before.get(p) != after.get(p))


# ---- the processes ----------------------------------------------------------------------

def become_reaper():
    """Orphaned descendants of this process are handed to it, not to init."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(_PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")


def _parent_and_state(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[1]), fields[0]


def descendants(top=None):
    """The running descendants of a process (this one by default) as (pid, parent)."""
    top = top or os.getpid()
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            parent, state = _parent_and_state(int(entry))
        except (OSError, ValueError, IndexError):
            continue  # it ended meanwhile
        if state != "Z":
            children.setdefault(parent, []).append(int(entry))
    found, todo = [], [top]
    while todo:
        parent = todo.pop()
        for pid in children.get(parent, []):
            found.append((pid, parent))
            todo.append(pid)
    return found


def _signal_descendant(pid, parent, sig):
    """The signal to the process through a handle on it, once the handle is known
    to hold the descendant that was found (not a new process of the same number)."""
    try:
        fd = os.pidfd_open(pid)
    except OSError:
        return  # it ended
    try:
        if _parent_and_state(pid)[0] == parent:
            signal.pidfd_send_signal(fd, sig)
    except (OSError, ValueError, IndexError):
        pass
    finally:
        os.close(fd)


def _name(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return "?"


def end_descendants(grace=10):
    """Ends every process this one started that still runs, and those they started:
    SIGTERM, then SIGKILL for what is left after `grace` seconds. Returns the
    names of the processes found. The ended orphans are left for the end of this
    process to hand on: collecting them here could take the status of a child
    whose owner waits for it yet."""
    found = [_name(pid) for pid, _ in descendants()]
    for sig, wait in ((signal.SIGTERM, grace), (signal.SIGKILL, 10)):
        left = descendants()
        if not left:
            break
        for pid, parent in left:
            _signal_descendant(pid, parent, sig)
        deadline = time.time() + wait
        while time.time() < deadline and descendants():
            time.sleep(0.1)
    return found
