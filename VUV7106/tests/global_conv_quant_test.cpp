// The 8-bit convolutions through backend_api_conv_global on the C model:
// symmetric and asymmetric forms bit-exact against an int64 numpy model
// (sum, bias, ReLU, shift with rounding, saturation, kernel zero points,
// pad values, requantisation), the printed plan and buffer lines against a
// Python transcription of the planner, the parallel sections free of
// conflicts, and the refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "backend_kernels.h"
#include "backend_test_util.h"
#include "conv_mm_test_util.h"
#include "conv_param_records.h"
#include "global_kernel_test_util.h"
#include "kernel_test_util.h"
#include "parallel_section_checker.h"
#include "tpu_kernel.h"

// Runs rows of convolution settings through backend_api_conv_global and judges output bytes and
// printed plan outside the kernel. For the big table, run_case fills global memory, makes the call
// and dumps plain operands, output and captured text into a directory per case; once the loop is
// over, run_cases starts one Python script that replays the directories and lists disagreements in
// fails.txt, which has to come back empty. The two other tests need no script: one checks four
// sums known in advance, the other expects the call to end the process. All three turn a row into
// the kernel's record with record_of, so a setting has to reach both that record and the script's
// parameter list to be tested.
extern "C" int backend_api_conv_global(const void* param, int param_size,
                                       const local_tensor_spec* in, const local_tensor_spec* out,
                                       cmd_id_node* node);

namespace {

using namespace global_kernel_test;

// Type codes shared by three places: the tensor specs, tsize and the script, whose OSIZE and
// LIMITS tables use the same numbers as keys because out_type reaches it as a plain integer.
// Changing a value here means changing those keys too.
constexpr int kI8 = 2, kU8 = 3, kI16 = 4, kU16 = 5, kI32 = 6;

// One convolution as a flat aggregate filled by position. Nearly all members are int, so adding or
// moving one in the middle shifts the meaning of existing rows without a compile error; new
// members belong at the end with a default.
struct QCase {
  const char* name;
  // Input and kernel sizes, then strides, dilations and the pads in the order top, bottom, left,
  // right. Channels have to divide evenly by groups, since both run_case and the script use plain
  // integer division.
  int n, ic, ih, iw, oc, groups, kh, kw, sh, sw, dh, dw, pt, pb, pl, pr;
  // In the script relu, limit and rshift act on symmetric cases, where 0 switches each of them
  // off; round_mode is read for quant_mode 2.
  int has_bias, relu, limit, rshift, round_mode;
  // Signedness does not change the random bytes, only how they are read: byte 200 counts as -56
  // when signed and as 200 otherwise.
  int in_signed, w_signed, out_type;
  // quant_mode 0 keeps biases in their own tensor, 1 places them ahead of the weights of their
  // lane, and 2 puts multiplier, shift and offset words there as well. A const flag of 1 takes the
  // value that follows it; 0 reads per-channel data from memory instead.
  int asym, quant_mode, kzp_const, kzp_val, pad_const, pad_val;
  // Bit 0 folds the kernel height and bit 1 the width, so 3 folds both. Rows that stop before this
  // member get 0, the unfolded form.
  int use_3ic = 0;  // fold code of the three-input-channel form
};

// Bytes per element; a code that is neither 8 nor 16 bits wide counts as four. Used for symmetric
// outputs, as the asymmetric size depends on quant_mode.
int tsize(int code) {
  return code == kI8 || code == kU8 ? 1 : code == kI16 || code == kU16 ? 2 : 4;
}

// Translates a row into the parameter record given to the kernel. Addresses and element types are
// not part of it; they travel in the tensor specs.
conv_global_spec_t record_of(const QCase& c) {
  conv_global_spec_t r;
  // Clearing first gives fields that no row sets a defined zero, so a case cannot depend on stack
  // contents.
  std::memset(&r, 0, sizeof(r));
  conv_common_spec& m = r.common;
  m.groups = c.groups;
  m.input_c = c.ic;
  m.output_c = c.oc;
  set_conv_window(m, c);
  m.relu_limit = static_cast<float>(c.limit);
  m.rshift = c.rshift;
  m.round_mode = c.round_mode;
  m.is_asym = c.asym;
  m.kzp_is_const = c.kzp_const;
  m.kzp_value = c.kzp_val;
  m.ipad_is_const = c.pad_const;
  m.ipad_value = c.pad_val;
  m.bias_sign = 1;
  m.use_3ic_optimize = c.use_3ic;
  // The quantisation mode sits outside the common part, under a name that speaks of merging: it
  // tells the kernel what precedes the weights in the weight tensor.
  r.merge_weight_bias = c.quant_mode;
  return r;
}

// Script run inside the oracle directory; np, os, params and rd come from its runner. Strides
// above 15 select plan_d15 before use_3ic is looked at, otherwise plan_3ic or plan. Symmetric sums
// go through bias, ReLU, shift, saturation and limit in that order, with halves rounded upwards:
// -24 shifted by 4 gives -1. In rround, mode 0 takes halves away from zero, so 24 and -24 shifted
// by 4 give 2 and -2, while mode 3 takes 40 to the even 2. Expected values are reduced modulo the
// element width because the output is read as unsigned.
const char kOracle[] = R"PY(
LMS, BANKS, NPU, EU32 = 256 * 1024, 16, 64, 16
BANK = LMS // BANKS
OSIZE = {2: 1, 3: 1, 4: 2, 5: 2, 6: 4, 7: 4}

def up(a, b):
    return -(-a // b)

def al(a, b):
    return up(a, b) * b

def afs(elems, size):
    return al(elems, 64 // size) * size

def geometry(p):
    ikh, ikw = (p['kh'] - 1) * p['dh'] + 1, (p['kw'] - 1) * p['dw'] + 1
    oh = (p['ih'] + p['pt'] + p['pb'] - ikh) // p['sh'] + 1
    ow = (p['iw'] + p['pl'] + p['pr'] - ikw) // p['sw'] + 1
    return ikh, ikw, oh, ow

# The planner and the buffer layout, written out from their description.
def plan(p):
    ikh, ikw, oh, ow = geometry(p)
    icg, ocg = p['ic'] // p['groups'], p['oc'] // p['groups']
    hb, qm, asym = p['has_bias'], p['quant_mode'], p['asym']
    kc, pc = (p['kzp_const'], p['pad_const']) if asym else (1, 1)
    bsz = 4 if asym else 2
    def E(s):
        D = up(s, NPU)
        e = D * al(icg, 64) * p['kh'] * p['kw']
        if qm == 2:
            e += 4 * al(3 + (D - 1) * EU32 + (D if hb else 0), EU32)
        elif qm == 1:
            e += 4 * al(D if hb else 0, EU32)
        elif hb:
            e += D * bsz
        if not kc:
            e += up(ocg, NPU)
        if not pc:
            e += 2 * up(icg, NPU)
        return e
    if asym:
        res = 4
    else:
        res = OSIZE[p['out_type']]
    ocsecs, s = 1, ocg
    while s > 65535 or E(s) >= BANK * (BANKS - 4):
        ocsecs += 1
        s = al(up(ocg, ocsecs), NPU)
    coeff = al(E(s), BANK)
    il, ol = up(icg, NPU), up(s, NPU)
    def fit(i, o):
        return coeff + 2 * al(il * afs(i, 1), BANK) + 2 * al(ol * afs(o, res), BANK) <= LMS
    ohsecs = owsecs = 1
    ok = fit(p['ih'] * p['iw'], oh * ow)
    if not ok and oh > 1:
        ohsecs = min(oh, (il * p['ih'] * p['iw'] + ol * oh * ow * res) // (LMS - coeff) + 1)
        while True:
            r = up(oh, ohsecs)
            if fit(p['iw'] * (ikh + (r - 1) * p['sh']), ow * r):
                ok = True
                break
            if r == 1:
                break
            ohsecs += 1
    if not ok:
        owsecs = 1
        while True:
            c = up(ow, owsecs)
            if fit(ikh * (ikw + (c - 1) * p['sw']), c):
                break
            assert c > 1
            owsecs += 1
    ocslice = up(ocg, ocsecs)
    if ocsecs >= 2:
        ocslice = al(ocslice, NPU)
    ohs, ows = up(oh, ohsecs), up(ow, owsecs)
    D = up(ocslice, NPU)
    if asym:
        blk = (4 * al(3 + (D - 1) * EU32 + (D if hb else 0), EU32) if qm == 2 else
               4 * al(D if hb else 0, EU32) if qm == 1 else 0)
        end = blk + D * al(icg, 64) * p['kh'] * p['kw']
        end += D * 4 if (qm == 0 and hb) else 0
        end += 0 if kc else D
        end = al(end, 2) + (0 if pc else 2 * up(icg, NPU))
    else:
        end = al(icg, 64) * D * p['kh'] * p['kw'] + (2 * D if hb else 0)
    ihs = min(p['ih'], ikh + (ohs - 1) * p['sh'])
    iws = min(p['iw'], ikw + (ows - 1) * p['sw'])
    isz = il * afs(ihs * iws, 1)
    osz = D * afs(ohs * ows, res)
    a = [al(end, BANK)]
    a.append(al(a[0] + isz, BANK))
    a.append(al(a[1] + isz, BANK))
    a.append(al(a[2] + osz, BANK))
    lines = ['[DBG] nsecs=%d  nslice=1' % p['n'], '[DBG] ocsecs=%d  ocslice=%d' % (ocsecs, ocslice),
             '[DBG] ohsecs=%d  ohslice=%d' % (ohsecs, ohs), '[DBG] owsecs=%d  owslice=%d' % (owsecs, ows),
             '[DBG] weight   local addr = 0x0, bank id = 0']
    for name, v in zip(['in  ping', 'in  pong', 'out ping', 'out pong'], a):
        lines.append('[DBG] %s local addr = 0x%x, bank id = %d' % (name, v, v // BANK))
    return '\n'.join(lines) + '\n'

# The large-stride form: at most 64 output channels per section, two gather
# buffers beside the ping-pong input, the output term of the row search at
# full size.
def plan_d15(p):
    ikh, ikw, oh, ow = geometry(p)
    ic, oc = p['ic'], p['oc']
    hb, qm, kc, pc = p['has_bias'], p['quant_mode'], p['kzp_const'], p['pad_const']
    icp = al(ic, 64)
    blk = (4 * al(3 + (1 if hb else 0), EU32) if qm == 2 else 4 * al(1 if hb else 0, EU32) if qm == 1 else 0)
    C = blk + icp * p['kh'] * p['kw'] + (4 if (qm == 0 and hb) else 0)
    kzp_at = C
    C += 0 if kc else 1
    pad_at = al(C, 2)
    end = pad_at + (0 if pc else 2 * up(ic, NPU))
    C = C + (0 if pc else 2 * up(ic, NPU))
    I = lambda h, w: up(ic, NPU) * afs(h * w, 1)
    O = lambda h, w: afs(h * w, 4)
    fits = lambda ih, iw, h, w: al(C, BANK) + 4 * al(I(ih, iw), BANK) + 2 * al(O(h, w), BANK) <= LMS
    ohsecs = owsecs = 1
    ok = fits(p['ih'], p['iw'], oh, ow)
    if not ok and oh > 1:
        ohsecs = min(oh, (2 * I(p['ih'], p['iw']) + O(oh, ow)) // (LMS - al(C, BANK)) + 1)
        while True:
            r = up(oh, ohsecs)
            if fits((r - 1) * p['sh'] + ikh, p['iw'], oh, ow):
                ok = True
                break
            if r == 1:
                break
            ohsecs += 1
    if not ok and ow > 1:
        owsecs = 1
        while True:
            c = up(ow, owsecs)
            if fits(ikh, (c - 1) * p['sw'] + ikw, 1, ow):
                break
            assert c > 1
            owsecs += 1
    ocslice = min(oc, NPU)
    ohs, ows = up(oh, ohsecs), up(ow, owsecs)
    G = I(min(ikh + (ohs - 1) * p['sh'], p['ih']), min(ikw + (ows - 1) * p['sw'], p['iw']))
    g1 = al(end, BANK)
    g2 = al(g1 + G, BANK)
    a = [al(g2 + G, BANK)]
    a.append(al(a[0] + G, BANK))
    a.append(al(a[1] + G, BANK))
    a.append(al(a[2] + O(ohs, ows), BANK))
    lines = ['[DBG] nsecs=%d  nslice=1' % p['n'], '[DBG] ocsecs=%d  ocslice=%d' % (up(oc, ocslice), ocslice),
             '[DBG] ohsecs=%d  ohslice=%d' % (ohsecs, ohs), '[DBG] owsecs=%d  owslice=%d' % (owsecs, ows),
             '[DBG] weight   local addr = 0x0, bank id = 0']
    for name, v in zip(['in  ping', 'in  pong', 'out ping', 'out pong'], a):
        lines.append('[DBG] %s local addr = 0x%x, bank id = %d' % (name, v, v // BANK))
    return '\n'.join(lines) + '\n'

# The three-input-channel form: the fold factor K folds kernel taps into
# channels; the planner keeps five banks for the expanded buffer and the
# ping-pong buffers.
def plan_3ic(p):
    ikh, ikw, oh, ow = geometry(p)
    ic, ocpg = p['ic'] // p['groups'], p['oc'] // p['groups']
    kh, kw = p['kh'], p['kw']
    code = p['use_3ic'] & 3
    fh, fw = code & 1, code & 2
    K = (kh if fh else 1) * (kw if fw else 1)
    sym = not p['asym']
    hb, qm = p['has_bias'], (0 if sym else p['quant_mode'])
    kc = 1 if sym else p['kzp_const']
    res = OSIZE[p['out_type']] if sym else 4
    bsz = 2 if sym else 4
    def extras(s):
        D = up(s, NPU)
        e = (4 * al(3 + (D - 1) * EU32 + (D if hb else 0), EU32) if qm == 2 else
             4 * al(D if hb else 0, EU32) if qm == 1 else D * bsz if hb else 0)
        return e + (0 if kc else up(ocpg, NPU))
    W0 = up(ocpg, NPU) * {1: al(ic * kh, 64) * kw, 2: al(ic * kw, 64) * kh, 3: al(ic * kh * kw, 64)}[code]
    s, ocsecs = ocpg, 1
    E = W0 + extras(s)
    while s > 65535 or E >= BANK * (BANKS - 5):
        ocsecs += 1
        s = al(up(ocpg, ocsecs), NPU)
        E = up(s, NPU) * al(ic, 64) * kh * kw + extras(s)
    def sizes(ih, iw, oh_, ow_):
        H, W = (oh_ if fh else ih), (ow_ if fw else iw)
        X = K + 128 + up(ic * K, NPU) * afs(H * W, 1)
        I = up(ic, NPU) * afs(ih * iw, 1)
        O = up(s, NPU) * afs(oh_ * ow_, res)
        return X, I, al(E, BANK) + al(X, BANK) + 2 * al(I, BANK) + 2 * al(O, BANK) <= LMS
    ohsecs = owsecs = 1
    X, I, ok = sizes(p['ih'], p['iw'], oh, ow)
    if not ok:
        ohsecs = min(oh, (X + I) // (LMS - al(E, BANK)) + 1)
        if oh > 1:
            while True:
                r = up(oh, ohsecs)
                if sizes(ikh + p['sh'] * (r - 1), p['iw'], r, ow)[2]:
                    ok = True
                    break
                if r == 1:
                    break
                ohsecs += 1
        else:
            ohsecs = 1
        if not ok and ow > 1:
            while True:
                c = up(ow, owsecs)
                if sizes(ikh, ikw + p['sw'] * (c - 1), 1, c)[2]:
                    break
                owsecs += 1
    ocslice = up(ocpg, ocsecs)
    if ocsecs > 1:
        ocslice = al(ocslice, NPU)
    ohs, ows = up(oh, ohsecs), up(ow, owsecs)
    D = up(ocslice, NPU)
    blk = (4 * al(3 + (D - 1) * EU32 + (D if hb else 0), EU32) if qm == 2 else
           4 * al(D if hb else 0, EU32) if qm == 1 else 0)
    bias_at = blk + D * (kh * kw // K) * al(ic * K, 64)
    kzp_at = bias_at + ((2 * D if hb else 0) if sym else (D * 4 if (qm == 0 and hb) else 0))
    pad_at = al(kzp_at + (0 if kc else D), 2)
    buf = al(pad_at, BANK)
    Hx = ohs if fh else min(p['ih'], ikh + (ohs - 1) * p['sh'])
    Wx = ows if fw else min(p['iw'], ikw + (ows - 1) * p['sw'])
    in0 = al(buf + K + 128 + up(ic * K, NPU) * afs(Hx * Wx, 1), BANK)
    isz = up(ic, NPU) * afs(min(ikh + (ohs - 1) * p['sh'], p['ih']) * min(ikw + (ows - 1) * p['sw'], p['iw']), 1)
    osz = D * afs(ohs * ows, res)
    in1 = al(in0 + isz, BANK)
    out0 = al(in1 + isz, BANK)
    out1 = al(out0 + osz, BANK)
    lines = ['[DBG] nsecs=%d  nslice=1' % p['n'], '[DBG] ocsecs=%d  ocslice=%d' % (ocsecs, ocslice),
             '[DBG] ohsecs=%d  ohslice=%d' % (ohsecs, ohs), '[DBG] owsecs=%d  owslice=%d' % (owsecs, ows),
             '[DBG] weight   local addr = 0x0, bank id = 0']
    regions = [('bias    ', bias_at), ('kzp     ', kzp_at), ('pad     ', pad_at), ('buffer  ', buf),
               ('in  ping', in0), ('in  pong', in1), ('out ping', out0), ('out pong', out1)]
    for name, v in regions[3 if sym else 0:]:
        lines.append('[DBG] %s local addr = 0x%x, bank id = %d' % (name, v, v // BANK))
    return '\n'.join(lines) + '\n'

def rround(v, s, mode):
    if s <= 0:
        return v
    q = v >> s
    r = v - (q << s)
    h = 1 << (s - 1)
    neg = v < 0
    odd = (q & 1) == 1
    up_ = {0: np.where(neg, r > h, r >= h), 1: r >= h, 2: r > h, 3: (r > h) | ((r == h) & odd),
           6: neg & (r != 0), 8: r != 0, 9: np.zeros_like(neg)}[mode]
    return q + up_.astype(np.int64)

LIMITS = {2: (-128, 127), 3: (0, 255), 4: (-32768, 32767), 5: (0, 65535),
          6: (-2 ** 31, 2 ** 31 - 1), 7: (0, 2 ** 32 - 1)}
RAW = {1: np.uint8, 2: np.uint16, 4: np.uint32}

fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    got_dbg = open(os.path.join(d, 'dbg.txt')).read()
    if p['sh'] > 15 or p['sw'] > 15:
        want_dbg = plan_d15(p)
    elif p['use_3ic']:
        want_dbg = plan_3ic(p)
    else:
        want_dbg = plan(p)
    if got_dbg != want_dbg:
        fails.append('%s: plan lines\n%s\ninstead of\n%s' % (name, got_dbg, want_dbg))
    n, ic, oc, g, kh, kw = p['n'], p['ic'], p['oc'], p['groups'], p['kh'], p['kw']
    icg, ocg = ic // g, oc // g
    x = rd(d, 'x.raw', np.int8 if p['in_signed'] else np.uint8).astype(np.int64).reshape(n, ic, p['ih'], p['iw'])
    w = rd(d, 'w.raw', np.int8 if p['w_signed'] else np.uint8).astype(np.int64).reshape(oc, icg, kh, kw)
    b = rd(d, 'b.raw', np.int32).astype(np.int64)
    ikh, ikw, oh, ow = geometry(p)
    padv = np.zeros(ic, np.int64)
    if p['asym']:
        kzp = (np.full(oc, p['kzp_val'], np.int64) if p['kzp_const'] else
               rd(d, 'kzp.raw', np.uint8).astype(np.int64))
        w = w - kzp[:, None, None, None]
        padv = (np.full(ic, p['pad_val'], np.int64) if p['pad_const'] else
                rd(d, 'pad.raw', np.int8 if p['in_signed'] else np.uint8).astype(np.int64)[0::2])
    xp = np.pad(x - padv[None, :, None, None],
                ((0, 0), (0, 0), (p['pt'], p['pb']), (p['pl'], p['pr']))) + padv[None, :, None, None]
    acc = np.zeros((n, oc, oh, ow), np.int64)
    for gi in range(g):
        xs = xp[:, gi * icg:(gi + 1) * icg]
        ws = w[gi * ocg:(gi + 1) * ocg]
        for i in range(kh):
            for j in range(kw):
                r0, c0 = i * p['dh'], j * p['dw']
                win = xs[:, :, r0:r0 + p['sh'] * (oh - 1) + 1:p['sh'], c0:c0 + p['sw'] * (ow - 1) + 1:p['sw']]
                acc[:, gi * ocg:(gi + 1) * ocg] += np.einsum('nchw,oc->nohw', win, ws[:, :, i, j])
    if p['has_bias']:
        acc += b[None, :, None, None]
    if not p['asym']:
        if p['relu']:
            acc = np.maximum(acc, 0)
        if p['rshift'] > 0:
            acc = ((acc >> (p['rshift'] - 1)) + 1) >> 1
        acc = np.clip(acc, *LIMITS[p['out_type']])
        if p['limit'] > 0:
            acc = np.minimum(acc, p['limit'])
        size = OSIZE[p['out_type']]
    elif p['quant_mode'] == 2:
        rq = rd(d, 'rq.raw', np.int32).astype(np.int64).reshape(oc, 3)
        v = acc * rq[None, :, 0, None, None]
        out = np.zeros_like(v)
        for o in range(oc):
            out[:, o] = rround(v[:, o], -rq[o, 1], p['round_mode'])
        out = np.clip(np.clip(out, -2 ** 31, 2 ** 31 - 1) + rq[None, :, 2, None, None], -2 ** 31, 2 ** 31 - 1)
        acc = np.clip(out, *LIMITS[p['out_type']])
        size = 1
    else:
        size = 4
    want = acc % (1 << (8 * size))
    got = rd(d, 'got.raw', RAW[size]).astype(np.int64).reshape(want.shape)
    bad = got != want
    if bad.any():
        fails.append('%s: %d of %d differ, first at %s: got %d want %d' % (
            name, bad.sum(), bad.size, np.argwhere(bad)[0], got[bad][0], want[bad][0]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// Fixture holding the two helpers of the table test. Their ASSERT checks return from the helper
// they stand in, not from the test.
class GlobalConvQuant : public OnCmodel {
 protected:
  // Builds the operands, arranges the weights as the command reads them, runs the kernel and
  // stores the evidence; numeric results are not judged here. The generator is shared by
  // reference, so adding or resizing a row changes the random data of the rows after it.
  void run_case(const OracleDir& dir, int index, const QCase& c, std::mt19937& rng) {
    const int icg = c.ic / c.groups;
    // Extent of the dilated kernel. Ten taps at dilation 2 span (10 - 1) x 2 + 1 = 19 rows.
    const int ikh = (c.kh - 1) * c.dh + 1, ikw = (c.kw - 1) * c.dw + 1;
    // Has to agree with geometry() in the script, which reshapes the dumped output by its own
    // result. For 70 rows, pads 3 and 2, extent 19 and stride 20: 56 / 20 + 1 = 3 output rows.
    const int oh = (c.ih + c.pt + c.pb - ikh) / c.sh + 1,
              ow = (c.iw + c.pl + c.pr - ikw) / c.sw + 1;
    // Starting each product from a size_t keeps the multiplication out of int range limits.
    const size_t xcount = size_t(c.n) * c.ic * c.ih * c.iw, kk = size_t(c.kh) * c.kw;
    const size_t ycount = size_t(c.n) * c.oc * oh * ow;
    // Biases stay within 3000 either way so that they fit INT16, the type symmetric cases store
    // them in.
    std::uniform_int_distribution<int> byte(0, 255), bias(-3000, 3000);
    std::vector<uint8_t> x(xcount), w(size_t(c.oc) * icg * kk);
    std::vector<int32_t> b(c.oc);
    for (auto& v : x) v = static_cast<uint8_t>(byte(rng));
    for (auto& v : w) v = static_cast<uint8_t>(byte(rng));
    for (auto& v : b) v = bias(rng);
    // Three words per output channel: multiplier, shift, offset. Empty unless the case
    // requantises.
    std::vector<int32_t> rq(c.quant_mode == 2 ? 3 * size_t(c.oc) : 0);
    std::uniform_int_distribution<int> mult(1, 64), rsh(-15, -11), off(-20, 20);
    // Shifts are negative for a shift to the right, and the script negates them again. With
    // multiplier 40 and shift -12 a sum of 1000 becomes 40000 / 4096, about 9.77, which rounds to
    // 10 in mode 0 before the offset is added.
    for (size_t i = 0; i < rq.size(); i += 3) {
      rq[i] = mult(rng);
      rq[i + 1] = rsh(rng);
      // For UINT8 results the offset is moved up to the range 0 to 40; other types keep -20 to 20.
      rq[i + 2] = c.out_type == kU8 ? off(rng) + 20 : off(rng);
    }
    // One unsigned byte per output channel, in the range 0 to 31, and empty when the zero point is
    // a constant.
    std::vector<uint8_t> kzp(c.asym && !c.kzp_const ? c.oc : 0);
    // Two bytes per input channel, although the script takes its pad value from the first of each
    // pair alone.
    std::vector<uint8_t> pads(c.asym && !c.pad_const ? 2 * size_t(c.ic) : 0);
    for (auto& v : kzp) v = static_cast<uint8_t>(byte(rng) % 32);
    for (auto& v : pads) v = static_cast<uint8_t>(byte(rng));
    // Weights in the command's order: per output channel, 64-channel
    // blocks of input channels, kernel points, then the 64 channels.
    // With a stride above 15 the arranger cuts the kernel into pieces of at
    // most 15 taps along each large-stride direction and of one tap along
    // the others; a channel's record holds its pieces one after the other,
    // each in the command's order.
    auto divisor = [](int k) {
      // Searches downwards, so the largest divisor up to 15 wins: 16 gives 8, 10 gives 10, and 17
      // finds none and falls through to 1.
      for (int d = 15; d >= 2; --d)
        if (k % d == 0) return d;
      return 1;
    };
    // One large stride is enough to cut the kernel in both directions; the direction with the
    // small stride is then cut down to single taps.
    const bool big = c.sh > 15 || c.sw > 15;
    // Piece height and width. A 16x16 kernel with stride 16 both ways becomes four pieces of 8x8,
    // a 10x3 kernel with stride 20 on rows only becomes three of 10x1. Without a large stride the
    // single piece is the whole kernel, so the copy loop further down serves both forms.
    const int bh = c.sh > 15 ? divisor(c.kh) : big ? 1 : c.kh;
    const int bw = c.sw > 15 ? divisor(c.kw) : big ? 1 : c.kw;
    const int npw = c.kw / bw, nps = (c.kh / bh) * npw;
    // Bytes per output channel and per piece, with input channels rounded up to 64: 70 channels
    // and a 3x3 kernel take 2 x 9 x 64 = 1152 bytes. The pieces of one channel add up to exactly
    // this amount, so cutting changes the order but not the size.
    const size_t blocks = (icg + 63) / 64, per = blocks * kk * 64, pbytes = blocks * bh * bw * 64;
    // Zero filled, because channel slots beyond the last input channel are not written by the
    // loops.
    std::vector<uint8_t> wdev(size_t(c.oc) * per, 0);
    // The three-input-channel form folds kernel taps into channels:
    // channel i x K + k holds input channel i through tap k, and the main
    // kernel keeps the unfolded dimensions.
    const bool fh = (c.use_3ic & 1) != 0, fw = (c.use_3ic & 2) != 0;
    // Number of taps that turn into channels: 7 for a 7x7 kernel folded in height, 9 for a 3x3
    // kernel folded both ways.
    const int K = (fh ? c.kh : 1) * (fw ? c.kw : 1);
    // Bytes per output channel once folded. Three channels and a 3x3 kernel folded both ways give
    // 27 channels at one point, 64 bytes; a 7x7 kernel folded in height gives 21 channels at seven
    // points, 448 bytes.
    const size_t fper = c.use_3ic ? kk / K * ((size_t(icg) * K + 63) / 64 * 64) : 0;
    if (c.use_3ic) {
      const size_t points = kk / K;
      // Replaces the buffer sized for the unfolded layout and clears it again, as folding changes
      // the bytes per output channel.
      wdev.assign(size_t(c.oc) * fper, 0);
      for (int o = 0; o < c.oc; ++o)
        for (int i = 0; i < icg; ++i)
          for (int y = 0; y < c.kh; ++y)
            for (int xx = 0; xx < c.kw; ++xx) {
              // Folded channel, with the height tap as the slower index when both directions fold.
              // For a 3x5 kernel folded both ways, input channel 1 at tap (2, 3) lands in channel
              // 1 x 15 + 2 x 5 + 3 = 28.
              const size_t ch = size_t(i) * K + (fh ? y : 0) * (fw ? c.kw : 1) + (fw ? xx : 0);
              // Point within the remaining kernel; a folded direction contributes nothing. With
              // 7x7 folded in height, tap (3, 4) is point 4.
              const size_t qq = size_t(fh ? 0 : y) * (fw ? 1 : c.kw) + (fw ? 0 : xx);
              wdev[size_t(o) * fper + ((ch / 64) * points + qq) * 64 + ch % 64] =
                  w[(size_t(o) * icg + i) * kk + y * c.kw + xx];
            }
    }
    // The use_3ic test in the loop condition keeps this copy from overwriting the folded weights,
    // whose buffer may also be smaller than these offsets assume.
    for (int o = 0; o < c.oc && !c.use_3ic; ++o)
      for (int i = 0; i < icg; ++i)
        for (int y = 0; y < c.kh; ++y)
          for (int xx = 0; xx < c.kw; ++xx) {
            // Piece number and point inside the piece. In a 16x16 kernel cut into 8x8 pieces, tap
            // (9, 3) belongs to piece 1 x 2 + 0 = 2, at point 1 x 8 + 3 = 11.
            const int pc = (y / bh) * npw + xx / bw, qq = (y % bh) * bw + xx % bw;
            const size_t rec = size_t(o) * per + pc * pbytes;
            // The 64-channel block counts within the piece, not across the kernel. For input
            // channel 0 and the tap above that is byte 2 x 4096 + 11 x 64 = 8896 of the record.
            wdev[rec + ((i / 64) * bh * bw + qq) * 64 + i % 64] =
                w[(size_t(o) * icg + i) * kk + y * c.kw + xx];
          }
    (void)nps;
    // Merged coefficients: lane after lane, the block of the lane's
    // channel slots (requantisation words at EU32 steps, then the biases,
    // padded to EU32 words) and then their weights.
    std::vector<int16_t> b16(b.begin(), b.end());
    // Runs after either arrangement loop, since it moves finished weight records and does not look
    // inside them.
    if (c.quant_mode != 0) {
      // Output channel o sits in lane o % 64 at slot o / 64: with 70 channels there are 64 lanes
      // of two slots, and channel 66 is slot 1 of lane 2.
      const int D = (c.oc + 63) / 64, lanes = std::min(c.oc, 64);
      // Words up to the end of the last triple. Slot 0 uses words 0 to 2 and slot 1 words 16 to
      // 18, so two slots need 19; the gap between triples stays zero.
      const int rqw = c.quant_mode == 2 ? 3 + (D - 1) * 16 : 0;
      // Size in bytes after rounding up to 16 words. Two slots with biases use 19 + 2 = 21 words,
      // which become 32 words or 128 bytes.
      const size_t blk = 4 * size_t((rqw + (c.has_bias ? D : 0) + 15) / 16 * 16);
      const size_t cper = c.use_3ic ? fper : per;
      // Length of a lane's row, the same for all lanes even if the last slot is unused. With 70
      // outputs, 40 inputs and a 3x3 kernel: 128 + 2 x 576 = 1280 bytes.
      const size_t row = blk + size_t(D) * cper;
      std::vector<uint8_t> merged(lanes * row, 0);
      for (int o = 0; o < c.oc; ++o) {
        uint8_t* r = merged.data() + (o % 64) * row;
        const int j = o / 64;
        // The 64-byte step is the 16-word distance between triples, and 12 bytes are one triple.
        if (c.quant_mode == 2) std::memcpy(r + 64 * size_t(j), &rq[3 * size_t(o)], 12);
        // Biases are packed one word apart directly behind the last triple; with two slots they
        // are words 19 and 20. Without requantisation rqw is 0 and they open the block.
        if (c.has_bias) std::memcpy(r + 4 * size_t(rqw + j), &b[o], 4);
        std::memcpy(r + blk + j * cper, &wdev[o * cper], cper);
      }
      // Has to happen before the addresses are worked out, as the bias address follows from the
      // final size of the weight buffer.
      wdev = merged;
    }
    // Rounds an address up to the next multiple of 256.
    auto align = [](uint64_t a) { return (a + 255) / 256 * 256; };
    const uint64_t xa = tpu_global_mem_get_start_addr();
    const uint64_t wa = align(xa + xcount), ba = align(wa + wdev.size());
    // Zero point and pad regions are reserved even when the values are constants, so the specs
    // below have an address in every case.
    const uint64_t ka = align(ba + 4 * size_t(c.oc)), pa = align(ka + c.oc);
    const uint64_t ya = align(pa + 2 * size_t(c.ic));
    // Follows the size the script picks for the same case: four bytes for raw asymmetric sums, one
    // after requantisation, and the output type's width for symmetric cases.
    const size_t ysize = c.asym ? (c.quant_mode == 2 ? 1 : 4) : tsize(c.out_type);
    // Checked before the first copy. A failure leaves run_case with no directory created, so the
    // script does not see the case, but the test is already marked as failed.
    ASSERT_LE(ya + ycount * ysize - xa, cmodel_get_global_mem_size(0)) << c.name;
    std::memcpy(tpu_global_mem_addr(xa), x.data(), x.size());
    std::memcpy(tpu_global_mem_addr(wa), wdev.data(), wdev.size());
    // The symmetric command adds an INT16 bias; the asymmetric kernel an
    // INT32 one.
    if (c.asym)
      std::memcpy(tpu_global_mem_addr(ba), b.data(), 4 * b.size());
    else
      std::memcpy(tpu_global_mem_addr(ba), b16.data(), 2 * b16.size());
    if (!kzp.empty()) std::memcpy(tpu_global_mem_addr(ka), kzp.data(), kzp.size());
    if (!pads.empty()) std::memcpy(tpu_global_mem_addr(pa), pads.data(), pads.size());
    // Cases reuse the same memory from its start. The fill replaces what an earlier case left
    // there, so an element the kernel skips shows up as 0xEE bytes instead of a plausible old
    // result.
    std::memset(tpu_global_mem_addr(ya), 0xEE, ycount * ysize);

    const conv_global_spec_t rec = record_of(c);
    // Input, weights, bias, then two quantisation operands. The fourth entry is the zero point
    // tensor when zero points are per channel; with a constant one it carries the pad address and
    // INT16, like the fifth.
    const local_tensor_spec in[5] = {
        tensor(xa, c.in_signed ? kI8 : kU8, {c.n, c.ic, c.ih, c.iw}),
        tensor(wa, c.w_signed ? kI8 : kU8), tensor(ba, c.asym ? kI32 : kI16),
        tensor(c.kzp_const ? pa : ka, c.kzp_const ? kI16 : kU8), tensor(pa, kI16)};
    const local_tensor_spec out[1] = {tensor(ya, c.out_type)};
    cmd_id_node node{};
    // Checks between here and the release are EXPECT, not ASSERT: an early return would leave
    // stdout captured, and googletest ends the process when a second capture starts.
    testing::internal::CaptureStdout();
    {
      // Lives for a single call, so conflicts belong to this case, and they have to be read before
      // the block closes.
      ParallelSectionChecker checker;
      EXPECT_EQ(0, backend_api_conv_global(&rec, sizeof(rec), in, out, &node)) << c.name;
      std::string text;
      for (const auto& line : checker.conflicts()) text += line + "\n";
      EXPECT_EQ("", text) << c.name;
    }
    // The script compares this text as a whole, so an extra line printed during the call fails the
    // case just as a wrong address does.
    const std::string dbg = testing::internal::GetCapturedStdout();

    // The script picks up entries whose names begin with "case". The returned string is also used
    // as a path prefix for the files below.
    const std::string cd = oracle_case_dir(index);
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write(cd + "x.raw", x);
    // The weights go out in plain output, input, row, column order, not as arranged for the
    // command. A mistake in the arrangement therefore appears as a numeric difference instead of
    // being shared by both sides.
    dir.write(cd + "w.raw", w);
    dir.write(cd + "b.raw", b);
    // This file and the next two are empty when the case does not use them; the script opens them
    // under the same conditions that filled the vectors.
    dir.write(cd + "rq.raw", rq);
    dir.write(cd + "kzp.raw", kzp);
    dir.write(cd + "pad.raw", pads);
    const auto* yp = static_cast<const uint8_t*>(tpu_global_mem_addr(ya));
    dir.write(cd + "got.raw", std::vector<uint8_t>(yp, yp + ycount * ysize));
    dir.write_text(cd + "dbg.txt", dbg);
    dir.write_text(cd + "name.txt", c.name);
    std::string p;
    // Keys are the names the script looks up in p, so a misspelt or missing one breaks the lookup
    // there. A new QCase member that affects the result or the plan needs an entry here.
    const std::pair<const char*, int> kv[] = {{"n", c.n},
                                              {"ic", c.ic},
                                              {"ih", c.ih},
                                              {"iw", c.iw},
                                              {"oc", c.oc},
                                              {"groups", c.groups},
                                              {"kh", c.kh},
                                              {"kw", c.kw},
                                              {"sh", c.sh},
                                              {"sw", c.sw},
                                              {"dh", c.dh},
                                              {"dw", c.dw},
                                              {"pt", c.pt},
                                              {"pb", c.pb},
                                              {"pl", c.pl},
                                              {"pr", c.pr},
                                              {"has_bias", c.has_bias},
                                              {"relu", c.relu},
                                              {"limit", c.limit},
                                              {"rshift", c.rshift},
                                              {"round_mode", c.round_mode},
                                              {"in_signed", c.in_signed},
                                              {"w_signed", c.w_signed},
                                              {"out_type", c.out_type},
                                              {"asym", c.asym},
                                              {"quant_mode", c.quant_mode},
                                              {"kzp_const", c.kzp_const},
                                              {"kzp_val", c.kzp_val},
                                              {"pad_const", c.pad_const},
                                              {"pad_val", c.pad_val},
                                              {"use_3ic", c.use_3ic}};
    for (const auto& e : kv) p += std::string(e.first) + " " + std::to_string(e.second) + "\n";
    dir.write_text(cd + "params.txt", p);
  }

  // Runs the cases first and the script once at the end, so a single interpreter start covers the
  // table and one failing case does not hide the others.
  void run_cases(const std::vector<QCase>& cases) {
    REQUIRE_NUMPY();
    OracleDir dir;
    ASSERT_TRUE(dir.ok());
    // A fixed seed makes a failing case reproducible with the same standard library; the
    // distributions may map the generator's numbers differently in another one.
    std::mt19937 rng(102);
    // An ASSERT that fails inside run_case ends that case only, and the loop goes on with the
    // next.
    for (size_t i = 0; i < cases.size(); ++i) run_case(dir, static_cast<int>(i), cases[i], rng);
    ASSERT_TRUE(dir.run(kOracle)) << "the oracle failed";
    // The script writes this file even when nothing differs, so empty text means that the
    // directories it found all agreed.
    const std::vector<char> text = dir.read<char>("fails.txt");
    EXPECT_EQ("", std::string(text.begin(), text.end()));
  }
};

// clang-format off
TEST_F(GlobalConvQuant, SymmetricAndAsymmetricMatchTheIntegerModelAndThePlan) {
  // Several sizes are chosen to force a split. With 300x300 inputs the unsplit plan needs 1 + 4 x
  // 6 = 25 banks of 16; two sections of 150 rows need 1 + 4 x 3 = 13. The 3x60000 input yields one
  // output row, so the 30000 output columns are halved instead, for 1 + 2 x 6 + 2 x 1 = 15 banks.
  // 65600 channels exceed the 65535 limit; half is 32800, rounded up to 32832 to stay a multiple
  // of 64.
  run_cases({
      // name                               n  ic  ih  iw    oc  g kh kw sh sw dh dw pt pb pl pr bias relu lim rsh rnd is iw out  asym qm kc kv pc pv
      {"sym 3x3 pad 1, relu into UINT8",     2, 3,  9, 10,    8, 1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,   0,  6, 0, 1, 1, kU8,  0, 0, 1, 0, 1, 0},
      {"sym groups, dilation, INT16",        1, 80, 7,  8,    6, 2, 3, 2, 2, 1, 2, 1, 2, 0, 1, 2, 1, 0,   0,  3, 0, 1, 1, kI16, 0, 0, 1, 0, 1, 0},
      {"sym unsigned, clamp at 100",         1, 70, 6,  6,   70, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 100, 9, 0, 0, 0, kU8,  0, 0, 1, 0, 1, 0},
      {"sym rows split",                     1, 3, 300, 300,  8, 1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0,   0,  8, 0, 1, 1, kI8,  0, 0, 1, 0, 1, 0},
      {"sym one row split in columns",       1, 2, 3, 60000,  2, 1, 3, 3, 1, 2, 1, 1, 0, 0, 1, 1, 1, 0,   0,  7, 0, 1, 1, kI8,  0, 0, 1, 0, 1, 0},
      {"sym 65600 channels in two sections", 1, 1, 1,  1, 65600, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 0,   0,  1, 0, 1, 1, kI16, 0, 0, 1, 0, 1, 0},
      {"asym constant kzp 3 and pad 7",      1, 65, 8,  8,   20, 1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0,   0,  0, 0, 0, 1, kI32, 1, 0, 1, 3, 1, 7},
      {"asym per-channel kzp and pads",      2, 70, 7,  9,   66, 1, 3, 3, 2, 1, 1, 2, 2, 1, 0, 2, 1, 0,   0,  0, 0, 1, 1, kI32, 1, 0, 0, 0, 0, 0},
      {"asym groups, no bias",               1, 12, 6,  6,    8, 2, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0,   0,  0, 0, 1, 1, kI32, 1, 0, 1, -2, 1, 0},
      {"asym lane biases before weights",    1, 30, 6,  6,   70, 1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0,   0,  0, 0, 1, 1, kI32, 1, 1, 1, 0, 1, 0},
      {"asym requantised, half to even",     1, 40, 7,  7,   70, 1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0,   0,  0, 3, 1, 1, kI8,  1, 2, 1, 4, 1, -5},
      {"asym requantised UINT8, per channel", 1, 33, 6, 5,   10, 1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,   0,  0, 0, 0, 1, kU8,  1, 2, 0, 0, 0, 0},
      {"asym requantised, two sections",     1, 1, 1,  1, 65600, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 0,   0,  0, 1, 1, 1, kI8,  1, 2, 1, 0, 1, 0},
      {"stride 16 both ways, kernel 16",     2, 3, 40, 40,    5, 1, 16, 16, 16, 16, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, kI32, 1, 0, 1, 2, 1, 0},
      {"stride 17 columns, kernel 3x17",     1, 4, 9, 60,     6, 1, 3, 17, 1, 17, 1, 1, 1, 1, 2, 0, 1, 0, 0, 0, 0, 0, 1, kI32, 1, 0, 1, 0, 1, 5},
      {"stride 20 rows, dilated 10x3",       1, 5, 70, 12,    4, 1, 10, 3, 20, 2, 2, 1, 3, 2, 1, 1, 1, 0, 0, 0, 0, 1, 1, kI32, 1, 0, 0, 0, 0, 0},
      {"stride 16 requantised, 70 channels", 1, 66, 33, 33,  70, 1, 16, 16, 16, 16, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 3, 1, 1, kI8, 1, 2, 0, 0, 0, 0},
      {"stride 16 x 32, merged biases",      1, 3, 40, 70,    8, 1, 16, 16, 16, 32, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, kI32, 1, 1, 1, 0, 1, 0},
      {"3 channels 7x7/2 folded in height",  1, 3, 20, 18,    8, 1, 7, 7, 2, 2, 1, 1, 3, 3, 3, 2, 1, 0, 0, 0, 0, 0, 1, kI32, 1, 0, 1, 2, 1, 5, 1},
      {"3 channels 5x3 folded in width",     2, 3, 12, 16,   10, 1, 5, 3, 1, 2, 1, 2, 2, 2, 1, 1, 1, 0, 0, 0, 0, 1, 1, kI32, 1, 0, 1, 0, 1, -4, 2},
      {"3 channels 3x3 folded both, requant", 1, 3, 15, 15,  70, 1, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 3, 1, 1, kI8, 1, 2, 1, 3, 1, 0, 3},
      {"3 channels folded both, lane biases", 1, 3, 9, 9,    16, 1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, kI32, 1, 1, 1, 0, 1, 0, 3},
      {"sym 3 channels folded in height",    1, 3, 16, 16,    8, 1, 7, 7, 2, 2, 1, 1, 3, 3, 3, 3, 1, 1, 0, 7, 0, 1, 1, kU8, 0, 0, 1, 0, 1, 0, 1},
      {"sym 2 channels folded both, INT16",  1, 2, 11, 9,     6, 1, 3, 5, 1, 1, 1, 1, 1, 1, 2, 2, 1, 0, 0, 3, 0, 1, 1, kI16, 0, 0, 1, 0, 1, 0, 3},
  });
}
// clang-format on

// Ones through a 16x16 kernel of ones with stride 16: each of the four
// outputs of a 32x32 plane sums 256 ones.
TEST_F(GlobalConvQuant, StrideSixteenSumsItsPatches) {
  const uint64_t xa = tpu_global_mem_get_start_addr(), wa = xa + 4096, ya = xa + 8192;
  std::memset(tpu_global_mem_addr(xa), 1, 32 * 32);
  std::vector<uint8_t> w(256 * 64, 0);  // 64-channel rows, channel 0 used
  for (int q = 0; q < 256; ++q) w[size_t(q) * 64] = 1;
  // Pieces of 8x8 taps, piece-major: piece p at p x 8 x 8 x 64 bytes.
  std::vector<uint8_t> pieces(w.size(), 0);
  // Pieces are numbered row by row, two per row: tap (8, 0) opens piece 2 at byte 2 x 64 x 64 =
  // 8192. Only byte 0 of a 64-byte row is set, as there is one input channel.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) pieces[((y / 8 * 2 + x / 8) * 64 + (y % 8) * 8 + x % 8) * 64] = 1;
  std::memcpy(tpu_global_mem_addr(wa), pieces.data(), pieces.size());
  // Asymmetric with zero point 0, pad 0, no bias and no requantisation, so the INT32 output is the
  // bare sum of products. Output size per direction is (32 - 16) / 16 + 1 = 2.
  const QCase c{"", 1, 1, 32, 32, 1, 1, 16, 16,   16, 16, 1, 1, 0, 0, 0,
                0,  0, 0, 0,  0,  0, 1, 1,  kI32, 1,  0,  1, 0, 1, 0};
  const conv_global_spec_t rec = record_of(c);
  const local_tensor_spec in[2] = {tensor(xa, kI8, {1, 1, 32, 32}), tensor(wa, kI8)};
  const local_tensor_spec out[1] = {tensor(ya, kI32)};
  cmd_id_node node{};
  // The plan lines are captured only to keep them out of the test log; the returned text is
  // dropped.
  testing::internal::CaptureStdout();
  EXPECT_EQ(0, backend_api_conv_global(&rec, sizeof(rec), in, out, &node));
  testing::internal::GetCapturedStdout();
  int32_t y[4];
  std::memcpy(y, tpu_global_mem_addr(ya), sizeof(y));
  // 16 x 16 taps of 1 x 1. If one 8x8 piece were read as zeros, the sum would drop by 64 to 192.
  EXPECT_EQ(256, y[0]);
  EXPECT_EQ(256, y[1]);
  EXPECT_EQ(256, y[2]);
  EXPECT_EQ(256, y[3]);
}

// Refusals end the process with their line and status 233.
TEST_F(GlobalConvQuant, RefusalsEndWithTheirLine) {
  // A row the kernel has to refuse, with the line it prints. In the first one a minimal section of
  // 64 outputs already needs 22016 x 9 = 198144 bytes of weights, more than the 12 x 16384 =
  // 196608 available, so no channel split can help.
  struct Fatal {
    const char* name;
    QCase conv;
    // A regular expression searched for in the child's error output, which is why literal
    // parentheses and bars are escaped.
    const char* message;
  };
  // clang-format off
  const Fatal cases[] = {
      {"no 64-channel section fits 12 banks",
       {"", 1, 22016, 3, 3, 128, 1, 3, 3, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, kI8, 0, 0, 1, 0, 1, 0},
       "ic=22016, oc=128, kh=3, kw=3.*split_conv_quant: Assertion \"valid\" failed"},
      {"quant_mode 1 with two sections",
       {"", 1, 1, 1, 1, 65600, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, kI32, 1, 1, 1, 0, 1, 0},
       "Not implement.*nodechip_conv_quant_asym_parallel: Assertion \"0\" failed"},
      {"constant zero point with a pad tensor",
       {"", 1, 4, 4, 4, 4, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, kI32, 1, 0, 1, 0, 0, 0},
       "nodechip_conv_quant_asym_parallel: Assertion \"kzp_is_const == pad_is_const\" failed"},
      {"per-channel pads in the three-input-channel form",
       {"", 1, 3, 8, 8, 4, 1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, kI32, 1, 0, 0, 0, 0, 0, 3},
       "nodechip_conv_quant_asym_parallel_3ic_optimized: Assertion \"pad_is_const\" failed"},
      {"merged coefficients with one large stride",
       {"", 1, 4, 8, 40, 4, 1, 3, 16, 1, 16, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, kI8, 1, 2, 1, 0, 1, 0},
       "_conv_quant_asym_parallel_for_stride_special_case: Assertion \"quant_mode == 0 \\|\\| \\(stride_h > 15 && stride_w > 15\\)\" failed"},
      {"two groups with stride 16",
       {"", 1, 4, 32, 32, 4, 2, 16, 16, 16, 16, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, kI32, 1, 0, 1, 0, 1, 0},
       "_conv_quant_asym_parallel_for_stride_special_case: Assertion \"groups == 1\" failed"},
  };
  // clang-format on
  for (const Fatal& f : cases) {
    // Operands share one address and nothing is written to it: the calls are expected to stop
    // before their results matter, so only shapes, types and the record count.
    const conv_global_spec_t rec = record_of(f.conv);
    const uint64_t base = tpu_global_mem_get_start_addr();
    const local_tensor_spec in[5] = {tensor(base, kI8, {f.conv.n, f.conv.ic, f.conv.ih, f.conv.iw}),
                                     tensor(base, kI8), tensor(base, kI32), tensor(base, kI16),
                                     tensor(base, kI16)};
    const local_tensor_spec out[1] = {tensor(base, f.conv.out_type)};
    cmd_id_node node{};
    // The statement runs in a child process, so ending it leaves this loop free to try the next
    // row. Both the exit status and the text have to match; a child killed by a signal or
    // returning normally fails the check.
    EXPECT_EXIT(IN_CHILD(forbid_atomic_cmodel();
                         backend_api_conv_global(&rec, sizeof(rec), in, out, &node)),
                testing::ExitedWithCode(233), f.message)
        << f.name;
  }
}

}  // namespace
