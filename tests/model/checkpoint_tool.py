#!/usr/bin/env python3
"""Reads and makes checkpoint archives independently of the program.

  checkpoint_tool.py list CHECKPOINT
      Undoes the line encoding (each line: MD5 hex digest of the piece, its Base64
      text, CR LF), checks every digest and prints the tar members as JSON:
      [{"name", "type", "md5"}], in archive order.
  checkpoint_tool.py make OUT SPEC_JSON
      Writes a bzip2 tar archive OUT (not line-encoded) from a JSON list of members:
      {"name", "type": "file"|"symlink"|"hardlink"|"dir", "source" (file), "link"}.
"""
import base64
import hashlib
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
                entry["md5"] = hashlib.md5(tar.extractfile(m).read()).hexdigest()
            members.append(entry)
    print(json.dumps(members))


def make(out, spec):
    with tarfile.open(out, mode="w:bz2") as tar:
        for m in json.loads(spec):
            info = tarfile.TarInfo(m["name"])
            if m["type"] == "file":
                with open(m["source"], "rb") as f:
                    data = f.read()
                info.size = len(data)
                tar.addfile(info, io.BytesIO(data))
                continue
            info.type = {"symlink": tarfile.SYMTYPE, "hardlink": tarfile.LNKTYPE,
                         "dir": tarfile.DIRTYPE}[m["type"]]
            info.linkname = m.get("link", "")
            tar.addfile(info)


if __name__ == "__main__":
    if sys.argv[1] == "list":
        list_members(sys.argv[2])
    else:
        make(sys.argv[2], sys.argv[3])
