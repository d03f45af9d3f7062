#!/usr/bin/env python3
"""Reads and makes checkpoint archives independently of the program.

  checkpoint_tool.py list CHECKPOINT
      Undoes the line encoding (each line: MD5 hex digest of the piece, its Base64
      text, CR LF), checks every digest and prints the tar members as JSON:
      [{"name", "type", "md5"}], in archive order, the head with its "text".
  checkpoint_tool.py make OUT SPEC_JSON [TAG_KEY_HEX]
      Writes a bzip2 tar archive OUT (not line-encoded) from a JSON list of members:
      {"name", "type": "file"|"symlink"|"hardlink"|"dir"|"zeros"|"tag"|"head"|"text",
      "source" (file), "link", "size" (zeros), "text" (text)}. A "head" member
      ({"name", "made", "stamp", "key"}) is the checkpoint head listing the
      members after it up to the tag, tagged with HMAC-SHA-256 under the hex key
      "key". With TAG_KEY_HEX the checkpoint tag is
      computed under that key over the members before it and written as the member
      of type "tag" ({"name"}), or last, named "checkpoint.tag", when the list has
      none; a "tag" member with "text" is written with that text as it is.
"""
import base64
import hashlib
import hmac
import io
import json
import sys
import tarfile


def decode(path):
    out = bytearray()
    with open(path, "rb") as f:
        for n, line in enumerate(f.read().splitlines(), 1):
            digest, text = line[:32].decode(), line[32:]
            piece = base64.b64decode(text, validate=True)
            if hashlib.md5(piece).hexdigest() != digest:
                sys.exit("line %d does not verify" % n)
            out += piece
    return bytes(out)


def list_members(path):
    kinds = {tarfile.REGTYPE: "file", tarfile.SYMTYPE: "symlink",
             tarfile.LNKTYPE: "hardlink", tarfile.DIRTYPE: "dir"}
    members = []
    with tarfile.open(fileobj=io.BytesIO(decode(path)), mode="r:bz2") as tar:
        for m in tar.getmembers():
            entry = {"name": m.name, "type": kinds.get(m.type, "other")}
            if m.isreg():
                data = tar.extractfile(m).read()
                entry["md5"] = hashlib.md5(data).hexdigest()
                if m.name.rsplit("/", 1)[-1] == "checkpoint.head":
                    entry["text"] = data.decode("ascii", "replace")
            members.append(entry)
    print(json.dumps(members))


class Zeros(io.RawIOBase):
    """A stream of n zero bytes, never held whole."""

    def __init__(self, n):
        self.left = n

    def readable(self):
        return True

    def readinto(self, b):
        k = min(len(b), self.left)
        b[:k] = bytes(k)
        self.left -= k
        return k


KINDS = {"file": b"0", "text": b"0", "zeros": b"0", "hardlink": b"1", "symlink": b"2", "dir": b"5"}


def tag_account(mac, name, kind, link, size, chunks):
    """The tag's account of one member: "member\\n", the name's and the link's
    lengths (8 bytes, big-endian) and bytes, the type flag, the data's length and
    the data."""
    mac.update(b"member\n")
    for text in (name.encode(), link.encode()):
        mac.update(len(text).to_bytes(8, "big") + text)
    mac.update(kind + size.to_bytes(8, "big"))
    for chunk in chunks:
        mac.update(chunk)


def zero_chunks(n, step=1 << 20):
    while n > 0:
        yield bytes(min(n, step))
        n -= step


def tag_check(raw, key):
    """(the tag text a decoded checkpoint carries in its last member, the tag of
    the members before it under `key`); None for the first without a tag member."""
    kinds = {tarfile.REGTYPE: b"0", tarfile.AREGTYPE: b"0", tarfile.LNKTYPE: b"1",
             tarfile.SYMTYPE: b"2", tarfile.DIRTYPE: b"5"}
    mac = hmac.new(key, digestmod=hashlib.sha256)
    carried = None
    with tarfile.open(fileobj=io.BytesIO(raw), mode="r:bz2") as tar:
        for m in tar.getmembers():
            if carried is not None:
                return None, mac.hexdigest() + "\n"  # a member after the tag
            data = tar.extractfile(m).read() if m.isreg() else b""
            if m.isreg() and m.name.rsplit("/", 1)[-1] == "checkpoint.tag":
                carried = data.decode("ascii", "replace")
                continue
            tag_account(mac, m.name, kinds.get(m.type, b"?"), m.linkname, len(data), [data])
    return carried, mac.hexdigest() + "\n"


def member_bytes(m):
    if m["type"] == "file":
        with open(m["source"], "rb") as f:
            return f.read()
    if m["type"] == "text":
        return m["text"].encode()
    return b""


def head_text(m, after):
    """The head of the members `after` it, up to the tag: its lines and their tag."""
    body = "Orvath checkpoint head 1\nmade %d %s\n" % (m["made"], m["stamp"])
    for n in after:
        if n["type"] == "tag":
            break
        size = n["size"] if n["type"] == "zeros" else len(member_bytes(n))
        body += "member %d %s\n" % (size, n["name"])
    mac = hmac.new(bytes.fromhex(m["key"]), body.encode(), hashlib.sha256).hexdigest()
    return body + "tag " + mac + "\n"


def make(out, spec, key_hex=None):
    members = json.loads(spec)
    for i, m in enumerate(members):
        if m["type"] == "head":
            members[i] = {"name": m["name"], "type": "text", "text": head_text(m, members[i + 1:])}
    if key_hex and not any(m["type"] == "tag" for m in members):
        members.append({"name": "checkpoint.tag", "type": "tag"})
    mac = hmac.new(bytes.fromhex(key_hex), digestmod=hashlib.sha256) if key_hex else None
    with tarfile.open(out, mode="w:bz2") as tar:
        for m in members:
            info = tarfile.TarInfo(m["name"])
            if m["type"] == "tag":
                data = m["text"].encode() if "text" in m else (mac.hexdigest() + "\n").encode()
                info.size = len(data)
                tar.addfile(info, io.BytesIO(data))
                continue
            if m["type"] == "zeros":
                info.size = m["size"]
                tar.addfile(info, io.BufferedReader(Zeros(m["size"]), 1 << 20))
                if mac:
                    tag_account(mac, m["name"], b"0", "", m["size"], zero_chunks(m["size"]))
                continue
            data = member_bytes(m)
            if m["type"] in ("file", "text"):
                info.size = len(data)
            else:
                info.type = {"symlink": tarfile.SYMTYPE, "hardlink": tarfile.LNKTYPE,
                             "dir": tarfile.DIRTYPE}[m["type"]]
                info.linkname = m.get("link", "")
            if mac:
                tag_account(mac, m["name"], KINDS[m["type"]], info.linkname, len(data), [data])
            tar.addfile(info, io.BytesIO(data) if m["type"] in ("file", "text") else None)


if __name__ == "__main__":
    if sys.argv[1] == "list":
        list_members(sys.argv[2])
    else:
        make(sys.argv[2], sys.argv[3], sys.argv[4] if len(sys.argv) > 4 else None)
