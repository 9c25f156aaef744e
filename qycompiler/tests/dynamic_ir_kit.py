"""Walker and packer of the dynamic-run IR stream, written from the stream's
record tables with `struct` alone: the independent reading of the format
that the tests hold the compiler's writer against, and the packer of
hand-made streams."""
import struct

# id -> name of the firmware layer kinds (FW_QYNET_<name>).
FW_QYNET = {
    0: "CONV", 1: "POOL", 2: "LRN", 3: "FC", 4: "SPLIT", 5: "DATA", 6: "RELU",
    7: "CONCAT", 8: "BATCHNORM", 9: "SCALE", 10: "ELTWISE", 11: "PRELU",
    12: "LSTM", 13: "PERMUTE", 14: "NORMALIZE", 15: "REORG", 16: "PRIORBOX",
    17: "FLATTEN", 18: "RESHAPE", 19: "SOFTMAX", 20: "INTERP", 21: "RPN",
    22: "DECONV", 23: "CROP", 24: "MULSHIFT", 25: "POOLTF", 26: "PAD",
    27: "ARG", 28: "TILE", 29: "SELECT", 30: "REDUCE",
    31: "BROADCAST_BINARY", 32: "CONST_BINARY", 33: "ELTWISE_BINARY",
    34: "BIASADD", 35: "ACTIVE", 36: "TENSOR_ARITHMETIC", 37: "SPLIT_TF",
    38: "SHAPE_REF", 39: "SHAPE_CONST", 40: "SHAPE_OP", 41: "SHAPE_SLICE",
    42: "SHAPE_PACK", 43: "SHAPE_ASSIGN", 44: "SHAPE_REORDER",
    45: "EXPAND_DIM", 46: "SQUEEZE_DIM", 47: "REF_PAD", 48: "REF_CROP",
    49: "TRANSPOSE", 50: "REDUCE_FULL", 51: "STRIDESLICE", 52: "SPACE2BATCH",
    53: "BATCH2SPACE", 54: "OUTPUT", 55: "EXPAND", 56: "EMBEDDING", 57: "TOPK",
    58: "CUMSUM", 59: "SHAPE_ADDN", 60: "ROIPOOLING", 61: "CONSTANT_FILL",
    62: "SIMPLE_CROP", 63: "SLICELIKE", 64: "ADAPTIVEPOOLING",
    65: "BATCH_MATMUL", 66: "UPSAMPLE", 67: "SHAPE_RANGE", 68: "SHAPE_TILE",
    69: "SHAPE_REVERSE", 70: "SHAPE_EXPAND_NDIMS", 71: "SHAPE_CAST",
    72: "SHAPE_RESHAPE", 73: "SHAPE_REDUCE", 74: "DTYPE_CONVERT", 75: "YOLO",
    76: "SSD_DETECT_OUT", 77: "HOST2DEVICE", 78: "DEVICE2HOST",
    79: "TENSOR_ARRAY", 80: "TA_WRITE", 81: "TA_READ", 82: "TA_SIZE",
    83: "TA_SCATTER", 84: "TA_GATHER", 85: "TA_SPLIT", 86: "TA_CONCAT",
    87: "PSROIPOOLING", 88: "SHAPE_UNARY", 89: "SHAPE_SPLIT",
    90: "SHAPE_SQUEEZE", 91: "RANK", 92: "WHERE", 93: "YOLOV3_DETECT_OUT",
    94: "MASKED_SELECT", 95: "SORT_PER_DIM", 96: "INDEX_SELECT", 97: "NMS",
    98: "SLICE", 99: "SHAPE_SIZESLICE", 100: "COEFF2NEURON",
    101: "SHAPE_SELECT", 102: "DEPTH2SPACE", 103: "WHERE_SQUEEZE_GATHER",
    104: "REVERSE", 105: "BROADCAST_LIKE", 106: "LUT", 107: "MATRIX_BAND_PART",
    108: "ARITH_SHIFT", 109: "CONV3D", 110: "POOL3D", 111: "STRIDECALC",
    112: "INTERLEAVE", 113: "BITWISE", 114: "BINARY_SHIFT", 115: "GRU",
    116: "PYTORCH_LSTM", 117: "MULTI_MASKED_SELECT", 118: "TPU",
    119: "SEQUENCE_GEN", 120: "UPSAMPLEMASK", 121: "QUANT_DIV",
    122: "GROUP_NORM", 123: "ROI_ALIGN", 124: "EMBEDDING_BAG",
    125: "TRIANGULARIZE", 126: "INDEX_PUT",
}

PARAM_START = 0x0F00FFFF


def hi_lo(hi, lo):
    return ((hi & 0xFFFF) << 16) | (lo & 0xFFFF)


# Tensor-move payloads: type -> (name, [(field, struct code)]). Fields named
# "a<<16|b" take a pair (a, b); "pad" fields are zero bytes.
GDMA = {
    0: ("LD_IN_NEURON", [("local_offset", "I"), ("channel<<16|tensor_id", "I"),
                         ("cidx<<16|refer_id", "I"), ("concat_c", "I"),
                         ("dtype", "I"), ("store_mode", "B"), ("pad", "3x"),
                         ("consumer_num", "I")]),
    1: ("ST_OUT_NEURON", [("local_offset", "I"), ("channel<<16|tensor_id", "I"),
                          ("concat_c<<16|c_idx", "I"), ("concat_tensor_id", "I"),
                          ("merge_npu_c", "B"), ("split_c_num", "B"), ("pad", "2x"),
                          ("dtype", "I"), ("store_mode", "B"), ("pad", "3x")]),
    2: ("LD_ITM_NEURON", [("global_offset", "Q"), ("local_offset", "I"),
                          ("channel<<16|tensor_id", "I"), ("cidx<<16|refer_id", "I"),
                          ("concat_c", "I"), ("pad", "16x")]),
    3: ("ST_ITM_NEURON", [("global_offset", "Q"), ("local_offset", "I"),
                          ("channel<<16|tensor_id", "I"), ("concat_c<<16|c_idx", "I"),
                          ("concat_tensor_id", "I"), ("merge_npu_c", "B"),
                          ("split_c_num", "B"), ("pad", "2x"), ("dtype", "I"),
                          ("store_mode", "B"), ("pad", "7x")]),
    4: ("LD_COEFF", [("global_offset", "Q"), ("local_offset", "I"), ("ic<<16|oc", "I"),
                     ("kh<<16|kw", "I"), ("one_time", "B"), ("use_winograd", "B"),
                     ("groups", "B"), ("pad", "x"), ("dtype", "I"), ("pad", "4x"),
                     ("depth", "I"), ("fw_layer_type", "I")]),
    5: ("LD_COEFF_NERUON", [("global_offset", "Q"), ("local_offset", "I"),
                            ("channel<<16|width", "I"), ("pad_h_top<<16|h_step", "I"),
                            ("max_hslice<<16|height", "I"), ("version_and_one_time", "B"),
                            ("n_is_one", "B"), ("pad", "2x"), ("dtype", "I"),
                            ("full_shape_n", "I"), ("tensor_id", "I"), ("store_mode", "B"),
                            ("pad", "3x"), ("consumer_num", "I")]),
    6: ("LD_COEFF_WINOGRAD", [("global_offset", "Q"), ("local_offset", "I"),
                              ("ic<<16|oc", "I"), ("kh_kw", "I"), ("one_time", "B"),
                              ("use_winograd", "B"), ("groups", "B"), ("pad", "x"),
                              ("dtype", "I"), ("double_buffer", "B"), ("pad", "3x"),
                              ("depth", "I"), ("fw_layer_type", "I")]),
    7: ("MV_ITM_NEURON", [("src_global_offset", "Q"), ("dst_global_offset", "Q"),
                          ("channel<<16|tensor_id", "I"), ("concat_c<<16|c_idx", "I"),
                          ("concat_tensor_id", "I"), ("dtype", "I"), ("pad", "8x")]),
    8: ("MV_OUTPUT_NEURON", [("src_global_offset", "Q"), ("channel<<16|tensor_id", "I"),
                             ("concat_c<<16|c_idx", "I"), ("concat_tensor_id", "I"),
                             ("dtype", "I"), ("pad", "8x")]),
    9: ("MV_ITM_EXTEND_NEURON", [("src_global_offset", "Q"), ("dst_global_offset", "Q"),
                                 ("tensor_id", "I"), ("c_idx", "I"), ("concat_tensor_id", "I"),
                                 ("dtype", "I"), ("channel", "I"), ("concat_c", "I"),
                                 ("store_mode", "B"), ("pad", "7x")]),
    10: ("ST_ITM_EXTEND_NEURON", [("global_offset", "Q"), ("local_offset", "I"),
                                  ("channel", "I"), ("tensor_id", "I"), ("concat_c", "I"),
                                  ("c_idx", "I"), ("concat_tensor_id", "I"), ("dtype", "I"),
                                  ("merge_npu_c", "B"), ("split_c_num", "B"),
                                  ("store_mode", "B"), ("pad", "x")]),
    11: ("LD_G2L2", [("global_offset", "Q"), ("l2_offset", "I"), ("tensor_id", "I"),
                     ("tensor_type", "B"), ("pad", "3x"), ("length", "I"), ("dtype", "I"),
                     ("pad", "4x")]),
    12: ("ST_OUTPUT_EXTEND_NEURON", [("local_offset", "I"), ("channel", "I"),
                                     ("tensor_id", "I"), ("concat_c", "I"), ("c_idx", "I"),
                                     ("concat_tensor_id", "I"), ("merge_npu_c", "B"),
                                     ("split_c_num", "B"), ("pad", "2x"), ("dtype", "I"),
                                     ("store_mode", "B"), ("pad", "3x")]),
    13: ("LD_ITM_EXTEND_NEURON", [("global_offset", "Q"), ("local_offset", "I"),
                                  ("channel", "I"), ("tensor_id", "I"), ("cidx", "I"),
                                  ("refer_id", "I"), ("concat_c", "I"), ("dtype", "I"),
                                  ("store_mode", "B"), ("pad", "3x"), ("consumer_num", "I"),
                                  ("pad", "4x")]),
}

GDMA_BYTES = {0: 28, 1: 28, 2: 40, 3: 40, 4: 40, 5: 48, 6: 40, 7: 40, 8: 32, 9: 48,
              10: 40, 11: 32, 12: 36, 13: 48}


def pack_payload(gdma_type, **fields):
    """The payload of one tensor move; absent fields are 0."""
    out = b""
    for name, code in GDMA[gdma_type][1]:
        if name == "pad":
            out += struct.pack("<" + code)
        elif "<<16|" in name:
            hi, lo = name.split("<<16|")
            out += struct.pack("<I", hi_lo(fields.pop(hi, 0), fields.pop(lo, 0)))
        else:
            out += struct.pack("<" + code, fields.pop(name, 0))
    if fields:
        raise KeyError("unknown fields %s for type %d" % (sorted(fields), gdma_type))
    assert len(out) == GDMA_BYTES[gdma_type], (gdma_type, len(out))
    return out


def pack_shape_block(shape):
    entries = list(shape) + [0x01010101] * (8 - len(shape))
    return struct.pack("<i8ii", len(shape), *entries, 0)


def pack_gdma_record(gdma_type, payload, version=2, stage=None, shape_block=None):
    """A tensor-move record with its framing; stage None: no header word."""
    body = struct.pack("<I", gdma_type)
    if version == 2:
        body += struct.pack("<I", PARAM_START)
    body += struct.pack("<I", len(payload)) + payload
    if shape_block is not None:
        body += struct.pack("<I", len(shape_block)) + shape_block
    if stage is None:
        return body
    return struct.pack("<I", (stage << 16) | len(body)) + body


def pack_group_header(timestep_num, input_num, output_num, group_flags, stage_num, max_nslice,
                      splited=0, short_nslice=255):
    return struct.pack("<HHBBBBB3xI", splited, timestep_num, short_nslice, input_num,
                       output_num, group_flags, stage_num, max_nslice)


def pack_input_info(max_hslice, tensor_id, kh, stride_h, down_pad_h, up_pad_h, pool_kh):
    return struct.pack("<6HI", *(v & 0xFFFF for v in (max_hslice, tensor_id, kh, stride_h,
                                                     down_pad_h, up_pad_h)), pool_kh)


class WalkError(Exception):
    pass


class Walker:
    """Reads a stream as the interpreter does. Layer records are read in
    their version-2 form; tensor moves in either version's framing, and the
    QY7104's crop block when asked for."""

    def __init__(self, data, input_num, output_num, version=2, crop_block=False):
        self.d = bytes(data)
        self.pos = 0
        self.input_num = input_num
        self.output_num = output_num
        self.version = version
        self.crop_block = crop_block
        self.events = []

    def word(self):
        if self.pos + 4 > len(self.d):
            raise WalkError("stream ends inside a word at byte %d" % self.pos)
        (v,) = struct.unpack_from("<I", self.d, self.pos)
        self.pos += 4
        return v

    def take(self, n):
        if self.pos + n > len(self.d):
            raise WalkError("record of %d bytes passes the end at byte %d" % (n, self.pos))
        b = self.d[self.pos:self.pos + n]
        self.pos += n
        return b

    def param_start(self):
        w = self.word()
        if w & 0x0FFFFFFF != PARAM_START:
            raise WalkError("Invalid param start 0x%08x at byte %d" % (w, self.pos - 4))
        return w >> 28

    def layer_record(self, local, staged):
        start = self.pos
        header = self.word() if staged else None
        body = self.pos
        fw_type = self.word()
        if fw_type not in FW_QYNET:
            raise WalkError("unknown firmware layer type %d" % fw_type)
        self.param_start()
        length = self.word()
        self.take(length)
        if header is not None and (header & 0xFFFF) != self.pos - body:
            raise WalkError("layer header length %d, record %d" % (header & 0xFFFF,
                                                                   self.pos - body))
        self.events.append(("layer", "local" if local else "global", fw_type,
                            None if header is None else header >> 16, self.pos - start))

    def gdma_record(self, staged):
        header = self.word() if staged else None
        body = self.pos
        gdma_type = self.word()
        if gdma_type not in GDMA:
            raise WalkError("tensor-move type %d" % gdma_type)
        if self.version == 2:
            self.param_start()
        length = self.word()
        if length != GDMA_BYTES[gdma_type]:
            raise WalkError("type %d payload length %d" % (gdma_type, length))
        payload = self.take(length)
        if gdma_type == 5 and struct.unpack_from("<I", payload, 32)[0] != 0:
            if self.word() != 40:
                raise WalkError("shape block length")
            self.take(40)
        if header is not None and (header & 0xFFFF) != self.pos - body:
            raise WalkError("move header length %d, record %d" % (header & 0xFFFF,
                                                                  self.pos - body))
        self.events.append(("move", gdma_type, None if header is None else header >> 16,
                            payload))

    def walk(self):
        self.inputs = [self.word() for _ in range(self.input_num)]
        self.outputs = [self.word() for _ in range(self.output_num)]
        self.groups = []
        for _ in range(self.word()):
            if self.crop_block:
                k = self.word()
                self.take(4 * k)
            hdr = self.take(12)
            splited, ts_num, short_ns, in_num, out_num, flags, stages = struct.unpack(
                "<HHBBBBB3x", hdr)
            nslice = self.word() if flags & 2 else short_ns
            if flags & 1:
                ins = [struct.unpack("<6HI", self.take(16)) for _ in range(in_num)]
            else:
                ins = [self.word() for _ in range(in_num)]
            outs = [self.word() for _ in range(out_num)]
            self.groups.append(dict(timestep_num=ts_num, flags=flags, stages=stages,
                                    nslice=nslice, inputs=ins, outputs=outs))
            if ts_num == 1:
                self.layer_record(False, False)
                continue
            staged = stages > 1
            for _ in range(ts_num):
                for _ in range(self.word()):
                    self.layer_record(True, staged)
                for _ in range(self.word()):
                    self.gdma_record(staged)
        return self.pos


def walk(data, input_num, output_num, **kw):
    """Walks a whole stream; returns the Walker (pos = bytes read)."""
    w = Walker(data, input_num, output_num, **kw)
    w.walk()
    return w


def dynamic_subnets(model, flatc, schema):
    """Yields (subnet record, IR stream) for every dynamic subnet of a model
    file: flatc decodes its FlatBuffer (beside the file), each subnet's
    stream is read at its offset in its net stage's IR."""
    import json
    import os
    import subprocess
    data = open(model, "rb").read()
    header_size, fb_size = struct.unpack_from("<II", data, 4)
    root = model + ".fb"
    open(root, "wb").write(data[header_size:header_size + fb_size])
    subprocess.check_call([flatc, "--json", "--strict-json", "--raw-binary", "--defaults-json",
                           "-o", os.path.dirname(model), schema, "--", root])
    doc = json.load(open(model + ".json"))
    area = data[header_size + fb_size:]
    for net in doc["net"]:
        for stage in net.get("parameter", []):
            ir = stage.get("binary_ir", {"start": 0, "size": 0})
            blob = area[ir["start"]:ir["start"] + ir["size"]]
            for sub in stage.get("sub_net", []):
                if sub["is_dynamic"]:
                    yield sub, blob[sub["ir_offset"]:sub["ir_offset"] + sub["ir_len"]]


# ---- version-2 layer records, for hand-made streams run by the interpreter

def pack_glb_input(kind, tensor_id, dtype, shape, net_io=0, addr=0):
    """A packed global input spec: kind 0 neuron, 1 coefficient, 2 shape."""
    out = struct.pack("<BiiB", kind, tensor_id, dtype, len(shape))
    out += struct.pack("<%di" % len(shape), *shape)
    if kind == 0:
        out += struct.pack("<B", net_io)
    elif kind == 1:
        out += struct.pack("<Q", addr)
    return out


def pack_glb_output(kind, tensor_id, dtype, addr=0, net_io=0):
    out = struct.pack("<BiiQ", kind, tensor_id, dtype, addr)
    if kind == 0:
        out += struct.pack("<B", net_io)
    return out


def pack_loc_input(kind, tensor_id, local_offset, dtype=0, shape=()):
    out = struct.pack("<BiI", kind, tensor_id, local_offset)
    if kind != 0:
        out += struct.pack("<iB", dtype, len(shape)) + struct.pack("<%di" % len(shape), *shape)
    return out


def pack_loc_output(kind, tensor_id, local_offset, dtype, consumer_num):
    return struct.pack("<BiIiB", kind, tensor_id, local_offset, dtype, consumer_num)


def pack_layer_record(fw_type, inputs, outputs, param, stage=None, version=0,
                      param_start=None):
    """A version-2 layer record: inputs and outputs are packed specs; stage
    None writes no header word."""
    lists = struct.pack("<i", len(inputs)) + b"".join(inputs)
    lists += struct.pack("<i", len(outputs)) + b"".join(outputs)
    start = PARAM_START | (version << 28) if param_start is None else param_start
    body = struct.pack("<III", fw_type, start, len(lists) + len(param)) + lists + param
    if stage is None:
        return body
    return struct.pack("<I", (stage << 16) | len(body)) + body


def pack_stream(input_ids, output_ids, groups):
    """The stream: head, group count, then each group's packed bytes."""
    out = struct.pack("<%dI" % len(input_ids), *input_ids)
    out += struct.pack("<%dI" % len(output_ids), *output_ids)
    return out + struct.pack("<I", len(groups)) + b"".join(groups)


def pack_group(header, inputs, output_words, body):
    """header: pack_group_header bytes; inputs: id words or input-info records."""
    ins = b"".join(i if isinstance(i, bytes) else struct.pack("<I", i) for i in inputs)
    return header + ins + struct.pack("<%dI" % len(output_words), *output_words) + body


def pack_time_step(layer_records, move_records):
    return (struct.pack("<I", len(layer_records)) + b"".join(layer_records) +
            struct.pack("<I", len(move_records)) + b"".join(move_records))


def simulate_pipeline(n, nslice, stages, steps, h_slices=1):
    """The walker's loop over batch and height slices: for every record of
    steps (a list per time step of (kind, stage) pairs) the iterations it
    runs in, as (iteration, kind, stage, first_slice) in run order."""
    events = []
    i = d = 0
    draining = False
    batch = 0
    h = 0
    while batch < n or draining:
        for step in steps:
            for kind, s in step:
                if s > i or (draining and s < d):
                    continue
                events.append((i, kind, s, 1 if (kind == "move" and i == s) else 0))
        i += 1
        if draining:
            d += 1
            draining = d < stages
            continue
        h += 1
        if h < h_slices:
            continue
        h = 0
        batch += nslice
        if batch < n:
            continue
        if stages > 1:
            draining = True
            d = 1
    return events


# ---- version-1 global layer records (QY7102, QY7104, QY5180)
#
# Per firmware type: (N, fields), a field being (offset, struct format, name);
# bytes a layout does not name are 0. Values of several bytes ("geo") are
# given as lists. Written from the record layouts, not from the compiler.

def _u8s(off, names):
    return [(off + k, "B", n) for k, n in enumerate(names)]


_GEO8 = ["dh", "dw", "pad_h", "pad_h_after", "pad_w", "pad_w_after", "stride_h", "stride_w"]

V1_GLB = {
    0: (120, [(0, "I", "ic_oc"), (4, "I", "concat_c"), (8, "I", "groups"), (12, "I", "kh_kw")] +
        _u8s(16, _GEO8) +
        [(24, "B", "using_bias"), (25, "B", "if_relu"), (28, "f", "relu_upper_limit"),
         (32, "B", "use_winograd"), (44, "B", "rshift_num"), (45, "B", "in_sign"),
         (46, "B", "weight_sign"), (47, "B", "bias_sign"), (60, "I", "weight_is_tensor"),
         (80, "I", "scale_axis"), (84, "I", "scale_axis_num"), (88, "I", "if_scale_bias"),
         (92, "I", "if_batchnorm"), (96, "I", "if_scale"), (116, "B", "is_tf_same_pad")]),
    22: (48, [(0, "I", "ic_oc"), (4, "I", "groups"), (8, "I", "kh_kw")] + _u8s(12, _GEO8) +
         [(20, "B", "using_bias"), (21, "B", "if_relu"), (22, "B", "rshift_num"),
          (23, "B", "in_sign"), (24, "B", "weight_sign"), (25, "B", "bias_sign"),
          (28, "f", "relu_upper_limit"), (32, "B", "output_padding_h"),
          (33, "B", "output_padding_w"), (36, "I", "out_dtype"), (44, "I", "one")]),
    109: (100, [(0, "I", "ic"), (4, "I", "oc")] + [(8 + 4 * k, "I", "w%d" % k) for k in range(19)] +
          [(84, "B", "using_bias"), (85, "B", "with_eltwise_add"), (86, "B", "if_relu"),
           (88, "f", "relu_upper_limit"), (92, "B", "input_sign"), (93, "B", "output_sign"),
           (94, "B", "weight_sign"), (95, "B", "bias_sign"), (96, "I", "rshift_num")]),
    1: (28, [(0, "I", "ic"), (4, "I", "kh_kw"), (8, "B", "up_pad_h"), (9, "B", "down_pad_h"),
             (10, "B", "left_pad_w"), (11, "B", "right_pad_w"), (12, "B", "stride_h"),
             (13, "B", "stride_w"), (14, "B", "is_avg_pool"), (15, "B", "avg_pooling_mode"),
             (16, "I", "if_relu"), (20, "f", "relu_upper_limit"), (24, "B", "in_sign"),
             (25, "B", "out_sign"), (26, "B", "is_global_pool"), (27, "B", "out_ceil_mode")]),
    25: (28, [(0, "I", "ic"), (4, "H", "kh"), (8, "H", "kw")] +
         _u8s(12, ["up_pad_h", "down_pad_h", "left_pad_w", "right_pad_w", "stride_h", "stride_w",
                   "is_avg_pool", "if_relu", "in_sign", "out_sign"]) +
         [(24, "f", "relu_upper_limit")]),
    110: (96, [(4 * k, "I", n) for k, n in enumerate(
        ["kt", "kh", "kw", "pad_t", "pad_t_after", "pad_h", "pad_h_after", "pad_w", "pad_w_after",
         "stride_t", "stride_h", "stride_w"])] +
          _u8s(48, ["is_avg_pool", "avg_pooling_mode", "is_global_pool", "out_ceil_mode",
                    "if_relu"]) +
          [(56, "f", "relu_upper_limit"), (64, "Q", "scratch1"), (84, "B", "opd0_sign"),
           (87, "B", "res0_sign")]),
    64: (8, [(0, "I", "pooled_h"), (4, "I", "pooled_w")]),
    66: (12, [(0, "I", "size")]),
    120: (4, [(0, "I", "size")]),
    20: (56, [(0, "B", "shape_is_fixed"), (1, "B", "shape_dims"), (2, "B", "platform_sp")] +
         [(4 + 4 * k, "i", "shape%d" % k) for k in range(8)] +
         [(36, "I", "pad_bag"), (40, "I", "pad_end"), (44, "I", "in_sign"),
          (48, "I", "align_corners"), (52, "I", "half_pixel_centers")]),
    2: (28, [(0, "I", "ic"), (4, "f", "alpha"), (8, "f", "beta"), (12, "f", "k"),
             (16, "B", "size"), (17, "B", "in_sign"), (20, "f", "scale_in"),
             (24, "f", "scale_out")]),
    3: (64, [(0, "I", "input_neuron_num"), (4, "I", "output_neuron_num"), (8, "B", "transpose"),
             (9, "B", "using_bias"), (10, "B", "if_activated"), (12, "I", "active_type"),
             (16, "B", "channel_shared"), (20, "f", "shared_slope"), (24, "B", "rshift_num"),
             (25, "B", "in_sign"), (26, "B", "weight_sign"), (27, "B", "bias_sign"),
             (32, "f", "relu_upper_limit"), (36, "I", "out_dims"), (40, "B", "has_scale"),
             (41, "B", "asymmetric"), (42, "B", "bias_fp32"), (44, "f", "scale"),
             (48, "h", "neg_right_zero_point"), (50, "h", "out_zero_point"),
             (52, "I", "weight_is_datatensor"), (56, "B", "one"), (57, "B", "output_form"),
             (58, "B", "out_sign"), (60, "f", "fp_scale")]),
    65: (88, [(0, "I", "in0_is_coeff")] + [(4 + 4 * k, "i", "in0_shape%d" % k) for k in range(8)] +
         [(36, "I", "in0_dims"), (40, "I", "in1_is_coeff")] +
         [(44 + 4 * k, "i", "in1_shape%d" % k) for k in range(8)] +
         [(76, "I", "in1_dims"), (80, "I", "if_relu"), (84, "f", "relu_upper_limit")]),
    12: (48, [(4 * k, "I", n) for k, n in enumerate(
        ["input_n", "seq_len", "input_dim", "input_static_dim", "output_dim", "user_define_cont",
         "with_input_static", "expose_hidden"])] + [(32, "Q", "scratch1"), (40, "Q", "scratch2")]),
    115: (24, [(0, "I", "bias"), (4, "I", "bidirection"), (8, "I", "batch_first"),
               (12, "I", "num_layers"), (16, "Q", "scratch1")]),
    56: (4, [(0, "i", "padding_idx")]),
    118: (40, [(0, "I", "in_num"), (4, "I", "out_num"), (8, "I", "param_size"),
               (16, "Q", "scratch1"), (24, "Q", "scratch_size1"), (32, "I", "op_type")]),
    8: (52, [(0, "I", "ic"), (4, "f", "scale_ma"), (8, "f", "eps"), (12, "B", "in_sign"),
             (13, "B", "mean_sign"), (14, "B", "in2_sign"), (15, "B", "if_relu"),
             (16, "f", "relu_upper_limit"), (36, "I", "scale_axis"), (40, "I", "scale_axis_num"),
             (44, "I", "if_scale"), (48, "I", "scale_bias")]),
    9: (32, [(0, "I", "ic"), (4, "I", "shape_axis"), (8, "I", "shape_axis_num"),
             (12, "B", "using_bias"), (13, "B", "if_relu"), (16, "f", "relu_upper_limit"),
             (20, "B", "in_sign"), (21, "B", "in1_sign"), (22, "B", "in2_sign")]),
    14: (24, [(0, "I", "ic"), (4, "f", "eps"), (8, "f", "scale_val"), (12, "B", "across_spatial"),
              (13, "B", "channel_shared"), (14, "B", "if_relu"), (16, "f", "relu_upper_limit"),
              (20, "B", "in_sign"), (21, "B", "out_sign")]),
    122: (16, [(0, "I", "group_num"), (4, "I", "affine"), (8, "f", "eps")]),
    19: (24, [(0, "I", "softmax_dim"), (4, "f", "scale_val"), (8, "Q", "scratch1"),
              (16, "B", "log")]),
    11: (20, [(0, "I", "ic"), (4, "f", "shared_slope"), (8, "B", "channel_shared"),
              (9, "B", "rshift_bit"), (12, "f", "relu_upper_limit"), (16, "B", "in_sign"),
              (17, "B", "out_sign"), (18, "B", "slope_sign")]),
    35: (28, [(0, "I", "ic"), (4, "I", "active_type"), (8, "I", "if_relu"),
              (12, "f", "relu_upper_limit"), (16, "f", "input_scale_back2float"),
              (20, "f", "output_scale_back2float"), (24, "B", "in_sign"), (25, "B", "out_sign")]),
    34: (20, [(0, "B", "if_relu"), (4, "f", "relu_upper_limit"), (8, "I", "in_rshift_num"),
              (12, "I", "bottom_coeff"), (16, "B", "in_sign"), (17, "B", "in1_sign")]),
    24: (16, [(0, "I", "ic"), (4, "I", "mulvalue"), (8, "I", "mulshiftnum"), (12, "B", "in_sign"),
              (13, "B", "out_sign")]),
    106: (40, [(0, "B", "index_dim"), (1, "B", "index_is_coeff"), (2, "B", "lut_is_coeff"),
               (3, "B", "stmode_dtype")] + [(4 + 4 * k, "i", "index_shape%d" % k)
                                            for k in range(8)] + [(36, "I", "dtype")]),
    74: (20, [(0, "I", "src_type"), (4, "I", "dst_type"), (8, "I", "src_stmode"),
              (12, "I", "dst_stmode"), (16, "I", "round_mode")]),
    10: (32, [(0, "I", "ic"), (4, "B", "op_code"), (5, "B", "in_num"), (6, "B", "if_relu")] +
         [(7 + k, "B", "sign%d" % k) for k in range(10)] +
         [(17 + k, "B", "rshift%d" % k) for k in range(10)] + [(28, "f", "relu_upper_limit")]),
    33: (20, [(0, "I", "binary_op"), (4, "B", "a_is_coeff"), (5, "B", "b_is_coeff"),
              (6, "B", "if_relu"), (8, "f", "relu_upper_limit")] +
         _u8s(12, ["arr0_0", "arr0_1", "arr1_0", "arr1_1", "code0", "code1"])),
    31: (96, [(0, "B", "in0_dims"), (1, "B", "in0_is_coeff"), (2, "B", "in1_dims"),
              (3, "B", "in1_is_coeff"), (4, "I", "binary_op"), (8, "B", "if_relu")] +
         [(12 + 4 * k, "i", "in0_shape%d" % k) for k in range(8)] +
         [(44 + 4 * k, "i", "in1_shape%d" % k) for k in range(8)] +
         [(76, "f", "relu_upper_limit"), (80, "Q", "scratch1")] +
         _u8s(88, ["arr0_0", "arr0_1", "arr1_0", "arr1_1", "code0", "code1"])),
    32: (24, [(0, "f", "b_value"), (4, "I", "binary_op"), (8, "B", "inversed"), (9, "B", "if_relu"),
              (12, "f", "relu_upper_limit")] +
         _u8s(16, ["arr0_0", "arr0_1", "arr1_0", "arr1_1", "in_sign"])),
    29: (24, [(0, "f", "s0_value"), (4, "f", "s1_value"), (8, "B", "s0_is_const"),
              (9, "B", "s1_is_const"), (10, "B", "if_relu"), (12, "f", "relu_upper_limit")] +
         _u8s(16, ["scalea", "nshifta", "scaleb", "nshiftb"])),
    108: (64, [(0, "I", "in_sign"), (4, "I", "shift_type"), (8, "I", "shift_num"),
               (12, "I", "shift_mode"), (16, "I", "shift_is_const"), (20, "I", "is_num_neuron")] +
          [(24 + 4 * k, "i", "in1_shape%d" % k) for k in range(8)] +
          [(56, "I", "in1_dtype"), (60, "I", "round_rshift_outdtype")]),
    114: (84, _u8s(0, ["b_is_const", "a_is_coeff", "b_is_coeff"]) + [(3, "b", "rshift_num")] +
          _u8s(4, ["in0_dtype", "b_dtype", "out0_dtype", "inversed"]) +
          [(8, "I", "binary_op"), (12, "I", "b_const_val")] +
          [(16 + 4 * k, "i", "a_shape%d" % k) for k in range(8)] +
          [(48 + 4 * k, "i", "b_shape%d" % k) for k in range(8)]),
    113: (12, [(0, "I", "if_const"), (4, "I", "b_value"), (8, "I", "bitwise_op")]),
    30: (8, [(0, "I", "reduce_method"), (4, "I", "reduce_w")]),
    50: (40, [(0, "B", "keep_dims"), (1, "B", "one"), (2, "H", "axis_num"),
              (4, "I", "reduce_method")] + [(8 + k, "B", "axis%d" % k) for k in range(8)] +
         [(16, "Q", "scratch1"), (24, "I", "in_sign"), (28, "f", "bottom_scale"),
          (32, "f", "top_scale")]),
    27: (40, [(0, "I", "ic"), (4, "I", "axis"), (8, "I", "method"), (12, "B", "in_sign"),
              (16, "Q", "scratch1"), (24, "Q", "scratch2"), (32, "I", "is_index_int32")]),
    57: (16, [(0, "I", "k"), (4, "B", "dim"), (5, "B", "has_k_input"), (6, "B", "descending"),
              (8, "Q", "scratch1")]),
    95: (24, [(0, "I", "dim"), (4, "I", "is_argsort"), (8, "I", "stable"), (12, "I", "descending"),
              (16, "Q", "scratch1")]),
    58: (1, [(0, "B", "dim")]),
}
V1_GLB[116] = V1_GLB[115]  # PyTorch LSTM: the GRU's layout
V1_GLB[6] = V1_GLB[11]  # a ReLU record is written as a PReLU one


def pack_v1_block(fw_type, **fields):
    """The parameter block of a version-1 global firmware type."""
    n, layout = V1_GLB[fw_type]
    names = {name for _, _, name in layout}
    unknown = set(fields) - names
    if unknown:
        raise KeyError("fw type %d has no field %s" % (fw_type, sorted(unknown)))
    block = bytearray(n)
    for off, fmt, name in layout:
        if name in fields:
            struct.pack_into("<" + fmt, block, off, fields[name])
    return bytes(block)


def pack_v1_entry(form, tensor_id=0, addr=0, is_io=0, coeff=None):
    """One global tensor entry: 'full' (neuron), 'addr' (bare address of a
    coefficient), 'id' (shape or flow tensor), 'ta' (tensor array);
    coeff adds the eltwise coefficient after the id."""
    if form == "addr":
        return struct.pack("<Q", addr)
    if form == "id":
        return struct.pack("<I", tensor_id)
    if form == "ta":
        return struct.pack("<IQ", tensor_id, addr)
    out = struct.pack("<II", is_io, tensor_id)
    if coeff is not None:
        out += struct.pack("<f", coeff)
    if is_io == 0:
        out += struct.pack("<Q", addr)
    return out


def pack_v1_glb_record(fw_type, block, entries, qy7104=False, data_size=0, in_mode=0,
                       out_mode=0, extra=None, extra_type=0):
    """Type word, the QY7104's data-size and store-mode words, N, the block,
    the optional extra block, then the entries (packed bytes)."""
    out = struct.pack("<I", fw_type)
    if qy7104:
        out += struct.pack("<III", data_size, in_mode, out_mode)
    out += struct.pack("<I", V1_GLB[fw_type][0]) + block
    if extra is not None:
        out += struct.pack("<I", extra_type << 24 | len(extra)) + extra
    return out + b"".join(entries)


def split_v1_single_group(data, input_num, output_num, crop_block):
    """A stream of one single-layer group and no io ids: (header, input ids,
    output words, record bytes)."""
    pos = 0
    (count,) = struct.unpack_from("<I", data, pos)
    pos += 4
    if count != 1:
        raise WalkError("group count %d" % count)
    if crop_block:
        (crops,) = struct.unpack_from("<I", data, pos)
        pos += 4 + 4 * crops
    header = data[pos:pos + 16]
    pos += 16
    ins = struct.unpack_from("<%dI" % input_num, data, pos)
    pos += 4 * input_num
    outs = struct.unpack_from("<%dI" % output_num, data, pos)
    pos += 4 * output_num
    return header, ins, outs, data[pos:]

# Data movement, shape, tensor-array and detection types.
_I8 = lambda off, name: [(off + 4 * k, "i", "%s%d" % (name, k)) for k in range(8)]
V1_GLB.update({
    7: (36, [(0, "B", "input_num"), (1, "B", "base_dims"), (2, "B", "concat_axis")] +
        _I8(4, "base_shape")),
    23: (44, [(4 * k, "i", n) for k, n in enumerate(
        ["word", "in_n", "in_c", "out_n", "out_c", "out_h", "out_w", "off_n", "off_c", "off_h",
         "off_w"])]),
    13: (16, _u8s(0, ["order0", "order1", "order2", "order3"])),
    37: (56, [(0, "i", "axis")] + [(4 + 4 * k, "i", "split_size%d" % k) for k in range(8)] +
         [(36, "i", "split_num"), (40, "Q", "scratch1"), (48, "I", "in_num")]),
    51: (144, [(0, "I", "begin_mask"), (4, "I", "end_mask")] + _I8(8, "begin") + _I8(40, "end") +
         _I8(72, "stride") + [(104, "I", "num"), (108, "I", "shrink_axis_mask"),
                              (112, "I", "new_axis_mask"), (116, "I", "ellipsis_mask"),
                              (120, "Q", "scratch1"), (128, "Q", "scratch1_past"),
                              (136, "B", "multi_in")]),
    77: (0, []),
    78: (0, []),
    39: (44, [(0, "I", "dims")] + _I8(4, "shape") + [(36, "I", "one"), (40, "I", "size_code")]),
    79: (56, [(0, "I", "dtype")] + _I8(4, "elem_shape") +
         [(36, "I", "elem_dims"), (40, "I", "clear_after_read"), (44, "I", "dynamic_size"),
          (48, "I", "elem_identical"), (52, "I", "ta_global_size")]),
    80: (48, [(0, "I", "writes"), (4, "I", "is_coeff"), (8, "I", "dims")] + _I8(12, "shape") +
         [(44, "I", "size_code")]),
    81: (0, []),
    97: (24, [(0, "f", "iou_threshold"), (4, "f", "score_threshold"), (8, "I", "in_num"),
              (16, "Q", "scratch1")]),
    75: (20, [(4 * k, "i", n) for k, n in enumerate(
        ["n", "classes", "coords", "background", "softmax"])]),
    76: (44, [(4 * k, "i", n) for k, n in enumerate(
        ["num_classes", "share_location", "background_label_id", "code_type",
         "variance_encoded_in_target", "keep_top_k"])] +
         [(24, "f", "confidence_threshold"), (28, "f", "nms_threshold"), (32, "f", "eta"),
          (36, "i", "top_k"), (40, "i", "onnx_nms")]),
    117: (96, [(4 * k, "I", "dtype_bytes%d" % k) for k in range(8)] +
          [(32 + 4 * k, "I", "store_mode%d" % k) for k in range(8)] +
          [(64, "I", "mask_dtype_bytes"), (68, "I", "mask_store_mode"), (72, "Q", "scratch1"),
           (80, "Q", "scratch2"), (88, "B", "bcast_from_begin"), (92, "I", "multi_num")]),
})


_V1_ENTRY_BYTES = {"full": 16, "io": 8, "addr": 8, "id": 4, "ta": 12}


def walk_v1_glb_group(data, pos, fw, forms, extra, crop_block):
    """Walks one single-layer group of a version-1 stream from `pos` (its
    crop word when crop_block): the header, its inputs and outputs and the
    global record of firmware type fw, whose entries are sized from the
    forms and block from V1_GLB. Returns (end, header, input words, output
    words)."""

    def word():
        nonlocal pos
        if pos + 4 > len(data):
            raise WalkError("stream ends inside a word at %d" % pos)
        (v,) = struct.unpack_from("<I", data, pos)
        pos += 4
        return v

    if crop_block and word() != 0:
        raise WalkError("crop word at %d is not 0" % (pos - 4))
    header = data[pos:pos + 16]
    pos += 16
    if header[:4] != bytes([0, 0, 1, 0]):
        raise WalkError("not a single-layer group header at %d" % (pos - 16))
    ins = [word() for _ in range(header[5])]
    outs = [word() for _ in range(header[6])]
    got = word()
    if got != fw:
        raise WalkError("fw type %d, want %d" % (got, fw))
    if crop_block:
        pos += 12
    n = word()
    if n != V1_GLB[fw][0]:
        raise WalkError("fw type %d: N %d, want %d" % (fw, n, V1_GLB[fw][0]))
    pos += n
    if extra is not None:
        head = word()
        if head & 0xFFFFFF != extra:
            raise WalkError("extra length %d, want %d" % (head & 0xFFFFFF, extra))
        pos += extra
    pos += sum(_V1_ENTRY_BYTES[f] for f in forms)
    if pos > len(data):
        raise WalkError("record of fw type %d runs past the end" % fw)
    return pos, header, ins, outs


def walk_v1(data, input_num, output_num, groups, crop_block):
    """Walks a version-1 stream of single-layer groups to its last byte.
    groups: per group (fw type, entry forms, extra length or None); the
    record's entries are sized from the forms, its block from V1_GLB.
    Returns the firmware types seen; raises WalkError on any mismatch."""
    pos = 4 * (input_num + output_num)
    if pos + 4 > len(data) or struct.unpack_from("<I", data, pos)[0] != len(groups):
        raise WalkError("group count")
    pos += 4
    seen = []
    for fw, forms, extra in groups:
        pos = walk_v1_glb_group(data, pos, fw, forms, extra, crop_block)[0]
        seen.append(fw)
    if pos != len(data):
        raise WalkError("walk ends at %d of %d bytes" % (pos, len(data)))
    return seen
V1_GLB.update({
    26: (72, [(0, "I", "ic"), (4, "f", "pad_val"), (8, "I", "pad_mode")] +
         [(12 + 4 * k, "i", "pad%d" % k) for k in range(8)] +
         [(48, "Q", "scratch1"), (56, "Q", "scratch2"), (64, "B", "multi_in")]),
    18: (56, [(0, "B", "new_dims")] + _I8(4, "new_shape") +
         [(36, "I", "bottom_n"), (40, "I", "bottom_c"), (44, "i", "bottom_tensor_id"),
          (48, "Q", "scratch1")]),
    104: (4, [(0, "i", "axis")]),
    98: (16, [(0, "Q", "scratch1"), (8, "I", "slice_mask")]),
    28: (88, _u8s(0, ["coeff_is_fixed", "input_is_coeff", "type", "input_dims"]) +
         _I8(4, "input_shape") + _I8(36, "tile_coeff") + [(72, "Q", "scratch1")]),
    49: (24, [(k, "B", "order%d" % k) for k in range(8)] + [(8, "Q", "scratch1"),
                                                           (16, "B", "multi_in")]),
    102: (24, [(0, "Q", "scratch1"), (8, "i", "block_h"), (12, "i", "block_w"),
               (16, "B", "in_is_nchw"), (17, "B", "is_inversed"), (18, "B", "out_bits")]),
    15: (24, [(0, "i", "stride"), (4, "i", "reverse"), (8, "i", "out_split_c"),
              (12, "i", "out_merge_c"), (16, "Q", "scratch1")]),
    47: (16, [(0, "I", "pad_mode"), (4, "f", "pad_val"), (8, "Q", "scratch1")]),
    46: (12, [(k, "B", "axis%d" % k) for k in range(8)] + [(8, "I", "axis_num")]),
    112: (4, _u8s(0, ["axis", "step", "a_is_coeff", "b_is_coeff"])),
    61: (12, [(0, "I", "value"), (4, "I", "type_len"), (8, "I", "size_code")]),
    96: (24, [(0, "i", "dim"), (8, "Q", "scratch1"), (16, "I", "index_is_coeff"),
              (20, "I", "index_num")]),
    94: (40, [(0, "I", "input_dtype_bytes"), (4, "I", "input_store_mode"),
              (8, "I", "mask_dtype_bytes"), (12, "I", "mask_store_mode"), (16, "Q", "scratch1"),
              (24, "Q", "scratch2"), (32, "B", "bcast_from_begin")]),
    92: (16, [(0, "I", "dims"), (8, "Q", "scratch1")]),
    38: (4, [(0, "I", "input_is_shape")]),
    91: (4, [(0, "I", "input_is_shape")]),
    42: (8, [(0, "I", "num_inputs"), (4, "i", "axis")]),
    59: (4, [(0, "I", "input_num")]),
    71: (8, [(0, "I", "dst_type"), (4, "I", "one")]),
    54: (0, []),
    86: (0, []),
    119: (0, []),
    16: (236, [(0, "I", "dims")] + [(4 + 4 * k, "i", "nchw%d" % k) for k in range(4)] +
         [(36 + 4 * k, "f", "min%d" % k) for k in range(8)] + [(68, "I", "min_num")] +
         [(72 + 4 * k, "f", "max%d" % k) for k in range(8)] + [(104, "I", "max_num")] +
         [(108 + 4 * k, "f", "ar%d" % k) for k in range(8)] + [(140, "I", "ar_num")] +
         [(144 + 4 * k, "f", "var%d" % k) for k in range(8)] + [(176, "I", "var_num")] +
         [(180, "I", "num_priors"), (184, "I", "img_w"), (188, "I", "img_h"),
          (192, "f", "step_w"), (196, "f", "step_h"), (200, "f", "offset"), (204, "f", "thTop"),
          (208, "I", "b0w"), (212, "I", "b0h"), (216, "I", "b1w"), (220, "I", "b1h"),
          (224, "I", "dim"), (228, "B", "has_dim"), (229, "B", "flip"), (230, "B", "clip"),
          (232, "I", "one")]),
    21: (56, [(0, "I", "ch"), (4, "i", "feat_stride_"), (8, "i", "base_size_"),
              (12, "i", "min_size_"), (16, "i", "pre_nms_topN_"), (20, "i", "post_nms_topN_"),
              (24, "f", "nms_thresh_"), (28, "f", "score_thresh_"), (32, "f", "scale_val_"),
              (40, "Q", "scratch1"), (48, "Q", "reserved_addr")]),
    60: (20, [(0, "I", "pooled_h"), (4, "I", "pooled_w"), (8, "f", "spatial_scale"),
              (12, "I", "last"), (16, "I", "in_sign")]),
    87: (20, [(0, "I", "output_dim"), (4, "I", "group_size"), (8, "f", "spatial_scale"),
              (12, "I", "roi_num"), (16, "I", "in_sign")]),
    85: V1_GLB[80],
})
V1_GLB.update({
    52: (40, _u8s(0, ["block_is_dynamic", "pad_is_dynamic"]) +
         [(4, "i", "block_h"), (8, "i", "block_w")] +
         [(12 + 4 * k, "i", "pad%d" % k) for k in range(4)] + [(32, "Q", "scratch1")]),
    53: (40, _u8s(0, ["block_is_dynamic", "crop_is_dynamic"]) +
         [(4, "i", "block_h"), (8, "i", "block_w")] +
         [(12 + 4 * k, "i", "crop%d" % k) for k in range(4)] + [(32, "Q", "scratch1")]),
    62: (32, _I8(0, "crop")),
    48: (0, []),
    63: (76, _I8(0, "axis") + [(32, "I", "axis_num"), (36, "I", "is_coeff"), (40, "I", "dims")] +
         _I8(44, "shape")),
    55: (88, [(0, "B", "input_is_coeff"), (1, "B", "input_dims")] + _I8(4, "input_shape") +
         [(36, "I", "output_shape_is_fixed")] + _I8(40, "output_shape") +
         [(72, "I", "output_dim"), (80, "Q", "scratch1")]),
    45: (48, [(0, "i", "axis"), (4, "i", "ndims"), (8, "I", "is_coeff")] + _I8(12, "shape") +
         [(44, "I", "dims")]),
    105: (32, [(0, "I", "num")] + [(4 + k, "B", "lhs%d" % k) for k in range(8)] +
          [(12 + k, "B", "rhs%d" % k) for k in range(8)] + [(24, "Q", "scratch1")]),
    107: (8, [(0, "i", "lower"), (4, "i", "upper")]),
    100: (40, _I8(0, "shape") + [(32, "I", "dims"), (36, "I", "dtype")]),
    111: (180, [(0, "I", "op_code")] + _u8s(4, ["a_has_data", "b_has_data", "a_is_const",
                                                "b_is_const"]) +
          [(8, "f", "const_val"), (12, "f", "const_val2")] + _I8(16, "offset") +
          _I8(48, "a_stride") + _I8(80, "a_shape") + _I8(112, "b_shape") +
          _u8s(144, ["if_relu", "a_dtype", "b_dtype", "out_dtype"]) + _I8(148, "b_stride")),
    92: (16, [(0, "I", "dims"), (8, "Q", "scratch1")]),
    103: (128, [(4 * k, "I", "dtype_bytes%d" % k) for k in range(8)] +
          [(32 + 4 * k, "I", "store_mode%d" % k) for k in range(8)] +
          [(64, "I", "mask_dtype_bytes"), (68, "I", "mask_store_mode"), (72, "Q", "scratch1"),
           (80, "Q", "scratch2"), (88, "B", "bcast_from_begin"), (92, "I", "input_num")] +
          _I8(96, "axes")),
    40: (4, [(0, "I", "binary_op")]),
    41: (128, _u8s(0, ["begin", "end", "step"]) + _I8(4, "begin_index") + _I8(36, "end_index") +
         _I8(68, "stride") + [(100, "I", "num"), (104, "I", "begin_mask"), (108, "I", "end_mask"),
                              (112, "I", "shrink_axis_mask"), (116, "I", "new_axis_mask"),
                              (120, "I", "ellipsis_mask"), (124, "I", "multi_in")]),
    43: (0, []),
    44: (8, [(k, "B", "order%d" % k) for k in range(8)]),
    67: (0, []),
    68: (36, _I8(0, "tile_coeff") + [(32, "I", "multi_in")]),
    69: (4, [(0, "i", "axis")]),
    70: (8, [(0, "i", "axis"), (4, "i", "ndims")]),
    72: (0, []),
    73: (44, [(0, "I", "keep_dims"), (4, "I", "reduce_method"), (8, "I", "axis_num")] +
         _I8(12, "axis_list")),
    88: (4, [(0, "I", "method")]),
    89: (40, [(0, "i", "axis")] + _I8(4, "split_size") + [(36, "I", "split_num")]),
    90: V1_GLB[46],
    99: (4, [(0, "I", "slice_mask")]),
    101: (12, [(0, "f", "s0_value"), (4, "f", "s1_value"), (8, "B", "s0_is_const"),
               (9, "B", "s1_is_const")]),
    82: (0, []),
    83: V1_GLB[80],
    84: (0, []),
    93: (160, [(0, "I", "input_num"), (4, "I", "num_classes"), (8, "I", "num_boxes"),
               (12, "I", "mask_group_size"), (16, "I", "keep_top_k"),
               (20, "f", "confidence_threshold"), (24, "f", "nms_threshold")] +
         [(28 + 4 * k, "f", "bias%d" % k) for k in range(18)] +
         [(100 + 4 * k, "f", "anchor_scale%d" % k) for k in range(3)] +
         [(112 + 4 * k, "f", "mask%d" % k) for k in range(9)] +
         [(148, "I", "yolo_box_flag"), (152, "I", "clip_bbox"), (156, "f", "scale")]),
})


# ---- version-1 local layer records (multi-layer groups)
# Per firmware type: (N, fields), written from the local record layouts.
V1_LOC = {
    0: (120, [(0, "I", "ic_oc"), (4, "I", "concat_c"), (8, "I", "groups"), (12, "I", "kh_kw")] +
        _u8s(16, _GEO8) +
        [(24, "B", "using_bias"), (25, "B", "if_relu"), (28, "f", "relu_upper_limit"),
         (32, "B", "use_winograd"), (36, "I", "concat_c_offset"), (40, "I", "out_id"),
         (44, "B", "rshift_num"), (45, "B", "input_sign"), (46, "B", "weight_sign"),
         (47, "B", "bias_sign"), (48, "B", "output_sign"), (49, "B", "if_mulshift"),
         (52, "I", "mul_val"), (56, "I", "common_rshift_num"), (80, "I", "scale_axis"),
         (84, "I", "scale_axis_num"), (88, "I", "if_scale_bias"), (92, "I", "if_batchnorm"),
         (96, "I", "if_scale"), (100, "I", "weight_dbuf"), (104, "Q", "weight_addr"),
         (112, "I", "work_offset")]),
    22: (48, [(0, "I", "ic_oc"), (4, "I", "groups"), (8, "I", "kh_kw")] + _u8s(12, _GEO8) +
         [(20, "B", "using_bias"), (21, "B", "if_relu"), (22, "B", "rshift_num"),
          (23, "B", "input_sign"), (24, "B", "weight_sign"), (25, "B", "bias_sign"),
          (28, "f", "relu_upper_limit"), (32, "B", "output_padding_h"),
          (33, "B", "output_padding_w"), (36, "I", "out_dtype"), (40, "I", "work_offset"),
          (44, "I", "one")]),
    109: (100, [(0, "I", "ic"), (4, "I", "oc")] + [(8 + 4 * k, "I", n) for k, n in enumerate(
        ["groups", "kt", "kh", "kw", "dt", "dh", "dw", "pad_t", "pad_t_after", "pad_h",
         "pad_h_after", "pad_w", "pad_w_after", "stride_t", "stride_h", "stride_w", "method",
         "scale_axis", "scale_axis_num"])] +
          [(84, "B", "using_bias"), (85, "B", "with_eltwise_add"), (86, "B", "if_relu"),
           (88, "f", "relu_upper_limit"), (92, "B", "input_sign"), (93, "B", "output_sign"),
           (94, "B", "weight_sign"), (95, "B", "bias_sign"), (96, "I", "rshift_num")]),
    1: (28, [(0, "I", "ic"), (4, "I", "kh_kw")] +
        _u8s(8, ["up_pad_h", "down_pad_h", "left_pad_w", "right_pad_w", "stride_h", "stride_w",
                 "is_avg_pool", "avg_pooling_mode", "if_relu"]) +
        [(20, "f", "relu_upper_limit"), (24, "B", "input_sign"), (26, "B", "is_global_pool"),
         (27, "B", "out_ceil_mode")]),
    25: (28, [(0, "I", "ic"), (4, "I", "kh"), (8, "I", "kw")] +
         _u8s(12, ["up_pad_h", "down_pad_h", "left_pad_w", "right_pad_w", "stride_h", "stride_w",
                   "is_avg_pool", "if_relu", "input_sign"]) +
         [(22, "B", "is_global_pool"), (24, "f", "relu_upper_limit")]),
    110: (96, [(4 * k, "I", n) for k, n in enumerate(
        ["kt", "kh", "kw", "pad_t", "pad_t_after", "pad_h", "pad_h_after", "pad_w", "pad_w_after",
         "stride_t", "stride_h", "stride_w"])] +
          _u8s(48, ["is_avg_pool", "avg_pooling_mode", "is_global_pool", "out_ceil_mode",
                    "if_relu"]) +
          [(56, "f", "relu_upper_limit"), (84, "B", "opd0_sign"), (87, "B", "res0_sign"),
           (88, "I", "work_offset")]),
    2: (28, [(0, "I", "ic"), (4, "f", "alpha"), (8, "f", "beta"), (12, "f", "k"),
             (16, "B", "size"), (17, "B", "input_sign"), (20, "f", "scale_in"),
             (24, "f", "scale_out")]),
    14: (24, [(0, "I", "ic"), (4, "f", "eps"), (8, "f", "scale_val"), (12, "B", "across_spatial"),
              (13, "B", "channel_shared"), (14, "B", "if_relu"), (16, "f", "relu_upper_limit"),
              (21, "B", "output_sign")]),
    8: (52, [(0, "I", "ic"), (4, "f", "scale_ma"), (8, "f", "eps"), (12, "B", "sign0"),
             (13, "B", "sign1"), (14, "B", "sign2"), (15, "B", "if_relu"),
             (16, "f", "relu_upper_limit"), (36, "I", "scale_axis"), (40, "I", "scale_axis_num"),
             (44, "I", "if_scale"), (48, "I", "scale_bias")]),
    9: (32, [(0, "I", "ic"), (4, "I", "shape_axis"), (8, "I", "shape_axis_num"),
             (12, "B", "using_bias"), (13, "B", "if_relu"), (16, "f", "relu_upper_limit"),
             (20, "B", "sign0"), (21, "B", "sign1"), (22, "B", "sign2"),
             (24, "I", "scale_is_neuron"), (28, "I", "scale_is_neuron2")]),
    122: (16, [(0, "I", "group_num"), (4, "I", "affine"), (8, "f", "eps"),
               (12, "I", "work_offset")]),
}


def pack_v1_loc_block(fw_type, **fields):
    """The parameter block of a version-1 local firmware type."""
    n, layout = V1_LOC[fw_type]
    unknown = set(fields) - {name for _, _, name in layout}
    if unknown:
        raise KeyError("fw type %d has no local field %s" % (fw_type, sorted(unknown)))
    block = bytearray(n)
    for off, fmt, name in layout:
        if name in fields:
            struct.pack_into("<" + fmt, block, off, fields[name])
    return bytes(block)


def ids_word(first_input, output):
    return (first_input << 16 | (output & 0xFFFF)) & 0xFFFFFFFF


def pack_v1_loc_record(fw_type, block, words, qy7104=False, data_size=0, in_mode=0, out_mode=0,
                       stage=None):
    """Optional header word, type word, the QY7104's three words, N, the
    block, then the tail words (a list of ints)."""
    body = struct.pack("<I", fw_type)
    if qy7104:
        body += struct.pack("<III", data_size, in_mode, out_mode)
    body += struct.pack("<I", V1_LOC[fw_type][0]) + block
    body += struct.pack("<%dI" % len(words), *words)
    if stage is None:
        return body
    return struct.pack("<I", stage << 16 | len(body)) + body


def walk_v1_local_group(data, pos, qy7104, tails):
    """Walks one multi-layer group of a version-1 stream from `pos` (its
    crop block on the QY7104, else its header). tails: the byte counts after
    the N word of the layer records, in stream order. Returns (end, header
    fields, inputs, output words, per step (layer records, move records as
    (header, type, payload)))."""
    tails = list(tails)

    def word():
        nonlocal pos
        if pos + 4 > len(data):
            raise WalkError("stream ends inside a word at %d" % pos)
        (v,) = struct.unpack_from("<I", data, pos)
        pos += 4
        return v

    if qy7104:
        crops = word()
        pos += 4 * crops
    splited, steps, short, n_in, n_out, flags, stages, nslice = struct.unpack_from(
        "<HHBBBBB3xI", data, pos)
    pos += 16
    if flags & 1:
        raise WalkError("height-split inputs are not walked here")
    head = dict(splited=splited, steps=steps, short=short, input_num=n_in, output_num=n_out,
                flags=flags, stages=stages, max_nslice=nslice)
    ins = [word() for _ in range(n_in)]
    outs = [word() for _ in range(n_out)]
    piped = stages > 1
    per_step = []
    for _ in range(steps):
        layers, moves = [], []
        for _ in range(word()):
            start = pos
            header = word() if piped else None
            fw = word()
            if qy7104:
                pos += 12
            n = word()
            if fw not in V1_LOC or n != V1_LOC[fw][0]:
                raise WalkError("local fw type %d with N %d at %d" % (fw, n, start))
            if not tails:
                raise WalkError("more layer records than expected")
            pos += tails.pop(0)
            if pos > len(data):
                raise WalkError("layer record at %d runs past the end" % start)
            if piped and header & 0xFFFF != pos - start - 4:
                raise WalkError("header word %#x of the record at %d" % (header, start))
            layers.append(data[start:pos])
        for _ in range(word()):
            start = pos
            header = word() if piped else None
            gtype = word()
            length = word()
            payload = data[pos:pos + length]
            pos += length
            if gtype == 5 and struct.unpack_from("<I", payload, 32)[0] != 0:
                shape_bytes = word()
                pos += shape_bytes
            if piped and header & 0xFFFF != pos - start - 4:
                raise WalkError("move header word %#x at %d" % (header, start))
            moves.append((header, gtype, payload))
        per_step.append((layers, moves))
    if tails:
        raise WalkError("%d layer records not found" % len(tails))
    return pos, head, ins, outs, per_step


# Element-wise, activation and arithmetic types.
_S8 = lambda off, name: [(off + 4 * k, "i", "%s%d" % (name, k)) for k in range(8)]
V1_LOC.update({
    10: (32, [(0, "I", "ic"), (4, "B", "op_code"), (5, "B", "in_num"), (6, "B", "if_relu")] +
         [(7 + k, "B", "sign%d" % k) for k in range(10)] +
         [(17 + k, "B", "rshift%d" % k) for k in range(10)] + [(28, "f", "relu_upper_limit")]),
    33: (20, [(0, "I", "binary_op"), (4, "B", "a_is_coeff"), (5, "B", "b_is_coeff"),
              (6, "B", "if_relu"), (8, "f", "relu_upper_limit")] +
         _u8s(12, ["scale0", "scale1", "rshift0", "rshift1", "code_a", "code_b"])),
    31: (96, [(0, "B", "dims_a"), (1, "B", "a_is_coeff"), (2, "B", "dims_b"),
              (3, "B", "b_is_coeff"), (4, "I", "binary_op"), (8, "B", "if_relu")] +
         _S8(12, "shape_a") + _S8(44, "shape_b") + [(76, "f", "relu_upper_limit")] +
         _u8s(88, ["scale0", "scale1", "rshift0", "rshift1", "code_a", "code_b"])),
    32: (24, [(0, "f", "b_value"), (4, "I", "binary_op"), (8, "B", "inversed"),
              (9, "B", "if_relu"), (12, "f", "relu_upper_limit")] +
         _u8s(16, ["scale0", "scale1", "rshift0", "rshift1", "input_sign"])),
    34: (20, [(0, "B", "if_relu"), (4, "f", "relu_upper_limit"), (8, "I", "in_rshift_num"),
              (12, "I", "bottom_coeff"), (16, "B", "input_sign"), (17, "B", "bias_sign")]),
    24: (16, [(0, "I", "ic"), (4, "i", "mulvalue"), (8, "i", "mulshiftnum"),
              (12, "B", "input_sign"), (13, "B", "output_sign")]),
    11: (20, [(0, "I", "ic"), (4, "f", "shared_slope"), (8, "B", "channel_shared"),
              (9, "B", "rshift_bit"), (12, "f", "relu_upper_limit"), (16, "B", "input_sign"),
              (17, "B", "output_sign"), (18, "B", "slope_sign")]),
    35: (28, [(0, "I", "ic"), (4, "I", "active_type"), (8, "B", "if_relu"),
              (12, "f", "relu_upper_limit"), (16, "f", "input_scale_back2float"),
              (20, "f", "output_scale_back2float"), (24, "B", "input_sign"),
              (25, "B", "output_sign")]),
    29: (24, [(0, "f", "s0_value"), (4, "f", "s1_value"), (8, "B", "s0_is_const"),
              (9, "B", "s1_is_const"), (10, "B", "if_relu"), (12, "f", "relu_upper_limit")] +
         _u8s(16, ["scalea", "nshifta", "scaleb", "nshiftb", "cond_sign", "s0_sign",
                   "s1_sign"])),
    108: (64, [(4 * k, "i", n) for k, n in enumerate(
        ["input_sign", "shift_type", "shift_num", "shift_mode", "shift_is_const",
         "is_num_neuron"])] + _S8(24, "shift_shape") +
          [(56, "i", "shift_dtype"), (60, "i", "round_rshift_outdtype")]),
    114: (84, _u8s(0, ["b_is_const", "a_is_coeff", "b_is_coeff", "rshift_num", "a_dtype",
                       "b_dtype", "out_dtype", "inversed"]) +
          [(8, "I", "binary_op"), (12, "I", "b_const_val")] + _S8(16, "shape_a") +
          _S8(48, "shape_b") + [(80, "I", "work_offset")]),
    113: (12, [(0, "i", "if_const"), (4, "i", "b_value"), (8, "i", "bitwise_op")]),
    74: (20, [(4 * k, "I", n) for k, n in enumerate(
        ["src_type", "dst_type", "src_stmode", "dst_stmode", "round_mode"])]),
    111: (180, [(0, "I", "op_code")] +
          _u8s(4, ["a_has_data", "b_has_data", "a_is_const", "b_is_const"]) +
          [(8, "f", "const_val"), (12, "f", "const_val2")] +
          [(16 + 4 * k, "I", "offset%d" % k) for k in range(8)] +
          [(48 + 4 * k, "I", "a_stride%d" % k) for k in range(8)] +
          _S8(80, "shape_a") + _S8(112, "shape_b") +
          _u8s(144, ["if_relu", "dtype_a", "dtype_b", "dtype_out"]) +
          [(148 + 4 * k, "I", "b_stride%d" % k) for k in range(8)]),
    106: (40, _u8s(0, ["index_dim", "index_is_coeff", "lut_is_coeff", "stmode_dtype"]) +
          _S8(4, "index_shape") + [(36, "I", "dtype")]),
})


def f32_bits(v):
    return struct.unpack("<I", struct.pack("<f", v))[0]


def shape_fields(name, shape):
    return {"%s%d" % (name, k): v for k, v in enumerate(shape)}


# Data-movement, reduction and plug-in types.
V1_LOC.update({
    7: (20, [(0, "I", "out_c"), (4, "I", "out_h"), (8, "I", "out_w"), (12, "I", "two"),
             (16, "B", "concat_axis")]),
    23: (44, [(4 * k, "I", n) for k, n in enumerate(
        ["word", "in_n", "in_c", "out_n", "out_c", "out_h", "out_w", "off_n", "off_c", "off_h",
         "off_w"])]),
    26: (72, [(0, "I", "ic"), (4, "f", "pad_val"), (8, "I", "pad_mode")] + _S8(12, "pad") +
         [(64, "B", "multi_in")]),
    28: (88, _u8s(0, ["coeff_is_fixed", "input_is_coeff", "type", "input_dims"]) +
         _S8(4, "input_shape") + _S8(36, "tile_coeff") +
         [(72, "q", "work_offset"), (80, "I", "in_dtype")]),
    51: (144, [(0, "i", "begin_mask"), (4, "i", "end_mask")] + _S8(8, "begin") + _S8(40, "end") +
         _S8(72, "stride") + [(104, "i", "num"), (108, "i", "shrink_axis_mask")]),
    15: (24, [(0, "i", "stride"), (4, "i", "reverse"), (8, "i", "out_split_c"),
              (12, "i", "out_merge_c"), (16, "q", "minus_one")]),
    66: (12, [(0, "I", "size"), (4, "I", "if_relu"), (8, "I", "input_sign")]),
    112: (4, _u8s(0, ["axis", "step", "a_is_coeff", "b_is_coeff"])),
    50: (40, [(0, "B", "keep_dims"), (1, "B", "one"), (2, "H", "axis_num"),
              (4, "I", "reduce_method")] + [(8 + k, "B", "axis%d" % k) for k in range(8)] +
         [(16, "q", "work_offset"), (24, "I", "input_sign"), (28, "f", "bottom_scale"),
          (32, "f", "top_scale")]),
    27: (40, [(0, "I", "ic"), (4, "I", "axis"), (8, "I", "method"), (12, "I", "input_sign"),
              (32, "I", "is_index_int32")]),
    118: (40, [(0, "I", "in_num"), (4, "I", "out_num"), (8, "I", "param_size"),
               (16, "q", "work_offset"), (24, "q", "work_size"), (32, "I", "op_type")]),
})


def pair_words(ids):
    """Tensor ids two to a word, the later one in the upper half."""
    out = []
    for k in range(0, len(ids), 2):
        hi = ids[k + 1] if k + 1 < len(ids) else 0
        out.append((hi << 16 | (ids[k] & 0xFFFF)) & 0xFFFFFFFF)
    return out


def byte_words(data):
    """Bytes as little-endian words (a multiple of 4 bytes)."""
    return list(struct.unpack("<%dI" % (len(data) // 4), data))
