"""Hand-made dynamic-run IR streams for the interpreter's tests, packed with
the stream kit, and the run order a Python reading of the walker's software
pipeline expects for them. Writes <name>.bin per stream, <name>.events
(one "iteration kind stage first_slice" line per record run) where the
order is checked, and "ok" at the end.
Usage: dynamic_streams.py <out dir> <folder of dynamic_ir_kit.py>"""
import os
import struct
import sys

sys.path.insert(0, sys.argv[2])
import dynamic_ir_kit as kit  # noqa: E402

OUT = sys.argv[1]
LONG = 0x22      # long form + written mark
HSPLIT = 0x01
FP32 = 0
RELU = 6
LD_COEFF = 4


def save(name, data, events=None):
    with open(os.path.join(OUT, name + ".bin"), "wb") as f:
        f.write(data)
    if events is not None:
        with open(os.path.join(OUT, name + ".events"), "w") as f:
            for it, kind, stage, first in events:
                f.write("%d %s %d %d\n" % (it, kind, stage, first))


def empty_coeff_move(stage):
    # A coefficient load of no extent: walks like any move, loads nothing.
    return kit.pack_gdma_record(LD_COEFF, kit.pack_payload(LD_COEFF), stage=stage)


def pipeline_group(n_input, nslice, stages, move_stages):
    staged = stages > 1
    steps = [kit.pack_time_step([], [empty_coeff_move(s if staged else None)])
             for s in move_stages]
    hdr = kit.pack_group_header(len(steps), 1, 0, LONG, stages, nslice)
    return kit.pack_group(hdr, [n_input], [], b"".join(steps))


def pipeline_case(name, n, nslice, stages, move_stages):
    data = kit.pack_stream([1], [9], [pipeline_group(1, nslice, stages, move_stages)])
    steps = [[("move", s)] for s in move_stages]
    save(name, data, kit.simulate_pipeline(n, nslice, stages, steps))


# ---- walker: the software pipeline (net input 1 has the batch in the test)
pipeline_case("pipe_s3_n3", 3, 1, 3, [0, 1, 2])
pipeline_case("pipe_s3_n2", 2, 1, 3, [0, 1, 2])
pipeline_case("pipe_s1_n5", 5, 2, 1, [0, 0])

# ---- context: a tensor of three readers, and a stream of no groups.
def plain_group(inputs, output_words):
    hdr = kit.pack_group_header(0, len(inputs), len(output_words), LONG, 1, 1)
    return kit.pack_group(hdr, inputs, output_words, b"")


save("consumers", kit.pack_stream([1], [9], [
    plain_group([1], [kit.hi_lo(5, 3)]),
    plain_group([5, 1], []), plain_group([5, 1], []), plain_group([5, 1], []),
    plain_group([], [kit.hi_lo(9, 1)])]))
save("zero_groups", kit.pack_stream([1], [9], []))

# The tensor lists of one global record: coefficient 0x9000 in, neurons
# 0x800, 0x1000 and 0x8000 out (none a net output).
reloc_lists = struct.pack("<i", 1) + kit.pack_glb_input(1, 40, FP32, [4], addr=0x9000)
reloc_lists += struct.pack("<i", 3) + b"".join(
    kit.pack_glb_output(0, 41 + i, FP32, addr=a) for i, a in enumerate((0x800, 0x1000, 0x8000)))
save("reloc_lists", reloc_lists)

# ---- walker framing: a valid stream of one global ReLU (net input 1 -> net
# output 9), and the same stream with one byte changed.
def relu_global(fw_type=RELU, in_count=None, param_start=None):
    ins = [kit.pack_glb_input(0, 1, FP32, [0, 4], net_io=1)]
    if in_count is not None:
        ins = ins * in_count
    rec = kit.pack_layer_record(fw_type, ins, [kit.pack_glb_output(0, 9, FP32, 0, net_io=1)],
                                struct.pack("<i", 0), param_start=param_start)
    hdr = kit.pack_group_header(1, 1, 1, LONG, 1, 1)
    return kit.pack_group(hdr, [1], [kit.hi_lo(9, 0xFFFF)], rec)


valid = kit.pack_stream([1], [9], [relu_global()])
kit.walk(valid, 1, 1)
save("relu_valid", valid)
head = 4 * 3 + 16 + 4 + 4          # ids, count, header, input word, output word
type_at, start_at = head, head + 4


def changed(at, value):
    b = bytearray(valid)
    b[at] = value
    return bytes(b)


save("bad_param_start", changed(start_at, 0xFE))       # 0x0F00FFFE
save("type_above_127", changed(type_at, 200))
save("no_global_control", changed(type_at, 2))         # LRN: no global control
save("global_list_31", kit.pack_stream([1], [9], [relu_global(in_count=31)]))
ver1 = kit.pack_stream([1], [9], [relu_global(param_start=kit.PARAM_START | (1 << 28))])
save("param_start_v1", ver1)


# A global concat (net input 1 -> 5) whose block carries a word its control
# does not read, then a global ReLU (5 -> net output 9) that starts at the
# concat record's end.
CONCAT = 7
cat = kit.pack_layer_record(CONCAT, [kit.pack_glb_input(0, 1, FP32, [0, 4], net_io=1)],
                            [kit.pack_glb_output(0, 5, FP32, 0x400)],
                            struct.pack("<iiiI", 1, 1, 0, 0x0F00FFFF))
relu = kit.pack_layer_record(RELU, [kit.pack_glb_input(0, 5, FP32, [0, 4])],
                             [kit.pack_glb_output(0, 9, FP32, 0, net_io=1)], struct.pack("<i", 0))
save("concat_block_tail", kit.pack_stream([1], [9], [
    kit.pack_group(kit.pack_group_header(1, 1, 1, LONG, 1, 1), [1], [kit.hi_lo(5, 1)], cat),
    kit.pack_group(kit.pack_group_header(1, 1, 1, LONG, 1, 1), [5], [kit.hi_lo(9, 0xFFFF)],
                   relu)]))

# ---- local framing: one group over net input 1 of batch 3.
def local_group(moves, layers=(), nslice=1, flags=LONG, inputs=(1,)):
    step = kit.pack_time_step(list(layers), list(moves))
    hdr = kit.pack_group_header(2, len(inputs), 0, flags, 1, nslice)
    return kit.pack_group(hdr, list(inputs), [], step + kit.pack_time_step([], []))


def local_stream(*args, **kw):
    return kit.pack_stream([1], [9], [local_group(*args, **kw)])


save("move_type_2", local_stream([kit.pack_gdma_record(2, kit.pack_payload(2))]))
save("move_type_6", local_stream([kit.pack_gdma_record(6, kit.pack_payload(6))]))
relu21 = kit.pack_layer_record(RELU, [kit.pack_loc_input(0, 1, 0)] * 21,
                               [kit.pack_loc_output(0, 2, 0, FP32, 0)], struct.pack("<i", 0))
save("local_list_21", local_stream([], [relu21]))
save("nslice_0", local_stream([empty_coeff_move(None)], nslice=0))
save("hsplit_no_inputs", local_stream([empty_coeff_move(None)], flags=LONG | HSPLIT, inputs=()))
save("hsplit_tall_kernel", local_stream([empty_coeff_move(None)], flags=LONG | HSPLIT,
                                        inputs=(kit.pack_input_info(6, 1, 50, 1, 1, 1, 0),)))

open(os.path.join(OUT, "ok"), "w").close()
