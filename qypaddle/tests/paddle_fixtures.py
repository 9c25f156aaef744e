"""Tiny PaddlePaddle models for the front end's tests, written by the venv's
framework into the folder given as the first argument, with the values the
framework computes for them (the tests' oracle)."""
import os
import sys

import numpy as np
import paddle
from paddle.base import core

out = sys.argv[1]
paddle.enable_static()
np.random.seed(3)
VarType = core.VarDesc.VarType


def tensor_names(program):
    return [v.name for v in program.global_block().vars.values()
            if not v.persistable and v.type == VarType.LOD_TENSOR]


# net: a small dense net with parameters, saved the usual way (.pdmodel and
# .pdiparams, the framework's own scale op after the fetch target).
main, startup = paddle.static.Program(), paddle.static.Program()
with paddle.static.program_guard(main, startup):
    x = paddle.static.data("x", [2, 4], "float32")
    w = paddle.create_parameter([4, 3], "float32", name="w",
                                default_initializer=paddle.nn.initializer.Normal())
    b = paddle.create_parameter([3], "float32", name="b",
                                default_initializer=paddle.nn.initializer.Normal())
    h = paddle.nn.functional.relu(paddle.add(paddle.matmul(x, w), b))
    y = paddle.tanh(paddle.scale(h, 0.5, 0.25))
exe = paddle.static.Executor(paddle.CPUPlace())
scope = paddle.static.global_scope()
exe.run(startup)
os.makedirs(out + "/net")
paddle.static.save_inference_model(out + "/net/model", [x], [y], exe, program=main)
xv = np.random.rand(2, 4).astype("float32")
np.save(out + "/net_x.npy", xv)
np.save(out + "/net_w.npy", np.array(scope.find_var("w").get_tensor()))
np.save(out + "/net_b.npy", np.array(scope.find_var("b").get_tensor()))
# Every tensor the executor computes, fetched by name.
names = tensor_names(main)
values = exe.run(main, feed={"x": xv}, fetch_list=names)
with open(out + "/net_vars.txt", "w") as f:
    for i, (name, value) in enumerate(zip(names, values)):
        np.save(out + "/net_var%d.npy" % i, value)
        f.write(name + "\n")
# The fetch target by the inference library, graph passes off.
config = paddle.inference.Config(out + "/net/model.pdmodel", out + "/net/model.pdiparams")
config.switch_ir_optim(False)
config.disable_gpu()
predictor = paddle.inference.create_predictor(config)
predictor.get_input_handle("x").copy_from_cpu(xv)
predictor.run()
fetch = predictor.get_output_names()[0]
np.save(out + "/net_fetch.npy", predictor.get_output_handle(fetch).copy_to_cpu())
with open(out + "/net_fetch.txt", "w") as f:
    f.write(fetch + "\n")
# The relu alone on the matmul-plus-bias values doubled, as the tests
# overwrite them.
add_name = [op for op in main.global_block().ops if op.type == "elementwise_add"][0].output("Out")[0]
add_value = values[names.index(add_name)]
alone, alone_start = paddle.static.Program(), paddle.static.Program()
with paddle.static.program_guard(alone, alone_start):
    a = paddle.static.data("a", list(add_value.shape), "float32")
    r = paddle.nn.functional.relu(a)
np.save(out + "/net_relu_alone.npy",
        exe.run(alone, feed={"a": add_value * -2.0}, fetch_list=[r])[0])
with open(out + "/net_add.txt", "w") as f:
    f.write(add_name + "\n")

# legacy: the same program as "__model__" with one file per parameter
# (the framework's save_vars).
os.makedirs(out + "/legacy")
program, _, _ = paddle.static.load_inference_model(out + "/net/model", exe)
with open(out + "/net/model.pdmodel", "rb") as f:
    open(out + "/legacy/__model__", "wb").write(f.read())
paddle.static.io.save_vars(exe, out + "/legacy", main_program=program,
                           predicate=lambda v: v.persistable and v.type == VarType.LOD_TENSOR)


def written_program(folder, body, dtype="float32"):
    """A program with feed "x" and fetch "out" built op by op, no parameters."""
    prog = paddle.static.Program()
    blk = prog.global_block()
    feed = blk.create_var(name="feed", type=VarType.FEED_MINIBATCH, persistable=True)
    fetch = blk.create_var(name="fetch", type=VarType.FETCH_LIST, persistable=True)
    xv = blk.create_var(name="x", shape=[1, 2, 3, 4], dtype=dtype)
    blk.append_op(type="feed", inputs={"X": [feed]}, outputs={"Out": [xv]}, attrs={"col": 0})
    last = body(blk, xv)
    blk.append_op(type="fetch", inputs={"X": [last]}, outputs={"Out": [fetch]}, attrs={"col": 0})
    os.makedirs(out + "/" + folder)
    with open(out + "/" + folder + "/model.pdmodel", "wb") as f:
        f.write(prog.desc.serialize_to_string())


def var(blk, name, dtype="float32"):
    return blk.create_var(name=name, shape=[1, 2, 3, 4], dtype=dtype)


# expsign: x -> exp -> sign -> out.
def expsign(blk, xv):
    e = var(blk, "e")
    o = var(blk, "out")
    blk.append_op(type="exp", inputs={"X": [xv]}, outputs={"Out": [e]})
    blk.append_op(type="sign", inputs={"X": [e]}, outputs={"Out": [o]})
    return o


written_program("expsign", expsign)


# expsign64: the same in float64.
def expsign64(blk, xv):
    e = var(blk, "e", "float64")
    o = var(blk, "out", "float64")
    blk.append_op(type="exp", inputs={"X": [xv]}, outputs={"Out": [e]})
    blk.append_op(type="sign", inputs={"X": [e]}, outputs={"Out": [o]})
    return o


written_program("expsign64", expsign64, "float64")


# expcumsum: x -> exp -> cumsum (last axis) -> out.
def expcumsum(blk, xv):
    e = var(blk, "e")
    o = var(blk, "out")
    blk.append_op(type="exp", inputs={"X": [xv]}, outputs={"Out": [e]})
    blk.append_op(type="cumsum", inputs={"X": [e]}, outputs={"Out": [o]},
                  attrs={"axis": -1, "flatten": False, "exclusive": False, "reverse": False})
    return o


written_program("expcumsum", expcumsum)


# unsupported: exp, argsort twice, where_index.
def unsupported(blk, xv):
    e = var(blk, "e")
    blk.append_op(type="exp", inputs={"X": [xv]}, outputs={"Out": [e]})
    s1, i1 = var(blk, "s1"), var(blk, "i1", "int64")
    blk.append_op(type="argsort", inputs={"X": [e]}, outputs={"Out": [s1], "Indices": [i1]},
                  attrs={"axis": -1, "descending": False})
    s2, i2 = var(blk, "s2"), var(blk, "i2", "int64")
    blk.append_op(type="argsort", inputs={"X": [s1]}, outputs={"Out": [s2], "Indices": [i2]},
                  attrs={"axis": -1, "descending": True})
    o = blk.create_var(name="out", shape=[-1, 4], dtype="int64")
    blk.append_op(type="where_index", inputs={"Condition": [s2]}, outputs={"Out": [o]})
    return o


written_program("unsupported", unsupported)
