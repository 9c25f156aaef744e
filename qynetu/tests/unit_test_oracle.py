#!/usr/bin/python3
"""A model of the convolution's random test layer and of the unit-test
network around it, drawing glibc's rand() through ctypes.

  unit_test_oracle.py layers <out> <counter> <seed>:<fast> ...
      after srand(seed), one generated layer per row (the counter is the
      hook's name counter before the first row); writes, per row, the
      expected LayerParameter in protobuf text (blob values left out), a
      line "#brief <summary>" and a line "#end".
  unit_test_oracle.py nets <out> <counter> <seed> <loops> <fast>
      after srand(seed), the unit-test networks of `loops` loops of the
      driver (fresh shapes each loop), each as NetParameter text, a line
      "#brief <log line>" and "#end".
"""
import ctypes
import sys

libc = ctypes.CDLL("libc.so.6")
libc.rand.restype = ctypes.c_int


def rand():
    return libc.rand()


def gen_random_shape(min_rank, max_rank, max_n, max_c, max_hw, max_size):
    r = rand() % max_rank + 1
    r = max(r, min_rank)
    shape = [rand() % max_n + 1]
    if r == 1:
        return shape
    shape.append(rand() % max_c + 1)
    if r == 2:
        return shape
    shape.append(rand() % max_hw + 1)
    if r == 3:
        return shape
    size = shape[0] * shape[1] * shape[2]
    for _ in range(3, r):
        d = rand() % max_hw + 1
        if d * size > max_size:
            d = rand() % (max_size // size) + 1
        shape.append(d)
        size *= d
        assert size < max_size
    return shape


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def conv_output_shape(p, shape):
    axes = len(shape) - 2
    out = [shape[0], p["num_output"]]
    for a in range(axes):
        k, d = p["kernel"][a], 1
        e = (k - 1) * (d - 1) + k
        out.append(trunc_div(shape[2 + a] + p["pad"][a] + p["pad"][a + axes] - e, p["stride"][a]) + 1)
    return out


def random_conv_parameter(shape):
    axes = len(shape) - 2
    p = {"kernel": [], "stride": [], "pad": []}
    for a in range(axes):
        extent = shape[2 + a]
        p["kernel"].append(rand() % extent + 1)
        p["stride"].append(rand() % min(extent, 15) + 1)
    for _ in range(2):
        for a in range(axes):
            p["pad"].append(rand() % p["kernel"][a])
    p["bias"] = rand() & 1
    while True:
        p["num_output"] = rand() % 256 + 1
        p["shifts"] = [rand() % 32 for _ in range(p["num_output"])]
        out = conv_output_shape(p, shape)
        size = 1
        for d in out:
            size *= d
        if size < 2147483647:
            return p


def shape_text(shape):
    return "[" + ",".join(str(d) for d in shape) + "]"


def blob_text(dims, dtype, shift):
    bits = {"INT8": "BIT_WIDTH_8", "INT16": "BIT_WIDTH_16"}[dtype]
    return ("blobs { shape { " + " ".join("dim: %d" % d for d in dims) + " } dtype: %s bit_width: %s "
            "right_shift_num: %d }" % (dtype, bits, shift))


def conv_layer(counter, fast):
    """The layer, its bottom shape and type name, the brief and the counter after it."""
    d3 = rand() % 3 == 0
    bottom = "Convolution_input_%d" % (counter + 1)
    top = "Convolution_output_%d" % (counter + 2)
    if d3:
        f = fast
        shape = gen_random_shape(5, 5, 8 if f else 32, 8 if f else 256, 8 if f else 4096, 67108863)
    else:
        shape = [1, 1, 8, 8]
    dtype = "i8" if rand() % 2 == 1 else "u8"
    p = random_conv_parameter(shape)
    weight = [p["num_output"], shape[1]] + p["kernel"]
    wshift = rand() % 32
    shifts = "".join("\\%03o" % s for s in p["shifts"])
    cp = ["axis: 1"]
    cp += ["kernel_size: %d stride: %d dilation: 1" % (k, s) for k, s in zip(p["kernel"], p["stride"])]
    cp += ["pad: %d" % x for x in p["pad"]]
    cp += ["bias_term: %s num_coeff: %d" % ("true" if p["bias"] else "false", 2 if p["bias"] else 1)]
    cp += ["num_output: %d group: 1 force_nd_im2col: false per_channel_en: true" % p["num_output"]]
    cp += ['rshift_per_layer: "%s" use_winograd: false' % shifts]
    text = 'name: "%s" type: "Convolution" bottom: "%s" top: "%s" phase: TEST ' % (top, bottom, top)
    text += "convolution_param { " + " ".join(cp) + " } "
    text += blob_text(weight, "INT8", wshift)
    if p["bias"]:
        text += " " + blob_text([p["num_output"]], "INT16", 0)
    brief = ("2D" if len(shape) == 4 else "3D") + "; input: " + shape_text(shape) + "," + dtype
    brief += "; weight: " + shape_text(weight) + ",I8"
    brief += "; bias_term=" + ("1,I16" if p["bias"] else "0")
    brief += "; output: " + shape_text(conv_output_shape(p, shape))
    return text, shape, dtype, bottom, brief, counter + 2


def main():
    mode, out_path, counter = sys.argv[1], sys.argv[2], int(sys.argv[3])
    out = []
    if mode == "layers":
        for row in sys.argv[4:]:
            seed, fast = row.split(":")
            libc.srand(int(seed))
            text, _, _, _, brief, counter = conv_layer(counter, fast == "1")
            out += [text, "#brief " + brief, "#end"]
    else:
        seed, loops, fast = int(sys.argv[4]), int(sys.argv[5]), sys.argv[6] == "1"
        libc.srand(seed)
        for loop in range(loops):
            layer, shape, dtype, bottom, brief, counter = conv_layer(counter, fast)
            relu = "true" if dtype == "u8" else "false"
            net = 'name: "Convolution_unit_test_net" model_type: MODEL_EXTRACTED '
            net += ('layer { name: "_ut_input_0" type: "Input" top: "%s" phase: TEST id: 0 '
                    "followedbyrelu: %s input_param { shape { %s } dtype: %s } } " %
                    (bottom, relu, " ".join("dim: %d" % d for d in shape),
                     "INT8" if dtype == "i8" else "UINT8"))
            net += "layer { " + layer + " }"
            out += [net, "#brief ### Unit test `Convolution`: loop=%d: %s" % (loop + 1, brief), "#end"]
    with open(out_path, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
