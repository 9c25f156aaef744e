// Unified convolution builders: the layer chain of each construction (the
// integer convolution, the rescaling layers, the zero-point moves, their
// names, data types, shifts and constants) and the coefficients handed to
// the layers, against a Python transcription of the builders' rules over
// one table of cases; and the fatal checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "builders_fixture.h"
#include "graph/qycompiler_layer_params.h"
#include "layers/qycompiler_layer_type.h"
#include "qycompiler_if_unified_datatype.h"
#include "unified_chain_text.h"

namespace {

using namespace qycompiler;
using qytest::chain_text;
using qytest::read_text;

// Parameters and operands of each case, and the layers and coefficients
// the builder must add ("<case>.chain").
const char kChainOracle[] = R"PY(
# Transcription of the unified convolution, fully connected and
# deconvolution builders: for each case its parameters, operands, and the
# layers and coefficients the builder must add.
import math
import numpy as np


def f32(x):
    return float(np.float32(x))


def derive(s, ceil):
    inv = np.float32(1.0) / np.float32(s)
    l = math.log2(float(inv))
    r = int(math.ceil(l) if ceil else math.floor(l))
    t = f32((2.0 ** r) * float(np.float32(s)))
    mul, msh = (1, 0) if t == 1.0 else (int(t * 128.0), 7)
    m = f32(1.0 / (2.0 ** r) / float(np.float32(s)))
    return r, t, mul, msh, m


def cb(c, src, sdt, dst, ddt, op, v, lists):
    c.add('CONST_BINARY', [(src, sdt, False)], [(dst, ddt)],
          'op=%d v=%s s=%s' % (op, g(v), '1,1' if lists else '0,0'))


def dtc(c, src, sdt, dst, ddt):
    c.add('DTYPE_CONVERT', [(src, sdt, False)], [(dst, ddt)], 'round=0')


def conv(c, src, sdt, dst, ddt, wname, wdt, wvals, bname, bdt, bvals, have_bias, r):
    ins = [(src, sdt, False), (wname, wdt, True)]
    c.coeff(wname, wdt, wvals)
    if have_bias:
        ins.append((bname, bdt, True))
        c.coeff(bname, bdt, bvals)
    c.add('CONV', ins, [(dst, ddt)], 'r=%d bias=%d' % (r, 1 if have_bias else 0))


def as_u8(v):
    return [x & 0xff for x in v]


def as_i8(v):
    return [((x + 128) & 0xff) - 128 for x in v]


def sym(c, k, high):
    s, in_dt, izp, w_dt, wzp, out_dt, ozp = k['s'], k['in'], k['izp'], k['wdt'], k['wzp'], k['out'], k['ozp']
    r, t, mul, msh, m = derive(s, True)
    src, sdt = 'x', in_dt
    if in_dt == U8 and izp == 128:
        cb(c, 'x', U8, 'x@minus128', I8, 1, 128, True)
        src, sdt = 'x@minus128', I8
    w = list(k['w'])
    wdt = w_dt
    if w_dt == U8 and wzp == 128:
        w = as_i8([x - 128 for x in w])
        wdt = I8
    if not high:
        ct = I8
        if out_dt in (I16, U16):
            ct = out_dt
        if out_dt == U8 and ozp == 0:
            ct = U8
    elif t == 1.0:
        ct = out_dt if ozp == 0 else (I8 if out_dt in (I8, U8) else I16)
    else:
        ct = U16 if ozp == 0 and out_dt in (U8, U16) else I16
    cn = 'y@offset' if ozp == 128 else 'y'
    conv(c, src, sdt, cn, ct, 'w', wdt, w, 'b', k['bdt'], k['b'], k['hb'], r)
    if not high:
        if out_dt == U8 and ozp == 0:
            c.add('RELU', [(cn, ct, False)], [(cn, ct)])
        if mul != 1:
            c.add('MULSHIFT', [(cn, ct, False)], [(cn, ct)], 'mul=%d shift=%d' % (mul, msh))
        if ozp == 128:
            cb(c, cn, ct, 'y', U8, 0, 128, True)
        return
    if out_dt in (U8, U16) and ozp == 0:
        c.add('RELU', [(cn, ct, False)], [(cn, ct)])
    last, ldt = cn, ct
    if t != 1.0:
        fp = cn + '_dtype_convert'
        dtc(c, cn, ct, fp, F32)
        cb(c, fp, F32, fp, F32, 2, t, False)
        to = out_dt if out_dt in (I16, U16) else (I8 if ozp == 128 else out_dt)
        dtc(c, fp, F32, 'y', to)
        last, ldt = 'y', to
    if ozp == 128:
        cb(c, last, ldt, 'y', U8, 0, 128, True)


def per_ch(k, oc):
    w = k['w']
    return [(i * oc) // len(w) for i in range(len(w))]


def wzp_of(k, oc):
    z = k['wzp_list']
    return [z[0]] * oc if len(z) == 1 else z


def depthwise(c, k):
    s, in_dt, izp, out_dt, ozp = k['s'], k['in'], k['izp'], k['out'], k['ozp']
    oc = k['oc']
    dtc(c, 'x', in_dt, 'x@fp32', F32)
    cb(c, 'x@fp32', F32, 'x@fp32', F32, 1, izp, False)
    zs = wzp_of(k, oc)
    w = [f32(v - zs[ch]) for v, ch in zip(k['w'], per_ch(k, oc))]
    ins = [('x@fp32', F32, False), ('w', F32, True)]
    c.coeff('w', F32, w)
    if k['hb']:
        ins.append(('b', F32, True))
        c.coeff('b', F32, [f32(v) for v in k['b']])
    c.add('CONV', ins, [('y@fp32', F32)], 'r=0 bias=%d' % (1 if k['hb'] else 0))
    cb(c, 'y@fp32', F32, 'y@fp32', F32, 2, f32(s), False)
    cb(c, 'y@fp32', F32, 'y@fp32', F32, 0, ozp, False)
    if out_dt == U8 and ozp == 0:
        c.add('RELU', [('y@fp32', F32, False)], [('y@fp32', F32)])
    dtc(c, 'y@fp32', F32, 'y', out_dt)


def asym(c, k):
    if k['groups'] == k['ic'] == k['oc']:
        return depthwise(c, k)
    s, in_dt, izp, out_dt, ozp, oc = k['s'], k['in'], k['izp'], k['out'], k['ozp'], k['oc']
    r, t, mul, msh, m = derive(s, False)
    src = 'x'
    if in_dt == U8:
        cb(c, 'x', U8, 'x@minus128', I8, 1, 128, True)
        src = 'x@minus128'
    overflow = False
    fb = []
    if k['hb'] and k['bdt'] == I32:
        fb = [f32(np.float32(b) * np.float32(s)) for b in k['b']]
        overflow = any(b < -32768 or b > 32767 for b in k['b'])
    zs = wzp_of(k, oc)
    main, res = [], []
    for v, ch in zip(k['w'], per_ch(k, oc)):
        d = v - zs[ch]
        if d > 127:
            main.append(127); res.append(d - 127)
        elif d < -128:
            main.append(-128); res.append(d + 128)
        else:
            main.append(d); res.append(0)
    split = any(x != 0 for x in res)
    hb = k['hb'] and not overflow
    conv(c, src, I8, 'y@weight', I16, 'w', I8, main, 'b', k['bdt'], k['b'], hb, r)
    if split:
        conv(c, src, I8, 'y@rzp', I16, 'w@rzp', I8, res, '', 0, [], False, r)
        c.add('ELTWISE_BINARY', [('y@weight', I16, False), ('y@rzp', I16, False)],
              [('y@weight', I16)], 'op=0 s=1,1')
    fp = 'y@weight@fp32'
    dtc(c, 'y@weight', I16, fp, F32)
    cb(c, fp, F32, fp, F32, 2, t, False)
    if izp != 0 and k['pad'] != 0:
        # no requantisation lists: the layer records scales 1, 1
        c.add('BROADCAST_BINARY', [(fp, F32, False), (fp + '@coeff', F32, True)], [(fp, F32)],
              'op=0 s=1,1')
        c.coeff(fp + '@coeff', F32, k['comp'])
    if overflow:
        c.add('BIASADD', [(fp, F32, False), (fp + '_bias', F32, True)], [(fp, F32)])
        c.coeff(fp + '_bias', F32, fb)
    if out_dt == U8 and ozp == 0:
        c.add('RELU', [(fp, F32, False)], [(fp, F32)])
    cb(c, fp, F32, fp, F32, 0, ozp, False)
    dtc(c, fp, F32, 'y', out_dt)


def rnd(x):
    # half away from zero
    return int(math.floor(abs(x) + 0.5)) * (1 if x >= 0 else -1)


def approx(c, k):
    r, t, mul, msh, m = derive(k['s'], False)
    w = [rnd(v / float(m)) for v in k['w']]
    lim = {I8: (-128, 127), U8: (0, 255), I16: (-32768, 32767), U16: (0, 65535),
           I32: (-2 ** 31, 2 ** 31 - 1)}[k['bdt']]
    b = [min(max(rnd(float(np.float32(np.float32(v) / np.float32(m)))), lim[0]), lim[1])
         for v in k['b']]
    k['b_after'] = b
    conv(c, 'x', k['in'], 'y', k['out'], 'L_weight', I8, w, 'L_bias', k['bdt'], b, k['hb'], r)


def fmt_list(v):
    return '/'.join(str(x) for x in v) if v else '-'


cases = []


def write(name, kind, k, chain):
    wt = {U8: np.uint8, I8: np.int8, F32: np.float32}[k['wdt']]
    np.array(k['w'], dtype=wt).tofile(out + '/' + name + '.w')
    bt = {I8: np.int8, U8: np.uint8, I16: np.int16, U16: np.uint16, I32: np.int32,
          F32: np.float32}[k['bdt']]
    np.array(k['b'], dtype=bt).tofile(out + '/' + name + '.b')
    np.array(k.get('comp', []), dtype=np.float32).tofile(out + '/' + name + '.c')
    np.array(k.get('b_after', k['b']), dtype=bt).tofile(out + '/' + name + '.b2')
    cases.append('%s %s %d %s %d %d %d %s %d %d %d %d %d %d %d %d' % (
        name, kind, k['mode'], g(k['s']), k['in'], k['izp'], k['wdt'], fmt_list(k['wzp_list']),
        k['out'], k['ozp'], 1 if k['hb'] else 0, k['bdt'], k['ic'], k['oc'], k['groups'],
        1 if k.get('comp') else 0))
    with open(out + '/' + name + '.chain', 'w') as f:
        f.write(chain.text())


def base_w(n, scale=20):
    return [((i * 7 + 3) % 9 - 4) * scale for i in range(n)]


def conv_case(name, mode, s, in_dt, izp, out_dt, ozp, wdt=I8, wzp=(0,), w=None, hb=True,
              bdt=I16, b=None, dw=False, comp=False):
    ic, oc = 4, (4 if dw else 6)
    groups = 4 if dw else 1
    n = oc * (1 if dw else ic) * 9
    if w is None:
        w = base_w(n) if wdt == I8 else [(i * 37 + 11) % 256 for i in range(n)]
        if mode not in (0, 1, 2) and wdt == I8:
            w[0] = 100
    if b is None:
        b = [(i * 5 - 7) * 11 for i in range(oc)]
    k = dict(mode=mode, s=s, **{'in': in_dt}, izp=izp, wdt=wdt, wzp=wzp[0],
             wzp_list=list(wzp), out=out_dt, ozp=ozp, hb=hb, bdt=bdt, b=b, w=w, ic=ic, oc=oc,
             groups=groups, pad=4)
    if comp:
        k['comp'] = [f32(((i * 13) % 7 - 3) * 0.5) for i in range(oc * 25)]
    c = Chain()
    if mode == 0:
        sym(c, k, False)
    elif mode == 1:
        sym(c, k, True)
    elif mode == 2:
        asym(c, k)
    else:
        approx(c, k)
    write(name, 'conv', k, c)


io = [('u8z128_i8', U8, 128, I8, 0), ('u8z0_u8', U8, 0, U8, 0), ('i8_u8z128', I8, 0, U8, 128),
      ('i8_i16', I8, 0, I16, 0)]
for mode, mname in ((0, 'low'), (1, 'high'), (5, 'approx')):
    for s, sname in ((0.25, 's25'), (0.3, 's30')):
        for ioname, in_dt, izp, out_dt, ozp in io:
            conv_case('%s_%s_%s' % (mname, sname, ioname), mode, s, in_dt, izp, out_dt, ozp)
# Asymmetric: izp relative to the INT8 input the convolutions read.
aio = [('u8z128_i8', U8, 0, I8, 0), ('u8z0_u8', U8, -128, U8, 0), ('i8_u8z128', I8, 0, U8, 128),
       ('i8_i16', I8, 0, I16, 0)]
for s, sname in ((0.25, 's25'), (0.3, 's30')):
    for ioname, in_dt, izp, out_dt, ozp in aio:
        conv_case('asym_%s_%s' % (sname, ioname), 2, s, in_dt, izp, out_dt, ozp, comp=izp != 0)
# UINT8 weights around 128 in the symmetric forms.
conv_case('low_w_u8z128', 0, 0.3, I8, 0, I8, 0, wdt=U8, wzp=(128,))
conv_case('high_w_u8z128', 1, 0.3, I8, 0, I8, 0, wdt=U8, wzp=(128,))
conv_case('low_w_u8z0', 0, 0.3, I8, 0, I8, 0, wdt=U8, wzp=(0,), w=[(i * 5) % 100 for i in range(216)])
# The asymmetric split, per-channel weight zero points and the bias overflow.
wu = [(i * 37 + 11) % 120 for i in range(216)]
wu[0] = 200
conv_case('asym_split_u8', 2, 0.3, I8, 0, I8, 0, wdt=U8, wzp=(0,), w=wu)
wi = base_w(216, 2)
wi[0] = -100
conv_case('asym_split_i8', 2, 0.3, I8, 0, I8, 0, wdt=I8, wzp=(100,), w=wi)
conv_case('asym_perchannel', 2, 0.3, I8, 0, I8, 0, wdt=U8, wzp=(0, 10, 20, 100, 128, 255),
          w=[(i * 37 + 11) % 256 for i in range(216)])
conv_case('asym_bias_overflow', 2, 0.3, I8, 0, I8, 0, bdt=I32, b=[40000, -5, 7, 0, 1, -300])
conv_case('asym_bias_i32', 2, 0.3, I8, 0, U8, 0, bdt=I32, b=[30000, -5, 7, 0, 1, -300])
conv_case('asym_nobias', 2, 0.25, U8, 5, I8, 3, hb=False, comp=True)
conv_case('dw_u8', 2, 0.3, U8, 128, U8, 0, dw=True, bdt=I32, b=[1000, -20, 3, 0])
conv_case('dw_i8', 2, 0.25, I8, -3, I8, 7, wdt=U8, wzp=(128, 0, 3, 255), dw=True,
          w=[(i * 37 + 11) % 256 for i in range(36)])
conv_case('approx_bias_i32', 6, 0.3, I8, 0, I8, 0, bdt=I32, b=[100000, -33, 2, 0, 5, -7])
conv_case('approx_bias_i8', 7, 0.3, U8, 0, U8, 0, bdt=I8, b=[100, -33, 2, 0, 5, -128])


# Float inputs: one float convolution with the records' own data types;
# mode, scale and zero points are not read.
def float_case(name, in_dt, out_dt, hb=True):
    w = [f32(v) for v in base_w(216)]
    b = [f32(v) for v in [1.5, -2.0, 3.25, 0.0, 7.0, -1.0]]
    k = dict(mode=2, s=0.3, **{'in': in_dt}, izp=5, wdt=F32, wzp=7, wzp_list=[7], out=out_dt,
             ozp=128, hb=hb, bdt=F32, b=b, w=w, ic=4, oc=6, groups=1, pad=4)
    c = Chain()
    ins = [('x', in_dt, False), ('w', F32, True)]
    c.coeff('w', F32, w)
    if hb:
        ins.append(('b', F32, True))
        c.coeff('b', F32, b)
    c.add('CONV', ins, [('y', out_dt)], 'r=0 bias=%d' % (1 if hb else 0))
    write(name, 'conv', k, c)


float_case('float_f32', F32, F32)
float_case('float_f16', F16, F16)
float_case('float_bf16_nobias', 8, 8, hb=False)

with open(out + '/cases.txt', 'w') as f:
    f.write('\n'.join(cases) + '\n')

# Fully connected: x [2, 16] times w [3, 16] (+ b [3]) into y [2, 3].
# Deconvolution: x [1, 4, 5, 5], w [4, 6, 2, 2], stride 2, into y [1, 6, 10, 10].
others = []
wf = base_w(48, 3)
bf = [-300, 7, 1000]
wd = base_w(96, 5)
bd = [5, -6, 7, -8, 9, -10]


def fc_case(name, mode, s, in_dt, out_dt, wdt=I8, hb=True, pb=2.5, scales=1):
    c = Chain()
    ins = [('x', in_dt, False), ('w', wdt, True)]
    c.coeff('w', wdt, [f32(v) for v in wf] if wdt == F32 else wf)
    if hb:
        ins.append(('b', I16, True))
        c.coeff('b', I16, bf)
    if in_dt in (F32, F16, 8):
        c.add('FC', ins, [('y', out_dt)], 'r=0 scale=0 pb=0')
    elif mode == 0:
        r, t, mul, msh, m = derive(s, True)
        c.add('FC', ins, [('y', out_dt)], 'r=%d scale=0 pb=%s' % (r, g(pb if wdt == F32 else 0)))
        if out_dt == U8:
            c.add('RELU', [('y', out_dt, False)], [('y', out_dt)])
        if mul != 1:
            c.add('MULSHIFT', [('y', out_dt, False)], [('y', out_dt)], 'mul=%d shift=%d' % (mul, msh))
    else:
        r, t, mul, msh, m = derive(s, True)
        first = f32(s) if out_dt == F32 or mode == 3 else t
        vals = [first] + [f32(0.5)] * (scales - 1)
        ins.append(('x_scale', F32, True))
        c.coeff('x_scale', F32, vals)
        c.add('FC', ins, [('y', out_dt)],
              'r=%d scale=%s pb=%s' % (r, g(first), g(pb if out_dt == F32 else 0)))
        if out_dt == U8:
            c.add('RELU', [('y', out_dt, False)], [('y', out_dt)])
    others.append('%s fc %d %s %d %d %d %d %s %d' % (name, mode, g(s), in_dt, wdt, out_dt,
                                                   1 if hb else 0, g(pb), scales))
    with open(out + '/' + name + '.chain', 'w') as f:
        f.write(c.text())


fc_case('fc_f32', 0, 0.3, F32, F32, wdt=F32)
fc_case('fc_f32_nobias', 0, 0.3, F32, F32, wdt=F32, hb=False)
fc_case('fc_m0_s25', 0, 0.25, I8, I8)
fc_case('fc_m0_s30', 0, 0.3, I8, I8)
fc_case('fc_m0_s30_u8', 0, 0.3, U8, U8, hb=False)
fc_case('fc_m0_f32w', 0, 0.3, I8, I8, wdt=F32)
fc_case('fc_m2_s30_i8', 2, 0.3, I8, I8)
fc_case('fc_m2_s30_u8', 2, 0.3, I8, U8, scales=3)
fc_case('fc_m2_s30_f32out', 2, 0.3, I8, F32)
fc_case('fc_m3_s30', 3, 0.3, I8, I8)
fc_case('fc_f16', 2, 0.3, F16, F16, wdt=F32)


def deconv_case(name, s, in_dt, out_dt, hb=True):
    c = Chain()
    fp = in_dt in (F32, F16, 8)
    wdt = F32 if fp else I8
    ins = [('x', in_dt, False), ('w', wdt, True)]
    # the deconvolution stores its weights in its own order: not compared
    bdt = F32 if fp else I16
    if hb:
        ins.append(('b', bdt, True))
        c.coeff('b', bdt, [f32(v) for v in bd] if bdt == F32 else bd)
    if fp:
        c.add('DECONV', ins, [('y', out_dt)], 'r=0 bias=%d' % (1 if hb else 0))
    else:
        r, t, mul, msh, m = derive(s, True)
        yo = 'y@before_mulshift' if t != 1.0 else 'y'
        c.add('DECONV', ins, [(yo, out_dt)], 'r=%d bias=%d' % (r, 1 if hb else 0))
        if t != 1.0:
            c.add('MULSHIFT', [(yo, out_dt, False)], [('y', out_dt)], 'mul=%d shift=%d' % (mul, msh))
    others.append('%s deconv 0 %s %d %d %d %d 0 0' % (name, g(s), in_dt, wdt, out_dt,
                                                    1 if hb else 0))
    with open(out + '/' + name + '.chain', 'w') as f:
        f.write(c.text())


deconv_case('deconv_f32', 0.3, F32, F32)
deconv_case('deconv_bf16', 0.3, 8, 8)
deconv_case('deconv_s30', 0.3, I8, I8)
deconv_case('deconv_s25', 0.25, U8, I8)
deconv_case('deconv_s30_nobias', 0.3, I8, I16, hb=False)
with open(out + '/others.txt', 'w') as f:
    f.write('\n'.join(others) + '\n')
)PY";

using Rec = qytest::UnifiedRecord;

// Reads an operand file that the script wrote with numpy's tofile, which is bare element data with
// no header. The bytes go into a record unchanged, and the record's data type says how they are to
// be read, so one helper serves INT8 weights, INT32 biases and float maps alike.
std::vector<uint8_t> file_bytes(const std::string& path) {
  return qytest::read_binary<uint8_t>(path);
}

// Geometry and zero points of a 3x3 convolution padded by 1.
struct ConvParams {
  // Vectors rather than single ints, because a case may give one weight zero point or one per
  // output channel. The parameter block points into these buffers, so they must stay alive until
  // the builder call returns.
  std::vector<int> izp{0}, wzp{0}, ozp{0};
  // Views of the three vectors above, filled by with_zps(). They hold raw pointers and sizes, so
  // assigning a new list to izp, wzp or ozp makes them stale until with_zps() runs again.
  std::vector<QyIntArray> arrays;
  // The parameter block points at this member, so a copied ConvParams would still refer to the
  // name inside the original. The letter shows up in the expected chains of the
  // weight-approximation modes, whose operands are called L_weight and L_bias.
  char layer_name[2] = "L";
  // Value-initialised, so whatever the constructor leaves alone is zero or null. The deconvolution
  // calls rely on this: they pass p without with_zps(), hence with no zero-point arrays.
  QyConvParam p{};
  // With stride 1 and dilation 1 a 5x5 input keeps its size, as 5 + 2 - 3 + 1 = 5, which is why
  // the convolution records use 5x5 on both sides. Deconvolution cases overwrite the kernel and
  // stride afterwards.
  ConvParams(int mode, float s, bool have_bias, int groups) {
    p.layer_name = layer_name;
    p.kh = p.kw = 3;
    p.pad_h_t = p.pad_h_b = p.pad_w_l = p.pad_w_r = 1;
    p.stride_h = p.stride_w = p.dh = p.dw = 1;
    p.have_bias = have_bias;
    p.groups = groups;
    p.scale = s;
    p.mode = mode;
  }
  // Call this last, after izp, wzp and ozp have their final values: it takes their current sizes
  // and addresses. It returns a reference to the member, so the result is usable only while this
  // object lives, and a copy of it still points into the object.
  QyConvParam& with_zps() {
    // The position gives the meaning: input first, then weight, then output. Swapping two entries
    // would still compile and would hand the builder the wrong zero points.
    arrays = {{static_cast<int>(izp.size()), izp.data()},
              {static_cast<int>(wzp.size()), wzp.data()},
              {static_cast<int>(ozp.size()), ozp.data()}};
    // No scale arrays and three zero-point arrays. The output scale of a convolution travels in
    // p.scale instead, and with no lists given the transcription expects the binary layers to
    // record scales of 1, 1.
    p.quantize_info = {0, nullptr, 3, arrays.data()};
    return p;
  }
};

// Fixture for the comparisons with the Python transcription. The script runs in SetUp, so it runs
// again for each test of the fixture, and both case lists are written even though a test reads
// just one of them.
class UnifiedConv : public qytest::UnifiedChainTest {
 protected:
  void SetUp() override {
    // Comes before the rest of the set-up because the script imports numpy and nothing here can be
    // compared without its output.
    QY_REQUIRE_NUMPY();
    qytest::BuilderTest::SetUp();
    // Leaves cases.txt, others.txt, the operand files and one .chain file per case in dir_, where
    // the tests look for them.
    load_transcription(kChainOracle);
  }
};

// Reverses the script's fmt_list: "0/10/20/100/128/255" becomes six values and "128" becomes one.
// A slash is the separator, so a negative entry such as "-5" parses as a number and is not
// mistaken for the lone dash.
std::vector<int> split_ints(const std::string& s) {
  std::vector<int> v;
  // The dash stands for an empty list. An empty field would vanish in the blank-separated line and
  // shift each later field by one.
  if (s == "-") return v;
  std::stringstream ss(s);
  // std::stoi throws on text that is not a number, so a malformed list stops the test instead of
  // passing as zero.
  std::string item;
  while (std::getline(ss, item, '/')) v.push_back(std::stoi(item));
  return v;
}

// Reads one case per line, rebuilds its records, runs the builder and compares the resulting
// layers as text. The scales 0.25 and 0.3 take different paths. In mode 0, 0.25 gives a right
// shift of 2 and a remaining factor of exactly 1, so no rescaling layer follows. 0.3 gives
// log2(3.33) = 1.74, rounded up to 2, and a factor of 1.2, which becomes MULSHIFT with mul =
// int(153.6) = 153 and shift 7. Mode 2 rounds down instead: shift 1, factor 0.6.
TEST_F(UnifiedConv, EveryConstructionAddsTheTranscribedChain) {
  std::ifstream cases(dir_ + "/cases.txt");
  std::string line;
  // Counts the lines read, for the check after the loop.
  int n = 0;
  while (std::getline(cases, line)) {
    std::istringstream is(line);
    // These fields are read in the order in which the script's write() prints them. The two lists
    // must change together, since a field added on one side silently moves the values that follow.
    std::string name, kind, wzp;
    int mode, in_dt, izp, w_dt, out_dt, ozp, hb, b_dt, ic, oc, groups, comp;
    float s;
    is >> name >> kind >> mode >> s >> in_dt >> izp >> w_dt >> wzp >> out_dt >> ozp >> hb >> b_dt >>
        ic >> oc >> groups >> comp;
    // Names the case in a failure report, as the assertions are shared by the whole table.
    SCOPED_TRACE(name);
    ++n;
    const std::string base = dir_ + "/" + name;
    // Activations carry a shape and a type but no bytes, because their values exist only when the
    // compiled network runs.
    Rec x{"x", {1, ic, 5, 5}, static_cast<DATA_TYPE_T>(in_dt), {}};
    Rec y{"y", {1, oc, 5, 5}, static_cast<DATA_TYPE_T>(out_dt), {}};
    // The layout is output channels, input channels per group, height, width. An ordinary case has
    // 6 * 4 * 9 = 216 elements. A depthwise case has 4 groups and therefore 4 * 1 * 9 = 36.
    Rec w{"w", {oc, ic / groups, 3, 3}, static_cast<DATA_TYPE_T>(w_dt), file_bytes(base + ".w")};
    // The bias record is filled even for a case without bias; have_bias in the parameters is what
    // switches it off. An INT32 bias beyond INT16 takes another route in mode 2: 40000 leaves the
    // convolution and returns after the rescaling as a float BIASADD of 40000 * 0.3 = 12000.
    Rec b{"b", {oc}, static_cast<DATA_TYPE_T>(b_dt), file_bytes(base + ".b")};
    // Holds one float per output element, 6 * 25 = 150 of them, when the case has a compensation
    // map, and nothing otherwise. It is declared outside the lambda because yi keeps a bare
    // pointer to it.
    std::vector<uint8_t> comp_map = file_bytes(base + ".c");
    DataInfo yi = y.info();
    // The output record's data pointer is the way in for the compensation map. The transcription
    // expects it as a BROADCAST_BINARY coefficient when the input zero point is not 0 and there is
    // padding.
    if (comp) yi.data = comp_map.data();
    // The mode selects the construction: 0 low precision, 1 high precision, 2 asymmetric, and 5 to
    // 7 weight approximation. In the last group the weights themselves absorb the factor: at scale
    // 0.3 the shift is 1 and the divisor 1 / (2 * 0.3) = 1.67, so a weight of 100 is stored as 60.
    ConvParams cp(mode, s, hb != 0, groups);
    cp.izp = {izp};
    // One value applies to all output channels, otherwise there is one per channel. In mode 2 the
    // difference from the weight may need two INT8 parts: a weight of -100 with zero point 100
    // gives -200, stored as -128 in the main weight and -72 in the residual one.
    cp.wzp = split_ints(wzp);
    cp.ozp = {ozp};
    // Snapshots for the check inside the lambda. The builder receives pointers into w.bytes and
    // b.bytes, so writing a shifted or divided weight in place would alter the caller's data.
    const std::vector<uint8_t> w_before = w.bytes, b_before = b.bytes;
    // handle_ is not renewed inside this loop, while an expected chain lists the layers of a
    // single case. The loop therefore depends on in_child to keep one case's layers out of the
    // next one's graph, and the returned string is what carries the result back.
    const std::string got = in_child(name, [&] {
      // The output record is the second argument here and the weight the third. The fully
      // connected builder takes them the other way round.
      add_conv_layer_unified(handle_, x.info(), yi, w.info(), b.info(), cp.with_zps());
      // The caller's weight and bias arrays are never changed.
      const bool kept = w.bytes == w_before && b.bytes == b_before;
      // The marker line appears in no expected chain, so a changed array makes the text comparison
      // below fail and says why.
      return chain_text(graph_->get_basic_graph()) + (kept ? "" : "CALLER'S ARRAYS CHANGED\n");
    });
    EXPECT_EQ(got, read_text(base + ".chain"));
  }
  // Without this count a missing or truncated cases.txt would let the loop end early and the test
  // pass. The script gives 24 cases for the low, high and approx tables, 8 asymmetric, 3 with
  // UINT8 weights, 6 asymmetric extras, 2 depthwise, 2 approx biases and 3 float. Adding a case
  // there means raising this number.
  EXPECT_EQ(n, 48);
}

// Fully connected and deconvolution: x, w and b as the transcription's
// cases describe them.
TEST_F(UnifiedConv, FullyConnectedAndDeconvolutionAddTheTranscribedChain) {
  std::ifstream cases(dir_ + "/others.txt");
  std::string line;
  int n = 0;
  // Unlike the convolution cases, these operands are not read from files but computed again here.
  // The arrays are long enough for the 96 deconvolution weights; fully connected cases use the
  // first 48.
  std::vector<int8_t> w8(96), wd8(96);
  std::vector<float> wf(96);
  for (int i = 0; i < 96; ++i) {
    // Must match base_w in the script. The values run through -4..4, starting -1, -3, 4, so the
    // factors 3 and 5 give at most 12 and 20 in size and fit in INT8.
    const int base = (i * 7 + 3) % 9 - 4;
    w8[i] = static_cast<int8_t>(base * 3);
    wf[i] = static_cast<float>(base * 3);
    wd8[i] = static_cast<int8_t>(base * 5);
  }
  // Both kinds of case share one line format. A deconvolution writes zeros for the per-layer bias
  // and the number of scales, which keeps the fields aligned.
  while (std::getline(cases, line)) {
    std::istringstream is(line);
    std::string name, kind;
    int mode, in_dt, w_dt, out_dt, hb, scales;
    float s, pb;
    is >> name >> kind >> mode >> s >> in_dt >> w_dt >> out_dt >> hb >> pb >> scales;
    SCOPED_TRACE(name);
    ++n;
    const bool fc = kind == "fc";
    // Decided by the weight type, not the input type, because fc_m0_f32w combines float weights
    // with an INT8 input.
    const bool fp = w_dt == DTYPE_FP32;
    // The channel order differs by kind: the fully connected weight is outputs by inputs, 3 x 16,
    // while the deconvolution weight starts with the 4 input channels, followed by the 6 output
    // channels.
    Rec w{"w",
          fc ? std::vector<int>{3, 16} : std::vector<int>{4, 6, 2, 2},
          static_cast<DATA_TYPE_T>(w_dt),
          {}};
    if (fp) {
      std::vector<float> v(fc ? 48 : 96);
      // Both branches give the same numbers as the integer weights, converted to float: multiples
      // of 3 for fully connected, multiples of 5 for deconvolution.
      for (size_t i = 0; i < v.size(); ++i) v[i] = fc ? wf[i] : static_cast<float>(wd8[i]);
      w.bytes.resize(v.size() * 4);
      // Copies the float representation byte for byte, since a record stores its data as raw bytes
      // whatever the type.
      memcpy(w.bytes.data(), v.data(), w.bytes.size());
    } else {
      w.bytes.assign(
          reinterpret_cast<const uint8_t*>(fc ? w8.data() : wd8.data()),
          reinterpret_cast<const uint8_t*>(fc ? w8.data() : wd8.data()) + (fc ? 48 : 96));
    }
    // A fully connected bias stays INT16 even beside float weights, and the transcription expects
    // it so. Just the floating-point deconvolutions take a float bias.
    Rec b{"b", {fc ? 3 : 6}, fp && !fc ? DTYPE_FP32 : DTYPE_INT16, {}};
    if (fc) {
      // The same values as bf in the script. -300 and 1000 do not fit in 8 bits, so a bias
      // narrowed to INT8 on the way would be noticed.
      const int16_t v[3] = {-300, 7, 1000};
      b.bytes.assign(reinterpret_cast<const uint8_t*>(v), reinterpret_cast<const uint8_t*>(v) + 6);
    } else if (fp) {
      const float v[6] = {5, -6, 7, -8, 9, -10};
      b.bytes.assign(reinterpret_cast<const uint8_t*>(v), reinterpret_cast<const uint8_t*>(v) + 24);
    } else {
      const int16_t v[6] = {5, -6, 7, -8, 9, -10};
      b.bytes.assign(reinterpret_cast<const uint8_t*>(v), reinterpret_cast<const uint8_t*>(v) + 12);
    }
    Rec x{"x",
          fc ? std::vector<int>{2, 16} : std::vector<int>{1, 4, 5, 5},
          static_cast<DATA_TYPE_T>(in_dt),
          {}};
    // The deconvolution output size follows from kernel 2, stride 2 and no padding: (5 - 1) * 2 +
    // 2 = 10.
    Rec y{"y",
          fc ? std::vector<int>{2, 3} : std::vector<int>{1, 6, 10, 10},
          static_cast<DATA_TYPE_T>(out_dt),
          {}};
    if (fc) {
      // The first value is the case's own scale, the rest are 0.5. With three scales and INT8
      // input to UINT8 output, the expected x_scale coefficient is 1.2, 0.5, 0.5: the first entry
      // is replaced by the factor left after a shift of 2, the others pass unchanged.
      std::vector<float> scale_data = {s, 0.5f, 0.5f};
      scale_data.resize(static_cast<size_t>(scales));
      // Taken after the resize above, so that the pointer and the count describe the final vector.
      QyFloatArray scale = {scales, scale_data.data()};
      int zp[3] = {0, 0, 0};
      QyIntArray zps[3] = {{1, &zp[0]}, {1, &zp[1]}, {1, &zp[2]}};
      QyFcParam p{};
      p.has_bias = hb;
      p.mode = mode;
      p.perlayer_bias = pb;
      // Mode 0 is given no zero-point arrays at all, the other modes three arrays of one zero
      // each, so both forms of the parameters are exercised.
      p.quantize_info = {1, &scale, mode == 0 ? 0 : 3, mode == 0 ? nullptr : zps};
      // The builder puts an adjusted first scale into the coefficient. This copy shows whether it
      // did so in its own storage or by overwriting the caller's 0.3.
      const std::vector<float> before = scale_data;
      const std::string got = in_child(name, [&] {
        // Here the weight comes before the output, unlike in the convolution and deconvolution
        // calls. The 1 after &p is the number of parameter blocks.
        add_fc_layer_unified(handle_, &p, 1, x.info(), w.info(), y.info(), b.info());
        // The caller's parameters are never changed.
        const bool kept =
            scale_data == before && scale.data == scale_data.data() && (zp[0] | zp[1] | zp[2]) == 0;
        return chain_text(graph_->get_basic_graph()) + (kept ? "" : "CALLER'S ARRAYS CHANGED\n");
      });
      EXPECT_EQ(got, read_text(dir_ + "/" + name + ".chain"));
    } else {
      ConvParams cp(0, s, hb != 0, 1);
      // Turns the 3x3 padded convolution set up by the constructor into the 2x2 unpadded, stride 2
      // geometry that the output shape above assumes.
      cp.p.kh = cp.p.kw = 2;
      cp.p.pad_h_t = cp.p.pad_h_b = cp.p.pad_w_l = cp.p.pad_w_r = 0;
      cp.p.stride_h = cp.p.stride_w = 2;
      DataInfo bi = b.info();
      // A convolution without bias still passes a named record, but here the null name goes
      // together with have_bias = false. The script then expects two inputs on the DECONV layer.
      if (!hb) bi.name = nullptr;  // no bias: the record has no name
      const std::string got = in_child(name, [&] {
        add_deconv_layer_unified(handle_, x.info(), y.info(), w.info(), bi, cp.p);
        // The second argument names the weight so that its coefficients stay out of the text; the
        // builder stores them in its own order and the script records none for it.
        return chain_text(graph_->get_basic_graph(), "w");
      });
      EXPECT_EQ(got, read_text(dir_ + "/" + name + ".chain"));
    }
  }
  // 11 fully connected and 5 deconvolution cases. As above, the count catches a list that was not
  // written or was cut short.
  EXPECT_EQ(n, 16);
}

// Records of a 3x3 convolution [1, 4, 5, 5] -> [1, 6, 5, 5] (depthwise:
// 4 -> 4, groups 4) for the refusals; no Python needed.
struct FatalConv {
  // These records and parameters form a valid call as they stand. Each refusal changes just what
  // it is about, so that the message it gets comes from that change and not from some other check.
  Rec x{"x", {1, 4, 5, 5}, DTYPE_INT8, {}};
  Rec y{"y", {1, 6, 5, 5}, DTYPE_INT8, {}};
  // 6 * 4 * 3 * 3 = 216 one-byte elements, all 1. This size also fits UINT8, so a case can switch
  // the type without touching the bytes.
  Rec w{"w", {6, 4, 3, 3}, DTYPE_INT8, std::vector<uint8_t>(216, 1)};
  // 24 bytes although six INT16 values need 12. The spare room lets a case change the type to a
  // 4-byte one, such as FP32, without the record becoming shorter than its shape.
  Rec b{"b", {6}, DTYPE_INT16, std::vector<uint8_t>(24, 0)};
  ConvParams cp{0, 0.3f, true, 1};
  explicit FatalConv(bool depthwise = false) {
    // Four groups equal to both channel counts is the condition under which mode 2 takes the
    // depthwise construction. The weight shrinks to 4 * 1 * 3 * 3 = 36 elements to match.
    if (depthwise) {
      y.shape = {1, 4, 5, 5};
      w.shape = {4, 1, 3, 3};
      w.bytes.resize(36);
      cp.p.groups = 4;
    }
  }
  // The zero-point arrays are built here, after the case has edited the vectors, so a replaced
  // list reaches the builder with its new length.
  void run(void* h, int mode) {
    cp.p.mode = mode;
    add_conv_layer_unified(h, x.info(), y.info(), w.info(), b.info(), cp.with_zps());
  }
};

// Derives from the plain builder fixture and not from the chain one, so the refusals are tested
// even where the script cannot run.
class UnifiedConvDeath : public qytest::BuilderTest {
 protected:
  using BuilderFatal = FatalCase;
};

TEST_F(UnifiedConvDeath, ConvolutionRefusalsNameTheLayerAndAddNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Turns a mode and an edit into a function of the handle. The FatalConv is created inside that
  // function, so each run starts from the valid records and no edit carries over to another case.
  auto conv = [](int mode, std::function<void(FatalConv&)> edit, bool dw = false) {
    return [mode, edit, dw](void* h) {
      FatalConv f(dw);
      edit(f);
      f.run(h, mode);
    };
  };
  // Each entry holds a description, the call and a regular expression for the message, hence the
  // escaped brackets. The shifts in the messages come from log2(1 / scale), rounded down in modes
  // 2 and 5 and up in mode 0. Scale 3 in mode 5 gives -1.58 and so -2; 2.5 in mode 0 gives -1.32
  // and so -1; 1e-12 in mode 2 gives 39.86 and so 39, above the limit of 31.
  const std::vector<BuilderFatal> cases = {
      {"weight approximation of UINT8 weights",
       conv(5, [](FatalConv& f) { f.w.dtype = DTYPE_UINT8; }),
       "weight_sign == 1.*\n.*ASSERT info: weight sign must be sign for weight approximation "
       "methods"},
      {"high precision, output zero point 128 into INT16",
       conv(1,
            [](FatalConv& f) {
              // An output zero point of 128 is applied by adding 128 to an INT8 result to make it
              // UINT8, which has no meaning for a 16-bit output. The UINT8 input with zero point
              // 128 is itself a supported combination.
              f.y.dtype = DTYPE_INT16;
              f.x.dtype = DTYPE_UINT8;
              f.cp.izp = {128};
              f.cp.ozp = {128};
            }),
       "dtype_o != DTYPE_INT16 && dtype_o != DTYPE_UINT16.*\n.*ASSERT info: "
       "output_zero_point can not be 128 when output dtype is 16bit!"},
      {"high precision, output zero point 128 into UINT16",
       conv(1,
            [](FatalConv& f) {
              // Same rule for the unsigned 16-bit type, this time with the INT8 input left as it
              // is.
              f.y.dtype = DTYPE_UINT16;
              f.cp.ozp = {128};
            }),
       "ASSERT info: output_zero_point can not be 128 when output dtype is 16bit!"},
      // The INT16 offset result was read as INT8 and the output made UINT8.
      {"low precision, output zero point 128 into INT16",
       conv(0,
            [](FatalConv& f) {
              f.y.dtype = DTYPE_INT16;
              f.cp.ozp = {128};
            }),
       "dtype_o != DTYPE_INT16 && dtype_o != DTYPE_UINT16.*\n.*ASSERT info: "
       "output_zero_point can not be 128 when output dtype is 16bit!"},
      {"low precision, output zero point 128 into UINT16",
       conv(0,
            [](FatalConv& f) {
              f.y.dtype = DTYPE_UINT16;
              f.cp.ozp = {128};
            }),
       "ASSERT info: output_zero_point can not be 128 when output dtype is 16bit!"},
      {"depthwise with an INT8 bias",
       conv(
           2, [](FatalConv& f) { f.b.dtype = DTYPE_INT8; }, true),
       "\\[add_depthwiseconv_layer_Asym\\]:not support bias data_type"},
      {"scale 0", conv(0, [](FatalConv& f) { f.cp.p.scale = 0.0f; }),
       "add_conv_layer_LowPrecSym 'y': output scale 0 must be finite and > 0"},
      {"negative scale", conv(1, [](FatalConv& f) { f.cp.p.scale = -0.5f; }),
       "add_conv_layer_HighPrecSym 'y': output scale -0.5 must be finite and > 0"},
      {"scale not a number", conv(2, [nan](FatalConv& f) { f.cp.p.scale = nan; }),
       "add_conv_layer_Asym 'y': output scale nan must be finite and > 0"},
      {"depthwise scale 0",
       conv(
           2, [](FatalConv& f) { f.cp.p.scale = 0.0f; }, true),
       "add_depthwiseconv_layer_Asym 'y': output scale 0 must be finite and > 0"},
      {"weight approximation, scale above 1", conv(5, [](FatalConv& f) { f.cp.p.scale = 3.0f; }),
       "add_conv_layer_unified 'y': output scale 3 needs a right shift of -2, outside 0..31"},
      {"low precision, scale of 2.5", conv(0, [](FatalConv& f) { f.cp.p.scale = 2.5f; }),
       "add_conv_layer_LowPrecSym 'y': output scale 2.5 needs a right shift of -1"},
      {"asymmetric, shift above 31", conv(2, [](FatalConv& f) { f.cp.p.scale = 1e-12f; }),
       "add_conv_layer_Asym 'y': output scale 1e-12 needs a right shift of 39, outside 0..31"},
      {"INT16 input", conv(0, [](FatalConv& f) { f.x.dtype = DTYPE_INT16; }),
       "add_conv_layer_LowPrecSym 'y': input data type 4, the 8-bit constructions take INT8 or "
       "UINT8"},
      {"INT32 input, weight approximation", conv(5, [](FatalConv& f) { f.x.dtype = DTYPE_INT32; }),
       "add_conv_layer_unified 'y': input data type 6, the 8-bit constructions"},
      {"residual weight out of range",
       conv(2,
            [](FatalConv& f) {
              // With a zero point of 0 the difference is 255. The main weight can take 127 and the
              // residual would have to hold 128, one more than INT8 allows, so 254 is the largest
              // difference that can be split. Element 7 is changed, not the first, so the message
              // must report the right index.
              f.w.dtype = DTYPE_UINT8;
              f.w.bytes[7] = 255;
            }),
       "add_conv_layer_Asym 'y': weight element 7 minus its zero point is 255, beyond two 8-bit "
       "parts"},
      {"input zero point and padding without a compensation map",
       conv(2, [](FatalConv& f) { f.cp.izp = {-3}; }),
       "add_conv_layer_Asym 'y': input zero point -3 with padding needs the compensation map"},
      {"weight zero point outside INT8", conv(2, [](FatalConv& f) { f.cp.wzp = {128}; }),
       "add_conv_layer_Asym 'y': weight zero point 128 is outside -128..127 of its INT8 operand"},
      {"weight zero point outside UINT8",
       conv(0,
            [](FatalConv& f) {
              // The allowed range follows the operand's type: -1 would be valid for INT8 weights
              // but lies just below the UINT8 range.
              f.w.dtype = DTYPE_UINT8;
              f.cp.wzp = {-1};
            }),
       "add_conv_layer_LowPrecSym 'y': weight zero point -1 is outside 0..255 of its UINT8"},
      {"input zero point outside UINT8",
       conv(1,
            [](FatalConv& f) {
              // The first value above the UINT8 range; 255 would still be inside it.
              f.x.dtype = DTYPE_UINT8;
              f.cp.izp = {256};
            }),
       "add_conv_layer_HighPrecSym 'y': input zero point 256 is outside 0..255 of its UINT8"},
      {"asymmetric input zero point relative to the INT8 input",
       conv(2,
            [](FatalConv& f) {
              // Mode 2 first moves a UINT8 input to INT8 by subtracting 128 and expects the zero
              // point relative to that result, so a UINT8 zero point of 128 must be given as 0.
              // The depthwise form is different: it subtracts the zero point from the unshifted
              // input, and the dw_u8 case does pass 128.
              f.x.dtype = DTYPE_UINT8;
              f.cp.izp = {128};
            }),
       "add_conv_layer_Asym 'y': input zero point 128 is outside -128..127 of its INT8"},
      {"weight zero points per input channel",
       conv(2,
            [](FatalConv& f) {
              // Four is the number of input channels. The list is meant per output channel, of
              // which there are six, so this length must be refused and not read past its end.
              f.cp.wzp = {0, 0, 0, 0};
            }),
       "add_conv_layer_Asym 'y': 4 weight zero points, 1 or one per output channel \\(6\\) "
       "expected"},
      {"UINT8 weight zero points that differ",
       conv(0,
            [](FatalConv& f) {
              // The length is right here, one per output channel, but the third value differs. The
              // symmetric forms subtract 128 from the whole weight or from none of it, so mixed
              // zero points cannot be represented.
              f.w.dtype = DTYPE_UINT8;
              f.cp.wzp = {128, 128, 0, 128, 128, 128};
            }),
       "add_conv_layer_LowPrecSym 'y': UINT8 weight zero points 128 and 0 differ"},
      {"null handle", [](void*) { FatalConv().run(nullptr, 0); },
       "add_conv_layer_LowPrecSym: the compiler handle is null"},
      {"weight approximation with a float bias",
       conv(5, [](FatalConv& f) { f.b.dtype = DTYPE_FP32; }),
       "add_conv_layer_unified 'y': bias data type 0, an integer type of 8, 16 or 32 bits"},
      {"weight record of 2 dims",
       conv(0,
            [](FatalConv& f) {
              // Still 216 elements, so the data matches the shape and the number of dimensions is
              // the sole error.
              f.w.shape = {6, 36};
            }),
       "add_conv_layer_LowPrecSym 'y': input, output and weight must be 4-D, got 4, 4 and 2"},
  };
  // The case after the table is written out by hand because run() goes through with_zps(), which
  // sets three arrays. It copies the parameters and lowers the count to 2; f stays in scope, so
  // the pointers in the copy remain valid.
  check_fatal_cases(cases);
  // Fewer than three zero-point arrays.
  EXPECT_EXIT(
      {
        FatalConv f;
        QyConvParam p = f.cp.with_zps();
        p.quantize_info.zero_point_num = 2;
        add_conv_layer_unified(handle_, f.x.info(), f.y.info(), f.w.info(), f.b.info(), p);
      },
      ::testing::ExitedWithCode(255),
      "add_conv_layer_LowPrecSym 'y': 2 zero-point arrays given, 3 needed");
}

TEST_F(UnifiedConvDeath, FullyConnectedAndDeconvolutionRefusals) {
  // A valid fully connected call in one object, the counterpart of FatalConv. Its parameter block
  // points at its own members, so an instance must be edited and run in place and not copied.
  struct Fc {
    Rec x{"x", {2, 16}, DTYPE_INT8, {}};
    Rec w{"w", {3, 16}, DTYPE_INT8, std::vector<uint8_t>(48, 1)};
    Rec y{"y", {2, 3}, DTYPE_INT8, {}};
    Rec b{"b", {3}, DTYPE_INT16, std::vector<uint8_t>(6, 0)};
    float scales[1] = {0.3f};
    // Declared after scales, whose address it takes. The constructor can still change the scale
    // value later, because the pointer stays the same.
    QyFloatArray scale{1, scales};
    QyFcParam p{};
    Fc(int mode, float s) {
      scales[0] = s;
      p.mode = mode;
      p.has_bias = 1;
      // One scale array and no zero-point arrays, a form accepted in modes 0 and 2 alike, so the
      // cases below can break the counts one at a time.
      p.quantize_info = {1, &scale, 0, nullptr};
    }
    void run(void* h) { add_fc_layer_unified(h, &p, 1, x.info(), w.info(), y.info(), b.info()); }
  };
  // Builds a deconvolution call in which the scale and the input type are the two things that
  // vary. The records live inside the returned function, so they exist for the whole builder call.
  auto deconv = [](float s, DATA_TYPE_T in_dt) {
    return [s, in_dt](void* h) {
      Rec x{"x", {1, 4, 5, 5}, in_dt, {}};
      Rec y{"y", {1, 6, 10, 10}, DTYPE_INT8, {}};
      Rec w{"w", {4, 6, 2, 2}, DTYPE_INT8, std::vector<uint8_t>(96, 1)};
      Rec b{"b", {6}, DTYPE_INT16, std::vector<uint8_t>(12, 0)};
      ConvParams cp(0, s, true, 1);
      cp.p.kh = cp.p.kw = cp.p.stride_h = cp.p.stride_w = 2;
      // Passes cp.p directly, without with_zps(), so the parameters carry no zero-point arrays, as
      // in the deconvolution comparison above.
      add_deconv_layer_unified(h, x.info(), y.info(), w.info(), b.info(), cp.p);
    };
  };
  // Scale 2 gives log2(0.5) = -1, a negative right shift. Mode 0 of the fully connected builder
  // reports it through an assertion with its own wording, while mode 2 and the deconvolution use
  // the common range message, so the expected texts differ for the same number.
  const std::vector<BuilderFatal> cases = {
      {"fully connected, mode 0, scale 2", [](void* h) { Fc(0, 2.0f).run(h); },
       "right_shift >= 0.*\n.*ASSERT info: right_shift:-1 shouldn't less than 0"},
      {"fully connected, mode 0, scale 0", [](void* h) { Fc(0, 0.0f).run(h); },
       "add_fc_layer_unified 'y': output scale 0 must be finite and > 0"},
      {"fully connected, mode 2, scale 2", [](void* h) { Fc(2, 2.0f).run(h); },
       "add_fc_layer_unified 'y': output scale 2 needs a right shift of -1, outside 0..31"},
      {"fully connected, no output scale",
       [](void* h) {
         Fc f(2, 0.3f);
         // The pointer to the scale array stays valid and just the count is 0, so the count itself
         // has to be checked before the first scale is read.
         f.p.quantize_info.scale_num = 0;
         f.run(h);
       },
       "add_fc_layer_unified 'y': the quantisation parameters hold no output scale"},
      {"fully connected, negative zero-point count",
       [](void* h) {
         Fc f(2, 0.3f);
         // A negative count must be caught before it serves as a loop bound or a size.
         f.p.quantize_info.zero_point_num = -1;
         f.run(h);
       },
       "add_fc_layer_unified 'y': quantisation counts 1 and -1, or their arrays, are invalid"},
      {"fully connected, zero points without arrays",
       [](void* h) {
         Fc f(2, 0.3f);
         // The count promises three arrays while the pointer set by the constructor is still null;
         // the two have to be checked together.
         f.p.quantize_info.zero_point_num = 3;
         f.run(h);
       },
       "add_fc_layer_unified 'y': quantisation counts 1 and 3, or their arrays, are invalid"},
      {"fully connected, scale array without data",
       [](void* h) {
         Fc f(2, 0.3f);
         // The first array is valid and the second claims four values at a null pointer. The
         // message must name index 1, which shows that the arrays after the first are examined
         // too.
         QyFloatArray two[2] = {{1, f.scales}, {4, nullptr}};
         f.p.quantize_info.scale = two;
         f.p.quantize_info.scale_num = 2;
         f.run(h);
       },
       "add_fc_layer_unified 'y': scale array 1 holds 4 values at"},
      {"fully connected, INT16 input",
       [](void* h) {
         Fc f(0, 0.3f);
         // The message prints the numeric value of the type, 4 for INT16, as in the convolution
         // case.
         f.x.dtype = DTYPE_INT16;
         f.run(h);
       },
       "add_fc_layer_unified 'y': input data type 4, the 8-bit constructions take INT8 or UINT8"},
      {"deconvolution, scale 2", deconv(2.0f, DTYPE_INT8),
       "add_deconv_layer_unified 'y': output scale 2 needs a right shift of -1, outside 0..31"},
      {"deconvolution, negative scale", deconv(-1.0f, DTYPE_UINT8),
       "add_deconv_layer_unified 'y': output scale -1 must be finite and > 0"},
      {"deconvolution, INT32 input", deconv(0.3f, DTYPE_INT32),
       "add_deconv_layer_unified 'y': input data type 6, the 8-bit constructions"},
  };
  check_fatal_cases(cases);
}

}  // namespace
