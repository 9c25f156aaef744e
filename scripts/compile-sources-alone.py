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

With --clang CLANG++ every source is parsed by clang, through the launcher of
the test code (cmake/test_compiler.sh, which leaves out the flags only GCC
knows), and a unit's precompiled header is made once more by clang, with its
templates instantiated in it: a GCC precompiled header of a large framework
(TensorFlow's, libtorch's) takes about a second and a half to load in each
parse, clang's a fraction of that. The header holds what the build's own
precompiled header holds, which every source of the target includes first
in either build, so a source that misses an include still fails. Where clang
cannot make a unit's header, that unit's sources are parsed with the build's
own command.

  compile-sources-alone.py [--clang CLANG++] BUILD_DIR [JOBS]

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
import tempfile
from concurrent.futures import ThreadPoolExecutor

UNITY_UNIT = re.compile(r"/CMakeFiles/[^/]+\.dir/Unity/unity_[^/]*\.cxx$")
INCLUDED_SOURCE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
PCH_HEADER = "cmake_pch.hxx"
TEST_COMPILER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cmake",
                             "test_compiler.sh")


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


def with_clang(argv, clang):
    """argv run by clang through the test code's launcher."""
    # The build's launchers go first: the test code's (with its compiler)
    # and ccache; then the project's compiler, which the launcher replaces.
    if os.path.basename(argv[0]) == "test_compiler.sh":
        argv = argv[2:]
    if os.path.basename(argv[0]) == "ccache":
        argv = argv[1:]
    return [TEST_COMPILER, clang] + argv


def pch_header_at(argv):
    """Index of the precompiled header's path in argv (after -include), or None."""
    for i in range(len(argv) - 1):
        if argv[i] == "-include" and os.path.basename(argv[i + 1]) == PCH_HEADER:
            return i + 1
    return None


def clang_commands(commands, clang, scratch, jobs, env):
    """The commands parsed by clang, with clang's own precompiled headers."""
    originals = commands
    commands = [(source, directory, with_clang(argv, clang)) for source, directory, argv in commands]
    # One header per precompiled header of the build, made with the flags of
    # the first source that includes it (a target's sources share them).
    headers = {}
    for source, directory, argv in commands:
        at = pch_header_at(argv)
        if at is not None and argv[at] not in headers:
            folder = os.path.join(scratch, str(len(headers)))
            os.mkdir(folder)
            copy = os.path.join(folder, PCH_HEADER)
            with open(argv[at]) as f, open(copy, "w") as out:
                out.write(f.read())
            empty = os.path.join(folder, "empty.cxx")
            open(empty, "w").close()
            flags = argv[:at] + [copy] + [a for a in argv[at + 1:] if a not in ("-fsyntax-only", source)]
            make = flags + ["-fpch-instantiate-templates", "-x", "c++-header", "-o", copy + ".pch",
                            "-c", empty]
            headers[argv[at]] = (copy, directory, make)

    def make_header(item):
        original, (copy, directory, make) = item
        done = subprocess.run(make, cwd=directory, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, env=env)
        if done.returncode != 0:
            print(f"compile-sources-alone: clang cannot make the precompiled header of "
                  f"{original}; its sources are parsed with the build's own command:\n{done.stdout}",
                  flush=True)
            return original, None
        return original, copy

    with ThreadPoolExecutor(max_workers=jobs) as pool:
        made = dict(pool.map(make_header, headers.items()))
    result = []
    for (source, directory, argv), original in zip(commands, originals):
        at = pch_header_at(argv)
        if at is not None:
            if made[argv[at]] is None:
                result.append(original)
                continue
            argv = argv[:at] + [made[argv[at]]] + argv[at + 1:]
        result.append((source, directory, argv))
    return result


def main():
    args = sys.argv[1:]
    clang = None
    if len(args) >= 2 and args[0] == "--clang":
        clang, args = args[1], args[2:]
    if len(args) not in (1, 2):
        sys.exit(__doc__)
    build_dir = args[0]
    jobs = int(args[1]) if len(args) == 2 else os.cpu_count()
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
    with tempfile.TemporaryDirectory() as scratch:
        if clang:
            commands = clang_commands(commands, clang, scratch, jobs, env)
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
