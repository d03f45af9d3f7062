"""Readers of the program's files, written from their layouts alone and sharing no
code with the program: the encrypted store and its backup, checkpoints, PDF text
and the event-log entries the program sends to the journal."""
import base64
import hashlib
import os
import re
import socket
import sqlite3
import struct
import subprocess
import sys
import tempfile
import threading

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "model"))
import checkpoint_tool  # noqa: E402  (the checkpoint reader the checkpoint tests prove)


class ReadError(Exception):
    pass


# ---- the store ---------------------------------------------------------------

def store_key(key_part_b64, key_file):
    """The 32-byte key: the 18-byte application part, then the 14 bytes the last
    line of the key file holds."""
    fixed = base64.b64decode(key_part_b64, validate=True)
    with open(key_file, "rb") as f:
        last = f.read().split(b"\n")[-1]
    install = base64.b64decode(last, validate=True)
    if len(fixed) != 18 or len(install) != 14:
        raise ReadError("key parts of %d and %d bytes" % (len(fixed), len(install)))
    return fixed + install


def decrypt_bytes(data, key):
    """The plain bytes of an encrypted file: a 32-character MD5 tag of the plain
    bytes, then one Base64 line per piece (AES-256-ECB, padded with "{")."""
    tag = data[:32].decode("ascii", "replace")
    if not re.fullmatch(r"[0-9a-f]{32}", tag):
        raise ReadError("no digest in front")
    plain = bytearray()
    for n, line in enumerate(data[32:].split(b"\n"), 1):
        if not line:
            continue
        block = base64.b64decode(line, validate=True)
        if len(block) % 32:
            raise ReadError("line %d is %d bytes, not whole pieces" % (n, len(block)))
        dec = Cipher(algorithms.AES(key), modes.ECB()).decryptor()
        plain += (dec.update(block) + dec.finalize()).rstrip(b"{")
    if hashlib.md5(plain).hexdigest() != tag:
        raise ReadError("the plain bytes do not match the digest in front")
    return bytes(plain)


def decrypt_store(path, key):
    with open(path, "rb") as f:
        return decrypt_bytes(f.read(), key)


def backup_bytes(path):
    """The bytes ".program_data" holds (MIME Base64 of the encrypted file)."""
    with open(path, "rb") as f:
        text = f.read()
    if any(len(line) > 76 for line in text.split(b"\n")):
        raise ReadError("backup line longer than 76 characters")
    return base64.b64decode(b"".join(text.split(b"\n")), validate=True)


class Store:
    """The plain database of an encrypted store, opened with sqlite3 in a private file."""

    def __init__(self, plain):
        self._dir = tempfile.TemporaryDirectory(prefix="journey-store-")
        path = os.path.join(self._dir.name, "plain.db")
        with open(path, "wb") as f:
            f.write(plain)
        self.db = sqlite3.connect(path)
        problems = self.db.execute("PRAGMA integrity_check").fetchall()
        if problems != [("ok",)]:
            raise ReadError("integrity check: %r" % problems)

    def close(self):
        self.db.close()
        self._dir.cleanup()

    def columns(self):
        return {cid: name for cid, name in self.db.execute("SELECT col_id, name FROM coldata")}

    def records(self):
        """row id -> {column name: cell text}."""
        names = self.columns()
        rows = {}
        for row_id, col_id, value in self.db.execute("SELECT row_id, col_id, value FROM entries"):
            rows.setdefault(row_id, {})[names.get(col_id, col_id)] = value
        return rows

    def edits(self):
        """Audit rows as dicts, in insertion order."""
        names = self.columns()
        out = []
        for ts, row_id, col_id, old, new, by, extra in self.db.execute(
                "SELECT timestamp, row_id, col_id, old_val, new_val, edit_by, extra FROM edits ORDER BY rowid"):
            out.append({"timestamp": ts, "row_id": row_id, "column": names.get(col_id, col_id),
                        "old": old, "new": new, "by": by, "extra": extra})
        return out

    def users(self):
        return {name: level for name, level in self.db.execute("SELECT username, access_level FROM users")}


def open_store(data_dir, key_part_b64, name="orvath.db"):
    key = store_key(key_part_b64, os.path.join(data_dir, "dbindex.dat"))
    return Store(decrypt_store(os.path.join(data_dir, name), key))


# ---- checkpoints ---------------------------------------------------------------

def installation_tag_keys(key_part_b64, key_file, purpose="checkpoint"):
    """The keys an installation tags its files with: for each line of the key file
    that is the Base64 text of 14 bytes, HMAC-SHA-256 of "Orvath installation tag: "
    and the purpose under the 32-byte key that line builds."""
    import hmac
    fixed = base64.b64decode(key_part_b64, validate=True)
    keys = []
    with open(key_file, "rb") as f:
        for line in f.read().split(b"\n"):
            try:
                part = base64.b64decode(line.rstrip(b"\r"), validate=True)
            except ValueError:
                continue
            if len(part) == 14:
                keys.append(hmac.new(fixed + part, b"Orvath installation tag: " + purpose.encode(),
                                     hashlib.sha256).digest())
    return keys


def checkpoint_tag_verifies(path, keys):
    """Whether a checkpoint's tag is the HMAC-SHA-256 of its members under one of `keys`."""
    raw = checkpoint_tool.decode(path)
    for key in keys:
        carried, computed = checkpoint_tool.tag_check(raw, key)
        if carried is not None and carried == computed:
            return True
    return False


def checkpoint_members(path):
    """(base name, bytes) of every regular member of a checkpoint, in archive order;
    ReadError when a line does not verify."""
    import io
    import tarfile
    try:
        raw = checkpoint_tool.decode(path)
    except SystemExit as e:
        raise ReadError(str(e))
    out = []
    with tarfile.open(fileobj=io.BytesIO(raw), mode="r:bz2") as tar:
        for m in tar.getmembers():
            if m.isreg():
                out.append((os.path.basename(m.name), tar.extractfile(m).read()))
    return out


# ---- PDF text --------------------------------------------------------------------

def pdf_text(path):
    return subprocess.run(["pdftotext", "-layout", path, "-"], check=True, capture_output=True,
                          text=True).stdout


def flat(text):
    """Text with line breaks and runs of blanks taken as one blank, for comparing
    texts the program wraps."""
    return re.sub(r"\s+", " ", text).strip()


# ---- the event log -------------------------------------------------------------

JOURNAL_SOCKET = "/run/systemd/journal/socket"


def parse_native(datagram):
    """Fields of one entry in the journal's native protocol: "NAME=value\\n", or
    "NAME\\n", a 64-bit little-endian length, the bytes and "\\n"."""
    fields, i = {}, 0
    while i < len(datagram):
        nl = datagram.index(b"\n", i)
        head = datagram[i:nl]
        if b"=" in head:
            name, value = head.split(b"=", 1)
            i = nl + 1
        else:
            name = head
            (size,) = struct.unpack_from("<Q", datagram, nl + 1)
            start = nl + 9
            value = datagram[start:start + size]
            i = start + size + 1
        fields[name.decode()] = value
    return fields


class JournalSink:
    """Takes the journal's place where no journal runs: binds its datagram socket
    (open to every account) and keeps every entry sent to it."""

    def __init__(self, path=JOURNAL_SOCKET):
        self.path = path
        self.entries = []
        # The folders made here are removed again by close(), so that the machine
        # is left as it was found.
        self.made = []
        folder = os.path.dirname(path)
        while folder and not os.path.exists(folder):
            self.made.append(folder)
            folder = os.path.dirname(folder)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if os.path.exists(path):
            raise ReadError("%s exists: a journal runs, read it with journalctl" % path)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        # Each datagram comes with its sender's process id, as the journal keeps it:
        # other programs running meanwhile may send to the same socket.
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_PASSCRED, 1)
        self.sock.bind(path)
        os.chmod(path, 0o666)
        self._stop = False
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        self.sock.settimeout(0.2)
        while not self._stop:
            try:
                data, ancillary, _, _ = self.sock.recvmsg(1 << 20, socket.CMSG_SPACE(struct.calcsize("3i")))
            except socket.timeout:
                continue
            except OSError:
                return
            try:
                entry = parse_native(data)
            except (ValueError, struct.error):
                entry = {"UNPARSED": data}
            for level, kind, value in ancillary:
                if level == socket.SOL_SOCKET and kind == socket.SCM_CREDENTIALS:
                    entry["_PID"] = struct.unpack("3i", value[:struct.calcsize("3i")])[0]
            self.entries.append(entry)

    def entries_of(self, pid):
        """The entries the process `pid` sent."""
        return [e for e in self.entries if e.get("_PID") == pid]

    def close(self):
        self._stop = True
        self._thread.join()
        self.sock.close()
        try:
            os.unlink(self.path)
        except FileNotFoundError:
            pass
        for folder in self.made:  # deepest first
            try:
                os.rmdir(folder)
            except OSError:
                break  # something else put a file there meanwhile: it stays

    def events(self, pid=None):
        """(id, title, text, priority) of the program's event entries (of the
        process `pid` only, when given)."""
        out = []
        for e in self.entries if pid is None else self.entries_of(pid):
            if "ORVATH_EVENT_ID" in e:
                out.append((int(e["ORVATH_EVENT_ID"]), e.get("ORVATH_EVENT_TITLE", b"").decode(),
                            e.get("ORVATH_EVENT_TEXT", b"").decode(), int(e.get("PRIORITY", b"-1"))))
        return out


def journal_running(path=JOURNAL_SOCKET):
    """Whether a journal listens on its socket; a socket file left by an ended
    sink is removed."""
    if not os.path.exists(path):
        return False
    probe = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    try:
        probe.connect(path)
        return True
    except ConnectionRefusedError:
        os.unlink(path)
        return False
    finally:
        probe.close()
