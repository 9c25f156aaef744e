#!/usr/bin/python3
"""The generated parts of the front ends' pages (docs/frontends/*.md).

    doc_tables.py --build DIR [--docs DIR] (--write | --check) [--only a,b]

A page marks each generated part with a pair of comment lines:

    <!-- generated: flags qynetp -->        the program's flags (its --help)
    <!-- generated: ops qynetp -->          the types its converter registry holds
    <!-- generated: usage tensor_dumper --> the program's help as printed
    ...
    <!-- end generated -->

--write rewrites every such part from the programs of the build DIR;
--check compares them and exits 1, naming each part that differs, when the
committed page no longer matches what the build's programs and registries
print. --only limits both to the named programs (the others are left as
they are): a build without a front end leaves its parts unchecked.
"""
import argparse
import difflib
import os
import re
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BEGIN = re.compile(r"^<!-- generated: (flags|ops|usage) ([a-z_0-9]+) -->$")
END = "<!-- end generated -->"

# What each program is asked for its flags: the gflags programs list their
# own flags with --help; qynetd, qynetc and qynetu print their whole table
# with --HELP.
HELP_ARGS = {"qynetd": ["--HELP"], "qynetc": ["--HELP"], "qynetu": ["--HELP"]}

# How each registry is listed: a program of the build and its arguments.
OP_LISTS = {
    "qynetp": ["bin/qynetp", "--mode=4"],
    "qynett": ["bin/qynett", "--mode=4"],
    "qypaddle": ["bin/qypaddle_list_ops"],
    "qynetd": ["bin/qynetd", "--show_qylayer"],
    "qynetu": ["bin/qynetu_list_ops"],
}

# The graph language's calls that set up, compile or query a session
# rather than add an operator.
QYLANG_SESSION = {
    "init", "deinit", "set_mode", "set_quantize_mode", "compile", "compile_with_check",
    "compile_with_check_py", "add_output", "save_jmodel", "trace", "is_compile_en",
    "is_compute_en", "dtype_name", "get_dtype_sign", "get_scalar_value", "is_interger",
    "check_divop_support_float32", "check_error_inplace", "check_subop_res_sign",
    "check_symQuantZP",
}


def run(build, argv, env=None):
    """Standard output of a build program (its standard error dropped)."""
    path = os.path.join(build, argv[0])
    if not os.access(path, os.X_OK):
        raise SystemExit("doc_tables: %s is not built" % path)
    full = dict(os.environ)
    full.update(env or {})
    full.setdefault("TF_CPP_MIN_LOG_LEVEL", "3")
    done = subprocess.run([path] + argv[1:], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          cwd=build, env=full, timeout=300)
    if done.returncode != 0:
        raise SystemExit("doc_tables: %s ended with status %d" % (" ".join(argv), done.returncode))
    return done.stdout.decode()


def cell(text):
    return text.replace("|", "\\|").strip()


def gflags_rows(text):
    """(name, type, default, meaning) of each flag of gflags' help layout."""
    rows, entry = [], None
    for line in text.splitlines():
        if line.startswith("    -"):
            if entry:
                rows.append(entry)
            entry = line.strip()
        elif entry is not None and line.startswith("      "):
            entry += " " + line.strip()
        elif entry is not None:
            rows.append(entry)
            entry = None
    if entry:
        rows.append(entry)
    out = []
    for e in rows:
        m = re.match(r"^-(\S+) \((.*)\) type: (\S+) default: (.*)$", e)
        if not m:
            raise SystemExit("doc_tables: unexpected flag line: " + e)
        out.append((m.group(1), m.group(3), m.group(4), m.group(2)))
    return out


def table_rows(text):
    """(name, '', default, meaning) of each option of the fixed help tables."""
    rows, last = [], None
    for line in text.splitlines():
        m = re.match(r"^(-{1,2}[A-Za-z_0-9]+(?:, -[A-Za-z])?)\s*:\s*(.*)$", line)
        if m:
            last = [m.group(1), m.group(2).strip()]
            rows.append(last)
        elif last is not None and line.startswith("    ") and line.strip():
            last[1] += " " + line.strip()
    out = []
    for name, meaning in rows:
        default = ""
        d = re.search(r"\(?\s*[Dd]efault:\s*(.*?)\.?\)?\s*$", meaning)
        if d:
            default = d.group(1).strip()
            meaning = meaning[:d.start()].rstrip(" .,") + "."
        out.append((name, "", default, meaning))
    return out


def flags_part(build, program):
    text = run(build, ["bin/" + program] + HELP_ARGS.get(program, ["--help"]))
    gflags = "    -" in text and "type: " in text
    rows = gflags_rows(text) if gflags else table_rows(text)
    asked = " ".join([program] + HELP_ARGS.get(program, ["--help"]))
    lines = ["`%s` lists these (%d flags):" % (asked, len(rows)), ""]
    if gflags:
        lines += ["| flag | type | default | meaning |", "|---|---|---|---|"]
        lines += ["| `--%s` | %s | %s | %s |" % (n, t, cell(d) if d else "", cell(m))
                  for n, t, d, m in rows]
    else:
        lines += ["| option | default | meaning |", "|---|---|---|"]
        lines += ["| `%s` | %s | %s |" % (n, cell(d), cell(m)) for n, _, d, m in rows]
    return lines


def usage_part(build, program):
    text = run(build, ["bin/" + program, "--help"])
    text = text.replace(os.path.join(build, "bin", program), program)
    return ["```text"] + text.rstrip("\n").splitlines() + ["```"]


def grid(names, columns):
    """Names in name order, down the columns of a table."""
    names = sorted(names)
    rows = (len(names) + columns - 1) // columns
    lines = ["|" + " |" * columns, "|" + "---|" * columns]
    for r in range(rows):
        cells = []
        for c in range(columns):
            i = c * rows + r
            cells.append("`%s`" % names[i] if i < len(names) else "")
        lines.append("| " + " | ".join(cells) + " |")
    return lines


def qylang_part(build):
    code = ("import _qylang as q\n"
            "for n in sorted(dir(q)):\n"
            "    f = getattr(q, n)\n"
            "    if n[0].islower() and callable(f) and not isinstance(f, type):\n"
            "        print(n + '\\t' + (f.__doc__ or '').split('\\n')[0])\n")
    env = dict(os.environ)
    env["PYTHONPATH"] = os.path.join(build, "python")
    done = subprocess.run(["/usr/bin/python3", "-c", code], stdout=subprocess.PIPE, env=env,
                          timeout=300)
    if done.returncode != 0:
        raise SystemExit("doc_tables: the _qylang module of %s does not load" % build)
    ops, session = [], []
    for line in done.stdout.decode().splitlines():
        name, sig = line.split("\t", 1)
        sig = re.sub(r"_qylang\.", "", sig)
        sig = re.sub(r"<(\w+) object at 0x[0-9a-f]+>", r"\1()", sig)  # a default's address
        (session if name in QYLANG_SESSION else ops).append((name, sig))
    lines = ["%d operators (the module's calls that add a layer):" % len(ops), "",
             "| operator | call |", "|---|---|"]
    lines += ["| `%s` | `%s` |" % (n, cell(s)) for n, s in ops]
    lines += ["", "%d session calls:" % len(session), "", "| call | signature |", "|---|---|"]
    lines += ["| `%s` | `%s` |" % (n, cell(s)) for n, s in session]
    return lines


def ops_part(build, program):
    if program == "qylang":
        return qylang_part(build)
    names = [n.strip() for n in run(build, OP_LISTS[program]).splitlines() if n.strip()]
    if len(set(names)) != len(names):
        raise SystemExit("doc_tables: %s lists a type twice" % program)
    if program == "qynetp":
        spaces = {}
        for n in names:
            space, _, op = n.partition("::")
            spaces.setdefault(space, []).append(op)
        lines = ["%d TorchScript node kinds, by namespace:" % len(names)]
        for space in sorted(spaces):
            lines += ["", "`%s::` (%d):" % (space, len(spaces[space])), ""]
            lines += grid(spaces[space], 6)
        return lines
    return ["%d types:" % len(names), ""] + grid(names, 6 if len(names) > 30 else 4)


def part(build, kind, program):
    if kind == "flags":
        return flags_part(build, program)
    if kind == "usage":
        return usage_part(build, program)
    return ops_part(build, program)


def regenerate(path, build, only):
    """The page with its generated parts made again, and the parts' names."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    out, names, i = [], [], 0
    while i < len(lines):
        m = BEGIN.match(lines[i])
        out.append(lines[i])
        i += 1
        if not m:
            continue
        j = i
        while j < len(lines) and lines[j] != END:
            j += 1
        if j == len(lines):
            raise SystemExit("doc_tables: %s: %s has no end line" % (path, lines[i - 1]))
        kind, program = m.group(1), m.group(2)
        if only is None or program in only:
            out += part(build, kind, program)
            names.append("%s %s" % (kind, program))
        else:
            out += lines[i:j]
        out.append(END)
        i = j + 1
    return "\n".join(out), names


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--docs", default=os.path.join(ROOT, "docs", "frontends"))
    ap.add_argument("--only", default=None)
    mode = ap.add_mutually_exclusive_group(required=True)
    mode.add_argument("--write", action="store_true")
    mode.add_argument("--check", action="store_true")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    only = None if args.only is None else set(p for p in args.only.split(",") if p)
    pages = sorted(os.path.join(args.docs, p) for p in os.listdir(args.docs) if p.endswith(".md"))
    stale = []
    for page in pages:
        with open(page, encoding="utf-8") as f:
            old = f.read()
        new, names = regenerate(page, build, only)
        if new == old:
            continue
        if args.write:
            with open(page, "w", encoding="utf-8") as f:
                f.write(new)
            print("doc_tables: rewrote " + os.path.relpath(page, ROOT))
        else:
            stale.append(page)
            sys.stdout.writelines(difflib.unified_diff(
                old.splitlines(True), new.splitlines(True), page, page + " (generated)", n=1))
    if stale:
        print("doc_tables: %d page(s) differ from what the build's programs print; run "
              "`cmake --build build --target doc_tables` and commit them: %s"
              % (len(stale), ", ".join(os.path.relpath(p, ROOT) for p in stale)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
