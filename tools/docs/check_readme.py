#!/usr/bin/python3
"""Checks that what README.md and the guides name exists as written.

    check_readme.py --build DIR [--readme PAGE ...] [--only programs]

(the pages: README.md, docs/testing.md, docs/ARCHITECTURE.md and
docs/frontends/*.md unless named)

- every link to a file of the tree ([..](docs/testing.md), relative to the
  page) and every path of
  the tree in a code span or a command (scripts/compile-resnet18.sh,
  qylang/examples/convnet.py, docs/frontends/) exists;
- `build/<x>` names something the build DIR holds, `install/bin/<p>` a
  program the build makes;
- in every command (the shell blocks and the code spans), a program of the
  tool chain is followed only by flags its help lists, a Python script of
  the tree only by options its source defines, and `bash <script>` names a
  script of the tree.

--only names the programs whose help is asked (a build without a front
end leaves its flags unchecked; its paths are still checked). Prints one
line per fault and exits 1 when there is one.
"""
import argparse
import glob
import os
import re
import shlex
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PROGRAMS = ["qynetp", "qynett", "qypaddle", "qynetd", "qynetu", "qynetc", "calibrator",
            "tensor_dumper", "jmodel2text", "qy_convnet_check"]
HELP_ARGS = {"qynetd": ["--HELP"], "qynetc": ["--HELP"], "qynetu": ["--HELP"]}
# Words of a command that are not flags of the program: shell syntax.
SHELL_WORDS = {"&&", "||", "|", ";", ">", "2>&1"}


def top_dirs():
    return {d for d in os.listdir(ROOT)
            if os.path.isdir(os.path.join(ROOT, d)) and not d.startswith(".")
            and d not in ("build", "install")}


def program_flags(build, program):
    path = os.path.join(build, "bin", program)
    done = subprocess.run([path] + HELP_ARGS.get(program, ["--help"]), stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, cwd=build, timeout=120)
    text = done.stdout.decode(errors="replace")
    flags = set(re.findall(r"^\s*-{1,2}([A-Za-z_][A-Za-z_0-9]*)", text, re.M))
    flags |= set(re.findall(r", -([A-Za-z])\b", text))
    for usage in re.findall(r"^[Uu]sage:.*$", text, re.M):
        flags |= set(re.findall(r"--([A-Za-z_][A-Za-z_0-9-]*)", usage))
    # The help flags themselves.
    flags |= {"help", "h", "HELP"}
    return flags


def script_options(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    return set(re.findall(r"[\"'](--[A-Za-z_][A-Za-z_0-9-]*)[\"']", text))


def commands(text):
    """Each command of the shell blocks (continuations joined), and each code span."""
    out = []
    for block in re.findall(r"```(?:sh|bash|shell)\n(.*?)```", text, re.S):
        joined = re.sub(r"\\\n\s*", " ", block)
        for line in joined.splitlines():
            line = re.sub(r"(^|\s)#.*$", "", line).strip()
            if line:
                out.append(line)
    prose = re.sub(r"```.*?```", "", text, flags=re.S)
    out += re.findall(r"`([^`\n]+)`", prose)
    return out


def check_page(page, build, asked, flags_of):
    """The faults of one page and the number of paths it names."""
    with open(page, encoding="utf-8") as f:
        text = f.read()
    faults = []
    dirs = top_dirs()
    here = os.path.dirname(os.path.abspath(page))

    def exists_in_tree(path):
        return os.path.exists(os.path.join(ROOT, path.rstrip("/")))

    # Links to files of the tree, relative to the page.
    for target in re.findall(r"\]\(([^)#\s]+)(?:#[^)]*)?\)", text):
        if re.match(r"^[a-z]+://", target):
            continue
        if not os.path.exists(os.path.join(here, target.rstrip("/"))):
            faults.append("link to a missing file: " + target)

    checked_paths = set()

    def check_path(word):
        word = word.strip("\"'(),;:")
        if "<" in word or "*" in word or "$" in word or "=" in word:
            return
        first = word.split("/", 1)[0]
        if word in checked_paths or "/" not in word:
            return
        checked_paths.add(word)
        if first in dirs:
            if not exists_in_tree(word):
                faults.append("path not in the tree: " + word)
        elif first == "build":
            if not os.path.exists(os.path.join(build, word.split("/", 1)[1].rstrip("/"))):
                faults.append("not in the build: " + word)
        elif first == "install" and word.startswith("install/bin/"):
            if not os.path.exists(os.path.join(build, "bin", word[len("install/bin/"):])):
                faults.append("no such program is built: " + word)

    for cmd in commands(text):
        try:
            words = shlex.split(cmd, comments=False)
        except ValueError:
            words = cmd.split()
        for w in words:
            check_path(w.split("=", 1)[1] if w.startswith("--") and "=" in w else w)
        # Split at shell separators; check each simple command.
        simple, current = [], []
        for w in words:
            if w in SHELL_WORDS:
                simple.append(current)
                current = []
            else:
                current.append(w)
        simple.append(current)
        for part in simple:
            while part and re.match(r"^[A-Z_][A-Z_0-9]*=", part[0]):
                part = part[1:]  # VAR=value before the command
            if not part:
                continue
            head = part[0]
            if head == "bash" and len(part) > 1:
                if not exists_in_tree(part[1]):
                    faults.append("no such script: " + part[1])
                continue
            if re.search(r"python3?$", head) and len(part) > 1 and part[1].endswith(".py"):
                script = os.path.join(ROOT, part[1])
                if not os.path.exists(script):
                    continue  # reported as a path
                known = script_options(script)
                for w in part[2:]:
                    opt = w.split("=", 1)[0]
                    if opt.startswith("--") and opt not in known:
                        faults.append("%s has no option %s (in: %s)" % (part[1], opt, cmd))
                continue
            program = os.path.basename(head)
            if program not in PROGRAMS or program not in asked:
                continue
            if program not in flags_of:
                flags_of[program] = program_flags(build, program)
            for w in part[1:]:
                m = re.match(r"^-{1,2}([A-Za-z_][A-Za-z_0-9]*)", w)
                if m and m.group(1) not in flags_of[program]:
                    faults.append("%s has no flag %s (in: %s)" % (program, w.split("=")[0], cmd))
    return faults, len(checked_paths)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--readme", nargs="+", default=None,
                    help="pages (default: README.md, docs/testing.md, docs/ARCHITECTURE.md, "
                         "docs/frontends/*.md)")
    ap.add_argument("--only", default=",".join(PROGRAMS))
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    asked = set(p for p in args.only.split(",") if p) | {"qy_convnet_check"}
    pages = args.readme or [os.path.join(ROOT, "README.md"), os.path.join(ROOT, "docs", "testing.md"),
                            os.path.join(ROOT, "docs", "ARCHITECTURE.md")] + \
        sorted(glob.glob(os.path.join(ROOT, "docs", "frontends", "*.md")))
    flags_of, faults, paths = {}, [], 0
    for page in pages:
        found, count = check_page(page, build, asked, flags_of)
        faults += ["%s: %s" % (os.path.relpath(page, ROOT), f) for f in found]
        paths += count
    for f in faults:
        print("check_readme: " + f)
    if not faults:
        print("check_readme: %d pages, %d paths and the flags of %d programs checked"
              % (len(pages), paths, len(flags_of)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
