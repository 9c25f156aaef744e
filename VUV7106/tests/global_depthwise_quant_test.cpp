// The 8-bit depthwise kernels through backend_api_conv_global on the C
// model: results bit-exact against an int64 numpy model (sum, bias, ReLU,
// right shift with the rounding mode, saturation, upper clamp), the four
// printed plan lines against a Python transcription of the planner, the
// parallel sections free of conflicts, and the planner's fatal paths.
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

// The tests pass this entry a raw conv_global_spec_t with its size, three to five input tensors
// and one output tensor. Three things can be checked afterwards: the return value 0, the plan
// lines on stdout and the bytes left at the output tensor's global address.
extern "C" int backend_api_conv_global(const void* param, int param_size,
                                       const local_tensor_spec* in, const local_tensor_spec* out,
                                       cmd_id_node* node);

namespace {

using namespace global_kernel_test;

// Compiler type codes.
constexpr int kI8 = 2, kU8 = 3, kI16 = 4, kU16 = 5, kI32 = 6, kU32 = 7;

// One convolution of the tables below. The rows are positional aggregates, so the order of the
// fields is part of every table, and a new field belongs at the end with a default or all rows
// shift. Trailing defaults let the symmetric rows stop after run.
struct DwQCase {
  const char* name;
  int n, c, h, w, kh, kw, sh, sw, dh, dw, pt, pb, pl, pr;
  // limit is an upper clamp that the model applies only together with relu and only when it is
  // above 0. An rshift of 0 leaves the sum unrounded, so round_mode then has no effect on the
  // symmetric sum.
  int has_bias, relu, limit, rshift, round_mode;  // round_mode: compiler code
  int in_signed, w_signed, b_signed, out_type;
  // Without run no operands are drawn or stored, and the oracle stops after comparing the plan
  // lines. That makes layers affordable whose data would be too slow to compute.
  bool run;            // false: plan lines only, commands not executed
  int quant_mode = 0;  // 1, 2: coefficients merged per lane (2: requantised)
  int asym = 0;
  // kzp_val has two uses. With kzp_const set it is the zero point itself; otherwise only its sign
  // counts, a negative value marking the per-channel zero points as INT8.
  int kzp_const = 1, kzp_val = 0, pad_const = 1, pad_val = 0;
};

// Builds the kernel's record from a table row. Depthwise means that groups, input and output
// channels are the same number, hence the chained assignment.
conv_global_spec_t record_of(const DwQCase& c) {
  conv_global_spec_t r;
  // Clearing the whole record first makes every field not assigned afterwards read as 0 rather
  // than as stack contents.
  std::memset(&r, 0, sizeof(r));
  conv_common_spec& m = r.common;
  m.groups = m.input_c = m.output_c = c.c;
  set_conv_window(m, c);
  m.relu_limit = static_cast<float>(c.limit);
  m.rshift = c.rshift;
  m.round_mode = c.round_mode;
  m.bias_sign = c.b_signed;
  m.is_asym = c.asym;
  m.kzp_is_const = c.kzp_const;
  m.kzp_value = c.kzp_val;
  m.ipad_is_const = c.pad_const;
  m.ipad_value = c.pad_val;
  r.merge_weight_bias = c.quant_mode;
  return r;
}

// Bytes per element of an output type: 1 for codes 2 and 3, 2 for 4 and 5, and 4 for anything
// else. It must agree with OSIZE in the oracle, because it sets how many bytes are dumped for the
// model to read.
int out_size(int code) {
  return code == kI8 || code == kU8 ? 1 : code == kI16 || code == kU16 ? 2 : 4;
}

// Python program that visits each case directory, first comparing the plan text exactly, then the
// result bytes. It uses np, os, rd and params without defining them, so whatever runs it has to
// supply them. Expected values are reduced modulo 256, 65536 or 2^32 and compared as unsigned
// words, which makes signed and unsigned outputs share one path. All mismatches go to fails.txt,
// and an empty file means success.
const char kOracle[] = R"PY(
LMS, BANKS, NPU, EU32 = 256 * 1024, 16, 64, 16
BANK = LMS // BANKS

def up(a, b):
    return -(-a // b)

def al(a, b):
    return up(a, b) * b

def afs(elems, size):
    return al(elems, 64 // size) * size

OSIZE = {2: 1, 3: 1, 4: 2, 5: 2, 6: 4, 7: 4}

# The planner of the symmetric kernel, written out from its description.
def plan(p):
    c, kh, kw = p['c'], p['kh'], p['kw']
    ikh, ikw = (kh - 1) * p['dh'] + 1, (kw - 1) * p['dw'] + 1
    oh = (p['h'] + p['pt'] + p['pb'] - ikh) // p['sh'] + 1
    ow = (p['w'] + p['pl'] + p['pr'] - ikw) // p['sw'] + 1
    hb, qm, asym = p['has_bias'], p['quant_mode'], p['asym']
    def T(cps):
        t = kh * kw * cps
        if qm == 2:
            t += 4 * (cps * (EU32 + hb) - EU32 + 3)
        elif hb:
            t += 4 * cps
        if asym and not p['kzp_const']:
            t += cps + cps * kh * kw
        if asym and not p['pad_const']:
            t += 2 * cps
        return t
    cpn = up(c, NPU)
    cps, csecs, cslice = cpn, 1, c
    while cslice > 65535 or (T(cps) >= BANK * (BANKS - 4) and cps >= 2):
        csecs = (cpn - 1) // (cps - 1) + 1
        cps = (cpn - 1) // csecs + 1
        cslice = cps * NPU
    anysigned = p['in_signed'] or p['w_signed'] or p['b_signed']
    if asym:
        bsize = 1 if qm == 2 else 4
        areas = 2 if qm == 2 else 1
    else:
        bsize = 4 if (qm == 2 or (p['relu'] and p['out_type'] == 5 and anysigned)) else OSIZE[p['out_type']]
        areas = 0
    coeff = al(T(cps), BANK)
    def fit(i, o):
        return (2 * al(cps * afs(i, 1), BANK) + 2 * al(cps * afs(o, bsize), BANK) +
                al(areas * cps * afs(o, 4), BANK) + coeff <= LMS)
    hsecs = wsecs = 1
    if not fit(p['h'] * p['w'], oh * ow):
        ok = False
        if ow > 1:
            k = (cps * afs(p['h'] * p['w'], 1) + cps * afs(oh * ow, bsize) +
                 areas * cps * afs(oh * ow, 4)) // (LMS - coeff) + 1
            k = min(k, ow)
            while True:
                st = (ow - 1) // k
                if fit(p['h'] * (ikw + p['sw'] * st), oh * (st + 1)):
                    ok = True
                    break
                if st == 0:
                    break
                k += 1
            wsecs = k
        if not ok:
            wsecs = ow
            k = 1
            while True:
                st = (oh - 1) // k
                if fit((ikh + p['sh'] * st) * ikw, st + 1):
                    break
                assert st > 0
                k += 1
            hsecs = k
    return ('[DBG] nsecs=%d  nslice=1\n[DBG] csecs=%d  cslice=%d\n[DBG] hsecs=%d  hslice=%d\n'
            '[DBG] wsecs=%d  wslice=%d\n') % (p['n'], csecs, c if csecs == 1 else cps * NPU,
                                            hsecs, up(oh, hsecs), wsecs, up(ow, wsecs))

def rround(v, s, mode):
    # mode: the compiler's rounding code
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
    want_dbg = plan(p)
    if got_dbg != want_dbg:
        fails.append('%s: plan lines\n%s\ninstead of\n%s' % (name, got_dbg, want_dbg))
    if not p['run']:
        continue
    n, c, h, w, kh, kw = p['n'], p['c'], p['h'], p['w'], p['kh'], p['kw']
    x = rd(d, 'x.raw', np.int8 if p['in_signed'] else np.uint8).astype(np.int64).reshape(n, c, h, w)
    k = rd(d, 'w.raw', np.int8 if p['w_signed'] else np.uint8).astype(np.int64).reshape(c, kh, kw)
    b = rd(d, 'b.raw', np.int32 if p['b_signed'] else np.uint32).astype(np.int64)
    if p['asym']:
        kzp = (np.full(c, p['kzp_val'], np.int64) if p['kzp_const'] else
               rd(d, 'kzp.raw', np.int8 if p['kzp_signed'] else np.uint8).astype(np.int64))
        k = k - kzp[:, None, None]
        padv = (np.full(c, p['pad_val'], np.int64) if p['pad_const'] else
                rd(d, 'pad.raw', np.int8 if p['in_signed'] else np.uint8).astype(np.int64)[0::2])
    else:
        padv = np.zeros(c, np.int64)
    xp = np.pad(x - padv[None, :, None, None],
                ((0, 0), (0, 0), (p['pt'], p['pb']), (p['pl'], p['pr']))) + padv[None, :, None, None]
    ikh, ikw = (kh - 1) * p['dh'] + 1, (kw - 1) * p['dw'] + 1
    oh = (xp.shape[2] - ikh) // p['sh'] + 1
    ow = (xp.shape[3] - ikw) // p['sw'] + 1
    acc = np.zeros((n, c, oh, ow), np.int64)
    for i in range(kh):
        for j in range(kw):
            r0, c0 = i * p['dh'], j * p['dw']
            win = xp[:, :, r0:r0 + p['sh'] * (oh - 1) + 1:p['sh'], c0:c0 + p['sw'] * (ow - 1) + 1:p['sw']]
            acc += win * k[None, :, i, j, None, None]
    if p['has_bias']:
        acc += b[None, :, None, None]
    qm = p['quant_mode']
    if not p['asym']:
        if p['relu'] and qm != 2:
            acc = np.maximum(acc, 0)
        acc = rround(acc, p['rshift'], p['round_mode'])
    if qm == 2:
        # Integer requantisation per channel: multiply, shift (right shifts
        # round), saturate, add the offset, saturate to the 8-bit type.
        rq = rd(d, 'rq.raw', np.int32).astype(np.int64).reshape(c, 3)
        v = acc * rq[None, :, 0, None, None]
        sh = rq[None, :, 1, None, None]
        v = np.where(sh >= 0, v << np.maximum(sh, 0), rround(v, 0, 0))
        for s_ in sorted(set(rq[:, 1].tolist())):
            if s_ < 0:
                v = np.where(sh == s_, rround(acc * rq[None, :, 0, None, None], -s_, p['round_mode']), v)
        v = np.clip(np.clip(v, -2 ** 31, 2 ** 31 - 1) + rq[None, :, 2, None, None], -2 ** 31, 2 ** 31 - 1)
        out = 3 if p['relu'] else 2
        acc = np.clip(v, *LIMITS[out])
        size = 1
    elif p['asym']:
        size = 4
    else:
        lo, hi = LIMITS[p['out_type']]
        acc = np.clip(acc, lo, hi)
        if p['relu'] and p['limit'] > 0:
            acc = np.minimum(acc, p['limit'])
        size = OSIZE[p['out_type']]
    want = (acc % (1 << (8 * size))).astype(np.int64)
    got = rd(d, 'got.raw', RAW[size]).astype(np.int64).reshape(want.shape)
    bad = got != want
    if bad.any():
        fails.append('%s: %d of %d differ, first at %s: got %d want %d' % (
            name, bad.sum(), bad.size, np.argwhere(bad)[0], got[bad][0], want[bad][0]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// Fixture that splits the work in two: run_case executes one layer and leaves its operands, output
// and printed plan in a directory, and run_cases starts the oracle once over all the directories.
class GlobalDepthwiseQuant : public OnCmodel {
 protected:
  // Draws operands, lays them out in global memory, calls the kernel and dumps everything the
  // oracle needs. Random numbers are taken from the caller's generator, so the data of a case
  // depends on the cases with run set before it.
  void run_case(const OracleDir& dir, int index, const DwQCase& c, std::mt19937& rng) {
    // Extent of the dilated kernel, from which the output size follows. The dilation 2 row has kh
    // 3 and dh 2, so the extent is 5 and oh = (11 + 2 + 1 - 5) / 1 + 1 = 10; its width gives (9 +
    // 1 + 3 - 3) / 3 + 1 = 4.
    const int kh_ext = (c.kh - 1) * c.dh + 1, kw_ext = (c.kw - 1) * c.dw + 1;
    const int oh = (c.h + c.pt + c.pb - kh_ext) / c.sh + 1;
    const int ow = (c.w + c.pl + c.pr - kw_ext) / c.sw + 1;
    // The leading size_t makes the whole product 64-bit on the hosts in use, before the int
    // factors could overflow.
    const size_t xcount = size_t(c.n) * c.c * c.h * c.w, wcount = size_t(c.c) * c.kh * c.kw;
    const size_t ycount = size_t(c.n) * c.c * oh * ow;
    std::uniform_int_distribution<int> byte(0, 255), bias(-3000, 3000);
    std::vector<uint8_t> x(c.run ? xcount : 0), w(c.run ? wcount : 0);
    std::vector<int32_t> b(c.run ? c.c : 0);
    // Operands are plain bytes here. Whether 200 means 200 or -56 is settled later, by the tensor
    // type given to the kernel and the dtype the oracle reads with.
    for (auto& v : x) v = static_cast<uint8_t>(byte(rng));
    for (auto& v : w) v = static_cast<uint8_t>(byte(rng));
    // Unsigned biases are moved up by 3000 to the range 0 to 6000, so none of them turns into a
    // huge UINT32 value.
    for (auto& v : b) v = c.b_signed ? bias(rng) : bias(rng) + 3000;
    // Requantisation per channel: multiplier, a right shift (negative),
    // offset (not negative for an unsigned result).
    std::vector<int32_t> rq(c.run && c.quant_mode == 2 ? 3 * size_t(c.c) : 0);
    // The ranges bring typical sums back to about 8 bits: a sum of 10000 with multiplier 256 and
    // shift -16 becomes 2560000 / 65536, about 39. Larger sums still reach the saturation.
    std::uniform_int_distribution<int> mult(1, 512), rsh(-18, -14), off(-20, 20);
    for (size_t i = 0; i < rq.size(); i += 3) {
      rq[i] = mult(rng);
      rq[i + 1] = rsh(rng);
      rq[i + 2] = c.relu ? off(rng) + 20 : off(rng);
    }
    // Asymmetric extras: one kernel zero point per channel, and a (pad,
    // insert) pair of 8-bit values per channel.
    std::vector<uint8_t> kzp(c.run && c.asym && !c.kzp_const ? c.c : 0);
    // The oracle takes the even entries as pad values and ignores the odd ones, so the random
    // insert values must not influence the output.
    std::vector<uint8_t> pads(c.run && c.asym && !c.pad_const ? 2 * size_t(c.c) : 0);
    // Values from 0 to 31 have the same meaning as INT8 and as UINT8, so the same bytes serve both
    // zero point types.
    for (auto& v : kzp) v = static_cast<uint8_t>(byte(rng) % 32);
    for (auto& v : pads) v = static_cast<uint8_t>(byte(rng));
    // Merged coefficients: lane after lane, each lane's block of all its
    // channel slots (requantisation words at EU32 steps, then the biases)
    // and then their weights; rows of 64 KiB and more in cpn equal pieces.
    std::vector<uint8_t> wdev = w;
    // With quant_mode 0 the device gets the weights in plain channel order and the biases from
    // their own buffer, so wdev stays a copy of w.
    if (c.run && c.quant_mode != 0) {
      // cpn is the number of channel slots in a lane, rounded up. With 70 channels it is 2, and
      // lanes 6 to 63 have an empty second slot.
      const int cpn = (c.c + 63) / 64, lanes = std::min(c.c, 64), kk = c.kh * c.kw;
      // Length of the requantisation part in 32-bit words: each slot starts 16 words after the
      // last, but the final one occupies just its 3 words. Two slots take 16 + 3 = 19 words, and
      // with two biases blk is 4 * 21 = 84 bytes.
      const int rqw = c.quant_mode == 2 ? (cpn - 1) * 16 + 3 : 0;
      const size_t blk = 4 * size_t(rqw + (c.has_bias ? cpn : 0));
      const size_t T = blk + size_t(cpn) * kk;
      // Long rows are rounded up to a multiple of cpn. For 65600 requantised channels cpn is 1025,
      // blk is 69648 and T is 70673; that needs pieces of 69 bytes, so a row is 70725 bytes.
      const size_t row = T >= 65536 ? size_t(cpn) * ((T + cpn - 1) / cpn) : T;
      // Zero fill covers the gaps between requantisation entries, the row padding and the slots of
      // lanes that have fewer channels.
      wdev.assign(lanes * row, 0);
      for (int ch = 0; ch < c.c; ++ch) {
        // Channel ch lives in lane ch % 64 at slot ch / 64, so channel 69 is slot 1 of lane 5.
        uint8_t* r = wdev.data() + (ch % 64) * row;
        const int j = ch / 64;
        if (c.quant_mode == 2) std::memcpy(r + 4 * size_t(j) * 16, &rq[3 * size_t(ch)], 12);
        // Biases follow directly after the last requantisation word. In quant_mode 1 rqw is 0 and
        // they open the row.
        if (c.has_bias) std::memcpy(r + 4 * size_t(rqw + j), &b[ch], 4);
        std::memcpy(r + blk + size_t(j) * kk, &w[size_t(ch) * kk], kk);
      }
    }
    auto align = [](uint64_t a) { return (a + 255) / 256 * 256; };
    const uint64_t xa = tpu_global_mem_get_start_addr();
    // The coefficient region is sized for the larger of the two forms, since merged rows carry
    // biases, requantisation words and padding besides the weights. The later regions are reserved
    // even when a case leaves them empty, which keeps the addresses simple.
    const uint64_t wa = align(xa + xcount), ba = align(wa + std::max(wcount, wdev.size()));
    const uint64_t ka = align(ba + 4 * size_t(c.c)), pa = align(ka + c.c);
    const uint64_t ya = align(pa + 2 * size_t(c.c));
    if (c.run) {
      // The output is the last region, so checking its end covers all the others. This has to
      // precede the copies, which write straight into the model's memory.
      ASSERT_LE(ya + ycount * out_size(c.out_type) - xa, cmodel_get_global_mem_size(0)) << c.name;
      std::memcpy(tpu_global_mem_addr(xa), x.data(), x.size());
      std::memcpy(tpu_global_mem_addr(wa), wdev.data(), wdev.size());
      std::memcpy(tpu_global_mem_addr(ba), b.data(), 4 * b.size());
      if (!kzp.empty()) std::memcpy(tpu_global_mem_addr(ka), kzp.data(), kzp.size());
      if (!pads.empty()) std::memcpy(tpu_global_mem_addr(pa), pads.data(), pads.size());
      // A known fill makes output bytes the kernel fails to write show up as differences, instead
      // of matching leftovers of an earlier case by chance.
      std::memset(tpu_global_mem_addr(ya), 0xEE, ycount * out_size(c.out_type));
    }
    const conv_global_spec_t rec = record_of(c);
    const int kzp_type = c.kzp_val < 0 ? kI8 : kU8;
    // The optional tensors are packed: with a constant zero point slot 3 already holds the pads,
    // otherwise slot 3 holds the zero points and slot 4 the pads. A pad and insert pair of 8-bit
    // values is described as one INT16 element.
    const local_tensor_spec in[5] = {
        tensor(xa, c.in_signed ? kI8 : kU8, {c.n, c.c, c.h, c.w}),
        tensor(wa, c.w_signed ? kI8 : kU8), tensor(ba, c.b_signed ? kI32 : kU32),
        tensor(c.kzp_const ? pa : ka, c.kzp_const ? kI16 : kzp_type), tensor(pa, kI16)};
    const local_tensor_spec out[1] = {tensor(ya, c.out_type)};
    cmd_id_node node{};
    // Must come before the kernel call and be undone after it, or the following cases would
    // inherit a model that executes nothing.
    if (!c.run) forbid_atomic_cmodel();
    // Googletest allows one stdout capture at a time, so each capture has to be closed by
    // GetCapturedStdout before the next case opens its own.
    testing::internal::CaptureStdout();
    {
      // The checker lives in its own block around the kernel call, and its conflicts are read
      // before it goes out of scope. They are joined into one string so that a failure lists them
      // all.
      ParallelSectionChecker checker;
      EXPECT_EQ(0, backend_api_conv_global(&rec, sizeof(rec), in, out, &node)) << c.name;
      std::string text;
      for (const auto& line : checker.conflicts()) text += line + "\n";
      EXPECT_EQ("", text) << c.name;
    }
    const std::string dbg = testing::internal::GetCapturedStdout();
    if (!c.run) use_atomic_cmodel();

    // File names are appended directly to this prefix. Its text must start with "case" for the
    // oracle's directory scan to find it.
    const std::string cd = oracle_case_dir(index);
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    // Files are written even when their vector is empty; the oracle opens just those the
    // parameters call for.
    dir.write(cd + "x.raw", x);
    dir.write(cd + "w.raw", w);
    dir.write(cd + "b.raw", b);
    dir.write(cd + "rq.raw", rq);
    dir.write(cd + "kzp.raw", kzp);
    dir.write(cd + "pad.raw", pads);
    // The output is dumped as bytes, and the oracle chooses the word size: 1 for quant_mode 2, 4
    // for other asymmetric cases, else the size of out_type. A row's out_type has to agree with
    // that rule or the shapes do not match.
    if (c.run) {
      const auto* yp = static_cast<const uint8_t*>(tpu_global_mem_addr(ya));
      dir.write(cd + "got.raw", std::vector<uint8_t>(yp, yp + ycount * out_size(c.out_type)));
    }
    dir.write_text(cd + "dbg.txt", dbg);
    dir.write_text(cd + "name.txt", c.name);
    std::string p;
    // These keys are the names the Python code looks up, so a rename has to be made on both sides.
    // kzp_signed is derived with the same sign test as kzp_type above.
    const std::pair<const char*, int> kv[] = {{"n", c.n},
                                              {"c", c.c},
                                              {"h", c.h},
                                              {"w", c.w},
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
                                              {"b_signed", c.b_signed},
                                              {"out_type", c.out_type},
                                              {"run", c.run ? 1 : 0},
                                              {"quant_mode", c.quant_mode},
                                              {"asym", c.asym},
                                              {"kzp_const", c.kzp_const},
                                              {"kzp_val", c.kzp_val},
                                              {"pad_const", c.pad_const},
                                              {"pad_val", c.pad_val},
                                              {"kzp_signed", c.kzp_val < 0 ? 1 : 0}};
    for (const auto& e : kv) p += std::string(e.first) + " " + std::to_string(e.second) + "\n";
    dir.write_text(cd + "params.txt", p);
  }

  // Runs every case before the oracle, so a table costs one Python process and one failure message
  // can name several cases.
  void run_cases(const std::vector<DwQCase>& cases) {
    REQUIRE_NUMPY();
    OracleDir dir;
    ASSERT_TRUE(dir.ok());
    // The fixed seed makes operands repeatable from run to run, given the same standard library.
    // Inserting a row with run set changes the data of the rows after it.
    std::mt19937 rng(108);
    for (size_t i = 0; i < cases.size(); ++i) run_case(dir, static_cast<int>(i), cases[i], rng);
    ASSERT_TRUE(dir.run(kOracle)) << "the oracle failed";
    const std::vector<char> text = dir.read<char>("fails.txt");
    EXPECT_EQ("", std::string(text.begin(), text.end()));
  }
};

// Checks the plan text against literals, without the Python process. The commands do run on the
// model, but the operands are whatever global memory holds and the result is not examined.
TEST_F(GlobalDepthwiseQuant, SmallLayerPrintsItsOneSlicePlan) {
  const DwQCase c{"", 1, 65, 8, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 3, 0, 1, 1, 1, kI8, true};
  const uint64_t base = tpu_global_mem_get_start_addr();
  const conv_global_spec_t rec = record_of(c);
  // The inputs may share one address because no values are compared; the output sits 1 MiB further
  // on.
  const local_tensor_spec in[3] = {tensor(base, kI8, {1, 65, 8, 8}), tensor(base, kI8),
                                   tensor(base, kI32)};
  const local_tensor_spec out[1] = {tensor(base + (1 << 20), kI8)};
  cmd_id_node node{};
  testing::internal::CaptureStdout();
  EXPECT_EQ(0, backend_api_conv_global(&rec, sizeof(rec), in, out, &node));
  // With a single C section cslice is the full channel count, 65, although a lane holds only two
  // of them. Padding 1 with a 3x3 kernel keeps the plane at 8x8.
  EXPECT_EQ(
      "[DBG] nsecs=1  nslice=1\n[DBG] csecs=1  cslice=65\n[DBG] hsecs=1  hslice=8\n"
      "[DBG] wsecs=1  wslice=8\n",
      testing::internal::GetCapturedStdout());
}

// clang-format off
TEST_F(GlobalDepthwiseQuant, SymmetricMatchesTheIntegerModelAndThePlan) {
  // Two rows traced through plan(). 45x45 kernels: cpn is 98 and T is 98 * 2025 + 4 * 98 = 198842,
  // not below 12 banks (196608), so csecs becomes 2 with 49 slots, or cslice 3136. Columns split:
  // one section does not fit, while two give 15000 columns, with 2 * 49152 bytes for input, the
  // same for output and 16384 for coefficients, together 212992 of 262144.
  run_cases({
      // name                                n  c    h   w     kh kw sh sw dh dw pt pb pl pr bias relu lim rsh rnd is iw ib out  run
      {"INT8 65 channels 3x3 pad 1",          1, 65,  8,  8,    3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1,  0,   0,  3,  0, 1, 1, 1, kI8,  true},
      {"UINT8 by INT8, relu clamp at 100",    2, 63,  9, 10,    3, 3, 2, 2, 1, 1, 0, 1, 2, 0, 1,  1, 100,  5,  3, 0, 1, 1, kU8,  true},
      {"dilation 2, no bias, INT16",          2, 130, 11, 9,    3, 2, 1, 3, 2, 2, 2, 1, 1, 3, 0,  0,   0,  0,  0, 1, 1, 0, kI16, true},
      {"unsigned operands into UINT16",       1, 70,  7,  7,    5, 5, 1, 1, 1, 1, 2, 2, 2, 2, 1,  0,   0,  2,  2, 0, 0, 0, kU16, true},
      {"signed relu into UINT16 via INT32",   1, 64,  6,  6,    3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1,  1,   0,  1,  6, 1, 1, 1, kU16, true},
      {"round up and down, INT32 out",        1, 64,  5,  5,    3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1,  0,   0,  4,  8, 1, 0, 1, kI32, true},
      {"columns split",                       1, 63,  3, 30000, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1,  0,   0,  7,  9, 1, 1, 1, kI8,  true},
      {"rows split with one-column slices",   1, 64, 50000, 1,  3, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1,  0,   0,  0,  0, 1, 1, 1, kI32, true},
      {"65600 channels in two C sections",    1, 65600, 1, 1,   1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1,  1,   0,  1,  1, 1, 1, 1, kU8,  true},
      {"45x45 kernels over 12 banks",         1, 6250, 15, 15, 45, 45, 1, 1, 1, 1, 15, 15, 15, 15, 1, 0, 0, 8,  0, 1, 1, 1, kI8,  true},
      {"large plane, rows and columns",       2, 200, 300, 400, 7, 7, 2, 2, 1, 1, 3, 3, 3, 3, 1,  0,   0,  8,  0, 1, 1, 1, kI8,  false},
  });
}
// clang-format on

// clang-format off
TEST_F(GlobalDepthwiseQuant, MergedAndAsymmetricFormsMatchTheIntegerModel) {
  // The asymmetric rows name the 32-bit sum type they store (modes 0, 1)
  // and the kernel zero point: per channel when kzp_const is 0 (then
  // kzp_val < 0 marks INT8 zero points).
  run_cases({
      // name                                n  c    h   w   kh kw sh sw dh dw pt pb pl pr bias relu lim rsh rnd is iw ib out   run  qm asym kc kv  pc pv
      {"requantised INT8, half away",         1, 65,  8,  8,  3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1,  0,   0,  2,  0, 1, 1, 1, kI8,  true, 2},
      {"requantised relu into UINT8",         2, 130, 7,  9,  3, 3, 2, 1, 1, 2, 1, 0, 2, 1, 1,  1,   0,  0,  3, 0, 1, 1, kU8,  true, 2},
      {"requantised, no bias",                1, 64,  6,  6,  5, 5, 1, 1, 1, 1, 2, 2, 2, 2, 0,  0,   0,  1,  1, 1, 1, 1, kI8,  true, 2},
      {"lane biases before the weights",      1, 70,  6,  7,  3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1,  0,   0,  4,  3, 1, 1, 1, kI16, true, 1},
      {"65600 channels requantised, 2 C",     1, 65600, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1,  0,   0,  1,  0, 1, 1, 1, kI8,  true, 2},
      {"asym constant zero point and pad",    1, 65,  8,  8,  3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1,  0,   0,  0,  0, 0, 1, 1, kI32, true, 0, 1, 1, 3, 1, 7},
      {"asym per-channel kzp and pads",       2, 130, 9,  8,  3, 3, 1, 1, 2, 1, 2, 2, 1, 1, 1,  0,   0,  0,  0, 1, 1, 1, kI32, true, 0, 1, 0, 0, 0, 0},
      {"asym per-channel INT8 kzp, merged",   1, 70,  6,  6,  3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1,  0,   0,  0,  0, 0, 1, 1, kI32, true, 1, 1, 0, -1, 0, 0},
      {"asym requantised relu, per channel",  1, 65,  9,  9,  3, 3, 1, 2, 1, 1, 1, 1, 1, 1, 1,  1,   0,  0,  3, 1, 1, 1, kU8,  true, 2, 1, 0, 0, 0, 0},
      {"asym requantised, constant kzp 5",    1, 64, 10, 10,  3, 3, 2, 2, 1, 1, 1, 0, 1, 0, 1,  0,   0,  0,  0, 1, 1, 1, kI8,  true, 2, 1, 1, 5, 1, -3},
      {"asym columns split, per channel",     1, 63,  3, 8000,  3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0,  0,  0,  0, 1, 1, 1, kI32, true, 0, 1, 0, 0, 0, 0},
  });
}
// clang-format on

// Refusals: every one ends the process with its line and status 233.
TEST_F(GlobalDepthwiseQuant, PlannerFailuresEndWithTheirLine) {
  // quant_mode stands beside the convolution and replaces the row's own value. message is a
  // regular expression matched against the child's stderr, hence the escaped-looking ".*" between
  // two parts of one output.
  struct Fatal {
    const char* name;
    DwQCase conv;
    int quant_mode;
    const char* message;
  };
  // clang-format off
  const Fatal cases[] = {
      {"weights of one channel per lane over 12 banks",
       {"", 1, 2, 450, 450, 450, 450, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, kI8, false}, 0,
       "Fail to split depthwise_fix8b: wsize=202500, bsize=0"},
      {"no slice fits",
       {"", 1, 64, 3, 40000, 3, 40000, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, kI32, false}, 0,
       "depthwise_fix8b_data_split: Assertion \"valid\" failed"},
      {"quant_mode 1 with two C sections",
       {"", 1, 65600, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 1, kI32, false}, 1,
       "Not implement.*nodechip_depthwise_fix8b_normal: Assertion \"0\" failed"},
  };
  // clang-format on
  for (const Fatal& f : cases) {
    // Why each row is refused: 450 * 450 = 202500 weight bytes exceed 12 banks with one slot per
    // lane, which cannot be divided; a 3x40000 kernel gives a single output cell, so slicing
    // cannot shrink its 120000 input bytes; and 65600 channels exceed 65535, which forces a second
    // C section.
    conv_global_spec_t rec = record_of(f.conv);
    rec.merge_weight_bias = f.quant_mode;
    const uint64_t base = tpu_global_mem_get_start_addr();
    // One address for all tensors is enough, because these cases are expected to end during
    // planning, before data matters.
    const local_tensor_spec in[3] = {tensor(base, kI8, {f.conv.n, f.conv.c, f.conv.h, f.conv.w}),
                                     tensor(base, kI8), tensor(base, kI32)};
    const local_tensor_spec out[1] = {tensor(base, f.conv.out_type)};
    cmd_id_node node{};
    // EXPECT_EXIT runs its statement in a child process, so forbidding the commands there leaves
    // the model of the parent as it was for the next row.
    EXPECT_EXIT(IN_CHILD(forbid_atomic_cmodel();
                         backend_api_conv_global(&rec, sizeof(rec), in, out, &node)),
                testing::ExitedWithCode(233), f.message)
        << f.name;
  }
}

}  // namespace
