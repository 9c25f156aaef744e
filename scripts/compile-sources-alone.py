#!/usr/bin/env python3
"""Checks that every source a unity build compiles in a batch compiles alone.

A unity unit includes several sources one after the other, so a source that
misses an include can build there on what an earlier source included, and
break the default (non-unity) build and an editor's per-file build. The build
compiles every other source alone already, and the first source of each
unit too (nothing precedes it there); this parses each later source of a
batch on its own with its batch's own command (compiler, flags, precompiled
header), with -fsyntax-only: the parse is where a missing declaration shows,
and code generation, which the batch did, is not repeated.

  compile-sources-alone.py BUILD_DIR [JOBS]

BUILD_DIR is a Ninja unity build (QY_UNITY_BUILD=ON), built (its generated
headers and precompiled headers are used). Prints each failing source with
the compiler's messages and exits 1 if any fails.
"""
import json
import os
import re
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

UNITY_UNIT = re.compile(r"/CMakeFiles/[^/]+\.dir/Unity/unity_[^/]*\.cxx$")
INCLUDED_SOURCE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def alone_commands(build_dir):
    """(source, directory, argv) for each source of each unity unit."""
    # Ninja's own list, not compile_commands.json: it keeps the compiler
    # launchers (the test code's compiler is chosen by one).
    entries = json.loads(subprocess.run(["ninja", "-C", build_dir, "-t", "compdb"],
                                        check=True, stdout=subprocess.PIPE, text=True).stdout)
    for entry in entries:
        unit = entry["file"]
        if not UNITY_UNIT.search(unit):
            continue
        argv = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
        # The unit's own output and dependency file are dropped: a parse
        # writes nothing.
        base, i = [], 0
        while i < len(argv):
            arg = argv[i]
            if arg in ("-o", "-MF", "-MT", "-MQ"):
                i += 2
                continue
            if arg in ("-c", "-MD", "-MMD") or arg == unit:
                i += 1
                continue
            base.append(arg)
            i += 1
        with open(unit) as f:
            sources = INCLUDED_SOURCE.findall(f.read())
        if not sources:
            sys.exit(f"compile-sources-alone: no sources in {unit}")
        # The unit's first source follows only CMake's header comment: the
        # build compiled it alone already, with this very command.
        for source in sources[1:]:
            yield source, entry["directory"], base + ["-fsyntax-only", source]


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    build_dir = sys.argv[1]
    jobs = int(sys.argv[2]) if len(sys.argv) == 3 else os.cpu_count()
    commands = list(alone_commands(build_dir))
    if not commands:
        sys.exit(f"compile-sources-alone: {build_dir} has no unity units (QY_UNITY_BUILD off?)")

    # A parse has nothing to cache.
    env = dict(os.environ, CCACHE_DISABLE="1")

    def run(command):
        source, directory, argv = command
        done = subprocess.run(argv, cwd=directory, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, env=env)
        return source, done.returncode, done.stdout

    failed = []
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        for source, status, output in pool.map(run, commands):
            if status != 0:
                failed.append(source)
                print(f"compile-sources-alone: {source} does not compile alone:\n{output}",
                      flush=True)
    if failed:
        print(f"compile-sources-alone: {len(failed)} of {len(commands)} sources do not compile alone")
        return 1
    print(f"compile-sources-alone: all {len(commands)} batched sources after their unit's first "
          "compile alone")
    return 0


if __name__ == "__main__":
    sys.exit(main())
