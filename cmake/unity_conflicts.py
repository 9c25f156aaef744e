#!/usr/bin/env python3
# Plans the unity groups of one target's sources. A source stays alone when
# it defines a macro it does not undefine, or when it or a header it includes
# names the file being compiled (__BASE_FILE__, __COUNTER__), which a unity
# unit would change. The other sources are put in groups of at most <batch>,
# where two sources never share a group when
#  - both define one name at file scope (file-local or not, a namespace
#    alias or an enumerator included);
#  - one defines a file-local name, or uses a name as a macro would expand
#    it, that a header included by the other defines;
#  - they include two different headers that define one name;
#  - they include different headers that define one macro differently, or
#    make different file-scope using-directives (which reach every later
#    source of the unit).
# Joined otherwise, sources could fail to compile or, worse, pick up another
# file's overload or macro silently. Headers are those under the given
# folders, followed through their quoted includes by file name.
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
    # A library's export mark (class QYLANG_API Tensor) is not the name.
    re.compile(r'^(?:struct|class|enum(?:\s+class)?|union)\s+'
               r'(?:[A-Z][A-Z0-9_]*_(?:API|EXPORT)\s+)?(\w+)'),
    re.compile(r'^using\s+(\w+)\s*='),
    re.compile(r'^(?:static\s+)?(?:constexpr|const)\s+[\w:<>]+\s+(\w+)\s*[=\[{(]'),
    re.compile(r'^(?:static\s+)?[\w:<>]+\s+(\w+)\s*(?:=|\[|;)'),
    re.compile(r'^typedef\s+.*?(\w+)\s*;'),
]
SKIP = {'if', 'for', 'while', 'switch', 'operator', 'main', 'TEST', 'TEST_F', 'TEST_P',
        'INSTANTIATE_TEST_SUITE_P', 'TYPED_TEST'}


def quoted_includes(text):
    return set(os.path.basename(h) for h in re.findall(r'^#include\s+"([^"]+)"', text, re.M))


RAW_STRING = re.compile(r'R"([^()\\\s]{0,16})\((.*?)\)\1"', re.S)


def statement_from(lines, i):
    """The statement that starts on lines[i], up to its ';' (at most 40 lines),
    with bracketed parts (initialisers, arguments) removed."""
    text = ' '.join(lines[i:i + 40])
    text = re.sub(r'"(?:[^"\\]|\\.)*"', '""', text)
    while True:
        shorter = re.sub(r'\([^()]*\)|\{[^{}]*\}', '', text)
        if shorter == text:
            break
        text = shorter
    return text.split(';')[0]


def defined_names(text):
    """(name, is_local) of every definition at file scope (column 0); the
    contents of raw string literals (embedded scripts) are not code. A
    variable statement gives every name it declares, an unscoped enum its
    enumerators."""
    text = RAW_STRING.sub('""', text)
    lines = text.split('\n')
    out = []
    anon = 0
    for i, line in enumerate(lines):
        if re.match(r'^namespace\s*\{', line):
            anon += 1
            continue
        if anon and re.match(r'^\}\s*//\s*namespace\s*$', line):
            anon -= 1
            continue
        if not line or line[0] in ' \t/#}{':
            continue
        is_local = anon > 0 or line.startswith('static ')
        m = re.match(r'^namespace\s+(\w+)\s*=', line)
        if m:
            out.append((m.group(1), anon > 0))
            continue
        if line.startswith(('namespace', 'return', 'extern "C"')):
            continue
        m = re.match(r'^(?:typedef\s+)?enum(\s+(?:class|struct)\b)?[^;{]*\{', line)
        if m and not m.group(1):
            body = ' '.join(lines[i:i + 200])
            body = body[body.index('{') + 1:]
            body = body[:body.index('}')] if '}' in body else body
            body = re.sub(r'//[^\n]*', '', body)
            for e in re.findall(r'(?:^|,)\s*(\w+)', re.sub(r'=[^,]*', '', body)):
                out.append((e, is_local))
        if re.match(r'^(?:static\s+|inline\s+|constexpr\s+|const\s+|thread_local\s+)*'
                    r'[\w:<>]+(?:\s*<[^;=]*>)?[\s\*&]+(?:const\s+)?\w+\s*(?:=|\[|\{|,|;)', line):
            stmt = statement_from(lines, i)
            for n in re.findall(r'(\w+)\s*(?:=|\[|,|$)', stmt):
                if n not in SKIP:
                    out.append((n, is_local))
        for p in PATTERNS:
            m = p.match(line)
            if m:
                n = m.group(1)
                if n not in SKIP:
                    out.append((n, is_local))
                break
    return [(n, is_local) for n, is_local in out if not n[0].isdigit()]


header_defs = collections.defaultdict(set)
header_macros = collections.defaultdict(set)
header_includes = {}
# Headers whose expansions name the file being compiled (__BASE_FILE__): in a
# unity unit that is the unit, not the source.
base_file_headers = set()
header_paths = collections.defaultdict(set)
macro_bodies = collections.defaultdict(set)
macro_headers = collections.defaultdict(set)
for d in header_dirs:
    for base, _, names in os.walk(d):
        for n in names:
            if n.endswith(('.h', '.hpp')):
                path = os.path.join(base, n)
                text = open(path, errors='replace').read()
                header_paths[n].add(path)
                header_includes[path] = quoted_includes(text)
                if re.search(r'__BASE_FILE__|__COUNTER__', text):
                    base_file_headers.add(path)
                header_defs[path].update(name for name, _ in defined_names(text))
                for m in re.finditer(r'^#define\s+(\w+)(.*)$', text, re.M):
                    header_defs[path].add(m.group(1))
                    header_macros[path].add(m.group(1))
                    macro_bodies[m.group(1)].add(m.group(2).strip())
                    macro_headers[m.group(1)].add(n)


def headers_reached(text):
    """Headers under the given folders that a source includes, directly or
    through other such headers (matched by file name)."""
    seen = set()
    todo = list(quoted_includes(text))
    while todo:
        for path in header_paths.get(todo.pop(), ()):
            if path not in seen:
                seen.add(path)
                todo.extend(header_includes[path])
    return seen


# Headers that define a macro another header defines differently.
clashing = set()
for name, bodies in macro_bodies.items():
    if len(bodies) > 1 and len(macro_headers[name]) > 1:
        clashing.update(macro_headers[name])

owners = collections.defaultdict(set)
local = collections.defaultdict(set)
reached = {}
words = {}
alone = set()
for f in files:
    text = open(f, errors='replace').read()
    words[f] = set(re.findall(r'\w+', text))
    macros = set(re.findall(r'^#define\s+(\w+)', text, re.M))
    if macros - set(re.findall(r'^#undef\s+(\w+)', text, re.M)):
        alone.add(f)
    reached[f] = headers_reached(text)
    if re.search(r'__BASE_FILE__|__COUNTER__', text) or reached[f] & base_file_headers:
        alone.add(f)
    for name, is_local in defined_names(text):
        owners[name].add(f)
        if is_local:
            local[f].add(name)
# A file-local name that a header also defines: the file shares no group with
# another source that includes that header (whose uses of the name could
# pick up the file's definition).
conflicts = collections.defaultdict(set)
for f, names in local.items():
    for path, defs in header_defs.items():
        if not names & defs:
            continue
        for g in files:
            if g != f and path in reached[g]:
                conflicts[f].add(g)
                conflicts[g].add(f)
# Two headers that define one name (not a mere declaration of a type) may
# never meet in one unit: a source that includes one of them shares no group
# with a source that includes the other.
header_owners = collections.defaultdict(set)
for path in header_defs:
    text = RAW_STRING.sub('""', open(path, errors='replace').read())
    declared = set(re.findall(r'^(?:class|struct)\s+(\w+)\s*;', text, re.M))
    for name in header_defs[path] - header_macros[path] - declared:
        header_owners[name].add(path)
for name, paths in header_owners.items():
    if len(paths) < 2:
        continue
    for h1 in paths:
        for h2 in paths:
            if h1 == h2:
                continue
            for f in files:
                if h1 in reached[f] and h2 not in reached[f]:
                    for g in files:
                        if h2 in reached[g] and h1 not in reached[g]:
                            conflicts[f].add(g)
                            conflicts[g].add(f)
# A name of a file that a header defines as a macro, where the file does not
# include that header: no group with a source that includes it.
for f in files:
    for path, macros in header_macros.items():
        if path in reached[f] or not words[f] & macros:
            continue
        for g in files:
            if g != f and path in reached[g]:
                conflicts[f].add(g)
                conflicts[g].add(f)
# Sources that define one name at file scope stay in different groups.
for n, fs in owners.items():
    if len(fs) > 1:
        for f in fs:
            conflicts[f].update(fs - {f})
keyed = collections.defaultdict(list)
for f in files:
    if f in alone:
        print('- ' + os.path.relpath(f, root))
        continue
    text = open(f, errors='replace').read()
    included = quoted_includes(text)
    directives = set(re.findall(r'^using\s+namespace\s+([\w:]+)\s*;', text, re.M))
    keyed[(tuple(sorted(included & clashing)), tuple(sorted(directives)))].append(f)
count = 0
grouped = 0
for key in sorted(keyed):
    groups = []
    for f in keyed[key]:
        for g in groups:
            if len(g) < batch and not (conflicts[f] & set(g)):
                g.append(f)
                break
        else:
            groups.append([f])
    for g in groups:
        if len(g) == 1:
            print('- ' + os.path.relpath(g[0], root))
            continue
        for f in g:
            print('u%d %s' % (count, os.path.relpath(f, root)))
        count += 1
        grouped += len(g)
print('%d sources, %d compiled on their own, %d unity groups' % (len(files), len(files) - grouped, count),
      file=sys.stderr)
