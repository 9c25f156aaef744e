#!/usr/bin/env python3
"""The false-refusal run of the result check (driven by bench/false_refusal.sh).

Every net of each front end's zoo is compiled with the check on inputs of
several kinds and seeds; a checked compile that fails where the plain compile
of the same net and mode succeeds is a refusal of a correct result. Each
checked compile writes its QYCOMPILER_CMP_MEASURE file; the report reads them
all and prints, per front end and layer kind, the compared tensors, the
largest |got - exp| as a share of the element's bound (the headroom) and the
refusals, then the same per depth (the tensor's order in its measure file).

Sub-commands:
  input   KIND SEED SHAPE LAYOUT NORM OUT   one input file (input0.npy, and
          input0.bin as raw float32) of the given kind, seed and shape
  hf      NAME OUT                           trace a model with trained
          weights from the model hub (run under the hub venv's python)
  run     JOBS RESULTS                       run the job list (one job a line)
  report  RESULTS                            the tables; status 1 on a refusal
"""
import json
import os
import re
import subprocess
import sys
import threading
import time

KINDS = ("normal", "uniform11", "uniform01", "photo")
# skimage.data's colour photographs that its Debian package ships itself
# (others are fetched on demand, and this machine has no network for that).
PHOTOS = ("astronaut", "coffee", "chelsea", "rocket", "hubble_deep_field",
          "immunohistochemistry")
IMAGENET_MEAN = (0.485, 0.456, 0.406)
IMAGENET_STD = (0.229, 0.224, 0.225)
# Keras' "caffe" preprocessing: BGR, ImageNet means in 0..255 subtracted.
CAFFE_MEAN_BGR = (103.939, 116.779, 123.68)


def photo(seed, h, w):
    """An RGB crop in [0, 1] of one of the shipped photographs, scaled to h x w.
    The seed picks the image, the crop's size and place and a mirror."""
    import numpy as np
    import skimage.data
    from skimage.transform import resize

    rng = np.random.default_rng(seed)
    img = getattr(skimage.data, PHOTOS[seed % len(PHOTOS)])()
    if img.ndim == 2:
        img = np.stack([img] * 3, axis=-1)
    img = img[..., :3].astype(np.float64) / 255.0
    ih, iw = img.shape[:2]
    side = int(min(ih, iw) * rng.uniform(0.5, 1.0))
    # Keep the net's aspect ratio in the crop.
    ch, cw = (side, max(1, side * w // h)) if h >= w else (max(1, side * h // w), side)
    ch, cw = min(ch, ih), min(cw, iw)
    y = int(rng.integers(0, ih - ch + 1))
    x = int(rng.integers(0, iw - cw + 1))
    crop = img[y:y + ch, x:x + cw]
    if rng.random() < 0.5:
        crop = crop[:, ::-1]
    return resize(crop, (h, w), anti_aliasing=True).astype(np.float32)


def normalise(rgb, norm):
    """rgb: HxWx3 in [0, 1]; the net's expected input (HxWxC, float32)."""
    import numpy as np

    if norm == "imagenet":
        return ((rgb - np.array(IMAGENET_MEAN)) / np.array(IMAGENET_STD)).astype(np.float32)
    if norm == "half":  # mean 0.5, std 0.5: [-1, 1] (ViT's processor)
        return ((rgb - 0.5) / 0.5).astype(np.float32)
    if norm == "tf":  # Keras' "tf" mode: x / 127.5 - 1
        return (rgb * 2.0 - 1.0).astype(np.float32)
    if norm == "caffe":
        return (rgb[..., ::-1] * 255.0 - np.array(CAFFE_MEAN_BGR)).astype(np.float32)
    if norm == "unit":
        return rgb.astype(np.float32)
    sys.exit("false_refusal.py: unknown normalisation %s" % norm)


def make_input(kind, seed, shape, layout, norm, out):
    import numpy as np

    shape = [int(d) for d in shape.strip("[]").split(",")]
    if len(shape) != 4 and not (len(shape) == 5 and layout == "nchw"):
        sys.exit("false_refusal.py: input shape %s is not 4-D (or 5-D NCTHW)" % shape)
    rng = np.random.default_rng(seed)
    if kind == "normal":
        x = rng.standard_normal(shape, dtype=np.float32)
    elif kind == "uniform11":
        x = rng.uniform(-1.0, 1.0, shape).astype(np.float32)
    elif kind == "uniform01":
        x = rng.uniform(0.0, 1.0, shape).astype(np.float32)
    elif kind == "photo" and len(shape) == 5:
        # A clip: T photographs of the seed's sequence as its frames.
        n, c, t, h, w = shape
        if c != 3:
            sys.exit("false_refusal.py: a photograph needs 3 channels, not %d" % c)
        clip = [[normalise(photo(seed * 7919 + i * t + f, h, w), norm) for f in range(t)]
                for i in range(n)]
        x = np.ascontiguousarray(np.array(clip).transpose(0, 4, 1, 2, 3), dtype=np.float32)
    elif kind == "photo":
        n, c, h, w = shape if layout == "nchw" else (shape[0], shape[3], shape[1], shape[2])
        if c != 3:
            sys.exit("false_refusal.py: a photograph needs 3 channels, not %d" % c)
        img = np.stack([normalise(photo(seed * 7919 + i, h, w), norm) for i in range(n)])
        x = img.transpose(0, 3, 1, 2) if layout == "nchw" else img
        x = np.ascontiguousarray(x, dtype=np.float32)
    else:
        sys.exit("false_refusal.py: unknown input kind %s (%s)" % (kind, ", ".join(KINDS)))
    os.makedirs(out, exist_ok=True)
    np.save(os.path.join(out, "input0.npy"), x)
    x.tofile(os.path.join(out, "input0.bin"))


def trace_hub_model(name, out):
    """Trained weights by name from the model hub, traced for qynetp."""
    import torch

    if name == "timm-resnet18":
        # timm's ResNet keeps torchvision's parameter names: its safetensors
        # file loads strictly into torchvision's resnet18.
        from huggingface_hub import hf_hub_download

        weights = hf_hub_download("timm/resnet18.a1_in1k", "model.safetensors")
        here = os.path.dirname(os.path.abspath(__file__))
        subprocess.check_call([sys.executable, os.path.join(here, "..", "qynetp", "tools",
                                                            "make_traced_model.py"),
                               "--arch", "resnet18", "--weights", weights, "--out", out],
                              stdout=subprocess.DEVNULL)
        return
    if name == "vit-base":
        from transformers import ViTForImageClassification

        model = ViTForImageClassification.from_pretrained(
            "google/vit-base-patch16-224", attn_implementation="eager", torchscript=True)
        model.eval()

        class Logits(torch.nn.Module):
            def __init__(self, m):
                super().__init__()
                self.m = m

            def forward(self, x):
                return self.m(pixel_values=x)[0]

        with torch.no_grad():
            traced = torch.jit.trace(Logits(model), torch.rand(1, 3, 224, 224), strict=False)
        traced.save(out)
        return
    sys.exit("false_refusal.py: unknown hub model %s" % name)


# --- running the jobs ------------------------------------------------------

FAIL_PATTERNS = (
    re.compile(r"elements beyond \|got - exp\|"),
    # The dynamic run's hooks: the layer, then its first element apart.
    re.compile(r"layer cmp: "),
    re.compile(r"absolute error at index"),
    re.compile(r"global_compare failed|KO:"),
    re.compile(r"FATAL|ASSERT|[Ee]rror|failed|refused|not supported|does not support"),
)


# A log line's glog prefix and tag, and the progress dots a line may start with.
LOG_PREFIX = re.compile(r"^\.*(?:[EWIF]\d{8} [\d:.]+ +\d+ \S+:\d+\] )?(?:\[QYCompiler:.\] )?")


def first_failure_line(log):
    try:
        lines = open(log, errors="replace").read().splitlines()
    except OSError:
        return "(no log)"
    for pat in FAIL_PATTERNS:
        for line in lines:
            if pat.search(line):
                found = LOG_PREFIX.sub("", line.strip())
                if pat is FAIL_PATTERNS[1]:
                    apart = [l for l in lines if FAIL_PATTERNS[2].search(l)]
                    if apart:
                        found += " | " + LOG_PREFIX.sub("", apart[0].strip())
                return found[:1000]
    rest = [l for l in lines if l.strip()]
    return LOG_PREFIX.sub("", rest[-1].strip())[:1000] if rest else "(empty log)"


def run_jobs(jobs_file, results_file):
    """Each job line: FRONT NET KIND SEED MODE. A job is one checked compile
    by `false_refusal.sh --compile` on one core of FR_CPUS (one compile per
    core at a time); where it fails, the plain compile of the same net and
    mode (once per net and mode) tells a refusal from a net that does not
    compile at all."""
    script = os.environ["FR_SCRIPT"]
    work = os.environ["FR_WORK"]
    jobs = []
    for line in open(jobs_file):
        f = line.split()
        if len(f) != 5:
            continue
        front, net, kind, seed, mode = f
        tag = "%s-%s-%s-%s-%s" % (front, net, kind, seed, mode)
        compile_cmd = lambda cmp, outdir, f=f: ["bash", script, "--compile"] + f + [cmp, outdir]
        jobs.append({"front": front, "net": net, "kind": kind, "seed": seed, "mode": mode,
                     "outdir": os.path.join(work, "out", tag),
                     "measure": os.path.join(work, "measure", tag + ".tsv"),
                     "log": os.path.join(work, "log", tag + ".log"),
                     "plain_key": "%s-%s-%s" % (front, net, mode),
                     "compile": compile_cmd, "model": "compilation.qymodel"})
    for sub in ("out", "measure", "log"):
        os.makedirs(os.path.join(work, sub), exist_ok=True)
    cpus = os.environ.get("FR_CPUS", "").split() or [str(os.cpu_count() - 1)]
    lock = threading.Lock()
    plain = {}  # plain_key -> (ok, line)
    plain_events = {}
    out = open(results_file, "a")
    todo = list(jobs)

    def compile_once(cmd, env, outdir, model, log, cpu):
        subprocess.call(["rm", "-rf", outdir])
        full_env = dict(os.environ)
        full_env.update(env)
        start = time.time()
        with open(log, "w") as f:
            rc = subprocess.call(["taskset", "-c", cpu] + cmd, stdout=f, stderr=subprocess.STDOUT,
                                 env=full_env)
        ok = rc == 0 and os.path.exists(os.path.join(outdir, model))
        return rc, ok, time.time() - start

    def plain_result(job, cpu):
        key = job["plain_key"]
        with lock:
            ev = plain_events.get(key)
            mine = ev is None
            if mine:
                ev = plain_events[key] = threading.Event()
        if mine:
            outdir = job["outdir"] + ".plain"
            log = job["log"] + ".plain"
            rc, ok, _ = compile_once(job["compile"]("false", outdir), {}, outdir, job["model"],
                                     log, cpu)
            plain[key] = (ok, "" if ok else first_failure_line(log))
            subprocess.call(["rm", "-rf", outdir])
            ev.set()
        ev.wait()
        return plain[key]

    def worker(cpu):
        while True:
            with lock:
                if not todo:
                    return
                job = todo.pop(0)
            if os.path.exists(job["measure"]):
                os.remove(job["measure"])
            rc, ok, secs = compile_once(job["compile"]("true", job["outdir"]),
                                        {"QYCOMPILER_CMP_MEASURE": job["measure"]},
                                        job["outdir"], job["model"], job["log"], cpu)
            res = {k: job[k] for k in ("front", "net", "kind", "seed", "mode", "measure", "log")}
            res.update(rc=rc, seconds=round(secs, 2))
            if ok:
                res["verdict"] = "pass"
            else:
                res["line"] = first_failure_line(job["log"])
                plain_ok, plain_line = plain_result(job, cpu)
                res["verdict"] = "refused" if plain_ok else "no-plain"
                if not plain_ok:
                    res["plain_line"] = plain_line
            subprocess.call(["rm", "-rf", job["outdir"]])
            with lock:
                out.write(json.dumps(res) + "\n")
                out.flush()
                sys.stdout.write("%-8s %-24s %-9s seed %-3s %-6s %s %.1fs\n" % (
                    res["front"], res["net"], res["kind"], res["seed"], res["mode"],
                    res["verdict"], secs))
                sys.stdout.flush()

    threads = [threading.Thread(target=worker, args=(c,)) for c in cpus]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


# --- the report -------------------------------------------------------------

SLICE = re.compile(r"\s*\[[a-z]_idx=[^\]]*\]")


def parse_measure(path):
    """The compared tensors of one measure file in the order of their first
    row: (type, kind, label, elements, R, max_abs, ratio, failing, bound/R).
    A tensor compared in slices (a layer group's local memory) has a row per
    slice: its rows are merged (largest measures, summed counts)."""
    tensors = {}
    try:
        f = open(path, errors="replace")
    except OSError:
        return []
    for line in f:
        p = line.rstrip("\n").split("\t")
        if len(p) < 7:
            continue
        typ, info = p[0], p[1]
        try:
            n, rng, mabs, ratio, failing = int(p[2]), float(p[3]), float(p[4]), float(p[5]), \
                int(p[6])
        except ValueError:
            continue
        kind = "?"
        if info.endswith("(net input)'"):
            kind = "(net input)"
        elif info.startswith("dynamic run output "):
            m = re.search(r" type=(\S+)", info)
            kind = m.group(1) if m else "?"
        else:
            # A layer judged on the chip's own input says which of its
            # checks a line is after its kind: the chip against the
            # recomputation (own), the reference against the recomputation
            # (ref), the two bounds together against the reference (both).
            m = re.search(r"\((QYNET_[A-Za-z0-9_]+)\)( \((the layer on the chip's own input|"
                          r"the reference against the layer on the chip's input|"
                          r"against the reference)[^)]*\))?$", info)
            if m:
                part = {"the layer on the chip's own input": " (own)",
                        "against the reference": " (both)"}.get(m.group(3), " (ref)")
                kind = m.group(1) + (part if m.group(2) else "")
            else:
                m = re.search(r"\(([A-Za-z0-9_]+)\)$", info)
                if m:
                    kind = m.group(1)
        # |got - exp| / ratio is at most the bound at the element of the
        # largest error: the bound's size there, as a share of R.
        bound = mabs / ratio / rng if ratio > 0 and rng > 0 else 0.0
        key = (typ, SLICE.sub("", info))
        t = tensors.get(key)
        if t is None:
            tensors[key] = [typ, kind, key[1], n, rng, mabs, ratio, failing, bound]
        else:
            t[3] += n
            t[4], t[5], t[6] = max(t[4], rng), max(t[5], mabs), max(t[6], ratio)
            t[7] += failing
            t[8] = max(t[8], bound)
    return [tuple(t) for t in tensors.values()]


FLOATS = ("F32", "F16", "BF16", "FP32", "FP16", "BFP16")
DEPTHS = ((1, 10), (11, 25), (26, 50), (51, 100), (101, 200), (201, 400), (401, 10 ** 9))


def depth_name(lo, hi):
    return "%d+" % lo if hi >= 10 ** 9 else "%d-%d" % (lo, hi)


def report(results_file):
    results = [json.loads(l) for l in open(results_file) if l.strip()]
    fronts = sorted({r["front"] for r in results})
    status = 0
    print("== compiles per front end and mode")
    print("%-9s %-6s %8s %8s %8s %9s %9s" % ("front", "mode", "compiles", "passed", "refused",
                                             "no-plain", "seconds"))
    for fr in fronts:
        for mode in sorted({r["mode"] for r in results if r["front"] == fr}):
            rs = [r for r in results if r["front"] == fr and r["mode"] == mode]
            cnt = {v: sum(1 for r in rs if r["verdict"] == v) for v in ("pass", "refused",
                                                                          "no-plain")}
            print("%-9s %-6s %8d %8d %8d %9d %9.0f" % (fr, mode, len(rs), cnt["pass"],
                                                        cnt["refused"], cnt["no-plain"],
                                                        sum(r["seconds"] for r in rs)))
    refused = [r for r in results if r["verdict"] == "refused"]
    if refused:
        status = 1

    print("\n== per net (headroom: the largest share of a bound any float element of the "
          "net's checked compiles used)")
    print("%-9s %-6s %-24s %8s %8s %9s %10s" % ("front", "mode", "net", "compiles", "refused",
                                                "no-plain", "headroom"))
    for fr, mode, net in sorted({(r["front"], r["mode"], r["net"]) for r in results}):
        rs = [r for r in results if (r["front"], r["mode"], r["net"]) == (fr, mode, net)]
        head = max([row[6] for r in rs for row in parse_measure(r["measure"])
                    if row[0] in FLOATS] + [0.0])
        print("%-9s %-6s %-24s %8d %8d %9d %10.3g" % (
            fr, mode, net, len(rs), sum(1 for r in rs if r["verdict"] == "refused"),
            sum(1 for r in rs if r["verdict"] == "no-plain"), head))

    # Per front end, mode and layer kind, over every checked compile (passed
    # or not): the layer data-type modes have bounds of their own.
    groups = sorted({(r["front"], r["mode"]) for r in results})
    for fr, mode in groups:
        rs = [r for r in results if r["front"] == fr and r["mode"] == mode]
        kinds = {}
        depth = {}
        for r in rs:
            rows = parse_measure(r["measure"])
            refusal_kind = None
            if r["verdict"] == "refused":
                # The first tensor beyond its bound names the refusing kind.
                bad = [row for row in rows if row[7] > 0]
                if bad:
                    refusal_kind = bad[0][1]
                else:  # a dynamic run's hooks write no measure line: the failure line
                    m = re.search(r"type=(QYNET_\w+)|\((QYNET_\w+)\)",
                                  first_failure_line(r["log"]))
                    refusal_kind = (m.group(1) or m.group(2)) if m else "(unknown kind)"
            for order, (typ, kind, info, n, rng, mabs, ratio, failing, bound) in \
                    enumerate(rows, 1):
                k = kinds.setdefault(kind, {"tensors": 0, "float": 0, "head": 0.0,
                                            "head_at": "", "int_d": 0.0, "refusals": 0})
                k["tensors"] += 1
                if typ in FLOATS:
                    k["float"] += 1
                    if ratio > k["head"]:
                        k["head"] = ratio
                        k["head_at"] = "%s %s seed %s" % (r["net"], r["kind"], r["seed"])
                    for lo, hi in DEPTHS:
                        if lo <= order <= hi:
                            d = depth.setdefault((lo, hi), {"tensors": 0, "head": 0.0,
                                                            "bound": 0.0, "over": 0,
                                                            "bounds": []})
                            d["tensors"] += 1
                            d["head"] = max(d["head"], ratio)
                            if failing > 0:
                                d["over"] += 1
                            d["bound"] = max(d["bound"], bound)
                            if bound > 0:
                                d["bounds"].append(bound)
                            break
                else:
                    k["int_d"] = max(k["int_d"], mabs)
            if refusal_kind is not None:
                kinds.setdefault(refusal_kind, {"tensors": 0, "float": 0, "head": 0.0,
                                                "head_at": "", "int_d": 0.0,
                                                "refusals": 0})["refusals"] += 1
        print("\n== %s %s: per layer kind (headroom = largest |got - exp| / bound of any "
              "element; over 1 refuses)" % (fr, mode))
        print("%-28s %8s %8s %10s %8s %9s  %s" % ("kind", "compared", "float", "headroom",
                                                   "int |d|", "refusals", "largest at"))
        for kind in sorted(kinds, key=lambda k: -kinds[k]["head"]):
            k = kinds[kind]
            print("%-28s %8d %8d %10.3g %8.3g %9d  %s" % (kind, k["tensors"], k["float"],
                                                          k["head"], k["int_d"],
                                                          k["refusals"], k["head_at"]))
        print("\n== %s %s: per depth (order of the float tensor in its measure file; bound/R "
              "= the bound at the largest error over the tensor's range)" % (fr, mode))
        print("%-10s %8s %10s %14s %14s %12s" % ("depth", "tensors", "headroom",
                                                 "bound/R (med)", "bound/R (max)", "over bound"))
        for lo, hi in DEPTHS:
            d = depth.get((lo, hi))
            if d:
                b = sorted(d["bounds"])
                med = b[len(b) // 2] if b else 0.0
                print("%-10s %8d %10.3g %14.3g %14.3g %12d" % (
                    depth_name(lo, hi), d["tensors"], d["head"], med, d["bound"], d["over"]))

    print("\n== refusals (checked compile fails, plain compile of the same net and mode "
          "passes): %d" % len(refused))
    print("(share = |got - exp| / bound of the first tensor beyond its bound: near 1 is a "
          "rounding matter; a share far above 1 points to a wrong result rather than rounding)")
    for r in refused:
        bad = [row for row in parse_measure(r["measure"]) if row[7] > 0]
        share = "share %.3g, %d elements" % (bad[0][6], bad[0][7]) if bad else "share ?"
        line = first_failure_line(r["log"]) if os.path.exists(r["log"]) else r["line"]
        print("%s %s %s seed %s %s (%s): %s" % (r["front"], r["net"], r["kind"], r["seed"],
                                                 r["mode"], share, line))
    noplain = [r for r in results if r["verdict"] == "no-plain"]
    if noplain:
        print("\n== not counted: the plain compile fails too (%d checked compiles)" %
              len(noplain))
        seen = set()
        for r in noplain:
            key = (r["front"], r["net"], r["mode"])
            if key in seen:
                continue
            seen.add(key)
            print("%s %s %s: %s" % (r["front"], r["net"], r["mode"], r.get("plain_line", "")))
    return status


def main(argv):
    if not argv:
        sys.exit(__doc__)
    cmd = argv[0]
    if cmd == "input" and len(argv) == 7:
        make_input(argv[1], int(argv[2]), argv[3], argv[4], argv[5], argv[6])
    elif cmd == "hf" and len(argv) == 3:
        trace_hub_model(argv[1], argv[2])
    elif cmd == "run" and len(argv) == 3:
        run_jobs(argv[1], argv[2])
    elif cmd == "report" and len(argv) == 2:
        sys.exit(report(argv[1]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
