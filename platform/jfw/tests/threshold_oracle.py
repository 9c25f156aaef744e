"""numpy models of the calibration's threshold methods, on one tensor's
values (float32, raw) and the histogram's bin count and levels.

Usage: threshold_oracle.py VALUES.f32 BINS LEVELS RESULT.txt
The result's lines: "width W" (the histogram's bin width); per method
"range METHOD LO HI" (the clip range numpy finds); for the entropy methods
"divergence METHOD I D" per clip bin I from LEVELS to BINS (the divergence
of the clipped distribution from its quantised form), so that an equally
good choice is recognised; per percentile "rank METHOD V" (the value of
rank ceil(f n) of |x|, which a histogram's percentile is within a bin of
where the tail is too sparse for numpy's interpolation between order
statistics); "admm_error_ratio R" (the L2 error of ADMM over
the histogram against ADMM over the values); "aciq FIT ALPHA/SCALE SPREAD" for ACIQ's fit.
"""
import math
import sys

import numpy as np

x = np.fromfile(sys.argv[1], dtype=np.float32).astype(np.float64)
bins = int(sys.argv[2])
levels = int(sys.argv[3])
a = np.abs(x)
top = a.max()
lo, hi = x.min(), x.max()
hist, _ = np.histogram(a, bins=bins, range=(0.0, top))
hist = hist.astype(np.float64)
width = top / bins
# The entropy methods leave exact zeros out: every threshold keeps them exact.
ehist = np.histogram(a[a != 0], bins=bins, range=(0.0, top))[0].astype(np.float64)


def clip(t):
    return [max(lo, -t), min(hi, t)]


def smooth(d, eps=1e-4):
    zero = d == 0
    nz = (~zero).sum()
    if nz == 0:
        return None
    d = d + eps * zero - (eps * zero.sum() / nz) * (~zero)
    return d if (d > 0).all() else None


def divergences(kind):
    out = []
    for i in range(levels, bins + 1):
        p = ehist[:i].copy()
        p[-1] += ehist[i:].sum()
        # Level j merges bins [j*m, (j+1)*m), the last one also the rest;
        # its count spreads evenly over the bins that held values.
        m = i // levels
        starts = np.arange(levels) * m
        filled = p != 0
        total = np.add.reduceat(ehist[:i], starts)
        count = np.add.reduceat(filled.astype(np.float64), starts)
        group = np.minimum(np.arange(i) // m, levels - 1)
        with np.errstate(invalid="ignore", divide="ignore"):
            q = np.where(filled, total[group] / count[group], 0.0)
        p, q = smooth(p), smooth(q)
        if p is None or q is None:
            out.append(math.inf)
            continue
        p, q = p / p.sum(), q / q.sum()
        kl = lambda u, v: float((u * np.log(u / v)).sum())
        if kind == "KL":
            out.append(kl(p, q))
        elif kind == "SYMKL":
            out.append(kl(p, q) + kl(q, p))
        else:
            mid = (p + q) / 2
            out.append(kl(p, mid) / 2 + kl(q, mid) / 2)
    return out


result = {"width": width}
for kind in ("KL", "SYMKL", "JSD"):
    d = divergences(kind)
    i = levels + int(np.argmin(d))
    result[kind] = {"range": clip(i * width), "divergence": d}

# Percentiles of |x|, numpy's linear interpolation between order statistics.
result["PERCENT9999"] = {"range": clip(float(np.percentile(a, 99.99)))}
result["PERCENTILE99999"] = {"range": clip(float(np.percentile(a, 99.999)))}
ordered = np.sort(a)
for kind, f in (("PERCENT9999", 0.9999), ("PERCENTILE99999", 0.99999)):
    result[kind]["rank"] = float(ordered[min(a.size, math.ceil(f * a.size)) - 1])

# ADMM: codes for the scale, scale for the codes, from the MAX scale; over
# numpy's histogram (its bin centres) and over the values themselves.
qmax = levels - 1
centres = (np.arange(bins) + 0.5) * width


def admm(v, weight):
    s = top / qmax
    for _ in range(100):
        q = np.minimum(qmax, np.floor(v / s + 0.5))
        den = (weight * q * q).sum()
        if den == 0:
            break
        nxt = (weight * v * q).sum() / den
        done = abs(nxt - s) <= 1e-12 * s
        s = nxt
        if done:
            break
    return min(top, s * qmax)


def l2_error(t):
    s = t / qmax
    return float(((a - s * np.minimum(qmax, np.floor(a / s + 0.5))) ** 2).sum())


t_hist = admm(centres, hist)
result["ADMM"] = {"range": clip(t_hist)}
admm_error_ratio = l2_error(t_hist) / l2_error(admm(a, np.ones_like(a)))

# ACIQ: the likelier of a Laplace and a Gauss fit around the mean, alpha
# minimising clipping plus rounding error for 8 bits on a dense grid.
mu = x.mean()
b = np.abs(x - mu).mean()
sigma = x.std()
spread = max(hi - mu, mu - lo)
alpha = np.linspace(0, spread, 400001)
rounding = alpha ** 2 / (3 * 4.0 ** 8)
if -math.log(2 * b) - 1 >= -0.5 * math.log(2 * math.pi * sigma ** 2) - 0.5:
    fit, scale = "laplace", b
    err = 2 * b * b * np.exp(-alpha / b) + rounding
else:
    fit, scale = "gauss", sigma
    erfc = np.vectorize(math.erfc)
    err = ((alpha ** 2 + sigma ** 2) * erfc(alpha / (sigma * math.sqrt(2)))
           - math.sqrt(2 / math.pi) * alpha * sigma * np.exp(-alpha ** 2 / (2 * sigma ** 2))
           + rounding)
al = float(alpha[int(np.argmin(err))])
result["ACIQ"] = {"range": [max(lo, mu - al), min(hi, mu + al)], "fit": fit,
                  "alpha_over_scale": al / scale, "spread": spread}
result["MAX"] = {"range": [lo, hi]}
with open(sys.argv[4], "w") as out:
    out.write("width %.17g\n" % width)
    for kind, r in result.items():
        if kind == "width":
            continue
        out.write("range %s %.17g %.17g\n" % (kind, r["range"][0], r["range"][1]))
        if "rank" in r:
            out.write("rank %s %.17g\n" % (kind, r["rank"]))
        for i, d in enumerate(r.get("divergence", [])):
            out.write("divergence %s %d %.17g\n" % (kind, levels + i, d))
    out.write("admm_error_ratio %.17g\n" % admm_error_ratio)
    aciq = result["ACIQ"]
    out.write("aciq %s %.17g %.17g\n" % (aciq["fit"], aciq["alpha_over_scale"], aciq["spread"]))
