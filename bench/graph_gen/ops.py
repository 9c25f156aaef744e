"""The operator forms the generator draws, one small description each.

A form has a name, the kinds of values it takes (`takes`: a predicate per
argument over the value's shape and type) and two functions:
  draw(rng, args)  -> attrs       the random choices, as plain JSON data
  emit(attrs, args, name) -> (expr, params)
emit turns the choices into a PyTorch expression over the argument names for
the arguments' actual shapes, so a net stays valid when the minimiser shrinks
its shapes; `params` are (name, init expression) pairs made in the module's
constructor from its seeded generator `g`. An emit that cannot serve the
shapes raises Invalid and the node is dropped.

Values are described by `V`: shape (list), dtype ('f' float, 'i' int64,
'i32' int32, 'b' bool).
"""
import math


class Invalid(Exception):
    pass


class V:
    def __init__(self, name, shape, dtype):
        self.name, self.shape, self.dtype = name, list(shape), dtype

    @property
    def rank(self):
        return len(self.shape)

    @property
    def numel(self):
        return math.prod(self.shape)


# Sizes that reach the kernels' edges: 1, primes, 2^k and 2^k +- 1.
EDGE_SIZES = (1, 2, 3, 4, 5, 7, 8, 9, 11, 13, 15, 16, 17, 31, 32, 33, 63, 64, 65)
# One axis long enough to pass a kernel's row or folded-axis limits.
LARGE_SIZES = (32767, 32768, 32769, 50264, 65535, 65536, 65537)


def is_f(v):
    return v.dtype == "f"


def is_int(v):
    return v.dtype in ("i", "i32")


def is_b(v):
    return v.dtype == "b"


def any_v(v):
    return True


def rank_in(lo, hi, pred=is_f):
    return lambda v: pred(v) and lo <= v.rank <= hi


def small(limit, pred=is_f):
    return lambda v: pred(v) and v.numel <= limit


def pdim(rng, v):
    """A dimension of v, as the negative index PyTorch takes (shape-stable)."""
    return int(rng.integers(-v.rank, 0)) if v.rank else 0


def dim_of(v, d):
    if v.rank == 0:
        raise Invalid("no dims")
    d = d if d < 0 else d - v.rank
    if not -v.rank <= d < 0:
        raise Invalid("dim")
    return d


def randn(shape, scale=1.0):
    return f"torch.randn({list(shape)}, generator=g) * {scale:g}"


# A mask made of two sizes holds their product: kept to what the nets hold.
MASK_ELEMS = 140000

FORMS = {}


def form(name, takes, draw, emit, types=("f",)):
    FORMS[name] = dict(name=name, takes=takes, draw=draw, emit=emit, types=types)


# ---------------------------------------------------------------- unary
UNARY = {
    "relu": "torch.relu({0})", "sigmoid": "torch.sigmoid({0})", "tanh": "torch.tanh({0})",
    "gelu": "F.gelu({0})", "silu": "F.silu({0})", "leaky_relu": "F.leaky_relu({0}, 0.1)",
    "hardswish": "F.hardswish({0})", "hardsigmoid": "F.hardsigmoid({0})", "elu": "F.elu({0})",
    "softplus": "F.softplus({0})", "abs": "torch.abs({0})", "neg": "torch.neg({0})",
    "exp": "torch.exp({0}.clamp(-20.0, 20.0))", "sqrt": "torch.sqrt(torch.abs({0}))",
    "rsqrt": "torch.rsqrt(torch.abs({0}) + 1.0)", "clamp": "torch.clamp({0}, -0.5, 0.75)",
    "floor": "torch.floor({0})", "ceil": "torch.ceil({0})", "sign": "torch.sign({0})",
    "erf": "torch.erf({0})", "sin": "torch.sin({0})", "cos": "torch.cos({0})",
    "log": "torch.log(torch.abs({0}) + 0.5)", "relu6": "F.relu6({0} * 4.0)",
}
for _n, _e in UNARY.items():
    form(_n, [is_f], lambda rng, a: {}, (lambda e: lambda at, a, n: (e.format(a[0].name), []))(_e))

# In-place forms on a copy (a traced in-place op on a fresh value).
INPLACE = {"relu_": "{0}.clone().relu_()", "sigmoid_": "{0}.clone().sigmoid_()",
           "mul_": "{0}.clone().mul_(1.5)", "add_": "{0}.clone().add_({0}, alpha=0.5)",
           "clamp_": "{0}.clone().clamp_(min=-0.25)"}
for _n, _e in INPLACE.items():
    form(_n, [is_f], lambda rng, a: {}, (lambda e: lambda at, a, n: (e.format(a[0].name), []))(_e))

# Integer inputs of float functions promote (sqrt of an int, int / int).
form("int_sqrt", [is_int], lambda rng, a: {},
     lambda at, a, n: (f"torch.sqrt({a[0].name}.abs())", []), types=("i", "i32"))
form("int_unary", [is_int], lambda rng, a: {"k": int(rng.integers(0, 3))},
     lambda at, a, n: ([f"torch.abs({a[0].name})", f"torch.neg({a[0].name})",
                        f"{a[0].name} * 3 + 1"][at["k"]], []), types=("i", "i32"))


# ---------------------------------------------------------------- binary
def bshape(rng, v):
    """A shape that broadcasts against v: leading dims dropped, some set to 1."""
    s = list(v.shape)
    drop = int(rng.integers(0, len(s) + 1)) if s else 0
    s = s[drop:]
    return [1 if rng.random() < 0.4 else d for d in s]


def draw_binary(rng, a):
    k = rng.choice(["same", "bcast_param", "scalar", "swap_bcast"])
    return {"k": str(k), "bshape": bshape(rng, a[0]), "c": float(round(rng.uniform(-2, 2), 3)) or 0.5}


def emit_binary(op):
    def emit(at, a, n):
        x = a[0].name
        if at["k"] == "scalar":
            c = at["c"] if op != "div" else (abs(at["c"]) + 0.5)
            return (f"({x} {op_sym[op]} {c})" if op in op_sym else f"torch.{op}({x}, {c})"), []
        # The other operand: the argument itself, or a seeded constant of a
        # shape that broadcasts (a bias of [W], a [T, 1] column, ...).
        bs = at["bshape"]
        bs = bs[len(bs) - min(len(bs), a[0].rank):] if bs else []
        if any(d not in (1, e) for d, e in zip(bs[::-1], a[0].shape[::-1])):
            raise Invalid("bshape")
        pn = f"self.c_{n}"
        init = randn(bs) + (" + 3.0" if op == "div" else "") if bs else (
            "torch.tensor(1.7)" if op == "div" else "torch.tensor(0.3)")
        other = x if at["k"] == "same" else pn
        params = [] if at["k"] == "same" else [(pn, init)]
        if op == "div" and at["k"] == "same":
            other = f"({x}.abs() + 1.0)"
        l, r = (other, x) if at["k"] == "swap_bcast" else (x, other)
        if op == "div" and at["k"] == "swap_bcast":
            l, r = other, f"({x}.abs() + 1.0)"
        return (f"({l} {op_sym[op]} {r})" if op in op_sym else f"torch.{op}({l}, {r})"), params
    return emit


op_sym = {"add": "+", "sub": "-", "mul": "*", "div": "/"}
for _op in ("add", "sub", "mul", "div", "max", "min"):
    form(_op, [is_f], draw_binary, emit_binary(_op))


def emit_pair(op):
    """Two values of the net itself, broadcast as PyTorch does."""
    def emit(at, a, n):
        x, y = a[0].name, a[1].name
        if op == "div":
            y = f"({y}.abs() + 1.0)"
        if op == "add_alpha":
            return f"torch.add({x}, {y}, alpha={at['alpha']})", []
        return (f"({x} {op_sym[op]} {y})" if op in op_sym else f"torch.{op}({x}, {y})"), []
    return emit


def bcast_ok(a, b):
    for x, y in zip(a.shape[::-1], b.shape[::-1]):
        if x != y and x != 1 and y != 1:
            return False
    return True


for _op in ("add", "sub", "mul", "div", "max"):
    form(_op + "2", [is_f, is_f], lambda rng, a: {}, emit_pair(_op))
form("add_alpha", [any_v, any_v], lambda rng, a: {"alpha": int(rng.choice([2, 3, -1]))},
     emit_pair("add_alpha"), types=("f", "i", "i32"))
form("int_div", [is_int, is_int], lambda rng, a: {},
     lambda at, a, n: (f"({a[0].name} / ({a[1].name}.abs() + 1))", []), types=("i", "i32"))
form("int_binary", [is_int, is_int], lambda rng, a: {"k": int(rng.integers(0, 3))},
     lambda at, a, n: ([f"({a[0].name} + {a[1].name})", f"({a[0].name} * {a[1].name})",
                        f"torch.max({a[0].name}, {a[1].name})"][at["k"]], []), types=("i", "i32"))
form("pow", [is_f], lambda rng, a: {"e": float(rng.choice([2.0, 3.0, 0.5]))},
     lambda at, a, n: (f"torch.pow({a[0].name}.abs() + 0.1, {at['e']})", []))

CMP = ("gt", "lt", "ge", "le", "eq", "ne")


def emit_cmp(at, a, n):
    x = a[0].name
    if len(a) == 2:
        return f"torch.{at['op']}({x}, {a[1].name})", []
    return f"torch.{at['op']}({x}, {at['c']})", []


form("compare", [any_v], lambda rng, a: {"op": str(rng.choice(CMP)), "c": 0.0 if is_f(a[0]) else 2},
     emit_cmp, types=("f", "i", "i32"))
form("compare2", [is_f, is_f], lambda rng, a: {"op": str(rng.choice(CMP))}, emit_cmp)
form("logical", [is_b, is_b], lambda rng, a: {"k": int(rng.integers(0, 2))},
     lambda at, a, n: ([f"({a[0].name} & {a[1].name})", f"(~{a[0].name})"][at["k"]], []),
     types=("b",))


# ---------------------------------------------------------------- masks
def size_mask(at, x):
    """A [Tq, Tk] boolean mask made from x's last two sizes (a causal mask)."""
    if x.rank < 2:
        raise Invalid("rank")
    if x.shape[-2] * x.shape[-1] > MASK_ELEMS:
        raise Invalid("mask size")
    tq, tk = f"{x.name}.size(-2)", f"{x.name}.size(-1)"
    forms = [
        f"(torch.arange({tk})[None, :] > torch.arange({tq})[:, None])",
        f"(torch.arange({tk}) < (torch.arange({tq}) + 1).view({tq}, 1))",
        f"torch.ones({tq}, {tk}).triu(1).bool()",
    ]
    return forms[at["form"]]


def emit_masked_fill(at, a, n):
    x = a[0]
    src = at["src"]
    params = []
    if src == "size":
        m = size_mask(at, x)
    elif src == "const":
        bs = at["bshape"][len(at["bshape"]) - min(len(at["bshape"]), x.rank):]
        if any(d not in (1, e) for d, e in zip(bs[::-1], x.shape[::-1])):
            raise Invalid("bshape")
        params = [(f"self.m_{n}", f"(torch.rand({bs}, generator=g) > 0.5)")]
        m = f"self.m_{n}"
    else:  # computed from the input, a mask of [B, 1, T, S] with B > 1 among them
        m = f"({x.name} > 0.3)" if at["bshape"] == [] else f"({x.name}.sum(1, keepdim=True) > 0)"
        if at["bshape"] != [] and x.rank < 2:
            raise Invalid("rank")
    fill = {"zero": "0.0", "min": "-3.4028234663852886e+38", "neg": "-1e4"}[at["fill"]]
    op = "masked_fill_" if at["inplace"] else "masked_fill"
    base = f"{x.name}.clone()" if at["inplace"] else x.name
    return f"{base}.{op}({m}, {fill})", params


form("masked_fill", [is_f],
     lambda rng, a: {"src": str(rng.choice(["size", "const", "computed"])), "form": int(rng.integers(0, 3)),
                     "bshape": bshape(rng, a[0]) if rng.random() < 0.7 else [],
                     "fill": str(rng.choice(["zero", "min", "neg"])), "inplace": bool(rng.random() < 0.4)},
     emit_masked_fill)


def emit_causal_bias(at, a, n):
    # A decoder's causal mask: full of the type's minimum, 0 on and below the diagonal.
    x = a[0]
    if x.rank < 2:
        raise Invalid("rank")
    if x.numel // x.shape[-2] * x.shape[-1] > MASK_ELEMS:
        raise Invalid("mask size")
    t = f"{x.name}.size(-1)"
    mask = (f"torch.full(({t}, {t}), -3.4028234663852886e+38).masked_fill_("
            f"torch.arange({t}) < (torch.arange({t}) + 1).view({t}, 1), 0)")
    return f"({x.name}[..., :1, :].expand(*{x.name}.shape[:-2], {t}, {t}) + {mask}).softmax(-1)", []


form("causal_bias", [lambda v: is_f(v) and v.rank >= 2], lambda rng, a: {}, emit_causal_bias)


def emit_where(at, a, n):
    x = a[0]
    if at["k"] == "computed":
        return f"torch.where({x.name} > 0, {x.name}, {x.name} * 0.1)", []
    if at["k"] == "size":
        return f"torch.where({size_mask(at, x)}, {x.name}, torch.tensor(-1.0))", []
    return f"torch.where({x.name} < 0.5, torch.zeros_like({x.name}), {x.name} * {x.name})", []


form("where", [is_f], lambda rng, a: {"k": str(rng.choice(["computed", "size", "zeros"])),
                                      "form": int(rng.integers(0, 3))}, emit_where)
form("where_bool", [is_b, is_f], lambda rng, a: {},
     lambda at, a, n: (f"torch.where({a[0].name}, {a[1].name}, -{a[1].name})", []), types=("b", "f"))


def emit_masked_select(at, a, n):
    # The count is the run's: a reduction follows, so the net's shape is fixed.
    x = a[0]
    m = f"({x.name} > {at['t']})"
    red = "sum" if at["red"] else "amax"
    return f"torch.masked_select({x.name}, {m}).{red}(0, keepdim=True)", []


form("masked_select", [is_f], lambda rng, a: {"t": float(rng.choice([0.0, -0.5, 0.8])), "red": bool(rng.random() < 0.7)},
     emit_masked_select)


def emit_index_rows(at, a, n):
    x = a[0]
    if x.rank < 2:
        raise Invalid("rank")
    col = f"{x.name}.select(-1, 0)"
    # Above the mean picks some rows of most inputs (0 picks all of a photo's).
    m = f"({col} > {col}.mean())" if at.get("mean") else f"({col} > 0)"
    return f"{x.name}[{m}].sum(0, keepdim=True)", []


form("index_rows", [lambda v: is_f(v) and v.rank >= 2], lambda rng, a: {"mean": bool(rng.random() < 0.6)},
     emit_index_rows)


# ---------------------------------------------------------------- size-derived values
def emit_arange(at, a, n):
    x = a[0]
    d = dim_of(x, at["d"])
    t = f"{x.name}.size({d})"
    view = [1] * x.rank
    view[d] = -1
    if at["k"] == 0:
        return f"({x.name} + torch.arange({t}).view({view}).float() * 0.01)", []
    if at["k"] == 1:
        return f"({x.name} * {x.name}.size({d}))", []
    return f"torch.arange({t})", []


form("arange", [any_v], lambda rng, a: {"d": pdim(rng, a[0]), "k": int(rng.integers(0, 3)) if is_f(a[0]) else 2},
     emit_arange, types=("f", "i", "i32", "b"))

# ---------------------------------------------------------------- casts
CASTS = {"long": ".long()", "int": ".int()", "float": ".float()", "bool": ".bool()", "to_long": ".to(torch.int64)"}
form("cast", [any_v], lambda rng, a: {"to": str(rng.choice(list(CASTS)))},
     lambda at, a, n: (f"({a[0].name} * 4.0){CASTS[at['to']]}" if is_f(a[0]) and at["to"] != "float"
                       else f"{a[0].name}{CASTS[at['to']]}", []), types=("f", "i", "i32", "b"))


# ---------------------------------------------------------------- matrix products
def emit_linear(at, a, n):
    x = a[0]
    if x.rank < 1 or x.shape[-1] > 4096:
        raise Invalid("k")
    k = x.shape[-1]
    w, b = f"self.w_{n}", f"self.b_{n}"
    params = [(w, randn([at["out"], k], 1.0 / math.sqrt(k))), (b, randn([at["out"]], 0.1))]
    if at["k"] == "linear":
        return f"F.linear({x.name}, {w}, {b})", params
    if at["k"] == "matmul":
        return f"torch.matmul({x.name}, {w}.t())", params
    return f"({x.name} @ {w}.t() + {b})", params


form("linear", [rank_in(1, 4)], lambda rng, a: {"out": int(rng.choice(EDGE_SIZES[1:])),
                                                "k": str(rng.choice(["linear", "matmul", "matmul_op"]))}, emit_linear)


def emit_bmm(at, a, n):
    x = a[0]
    if at["k"] == "bmm":
        if x.rank != 3:
            raise Invalid("rank")
        return f"torch.bmm({x.name}, {x.name}.transpose(1, 2))", []
    if x.rank < 2:
        raise Invalid("rank")
    return f"torch.matmul({x.name}.transpose(-1, -2), {x.name})", []


form("bmm", [rank_in(2, 4, lambda v: is_f(v) and v.numel <= 16384)],
     lambda rng, a: {"k": str(rng.choice(["bmm", "matmul"]))}, emit_bmm)


# ---------------------------------------------------------------- shape ops
def factor_shape(rng_choice, numel, rank):
    """A shape of `rank` dims holding numel elements, from the choice seed."""
    import numpy as np
    rng = np.random.default_rng(rng_choice)
    dims, rest = [], numel
    for _ in range(rank - 1):
        divs = [d for d in range(1, min(rest, 256) + 1) if rest % d == 0]
        d = int(rng.choice(divs))
        dims.append(d)
        rest //= d
    dims.append(rest)
    rng.shuffle(dims)
    return [int(d) for d in dims]


def emit_reshape(at, a, n):
    x = a[0]
    shape = factor_shape(at["seed"], x.numel, at["rank"])
    if at["neg"]:
        shape[int(at["seed"]) % len(shape)] = -1
    fn = ["view", "reshape"][at["k"]]
    return f"{x.name}.{fn}({shape})", []


form("reshape", [any_v], lambda rng, a: {"seed": int(rng.integers(0, 1 << 30)), "rank": int(rng.integers(1, 6)),
                                         "neg": bool(rng.random() < 0.3), "k": int(rng.integers(0, 2))},
     emit_reshape, types=("f", "i", "i32", "b"))


def emit_permute(at, a, n):
    x = a[0]
    import numpy as np
    p = [int(i) for i in np.random.default_rng(at["seed"]).permutation(x.rank)]
    return f"{x.name}.permute({p})", []


form("permute", [lambda v: v.rank >= 2], lambda rng, a: {"seed": int(rng.integers(0, 1 << 30))}, emit_permute,
     types=("f", "i", "b"))
form("transpose", [lambda v: v.rank >= 2], lambda rng, a: {"d0": pdim(rng, a[0]), "d1": pdim(rng, a[0])},
     lambda at, a, n: (f"{a[0].name}.transpose({dim_of(a[0], at['d0'])}, {dim_of(a[0], at['d1'])})", []),
     types=("f", "i"))


def emit_flatten(at, a, n):
    x = a[0]
    s = at["s"] % max(x.rank, 1)
    return f"torch.flatten({x.name}, {s})", []


form("flatten", [lambda v: v.rank >= 2], lambda rng, a: {"s": int(rng.integers(0, 4))}, emit_flatten,
     types=("f", "i"))
form("unsqueeze", [lambda v: v.rank <= 4], lambda rng, a: {"d": int(rng.integers(0, a[0].rank + 1))},
     lambda at, a, n: (f"{a[0].name}.unsqueeze({min(at['d'], a[0].rank)})", []), types=("f", "i", "b"))
form("squeeze", [lambda v: 1 in v.shape], lambda rng, a: {},
     lambda at, a, n: (f"{a[0].name}.squeeze({a[0].shape.index(1)})" if 1 in a[0].shape else None, []),
     types=("f", "i", "b"))


# ---------------------------------------------------------------- slicing
def emit_slice(at, a, n):
    x = a[0]
    d = dim_of(x, at["d"])
    size = x.shape[d]
    b = int(at["b"] * size)
    e = max(b + 1, int(at["e"] * size + 0.999))
    k = at["k"]
    if k == "slice":
        idx = ", ".join([":"] * (x.rank + d) + [f"{b}:{e}:{at['s']}"])
        return f"{x.name}[{idx}]", []
    if k == "select":
        return f"{x.name}.select({d}, {b - size if at['neg'] else b})", []
    if k == "narrow":
        return f"{x.name}.narrow({d}, {b}, {e - b})", []
    if k == "index_select":
        idx = sorted({b, e - 1, (b + e) // 2})[::-1]
        return f"{x.name}.index_select({d}, torch.tensor({idx}))", []
    if k == "gather":
        shape = list(x.shape)
        shape[d] = max(1, e - b)
        return (f"torch.gather({x.name}, {d}, self.i_{n})",
                [(f"self.i_{n}", f"torch.randint(0, {size}, {shape}, generator=g)")])
    raise Invalid(k)


form("slice", [lambda v: v.rank >= 1],
     lambda rng, a: {"d": pdim(rng, a[0]), "b": float(rng.uniform(0, 0.9)), "e": float(rng.uniform(0.1, 1.0)),
                     "s": int(rng.choice([1, 1, 2, 3])), "neg": bool(rng.random() < 0.4),
                     "k": str(rng.choice(["slice", "select", "narrow", "index_select", "gather"]))},
     emit_slice, types=("f", "i", "b"))


# ---------------------------------------------------------------- joins and splits
def emit_cat(at, a, n):
    x, y = a
    d = dim_of(x, at["d"])
    if x.rank != y.rank or any(p != q for i, (p, q) in enumerate(zip(x.shape, y.shape)) if i != x.rank + d):
        raise Invalid("cat")
    if at["k"] == "stack":
        if x.shape != y.shape:
            raise Invalid("stack")
        return f"torch.stack([{x.name}, {y.name}], {d})", []
    return f"torch.cat([{x.name}, {y.name}, {x.name}], {d})", []


form("cat", [any_v, any_v], lambda rng, a: {"d": pdim(rng, a[0]), "k": str(rng.choice(["cat", "stack"]))}, emit_cat,
     types=("f", "i"))


def emit_split(at, a, n):
    x = a[0]
    d = dim_of(x, at["d"])
    if x.shape[d] < 2:
        raise Invalid("split")
    if at["k"] == "chunk":
        c = min(at["c"], x.shape[d])
        return f"torch.chunk({x.name}, {c}, {d})[{at['i'] % c}]", []
    size = max(1, x.shape[d] // at["c"])
    pieces = -(-x.shape[d] // size)
    return f"torch.split({x.name}, {size}, {d})[{at['i'] % pieces}]", []


form("split", [lambda v: v.rank >= 1], lambda rng, a: {"d": pdim(rng, a[0]), "c": int(rng.choice([2, 3, 4])),
                                                       "i": int(rng.integers(0, 4)),
                                                       "k": str(rng.choice(["chunk", "split"]))}, emit_split,
     types=("f", "i"))


def emit_pad(at, a, n):
    x = a[0]
    mode = at["mode"]
    if mode == "reflect" and (x.rank not in (3, 4) or min(x.shape[-2:]) <= max(at["p"])):
        mode = "constant"
    pads = at["p"][: 2 * (2 if x.rank >= 2 and mode == "reflect" and x.rank == 4 else 1)]
    if mode == "constant":
        return f"F.pad({x.name}, {pads}, value={at['v']})", []
    return f"F.pad({x.name}, {pads}, mode='reflect')", []


form("pad", [lambda v: is_f(v) and v.rank >= 1],
     lambda rng, a: {"p": [int(v) for v in rng.integers(0, 3, 4)], "mode": str(rng.choice(["constant", "reflect"])),
                     "v": float(rng.choice([0.0, 1.5]))}, emit_pad)


# ---------------------------------------------------------------- convolutions and pools
def emit_conv(at, a, n):
    x = a[0]
    nd = x.rank - 2
    if nd not in (1, 2, 3):
        raise Invalid("rank")
    c = x.shape[1]
    if c > 256:
        raise Invalid("channels")
    k, s, p, dil = at["k"], at["s"], at["p"], at["dil"]
    groups = {"plain": 1, "depthwise": c, "grouped": math.gcd(c, at["g"])}[at["groups"]]
    out = c if at["groups"] == "depthwise" else at["out"] * groups
    w, b = f"self.w_{n}", f"self.b_{n}"
    fan = c // groups * k ** nd
    if at["t"]:
        if dil != 1:
            dil = 1
        op = f"F.conv_transpose{nd}d"
        params = [(w, randn([c, out // groups] + [k] * nd, 1.0 / math.sqrt(fan))), (b, randn([out], 0.1))]
        op_pad = min(at["op"], s - 1)
        return f"{op}({x.name}, {w}, {b}, stride={s}, padding={min(p, k - 1)}, output_padding={op_pad}, groups={groups})", params
    params = [(w, randn([out, c // groups] + [k] * nd, 1.0 / math.sqrt(fan))), (b, randn([out], 0.1))]
    return f"F.conv{nd}d({x.name}, {w}, {b}, stride={s}, padding={p}, dilation={dil}, groups={groups})", params


form("conv", [lambda v: is_f(v) and 3 <= v.rank <= 5 and v.numel <= 65536],
     lambda rng, a: {"k": int(rng.choice([1, 2, 3, 5])), "s": int(rng.choice([1, 1, 2])), "p": int(rng.integers(0, 3)),
                     "dil": int(rng.choice([1, 1, 2])), "groups": str(rng.choice(["plain", "plain", "depthwise", "grouped"])),
                     "g": int(rng.choice([2, 3, 4])), "out": int(rng.choice([1, 3, 4, 8, 16])),
                     "t": bool(rng.random() < 0.25), "op": int(rng.integers(0, 2))}, emit_conv)


def emit_pool(at, a, n):
    x = a[0]
    nd = x.rank - 2
    if nd not in (1, 2, 3):
        raise Invalid("rank")
    k, s = at["k"], at["s"]
    p = min(at["p"], k // 2)
    if at["kind"] == "adaptive":
        if nd != 2:
            nd_size = [1] * nd
            return f"F.adaptive_avg_pool{nd}d({x.name}, {nd_size})", []
        return f"F.adaptive_avg_pool2d({x.name}, {at['o']})", []
    if at["kind"] == "max":
        return f"F.max_pool{nd}d({x.name}, {k}, {s}, {p}, ceil_mode={at['ceil']})", []
    return f"F.avg_pool{nd}d({x.name}, {k}, {s}, {p}, ceil_mode={at['ceil']})", []


form("pool", [lambda v: is_f(v) and 3 <= v.rank <= 5 and v.numel <= 262144],
     lambda rng, a: {"kind": str(rng.choice(["max", "avg", "adaptive"])), "k": int(rng.choice([1, 2, 3])),
                     "s": int(rng.choice([1, 2])), "p": int(rng.integers(0, 2)), "ceil": bool(rng.random() < 0.3),
                     "o": [1, 1] if rng.random() < 0.6 else [2, 2]}, emit_pool)


def emit_interp(at, a, n):
    x = a[0]
    if x.rank != 4:
        raise Invalid("rank")
    if at["mode"] == "nearest":
        return f"F.interpolate({x.name}, scale_factor={at['sf']}, mode='nearest')", []
    return f"F.interpolate({x.name}, scale_factor={at['sf']}, mode='bilinear', align_corners={at['ac']})", []


form("interpolate", [lambda v: is_f(v) and v.rank == 4 and v.numel <= 65536],
     lambda rng, a: {"mode": str(rng.choice(["nearest", "bilinear"])), "sf": float(rng.choice([2.0, 2.0, 0.5, 3.0, 1.5, 0.75])),
                     "ac": bool(rng.random() < 0.5)}, emit_interp)


# ---------------------------------------------------------------- norms
def emit_norm(at, a, n):
    x = a[0]
    k = at["k"]
    if k == "layer":
        w, b = f"self.w_{n}", f"self.b_{n}"
        last = x.shape[-1:]
        return f"F.layer_norm({x.name}, {last}, {w}, {b})", [(w, randn(last, 0.5) + " + 1.0"), (b, randn(last, 0.1))]
    if x.rank < 2:
        raise Invalid("rank")
    c = x.shape[1]
    if k == "batch":
        m, v, w, b = (f"self.{t}_{n}" for t in "mvwb")
        return (f"F.batch_norm({x.name}, {m}, {v}, {w}, {b}, False)",
                [(m, randn([c], 0.3)), (v, f"torch.rand([{c}], generator=g) + 0.5"),
                 (w, randn([c], 0.5) + " + 1.0"), (b, randn([c], 0.1))])
    if x.rank < 3:
        raise Invalid("rank")
    if k == "group":
        gr = math.gcd(c, at["g"])
        return f"F.group_norm({x.name}, {gr})", []
    return f"F.instance_norm({x.name})", []


form("norm", [lambda v: is_f(v) and v.rank >= 1],
     lambda rng, a: {"k": str(rng.choice(["layer", "batch", "group", "instance"])), "g": int(rng.choice([1, 2, 4]))},
     emit_norm)
form("softmax", [lambda v: is_f(v) and v.rank >= 1],
     lambda rng, a: {"d": pdim(rng, a[0]), "log": bool(rng.random() < 0.4)},
     lambda at, a, n: (f"torch.{'log_softmax' if at['log'] else 'softmax'}({a[0].name}, {dim_of(a[0], at['d'])})", []))


# ---------------------------------------------------------------- reductions
def emit_reduce(at, a, n):
    x = a[0]
    d = dim_of(x, at["d"])
    kd = at["keep"]
    k = at["k"]
    if k in ("argmax", "argmin"):
        return f"torch.{k}({x.name}, {d}, keepdim={kd})", []
    if k == "max_dim":
        return f"torch.max({x.name}, {d}, keepdim={kd})[0]", []
    if k == "mean" and not is_f(x):
        raise Invalid("mean of int")
    return f"torch.{k}({x.name}, {d}, keepdim={kd})", []


form("reduce", [lambda v: v.rank >= 1 and v.dtype != "b"],
     lambda rng, a: {"d": pdim(rng, a[0]), "keep": bool(rng.random() < 0.5),
                     "k": str(rng.choice(["sum", "mean", "amax", "amin", "max_dim", "argmax", "argmin"]))},
     emit_reduce, types=("f", "i", "i32"))
form("cumsum", [lambda v: v.rank >= 1 and v.dtype != "b"], lambda rng, a: {"d": pdim(rng, a[0])},
     lambda at, a, n: (f"torch.cumsum({a[0].name}, {dim_of(a[0], at['d'])})", []), types=("f", "i", "i32"))


def emit_embedding(at, a, n):
    ids = a[0]
    w = f"self.w_{n}"
    return (f"F.embedding(torch.remainder({ids.name}, {at['v']}), {w})",
            [(w, randn([at["v"], at["h"]], 1.0))])


form("embedding", [lambda v: is_int(v) and v.rank <= 3 and v.numel <= 4096],
     lambda rng, a: {"v": int(rng.choice([5, 17, 64])), "h": int(rng.choice([3, 8, 16]))}, emit_embedding,
     types=("i", "i32"))

# ---------------------------------------------------------------- decoder steps
def emit_decoder_step(at, a, n):
    # One step of a decoder with a key/value cache: the step's keys and
    # values joined to the cache's, attention over cache + step under a
    # causal mask of the new positions and a key padding mask per batch row.
    x = a[0]
    b, t, d = x.shape
    tc = at["tc"]
    h = at["heads"] if d % at["heads"] == 0 else 1
    wq, wk, wv, ck, cv, pm = (f"self.{k}_{n}" for k in ("wq", "wk", "wv", "ck", "cv", "pm"))
    params = [(w, randn([d, d], 1.0 / math.sqrt(d))) for w in (wq, wk, wv)]
    params += [(ck, randn([b, tc, d])), (cv, randn([b, tc, d]))]
    # The padded keys of each batch row; every row keeps its first key.
    params.append((pm, f"torch.cat([torch.ones({b}, 1), torch.rand({b}, {tc + t - 1}, generator=g)], 1) < 0.25"))
    heads = (lambda e: f"{e}.view({b}, -1, {h}, {d // h}).transpose(1, 2)")
    q = heads(f"({x.name} @ {wq})")
    k = heads(f"torch.cat([{ck}, {x.name} @ {wk}], 1)")
    v = heads(f"torch.cat([{cv}, {x.name} @ {wv}], 1)")
    # Key j is in the future of query i when j > Tc + i.
    causal = f"(torch.arange({x.name}.size(1) + {tc})[None, :] > torch.arange({x.name}.size(1))[:, None] + {tc})"
    fill = {"min": "-3.4028234663852886e+38", "neg": "-1e4"}[at["fill"]]
    scores = (f"(({q} @ {k}.transpose(-1, -2)) * {1.0 / math.sqrt(d // h):.6g})"
              f".masked_fill({causal}, {fill}).masked_fill({pm}[:, None, None, :], {fill})")
    out = f"(torch.softmax({scores}, -1) @ {v}).transpose(1, 2).reshape({b}, -1, {d})"
    if at["ret"] == "cache":
        return f"torch.cat([{ck}, {x.name} @ {wk}], 1)", params
    return out, params


form("decoder_step", [lambda v: is_f(v) and v.rank == 3 and v.shape[0] <= 2 and v.shape[1] <= 17 and v.shape[2] <= 64],
     lambda rng, a: {"tc": int(rng.integers(0, 18)), "heads": int(rng.choice([1, 2, 4])),
                     "fill": str(rng.choice(["min", "neg"])), "ret": "cache" if rng.random() < 0.15 else "out"},
     emit_decoder_step)

# ---------------------------------------------------------------- forms no converter takes
# A net with one of them is refused; --mode=3 must name it first.
UNTAKEN = {
    "round": "torch.round({0})", "trunc": "torch.trunc({0})", "frac": "torch.frac({0})",
    "flip": "torch.flip({0}, [-1])", "roll": "torch.roll({0}, 1, -1)", "median": "torch.median({0}, -1)[0]",
    "std": "torch.std({0}, -1)", "var": "torch.var({0}, -1)", "prod": "torch.prod({0}, -1)",
    "logsumexp": "torch.logsumexp({0}, -1)", "mish": "F.mish({0})", "atan2": "torch.atan2({0}, {0} + 1.0)",
    "cummax": "torch.cummax({0}, -1)[0]", "sinh": "torch.sinh({0}.clamp(-5.0, 5.0))",
}
form("untaken", [lambda v: is_f(v) and v.rank >= 1], lambda rng, a: {"k": str(rng.choice(sorted(UNTAKEN)))},
     lambda at, a, n: (UNTAKEN[at["k"]].format(a[0].name), []))

# Forms drawn from a stream of their own (net.generate): a net that meets
# none of them is the net its seed gave before they came.
SIDE_FORMS = ("decoder_step", "untaken")
OPS = sorted(n for n in FORMS if n not in SIDE_FORMS)

# Draw weights: the many one-line unary forms would crowd out the rest.
WEIGHTS = {n: (0.25 if n in UNARY or n in INPLACE else 1.0) for n in OPS}
for _n in ("conv", "pool", "masked_fill", "linear", "norm", "slice", "reshape", "where", "cast"):
    WEIGHTS[_n] = 2.0

