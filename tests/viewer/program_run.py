#!/usr/bin/env python3
"""Runs pravik-image headless, as CTest does, and checks its exit status and lines.

usage: program_run.py PROGRAM [checks] -- ARGUMENTS...

The program runs offscreen with PV_NOUPDATE=1 in a private tree of its own:
HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_STATE_HOME,
XDG_RUNTIME_DIR and TMPDIR. PV_LANG and QT_SCALE_FACTOR come from the caller.
In ARGUMENTS and in the paths of the checks, {work} stands for a private
folder for the run's outputs, {fixtures} for the fixtures folder given by
--fixtures-from (less --without, with --cut, --swap and --fifo applied), {config} and
{data} for the run's XDG_CONFIG_HOME and XDG_DATA_HOME, {empty} for nothing.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile


def parse():
    p = argparse.ArgumentParser()
    p.add_argument("program")
    p.add_argument("--status", type=int, required=True, help="the exit status")
    p.add_argument("--line", action="append", default=[], help="a line of standard output, exactly")
    p.add_argument("--prefix", action="append", default=[], help="a line that begins so and goes on")
    p.add_argument("--ok-lines", type=int, help='this many "  ok   " lines and no "  FAIL " line')
    p.add_argument("--only-lines", action="store_true", help="standard output is the --line lines, in order")
    p.add_argument("--tmp-empty", action="store_true", help="nothing is left in TMPDIR")
    p.add_argument("--fixtures-from", help="the fixtures folder")
    p.add_argument("--without", action="append", default=[], help="a fixture left out of {fixtures}")
    p.add_argument("--cut", action="append", default=[], metavar="NAME:BYTES",
                   help="a fixture of {fixtures} cut to its first BYTES bytes (after --swap)")
    p.add_argument("--swap", action="append", default=[], metavar="NAME:OTHER",
                   help="a fixture of {fixtures} holding the bytes of OTHER (of the fixtures folder)")
    p.add_argument("--fifo", action="append", default=[], help="a fixture of {fixtures} replaced by a FIFO")
    p.add_argument("--fail-with", action="append", default=[], metavar="NAME|TEXT",
                   help='a "  FAIL NAME " line whose detail holds TEXT')
    p.add_argument("--plain-file", action="append", default=[], help="a regular file made before the run")
    p.add_argument("--headless", action="store_true",
                   help="no QT_QPA_PLATFORM, DISPLAY or WAYLAND_DISPLAY in the environment")
    p.add_argument("--display", help="DISPLAY set to this, with no QT_QPA_PLATFORM or WAYLAND_DISPLAY")
    p.add_argument("--orientation", action="append", default=[], metavar="NAME:N",
                   help="a JPEG fixture of {fixtures} whose camera orientation is made N (after --swap)")
    p.add_argument("--shot", help='the "shot:" line names this file, its size and more than 10000 bytes')
    p.add_argument("--png", action="append", default=[], help="a PNG file of more than 10000 bytes")
    p.add_argument("--absent", action="append", default=[], help="a path that does not exist after the run")
    argv = sys.argv[1:]
    cut = argv.index("--") if "--" in argv else len(argv)
    a = p.parse_args(argv[:cut])
    a.arguments = argv[cut + 1:]
    return a


def private_tree(root, headless, display=None):
    env = dict(os.environ)
    for var, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                     ("XDG_CACHE_HOME", "cache"), ("XDG_STATE_HOME", "state"),
                     ("XDG_RUNTIME_DIR", "runtime"), ("TMPDIR", "tmp")):
        path = os.path.join(root, sub)
        os.mkdir(path, 0o700)
        env[var] = path
    env["QT_QPA_PLATFORM"] = "offscreen"
    if headless or display:
        for var in ("QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(var, None)
    if display:
        env["DISPLAY"] = display
    env["PV_NOUPDATE"] = "1"
    env.setdefault("PV_LANG", "ko")
    return env


def set_orientation(path, value):
    """Rewrites the orientation entry (tag 0x0112) of the JPEG's first IFD in place."""
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        at = data.index(b"Exif\0\0") + 6
        order = "big" if data[at:at + 2] == b"MM" else "little"
        ifd = at + int.from_bytes(data[at + 4:at + 8], order)
        for i in range(int.from_bytes(data[ifd:ifd + 2], order)):
            entry = ifd + 2 + 12 * i
            if int.from_bytes(data[entry:entry + 2], order) == 0x0112:
                data[entry + 8:entry + 10] = value.to_bytes(2, order)
                f.seek(0)
                f.write(data)
                return
    raise SystemExit("no orientation entry in %s" % path)


def fixtures(a, root):
    if not a.fixtures_from:
        return ""
    if not (a.without or a.cut or a.swap or a.orientation or a.fifo):
        return a.fixtures_from
    folder = os.path.join(root, "fixtures")
    os.mkdir(folder)
    for name in os.listdir(a.fixtures_from):
        if name not in a.without:
            shutil.copy(os.path.join(a.fixtures_from, name), folder)
    for spec in a.swap:
        name, other = spec.split(":", 1)
        shutil.copy(os.path.join(a.fixtures_from, other), os.path.join(folder, name))
    for spec in a.cut:
        name, size = spec.rsplit(":", 1)
        with open(os.path.join(folder, name), "r+b") as f:
            f.truncate(int(size))
    for spec in a.orientation:
        name, value = spec.rsplit(":", 1)
        set_orientation(os.path.join(folder, name), int(value))
    for name in a.fifo:
        os.remove(os.path.join(folder, name))
        os.mkfifo(os.path.join(folder, name))
    return folder


def shot_problems(path, lines):
    shots = [m for m in (re.fullmatch(r"shot: (.*) (\d+)x(\d+) (\d+)B", l) for l in lines) if m]
    if len(shots) != 1:
        return ["expected one shot line, found %d" % len(shots)]
    m = shots[0]
    size = os.path.getsize(path) if os.path.exists(path) else -1
    problems = []
    if m.group(1) != path:
        problems.append("the shot line names %r, not %r" % (m.group(1), path))
    if int(m.group(4)) != size or size <= 10000:
        problems.append("the shot line says %sB, the file has %d bytes" % (m.group(4), size))
    return problems


def png_problems(path):
    if not os.path.isfile(path):
        return ["no file %s" % path]
    with open(path, "rb") as f:
        signature = f.read(8)
    size = os.path.getsize(path)
    if signature != b"\x89PNG\r\n\x1a\n" or size <= 10000:
        return ["%s is not a PNG of more than 10000 bytes (%d bytes)" % (path, size)]
    return []


def check(a, status, lines, env, shot, names):
    problems = []
    if status != a.status:
        problems.append("exit status %d, expected %d" % (status, a.status))
    problems += ["missing line %r" % l for l in a.line if l not in lines]
    for spec in a.fail_with:
        name, text = spec.split("|", 1)
        if not any(l.startswith("  FAIL %s " % name) and text in l[len(name) + 8:] for l in lines):
            problems.append("no FAIL line of %r that says %r" % (name, text))
    for pre in a.prefix:
        if not any(l.startswith(pre) and len(l) > len(pre) for l in lines):
            problems.append("no line begins with %r and goes on" % pre)
    if a.only_lines and lines != a.line:
        problems.append("standard output is not exactly the expected lines")
    if a.ok_lines is not None:
        oks = sum(l.startswith("  ok   ") for l in lines)
        fails = sum(l.startswith("  FAIL ") for l in lines)
        if oks != a.ok_lines or fails:
            problems.append("%d ok lines and %d FAIL lines, expected %d and 0" % (oks, fails, a.ok_lines))
    if a.tmp_empty and os.listdir(env["TMPDIR"]):
        problems.append("left in TMPDIR: %s" % ", ".join(sorted(os.listdir(env["TMPDIR"]))))
    if a.shot:
        problems += shot_problems(shot, lines)
    for path in a.png:
        problems += png_problems(path.format(**names))
    problems += ["%s exists" % p.format(**names) for p in a.absent if os.path.lexists(p.format(**names))]
    return problems


def main():
    a = parse()
    root = tempfile.mkdtemp(prefix="pv-program-")
    try:
        env = private_tree(root, a.headless, a.display)
        work = os.path.join(root, "work")
        os.mkdir(work)
        names = {"work": work, "fixtures": fixtures(a, root), "config": env["XDG_CONFIG_HOME"],
                 "data": env["XDG_DATA_HOME"], "empty": ""}
        for path in a.plain_file:
            open(path.format(**names), "w").close()
        args = [s.format(**names) for s in a.arguments]
        run = subprocess.run([a.program] + args, env=env, capture_output=True, timeout=300)
        out = run.stdout.decode("utf-8", "replace")
        problems = check(a, run.returncode, out.splitlines(), env, a.shot and a.shot.format(**names), names)
        if problems:
            sys.stdout.write("$ %s %s\n%s" % (a.program, " ".join(args), out))
            sys.stdout.write(run.stderr.decode("utf-8", "replace"))
            sys.stdout.write("".join("FAILED: %s\n" % p for p in problems))
            return 1
        return 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
