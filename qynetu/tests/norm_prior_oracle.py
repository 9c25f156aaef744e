#!/usr/bin/python3
"""Models of the LRN, Normalize, GroupNorm and PriorBox layers.

  norm_prior_oracle.py values CASES.json RESULTS.txt
      float results by torch: "lrn" local_response_norm, "normalize"
      F.normalize (over the channels, or the whole sample when across
      spatial) times the scale, "group_norm" F.group_norm; one line a case.
  norm_prior_oracle.py priors CASES.json RESULTS.txt
      each case holds a PriorBox layer's parameters, the framework's top
      and the traced core call; the priors (numpy, float32/float64 steps)
      and the call's arguments are checked; one line a case, "ok" or what
      differs.
  norm_prior_oracle.py lrn_gen|normalize_gen OUT <seed>:<fast> ...
      the test layers generated after srand(seed), drawing glibc's rand()
      through ctypes.
"""
import json
import sys

import numpy as np

from unit_test_oracle import gen_random_shape, libc, rand  # noqa: E402


def values(c):
    import torch
    import torch.nn.functional as F
    x = torch.tensor(c["x"], dtype=torch.float64).reshape(c["xshape"])
    kind = c["kind"]
    if kind == "lrn":
        y = F.local_response_norm(x, c["size"], alpha=c["alpha"], beta=c["beta"], k=c["k"])
    elif kind == "normalize":
        n = x.shape[0]
        if c["across_spatial"]:
            y = F.normalize(x.reshape(n, -1), p=2, dim=1).reshape(x.shape)
        else:
            y = F.normalize(x, p=2, dim=1)
        s = torch.tensor(c["scale"], dtype=torch.float64)
        if len(c["scale"]) > 1:
            s = s.reshape([1, -1] + [1] * (x.dim() - 2))
        y = y * s
    elif kind == "group_norm":
        w = None if c["scale"] is None else torch.tensor(c["scale"], dtype=torch.float64)
        b = None if c["bias"] is None else torch.tensor(c["bias"], dtype=torch.float64)
        y = F.group_norm(x, c["groups"], w, b, c["eps"])
    else:
        raise ValueError(kind)
    return y.reshape(-1).tolist()


def f32(v):
    return np.float32(v)


def setup(p):
    """The settings as the converter derives them from the parameters."""
    s = {"mins": [f32(v) for v in p["min_size"]], "maxs": [f32(v) for v in p.get("max_size", [])]}
    ars = [f32(1.0)]
    flip = p.get("flip", True)
    for a in p.get("aspect_ratio", []):
        a = f32(a)
        if any(float(abs(f32(a - h))) < 1e-6 for h in ars):
            continue
        ars.append(a)
        if flip:
            ars.append(f32(f32(1.0) / a))
    s["ars"] = ars
    s["num"] = len(ars) * len(s["mins"]) + len(s["maxs"])
    var = p.get("variance", [])
    s["var"] = [f32(v) for v in var] if var else [f32(0.1)]
    if "img_h" in p or "img_w" in p:
        s["img_h"], s["img_w"] = p.get("img_h", 0), p.get("img_w", 0)
    elif "img_size" in p:
        s["img_h"] = s["img_w"] = p["img_size"]
    else:
        s["img_h"] = s["img_w"] = 0
    if "step_h" in p or "step_w" in p:
        s["step_h"], s["step_w"] = f32(p.get("step_h", 0)), f32(p.get("step_w", 0))
    elif "step" in p:
        s["step_h"] = s["step_w"] = f32(p["step"])
    else:
        s["step_h"] = s["step_w"] = f32(0)
    s["offset"] = f32(p.get("offset", 0.5))
    s["flip"], s["clip"] = flip, p.get("clip", False)
    return s


def priors(s, layer_w, layer_h, img_w, img_h):
    step_w, step_h = s["step_w"], s["step_h"]
    if step_w == 0 or step_h == 0:
        step_w = f32(f32(img_w) / f32(layer_w))
        step_h = f32(f32(img_h) / f32(layer_h))
    boxes = []

    def box(cx, cy, bw, bh):
        cx, cy, bw, bh = float(cx), float(cy), float(bw), float(bh)
        boxes.extend([f32((cx - bw / 2.0) / img_w), f32((cy - bh / 2.0) / img_h),
                      f32((cx + bw / 2.0) / img_w), f32((cy + bh / 2.0) / img_h)])

    for h in range(layer_h):
        for w in range(layer_w):
            cx = f32(f32(f32(w) + s["offset"]) * step_w)
            cy = f32(f32(f32(h) + s["offset"]) * step_h)
            for k, mn in enumerate(s["mins"]):
                m = int(mn)
                box(cx, cy, f32(m), f32(m))
                if s["maxs"]:
                    side = f32(np.sqrt(np.float64(m * int(s["maxs"][k]))))
                    box(cx, cy, side, side)
                for a in s["ars"]:
                    if abs(float(a) - 1.0) < 1e-6:
                        continue
                    r = np.sqrt(a, dtype=np.float32)
                    box(cx, cy, f32(r * f32(m)), f32(f32(m) / r))
    plane = np.array(boxes, dtype=np.float32)
    if s["clip"]:
        plane = np.clip(plane, 0, 1)
    if len(s["var"]) == 1:
        var = np.full(plane.shape, s["var"][0], dtype=np.float32)
    else:
        var = np.tile(np.array(s["var"], dtype=np.float32), len(plane) // 4)
    return np.concatenate([plane, var])


def snake(name):
    return "".join("_" + ch.lower() if ch.isupper() else ch for ch in name)


def check_priors(c):
    p = {snake(k): v for k, v in c["param"].items()}
    call = c["call"]
    a = call["args"]
    v2 = call["entry"] == "add_priorbox_cpu_layer_v2"
    problems = []

    def same(what, got, want, tol=0.0):
        if isinstance(want, list):
            ok = len(got) == len(want) and all(abs(g - w) <= tol for g, w in zip(got, want))
        else:
            ok = abs(got - want) <= tol if isinstance(want, (int, float, np.floating)) else got == want
        if not ok:
            problems.append("%s: %r, want %r" % (what, got, [float(x) for x in want]
                                                 if isinstance(want, list) else want))

    if "dim" in p:
        s = {"mins": [], "maxs": [], "ars": [], "var": [], "num": 0, "img_w": 0, "img_h": 0,
             "step_w": 0.0, "step_h": 0.0, "offset": 0.0, "flip": False, "clip": False}
        want = np.array(c["stored"], dtype=np.float32)
    else:
        s = setup(p)
    lw, lh = c["b0"][-1], c["b0"][-2]
    if len(c["bottoms"]) > 1:
        iw, ih = c["b1"][-1], c["b1"][-2]
    else:
        iw, ih = s["img_w"], s["img_h"]
    if "dim" not in p:
        want = priors(s, lw, lh, iw, ih)
    same("form", v2, not (s["img_w"] and s["img_h"]))
    k = 0
    same("bottom 0 shape", a[0], c["b0"])
    same("bottom 0 name", a[1], c["bottoms"][0])
    k = 2
    if v2:
        same("bottom 1 shape", a[2], c["b1"])
        same("bottom 1 name", a[3], c["bottoms"][1])
        k = 4
    (out_shape, mins, maxs, ars, var, num, img_w, img_h, step_w, step_h, offset, th_top,
     b0w, b0h, b1w, b1h, dim, has_dim, flip, clip, out_name, data) = a[k:]
    same("top shape", out_shape, c["top_shape"])
    same("min sizes", mins, [float(v) for v in s["mins"]], 1e-5)
    same("max sizes", maxs, [float(v) for v in s["maxs"]], 1e-5)
    same("aspect ratios", ars, [float(v) for v in s["ars"]], 1e-5)
    same("variances", var, [float(v) for v in s["var"]], 1e-6)
    same("num_priors", num, s["num"])
    same("img_w", img_w, s["img_w"])
    same("img_h", img_h, s["img_h"])
    same("step_w", step_w, float(s["step_w"]), 1e-4)
    same("step_h", step_h, float(s["step_h"]), 1e-4)
    same("offset", offset, float(s["offset"]), 1e-6)
    same("th_top", th_top, c["th_top"], 1e-6)
    same("layer w, h, image w, h", [b0w, b0h, b1w, b1h], [lw, lh, iw, ih])
    same("dim", [dim, has_dim], [p.get("dim", 0), 1 if "dim" in p else 0])
    same("flip, clip", [flip, clip], [1 if s["flip"] else 0, 1 if s["clip"] else 0])
    same("top name", out_name, c["top"])
    got = np.frombuffer(bytes.fromhex(data), dtype="<f4")
    framework = np.array(c["framework"], dtype=np.float64)
    if len(got) != len(want) or len(framework) != len(want):
        problems.append("%d priors handed over, %d computed by the framework, %d expected"
                        % (len(got), len(framework), len(want)))
    else:
        for name, v in (("handed", got), ("framework", framework)):
            err = np.max(np.abs(v.astype(np.float64) - want.astype(np.float64)))
            if err > 1e-6:
                problems.append("%s priors differ by %g" % (name, err))
    if s["clip"] and len(got):
        half = len(got) // 2
        if got[:half].min() < 0 or got[:half].max() > 1:
            problems.append("clipped priors leave [0, 1]")
    return "ok" if not problems else "; ".join(problems)


def lrn_gen(seed, fast):
    libc.srand(seed)
    size = 3 + 2 * (rand() % 3)
    shape = gen_random_shape(4, 4, 8 if fast else 32, 8 if fast else 256,
                             8 if fast else 4096, 2147483647)
    if shape[1] < size:
        shape[1] += size
    dtype = "u8" if rand() % 2 == 1 else "i8"
    brief = ("input_shape=[%s], norm_region=0, local_size=%d, k=1.000000, alpha=1.000000, "
             "beta=0.750000" % (",".join(map(str, shape)), size))
    return "LRN_input LRN_output %s %s local_size=%d\n%s\n" % (
        ",".join(map(str, shape)), dtype, size, brief)


def normalize_gen(seed, fast):
    libc.srand(seed)
    across = rand() % 2 == 1
    shared = rand() % 2 == 1
    shape = gen_random_shape(4, 4, 8 if fast else 32, 8 if fast else 256,
                             8 if fast else 4096, 2147483647)
    dtype = "u8" if rand() % 2 == 1 else "i8"
    brief = "input_shape=[%s], across_spatial=%d, channel_shared=%d, eps=0.000000" % (
        ",".join(map(str, shape)), across, shared)
    return "Normalize_input Normalize_output %s %s scales=%d\n%s\n" % (
        ",".join(map(str, shape)), dtype, 1 if shared else shape[1], brief)


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode in ("values", "priors"):
        cases = json.load(open(sys.argv[2]))
        with open(sys.argv[3], "w") as out:
            for c in cases:
                if mode == "values":
                    out.write(" ".join(repr(v) for v in values(c)) + "\n")
                else:
                    out.write(check_priors(c) + "\n")
    elif mode in ("lrn_gen", "normalize_gen"):
        gen = lrn_gen if mode == "lrn_gen" else normalize_gen
        with open(sys.argv[2], "w") as out:
            for row in sys.argv[3:]:
                seed, fast = row.split(":")
                out.write(gen(int(seed), fast == "1"))
    else:
        raise SystemExit("unknown mode " + mode)
