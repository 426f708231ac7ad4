#!/usr/bin/python3
"""Fixtures for the update tests, made at test time.

  update_fixtures.py archive OUT SPEC_JSON [--kind zstd|gzip|plain|zip] [--subst NAME=VALUE]...
      writes an archive from a list of entries, in the order given:
        {"name": "...", "type": "dir|file|link|hardlink|chr|fifo",
         "mode": 493, "text": "...", "random": N, "zeros": N, "target": "..."}
      Names and targets are UTF-8; "\\udcff" in the JSON stands for the byte
      0xFF. "$NAME" in a name or target is replaced by --subst.
  update_fixtures.py sign KEY.pem FILE OUT
      writes the base64 Ed25519 signature of FILE's bytes and a line feed.
"""

import base64
import io
import json
import os
import subprocess
import sys
import tarfile
import zipfile

from cryptography.hazmat.primitives import serialization

TYPES = {"dir": tarfile.DIRTYPE, "file": tarfile.REGTYPE, "link": tarfile.SYMTYPE,
         "hardlink": tarfile.LNKTYPE, "chr": tarfile.CHRTYPE, "fifo": tarfile.FIFOTYPE}


def payload(e):
    if "text" in e:
        return e["text"].encode()
    if "random" in e:
        return os.urandom(e["random"])
    return bytes(e.get("zeros", 0))


def tar_bytes(entries, subst):
    def fill(s):
        for k, v in subst.items():
            s = s.replace("$" + k, v)
        return s

    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.GNU_FORMAT,
                      encoding="utf-8", errors="surrogateescape") as tar:
        for e in entries:
            info = tarfile.TarInfo(fill(e["name"]))
            info.type = TYPES[e.get("type", "file")]
            info.mode = e.get("mode", 0o755 if info.type == tarfile.DIRTYPE else 0o644)
            info.mtime = 0
            data = None
            if info.type in (tarfile.SYMTYPE, tarfile.LNKTYPE):
                info.linkname = fill(e["target"])
                info.mode = e.get("mode", 0o777)
            elif info.type == tarfile.REGTYPE:
                data = payload(e)
                info.size = len(data)
            tar.addfile(info, io.BytesIO(data) if data is not None else None)
    return out.getvalue()


def archive(out, spec, kind, subst):
    entries = json.loads(spec)
    raw = tar_bytes(entries, subst)
    if kind == "plain":
        data = raw
    elif kind == "gzip":
        import gzip
        data = gzip.compress(raw)
    elif kind == "zip":
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w") as z:
            z.writestr("Pravik Image.app/bin/pravik-image", b"x")
        data = buf.getvalue()
    else:
        data = subprocess.run(["zstd", "-q", "-c"], input=raw, stdout=subprocess.PIPE, check=True).stdout
    with open(out, "wb") as f:
        f.write(data)


def sign(key_path, path, out):
    with open(key_path, "rb") as f:
        key = serialization.load_pem_private_key(f.read(), password=None)
    with open(path, "rb") as f:
        sig = key.sign(f.read())
    with open(out, "wb") as f:
        f.write(base64.b64encode(sig) + b"\n")


def main():
    args = sys.argv[1:]
    if args[0] == "archive":
        kind, subst, rest = "zstd", {}, []
        i = 1
        while i < len(args):
            if args[i] == "--kind":
                kind = args[i + 1]
                i += 2
            elif args[i] == "--subst":
                k, v = args[i + 1].split("=", 1)
                subst[k] = v
                i += 2
            else:
                rest.append(args[i])
                i += 1
        archive(rest[0], rest[1], kind, subst)
    elif args[0] == "sign":
        sign(args[1], args[2], args[3])
    else:
        sys.exit("unknown command " + args[0])


if __name__ == "__main__":
    main()
