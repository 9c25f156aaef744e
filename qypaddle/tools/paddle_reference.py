"""The PaddlePaddle front end's reference process: loads a model's files with
the installed framework and runs its program as written (no graph passes)
with the static executor, the whole model or one operator of it.

Arguments: program file, parameter file (combined) or folder (one file per
parameter; empty: no parameters), 1 for combined or 0, the private folder
where the arrays travel as .npy files, and the pid of the compile that
started it (the process ends with it).

Requests arrive on fd 3, replies leave on fd 4, both as lines:
  run / set<TAB>name<TAB>file ... / end   the model on the given feeds
  op<TAB>index / set ... / end            operator `index` of block 0 alone,
                                          after the given values are set
A reply is "ok", one "var" line per value and "end", or one "error" line:
  var<TAB>name<TAB>type<TAB>initialised<TAB>dims<TAB>lod<TAB>file
"""
import ctypes
import os
import sys

# The process dies with the compile that started it (killed outright, it
# could not end this one): asked of the kernel before the heavy imports,
# then checked once, for a compile that was gone before the ask.
try:
    ctypes.CDLL(None, use_errno=True).prctl(1, 9)  # PR_SET_PDEATHSIG, SIGKILL
except (OSError, AttributeError):
    pass
if len(sys.argv) > 5 and os.getppid() != int(sys.argv[5]):
    sys.exit(1)

import io  # noqa: E402 - after the ask above
import shutil  # noqa: E402
import traceback  # noqa: E402

requests = os.fdopen(3, "r")
replies = os.fdopen(4, "w")


def summary_of(error):
    # One line: the framework's own summary line where it has one.
    lines = [l.strip() for l in str(error).splitlines() if l.strip()]
    summary = next((l for l in lines if l.startswith("(") and ")" in l), None)
    if summary is None:
        summary = lines[-1] if lines else type(error).__name__
    return summary.replace("\t", " ")


def reply_error(error):
    replies.write("error\t" + summary_of(error) + "\n")
    replies.flush()


def reply_refused(path, what, error):
    # A model file Paddle cannot load: the whole line, naming the file.
    replies.write("refused\t%s: Paddle cannot load the %s: %s\n" % (path, what, summary_of(error)))
    replies.flush()


reading = None  # (file, what) while a model file is loaded


try:
    import numpy as np
    import paddle
    from paddle.base import core

    paddle.enable_static()
    try:
        core.set_num_threads(1)
    except Exception:
        pass

    program_file, params, combined, folder = sys.argv[1:5]
    VarType = core.VarDesc.VarType
    NOT_SAVED = (VarType.FEED_MINIBATCH, VarType.FETCH_LIST, VarType.READER, VarType.RAW)

    reading = (program_file, "program")
    with open(program_file, "rb") as f:
        program = paddle.static.Program.parse_from_string(f.read())
    reading = (params, "parameters")
    block = program.global_block()
    place = paddle.CPUPlace()
    exe = paddle.static.Executor(place)
    scope = core.Scope()

    def persistable(var):
        return var.persistable and var.desc.type() not in NOT_SAVED

    with paddle.static.scope_guard(scope):
        if any(persistable(v) for v in program.list_vars()):
            if combined == "1":
                paddle.static.io.load_vars(exe, os.path.dirname(params), main_program=program,
                                           predicate=persistable,
                                           filename=os.path.basename(params))
            else:
                paddle.static.io.load_vars(exe, params, main_program=program,
                                           predicate=persistable)
    reading = None

    # The whole program without its feed and fetch operators: the feeds are
    # set in the scope, every value is read from it. The executor keeps
    # persistable variables in the scope it is given (the others live in a
    # scope of its own for one run), so every tensor is marked persistable;
    # the kernels do not look at the mark.
    run_program = program.clone()
    run_block = run_program.global_block()
    for i in reversed(range(len(run_block.ops))):
        if run_block.ops[i].type in ("feed", "fetch"):
            run_block._remove_op(i)
    for v in run_block.vars.values():
        if v.type == VarType.LOD_TENSOR:
            v.persistable = True
    run_program._sync_with_cpp()
    tensor_vars = [v.name() for v in block.desc.all_vars()
                   if not v.persistable() and v.type() == VarType.LOD_TENSOR]
    count = [0]
except Exception as error:  # noqa: BLE001 - every failure goes back as one line
    traceback.print_exc()
    if reading is not None:
        reply_refused(reading[0], reading[1], error)
    else:
        reply_error(error)
    sys.exit(1)


def set_value(name, file):
    value = np.load(file)
    scope.var(name).get_tensor().set(value, place)


def describe(name):
    var = scope.find_var(name)
    if var is None:
        return None
    tensor = var.get_tensor()
    dtype = int(tensor._dtype())
    dims = ",".join(str(d) for d in tensor.shape())
    lod = ";".join(",".join(str(o) for o in level) for level in tensor.lod())
    if not tensor._is_initialized():
        return "var\t%s\t%d\t0\t%s\t%s\t" % (name, dtype, dims, lod)
    value = np.ascontiguousarray(np.array(tensor))
    # Some kernels set an output's dims without filling it (batch_norm's
    # saved statistics in inference): such a value holds nothing to read.
    if value.size != int(np.prod(tensor.shape(), dtype=np.int64)):
        return "var\t%s\t%d\t0\t%s\t%s\t" % (name, dtype, dims, lod)
    count[0] += 1
    file = os.path.join(folder, "out%d.npy" % count[0])
    save_array(file, value)
    return "var\t%s\t%d\t1\t%s\t%s\t%s" % (name, dtype, dims, lod, file)


def save_array(file, value):
    # Written through os.write, which says why a write fails (a file-size
    # limit, a full disk); NumPy's own writer says only how much it wrote.
    buffer = io.BytesIO()
    np.save(buffer, value)
    data = memoryview(buffer.getbuffer())
    fd = os.open(file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    try:
        while data:
            data = data[os.write(fd, data):]
    except OSError as error:
        raise OSError("cannot write %s: %s" % (file, os.strerror(error.errno))) from None
    finally:
        os.close(fd)


def single_op_program(index):
    op = block.ops[index]
    alone = paddle.static.Program()
    target = alone.global_block()
    for name in op.input_arg_names + op.output_arg_names:
        if target.has_var(name):
            continue
        source = block._var_recursive(name)
        target.create_var(name=name, type=source.type, shape=source.shape, dtype=source.dtype,
                          lod_level=source.lod_level, persistable=True)
    target.desc.append_op().copy_from(op.desc)
    target._sync_with_cpp()
    return alone, op.output_arg_names


def serve():
    replies.write("ok\nend\n")
    replies.flush()
    while True:
        line = requests.readline()
        if not line:
            # Every holder of the request pipe has gone, however it ended:
            # the private folder goes too.
            shutil.rmtree(folder, ignore_errors=True)
            return
        words = line.rstrip("\n").split("\t")
        sets = []
        while True:
            item = requests.readline()
            if not item or item.rstrip("\n") == "end":
                break
            _, name, file = item.rstrip("\n").split("\t")
            sets.append((name, file))
        try:
            for name, file in sets:
                set_value(name, file)
            if words[0] == "run":
                with paddle.static.scope_guard(scope):
                    exe.run(run_program, scope=scope)
                names = tensor_vars
            elif words[0] == "op":
                alone, names = single_op_program(int(words[1]))
                with paddle.static.scope_guard(scope):
                    exe.run(alone, scope=scope)
            else:
                raise ValueError("unknown request " + words[0])
            lines = [describe(n) for n in names]
            replies.write("ok\n" + "".join(l + "\n" for l in lines if l) + "end\n")
            replies.flush()
        except Exception as error:  # noqa: BLE001
            traceback.print_exc()
            if not str(error).strip():
                # The executor's bare RuntimeError: at least the file and the step.
                what = "the program" if words[0] == "run" else "operator " + words[-1]
                reply_error("%s: %s stopped in PaddlePaddle with a %s and no message" %
                            (program_file, what, type(error).__name__))
            else:
                reply_error(error)


serve()
