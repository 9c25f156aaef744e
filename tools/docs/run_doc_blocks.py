#!/usr/bin/python3
"""Runs a page's command blocks and compares what they print with the page.

    run_doc_blocks.py --build DIR --page PAGE [--list]

A shell block (```sh) followed by a text block (```text), with at most a
sentence between them that ends in "ends with" or "prints", is a command and
its output as the page shows it. Each such command runs as written, with
bash -e, in a fresh folder that holds the tree's folders (`build` is DIR), so
that what it writes stays there; every line of the text block must then
stand in its output, in the page's order (a line "..." stands for any lines).
Commands that build or install (`bash scripts/...`, `install/...`, cmake)
are left to the scripts' own tests. A command that needs what this machine
lacks (a framework venv, Debian's darknet) is skipped: the run exits 77 when
it skipped every command of the page. Prints one line per difference and
exits 1 when there is one.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LEFT_TO_SCRIPTS = re.compile(r"(^|\s)(bash\s+scripts/|install/|cmake\s)")
OUTPUT_CUE = re.compile(r"(ends with|prints)\s*:?\s*$")


def blocks_of(path):
    """(language, first line number, lines, prose before) of each fenced block."""
    lines = open(path, encoding="utf-8").read().split("\n")
    found, prose, i = [], [], 0
    while i < len(lines):
        m = re.match(r"^```(\w*)\s*$", lines[i])
        if not m:
            prose.append(lines[i])
            i += 1
            continue
        j = i + 1
        while j < len(lines) and not lines[j].startswith("```"):
            j += 1
        found.append((m.group(1), i + 1, lines[i + 1:j], prose))
        prose = []
        i = j + 1
    return found


def commands_of(path):
    """(line, command lines, expected lines) of each command with its output."""
    blocks = blocks_of(path)
    pairs = []
    for prev, cur in zip(blocks, blocks[1:]):
        if prev[0] != "sh" or cur[0] != "text":
            continue
        between = " ".join(line.strip() for line in cur[3] if line.strip())
        if between and (len(between) > 400 or not OUTPUT_CUE.search(between)):
            continue
        pairs.append((prev[1], prev[2], [line.strip() for line in cur[2] if line.strip()]))
    return pairs


def missing_needs(command):
    """What the command needs and this machine lacks, or None."""
    for path in re.findall(r"(?:~|/)[\w./-]+", command):
        full = os.path.expanduser(path)
        if full.startswith(("/usr/share/", os.path.expanduser("~/"))) and not os.path.exists(full):
            return full
    return None


def in_order(expected, output):
    """The first expected line that does not stand in `output` in order."""
    lines = output.split("\n")
    at = 0
    for want in expected:
        if want == "...":
            continue
        while at < len(lines) and want not in lines[at]:
            at += 1
        if at == len(lines):
            return want
        at += 1
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--page", required=True)
    parser.add_argument("--list", action="store_true")
    args = parser.parse_args()
    page = os.path.join(ROOT, args.page)
    faults, ran, skipped = 0, 0, 0
    for line, command, expected in commands_of(page):
        text = "\n".join(command)
        where = f"{args.page}:{line}"
        if LEFT_TO_SCRIPTS.search(text):
            continue
        lack = missing_needs(text)
        if args.list:
            print(where, "(skipped: no " + lack + ")" if lack else "")
            continue
        if lack:
            print(f"{where}: skipped, this machine has no {lack}")
            skipped += 1
            continue
        ran += 1
        with tempfile.TemporaryDirectory(prefix="docblock.") as work:
            for entry in os.listdir(ROOT):
                if entry.startswith(".") or entry == "build":
                    continue
                os.symlink(os.path.join(ROOT, entry), os.path.join(work, entry))
            os.symlink(os.path.abspath(args.build), os.path.join(work, "build"))
            env = dict(os.environ, TMPDIR=work)
            run = subprocess.run(["bash", "-e", "-c", text], cwd=work, env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 stdin=subprocess.DEVNULL)
            output = run.stdout.decode("utf-8", "replace")
        if run.returncode != 0:
            faults += 1
            tail = "\n".join(output.rstrip().split("\n")[-5:])
            print(f"{where}: the command ends with status {run.returncode}:\n{tail}")
            continue
        lost = in_order(expected, output)
        if lost is not None:
            faults += 1
            print(f"{where}: the page shows a line the command does not print (in this order): "
                  f"{lost}")
    if args.list:
        return 0
    if faults:
        return 1
    if ran == 0 and skipped > 0:
        return 77
    print(f"{args.page}: {ran} command(s) print what the page shows")
    return 0


if __name__ == "__main__":
    sys.exit(main())
