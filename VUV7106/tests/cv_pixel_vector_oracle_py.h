// numpy transcriptions of the registered pixel-wise and vector kernels, in
// float32 where the chip computes in fp32, 8-bit results rounded half away
// from zero as sign * floor(|x| + 0.5) (not numpy's half-to-even) and
// saturated. Reads every c<i>.txt case of the current folder (kernel name,
// then key=value integers; floats travel as their bits) with its inputs
// c<i>.a and c<i>.b, writes c<i>.want.
#ifndef CV_PIXEL_VECTOR_ORACLE_PY_H_
#define CV_PIXEL_VECTOR_ORACLE_PY_H_

// The string is one Python program that answers all cases of a test in a single run. The plane
// kernels cut a and b into runs of w*h bytes with planes() and join the results in that order.
// convert_to starts from a copy of b, so output bytes it doesn't assign keep the test's fill.
// Other kernels go through vector(), where one file may pack two operands back to back: real then
// imaginary parts for cv_cmulp, X then Y for cv_axpy. The fp32 expressions keep a fixed order of
// operations, because results are compared bit for bit and regrouping a sum can change its last
// bit.
static const char kCvPixelVectorOracle[] = R"PY(
import glob
import numpy as np

f32 = np.float32

def bits(v):
    return np.array([v], np.uint32).view(np.float32)[0]

def half_away(x):
    x = np.asarray(x, np.float64)
    return np.sign(x) * np.floor(np.abs(x) + 0.5)

def to_type(x, name):
    if name == 'f32':
        return np.asarray(x, np.float32)
    lo, hi, dt = {'u8': (0, 255, np.uint8), 'i8': (-128, 127, np.int8)}[name]
    return np.clip(half_away(x), lo, hi).astype(dt)

def planes(p, data):
    out, at = [], 0
    for i in range(p['channel']):
        n = p['w%d' % i] * p['h%d' % i]
        out.append(data[at:at + n])
        at += n
    return out

def pixel(k, p, a, b):
    if k == 'cv_absdiff':
        return np.abs(a.astype(np.int16) - b.astype(np.int16)).astype(np.uint8)
    if k == 'cv_add_weighted':
        alpha, beta, gamma = bits(p['alpha']), bits(p['beta']), bits(p['gamma'])
        s = a.astype(f32) if alpha == 1 else alpha * a.astype(f32)
        s = s + beta * b.astype(f32)
        if gamma != 0:
            s = s + gamma
        return to_type(s, 'u8')
    if k == 'cv_bitwise':
        return {7: a & b, 8: a | b, 9: a ^ b}.get(p['op'], a)
    if k == 'cv_threshold':
        t, m = np.uint8(p['thresh']), np.uint8(p['max_value'])
        z = np.zeros_like(a)
        return [np.where(a > t, m, z), np.where(a <= t, m, z), np.minimum(a, t),
                np.where(a > t, a, z), np.where(a <= t, a, z)][p['type']].astype(np.uint8)

FORMATS = [(np.uint8, 'u8', 1), (np.uint8, 'u8', 3), (np.int8, 'i8', 1), (np.int8, 'i8', 3),
           (np.float32, 'f32', 1), (np.float32, 'f32', 3)]

def convert_to(p, a, b):
    fi = FORMATS[p['input_format']] if 0 <= p['input_format'] < 6 else FORMATS[1]
    fo = FORMATS[p['output_format']] if 0 <= p['output_format'] < 6 else FORMATS[1]
    x = a.view(fi[0])
    out = b.view(fo[0]).copy()
    w, h, s = p['width'], p['height'], p['img_w_stride']
    for j in range(p['img_num']):
        for ch in range(fi[2]):
            plane = x[(j * fi[2] + ch) * h * s:][:h * s].reshape(h, s)[:, :w]
            y = plane.astype(f32) * bits(p['alpha%d' % ch]) + bits(p['beta%d' % ch])
            at = (j * fo[2] + ch) * h * w
            out[at:at + h * w] = to_type(y, fo[1]).ravel()
    return out

def vector(k, p, a, b):
    if k == 'cv_cmulp':
        n = p['batch'] * p['len']
        sr, si = a.view(f32)[:n].reshape(p['batch'], -1), a.view(f32)[n:].reshape(p['batch'], -1)
        pr, pi = b.view(f32)[:p['len']], b.view(f32)[p['len']:]
        return np.concatenate([((f32(0) - si * pi) + sr * pr).ravel(), (sr * pi + si * pr).ravel()])
    if k == 'cv_axpy':
        nc, hw = p['n'] * p['c'], p['h'] * p['w']
        A = a.view(f32).reshape(nc, 1)
        X, Y = b.view(f32)[:nc * hw].reshape(nc, hw), b.view(f32)[nc * hw:].reshape(nc, hw)
        return (A * X) + Y
    if k == 'cv_calc_hist':
        x = a.view(f32) if p['input_kind'] == 0 else a.astype(f32)
        v = x * bits(p['scale']) + bits(p['bias'])
        return np.where(bits(p['limit']) > v, v, f32(-1)).astype(f32)
    if k == 'cv_distance':
        d = p['dim']
        pts = a.view(f32).reshape(-1, d)
        acc = None
        for j in range(d):
            t = pts[:, j] - bits(p['pnt%d' % j])
            acc = t * t if acc is None else acc + t * t
        return np.sqrt(acc)

for path in sorted(glob.glob('c*.txt')):
    base = path[:-4]
    words = open(path).read().split()
    k = words[0]
    p = {w.split('=')[0]: int(w.split('=')[1]) for w in words[1:]}
    a = np.fromfile(base + '.a', np.uint8)
    b = np.fromfile(base + '.b', np.uint8)
    if k == 'cv_convert_to':
        want = convert_to(p, a, b)
    elif k.startswith('cv_') and k in ('cv_absdiff', 'cv_add_weighted', 'cv_bitwise', 'cv_threshold'):
        bp = planes(p, b) if k != 'cv_threshold' else planes(p, a)
        want = np.concatenate([pixel(k, p, x, y) for x, y in zip(planes(p, a), bp)] or [a[:0]])
    else:
        want = vector(k, p, a, b)
    np.ascontiguousarray(want).tofile(base + '.want')
)PY";

#endif  // CV_PIXEL_VECTOR_ORACLE_PY_H_
