#!/usr/bin/env python3
"""Writes the recording entry points of one stub backend from its row list.

  gen_stub_entries.py <rows file> <output .inc> [--omit SYMBOL]

A row is one exported entry of the outside backend:

  symbol[ -> ptr]: type, type, ...[; size K]

Types ("T xN" is N parameters of type T): i32 u32 u64 i64 f32 bool char u8 (by value), node and ptr (pointers
recorded by their bits), and ELEM[LEN], a pointer whose LEN elements the stub
also keeps (ELEM is i32, u32, u64, f32 or ptr; LEN is N, #K or N#K: N
elements, argument K's value, or N times it). "-> ptr" makes the entry
return the scripted result as a pointer. "; size K" marks the size query:
with a null node (the last parameter) and a non-null argument K, the entry
writes the scripted result to *K. --omit leaves one symbol out (for the
test of a backend that lacks an entry).
"""
import re
import sys

SCALARS = {
    "i32": "int32_t",
    "u32": "uint32_t",
    "u64": "uint64_t",
    "i64": "int64_t",
    "f32": "float",
    "bool": "bool",
    "char": "char",
    "u8": "uint8_t",
    "node": "void*",
    "ptr": "void*",
}
ELEM_SIZE = {"i32": 4, "u32": 4, "u64": 8, "f32": 4, "ptr": 8}
ROW = re.compile(r"^([A-Za-z_][A-Za-z0-9_]*)(\s*->\s*ptr)?\s*:(.*?)(;\s*size\s+(\d+))?$")
REPEAT = re.compile(r"^(\S+)\s+x(\d+)$")
ARRAY = re.compile(r"^(i32|u32|u64|f32|ptr)\[(\d*)(?:#(\d+))?\]$")


def fail(path, number, text):
    sys.exit(f"{path}:{number}: {text}")


def entry(path, number, line):
    m = ROW.match(line)
    if not m:
        fail(path, number, "not a row: " + line)
    symbol, returns_ptr, params, _, size_arg = m.groups()
    types = []
    for t in (params.split(",") if params.strip() else []):
        t = t.strip()
        r = REPEAT.match(t)
        types += [r.group(1)] * int(r.group(2)) if r else [t]
    decls, arrays = [], []
    for i, t in enumerate(types):
        if t in SCALARS:
            decls.append(f"{SCALARS[t]} a{i}")
            continue
        a = ARRAY.match(t)
        if not a:
            fail(path, number, f"unknown type {t!r} in {symbol}")
        elem, fixed, count_arg = a.groups()
        if count_arg is not None and int(count_arg) >= len(types):
            fail(path, number, f"count argument {count_arg} of {symbol} does not exist")
        fixed = int(fixed) if fixed else (1 if count_arg is not None else 0)
        if fixed == 0:
            fail(path, number, f"empty array {t!r} in {symbol}")
        decls.append(f"void* a{i}")
        count = f"count_of(a{count_arg}, {fixed})" if count_arg is not None else str(fixed)
        arrays.append(f"{{a{i}, {ELEM_SIZE[elem]}, {count}}}")
    args = "".join(f", a{i}" for i in range(len(types)))
    result = "void*" if returns_ptr else "void"
    # kernels issue their command here; encoders ("_gen_cmd") do in record()
    body = [f'  record("{symbol}"{args});']
    if not symbol.endswith("_gen_cmd"):
        body.append(f'  issue_command("{symbol}");')
    if arrays:
        body.append(f"  keep_arrays({{{', '.join(arrays)}}});")
    if size_arg is not None:
        k, last = int(size_arg), len(types) - 1
        if k >= last or types[last] != "node":
            fail(path, number, f"size query of {symbol} needs a size argument and a last node")
        body.append(f"  if (a{last} == nullptr && a{k} != nullptr) *static_cast<uint64_t*>(a{k}) = result<uint64_t>();")
    if returns_ptr:
        body.append("  return result<void*>();")
    return symbol, f"{result} {symbol}({', '.join(decls)}) {{\n" + "\n".join(body) + "\n}\n"


def main():
    if len(sys.argv) not in (3, 5) or (len(sys.argv) == 5 and sys.argv[3] != "--omit"):
        sys.exit(__doc__)
    path, out = sys.argv[1], sys.argv[2]
    omit = sys.argv[4] if len(sys.argv) == 5 else None
    seen, functions = set(), []
    with open(path) as rows:
        for number, line in enumerate(rows, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            symbol, text = entry(path, number, line)
            if symbol in seen:
                fail(path, number, f"{symbol} listed twice")
            seen.add(symbol)
            if symbol != omit:
                functions.append(text)
    if omit is not None and omit not in seen:
        sys.exit(f"{path}: --omit {omit}: no such row")
    with open(out, "w") as f:
        f.write(f"// Generated from {path.split('/')[-1]} by gen_stub_entries.py; do not edit.\n")
        f.write('extern "C" {\n\n')
        f.write("\n".join(functions))
        f.write('\n}  // extern "C"\n')


if __name__ == "__main__":
    main()
