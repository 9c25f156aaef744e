#!/usr/bin/python3
"""Differential runs of random nets through qynetp (driven by bench/graph_gen.sh).

Each net is traced, compiled for the QY7104X with the check (FP32; every
fifth net in FP16 and the next in BF16 through QYCOMPILER_LAYER_DTYPE_MODE),
checked with --mode=3 where the compile refused it, and classified:

  passed    status 0, the check passed, and output_ref_data.dat (the values
            the check compared with) equals the traced module's outputs run
            apart here in PyTorch
  refused   non-zero status before code generation, the last line naming a
            node or layer, no model file
  a fault   crash, abort, kernel_stop (status 233), assert ("ASSERT info"),
            glog_check ("Check failed"), hang (no end in the timeout),
            model_with_failure, wrong_output (a passed check whose outputs are
            not PyTorch's), refusal_unnamed, check_stop (the result check
            failed: a wrong command or a false refusal),
            refusal_undocumented (a refusal whose reason no page of docs/
            states: a false refusal or an unstated limit), late_stop (a
            non-zero status after code generation began), mode3_missed (the
            compile refused a node kind or form that --mode=3 did not name),
            mode3_silent (a refusal of the compile whose line --mode=3, given
            the same shapes and inputs, did not print),
            success_without_model, no_comparison (status 0 with no
            comparison made)

Sub-commands:
  gen N SEED OUT [--jobs J] [--minimise] [--timeout S] [--only I,J-K]
                     N nets from SEED into OUT/nets, summary in OUT/summary.md,
                     minimised repros in OUT/repros; status 1 on a fault;
                     --only makes just the nets of those indexes below N
                     (the same nets a whole run makes at those indexes)
  one NET.json DIR   compile one net (a repro runs this); prints its class
  minimise DIR       minimise the fault in DIR (a net folder of a gen run)
"""
import concurrent.futures as cf
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

FAULTS = ("crash", "abort", "kernel_stop", "assert", "glog_check", "hang", "model_with_failure",
          "wrong_output", "refusal_unnamed", "refusal_undocumented", "check_stop", "late_stop", "mode3_missed",
          "mode3_silent",
          "success_without_model", "no_comparison", "harness")
DTYPE_BYTES = {0: (4, "<f4"), 1: (2, "<f2"), 2: (1, "i1"), 3: (1, "u1"), 4: (2, "<i2"), 5: (2, "<u2"),
               6: (4, "<i4"), 7: (4, "<u4"), 8: (2, "bf16")}


def qynetp_path():
    return os.environ.get("QYNETP", os.path.join(HERE, "..", "..", "build", "bin", "qynetp"))


def dtype_mode(index):
    """A fifth of the nets in FP16 and a fifth in BF16, the rest FP32."""
    forced = os.environ.get("GRAPH_GEN_DTYPE")
    if forced:
        return forced
    return {3: "fp16", 4: "bf16"}.get(index % 5, "fp32")


def net_ops(net):
    return sorted({n["op"] for n in net["nodes"]})


# ---------------------------------------------------------------- one net
def prepare(net, d):
    """Inputs without NaN/Inf, the traced module and the inputs' files in d."""
    import numpy as np
    import torch
    import net as N

    torch.set_num_threads(1)
    found = N.finite_inputs(net, net.get("input_seed", 0))
    if found is None:
        return None
    kind, seed, arrs, built = found
    # The compile reads every input file of the folder: none of an earlier net.
    shutil.rmtree(os.path.join(d, "in"), ignore_errors=True)
    os.makedirs(os.path.join(d, "in"))
    ns = {}
    exec(compile(built.source, "net_source", "exec"), ns)
    m = ns["Net"]().eval()
    ins = tuple(torch.from_numpy(a) for a in arrs)
    import warnings
    with torch.no_grad(), warnings.catch_warnings():
        # Sizes and constants folded into the trace are what the run wants.
        warnings.simplefilter("ignore")
        traced = torch.jit.trace(m, ins, check_trace=False)
    traced.save(os.path.join(d, "model.pt"))
    for i, a in enumerate(arrs):
        np.save(os.path.join(d, "in", f"input{i}.npy"), a)
    with open(os.path.join(d, "source.py"), "w") as f:
        f.write(built.source)
    return {"kind": kind, "input_seed": seed, "shapes": [list(a.shape) for a in arrs],
            "types": N.input_types(net)}


def cap_memory():
    """A compile's address space is capped (GRAPH_GEN_MEMORY_GB, default 8) so
    that parallel runs cannot take a shared machine's memory."""
    import resource
    cap = int(float(os.environ.get("GRAPH_GEN_MEMORY_GB", "8")) * (1 << 30))
    resource.setrlimit(resource.RLIMIT_AS, (cap, resource.getrlimit(resource.RLIMIT_AS)[1]))


def run_tool(args, env, timeout, log):
    start = time.time()
    with open(log, "wb") as out:
        p = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT, env=env, start_new_session=True,
                             preexec_fn=cap_memory)
        try:
            rc = p.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()
            rc = None
    with open(log, "rb") as f:
        text = f.read().decode("utf-8", "replace")
    return rc, text, time.time() - start


NOISE = re.compile(r"^(\.+|=+|#.*|Lanekit register.*|\[WARN\].*|\s*-->.*|loading cmodel.*|"
                   r"The dir path of compiler_profile.*|\*\*\* .*)$")


GLOG = re.compile(r"^[IWEF]\d{8} [\d:.]+ +\d+ [^\]]*\] (\[QYCompiler:F\] )?")
NODE = re.compile(r"node %\S+ : .*? = ([\w:]+)\(.*?# \S+?: ")


def clean(line):
    """A log line without glog's prefix, the node's TorchScript text shortened
    to its kind."""
    line = GLOG.sub("", line.strip().lstrip("."))
    line = NODE.sub(lambda m: f"node <{m.group(1)}>: ", line)
    return line.split(" [converting ")[0]


def key_line(text):
    """The line that says why a run stopped: the first assertion or check line,
    else the last line that is not progress output."""
    lines = [clean(l) for l in text.splitlines() if l.strip()]
    for pat in ("Check failed", 'Assertion "', "result check failed", "elements beyond", "ASSERT info"):
        for i, l in enumerate(lines):
            if pat in l:
                if l.endswith("ASSERT info: none.") and i:
                    # A dynamic run's hook asserts after the line naming the
                    # layer it compared: the stop line names it too.
                    cmp = next((c for c in reversed(lines[max(0, i - 3):i - 1]) if "layer cmp:" in c), "")
                    where = cmp[cmp.find(" of layer ") + 1:] if " of layer " in cmp else ""
                    return lines[i - 1] + " / " + l + (" / " + where if where else "")
                return l
    for l in reversed(lines):
        if not NOISE.match(l):
            return l
    return ""


def signature(cls, line):
    """The fault's class and its line without numbers, addresses or names of
    values: what the minimiser keeps."""
    s = re.sub(r"0x[0-9a-fA-F]+", "#", line)
    s = re.sub(r"'[^']*'|\"[^\"]*\"", "'_'", s)
    s = re.sub(r"-?\d+(\.\d+)?(e[-+]?\d+)?", "#", s)
    s = re.sub(r"%?[\w.]+\.\d+\b", "_", s)
    return f"{cls}: {s[:90]}"


def read_io_info(path):
    with open(path) as f:
        lines = [l.rstrip("\n") for l in f]
    entries, i = [], 0
    while i + 3 < len(lines):
        kind = lines[i].rstrip(":")
        name = lines[i + 1]
        shape = [int(t) for t in lines[i + 2].strip("[] ").split()]
        entries.append((kind, name, shape, int(lines[i + 3])))
        i += 4
    return entries


def decode(buf, code, count):
    import numpy as np
    size, fmt = DTYPE_BYTES[code]
    raw = buf[:size * count]
    if fmt == "bf16":
        return (np.frombuffer(raw, "<u2").astype(np.uint32) << 16).view(np.float32)
    return np.frombuffer(raw, fmt)


def output_names(module):
    """The names of the traced module's outputs, tuples and lists unpacked."""
    names = []

    def leaves(v):
        node = v.node()
        if node.kind() in ("prim::TupleConstruct", "prim::ListConstruct"):
            for i in node.inputs():
                leaves(i)
        else:
            names.append(v.debugName())

    for v in module.graph.outputs():
        leaves(v)
    return names


def compare_outputs(d, out_dir):
    """Compare output_ref_data.dat with the traced module run apart here.
    Returns None when equal, else the reason."""
    import math
    import numpy as np
    import torch

    torch.set_num_threads(1)
    m = torch.jit.load(os.path.join(d, "model.pt"))
    ins = []
    i = 0
    while os.path.exists(os.path.join(d, "in", f"input{i}.npy")):
        ins.append(torch.from_numpy(np.load(os.path.join(d, "in", f"input{i}.npy"))))
        i += 1
    with torch.no_grad():
        res = m(*ins)
    res = list(res) if isinstance(res, (tuple, list)) else [res]
    outs = [e for e in read_io_info(os.path.join(out_dir, "io_info.dat")) if e[0] == "output"]
    if len(outs) != len(res):
        return f"{len(outs)} outputs in io_info.dat, the module returns {len(res)}"
    # io_info.dat has the compiled net's order and names: each output is
    # the module's output of its name (a copy of a value returned at several
    # places is named <value>@repeat<k>).
    names = output_names(m)
    ordered = []
    for _, name, _, _ in outs:
        base = name.split("@repeat")[0]
        if base not in names:
            return f"output {name} of io_info.dat is none of the module's outputs {names}"
        ordered.append(res[names.index(base)])
    res = ordered
    with open(os.path.join(out_dir, "output_ref_data.dat"), "rb") as f:
        buf = f.read()
    off = 0
    for k, ((_, name, shape, code), want) in enumerate(zip(outs, res)):
        count = math.prod(shape)
        if code not in DTYPE_BYTES:
            return f"output {k} ({name}) has element type {code}"
        size = DTYPE_BYTES[code][0]
        if off + size * count > len(buf):
            return f"output_ref_data.dat ends inside output {k} ({name})"
        got = decode(buf[off:], code, count).astype(np.float64)
        off += size * count
        w = want.detach()
        if list(w.shape) != shape and w.numel() != count:
            return f"output {k} ({name}) is {shape} in io_info.dat, PyTorch's is {list(w.shape)}"
        w = w.double().reshape(-1).numpy()
        if w.size != count:
            return f"output {k} ({name}): {count} elements, PyTorch has {w.size}"
        if code in (0, 1, 8):
            tol = {0: 1e-5, 1: 1e-3, 8: 8e-3}[code]
            scale = np.max(np.abs(w)) if w.size else 0.0
            bad = ~(np.abs(got - w) <= tol * scale + tol * np.abs(w) + 1e-30) & ~(np.isnan(got) & np.isnan(w))
        else:
            bad = got != w
        if bad.any():
            j = int(np.argmax(bad))
            return f"output {k} ({name}): {int(bad.sum())} of {count} differ, first at {j}: ref {got[j]!r} torch {w[j]!r}"
    if off != len(buf):
        return f"output_ref_data.dat holds {len(buf) - off} bytes after the outputs"
    return None


def docs_text():
    """The tree's documentation, white space folded: where a refusal's limit
    must be stated. The testing and benchmark pages are left out: they quote
    the refusals the generator meets, stated or not."""
    root = os.path.join(HERE, "..", "..")
    pages = [os.path.join(root, "README.md")]
    for base, _, files in os.walk(os.path.join(root, "docs")):
        pages += [os.path.join(base, f) for f in files
                  if f.endswith(".md") and f not in ("testing.md", "benchmarks.md")]
    text = []
    for p in pages:
        try:
            with open(p, encoding="utf-8") as f:
                text.append(f.read())
        except OSError:
            pass
    return re.sub(r"\s+", " ", " ".join(text))


_DOCS = []


def documented(line):
    """Whether the docs state the refusal: a clause of its text (the runs
    between numbers, names and punctuation, 16 characters or more) stands
    in a page, as the pages quote such lines in part."""
    if line.startswith("Unsupported op "):
        return True  # the docs name the family; --mode=3 must name the kind
    reason = re.sub(r"^.*?(node <[\w:]+>|layer_id=\d+ \w+|layer '[^']*'): ", "", line)
    pieces = re.split(r"(?<!\w)'[^']*'(?!\w)|\"[^\"]*\"|\S*\d\S*|%\S+|[:;,()]", reason)
    clauses = [re.sub(r"\s+", " ", p.strip()) for p in pieces if len(p.strip()) >= 16]
    if not clauses:
        return True  # too little text to judge
    if not _DOCS:
        _DOCS.append(docs_text())
    # A page may quote the line's end only ("... picks no row of the input").
    return any(c in _DOCS[0] or (len(c) > 40 and c[-40:] in _DOCS[0]) for c in clauses)


RANGE_STOP = re.compile(r"layer '[^']*' \(QYNET_\w+\): \d+ of \d+ results beyond the largest "
                        r"(FP16|BF16) value \S+, which the layer's type cannot hold")


def classify(rc, text, out_dir, mode3_text, d):
    """The net's class and its line. mode3_text is the --mode=3 run's output,
    or a function that runs it: only a refusal reads it."""
    model = os.path.exists(os.path.join(out_dir, "compilation.qymodel"))
    line = key_line(text)
    if rc is None:
        return "hang", line
    if rc < 0:
        return ("abort" if -rc == signal.SIGABRT else "crash"), f"signal {-rc}: {line}"
    if "Check failed" in text:
        return "glog_check", line
    if rc == 233:
        return "kernel_stop", line
    if rc != 0 and model:
        return "model_with_failure", line
    if "result check failed" in text or "elements beyond" in text:
        # A 16-bit layer whose exact result lies past the type's largest
        # finite value: the chip's is infinite, and the check stops naming
        # the layer and that limit (docs/check.md). PyTorch's arithmetic in
        # the type gives the infinity too; a stated limit, not a fault.
        past = [clean(l) for l in text.splitlines() if RANGE_STOP.search(l)]
        if past and not model:
            return "refused", RANGE_STOP.search(past[0]).group(0)
        return "check_stop", line
    if "ASSERT info" in text:
        return "assert", line
    if rc != 0:
        if "*** Instruction generation process" in text:
            return "late_stop", line
        if callable(mode3_text):
            mode3_text = mode3_text()
        unsupported = [clean(l) for l in text.splitlines() if clean(l).startswith("Unsupported op ")]
        if any(u not in mode3_text for u in unsupported):
            return "mode3_missed", unsupported[0]
        if not re.search(r"node |layer|aten::|prim::|Unsupported op|'[^']+'", line):
            return "refusal_unnamed", line
        if not documented(line):
            return "refusal_undocumented", line
        if line not in {clean(l) for l in mode3_text.splitlines()}:
            return "mode3_silent", line
        return "refused", line
    if not model or "Compiling succeeded." not in text:
        return "success_without_model", line
    if "comparison passed" not in text:
        # --cmp=true on the chip with a C model: a success must have compared.
        return "no_comparison", line
    why = compare_outputs(d, out_dir)
    if why:
        return "wrong_output", why
    return "passed", ""


def compile_net(d, prep, mode, timeout):
    env = dict(os.environ, QYNETP_LOG_LEVEL="1", OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1",
               MKL_NUM_THREADS="1")
    env.pop("QYCOMPILER_LAYER_DTYPE_MODE", None)
    if mode != "fp32":
        env["QYCOMPILER_LAYER_DTYPE_MODE"] = mode
    shapes = ",".join("[" + ",".join(str(s) for s in shp) + "]" for shp in prep["shapes"])
    base = [qynetp_path(), f"--model={d}/model.pt", f"--shapes={shapes}", "--target=QY7104X"]
    import net as N
    descs = [f"[{i}, int64, 0, {N.ID_RANGE}]" for i, t in enumerate(prep["types"]) if t == "i"]
    if descs:
        base.append("--descs=" + ", ".join(descs))
    out_dir = os.path.join(d, "out")
    shutil.rmtree(out_dir, ignore_errors=True)
    # The check is given the compile's inputs: it compiles them too and
    # prints the line a layer refuses them with. Its temporary folder is
    # the net's, for a check the timeout kills (SIGKILL) cannot remove it.
    base.append(f"--input_folder={d}/in")
    rc, text, secs = run_tool(base + [f"--outdir={out_dir}", "--cmp=true"],
                              env, timeout, os.path.join(d, "compile.log"))

    # Only a refusal's class reads the check's output (did it name the
    # kind, did it print the refusal's line): it runs for those alone. Run
    # for every net it took more than half of the CI slice's time.
    def mode3():
        return run_tool(base + ["--mode=3"], dict(env, TMPDIR=d), timeout, os.path.join(d, "mode3.log"))[1]

    cls, line = classify(rc, text, out_dir, mode3, d)
    return {"class": cls, "line": line, "status": rc, "seconds": round(secs, 1),
            "signature": signature(cls, line), "mode": mode}


def run_one(net, d, mode, timeout):
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "net.json"), "w") as f:
        json.dump(net, f)
    try:
        prep = prepare(net, d)
    except Exception as e:  # a net the generator made but PyTorch cannot trace
        return {"class": "dropped", "line": f"trace: {type(e).__name__}: {str(e)[:200]}", "mode": mode}
    if prep is None:
        return {"class": "dropped", "line": "no inputs without NaN/Inf", "mode": mode}
    r = compile_net(d, prep, mode, timeout)
    r.update(prep)
    return r


# ---------------------------------------------------------------- the minimiser
def remove_node(net, k, values):
    """The net without node k, its readers rewired to an earlier value of the
    same shape and type (its own argument first), or None."""
    n_in = len(net["inputs"])
    vk = n_in + k
    want = values[vk]
    cands = list(net["nodes"][k]["args"]) + list(range(vk))
    repl = next((c for c in cands if values[c].shape == want.shape and values[c].dtype == want.dtype), None)
    readers = any(vk in nd["args"] for nd in net["nodes"][k + 1:])
    if repl is None and (readers or net["outputs"] == [vk]):
        return None

    def ren(v):
        v = repl if v == vk else v
        return v - 1 if v > vk else v

    nodes = [dict(nd, args=[ren(a) for a in nd["args"]]) for i, nd in enumerate(net["nodes"]) if i != k]
    outs = sorted({ren(o) for o in net["outputs"] if not (o == vk and repl is None)})
    outs = [o for o in outs if o >= n_in] or outs
    if not outs:
        return None
    return prune(dict(net, nodes=nodes, outputs=outs))


def prune(net):
    """Drop nodes no output reads."""
    n_in = len(net["inputs"])
    live = set(net["outputs"])
    for i in range(len(net["nodes"]) - 1, -1, -1):
        if n_in + i in live:
            live.update(net["nodes"][i]["args"])
    keep = [i for i in range(len(net["nodes"])) if n_in + i in live]
    remap = {v: v for v in range(n_in)}
    for j, i in enumerate(keep):
        remap[n_in + i] = n_in + j
    nodes = [dict(net["nodes"][i], args=[remap[a] for a in net["nodes"][i]["args"]]) for i in keep]
    return dict(net, nodes=nodes, outputs=[remap[o] for o in net["outputs"]])


def smaller_dims(d):
    """Sizes below d to try, smallest first; half and one less reach a limit."""
    return sorted({x for x in (1, 2, 3, 5, d // 2, d - 1) if 1 <= x < d})


def shrunk_inputs(net):
    """The net with one input size smaller, in the order the minimiser tries."""
    shared = sorted({d for shp in net["inputs"] for d in shp if d > 1}, reverse=True)
    for dim in shared:
        for s in smaller_dims(dim):
            yield dict(net, inputs=[[s if d == dim else d for d in shp] for shp in net["inputs"]])
    for i, shp in enumerate(net["inputs"]):
        for j, dim in enumerate(shp):
            for s in smaller_dims(dim):
                new_inputs = [list(x) for x in net["inputs"]]
                new_inputs[i][j] = s
                yield dict(net, inputs=new_inputs)


def minimise(net, sig, mode, work, timeout, budget, line=""):
    """Delta debugging over the ops, the outputs and the input sizes; a
    candidate is kept when it keeps the fault's signature."""
    import net as N
    import ops as O
    tries = [0]

    def keeps(cand):
        if cand is None or tries[0] >= budget or not N.materialise(cand).ok:
            return False
        tries[0] += 1
        d = os.path.join(work, f"try{tries[0]}")
        r = run_one(cand, d, mode, timeout)
        ok = r.get("signature") == sig
        if not ok:
            shutil.rmtree(d, ignore_errors=True)
        return ok

    best = prune(net)
    # The node the failing line names (its line in the traced source): the
    # net cut to it is the first try.
    m = re.search(r"net_source:(\d+)", line or "")
    src = N.materialise(best).source or ""
    if m:
        text = src.splitlines()[int(m.group(1)) - 1] if int(m.group(1)) <= len(src.splitlines()) else ""
        vm = re.match(r"\s+v(\d+) = ", text)
        if vm and int(vm.group(1)) >= len(best["inputs"]):
            cand = prune(dict(best, outputs=[int(vm.group(1))]))
            if keeps(cand):
                best = cand
    changed = True
    while changed and tries[0] < budget:
        changed = False
        # Outputs first: one output often keeps the fault.
        if len(best["outputs"]) > 1:
            for o in list(best["outputs"]):
                cand = prune(dict(best, outputs=[o]))
                if keeps(cand):
                    best, changed = cand, True
                    break
        values = [O.V("", v.shape, N.dtype_code(v)) for v in N.materialise(best).values]
        for k in range(len(best["nodes"]) - 1, -1, -1):
            cand = remove_node(best, k, values)
            if keeps(cand):
                best, changed = cand, True
                break
        if changed:
            continue
        # A size the inputs share (a broadcast pair) shrinks everywhere at
        # once, then each axis alone; the first candidate kept wins.
        for cand in shrunk_inputs(best):
            if keeps(cand):
                best, changed = cand, True
                break
    return best, tries[0]


REPRO = '''#!/usr/bin/python3
"""Repro of a {cls} of qynetp (found by the graph generator, minimised).
{line}

The net ({mode}), as the module the run traces:

{source}
Run: /usr/bin/python3 {name} [DIR]   (QYNETP names the program; default
build/bin/qynetp of the tree). Prints the class; status 1 unless passed."""
import os
import sys

# The generator: GRAPH_GEN_DIR, the folder above this file, or where the run was.
sys.path.insert(0, next(d for d in (os.environ.get("GRAPH_GEN_DIR", ""), os.path.join(os.path.dirname(
    os.path.abspath(__file__)), ".."), {here!r}) if os.path.exists(os.path.join(d, "run.py"))))
import run  # noqa: E402

sys.exit(run.repro_main({net!r}, "{mode}"))
'''


def repro_main(net_json, mode):
    """A repro script's run: its net compiled into DIR (argv[1], default
    repro_out); status 0 only when it passes."""
    d = sys.argv[1] if len(sys.argv) > 1 else "repro_out"
    return main(["one", "-", d, "--mode", mode], json.loads(net_json))


def write_repro(net, result, path, here=HERE):
    import net as N
    src = N.materialise(net).source or ""
    src = "\n".join("    " + l for l in src.splitlines())
    # A repro kept in the tree finds the generator in the folder above it;
    # only one written elsewhere names this machine's generator folder.
    if os.path.abspath(path).startswith(os.path.abspath(here) + os.sep):
        here = ""
    with open(path, "w") as f:
        f.write(REPRO.format(cls=result["class"], line=result["line"][:200].replace('"""', "'''"),
                             mode=result["mode"], source=src, name=os.path.basename(path), here=here,
                             net=json.dumps(net)))
    os.chmod(path, 0o755)


# ---------------------------------------------------------------- the run
def gen_job(args):
    index, seed, out, timeout = args
    import net as N
    import torch
    torch.set_num_threads(1)
    net_seed = seed * 1000003 + index
    mode = dtype_mode(index)
    d = os.path.join(out, "nets", f"{index:05d}")
    try:
        net = N.generate(net_seed)
        if net is None:
            return index, None, {"class": "dropped", "line": "no valid net", "mode": mode}
        r = run_one(net, d, mode, timeout)
    except Exception as e:
        return index, None, {"class": "harness", "line": f"{type(e).__name__}: {e}", "mode": mode}
    if r["class"] in ("passed", "dropped"):
        # Keep the description only: the traced module and logs of the
        # passed nets are large.
        for sub in ("out", "in", "model.pt"):
            p = os.path.join(d, sub)
            shutil.rmtree(p, ignore_errors=True) if os.path.isdir(p) else (os.path.exists(p) and os.remove(p))
    return index, net, r


def min_job(args):
    index, out, timeout, budget = args
    d = os.path.join(out, "nets", f"{index:05d}")
    with open(os.path.join(d, "net.json")) as f:
        net = json.load(f)
    with open(os.path.join(d, "result.json")) as f:
        r = json.load(f)
    work = os.path.join(d, "min")
    shutil.rmtree(work, ignore_errors=True)
    best, tries = minimise(net, r["signature"], r["mode"], work, timeout, budget, r.get("line", ""))
    final = run_one(best, os.path.join(work, "final"), r["mode"], timeout)
    os.makedirs(os.path.join(out, "repros"), exist_ok=True)
    path = os.path.join(out, "repros", f"{r['class']}_{index:05d}.py")
    write_repro(best, final if final.get("signature") == r["signature"] else r, path)
    return index, best, tries, final.get("signature") == r["signature"], path


def summary(results, out):
    import collections
    by_class = collections.Counter(r["class"] for _, _, r in results)
    per_op = collections.defaultdict(collections.Counter)
    reasons = collections.Counter()
    faults = []
    for i, net, r in results:
        cls = r["class"]
        if cls == "refused":
            reasons[signature("refused", r["line"])[9:]] += 1
        if cls in FAULTS:
            faults.append((i, r))
        for op in (net_ops(net) if net else []):
            per_op[op][cls if cls not in FAULTS else "fault"] += 1
            per_op[op][r["mode"] + ":" + cls] += 1
    lines = ["# Graph generator run", "", "| class | nets |", "|---|---|"]
    lines += [f"| {c} | {n} |" for c, n in sorted(by_class.items())]
    lines += ["", "| op | passed | refused | fault | dropped | passed fp32/fp16/bf16 |", "|---|---|---|---|---|---|"]
    for op in sorted(per_op):
        c = per_op[op]
        lines.append(f"| {op} | {c['passed']} | {c['refused']} | {c['fault']} | {c['dropped']} | "
                     f"{c['fp32:passed']}/{c['fp16:passed']}/{c['bf16:passed']} |")
    lines += ["", "Refusals by reason:", ""] + [f"- {n} x {s}" for s, n in reasons.most_common()]
    lines += ["", "Faults:", ""]
    for i, r in faults:
        lines.append(f"- net {i:05d} {r['mode']} {r['class']}: {r['line'][:200]}")
    text = "\n".join(lines) + "\n"
    with open(os.path.join(out, "summary.md"), "w") as f:
        f.write(text)
    return text, faults


def read_known(path):
    """The open faults a run is told of: one per line, "CLASS: REGEX" (the
    regex searched in the fault's line), then "  # REPRO" naming the repro
    that shows it; blank lines and lines starting with "#" are skipped.
    "CLASS[fp16,bf16]: REGEX" names the fault in those types only."""
    known = []
    with open(path) as f:
        for raw in f:
            text = raw.split("  # ", 1)[0].strip()
            if not text or text.startswith("#"):
                continue
            cls, _, pattern = text.partition(": ")
            cls, _, modes = cls.partition("[")
            known.append((cls, re.compile(pattern), raw.strip(),
                          set(modes.rstrip("]").split(",")) if modes else None))
    return known


def split_known(faults, known):
    """The faults no entry of `known` names, and the known ones seen."""
    new, seen = [], set()
    for i, r in faults:
        hit = next((k for k in known if k[0] == r["class"] and (k[3] is None or r.get("mode") in k[3])
                    and k[1].search(r.get("line", ""))), None)
        if hit is None:
            new.append((i, r))
        else:
            seen.add(hit[2])
    return new, seen


def parse_indexes(text):
    """"3,7,10-12" as [3, 7, 10, 11, 12]."""
    out = []
    for part in text.split(","):
        lo, _, hi = part.strip().partition("-")
        out += list(range(int(lo), int(hi or lo) + 1))
    return sorted(set(out))


def opt(argv, name, default):
    if name in argv:
        i = argv.index(name)
        v = argv[i + 1]
        del argv[i:i + 2]
        return type(default)(v) if default is not None else v
    return default


def main(argv, net=None):
    argv = list(argv)
    timeout = opt(argv, "--timeout", 600)
    if argv[0] == "gen":
        jobs = opt(argv, "--jobs", os.cpu_count() or 1)
        budget = opt(argv, "--budget", 40)
        known_path = opt(argv, "--known", None)
        only = opt(argv, "--only", None)
        do_min = "--minimise" in argv
        argv = [a for a in argv if a != "--minimise"]
        n, seed, out = int(argv[1]), int(argv[2]), argv[3]
        indexes = list(range(n)) if only is None else [i for i in parse_indexes(only) if i < n]
        # A fresh run: an earlier run's nets and repros in OUT would mix in.
        for sub in ("nets", "repros"):
            shutil.rmtree(os.path.join(out, sub), ignore_errors=True)
        os.makedirs(out, exist_ok=True)
        results = []
        with cf.ProcessPoolExecutor(max_workers=jobs) as ex:
            for index, netd, r in ex.map(gen_job, [(i, seed, out, timeout) for i in indexes]):
                results.append((index, netd, r))
                with open(os.path.join(out, "nets", f"{index:05d}", "result.json") if netd else os.devnull, "w") as f:
                    json.dump(r, f)
                print(f"net {index:05d} {r['mode']} {r['class']}"
                      + (f": {r['line'][:160]}" if r["class"] not in ("passed",) else ""), flush=True)
        text, faults = summary(results, out)
        if do_min and faults:
            # One repro per signature: the first net that shows it.
            seen, todo = set(), []
            for i, r in faults:
                if r["signature"] not in seen and r["class"] != "harness":
                    seen.add(r["signature"])
                    todo.append(i)
            with cf.ProcessPoolExecutor(max_workers=jobs) as ex:
                for index, best, tries, kept, path in ex.map(min_job, [(i, out, timeout, budget) for i in todo]):
                    print(f"minimised net {index:05d}: {len(best['nodes'])} op(s), inputs {best['inputs']}, "
                          f"{tries} compile(s){'' if kept else ' (the last run lost the class)'}: {path}",
                          flush=True)
        print(text)
        if known_path:
            # Faults not yet mended are listed with their repros; only one
            # that no entry names fails the run.
            faults, seen = split_known(faults, read_known(known_path))
            for entry in sorted(seen):
                print(f"open fault seen (listed in {os.path.basename(known_path)}): {entry}")
            for i, r in faults:
                print(f"NEW FAULT net {i:05d} {r['mode']} {r['class']}: {r['line'][:200]}")
        return 1 if faults else 0
    if argv[0] == "one":
        if net is None:
            with open(argv[1]) as f:
                net = json.load(f)
        mode = opt(argv, "--mode", "fp32")
        r = run_one(net, argv[2], mode, timeout)
        print(f"{r['class']}: {r.get('line', '')}")
        return 0 if r["class"] == "passed" else 1
    if argv[0] == "minimise":
        d = argv[1].rstrip("/")
        out, index = os.path.dirname(os.path.dirname(d)), int(os.path.basename(d))
        index, best, tries, kept, path = min_job((index, out, timeout, opt(argv, "--budget", 40)))
        print(f"{len(best['nodes'])} op(s), inputs {best['inputs']}, {tries} compile(s), kept={kept}: {path}")
        return 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
