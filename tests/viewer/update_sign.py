#!/usr/bin/python3
"""Signs files for the update tests, independently of the viewer's code.

update_sign.py KEY.pem FILE...   prints the base64 Ed25519 signature of
each file's bytes, one line per file, in order.
"""
import base64
import sys

from cryptography.hazmat.primitives.serialization import load_pem_private_key


def main():
    with open(sys.argv[1], "rb") as f:
        key = load_pem_private_key(f.read(), password=None)
    for name in sys.argv[2:]:
        with open(name, "rb") as f:
            print(base64.b64encode(key.sign(f.read())).decode("ascii"))


main()
