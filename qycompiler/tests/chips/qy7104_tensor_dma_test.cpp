// DMA control of the QY7104 against its recording stand-in backend: every
// load, store, move and L2 load, in 1N, 2N and 4N and for each data type,
// records the encoder calls a Python model of the transfers predicts; and
// the recorded stride moves, run on numpy arrays, bring a loaded slice back
// unchanged through the store. Every case runs in a child process (the
// backend binding is process-wide).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "cmd_gen/tensor_gdma_ctrl.h"
#include "graph/qycompiler_net_graph.h"
#include "graph_test_layer.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/qytpu_arch_info.h"
#include "test_util.h"

namespace qytest {
namespace {

// The values index the name table in op_name, so both lists must keep the same order. A new
// operation also needs a case in World::run and a branch in the Python model.
enum Op {
  kLoad,
  kCoeff,
  kCoeffFc,
  kWinograd,
  kCoeffNeuron,
  kLoad3ic,
  kStore,
  kFcStore,
  kMove,
  kL2Load
};

// The rows fill this struct by position, so moving or inserting a field shifts the meaning of
// every later number. The fields with defaults come last, which lets rows that need no consumer or
// concat stop early.
struct Case {
  const char* what;
  Op op;
  DATA_TYPE_T dtype;
  // In 2N and 4N, two or four items share one 32-bit word, so whole words are moved. Items 5 to 10
  // of a 4N tensor give first word 5 / 4 = 1 and ceil(6 / 4) = 2 words, which together cover items
  // 4 to 11.
  int mode;  // global store mode: 0 1N, 1 2N, 2 4N
  // A depth above 1 makes the tensor five-dimensional. With d at 1 it is built with four
  // dimensions.
  int n, c, d, h, w;
  // The slice may reach beyond the tensor and is then clamped. Height 8 with h_idx -1 and h_slice
  // 10 gives rows 0 to 7, and a batch index of 5 in a tensor of 2 items becomes 1.
  int slice[6];  // n_idx, n_slice, h_idx, h_slice, w_idx, w_slice
  int base;      // local offset of the buffer
  // With 70 channels ahead, the tensor starts on lane 70 mod 64 = 6 in the second row of the
  // lanes. For 2 by 3 values a row takes 32 words, so the local address is 0x200 + 32 * 4 = 640.
  int before;    // channels ahead of the tensor in a local concat buffer
  // Consumer layer (-1: none) and its parameters: Winograd, groups, kh,
  // stride_h, pad top, pad bottom.
  int consumer = -1, winograd = 0, groups = 1, kh = 0, stride_h = 1, pt = 0, pb = 0;
  // For Winograd weights this reduces the expected move to one item and one row, where the
  // single-buffered row moves all n items and h rows.
  int dbuf = 0;              // the tensor is double-buffered
  // With 32 channels of 2 by 3 FP32 values ahead, the store goes 32 * 6 * 4 = 768 bytes past the
  // start of the concat output, and items step by all 41 channels.
  int concat_way = -1;       // channels ahead of it in a global concat (-1: none)
  // A nonzero split makes the producer a reorganisation layer, and the store then writes the parts
  // one by one. Merge is the number of neighbouring channels that are stored as one tall channel.
  int split = 0, merge = 0;  // produced by a reorganisation layer
  // For 30 channels and a depth of 3, the model wants three moves starting on lanes 0, 30 and 60.
  // The third wraps into a second row of lanes, so the item stride counts ceil(90 / 64) = 2 rows.
  int in_d = 1;              // depth of the consumer's first input (3-D group above 1)
};

// Plain integers, because the consumer field also has to hold -1. Apart from kConv, which is
// written to the JSON as 0, the enum's own value reaches the model, whose comparisons with 9, 119
// and 147 depend on it.
constexpr int kConv = QYNET_CONV, kConv3d = QYNET_CONV3D, kGroupNorm = QYNET_GROUP_NORM,
              kScale = QYNET_SCALE;

// clang-format off
const Case kCases[] = {
    {"load 1N fp32 clamped",     kLoad, DTYPE_FP32, 0, 3, 70, 1, 8, 6, {1, 2, -1, 10, 2, 3}, 0x40, 0},
    {"load 1N int8 rows of 128", kLoad, DTYPE_INT8, 0, 6, 5, 1, 5, 7, {0, 6, 1, 4, 0, 7}, 0, 0},
    {"load 1N fp16 rows of 64",  kLoad, DTYPE_FP16, 0, 1, 3, 1, 6, 9, {0, 1, 0, 6, 0, 9}, 0x80, 0},
    {"load 4N int8 items 5..10", kLoad, DTYPE_INT8, 2, 12, 5, 1, 3, 4, {5, 6, 0, 3, 0, 4}, 0, 0},
    {"load 2N fp16",             kLoad, DTYPE_FP16, 1, 4, 9, 1, 3, 3, {1, 3, 0, 3, 0, 3}, 0x100, 0},
    {"load batch index limited", kLoad, DTYPE_FP32, 0, 2, 4, 1, 2, 2, {5, 1, 0, 2, 0, 2}, 0, 0},
    {"load 3-d fp32",            kLoad, DTYPE_FP32, 0, 2, 3, 4, 3, 5, {0, 2, 0, 3, 0, 5}, 0x40, 0},
    {"load 3-d 4N int8",         kLoad, DTYPE_INT8, 2, 8, 40, 3, 2, 2, {0, 8, 0, 2, 0, 2}, 0, 0},
    {"load into a local concat", kLoad, DTYPE_FP32, 0, 2, 9, 1, 2, 3, {0, 2, 0, 2, 0, 3}, 0x200, 70},
    {"coefficient, no conv",     kCoeff, DTYPE_FP32, 0, 8, 16, 1, 3, 3, {0, 1, 0, 3, 0, 3}, 0x40, 0},
    {"coefficient, winograd 1",  kCoeff, DTYPE_FP32, 0, 8, 16, 1, 3, 3, {0, 1, 0, 3, 0, 3}, 0, 0, kConv, 1, 2},
    {"coefficient, winograd 2",  kCoeff, DTYPE_INT8, 0, 8, 16, 1, 4, 4, {0, 1, 0, 4, 0, 4}, 0, 0, kConv, 2, 1},
    {"coefficient, plain conv",  kCoeff, DTYPE_INT8, 0, 8, 16, 1, 3, 3, {0, 1, 0, 3, 0, 3}, 0x80, 0, kConv},
    {"coefficient of conv3d",    kCoeff, DTYPE_INT8, 0, 4, 30, 1, 3, 3, {0, 1, 0, 3, 0, 3}, 0x80, 0, kConv3d, 0, 1, 0, 1, 0, 0, 0, -1, 0, 0, 3},
    {"coefficient of conv3d fp32", kCoeff, DTYPE_FP32, 0, 4, 30, 1, 3, 3, {0, 1, 0, 3, 0, 3}, 0, 0, kConv3d},
    {"fc coefficient",           kCoeffFc, DTYPE_FP32, 0, 10, 20, 1, 3, 1, {0, 1, 0, 3, 0, 1}, 0x40, 0},
    {"winograd weights",         kWinograd, DTYPE_INT8, 0, 2, 70, 1, 4, 4, {0, 1, 0, 4, 0, 4}, 0x40, 0, kConv, 1, 2},
    {"winograd weights, double buffered", kWinograd, DTYPE_INT8, 0, 2, 30, 1, 4, 4, {0, 1, 0, 4, 0, 4}, 0, 0, kConv, 1, 2, 0, 1, 0, 0, 1},
    {"coeff as activation fp32", kCoeffNeuron, DTYPE_FP32, 0, 3, 70, 1, 3, 5, {1, 2, 0, 3, 1, 3}, 0x80, 0},
    {"coeff as activation 4N",   kCoeffNeuron, DTYPE_INT8, 2, 8, 5, 1, 2, 3, {4, 4, 0, 2, 0, 3}, 0, 0},
    {"coeff as activation 1N int8, 6 items", kCoeffNeuron, DTYPE_INT8, 0, 6, 70, 1, 2, 3, {0, 6, 0, 2, 0, 3}, 0x40, 0},
    {"coeff as activation, group norm", kCoeffNeuron, DTYPE_FP32, 0, 3, 4, 1, 2, 2, {1, 2, 0, 2, 0, 2}, 0, 0, kGroupNorm},
    {"coeff as activation 3-d, scale", kCoeffNeuron, DTYPE_INT8, 2, 4, 3, 2, 2, 2, {0, 4, 0, 2, 0, 2}, 0, 0, kScale},
    {"3ic load, first rows",     kLoad3ic, DTYPE_INT8, 2, 8, 3, 1, 10, 6, {0, 8, -1, 5, 0, 6}, 0x40, 0, kConv, 0, 1, 3, 1, 1, 1},
    {"3ic load, last rows",      kLoad3ic, DTYPE_UINT8, 2, 4, 3, 1, 10, 6, {0, 4, 6, 5, 1, 4}, 0, 0, kConv, 0, 1, 3, 2, 1, 1},
    {"store 1N fp32",            kStore, DTYPE_FP32, 0, 3, 70, 1, 8, 6, {1, 2, -1, 10, 2, 3}, 0x40, 0},
    {"store 4N int8 items 5..10", kStore, DTYPE_INT8, 2, 12, 5, 1, 3, 4, {5, 6, 0, 3, 0, 4}, 0, 0},
    {"store 1N int8, 6 items",   kStore, DTYPE_INT8, 0, 6, 5, 1, 3, 4, {0, 6, 0, 3, 0, 4}, 0x40, 0},
    {"store 1N fp16, 3 items",   kStore, DTYPE_FP16, 0, 4, 70, 1, 2, 2, {1, 3, 0, 2, 0, 2}, 0, 0},
    {"store 2N int16",           kStore, DTYPE_INT16, 1, 4, 5, 1, 2, 2, {0, 4, 0, 2, 0, 2}, 0, 0},
    {"store 3-d 4N int8",        kStore, DTYPE_INT8, 2, 8, 40, 3, 2, 2, {0, 8, 0, 2, 0, 2}, 0, 0},
    {"store from a local concat", kStore, DTYPE_FP32, 0, 2, 9, 1, 2, 3, {0, 2, 0, 2, 0, 3}, 0x200, 70},
    {"store into a global concat", kStore, DTYPE_FP32, 0, 2, 9, 1, 2, 3, {0, 2, 0, 2, 0, 3}, 0, 0, -1, 0, 1, 0, 1, 0, 0, 0, 32},
    {"store from reorg, split 4", kStore, DTYPE_FP32, 0, 2, 8, 1, 3, 5, {0, 2, 0, 3, 0, 5}, 0x100, 0, -1, 0, 1, 0, 1, 0, 0, 0, -1, 4, 1},
    {"store from reorg, merge 2", kStore, DTYPE_FP32, 0, 1, 140, 1, 2, 2, {0, 1, 0, 2, 0, 2}, 0, 0, -1, 0, 1, 0, 1, 0, 0, 0, -1, 2, 2},
    {"fc store",                 kFcStore, DTYPE_FP32, 0, 4, 10, 1, 1, 1, {1, 2, 0, 1, 0, 1}, 0x40, 0},
    {"move fp32",                kMove, DTYPE_FP32, 0, 2, 3, 1, 4, 5, {0, 2, 1, 2, 1, 3}, 0, 0},
    {"move 4N int8 into concat", kMove, DTYPE_INT8, 2, 8, 3, 1, 4, 5, {4, 4, 0, 4, 0, 5}, 0, 0, -1, 0, 1, 0, 1, 0, 0, 0, 2},
    {"L2 load",                  kL2Load, DTYPE_FP32, 0, 1, 4, 1, 4, 8, {0, 1, 0, 4, 0, 8}, 0x2000, 0},
};
// clang-format on

// The model: for each case, the expected calls as "symbol arg ..." lines
// (the node argument left out).
const char* kModel = R"PY(
NPU, LMEM, L2START = 64, 512 * 1024, 0x10000000
def cd(a, b): return -(-a // b)
SIZE = {'FP32': 4, 'FP16': 2, 'INT8': 1, 'UINT8': 1, 'INT16': 2, 'UINT16': 2}
def fmt(t): return {'FP16': 1, 'INT16': 1, 'UINT16': 1, 'INT8': 3, 'UINT8': 3}.get(t, 0)
def per_word(t): return {'FP16': 2, 'INT16': 2, 'UINT16': 2, 'INT8': 4, 'UINT8': 4}.get(t, 1)
def word_row(hw): return cd(hw, 32) * 32
GADDR, CATADDR = 0x1000, 0x80000

def stride(la, npu, ga, n, c, h, w, s, d, f, dirn):
    return ['tensor_stride_move_gen_cmd', la, npu, ga, n, c, h, w] + list(s) + list(d) + [f, dirn, 0]
def general(sa, si, ss, sst, sf, da, di, ds, dst, df, dirn):
    return ['tensor_general_move_gen_cmd', sa, si] + list(ss) + list(sst) + [sf, da, di] + list(ds) + list(dst) + [df, dirn, 0]

def window(c):
    ni, ns, hi, hs, wi, ws = c['slice']
    ni = min(ni, c['n'] - 1)
    h0, w0 = max(hi, 0), max(wi, 0)
    return ni, ns, h0, min(c['h'], hi + hs) - h0, w0, min(c['w'], wi + ws) - w0

def model(c):
    t, mode, n, C, D, H, W = c['dtype'], c['mode'], c['n'], c['c'], c['d'], c['h'], c['w']
    ni, ns, hi, hs, wi, ws = window(c)
    base, k, op = c['base'], c['before'], c['op']
    out = []
    if op == 'load':
        cpn = cd(C + k, NPU) if k else cd(C, NPU)
        start = (k // NPU) * word_row(hs * ws) * 4 + base
        cs = word_row(hs * ws)
        if mode:
            n0, nc, e, f = ni // per_word(t), cd(ns, per_word(t)), 4, 0
        else:
            n0, nc, e, f = ni, ns, SIZE[t], fmt(t)
            if f == 1: cs = cd(hs * ws, 64) * 64
            if f == 3: cs = cd(hs * ws, 128) * 128
        if SIZE[t] != 4: cpn = cd(C * D, NPU)
        for i in range(D):
            la, lane = i * nc * cpn * cs * e + start, k % NPU
            if SIZE[t] != 4:
                q = i * C + k
                lane, la = q % NPU, (q // NPU) * cs * e + base
            out.append(stride(la, lane, GADDR + (((n0 * C * D + i) * H + hi) * W + wi) * e, nc, C, hs, ws,
                              (C * D * H * W, D * H * W, W, 1), (cpn * cs, cs, ws, 1), f, 0))
    elif op == 'coeff':
        if c['consumer'] == 119:
            e = SIZE[t]
            r = 1 if e != 1 else c['in_depth']
            rows = cd(C * r, NPU)
            for i in range(r):
                q = i * C
                out.append(stride(base + (q // NPU) * H * W * e, q % NPU, GADDR, n, C, H, W,
                                  (C * H * W, H * W, W, 1), (rows * H * W, H * W, W, 1), fmt(t), 0))
        else:
            u, g = (c['winograd'], c['groups']) if c['consumer'] == 0 else (0, 1)
            shape = [n * g, C // g, H, W] if u == 1 else ([n, C, H, W] if u == 2 else [1, C, H * W, n])
            out.append(['tensor_compact_move_gen_cmd', base, 0, GADDR] + shape + [fmt(t), 0, 0])
    elif op == 'fc':
        out.append(['general_matrix_move_gen_cmd', base, 0, GADDR, 32, n, C * H * W, C * H * W, 0, 0, 0, 0])
    elif op == 'wino':
        a = cd(cd(C, NPU) * H * W, 128) * 128
        tn, th = (1, 1) if c['dbuf'] else (n, H)
        out.append(stride(base, 0, GADDR, tn, C, th, W, (C * H * W, H * W, W, 1), (a, H * W, W, 1), 3, 0))
    elif op == 'cn':
        Cc = C
        if c['consumer'] == 9 and D > 1 and SIZE[t] == 1: Cc = C * D
        if mode: n0, nc, f = ni // per_word(t), cd(ns, per_word(t)), 0
        else: n0, nc, f = ni, ns, fmt(t)
        if c['consumer'] == 147: n0, nc = 0, 1
        crow = hs * ws
        if f == 0:
            cpn = cd(Cc * D, NPU) if SIZE[t] != 4 else cd(Cc, NPU)
            for i in range(D):
                la, lane = i * nc * cpn * crow * 4 + base, 0
                if SIZE[t] != 4: lane, la = (i * Cc) % NPU, ((i * Cc) // NPU) * crow * 4 + base
                out.append(stride(la, lane, GADDR + (((n0 * Cc * D + i) * H + hi) * W + wi) * 4, nc, Cc, hs, ws,
                                  (Cc * D * H * W, D * H * W, W, 1), (cpn * crow, crow, ws, 1), 0, 0))
        else:
            dsn = cd(Cc * D, NPU) * 4 * crow
            for j in range(D):
                q = j * Cc
                for b in range(cd(ns, 4)):
                    for l in range(min(4, ns - 4 * b)):
                        out.append(general(GADDR + ((((4 * b + ni + l) * Cc * D + j) * H + hi) * W + wi), 0,
                                           (1, Cc, hs, ws), (Cc * D * H * W, D * H * W, W, 1), 3,
                                           base + b * dsn + l + (q // NPU) * 4 * crow, q % NPU, (1, Cc, hs, ws),
                                           (dsn, 4 * crow, 4 * ws, 4), 3, 0))
    elif op == '3ic':
        hi0, hs0 = c['slice'][2], c['slice'][3]
        kh, sh, pt, pb = c['kh'], c['stride_h'], c['pt'], c['pb']
        oh = (hs + (0 if hi > 0 else pt) + (0 if hi0 + hs0 < H else pb) - kh) // sh + 1
        hp = H + pt + pb
        J = hi + pt if hi > 0 else 0
        a = cd(oh * ws, 32) * 32
        rows = cd(C * kh, NPU)
        for i in range(cd(c['slice'][1], 4)):
            out.append(general(GADDR + (((c['slice'][0] // 4 + i) * C * hp + J) * W + wi) * 4, 0, (C, kh, oh, ws),
                               (hp * W, W, W * sh, 1), 0, base + i * rows * a * 4, 0, (1, C * kh, oh, ws),
                               (rows * a, a, ws, 1), 0, 0))
    elif op == 'store':
        cpn, cs, Cm, g = cd(C, NPU), word_row(hs * ws), C, 0
        if k:
            # Items step by the concat buffer's rows, as its load put them.
            cpn = cd(C + k, NPU)
            lbase = base
            start = (k % NPU) * LMEM + base + (k // NPU) * word_row(hs * ws) * 4
        else:
            lbase = start = base
        addr, Ct = GADDR, C
        if c['concat_way'] >= 0:
            addr, g, Ct = CATADDR, c['concat_way'], C + c['concat_way']
        kw = per_word(t)
        n0, nc, e, gf = ni // kw, cd(ns, kw), 4 // kw, {1: 0, 2: 4, 4: 2}[kw]
        if c['split']:
            s, m = c['split'], c['merge']
            Cs = Cm // s
            rp = cd(Cs, NPU)
            if m <= 1:
                rs = word_row(hs * ws)
                for j in range(s):
                    out.append(stride(start + j * nc * rp * rs * 4, 0, addr + (j * Cs * hs * ws + (n0 * Ct + g) * H * W) * 4,
                                      nc, Cs, hs, ws, (rp * rs, rs, ws, 1), (Ct * H * W, H * W, W, 1), 0, 1))
            else:
                rs = word_row(m * hs * ws)
                for c0 in range(0, Cs, m):
                    for j in range(s):
                        out.append(stride(start + (c0 // NPU) * rs * 4 + j * nc * rp * rs * 4, c0 % NPU,
                                          addr + ((n0 * Ct + g) * H * W + hs * ws * (j * Cs + c0)) * 4,
                                          nc, 1, m * hs, ws, (rp * rs, rs, ws, 1), (Ct * H * W, H * W, W, 1), 0, 1))
        elif mode or t in ('FP32', 'INT32'):
            if SIZE[t] != 4: cpn = cd(D * Cm, NPU)
            for l in range(D):
                la = l * nc * cpn * cs * 4 + start
                if SIZE[t] != 4:
                    q = l * Cm + k
                    la = (q % NPU) * LMEM + lbase + (q // NPU) * cs * 4
                out.append(stride(la, 0, addr + ((((n0 * Ct + g) * D + l) * H + hi) * W + wi) * 4, nc, Cm, hs, ws,
                                  (cpn * cs, cs, ws, 1), (Ct * D * H * W, D * H * W, W, 1), 0, 1))
        else:
            SC = word_row(hs * ws) * kw
            SN = cd(D * Cm, NPU) * SC
            for m in range(D):
                for b in range(nc):
                    items = ns - b * kw if b == nc - 1 else min(kw, ns)
                    for l in range(items):
                        la = start + (b * SN + ((m * Ct) // NPU) * SC) * e + l * e
                        ga = addr + (((((kw * b + ni + l) * Ct + g) * D + m) * H + hi) * W + wi) * e
                        out.append(general(la, 0, (1, Cm, 1, hs * ws), (SN, SC, ws * kw, kw), gf, ga, 0,
                                           (1, Cm, 1, hs * ws), (Ct * D * H * W, D * H * W, H * W, 1), gf, 1))
    elif op == 'fcstore':
        ni0, ns0 = c['slice'][0], c['slice'][1]
        out.append(['general_matrix_move_gen_cmd', base, 0, GADDR + ni0 * C * H * W * 4, 32, ns0, C * H * W, C * H * W, 0, 1, 0, 0])
    elif op == 'move':
        kw = per_word(t)
        n0, nc = ni // kw, cd(ns, kw)
        addr, g, Ct = GADDR, 0, C
        if c['concat_way'] >= 0:
            addr, g, Ct = CATADDR, c['concat_way'], C + c['concat_way']
        src = GADDR + n0 * C * D * H * W * 4 + hi * W * 4 + wi * 4
        dst = addr + ((n0 * Ct + g) * D * H + hi) * W * 4 + wi * 4
        out.append(general(src, 0, (nc, C * D, hs, ws), (C * D * H * W, H * W, W, 1), 0, dst, 0, (nc, C * D, hs, ws),
                           (Ct * D * H * W, H * W, W, 1), 0, 2))
    elif op == 'l2':
        size = 4096
        out.append(general(GADDR, 0, (1, 1, 1, size), (1, 1, 1, 1), 3, L2START + base, 0, (1, 1, 1, size), (1, 1, 1, 1), 3, 2))
    return out

import json
fails = []
for line in open('cases.txt'):
    c = json.loads(line)
    want = [' '.join(str(v) for v in call) for call in model(c)]
    got = open('got%d.txt' % c['k']).read().split('\n')[:-1]
    if got != want:
        first = next((i for i in range(max(len(got), len(want)))
                      if i >= len(got) or i >= len(want) or got[i] != want[i]), None)
        fails.append('%s: %d calls, want %d; first difference at call %s:\n  got  %s\n  want %s' % (
            c['what'], len(got), len(want), first,
            got[first] if first is not None and first < len(got) else '-',
            want[first] if first is not None and first < len(want) else '-'))

# Round trips: the recorded stride moves of a load, then of the store of the
# same slice, run on numpy arrays (element size by format; channel c of a
# move on lane (first lane + c) mod 64, row (first lane + c) // 64).
import numpy as np
ESIZE = {0: 4, 1: 2, 3: 1}
def run_moves(path, glob, lanes, touched):
    for line in open(path):
        v = line.split()
        if v[0] != 'tensor_stride_move_gen_cmd':
            fails.append('%s: unexpected %s' % (path, v[0]))
            continue
        la, npu, ga, n, c, h, w = map(int, v[1:8])
        s = list(map(int, v[8:12])); d = list(map(int, v[12:16])); f, dirn = int(v[16]), int(v[17])
        e = ESIZE[f]
        lane0, off = npu + la // LMEM, la % LMEM
        loc, gl = (d, s) if dirn == 0 else (s, d)
        for ni in range(n):
            for ci in range(c):
                lane, row = (lane0 + ci) % NPU, (lane0 + ci) // NPU
                for hi in range(h):
                    for wi in range(w):
                        g = ga + (ni * gl[0] + ci * gl[1] + hi * gl[2] + wi * gl[3]) * e
                        l = off + (row * loc[1] + ni * loc[0] + hi * loc[2] + wi * loc[3]) * e
                        touched[g:g + e] = 1
                        if dirn == 0:
                            lanes[lane, l:l + e] = glob[g:g + e]
                        else:
                            glob[g:g + e] = lanes[lane, l:l + e]
cases = {json.loads(l)['what']: json.loads(l) for l in open('cases.txt')}
for load, store in [('load 1N fp32 clamped', 'store 1N fp32'),
                    ('load 4N int8 items 5..10', 'store 4N int8 items 5..10'),
                    ('load 3-d 4N int8', 'store 3-d 4N int8'),
                    ('load into a local concat', 'store from a local concat')]:
    rng = np.random.default_rng(7)
    src = rng.integers(0, 256, 0x20000, dtype=np.uint8)
    lanes = np.zeros((NPU, 0x40000), np.uint8)
    mark = np.zeros(0x20000, np.uint8)
    run_moves('got%d.txt' % cases[load]['k'], src, lanes, mark)
    back = np.zeros(0x20000, np.uint8)
    written = np.zeros(0x20000, np.uint8)
    run_moves('got%d.txt' % cases[store]['k'], back, lanes, written)
    if not (mark == written).all():
        fails.append('%s: the store writes other bytes than the load read' % store)
    elif not (back[mark == 1] == src[mark == 1]).all():
        fails.append('%s: the stored slice differs from the loaded one' % store)
    elif mark.sum() == 0:
        fails.append('%s: nothing moved' % load)
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// Gives the name by which the model chooses its branch. Several names are shorter than the
// enumerators, such as cn for kCoeffNeuron.
const char* op_name(Op op) {
  static const char* const kNames[] = {"load", "coeff", "fc",      "wino", "cn",
                                       "3ic",  "store", "fcstore", "move", "l2"};
  // There is no range check, so the value has to be one of the ten enumerators.
  return kNames[op];
}

// The names are the keys of the model's SIZE, fmt and per_word tables. A further data type needs
// an entry there too, since fmt and per_word silently treat an unknown name as a 4-byte type.
const char* dtype_name(DATA_TYPE_T t) {
  switch (t) {
    case DTYPE_FP32:
      return "FP32";
    case DTYPE_FP16:
      return "FP16";
    case DTYPE_INT8:
      return "INT8";
    case DTYPE_UINT8:
      return "UINT8";
    case DTYPE_INT16:
      return "INT16";
    case DTYPE_UINT16:
      return "UINT16";
    default:
      return "?";
  }
}

// These equal GADDR and CATADDR in the model and must be changed together with them. calls()
// subtracts the start of global memory, so the recorded addresses become directly comparable.
constexpr uint64_t kGlobalOffset = 0x1000, kConcatOffset = 0x80000;

// The chip is chosen before the net graph binds its layer classes.
struct ChipFirst {
  ChipFirst() { new TPUInfo("QY7104"); }
};

// Builds the smallest graph in which one transfer can run: the tensor t, its producer if it has
// one, an optional consumer and an optional concat, then the buffers and the slice. The chip is
// chosen in the base class because bases are constructed before net.
struct World : ChipFirst {
  explicit World(const Case& c) {
    f = QYFunc::init(QY7104);
    ctrl = tensor_gdma_ctrl::init(QY7104);
    // Drops whatever the two init calls may have recorded, so that calls() reports nothing from
    // before this point.
    StubLog::reset();
    Graph* g = net.get_basic_graph();
    // The operation decides the kind of tensor: three of the loads read coefficients, one reads a
    // coefficient that is used as an activation, and the rest work on activations.
    const TENSOR_TYPE_T type = c.op == kCoeff || c.op == kCoeffFc || c.op == kWinograd ? QYNET_COEFF
                               : c.op == kCoeffNeuron ? QYNET_COEFF_NEURON
                                                      : QYNET_NEURON;
    tensor_param p = c.d > 1 ? tp(type, c.dtype, {c.n, c.c, c.d, c.h, c.w})
                             : tp(type, c.dtype, {c.n, c.c, c.h, c.w});
    p.global_store_mode = c.mode;
    // The 3-D group is needed when the tensor itself has depth, but also when just the consumer's
    // input has. The conv3d row with in_d 3 relies on the second condition, as its own d is 1.
    ctrl->setParam(c.d > 1 || c.in_d > 1 ? GROUP_3D : GROUP_NORMAL);
    layer_param src(c.split ? QYNET_REORG : QYNET_RELU);
    // Splitting 8 channels of 3 by 5 by 4 gives four parts of 2 channels. For 2 items, part j is
    // read 2 * 32 * 4 = 256 bytes further on in local memory for each step of j, and written 2 *
    // 15 * 4 = 120 bytes further on in global memory.
    if (c.split) {
      src.layer_param_u.reorg_param.out_split_c = c.split;
      src.layer_param_u.reorg_param.out_merge_c = c.merge;
    }
    // Serves twice: as the input of the producer of an activation, and as the first input of the
    // consumer of a coefficient. The larger depth is taken so that in_d has its effect in the
    // second role.
    const tensor_param x = tp(QYNET_NEURON, c.dtype, {c.n, c.c, std::max(c.d, c.in_d), c.h, c.w});
    if (type == QYNET_NEURON) {
      g->add_layer(src, Named{{"src", x}}, Named{{"t", p}});
    } else {
      g->add_tensor("t", p);  // a coefficient has no producer
    }
    // Looked up by name because the tensor was created by a different call in each branch above.
    GraphEdge* t = g->get_tensor_by_name("t");
    id = t->get_id();
    if (c.consumer >= 0) {
      layer_param lp(static_cast<layer_type>(c.consumer));
      // The convolution fields are filled in whatever the consumer's type is. The rows with a
      // group norm, scale or pooling consumer leave them at their defaults.
      conv_layer_param& cp = lp.layer_param_u.conv_param;
      cp.use_winograd = c.winograd;
      cp.groups = c.groups;
      cp.kh = c.kh;
      cp.stride_h = c.stride_h;
      cp.pad_h = c.pt;
      cp.pad_h_after = c.pb;
      const tensor_param in = x;
      tensor_param out = tp(QYNET_NEURON, DTYPE_FP32, {1, 1, 1, 1});
      // An activation is the consumer's only input, while a coefficient has to come second, after
      // the data input.
      if (type == QYNET_NEURON) {
        g->add_layer(lp, Named{{"t", p}}, Named{{"y", out}});
      } else {
        g->add_layer(lp, Named{{"in", in}, {"t", p}}, Named{{"y", out}});
      }
    }
    // The tensor whose local buffer holds the data. It is t itself unless a local concat takes
    // over below.
    int buffer = id;
    // Puts another tensor ahead of t in one shared local buffer: 70 + 9 channels make a concat
    // output of 79. No row asks for a local and a global concat at once, and both blocks use the
    // names a and cat.
    if (c.before > 0) {
      tensor_param a = p, cat = p;
      // The static and the dynamic shape are changed together here and in the next line, so that
      // both give the same channel count.
      a.shape[1] = a.shape_dyn[1] = c.before;
      cat.shape[1] = cat.shape_dyn[1] = c.before + c.c;
      layer_param concat(QYNET_CONCAT);
      GraphNode* l = g->add_layer(concat, Named{{"a", a}, {"t", p}}, Named{{"cat", cat}});
      ts.set_st_by_localconcatway_flag(id, l->get_id());
      // From here on the buffer entry belongs to the concat output. The transfer is still
      // requested for t and has to find its place inside that buffer.
      buffer = g->get_tensor_by_name("cat")->get_id();
    }
    // The test is for 0 or more, because 0 is a valid position, for the first tensor of a concat,
    // and -1 means there is none.
    if (c.concat_way >= 0) {
      tensor_param a = p, cat = p;
      a.shape[1] = a.shape_dyn[1] = c.concat_way;
      cat.shape[1] = cat.shape_dyn[1] = c.concat_way + c.c;
      layer_param concat(QYNET_CONCAT);
      concat.layer_param_u.concat_param.concat_axis = 1;
      GraphNode* l = g->add_layer(concat, Named{{"a", a}, {"t", p}}, Named{{"cat", cat}});
      GraphEdge* out = g->get_tensor_by_name("cat");
      // The concat output gets an address well away from the one of t, so a store that ignored the
      // concat would show a plainly different destination.
      out->param.global_mem = {TPUInfo::current().get_gmem_start() + kConcatOffset, 0x10000,
                               kConcatOffset};
      // The tensor is marked with the id and the flag, and the time step is told of the layer too.
      // A store or move of t is then expected to target the concat output.
      t->param.concat_layer_id = l->get_id();
      t->param.st_by_concatway_flag = 1;
      ts.add_layer_for_concat(l->get_id());
    }
    // The local buffer is registered under the id chosen above, with the row's base as its offset.
    ts.get_lmem_buffer()[{0, buffer, 0}] = {0, c.base, 0x30000};
    // Registered under t's own id, not under the concat's. The L2 load is expected to move the
    // 4096 given here, although the tensor of that row holds just 4 * 4 * 8 * 4 = 512 bytes.
    ts.get_l2mem_buffer()[{0, id, 0}] = {0, c.base, 4096};
    if (c.dbuf) ts.set_use_double_buffer_flag(id, 0);
    // Holds the absolute address first and the plain offset last. The moves are expected to start
    // from this address, with the slice's own offset added.
    t->param.global_mem = {TPUInfo::current().get_gmem_start() + kGlobalOffset, 0x10000,
                           kGlobalOffset};
    // Depth is passed as the full range from 0 to d, so the rows slice along batch, height and
    // width but not along depth.
    net.set_tensor_slice(id, c.slice[0], c.slice[1], 0, c.d, c.slice[2], c.slice[3], c.slice[4],
                         c.slice[5]);
  }
  // Undoes the tensor_gdma_ctrl::init of the constructor.
  ~World() { tensor_gdma_ctrl::deinit(); }

  // Calls the one generator that belongs to the operation. The node is null throughout, which is
  // harmless to the comparison because calls() leaves that argument out.
  void run(Op op) {
    void* node = nullptr;
    switch (op) {
      // In the clamped row, item 1 of 70 channels of 8 by 6 starts at column 2, so the global
      // address is 0x1000 + (70 * 8 * 6 + 2) * 4 = 17544. Locally, 8 * 3 = 24 values are rounded
      // up to a row of 32 words, and 70 channels take two rows.
      case kLoad:
        return ctrl->neuron_load_cmdgen(&net, nullptr, node, id, &ts, 0);
      // For weights of 8 by 16 the expected shape depends on the consumer. Winograd 1 with 2
      // groups gives {16, 8, h, w}, Winograd 2 gives {8, 16, h, w}, and a plain convolution gives
      // {1, 16, h * w, 8}.
      case kCoeff:
        return ctrl->coeff_load_cmdgen(&net, nullptr, node, id, &ts, 0);
      // A matrix move: the row of 10 items with 20 * 3 * 1 values is expected as 10 rows of 60.
      case kCoeffFc:
        return ctrl->coeff_fc_load_cmdgen(&net, nullptr, node, id, &ts, 0);
      // A lane holds its channels back to back and is then rounded up to 128: 70 channels of 4 by
      // 4 take 2 * 16 = 32 values on a lane, so items are 128 apart.
      case kWinograd:
        return ctrl->coeff_winograd_load_cmdgen(&net, nullptr, node, id, &ts, 0);
      // 1N INT8 is packed into words of four while it is loaded, with one move per item. Six items
      // form two groups, hence 4 + 2 moves. For 70 channels of 2 by 3 a group takes 2 * 4 * 6 = 48
      // bytes, so the fifth item starts at 0x40 + 48 = 112.
      case kCoeffNeuron:
        return ctrl->coeff_neuron_load_cmdgen(&net, nullptr, node, id, &ts, 0);
      // The rows under the kernel are laid out as extra channels, so 3 channels and a kernel of 3
      // give 9. For the first rows, 4 real rows and 1 of top padding give (4 + 1 - 3) / 1 + 1 = 3
      // output rows. For the last rows, 4 real rows and 1 of bottom padding with stride 2 give (4
      // + 1 - 3) / 2 + 1 = 2.
      case kLoad3ic:
        return ctrl->neuron_3ic_load_cmdgen(&net, nullptr, node, id, &ts, 0);
      // The reverse of the load for 1N INT8: items are picked out of the shared words one by one.
      // With 6 items there are 4 moves from the first group and 2 from the second, whose data
      // begins 128 bytes later for 5 channels of 3 by 4.
      case kStore:
        return ctrl->neuron_store_cmdgen(&net, nullptr, node, id, &ts, 0);
      // Two items from item 1 on, with 10 FP32 values in each, are expected at 0x1000 + 1 * 10 * 4
      // = 4136.
      case kFcStore:
        return ctrl->neuron_fc_store_cmdgen(&net, nullptr, node, id, &ts, 0);
      // Stays within global memory. Without a concat, source and destination are the same address.
      // In the 4N row, item 4 is word 1, so it is read 3 * 20 * 4 = 240 bytes into t and written
      // (5 + 2) * 20 * 4 = 560 bytes into the concat output.
      case kMove:
        return ctrl->neuron_move_cmdgen(&net, nullptr, node, id, &ts, 0);
      case kL2Load:
        return ctrl->tensor_ld_g2l2_cmdgen(&net, nullptr, node, id, &ts, 0);
    }
  }

  // The recorded calls, one line each, without the node argument; 32-bit
  // arguments read as signed, 64-bit ones as unsigned.
  std::string calls() const {
    std::string text;
    for (int i = 0; i < StubLog::count(); ++i) {
      const stub_call* call = StubLog::at(i);
      text += call->symbol;
      // Stops one short of the count, since the node is the last argument.
      for (int a = 0; a + 1 < call->nargs; ++a) {
        const stub_arg& arg = call->args[a];
        text += " ";
        // The recorded size tells the kinds apart: 8-byte arguments are treated as possible
        // addresses, and the others as signed integers.
        if (arg.size == 8) {
          const uint64_t v = arg.bits;
          // Global addresses are relative to the tensor placement of the test.
          text += std::to_string(v >= TPUInfo::current().get_gmem_start()
                                     ? v - TPUInfo::current().get_gmem_start()
                                     : v);
        } else {
          // Without the cast, a recorded -1 would be printed as 4294967295 if its bits are held
          // unsigned.
          text += std::to_string(static_cast<int32_t>(arg.bits));
        }
      }
      // The last line ends with a break too, which is why the model drops the final element after
      // splitting the text.
      text += "\n";
    }
    return text;
  }

  QYFunc* f = nullptr;
  tensor_gdma_ctrl* ctrl = nullptr;
  NetGraph net;
  NetTimeStep ts;
  // Id of t, the tensor being transferred, even when its data lies in the buffer of a concat.
  int id = -1;
};

TEST(Qy7104TensorDma, EveryTransferRecordsTheCallsOfTheModel) {
  // The model needs numpy for its second part, in which the recorded moves are replayed on arrays.
  QY_REQUIRE_NUMPY();
  // The children re-run this test up to their own statement: they find the
  // parent's folder through the environment they inherit.
  const char* kDirVar = "QY7104_DMA_TEST_DIR";
  const char* inherited = getenv(kDirVar);
  // In the parent the variable is normally unset, so a new folder is made. A child finds the
  // folder there and writes its got file where the parent will look.
  const std::string dir = inherited != nullptr ? inherited : make_temp_dir();
  setenv(kDirVar, dir.c_str(), 1);
  {
    // A child passes through here as well and rewrites the file, with the same content because the
    // table is constant. The braces close the stream before the first case runs.
    std::ofstream out(dir + "/cases.txt");
    int k = 0;
    for (const Case& c : kCases) {
      // One JSON object per line, with the keys that the model reads. The texts are not escaped,
      // so a new row must avoid quotes and backslashes. The round trips look rows up by their
      // text, so renaming one of those loads or stores means changing the pair in the model too.
      out << "{\"k\": " << k++ << ", \"what\": \"" << c.what << "\", \"op\": \"" << op_name(c.op)
          << "\", \"dtype\": \"" << dtype_name(c.dtype) << "\", \"mode\": " << c.mode
          << ", \"n\": " << c.n << ", \"c\": " << c.c << ", \"d\": " << c.d << ", \"h\": " << c.h
          << ", \"w\": " << c.w << ", \"slice\": [" << c.slice[0] << ", " << c.slice[1] << ", "
          << c.slice[2] << ", " << c.slice[3] << ", " << c.slice[4] << ", " << c.slice[5]
          << "], \"base\": " << c.base << ", \"before\": " << c.before
          << ", \"consumer\": " << (c.consumer == kConv ? 0 : c.consumer)
          << ", \"winograd\": " << c.winograd << ", \"groups\": " << c.groups
          << ", \"kh\": " << c.kh << ", \"stride_h\": " << c.stride_h << ", \"pt\": " << c.pt
          << ", \"pb\": " << c.pb << ", \"dbuf\": " << c.dbuf
          << ", \"concat_way\": " << c.concat_way << ", \"split\": " << c.split
          << ", \"merge\": " << c.merge << ", \"in_depth\": " << c.in_d << "}\n";
    }
  }
  // Starts again at 0 and walks the same table, which pairs each got file with the k in cases.txt.
  int k = 0;
  for (const Case& c : kCases) {
    const std::string path = dir + "/got" + std::to_string(k++) + ".txt";
    // The World lives entirely inside the child, so its chip, backend binding and log cannot reach
    // the next case. The recorded calls come back to the parent through the file.
    QY_IN_CHILD(true, {
      SCOPED_TRACE(c.what);
      World w(c);
      w.run(c.op);
      std::ofstream(path) << w.calls();
    });
  }
  // Removed once the last child is done, so that a repetition of the test in this process does not
  // pick up the old folder.
  unsetenv(kDirVar);
  // Checked with ASSERT because fails.txt is written at the very end of the script, so after a
  // failed run there would be nothing valid to read. The script also replays four pairs of a load
  // and a store from random bytes, and wants the store to write the bytes the load read, with the
  // same values.
  ASSERT_EQ(run_python(dir, kModel), 0);
  const std::vector<char> fails = read_binary<char>(dir + "/fails.txt");
  // An empty file means full agreement. Otherwise the comparison prints the row and its first
  // differing call, both as recorded and as expected.
  EXPECT_EQ(std::string(fails.begin(), fails.end()), "");
}

// Refusals end the process with their lines and status 255.
TEST(Qy7104TensorDma, RefusalsEndTheProcess) {
  // A row that an operation must refuse, with the message it has to leave. The rows differ from a
  // supported transfer by a data type, a consumer, a parameter or a slice, such as a reorganised
  // tensor stored with 2 of its 3 rows.
  struct Fatal {
    Case c;
    // A regular expression: brackets and parentheses of the message are escaped, and ids that
    // depend on the graph are matched as any digits.
    const char* pattern;
  };
  // clang-format off
  const Fatal kFatal[] = {
      {{"fc load of int8", kCoeffFc, DTYPE_INT8, 0, 10, 20, 1, 3, 1, {0, 1, 0, 3, 0, 1}, 0, 0},
       "net_graph_->get_tensor_data_type\\(tensor_id\\) == DTYPE_FP32.*\n.*ASSERT info: data_type:[0-9]+ only support DTYPE_FP32:  0, tensor_id: [0-9]+"},
      {{"winograd load without conv", kWinograd, DTYPE_INT8, 0, 2, 70, 1, 4, 4, {0, 1, 0, 4, 0, 4}, 0, 0, QYNET_POOL},
       "ASSERT info: layer_type:[0-9]+ only support QYNET_CONV: 0"},
      {{"winograd load, groups differ", kWinograd, DTYPE_INT8, 0, 2, 70, 1, 4, 4, {0, 1, 0, 4, 0, 4}, 0, 0, kConv, 1, 3},
       "groups == tensor_dim\\[0\\].*\n.*ASSERT info: layer conv groups: 3 not euqal to tensor_dim\\[0\\]: 2"},
      {{"winograd load without winograd", kWinograd, DTYPE_INT8, 0, 2, 70, 1, 4, 4, {0, 1, 0, 4, 0, 4}, 0, 0, kConv, 0, 2},
       "use_winograd > 0.*\n.*ASSERT info: use_winograd:0 should larger than 0"},
      {{"coeff as activation 1N fp16", kCoeffNeuron, DTYPE_FP16, 0, 3, 7, 1, 3, 5, {0, 1, 0, 3, 0, 5}, 0, 0},
       "ASSERT info: gdma_format:1 support GDMA_VALUE_FORMAT_FLOAT32:0 and GDMA_VALUE_FORMAT_INT8:3"},
      {{"3ic of 1N int8", kLoad3ic, DTYPE_INT8, 0, 4, 3, 1, 10, 6, {0, 4, 0, 5, 0, 6}, 0, 0, kConv, 0, 1, 3},
       "tensor type or store mode not support to use 3ic optimization when neuron_3ic_load_cmdgen"},
      {{"reorg store of a part", kStore, DTYPE_FP32, 0, 2, 8, 1, 3, 5, {0, 2, 0, 2, 0, 5}, 0, 0, -1, 0, 1, 0, 1, 0, 0, 0, -1, 4, 1},
       "w_slice == width && h_slice == height.*\n.*ASSERT info: w_slice: 5, width: 5,h_slice: 2, height: 3"},
      {{"fc store of fp16", kFcStore, DTYPE_FP16, 0, 4, 10, 1, 1, 1, {1, 2, 0, 1, 0, 1}, 0, 0},
       "data_type == DTYPE_FP32.*\n.*ASSERT info: data_type:[0-9]+ only support DTYPE_FP32:0, tensor_id: [0-9]+"},
  };
  // clang-format on
  for (const Fatal& f : kFatal) {
    SCOPED_TRACE(f.c.what);
    // The refusal ends the process that runs it, so each row has its own child, and the exit
    // status is checked along with the text.
    QY_CHILD_DIES(true, 255, f.pattern, {
      World w(f.c);
      w.run(f.c.op);
    });
  }
}

}  // namespace
}  // namespace qytest
