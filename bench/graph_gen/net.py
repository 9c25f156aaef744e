"""Random valid nets: drawn as JSON data, made into a TorchScript module.

A net is {"seed", "inputs": [[shape], ...], "nodes": [{"op", "args", "attrs"}],
"outputs": [value index, ...], "kind", "input_seed"}. Values are numbered:
the inputs first, then one per node. `materialise` walks the nodes eagerly
on the net's inputs (PyTorch itself is the shape and type oracle), emits
each node's expression for the shapes it meets and returns the module's
source; a node that PyTorch refuses makes the net invalid.
"""
import math
import os

import numpy as np
import torch
import torch.nn.functional as F  # noqa: F401  (the emitted expressions use it)

import ops as O

# Element bounds: the C model runs every layer, so tensors stay moderate;
# a large axis alone may pass 65536 elements.
MAX_ELEMS = 140000
MAX_NODES = 12


class Params:
    pass


def dtype_code(t):
    if t.dtype == torch.bool:
        return "b"
    if t.dtype == torch.int32:
        return "i32"
    if t.dtype in (torch.int64, torch.int16, torch.int8, torch.uint8):
        return "i"
    return "f"


def draw_shape(rng):
    """An input shape: ranks 1-5, edge sizes, sometimes batch > 1 or one long axis."""
    r = rng.random()
    if r < 0.12:
        big = int(rng.choice(O.LARGE_SIZES))
        rank = int(rng.integers(1, 4))
        shape = [1] * rank
        shape[-1 if rng.random() < 0.6 else 0] = big
        if rank >= 2 and rng.random() < 0.5:
            shape[-2 if shape[-1] == big else 1] = 2
        return shape
    if r < 0.55:  # image-like [N, C, H, W]
        return [int(rng.choice([1, 1, 2, 3])), int(rng.choice([1, 3, 4, 8, 16])),
                int(rng.choice(O.EDGE_SIZES[2:])), int(rng.choice(O.EDGE_SIZES[2:]))]
    rank = int(rng.integers(1, 6))
    shape = [int(rng.choice(O.EDGE_SIZES)) for _ in range(rank)]
    while math.prod(shape) > 32768:
        shape[int(np.argmax(shape))] //= 2
    return shape


# Token ids of an integer input: int64 in [0, ID_RANGE), as qynetp's
# --descs gives them.
ID_RANGE = 64


def make_input(kind, seed, shape, dtype="f"):
    """Input values of one kind: standard normal, uniform, or a photograph;
    token ids for an integer input."""
    rng = np.random.default_rng(seed)
    if dtype == "i":
        return rng.integers(0, ID_RANGE, shape).astype(np.int64)
    if kind == "normal":
        return rng.standard_normal(shape).astype(np.float32)
    if kind == "uniform":
        return rng.uniform(-1, 1, shape).astype(np.float32)
    if kind == "uniform01":
        return rng.uniform(0, 1, shape).astype(np.float32)
    # A crop of a shipped photograph over the last two axes, normalised.
    import skimage.data
    from skimage.transform import resize
    names = ("astronaut", "coffee", "chelsea", "camera", "rocket")
    img = getattr(skimage.data, names[seed % len(names)])().astype(np.float64) / 255.0
    if img.ndim == 3:
        img = img.mean(-1) if len(shape) < 3 or shape[-3] != 3 else np.moveaxis(img[..., :3], -1, 0)
    h = shape[-2] if len(shape) >= 2 else 1
    w = shape[-1]
    if img.ndim == 2:
        img = resize(img, (h, w), anti_aliasing=True)
    else:
        img = resize(img, (3, h, w), anti_aliasing=True)
    out = np.broadcast_to((img - 0.45) / 0.25, shape).astype(np.float32)
    return np.ascontiguousarray(out)


KINDS = ("normal", "uniform", "uniform01", "photo")


def input_types(net):
    """'f' (float32) or 'i' (int64 token ids) per input."""
    return net.get("input_types", ["f"] * len(net["inputs"]))


class Built:
    def __init__(self, source, values, ok, why=""):
        self.source, self.values, self.ok, self.why = source, values, ok, why


def module_source(net, exprs, params):
    lines = ["import torch", "import torch.nn.functional as F", "", "",
             "class Net(torch.nn.Module):", "    def __init__(self):", "        super().__init__()",
             f"        g = torch.Generator().manual_seed({net['seed']})"]
    for name, init in params:
        attr = name.split(".", 1)[1]
        lines.append(f"        self.register_buffer('{attr}', {init})")
    args = ", ".join(f"v{i}" for i in range(len(net["inputs"])))
    lines += ["", f"    def forward(self, {args}):"]
    for vi, e in exprs:
        lines.append(f"        v{vi} = {e}")
    outs = ", ".join(f"v{o}" for o in net["outputs"])
    lines.append(f"        return ({outs},)" if len(net["outputs"]) == 1 else f"        return ({outs})")
    return "\n".join(lines) + "\n"


class MemoryCap:
    """The eager walk under an address-space cap: a form that would allocate
    gigabytes (a square mask of a long axis) fails as PyTorch's own error
    instead of taking the machine's memory."""
    CAP = 3 << 30

    def __enter__(self):
        import resource
        self.old = resource.getrlimit(resource.RLIMIT_AS)
        with open("/proc/self/statm") as f:
            vm = int(f.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
        hard = self.old[1]
        soft = vm + self.CAP if hard == resource.RLIM_INFINITY else min(hard, vm + self.CAP)
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))

    def __exit__(self, *exc):
        import resource
        resource.setrlimit(resource.RLIMIT_AS, self.old)
        return False


def materialise(net, inputs=None):
    """Eager walk: (source, values) or ok=False with the reason."""
    g = torch.Generator().manual_seed(net["seed"])
    if inputs is None:
        inputs = [torch.from_numpy(make_input("normal", net.get("input_seed", 0) + i, s, t))
                  for i, (s, t) in enumerate(zip(net["inputs"], input_types(net)))]
    vals = list(inputs)
    env = {"torch": torch, "F": F}
    P = Params()
    env["self"] = P
    exprs, params = [], []
    for i, v in enumerate(vals):
        env[f"v{i}"] = v
    for nd in net["nodes"]:
        form = O.FORMS[nd["op"]]
        args = [O.V(f"v{a}", vals[a].shape, dtype_code(vals[a])) for a in nd["args"]]
        vi = len(vals)
        try:
            expr, ps = form["emit"](nd["attrs"], args, str(vi))
            if expr is None:
                raise O.Invalid("no form")
            for name, init in ps:
                setattr(P, name.split(".", 1)[1], eval(init, {"torch": torch, "g": g}))
            with torch.no_grad(), MemoryCap():
                out = eval(expr, env)
        except Exception as e:  # PyTorch's refusal or the form's: an invalid net
            return Built(None, vals, False, f"{nd['op']}: {type(e).__name__}: {str(e)[:120]}")
        if not isinstance(out, torch.Tensor) or out.numel() == 0 or out.numel() > MAX_ELEMS:
            return Built(None, vals, False, f"{nd['op']}: result size")
        params += ps
        exprs.append((vi, expr))
        env[f"v{vi}"] = out
        vals.append(out)
    return Built(module_source(net, exprs, params), vals, True)


def pick_args(rng, form, pool):
    args = []
    for pred in form["takes"]:
        cands = [i for i, v in enumerate(pool) if pred(v)]
        if not cands:
            return None
        # Later values first: deeper nets; earlier ones sometimes: reuse.
        w = np.array([1.0 + 2.0 * (c == len(pool) - 1) for c in cands])
        args.append(int(rng.choice(cands, p=w / w.sum())))
    if len(args) == 2 and form["name"].endswith("2") and not O.bcast_ok(pool[args[0]], pool[args[1]]):
        return None
    return args


def decoder_shape(rng):
    """A decoder step's [B, T, D]: batch 1-2, T of 1 to 17 (cache lengths are
    the form's)."""
    return [int(rng.choice([1, 1, 2])), int(rng.choice([1, 1, 2, 3, 5, 7, 8, 9, 16, 17])),
            int(rng.choice([8, 16, 32, 64]))]


# Side forms: a decoder net (a [B, T, D] input and decoder steps on it) one
# net in ten; a form no converter takes at one step in a hundred.
DECODER_NETS, DECODER_STEP, UNTAKEN_STEP = 0.1, 0.35, 0.01


def generate(seed, n_ops=None):
    """One valid net of 1-12 ops, or None after many failed draws."""
    rng = np.random.default_rng(seed)
    # The side forms' own stream: the main one draws what it drew before.
    side = np.random.default_rng([seed, 0x51DE])
    for _attempt in range(20):
        decoder = side.random() < DECODER_NETS
        shape = decoder_shape(side) if decoder else draw_shape(rng)
        inputs, types = [shape], ["f"]
        if rng.random() < 0.35:
            inputs.append(O.bshape(rng, O.V("x", shape, "f")) or [1])
            types.append("f")
        if rng.random() < 0.2:
            # Token ids of a batch (masks and embeddings are made of them).
            inputs.append([int(rng.choice([1, 2, 3])), int(rng.choice(O.EDGE_SIZES[1:]))])
            types.append("i")
        net = {"seed": int(seed % (1 << 31)), "inputs": inputs, "nodes": [], "outputs": [],
               "input_seed": int(seed % 1000)}
        if "i" in types:
            net["input_types"] = types
        target = n_ops or int(rng.integers(1, MAX_NODES + 1))
        built = materialise(net)
        tries = 0
        while len(net["nodes"]) < target and tries < 60:
            tries += 1
            pool = [O.V(f"v{i}", v.shape, dtype_code(v)) for i, v in enumerate(built.values)]
            w = np.array([O.WEIGHTS[o] for o in O.OPS])
            name = str(rng.choice(O.OPS, p=w / w.sum()))
            u = side.random()
            if decoder and u < DECODER_STEP:
                name = "decoder_step"
            elif u > 1.0 - UNTAKEN_STEP:
                name = "untaken"
            form = O.FORMS[name]
            args = pick_args(rng, form, pool)
            if args is None:
                continue
            node = {"op": name, "args": args, "attrs": form["draw"](rng, [pool[a] for a in args])}
            trial = dict(net, nodes=net["nodes"] + [node])
            b = materialise(trial)
            if b.ok:
                net, built = trial, b
        if not net["nodes"]:
            continue
        n_in = len(net["inputs"])
        used = {a for nd in net["nodes"] for a in nd["args"]}
        sinks = [n_in + i for i in range(len(net["nodes"])) if n_in + i not in used]
        extra = [n_in + i for i in range(len(net["nodes"])) if rng.random() < 0.15]
        net["outputs"] = sorted(set(sinks + extra))
        # Inputs no node reads are left in place: the traced module keeps them.
        return net
    return None


def finite_inputs(net, rng_seed):
    """Inputs for which every value of the net is finite and moderate; the
    kinds and seeds are tried in turn (a net that gives none is dropped)."""
    order = list(KINDS)
    start = rng_seed % len(order)
    order = order[start:] + order[:start]
    for k_i, kind in enumerate(order):
        for s in range(2):
            seed = rng_seed * 7 + k_i * 3 + s
            try:
                arrs = [make_input(kind, seed + i, shp, t)
                        for i, (shp, t) in enumerate(zip(net["inputs"], input_types(net)))]
            except Exception:
                continue
            b = materialise(net, [torch.from_numpy(a) for a in arrs])
            if b.ok and all(torch.isfinite(v.float()).all()
                            for v in b.values if v.is_floating_point()) and casts_defined(net, b):
                return kind, seed, arrs, b
    return None


# The integer casts' ranges: PyTorch's cast of a float past them (an
# infinity inside the cast's expression included) is undefined.
CAST_RANGES = {"long": 2.0 ** 63, "to_long": 2.0 ** 63, "int": 2.0 ** 31}


def casts_defined(net, b):
    """Whether every cast of a float value to an integer type takes values
    within the type (the cast's form scales them by 4 first)."""
    n_in = len(net["inputs"])
    for nd in net["nodes"]:
        top = CAST_RANGES.get(nd["attrs"].get("to")) if nd["op"] == "cast" else None
        x = b.values[nd["args"][0]] if top is not None else None
        if x is None or not x.is_floating_point():
            continue
        # In the value's own type, as the traced expression computes it.
        v = x * 4.0
        if not (torch.isfinite(v).all() and (v.double().abs() < top).all()):
            return False
    return True
