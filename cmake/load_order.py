#!/usr/bin/env python3
"""Load order of a program's shared libraries, chosen for a fast start.

A program that loads a framework (libtorch, Darknet with OpenCV) loads close
to 300 libraries, and the loader resolves each of their ~130 thousand symbol
references by walking the global search list, which is the breadth-first
order of DT_NEEDED, until a library defines the name. Many large libraries
refer mostly to their own symbols and sit deep in that list, so most of the
start-up time is spent in those walks.

  load_order.py order PROBE OUT    writes a linker response file that names
                                   every library PROBE loads, in a new order
  load_order.py check PROBE PROG [ARG...]
                                   checks that PROG and PROBE, run with ARG,
                                   bind every symbol reference of the program
                                   and its libraries to the same definition

PROBE is the program itself, built and linked the same way but for the
order, so that it loads the libraries the program would, in the order the
program would without the response file.
The new order never changes which library a name resolves to: for every
name defined by several libraries, the library that defines it first in
PROBE's order stays ahead of the others (and for versioned names, all of
the definers keep their order). Within that rule, the libraries that
receive the most references come first.
"""
import collections
import os
import re
import struct
import subprocess
import sys
import tempfile

SHT_DYNSYM, SHT_RELA, SHT_DYNAMIC, SHT_GNU_VERSYM = 11, 4, 6, 0x6FFFFFFF
DT_NEEDED, DT_SONAME = 1, 14
STB_LOCAL = 0
STV_DEFAULT = 0
# Relocation types that are resolved without a symbol lookup.
R_X86_64_RELATIVE, R_X86_64_IRELATIVE, R_X86_64_NONE = 8, 37, 0


class Elf:
    """The dynamic symbols, relocations and SONAME of one ELF64 library."""

    def __init__(self, path):
        with open(path, 'rb') as f:
            data = f.read()
        if data[:4] != b'\x7fELF' or data[4] != 2 or data[5] != 1:
            raise ValueError(f'{path}: not a little-endian ELF64 file')
        shoff, = struct.unpack_from('<Q', data, 0x28)
        shentsize, shnum = struct.unpack_from('<HH', data, 0x3A)
        sections = [struct.unpack_from('<IIQQQQIIQQ', data, shoff + i * shentsize)
                    for i in range(shnum)]
        self.soname = None
        self.defined = {}    # name -> versioned (bool)
        self.lookups = []    # names of the symbol references that need a lookup
        dynsym = versym = None
        for sh in sections:
            if sh[1] == SHT_DYNSYM:
                dynsym = sh
            elif sh[1] == SHT_GNU_VERSYM:
                versym = sh
        if dynsym is None:
            # Its names would be missing from the rule below.
            raise ValueError(f'{path}: no dynamic symbol table in the section headers')
        strtab = sections[dynsym[6]]
        strs = data[strtab[4]:strtab[4] + strtab[5]]

        def name_at(off):
            return strs[off:strs.index(b'\0', off)].decode('latin-1')

        count = dynsym[5] // 24
        versions = (struct.unpack_from(f'<{count}H', data, versym[4]) if versym else [1] * count)
        names = []
        for i in range(count):
            st_name, st_info, st_other, st_shndx = struct.unpack_from('<IBBH', data, dynsym[4] + 24 * i)
            name = name_at(st_name)
            bind = st_info >> 4
            names.append((name, bind != STB_LOCAL and (st_other & 3) == STV_DEFAULT))
            if st_shndx != 0 and bind != STB_LOCAL and (st_other & 3) in (0, 3) and name:
                self.defined[name] = self.defined.get(name, False) or (versions[i] & 0x7FFF) > 1
        for sh in sections:
            if sh[1] == SHT_RELA and sections[sh[6]] is dynsym:
                for _, info, _ in struct.iter_unpack('<QQq', data[sh[4]:sh[4] + sh[5]]):
                    kind, index = info & 0xFFFFFFFF, info >> 32
                    if index and kind not in (R_X86_64_RELATIVE, R_X86_64_IRELATIVE, R_X86_64_NONE):
                        name, looked_up = names[index]
                        if looked_up:
                            self.lookups.append(name)
            elif sh[1] == SHT_DYNAMIC:
                link = sections[sh[6]]
                for tag, val in struct.iter_unpack('<qQ', data[sh[4]:sh[4] + sh[5]]):
                    if tag == DT_SONAME:
                        off = link[4] + val
                        self.soname = data[off:data.index(b'\0', off)].decode()
                    elif tag == 0:
                        break


def loaded_libraries(probe):
    """The libraries the probe loads, in the loader's order (ldd lists the link map)."""
    out = subprocess.run(['ldd', probe], check=True, capture_output=True, text=True).stdout
    paths = []
    for line in out.splitlines():
        # "name => path (address)", and the loader itself as "path (address)"
        # (the vDSO, which is not searched, has no file).
        m = re.match(r'\s*(?:\S+ => )?(/\S+) \(0x', line)
        if m:
            paths.append(os.path.realpath(m.group(1)))
        elif 'not found' in line:
            raise SystemExit(f'load_order.py: {probe}: {line.strip()}')
    return paths


def choose_order(paths):
    libs = {p: Elf(p) for p in paths}
    pos = {p: i for i, p in enumerate(paths)}
    definers = collections.defaultdict(list)
    versioned = set()
    for p in paths:
        for name, has_version in libs[p].defined.items():
            definers[name].append(p)
            if has_version:
                versioned.add(name)
    # Which library must stay ahead of which.
    preds = collections.defaultdict(set)
    for name, ds in definers.items():
        if len(ds) < 2:
            continue
        if name in versioned:
            for a, b in zip(ds, ds[1:]):
                preds[b].add(a)
        else:
            for b in ds[1:]:
                preds[b].add(ds[0])
    # How many references each library receives.
    weight = collections.Counter()
    for p in paths:
        for name in libs[p].lookups:
            ds = definers.get(name)
            if ds:
                weight[ds[0]] += 1
    ancestors = {}
    for p in paths:  # every edge goes from an earlier to a later library
        a = set()
        for q in preds[p]:
            a.add(q)
            a |= ancestors[q]
        ancestors[p] = a
    # Greedy by density: each step places the library (with those that must
    # precede it) whose references per placed library are the most.
    order, placed = [], set()
    while len(placed) < len(paths):
        best, best_group = -1.0, None
        for p in paths:
            if p in placed:
                continue
            group = [q for q in ancestors[p] if q not in placed] + [p]
            density = sum(weight[q] for q in group) / len(group)
            if density > best:
                best, best_group = density, group
        for q in sorted(best_group, key=pos.get):
            order.append(q)
            placed.add(q)
    return [(p, libs[p].soname) for p in order]


def write_order(probe, out):
    lines = ['--push-state', '--no-as-needed']
    try:
        order = choose_order(loaded_libraries(probe))
        # A library without a SONAME would be recorded by its path: the
        # loader finds it through the others as before.
        lines += [p for p, soname in order if soname]
    except (OSError, ValueError, subprocess.CalledProcessError, SystemExit) as e:
        # Only the start is slower: the program links as it would without.
        print(f'load_order.py: warning: {probe}: no load order chosen ({e})', file=sys.stderr)
    lines.append('--pop-state')
    tmp = out + '.tmp'
    with open(tmp, 'w') as f:
        f.write('\n'.join(lines) + '\n')
    os.replace(tmp, out)


BINDING = re.compile(r"binding file (\S+) \[\d+\] to (\S+) \[\d+\]: (\w+) symbol `([^']*)'(?: \[([^\]]*)\])?")


def bindings(cmd):
    """Every symbol binding of the program and the libraries it loads (all
    bound at start); the program itself is named PROGRAM."""
    with tempfile.TemporaryDirectory() as d:
        env = dict(os.environ, LD_DEBUG='bindings', LD_BIND_NOW='1', LD_DEBUG_OUTPUT=os.path.join(d, 'b'))
        subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        program = os.path.realpath(cmd[0])
        real = {}
        found = set()
        for name in os.listdir(d):
            with open(os.path.join(d, name), errors='replace') as f:
                for line in f:
                    m = BINDING.search(line)
                    if m:
                        b = [real.get(f) or real.setdefault(f, os.path.realpath(f)) for f in m.groups()[:2]]
                        b = [('PROGRAM' if f == program else f) for f in b]
                        found.add(tuple(b) + m.groups()[2:])
        return found


def check(probe, cmd):
    before, after = bindings([probe] + cmd[1:]), bindings(cmd)
    if not before or not after:
        print('load_order.py: no bindings recorded', file=sys.stderr)
        return 1
    changed = sorted(before ^ after)
    for b in changed[:20]:
        print(('-' if b in before else '+') + ' %s -> %s: %s %s %s' % b, file=sys.stderr)
    print(f'{len(before)} bindings compared, {len(changed)} differ')
    return 1 if changed else 0


if __name__ == '__main__':
    if len(sys.argv) == 4 and sys.argv[1] == 'order':
        write_order(sys.argv[2], sys.argv[3])
    elif len(sys.argv) >= 4 and sys.argv[1] == 'check':
        sys.exit(check(sys.argv[2], sys.argv[3:]))
    else:
        sys.exit(__doc__)
