#!/usr/bin/env python3
"""Turns the PO files into the constant translation tables.

Refuses (exit 1, with every problem listed) any pack that would break what the
lookup relies on: the key set of the template, strict byte order, no empty
translation, the printf conversions of each key in order, tabs, mnemonics,
line feeds and leading spaces kept.
"""
import argparse
import os
import re
import sys

# code, Windows primary id, Windows exact ids, font face, right to left
LOCALES = [
    ("ko", 0x0012, [], "Malgun Gothic", False),
    ("en", 0x0009, [], "Segoe UI", False),
    ("ja", 0x0011, [], "Yu Gothic UI", False),
    ("zh-cn", 0x0004, [], "Microsoft YaHei UI", False),
    ("zh-tw", 0x0004, [0x0404, 0x0C04, 0x1404], "Microsoft JhengHei UI", False),
    ("de", 0x0007, [], "Segoe UI", False),
    ("fr", 0x000C, [], "Segoe UI", False),
    ("es", 0x000A, [], "Segoe UI", False),
    ("nl", 0x0013, [], "Segoe UI", False),
    ("ru", 0x0019, [], "Segoe UI", False),
    ("ms", 0x003E, [], "Segoe UI", False),
    ("vi", 0x002A, [], "Segoe UI", False),
    ("nb", 0x0014, [], "Segoe UI", False),
    ("sv", 0x001D, [], "Segoe UI", False),
    ("sk", 0x001B, [], "Segoe UI", False),
    ("ar", 0x0001, [], "Segoe UI", True),
    ("uk", 0x0022, [], "Segoe UI", False),
    ("it", 0x0010, [], "Segoe UI", False),
    ("id", 0x0021, [], "Segoe UI", False),
    ("cs", 0x0005, [], "Segoe UI", False),
    ("th", 0x001E, [], "Leelawadee UI", False),
    ("tr", 0x001F, [], "Segoe UI", False),
    ("fa", 0x0029, [], "Segoe UI", True),
    ("pt", 0x0016, [], "Segoe UI", False),
    ("pl", 0x0015, [], "Segoe UI", False),
    ("hi", 0x0039, [], "Nirmala UI", False),
]

CONVERSION = re.compile(
    r"%(?:%|[-+ #0]*(?:\d+|\*)?(?:\.(?:\d+|\*))?(?:hh|h|ll|l|L|z|j|t)?[diouxXeEfFgGaAcspn])")

ESCAPES = {"n": "\n", "t": "\t", "\\": "\\", '"': '"', "r": "\r", "a": "\a",
           "b": "\b", "f": "\f", "v": "\v"}


def unquote(text, where):
    if len(text) < 2 or text[0] != '"' or text[-1] != '"':
        raise ValueError(f"{where}: expected a quoted string")
    body, out, i = text[1:-1], [], 0
    while i < len(body):
        c = body[i]
        if c == "\\":
            i += 1
            if i >= len(body):
                raise ValueError(f"{where}: dangling backslash")
            e = body[i]
            if e in ESCAPES:
                out.append(ESCAPES[e])
            elif e in "01234567":
                j = i
                while j < len(body) and j < i + 3 and body[j] in "01234567":
                    j += 1
                out.append(chr(int(body[i:j], 8)))
                i = j - 1
            else:
                raise ValueError(f"{where}: unknown escape \\{e}")
        else:
            out.append(c)
        i += 1
    return "".join(out)


def parse_po(path):
    """Returns a list of entries: dict(ctx, id, str, flags, line)."""
    entries, cur, field = [], None, None

    def flush():
        if cur is not None and "id" in cur:
            entries.append(cur)

    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for n, raw in enumerate(lines, 1):
        line = raw.strip()
        where = f"{path}:{n}"
        if not line:
            continue
        if line.startswith("#,"):
            if cur is not None and "id" in cur:
                flush()
                cur = None
            cur = cur or {"flags": set(), "line": n}
            cur["flags"].update(x.strip() for x in line[2:].split(","))
            continue
        if line.startswith("#"):
            continue
        m = re.match(r"^(msgctxt|msgid|msgid_plural|msgstr(?:\[\d+\])?)\s+(.*)$", line)
        if m:
            key, rest = m.group(1), m.group(2)
            if key in ("msgctxt", "msgid") and cur is not None and "str" in cur:
                flush()
                cur = None
            if cur is None:
                cur = {"flags": set(), "line": n}
            if key == "msgid_plural" or key.startswith("msgstr["):
                raise ValueError(f"{where}: plural forms are not used")
            field = {"msgctxt": "ctx", "msgid": "id", "msgstr": "str"}[key]
            cur[field] = unquote(rest, where)
            continue
        if line.startswith('"') and cur is not None and field:
            cur[field] += unquote(line, where)
            continue
        raise ValueError(f"{where}: cannot read this line")
    flush()
    return entries


def key_of(entry):
    if "ctx" in entry:
        return entry["ctx"] + "\x04" + entry["id"]
    return entry["id"]


def conversions(text):
    return [c for c in CONVERSION.findall(text) if c != "%%"]


def leading_spaces(text):
    return len(text) - len(text.lstrip(" "))


def check_pair(key, dst, formatted=True):
    problems = []
    if not dst:
        return ["empty translation"]
    # A no-c-format text is never handed to printf, so a bare '%' in it is text.
    if formatted and conversions(key) != conversions(dst):
        problems.append(f"conversions {conversions(dst)} differ from the key's {conversions(key)}")
    if "\t" in key and "\t" not in dst:
        problems.append("the key's tab is missing")
    elif "\t" in key and key.rsplit("\t", 1)[1] != dst.rsplit("\t", 1)[1]:
        problems.append("the accelerator after the tab differs from the key's")
    if "&" in key and not re.search(r"&[^&\s]", dst.replace("&&", "")):
        problems.append("the mnemonic '&' marks no character")
    if "&" in key and "&" not in dst:
        problems.append("the key's mnemonic '&' is missing")
    if key.count("\n") != dst.count("\n"):
        problems.append(f"{dst.count(chr(10))} line feeds where the key has {key.count(chr(10))}")
    if key.endswith("\n") != dst.endswith("\n"):
        problems.append("a final line feed differs from the key's")
    if leading_spaces(key) != leading_spaces(dst):
        problems.append("leading spaces differ from the key's")
    return problems


def c_literal(text):
    out = ['"']
    for b in text.encode("utf-8"):
        if b == 0x22:
            out.append('\\"')
        elif b == 0x5C:
            out.append("\\\\")
        elif b < 0x20 or b == 0x7F:
            out.append("\\%03o" % b)
        elif b == 0x3F:  # keep "??" sequences harmless for any compiler
            out.append("\\077")
        else:
            out.append(chr(b) if b < 0x80 else None)
            if b >= 0x80:
                out[-1] = "\\%03o" % b
    out.append('"')
    return "".join(out)


def wide_literal(text):
    return "L" + c_literal(text)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pot", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("po", nargs="*")
    args = ap.parse_args()

    template = [key_of(e) for e in parse_po(args.pot) if key_of(e)]
    keys = sorted(set(template), key=lambda k: k.encode("utf-8"))
    if len(keys) != len(template):
        sys.exit(f"{args.pot}: a key occurs twice")

    codes = [c for c, *_ in LOCALES]
    packs, problems = {}, []
    for path in args.po:
        code = os.path.basename(path)[:-3].replace("_", "-")
        if code not in codes or code == "ko":
            problems.append(f"{path}: '{code}' is not a language of the table")
            continue
        entries = [e for e in parse_po(path) if key_of(e)]
        table = {}
        for e in entries:
            k = key_of(e)
            where = f"{path}:{e['line']}"
            if k in table:
                problems.append(f"{where}: key occurs twice: {k!r}")
            if "fuzzy" in e["flags"]:
                problems.append(f"{where}: fuzzy entry: {k!r}")
            if conversions(k) and "c-format" not in e["flags"]:
                problems.append(f"{where}: key with conversions lacks the c-format flag: {k!r}")
            if "%" in k and not conversions(k) and "no-c-format" not in e["flags"]:
                problems.append(f"{where}: key with a bare '%' lacks the no-c-format flag: {k!r}")
            table[k] = e.get("str", "")
            for p in check_pair(k, table[k], "no-c-format" not in e["flags"]):
                problems.append(f"{where}: {p}: {k!r}")
        missing = [k for k in keys if k not in table]
        extra = [k for k in table if k not in set(keys)]
        for k in missing:
            problems.append(f"{path}: missing key {k!r}")
        for k in extra:
            problems.append(f"{path}: key not in the template {k!r}")
        packs[code] = table

    if problems:
        for p in problems:
            print(p, file=sys.stderr)
        sys.exit(f"translation check failed: {len(problems)} problem(s)")

    src_names = {k: f"kKey{i}" for i, k in enumerate(keys)}
    out = ["// Generated from i18n/po by i18n/tools/po2tables.py; do not edit.",
           '#include "pvi18n_internal.h"', "", "namespace pvi18n_gen {", "namespace {"]
    for k in keys:
        out.append(f"const char {src_names[k]}[] = {c_literal(k)};")
    out.append("}  // namespace")
    for code in codes:
        if code not in packs:
            continue
        name = "kPack_" + code.replace("-", "_")
        out.append(f"extern const Pair {name}[{len(keys)}];")
        out.append(f"const Pair {name}[{len(keys)}] = {{")
        for k in keys:
            out.append(f"    {{{src_names[k]}, {c_literal(packs[code][k])}}},")
        out.append("};")
    out.append(f"const Locale kLocales[{len(LOCALES)}] = {{")
    for code, win, exact, font, rtl in LOCALES:
        ex = ", ".join(f"0x{x:04X}" for x in (exact + [0] * 5)[:5])
        if code in packs:
            pack = "kPack_" + code.replace("-", "_")
            count = len(keys)
        else:
            pack, count = "nullptr", 0
        out.append(f'    {{"{code}", 0x{win:04X}, {{{ex}}}, {wide_literal(font)}, '
                   f'{"true" if rtl else "false"}, {pack}, {count}}},')
    out.append("};")
    out.append(f"const size_t kLocaleCount = {len(LOCALES)};")
    out.append("}  // namespace pvi18n_gen")
    os.makedirs(os.path.dirname(args.out), exist_ok=True)
    tmp = args.out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")
    os.replace(tmp, args.out)


if __name__ == "__main__":
    try:
        main()
    except ValueError as err:
        sys.exit(str(err))
