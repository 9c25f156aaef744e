#!/usr/bin/python3
"""Oracle cases for the transposed convolutions, the 3-D convolutions and
pooling, and the normalizations.

Writes "cases.txt" into the folder given as the first argument: blocks of
  case <op> <key>=<value> ...
  <array name> <shape...> : <values...>
  end
with inputs drawn here and expected results from torch in float64 (or exact
integer models of the zero-point and integer-average forms). A file "ok"
marks a complete run.
"""
import os
import sys

import numpy as np
import torch
import torch.nn.functional as F

OUT = sys.argv[1]
torch.set_num_threads(1)
rng = np.random.default_rng(20261218)
lines = []


def emit(op, params, arrays):
    lines.append("case " + op + " " + " ".join("%s=%s" % kv for kv in params.items()))
    for name, a in arrays:
        a = np.asarray(a)
        vals = " ".join(repr(float(v)) if a.dtype.kind == "f" else str(int(v)) for v in a.ravel())
        lines.append("%s %s : %s" % (name, " ".join(str(s) for s in a.shape), vals))
    lines.append("end")


def f32(shape):
    return rng.uniform(-1, 1, shape).astype(np.float32)


def t64(a):
    return torch.from_numpy(np.asarray(a, dtype=np.float64))


def crop(y, pads):
    # pads: leading/trailing per spatial axis, removed from the full result
    sl = [slice(None), slice(None)]
    for i in range(0, len(pads), 2):
        n = y.shape[2 + i // 2]
        sl.append(slice(pads[i], n - pads[i + 1]))
    return y[tuple(sl)]


def deconv_float():
    # groups, c, ocg, h, w, kh, kw, dh, dw, pt, pb, pl, pr, sh, sw, bias
    for g in [(1, 1, 1, 2, 2, 2, 2, 1, 1, 0, 0, 0, 0, 1, 1, 0),
              (1, 2, 3, 3, 4, 3, 3, 1, 1, 1, 1, 1, 1, 2, 2, 1),
              (2, 4, 3, 3, 3, 2, 3, 1, 2, 0, 1, 2, 0, 2, 1, 1),
              (1, 3, 2, 4, 3, 3, 2, 2, 1, 2, 1, 0, 1, 1, 3, 0),
              (3, 3, 1, 3, 3, 3, 3, 1, 1, 3, 0, 0, 3, 2, 2, 1),
              (2, 2, 2, 2, 5, 1, 3, 1, 1, 0, 0, 1, 1, 3, 2, 1)]:
        grp, c, ocg, h, w, kh, kw, dh, dw, pt, pb, pl, pr, sh, sw, hb = g
        x, k, b = f32((1, c, h, w)), f32((c, ocg, kh, kw)), f32((ocg * grp,))
        y = F.conv_transpose2d(t64(x), t64(k), t64(b) if hb else None, stride=(sh, sw),
                               groups=grp, dilation=(dh, dw))
        y = crop(y, [pt, pb, pl, pr]).numpy()
        emit("deconv", dict(groups=grp, dh=dh, dw=dw, pt=pt, pb=pb, pl=pl, pr=pr, sh=sh, sw=sw,
                            bias=hb), [("x", x), ("w", k), ("b", b), ("y", y)])


def deconv_v2():
    for g in [(1, 2, 2, 3, 3, 3, 3, 1, 1, 1, 1, 1, 1, 2, 2, 1, 0, 0),
              (2, 4, 1, 2, 3, 2, 2, 2, 1, 0, 1, 0, 0, 1, 2, 0, 1, 1),
              (1, 3, 2, 2, 2, 2, 3, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0)]:
        grp, c, ocg, h, w, kh, kw, dh, dw, pt, pb, pl, pr, sh, sw, hb, xu, wu = g
        xlo, xhi = (0, 256) if xu else (-128, 128)
        wlo, whi = (0, 256) if wu else (-128, 128)
        x = rng.integers(xlo, xhi, (1, c, h, w))
        k = rng.integers(wlo, whi, (c, ocg, kh, kw))
        b = rng.integers(-2**31, 2**31, (ocg * grp,))
        izp = rng.integers(xlo, xhi, (c,))
        kzp = rng.integers(wlo, whi, (c,))
        xs = t64(x - izp.reshape(1, c, 1, 1))
        ks = t64(k - kzp.reshape(c, 1, 1, 1))
        y = F.conv_transpose2d(xs, ks, stride=(sh, sw), groups=grp, dilation=(dh, dw))
        y = crop(y, [pt, pb, pl, pr]).numpy().astype(np.int64)
        if hb:
            y = y + b.reshape(1, -1, 1, 1)
        y = ((y + 2**31) % 2**32) - 2**31
        emit("deconv_v2", dict(groups=grp, dh=dh, dw=dw, pt=pt, pb=pb, pl=pl, pr=pr, sh=sh, sw=sw,
                               bias=hb, xu=xu, wu=wu),
             [("x", x), ("w", k), ("b", b), ("izp", izp), ("kzp", kzp), ("y", y)])


def conv3d_float():
    # groups, c, oc, d, h, w, kd, kh, kw, dil3, pad6, stride3, bias
    for g in [(1, 2, 3, 3, 4, 4, 2, 3, 3, (1, 1, 1), (0, 0, 1, 1, 1, 1), (1, 1, 1), 1),
              (2, 4, 2, 4, 3, 5, 3, 2, 2, (1, 2, 1), (1, 0, 0, 1, 2, 0), (2, 1, 2), 0),
              (1, 1, 2, 5, 5, 3, 2, 2, 2, (2, 1, 1), (0, 1, 0, 0, 0, 1), (1, 2, 1), 1)]:
        grp, c, oc, d, h, w, kd, kh, kw, dil, pad, st, hb = g
        x, k, b = f32((2, c, d, h, w)), f32((oc, c // grp, kd, kh, kw)), f32((oc,))
        xp = F.pad(t64(x), (pad[4], pad[5], pad[2], pad[3], pad[0], pad[1]))
        y = F.conv3d(xp, t64(k), t64(b) if hb else None, stride=st, dilation=dil,
                     groups=grp).numpy()
        emit("conv3d", dict(groups=grp, dil=",".join(map(str, dil)), pad=",".join(map(str, pad)),
                            stride=",".join(map(str, st)), bias=hb),
             [("x", x), ("w", k), ("b", b), ("y", y)])


def conv3d_v2():
    for g in [(1, 2, 2, 3, 3, 3, 2, 2, 2, (1, 1, 1), (1, 0, 1, 1, 0, 1), (1, 1, 1), 1, 0, 0),
              (2, 4, 2, 3, 4, 3, 2, 3, 1, (1, 1, 2), (0, 1, 1, 0, 0, 0), (2, 1, 1), 0, 1, 1)]:
        grp, c, oc, d, h, w, kd, kh, kw, dil, pad, st, hb, xu, wu = g
        xlo, xhi = (0, 256) if xu else (-128, 128)
        wlo, whi = (0, 256) if wu else (-128, 128)
        x = rng.integers(xlo, xhi, (1, c, d, h, w))
        k = rng.integers(wlo, whi, (oc, c // grp, kd, kh, kw))
        b = rng.integers(-2**31, 2**31, (oc,))
        izp = rng.integers(xlo, xhi, (c,))
        kzp = rng.integers(wlo, whi, (c,))
        xs = t64(x - izp.reshape(1, c, 1, 1, 1))
        # the kernel zero point of input channel g*icg+ci
        kz = kzp.reshape(grp, 1, c // grp).repeat(oc // grp, axis=1).reshape(oc, c // grp)
        ks = t64(k - kz.reshape(oc, c // grp, 1, 1, 1))
        xp = F.pad(xs, (pad[4], pad[5], pad[2], pad[3], pad[0], pad[1]))
        y = F.conv3d(xp, ks, stride=st, dilation=dil, groups=grp).numpy().astype(np.int64)
        if hb:
            y = y + b.reshape(1, -1, 1, 1, 1)
        y = ((y + 2**31) % 2**32) - 2**31
        emit("conv3d_v2", dict(groups=grp, dil=",".join(map(str, dil)),
                               pad=",".join(map(str, pad)), stride=",".join(map(str, st)),
                               bias=hb, xu=xu, wu=wu),
             [("x", x), ("w", k), ("b", b), ("izp", izp), ("kzp", kzp), ("y", y)])


def deconv3d_float():
    for g in [(1, 2, 2, 2, 3, 3, 2, 2, 3, (1, 1, 1), (0, 0, 1, 1, 0, 1), (1, 2, 2), 1),
              (2, 4, 1, 3, 2, 3, 3, 2, 2, (2, 1, 1), (1, 2, 0, 0, 1, 0), (2, 1, 3), 0)]:
        grp, c, ocg, d, h, w, kd, kh, kw, dil, pad, st, hb = g
        x, k, b = f32((1, c, d, h, w)), f32((c, ocg, kd, kh, kw)), f32((ocg * grp,))
        y = F.conv_transpose3d(t64(x), t64(k), t64(b) if hb else None, stride=st, dilation=dil,
                               groups=grp)
        y = crop(y, list(pad)).numpy()
        emit("deconv3d", dict(groups=grp, dil=",".join(map(str, dil)),
                              pad=",".join(map(str, pad)), stride=",".join(map(str, st)),
                              bias=hb), [("x", x), ("w", k), ("b", b), ("y", y)])


def pool3d():
    # input t,h,w, kernel, pad (symmetric), stride, ceil
    for g in [((4, 5, 5), (2, 2, 2), (0, 1, 1), (2, 2, 2), 0),
              ((5, 4, 6), (3, 2, 3), (1, 0, 1), (2, 2, 2), 1),
              ((3, 5, 4), (2, 3, 2), (1, 1, 0), (1, 2, 3), 1)]:
        ins, k, p, s, ceil = g
        x = f32((1, 2) + ins)
        y, idx = F.max_pool3d(t64(x), k, s, p, ceil_mode=bool(ceil), return_indices=True)
        emit("pool3d_max", dict(k=",".join(map(str, k)), p=",".join(map(str, p)),
                                s=",".join(map(str, s)), ceil=ceil),
             [("x", x), ("y", y.numpy()), ("idx", idx.numpy())])
        for mode in (0, 1):
            y = F.avg_pool3d(t64(x), k, s, p, ceil_mode=False, count_include_pad=mode == 0)
            emit("pool3d_ave", dict(k=",".join(map(str, k)), p=",".join(map(str, p)),
                                    s=",".join(map(str, s)), mode=mode),
                 [("x", x), ("y", y.numpy())])


def pool3d_int():
    # integer averages: mode 1 rounds half away from zero, mode 2 is
    # (sum * scale) >> rshift rounded half up
    ins, k, p, s = (3, 4, 4), (2, 2, 3), (1, 1, 1), (2, 2, 2)
    x = rng.integers(-128, 128, (1, 2) + ins)
    for qm, scale, rshift, avg_mode in [(1, 1, 0, 0), (1, 1, 0, 1), (2, 3, 4, 0), (2, 1, 0, 1)]:
        out = [(ins[a] + 2 * p[a] - k[a]) // s[a] + 1 for a in range(3)]
        y = np.zeros((1, 2) + tuple(out), dtype=np.int64)
        for c in range(2):
            for z in range(out[0]):
                for yy in range(out[1]):
                    for xx in range(out[2]):
                        total, count = 0, 0
                        for e in range(k[0]):
                            for f in range(k[1]):
                                for gg in range(k[2]):
                                    pos = (z * s[0] - p[0] + e, yy * s[1] - p[1] + f,
                                           xx * s[2] - p[2] + gg)
                                    if all(0 <= pos[a] < ins[a] for a in range(3)):
                                        total += int(x[0, c][pos])
                                        count += 1
                                    elif avg_mode == 0:
                                        count += 1
                        if qm == 1:
                            q = abs(total) + count // 2
                            v = (q // count) * (1 if total > 0 else -1)
                        else:
                            v = total * scale
                            if rshift:
                                v = (v + (1 << (rshift - 1))) >> rshift
                        y[0, c, z, yy, xx] = v
        y = ((y + 128) % 256) - 128
        emit("pool3d_int", dict(k=",".join(map(str, k)), p=",".join(map(str, p)),
                                s=",".join(map(str, s)), qm=qm, scale=scale, rshift=rshift,
                                mode=avg_mode), [("x", x), ("y", y)])


def norms():
    for shape in [(2, 3, 4, 5), (3, 4), (1, 2, 3, 2, 2)]:
        c = shape[1]
        x = (rng.normal(0, 2, shape) + 0.5).astype(np.float32)
        mean = f32((c,))
        var = rng.uniform(0.2, 2, (c,)).astype(np.float32)
        g, b = f32((c,)), f32((c,))
        for glob in (0, 1):
            for affine in (0, 1):
                if glob:
                    y = F.batch_norm(t64(x), t64(mean), t64(var), t64(g) if affine else None,
                                     t64(b) if affine else None, training=False, eps=1e-5)
                    m, v = mean.astype(np.float64), var.astype(np.float64)
                else:
                    axes = tuple(a for a in range(len(shape)) if a != 1)
                    m = x.astype(np.float64).mean(axis=axes)
                    v = x.astype(np.float64).var(axis=axes)
                    y = F.batch_norm(t64(x), None, None, t64(g) if affine else None,
                                     t64(b) if affine else None, training=True, eps=1e-5)
                emit("batch_norm", dict(glob=glob, affine=affine),
                     [("x", x), ("mean", mean), ("var", var), ("g", g), ("b", b),
                      ("y", y.numpy()), ("m", m), ("v", v)])
    for shape, groups in [((2, 6, 3, 2), 3), ((1, 4, 5), 1), ((2, 4, 2, 2, 2), 4)]:
        c = shape[1]
        x = (rng.normal(0, 2, shape) - 0.25).astype(np.float32)
        g, b = f32((c,)), f32((c,))
        for affine in (0, 1):
            y = F.group_norm(t64(x), groups, t64(g) if affine else None,
                             t64(b) if affine else None, eps=1e-5)
            emit("group_norm", dict(groups=groups, affine=affine),
                 [("x", x), ("g", g), ("b", b), ("y", y.numpy())])


if __name__ == "__main__":
    deconv_float()
    deconv_v2()
    conv3d_float()
    conv3d_v2()
    deconv3d_float()
    pool3d()
    pool3d_int()
    norms()
    with open(os.path.join(OUT, "cases.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    open(os.path.join(OUT, "ok"), "w").close()
