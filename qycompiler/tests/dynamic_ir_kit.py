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
