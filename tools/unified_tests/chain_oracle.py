#!/usr/bin/env python3
"""Reference values of the unified-model chain on the traced conv/pool net.

  chain_oracle.py FOLDER reference MAKER [MAKER_DIGEST]
      runs the traced-model maker (conv_pool, 32x32) into FOLDER/cp.pt and
      writes PyTorch's output of every layer (input, conv, ReLU, max pool,
      conv, ReLU) on the input the framework runs a net on, zeros, as
      FOLDER/layer<i>.txt, one value a line; "ok" when the layers recomposed
      give the traced net's own output.
  chain_oracle.py FOLDER int8 PROTO_DIR PROTOC JMODEL DUMP_DIR FIXPOINT_ORACLE
      reads the 8-bit jmodel through its schema and writes into FOLDER/want
      the files tensor_dumper's INT8_NEURON mode must write: the stored
      values from the int64 numpy model of each layer (fixpoint_oracle.py)
      fed the dumped values of its bottom, their float32 products with the
      layer's output scale, and the threshold table; then "ok".
"""
import json
import os
import subprocess
import sys

import numpy as np


def write_values(path, values, fmt):
    with open(path, "w") as f:
        for v in values:
            f.write(fmt % v + "\n")


def reference(folder, maker):
    import importlib.util

    import torch

    found = importlib.util.spec_from_file_location("make_traced_model", maker)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    sys.argv = [maker, "--arch", "conv_pool", "--size", "32", "--out", folder + "/cp.pt"]
    module.main()
    net = torch.jit.load(folder + "/cp.pt")
    f = torch.nn.functional
    x = torch.zeros(1, 3, 32, 32)
    with torch.no_grad():
        c1 = f.conv2d(x, net.conv1.weight, net.conv1.bias, padding=1)
        r1 = torch.relu(c1)
        p = f.max_pool2d(r1, 2)
        c2 = f.conv2d(p, net.conv2.weight, net.conv2.bias, padding=1)
        r2 = torch.relu(c2)
        whole = net(x)
    for i, t in enumerate([x, c1, r1, p, c2, r2]):
        write_values("%s/layer%d.txt" % (folder, i), t.flatten().tolist(), "%.9g")
    if torch.equal(whole, r2):
        open(folder + "/ok", "w").close()


def pair(p, name, listed, default):
    """The (h, w) of a parameter given as name_h/name_w or as the list `listed`."""
    if p.HasField(name + "_h") or p.HasField(name + "_w"):
        return [getattr(p, name + "_h"), getattr(p, name + "_w")]
    v = getattr(p, listed)
    return [v[0], v[-1]] if len(v) else [default, default]


def int8(folder, proto_dir, protoc, jmodel, dump, fixpoint_oracle):
    work = folder + "/work"
    want = folder + "/want"
    os.makedirs(work, exist_ok=True)
    os.makedirs(want, exist_ok=True)
    subprocess.run([protoc, "-I" + proto_dir, "--python_out=" + work, "jfw.proto", "jfw_blob.proto"],
                   check=True, cwd=proto_dir)
    sys.path.insert(0, work)
    import jfw_blob_pb2
    import jfw_pb2

    model = jfw_pb2.NetParameter()
    with open(jmodel, "rb") as f:
        model.ParseFromString(f.read())

    def dumped(stem):
        with open("%s/%s_fixpoint.txt" % (dump, stem)) as f:
            return [int(line) for line in f]

    producer, shape, unsigned = {}, {}, {}
    cases, layers = [], []  # layers: (stem, case index or values, scale)
    for i, l in enumerate(model.layer):
        stem = "%d%s" % (i, l.name.replace("/", "_"))
        scale = (l.scaleconvertbacktofloat_output_mul[0] if len(l.scaleconvertbacktofloat_output_mul)
                 else l.scaleconvertbacktofloat_output)
        if l.output_is_float:
            raise SystemExit("layer %s: a float output is not modelled" % l.name)
        out_unsigned = l.followedbyrelu
        out_range = [0, 255] if out_unsigned else [-128, 127]
        if l.type in ("Convolution", "ReLU", "Pooling"):
            b = l.bottom[0]
            x, xshape = dumped(producer[b]), shape[b]
        if l.type == "Input":
            dims = list(l.input_param.shape[0].dim)
            dtype = l.input_param.dtype[0]
            out_unsigned = dtype == jfw_blob_pb2.BlobProto.UINT8
            oshape = dims
            # The framework's own input: blobs start zeroed.
            values = [0] * int(np.prod(dims))
        elif l.type == "Convolution":
            p = l.convolution_param
            # One right shift for the layer, or (version 10, the per-channel
            # form of the QY7104X) a multiplier and shift per output channel.
            per_channel = l.version == jfw_pb2.LayerParameter.VERSION_10
            if (l.version != 0 and not per_channel) or p.per_channel_en:
                raise SystemExit("layer %s: only the per-layer shift and the version-10 forms "
                                 "are modelled" % l.name)
            w, bias = l.blobs[0], l.blobs[1] if p.bias_term else None
            kh, kw = pair(p, "kernel", "kernel_size", 1)
            ph, pw = pair(p, "pad", "pad", 0)
            sh, sw = pair(p, "stride", "stride", 1)
            dh, dw = (list(p.dilation) * 2)[:2] if len(p.dilation) else [1, 1]
            n, ic, h, wd = xshape
            oshape = [n, p.num_output, (h + 2 * ph - dh * (kh - 1) - 1) // sh + 1,
                      (wd + 2 * pw - dw * (kw - 1) - 1) // sw + 1]
            cases.append({"kind": "conv", "xshape": xshape, "x": x, "izp": 0,
                          "kzp": w.zero_point if per_channel else 0,
                          "w": list(w.int32_data), "wshape": list(w.shape.dim),
                          "b": list(bias.int32_data) if bias is not None else None,
                          "pad": [ph, pw, ph, pw], "stride": [sh, sw], "dil": [dh, dw],
                          "group": p.group, "mode": "asym" if per_channel else "layer",
                          "shift": w.right_shift_num,
                          "shifts": list(p.shift_per_channel) if per_channel else [],
                          "mul": list(p.scale_per_channel) if per_channel else [],
                          "offset": l.zero_point if per_channel else 0, "out": out_range})
            values = len(cases) - 1
        elif l.type == "ReLU":
            if l.version != 0 or len(l.mul_branch) or l.relu_param.HasField("upper_limit"):
                raise SystemExit("layer %s: only the plain ReLU is modelled" % l.name)
            oshape = xshape
            cases.append({"kind": "relu", "x": x, "asym": False, "leaky": False, "z": 0, "m": 0,
                          "r": 0, "u": -1, "scaled": [-128, 127], "out": out_range,
                          "in": [0, 255] if unsigned[l.bottom[0]] else [-128, 127]})
            values = len(cases) - 1
        elif l.type == "Pooling":
            p = l.pooling_param
            if l.version != 0 or p.pool != jfw_pb2.PoolingParameter.MAX or p.global_pooling:
                raise SystemExit("layer %s: only the max pooling is modelled" % l.name)
            k = [p.kernel_h, p.kernel_w] if p.HasField("kernel_h") else [p.kernel_size] * 2
            s = [p.stride_h, p.stride_w] if p.HasField("stride_h") else [p.stride] * 2
            pad = [p.pad_h, p.pad_w] if p.HasField("pad_h") or p.HasField("pad_w") else [p.pad] * 2
            ceil = p.round_mode == jfw_pb2.PoolingParameter.CEIL
            extent = []
            for d in range(2):
                span = xshape[2 + d] + 2 * pad[d] - k[d]
                extent.append((-(-span // s[d]) if ceil else span // s[d]) + 1)
            oshape = xshape[:2] + extent
            cases.append({"kind": "pool", "xshape": xshape, "x": x, "kernel": k, "stride": s,
                          "pad": pad, "oshape": extent, "method": "MAX", "version": 0,
                          "ceil": ceil, "out": out_range})
            values = len(cases) - 1
        elif l.type == "Output" and len(l.top) == 0:
            values = []
        else:
            raise SystemExit("layer %s: type %s is not modelled" % (l.name, l.type))
        for t in l.top:
            producer[t], shape[t], unsigned[t] = stem, oshape, out_unsigned
        layers.append((stem, values, scale))

    with open(work + "/cases.json", "w") as f:
        json.dump(cases, f)
    subprocess.run([sys.executable, fixpoint_oracle, work + "/cases.json", work + "/results.json"],
                   check=True)
    with open(work + "/results.json") as f:
        results = json.load(f)

    table = []
    for stem, values, scale in layers:
        v = results[values] if isinstance(values, int) else values
        write_values("%s/%s_fixpoint.txt" % (want, stem), v, "%d")
        s = np.float32(scale)
        write_values("%s/%s_scale_to_fp32.txt" % (want, stem),
                     [float(np.float32(e) * s) for e in v], "%g")
        table.append("%s, %.8f" % (stem, float(s) * 127.0))
    with open(want + "/_layerName_and_th.txt", "w") as f:
        f.write("".join(line + "\n" for line in table))
    open(folder + "/ok", "w").close()


if __name__ == "__main__":
    if sys.argv[2] == "reference":
        reference(sys.argv[1], sys.argv[3])
    else:
        int8(sys.argv[1], *sys.argv[3:8])
