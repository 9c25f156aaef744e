#!/usr/bin/env python3
"""Writes recording kernels for every kernel of backend_kernels.h: each one
logs its name and arguments (through record_kernel_call) instead of running.
Usage: gen_recording_kernels.py <backend_kernels.h> <output.cpp>"""
import re
import sys

src = open(sys.argv[1]).read()
out = ['// Generated from backend_kernels.h: recording kernels of the entry tests.',
       '#include "backend_kernels.h"', '#include "recording_kernels.h"', '', 'extern "C" {']
# Rows of the api_ lists, and plain prototype lines of api_ kernels that left them.
for name in (re.findall(r'^\s*X\((api_\w+)\)', src, re.M)
             + re.findall(r'^(?:BACKEND_EXPORT )?void (api_\w+)\(', src, re.M)):
    if name.endswith('_local'):
        out.append(f'void {name}(const local_sec_info* sec, const local_tensor_spec* in, '
                   f'const local_tensor_spec* out, void* param) '
                   f'{{ record_api_call("{name}", sec, in, out, param); }}')
    else:
        out.append(f'void {name}(const local_tensor_spec* in, const local_tensor_spec* out, '
                   f'void* param) {{ record_api_call("{name}", nullptr, in, out, param); }}')
# Rows of the lists, and plain prototype lines of kernels that left them.
rows = [('void', n, p) for n, p in
        re.findall(r'^\s*X\((nodechip_\w+), \((.*)\)\)(?: \\)?$', src, re.M)]
# Plain prototypes, some with an integer result (the stand-in answers 0).
rows += re.findall(r'^(?:BACKEND_EXPORT )?(void|u?int32_t) (nodechip_\w+)\((.*)\);$', src, re.M)
for result, name, params in rows:
    names = [p.strip().split()[-1].lstrip('*') for p in params.split(',')]
    answer = '' if result == 'void' else ' return 0;'
    out.append(f'{result} {name}({params}) {{ record_kernel_call("{name}", '
               f'{", ".join(names)});{answer} }}')
out += ['}', '']
open(sys.argv[2], 'w').write('\n'.join(out))
