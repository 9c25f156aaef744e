#!/usr/bin/env python3
# Lists the sources of one target that must stay out of its unity units:
# every file that defines a macro it does not undefine, and every file whose
# file-local names (static, or in an anonymous namespace: functions, types,
# aliases, constants) are also defined by another source of the target or by
# a header under the given include folders. Joined into one unit, such files
# could fail to compile or, worse, pick up another file's overload or macro
# silently.
# The other sources are put in unity groups of at most <batch> sources;
# where headers define one macro in different ways, only sources that
# include the same such headers share a group.
#   unity_conflicts.py <batch> <source root> <source>... [-- <header folder>...]
# Prints "<group> <path>" per source of a group and "- <path>" per source
# compiled on its own (paths relative to the root); a summary on stderr.
import collections
import os
import re
import sys

args = sys.argv[1:]
batch = int(args[0])
root = args[1]
rest = args[2:]
header_dirs = []
if '--' in rest:
    i = rest.index('--')
    header_dirs = rest[i + 1:]
    rest = rest[:i]
files = sorted(rest)

PATTERNS = [
    re.compile(r'^(?:static\s+|inline\s+|constexpr\s+|const\s+|template\s*<[^>]*>\s*)*'
               r'[\w:<>,\*&\s]+?[\s\*&](\w+)\s*\('),
    re.compile(r'^(?:struct|class|enum(?:\s+class)?|union)\s+(\w+)'),
    re.compile(r'^using\s+(\w+)\s*='),
    re.compile(r'^(?:static\s+)?(?:constexpr|const)\s+[\w:<>]+\s+(\w+)\s*[=\[{(]'),
    re.compile(r'^(?:static\s+)?[\w:<>]+\s+(\w+)\s*(?:=|\[|;)'),
    re.compile(r'^typedef\s+.*?(\w+)\s*;'),
]
SKIP = {'if', 'for', 'while', 'switch', 'operator', 'main', 'TEST', 'TEST_F', 'TEST_P',
        'INSTANTIATE_TEST_SUITE_P', 'TYPED_TEST'}


def defined_names(text):
    """(name, is_local) of every definition at file scope (column 0)."""
    out = []
    anon = 0
    for line in text.split('\n'):
        if re.match(r'^namespace\s*\{', line):
            anon += 1
            continue
        if anon and re.match(r'^\}\s*//\s*namespace\s*$', line):
            anon -= 1
            continue
        if not line or line[0] in ' \t/#}{':
            continue
        if line.startswith(('namespace', 'return', 'extern "C"')):
            continue
        for p in PATTERNS:
            m = p.match(line)
            if m:
                n = m.group(1)
                if n not in SKIP:
                    out.append((n, anon > 0 or line.startswith('static ')))
                break
    return out


header_names = set()
macro_bodies = collections.defaultdict(set)
macro_headers = collections.defaultdict(set)
for d in header_dirs:
    for base, _, names in os.walk(d):
        for n in names:
            if n.endswith(('.h', '.hpp')):
                text = open(os.path.join(base, n), errors='replace').read()
                header_names.update(name for name, _ in defined_names(text))
                for m in re.finditer(r'^#define\s+(\w+)(.*)$', text, re.M):
                    header_names.add(m.group(1))
                    macro_bodies[m.group(1)].add(m.group(2).strip())
                    macro_headers[m.group(1)].add(n)
# Headers that define a macro another header defines differently.
clashing = set()
for name, bodies in macro_bodies.items():
    if len(bodies) > 1 and len(macro_headers[name]) > 1:
        clashing.update(macro_headers[name])

owners = collections.defaultdict(set)
local = collections.defaultdict(set)
alone = set()
for f in files:
    text = open(f, errors='replace').read()
    macros = set(re.findall(r'^#define\s+(\w+)', text, re.M))
    if macros - set(re.findall(r'^#undef\s+(\w+)', text, re.M)):
        alone.add(f)
    for name, is_local in defined_names(text):
        owners[name].add(f)
        if is_local:
            local[f].add(name)
for f, names in local.items():
    for n in names:
        if len(owners[n]) > 1 or n in header_names:
            alone.add(f)
            print('# %s: %s' % (os.path.relpath(f, root), n), file=sys.stderr)
groups = collections.defaultdict(list)
for f in files:
    if f in alone:
        print('- ' + os.path.relpath(f, root))
        continue
    text = open(f, errors='replace').read()
    included = set(os.path.basename(h) for h in re.findall(r'^#include\s+"([^"]+)"', text, re.M))
    groups[tuple(sorted(included & clashing))].append(f)
count = 0
for key in sorted(groups):
    members = groups[key]
    for i in range(0, len(members), batch):
        for f in members[i:i + batch]:
            print('u%d %s' % (count, os.path.relpath(f, root)))
        count += 1
print('%d sources, %d compiled on their own, %d unity groups' % (len(files), len(alone), count),
      file=sys.stderr)
