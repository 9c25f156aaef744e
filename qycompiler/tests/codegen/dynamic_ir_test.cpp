// The dynamic-run IR of a dynamic subnet: the group framing and tensor-move
// records that the builder collects from hand-built QY7104X groups, their
// serialisation into the compilation's binary IR and its records, and the
// refusals. One Python run (the stream kit, dynamic_ir_kit.py) walks every
// stream written here and packs the expected tensor-move payloads.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "dynamic_ir_fixture.h"
#include "dynamic_ir_stream.h"
#include "fw_fullnet_tensor_info.h"
#include "fw_layer_types.h"
#include "ir_gen/qycompiler_net_ir.h"
#include "ir_gen/static_gdma_irgen_ctrl.h"
#include "layers/qycompiler_layer_factory.h"
#include "optimizer/layer_group/qycompiler_lg_pass.h"
#include "optimizer/layer_group/qycompiler_net_func.h"
#include "optimizer/layer_group/qycompiler_net_group.h"
#include "qycompiler_context.h"
#include "qycompiler_context_subnet.h"
#include "qyfunc/qyfunc.h"
#include "subnets/qycompiler_subnet_tpu_ir.h"
#include "test_util.h"

namespace qytest {
namespace {

std::vector<uint8_t> bytes_of(const std::vector<uint32_t>& words, size_t n) {
  std::vector<uint8_t> b(n);
  std::memcpy(b.data(), words.data(), n);
  return b;
}

std::string header_hex(const fw_timestep_base_info& h) {
  std::string s = to_hex(&h, sizeof(h)), spaced;
  for (size_t i = 0; i < s.size(); i += 2) spaced += (i ? " " : "") + s.substr(i, 2);
  return spaced;
}

// A context with one net slot, as the net driver leaves it before code
// generation.
std::unique_ptr<Context> one_net_context() {
  auto ctx = std::make_unique<Context>();
  ctx->m_net_names = {"net"};
  ctx->m_subnet_info_vec.resize(1);
  ctx->m_cur_subnet_num_vec.resize(1);
  ctx->m_ir_start_vec = {0};
  ctx->m_cur_net_ir_len_vec = {0};
  return ctx;
}

class DynamicIrBuild : public DynamicIrTest {
 protected:
  // A height-split, pipelined group of four layers over inputs a and b:
  //   c = CONV(a, w) k3 p1/1;  d = <second>(a) k5 p2/2;
  //   e = ELTWISE_BINARY(c, d);  f = ELTWISE_BINARY(e, b), the only output.
  // Steps: loads of a, b, w (stage 0); the four layers (stage 1); the store
  // of f (stage 2). Batch 8 in two sections, height 16 in two.
  void build_hsplit(layer_type second) {
    serve(QYNET_CONV, 0);
    serve(second, 35);
    serve(QYNET_ELTWISE_BINARY, 33);
    for (const char* n : {"a", "b", "c", "d", "e", "f"}) T(n, {8, 4, 16, 16});
    T("w", {4, 4, 3, 3}, DTYPE_FP32, QYNET_COEFF);
    GraphNode* l0 = L(QYNET_CONV, {"a", "w"}, {"c"});
    l0->param.layer_param_u.conv_param.groups = 1;
    GraphNode* l1 = L(second, {"a"}, {"d"});
    GraphNode* l2 = L(QYNET_ELTWISE_BINARY, {"c", "d"}, {"e"});
    GraphNode* l3 = L(QYNET_ELTWISE_BINARY, {"e", "b"}, {"f"});
    geo[l0->get_id()] = Geo{3, 1, 1, 1};
    geo[l1->get_id()] = Geo{5, 1, 2, 2};
    layers = {l0, l1, l2, l3};
    group.ids = {l0->get_id(), l1->get_id(), l2->get_id(), l3->get_id()};
    ts = new StagedTimeStep();
    ts->set_stage_num(3);
    const std::vector<std::pair<int, ld_st_type>> loads = {
        {id("a"), TIMESTEP_LOAD}, {id("b"), TIMESTEP_LOAD}, {id("w"), TIMESTEP_LOAD}};
    ts->add_tpu0_gdma0_ts_field({}, loads);
    ts->add_tpu0_gdma0_ts_field(group.ids, {});
    ts->add_tpu0_gdma0_ts_field({}, {{id("f"), TIMESTEP_STORE}});
    for (const auto& m : loads) ts->set_tensor_swpipl_stage(m, 0);
    ts->set_tensor_swpipl_stage({id("f"), TIMESTEP_STORE}, 2);
    ts->buffer(id("a"), 0, 1, 0x0);
    ts->buffer(id("b"), 0, 1, 0x1000);
    ts->buffer(id("w"), 0, 1, 0x2000);
    ts->buffer(id("c"), 1, 1, 0x3000);
    ts->buffer(id("d"), 1, 1, 0x4000);
    ts->buffer(id("e"), 1, 1, 0x5000);
    ts->buffer(id("f"), 1, 2, 0x6000);
  }

  // A subnet over the layers with one group per entry of `groups`.
  std::unique_ptr<qycompiler_subnet_tpu_ir> subnet_of(const std::vector<std::string>& ins,
                                                      const std::vector<std::string>& outs,
                                                      const std::vector<LgInfo>& groups,
                                                      const std::vector<NetTimeStep*>& tables,
                                                      const std::vector<shape_secs>& secs) {
    std::vector<GraphEdge*> in, out;
    for (auto& n : ins) in.push_back(T(n));
    for (auto& n : outs) out.push_back(T(n));
    auto sub = std::make_unique<qycompiler_subnet_tpu_ir>(net.get(), layers, in, out);
    LgPassIR* pass = sub->get_pass_ir();
    pass->layer_groups = groups;
    for (NetTimeStep* t : tables) pass->time_steps.push_back(t);
    pass->group_secs = secs;
    return sub;
  }

  std::vector<GraphNode*> layers;
  LgInfo group;
  StagedTimeStep* ts = nullptr;  // owned by the subnet that gets it
};

TEST_F(DynamicIrBuild, SingleLayerGroupHeaderAndGlobalRecord) {
  serve(QYNET_ACTIVE, 35);
  T("x", {2, 3, 4, 4});
  T("y", {2, 3, 4, 4});
  layers = {L(QYNET_ACTIVE, {"x"}, {"y"})};
  LgInfo one;
  one.ids = {layers[0]->get_id()};
  auto sub = subnet_of({"x"}, {"y"}, {one}, {new StagedTimeStep()}, {shape_secs()});
  qycompiler_net_ir* ir = sub->get_net_ir();
  ir->generate_compiler_ir(sub.get());
  ASSERT_EQ(ir->group_headers.size(), 1u);
  EXPECT_EQ(header_hex(ir->group_headers[0]), "00 00 01 00 ff 01 01 22 01 00 00 00 02 00 00 00");
  auto ctx = one_net_context();
  ::testing::internal::CaptureStdout();
  ir->write_binary_ir_to_buffer_and_cmp(ctx->get_binary_ir(), ng, {}, {}, ctx.get());
  ::testing::internal::GetCapturedStdout();
  const SUBNET_INFO_T* r = ctx->m_subnet_info_vec[0].back();
  // The words: input id, output id, one group, the header, the input id, the
  // output word (no other group reads y), then the global record.
  std::vector<uint32_t>& w = ctx->get_binary_ir();
  ASSERT_GE(w.size(), 10u);
  EXPECT_EQ(w[0], uid("x"));
  EXPECT_EQ(w[1], uid("y"));
  EXPECT_EQ(w[2], 1u);
  EXPECT_EQ(w[7], uid("x"));
  EXPECT_EQ(w[8], uid("y") << 16);
  EXPECT_EQ(w[9], 35u);
  EXPECT_EQ(w[10], DYNAMIC_IR_MARKER);
  EXPECT_LE(r->tpu_info.ir_len, ir->fw_ir_length);
  // The crop block is counted on every chip and written on the QY7104 only.
  EXPECT_EQ(ir->fw_ir_length, r->tpu_info.ir_len + 4);
}

TEST_F(DynamicIrBuild, PipelinedHeightSplitGroupHeader) {
  build_hsplit(QYNET_STRIDECALC);
  auto sub = subnet_of({"a", "b"}, {"f"}, {group}, {ts}, {shape_secs{2, 1, 2, 1}});
  qycompiler_net_ir* ir = sub->get_net_ir();
  ir->generate_compiler_ir(sub.get());
  ASSERT_EQ(ir->group_headers.size(), 1u);
  EXPECT_EQ(header_hex(ir->group_headers[0]), "00 00 03 00 ff 02 01 23 03 00 00 00 04 00 00 00");
  ASSERT_EQ(ir->group_inputs[0].size(), 2u);
  EXPECT_EQ(ir->group_inputs[0][0].tensor_id, uid("a"));
  EXPECT_EQ(ir->group_inputs[0][1].tensor_id, uid("b"));
  // a: 10 rows for the convolution, widened to 12 by the stride-calc layer.
  EXPECT_EQ(ir->group_inputs[0][0].max_hslice, 12);
  EXPECT_EQ(ir->group_inputs[0][0].global_kh, 5);
  EXPECT_EQ(ir->group_inputs[0][1].max_hslice, 8);
  // Every move record is pipelined: its header holds its stage.
  const auto& moves = ir->gdma_infos[0];
  ASSERT_EQ(moves.size(), 3u);
  EXPECT_EQ(moves[0][2].header >> 16, 0u);
  EXPECT_EQ(moves[2][0].header >> 16, 2u);
  EXPECT_TRUE(moves[2][0].has_header);
  expect_dump_file("qy7104x_height_split_group", readable_dump(*ir));
}

TEST_F(DynamicIrBuild, ConflictingHeightSlicesStopTheCompile) {
  // An ordinary layer may not widen a slice another consumer sized.
  build_hsplit(QYNET_POOL);
  auto sub = subnet_of({"a", "b"}, {"f"}, {group}, {ts}, {shape_secs{2, 1, 2, 1}});
  EXPECT_EXIT(sub->get_net_ir()->generate_compiler_ir(sub.get()), ::testing::ExitedWithCode(255),
              "dynamic tensor information is conflicted");
}

TEST_F(DynamicIrBuild, ConsumerNumberCountsOtherGroups) {
  serve(QYNET_ACTIVE, 35);
  // Group 0: t = ACTIVE(x), u = ACTIVE(t), v = ACTIVE(t); v is also read by
  // a layer outside every group. Group 1: three readers of t.
  layers = {L(QYNET_ACTIVE, {"x"}, {"t"}), L(QYNET_ACTIVE, {"t"}, {"u"}),
            L(QYNET_ACTIVE, {"t"}, {"v"}), L(QYNET_ACTIVE, {"t"}, {"p"}),
            L(QYNET_ACTIVE, {"t"}, {"q"}), L(QYNET_ACTIVE, {"t"}, {"r"})};
  L(QYNET_ACTIVE, {"v"}, {"outside"});
  LgInfo g0, g1;
  g0.ids = {layers[0]->get_id(), layers[1]->get_id(), layers[2]->get_id()};
  g1.ids = {layers[3]->get_id(), layers[4]->get_id(), layers[5]->get_id()};
  qycompiler_net_ir ir;
  std::map<int, int> l2g;
  for (int i : g0.ids) l2g.insert({i, 0});
  for (int i : g1.ids) l2g.insert({i, 1});
  auto* t0 = new StagedTimeStep();
  t0->add_tpu0_gdma0_ts_field({}, {{id("x"), TIMESTEP_LOAD}});
  t0->add_tpu0_gdma0_ts_field(g0.ids, {});
  ir.set_graph(ng);
  ir.generate_group_time_step_ir(ng, g0, t0, 1, 1, l2g, 0);
  std::map<uint32_t, uint32_t> consumers;
  for (uint32_t word : ir.group_outputs[0]) consumers[word >> 16] = word & 0xFFFF;
  EXPECT_EQ(consumers.at(uid("t")), 1u);  // three readers, one other group
  EXPECT_EQ(consumers.at(uid("u")), 0u);  // no reader
  EXPECT_EQ(consumers.at(uid("v")), 0u);  // its reader is in no group
  delete t0;
}

TEST_F(DynamicIrBuild, ZeroGroupSubnetWritesItsIdsAndACountOfZero) {
  skip_to_tensor_id(5);
  T("in5");
  skip_to_tensor_id(9);
  T("in9");
  skip_to_tensor_id(12);
  T("out12");
  auto sub = subnet_of({"in5", "in9"}, {"out12"}, {}, {}, {});
  auto ctx = one_net_context();
  ::testing::internal::CaptureStdout();
  sub->codegen_and_compare({}, {}, ctx.get());
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("======== write binary ir to buffer ========\n"), std::string::npos);
  EXPECT_NE(printed.find("subnet_ir_len 16 fw_ir_length 16\n"), std::string::npos) << printed;
  EXPECT_EQ(ctx->get_binary_ir(), (std::vector<uint32_t>{5, 9, 12, 0}));
  EXPECT_EQ(ctx->get_cur_net_ir_len(), 16);
  const SUBNET_INFO_T* r = ctx->m_subnet_info_vec[0].back();
  EXPECT_EQ(r->input_tensor_ids, (std::vector<uint32_t>{5, 9}));
  EXPECT_EQ(r->output_tensor_ids, (std::vector<uint32_t>{12}));
}

// A builder whose stream is a given number of bytes.
class SizedIr : public qycompiler_net_ir {
 public:
  explicit SizedIr(uint32_t n) : n_(n) { fw_ir_length = n + 4; }
  uint32_t write_ir_to_buffer(void* buffer, const std::vector<uint32_t>&,
                              const std::vector<uint32_t>&, int, int) override {
    std::memset(buffer, 0xAB, n_);
    return n_;
  }

 private:
  uint32_t n_;
};

TEST_F(DynamicIrBuild, StreamsFollowOneAnotherOnWordBoundaries) {
  auto sub = subnet_of({}, {}, {}, {}, {});
  auto ctx = one_net_context();
  ctx->set_cur_net_ir_len(100);
  SizedIr first(18), second(16);
  first.subnet = sub.get();
  second.subnet = sub.get();
  ::testing::internal::CaptureStdout();
  first.write_binary_ir_to_buffer_and_cmp(ctx->get_binary_ir(), ng, {}, {}, ctx.get());
  second.write_binary_ir_to_buffer_and_cmp(ctx->get_binary_ir(), ng, {}, {}, ctx.get());
  ::testing::internal::GetCapturedStdout();
  const auto& records = ctx->m_subnet_info_vec[0];
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]->tpu_info.ir_offset, 0u);
  EXPECT_EQ(records[1]->tpu_info.ir_offset, 20u);
  EXPECT_EQ(records[0]->tpu_info.ir_len, 18u);
  EXPECT_EQ(ctx->get_cur_net_ir_len(), 134);
  ASSERT_EQ(ctx->get_binary_ir().size(), 9u);
  const std::vector<uint8_t> b = bytes_of(ctx->get_binary_ir(), 36);
  EXPECT_EQ(b[17], 0xAB);
  EXPECT_EQ(b[18], 0);
  EXPECT_EQ(b[19], 0);
  EXPECT_EQ(b[20], 0xAB);
}

TEST(DynamicIrMemSize, DeviceBytesFollowTheStoreMode) {
  const int shape[2] = {3, 5};
  EXPECT_EQ(get_mem_size(shape, 2, DTYPE_FP16, 2), 40u);  // batch 3 -> 4 in 2N
  EXPECT_EQ(get_mem_size(shape, 2, DTYPE_INT8, 1), 20u);  // batch 3 -> 4 in 4N
  EXPECT_EQ(get_mem_size(shape, 2, DTYPE_FP32, 2), 60u);
  EXPECT_EQ(get_mem_size(shape, 2, DTYPE_FP16, 0), 30u);
}

// ---- the stream kit as the oracle

// The kit's checks of what the C++ side wrote into cases.txt, one result
// line per check ("OK name" or "FAIL name: detail").
const char* kKitScript = R"PY(
import math
import struct
import sys
from collections import Counter

sys.path.insert(0, sys.argv[1])
import dynamic_ir_kit as kit

tensors = {}
out = open("results.txt", "w")


def report(name, ok, detail=""):
    out.write(("OK " if ok else "FAIL ") + name + ("" if ok else ": " + detail) + "\n")


def T(name):
    return tensors[name][0]


def A(name):
    return tensors[name][1]


# Expected payloads: case -> (type, fields); ids and addresses by tensor name.
def payload_cases():
    x1, x2, cc = T("x1"), T("x2"), T("cc")
    return {
        "ld_in7": (0, dict(local_offset=0x100, tensor_id=7, channel=3, refer_id=7, dtype=1,
                           consumer_num=2)),
        "ld_itm7": (13, dict(global_offset=A("in7"), local_offset=0x100, channel=3, tensor_id=7,
                             refer_id=7, dtype=1, consumer_num=2)),
        "st_out_x1": (1, dict(local_offset=0x300, tensor_id=x1, channel=3, dtype=1)),
        "st_itm_x1": (3, dict(global_offset=A("x1"), local_offset=0x300, tensor_id=x1, channel=3,
                              dtype=1)),
        "st_out_i16": (1, dict(local_offset=0x400, tensor_id=T("i16"), channel=3, dtype=4)),
        "st_concat_x2": (3, dict(global_offset=A("cc"), local_offset=0x380, tensor_id=x2,
                                 channel=3, concat_c=8, c_idx=5, concat_tensor_id=cc, dtype=1)),
        "st_out_big1": (1, dict(local_offset=0x500, tensor_id=T("big1"), channel=65535, dtype=2)),
        "st_out_big2": (12, dict(local_offset=0x600, tensor_id=T("big2"), channel=65536, dtype=2)),
        "st_itm_big1": (3, dict(global_offset=A("big1"), local_offset=0x500, tensor_id=T("big1"),
                                channel=65535, dtype=2)),
        "st_itm_big2": (10, dict(global_offset=A("big2"), local_offset=0x600, tensor_id=T("big2"),
                                 channel=65536, dtype=2)),
        "ld_coeff_wc": (4, dict(global_offset=A("wc"), local_offset=0x1400, ic=8, oc=3, kh=3, kw=3,
                                groups=1, depth=1, fw_layer_type=0)),
        "ld_cn_plain": (5, dict(global_offset=A("cn"), local_offset=0x1800, channel=4, width=4,
                                pad_h_top=1, h_step=1, max_hslice=3, height=4,
                                version_and_one_time=0x10, n_is_one=1, tensor_id=T("cn"),
                                consumer_num=1)),
        # No slice of the consumer gave rows: the whole height is loaded (a
        # load of 0 rows left the layer reading what local memory held).
        "ld_cb_shape": (5, dict(global_offset=A("cb"), local_offset=0x1c00, channel=4, width=4,
                                max_hslice=4, height=4, version_and_one_time=0x10,
                                full_shape_n=2, tensor_id=T("cb"), consumer_num=1)),
        "mv_x2": (7, dict(src_global_offset=A("x2"), dst_global_offset=A("cc"), tensor_id=x2,
                          channel=3, c_idx=5, concat_c=8, concat_tensor_id=cc, dtype=1)),
        "mv_x2_out": (8, dict(src_global_offset=A("x2"), tensor_id=x2, channel=3, c_idx=5,
                              concat_c=8, concat_tensor_id=cc, dtype=1)),
        "mv_big2": (9, dict(src_global_offset=A("big2"), dst_global_offset=A("bigc"),
                            tensor_id=T("big2"), c_idx=65535, concat_tensor_id=T("bigc"),
                            dtype=2, channel=65536, concat_c=131071)),
        "st_out_x1_v1": (1, dict(local_offset=0x300, tensor_id=x1, channel=3, dtype=1)),
        "st_out_i16_v1": (1, dict(local_offset=0x400, tensor_id=T("i16"), channel=3, dtype=1)),
    }


SHAPE_BLOCKS = {"ld_cb_shape": [2, 4, 4, 4]}


# The height back-propagation of a height-split group, from the group's
# outputs towards its inputs (layers: id -> (type, (k, s, up, down), ins, outs)).
def back_propagate(layers, group, outputs, heights, hsecs):
    info = {}
    for lid in group:
        for t in layers[lid][2]:
            info.setdefault(t, [0, 1, 1, 0, 0])  # h_slice, stride_h, kh, up, down
        for t in layers[lid][3]:
            info[t] = [0, 1, 1, 0, 0]
    producer = {t: lid for lid in group for t in layers[lid][3]}
    readers = {}
    for lid, (_, _, ins, _) in layers.items():
        for t in ins:
            readers.setdefault(t, []).append(lid)
    visited, seeded, queue = Counter(), set(), []

    def may_go_on(t):
        leaves = False
        for r in readers.get(t, []):
            if r not in group:
                leaves = True
            elif visited[r] == 0:
                return False
        return t in seeded if leaves else True

    for t in outputs:
        info[t][0] = math.ceil(heights[t] / hsecs)
        seeded.add(t)
        if may_go_on(t):
            queue.append(t)
        while queue:
            t = queue.pop(0)
            lid = producer.get(t)
            if lid is None:
                continue
            visited[lid] += 1
            kind, (k, s, up, down), ins, _ = layers[lid]
            h, st, kh, pu, pd = info[t]
            for u in ins:
                new = [(h - 1) * s + k, st * s, (kh - 1) * s + k, pu * s + up, pd * s + down]
                cur = info[u]
                if cur[0] == 0:
                    take = True
                elif cur[0] == new[0]:
                    take = False
                elif kind == "STRIDECALC":
                    take = new[0] > cur[0]
                else:
                    raise ValueError("conflict")
                if take:
                    info[u] = new
                if may_go_on(u):
                    queue.append(u)
    return info


def pooling_kh(layers, group, t, height, pad_a, pad_b):
    def reaches(h0):
        heights, work = {t: h0}, [t]
        while work:
            x = work.pop(0)
            for lid, (_, (k, s, _, _), ins, outs) in layers.items():
                if lid not in group or x not in ins:
                    continue
                oh = (heights[x] - k) // s + 1 if heights[x] >= k else 0
                if oh == 0:
                    return False
                for o in outs:
                    if o not in heights:
                        heights[o] = oh
                        work.append(o)
        return True

    a = height - pad_a - pad_b
    if a <= 0:
        return height
    lo, hi, best, mid = 1, a, a, (a + 1) // 2
    while mid != lo and mid != hi:
        if reaches(mid):
            best, hi, mid = mid, mid, (lo + mid) // 2
        else:
            lo, mid = mid, (mid + hi + 1) // 2
    return best + pad_a + pad_b


fw_ids, hs_layers, lines = {}, {}, [l.split() for l in open("cases.txt")]
for f in lines:
    if f[0] == "tensor":
        tensors[f[1]] = (int(f[2]), int(f[3]))
cases = payload_cases()
for f in lines:
    kind = f[0]
    if kind == "fw":
        fw_ids[int(f[1])] = f[2]
    elif kind == "payload":
        name, got = f[1], bytes.fromhex(f[3])
        gdma_type, fields = cases.pop(name)
        want = kit.pack_payload(gdma_type, **fields)
        if name in SHAPE_BLOCKS:
            want += struct.pack("<I", 40) + kit.pack_shape_block(SHAPE_BLOCKS[name])
        report("payload " + name, int(f[2]) == gdma_type and got == want,
               "type %s, got %s, want %s" % (f[2], got.hex(), want.hex()))
    elif kind == "stream":
        name, nin, nout, limit, data = f[1], int(f[2]), int(f[3]), int(f[4]), bytes.fromhex(f[6])
        try:
            w = kit.walk(data, nin, nout)
            stages = {e[3] for e in w.events if e[0] == "layer" and e[1] == "local"}
            want_stage = None if f[5] == "-" else int(f[5])
            ok = w.pos == len(data) and limit >= len(data) and stages <= {want_stage}
            report("stream " + name, ok, "read %d of %d, limit %d, layer stages %s" %
                   (w.pos, len(data), limit, sorted(stages, key=str)))
        except kit.WalkError as e:
            report("stream " + name, False, str(e))
    elif kind == "hslayer":
        lid = int(f[1])
        ins = [int(x) for x in f[7].split(",") if x]
        outs = [int(x) for x in f[8].split(",") if x]
        hs_layers[lid] = (f[2], tuple(int(x) for x in f[3:7]), ins, outs)
    elif kind == "hsgroup":
        hsecs = int(f[1])
        group = [int(x) for x in f[2].split(",")]
        outputs = [int(x) for x in f[3].split(",")]
        heights = {int(a): int(b) for a, b in (x.split(":") for x in f[4].split(","))}
        inputs = [int(x) for x in f[5].split(",")]
        info = back_propagate(hs_layers, group, outputs, heights, hsecs)
        want = b"".join(kit.pack_input_info(
            info[t][0], t, info[t][2], info[t][1], info[t][4], info[t][3],
            pooling_kh(hs_layers, group, t, info[t][2], info[t][3], info[t][4])) for t in inputs)
        report("input records", want.hex() == f[6], "got %s, want %s" % (f[6], want.hex()))
report("fw table", fw_ids == {i: n for i, n in kit.FW_QYNET.items()},
       "header and table differ at %s" %
       sorted(set(fw_ids.items()) ^ set(kit.FW_QYNET.items()))[:5])
report("payload cases", not cases, "not written: %s" % sorted(cases))
out.close()
)PY";

class DynamicIrOracle : public DynamicIrBuild {
 protected:
  void tensor_line(const std::string& name) {
    GraphEdge* t = T(name);
    cases << "tensor " << name << " " << t->get_id() << " " << t->param.global_mem.address << "\n";
  }
  void payload_line(const std::string& name, const ir_tensor_gdma_info& info, int bytes) {
    std::string hex = to_hex(info.payload, fw_gdma_payload_bytes(info.fw_gdma_type));
    if (bytes > static_cast<int>(fw_gdma_payload_bytes(info.fw_gdma_type))) {
      const uint32_t n = FW_SHAPE_BLOCK_BYTES;
      hex += to_hex(&n, 4) + to_hex(info.shape_block, FW_SHAPE_BLOCK_BYTES);
    }
    cases << "payload " << name << " " << info.fw_gdma_type << " " << hex << "\n";
  }
  void stream_line(const std::string& name, const qycompiler_net_ir& ir, const Context& ctx,
                   const std::string& layer_stage) {
    const SUBNET_INFO_T* r = ctx.m_subnet_info_vec[0].back();
    const uint8_t* base =
        reinterpret_cast<const uint8_t*>(const_cast<Context&>(ctx).get_binary_ir().data());
    cases << "stream " << name << " " << ir.input_ids.size() << " " << ir.output_ids.size() << " "
          << ir.fw_ir_length << " " << layer_stage << " "
          << to_hex(base + r->tpu_info.ir_offset, r->tpu_info.ir_len) << "\n";
  }
  // Runs the kit once over cases.txt; the result lines.
  std::vector<std::string> run_kit() {
    const std::string dir = make_temp_dir();
    std::ofstream(dir + "/cases.txt") << cases.str();
    std::ofstream(dir + "/kit.py") << kKitScript;
    const std::string cmd = "cd '" + dir + "' && " + QY_TEST_PYTHON + " kit.py '" +
                            QY_TEST_SOURCE_DIR + "/tests' > kit.log 2>&1";
    EXPECT_EQ(system(cmd.c_str()), 0) << "see " << dir << "/kit.log";
    std::vector<std::string> lines;
    std::ifstream in(dir + "/results.txt");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::ostringstream cases;
};

TEST_F(DynamicIrOracle, StreamsPayloadsAndHeightSlicesMatchTheKit) {
#define FW_LINE_(id, name) cases << "fw " << id << " " << #name << "\n";
  FW_QYNET_TYPES(FW_LINE_)
#undef FW_LINE_

  // ---- a pipelined height-split group, serialised whole
  build_hsplit(QYNET_STRIDECALC);
  auto hsplit = subnet_of({"a", "b"}, {"f"}, {group}, {ts}, {shape_secs{2, 1, 2, 1}});
  auto ctx = one_net_context();
  ::testing::internal::CaptureStdout();
  hsplit->codegen_and_compare({}, {}, ctx.get());
  ::testing::internal::GetCapturedStdout();
  stream_line("hsplit", *hsplit->get_net_ir(), *ctx, "1");
  for (GraphNode* l : g->all_layers()) {
    const Geo geometry = geo.count(l->get_id()) ? geo[l->get_id()] : Geo();
    std::string ins, outs;
    for (GraphEdge* t : l->get_input_tensors())
      if (t->is_neuron()) ins += std::to_string(t->get_id()) + ",";
    for (GraphEdge* t : l->get_output_tensors()) outs += std::to_string(t->get_id()) + ",";
    cases << "hslayer " << l->get_id() << " " << (l->is(QYNET_STRIDECALC) ? "STRIDECALC" : "OTHER")
          << " " << geometry.k << " " << geometry.s << " " << geometry.up << " " << geometry.down
          << " " << ins << " " << outs << "\n";
  }
  const auto& records = hsplit->get_net_ir()->group_inputs[0];
  cases << "hsgroup 2 " << group.ids[0] << "," << group.ids[1] << "," << group.ids[2] << ","
        << group.ids[3] << " " << id("f") << " " << id("f") << ":16 " << id("a") << "," << id("b")
        << " " << to_hex(records.data(), records.size() * sizeof(records[0])) << "\n";

  // ---- moves of an unpipelined group and of its neighbours
  skip_to_tensor_id(7);
  T("in7", {2, 3, 4, 4}, DTYPE_FP16);
  for (const char* n : {"x1", "x2", "y0", "cc", "i16"}) T(n, {2, 3, 4, 4}, DTYPE_FP16);
  ASSERT_EQ(id("in7"), 7);
  g->get_tensor_by_name("y0")->param.shape[1] = 5;
  g->get_tensor_by_name("cc")->param.shape[1] = 8;
  g->get_tensor_by_name("i16")->param.data_type = DTYPE_INT16;
  T("big1", {1, 65535, 1, 1}, DTYPE_INT8);
  T("big2", {1, 65536, 1, 1}, DTYPE_INT8);
  T("bigc", {1, 131071, 1, 1}, DTYPE_INT8);
  T("xin", {1, 3, 8, 8});
  T("wc", {8, 3, 3, 3}, DTYPE_FP32, QYNET_COEFF);
  for (const char* n : {"xe", "xb", "ye", "yb"}) T(n, {1, 4, 4, 4});
  T("cn", {1, 4, 4, 4}, DTYPE_FP32, QYNET_COEFF_NEURON);
  T("cb", {2, 4, 4, 4}, DTYPE_FP32, QYNET_COEFF_NEURON);
  GraphNode* la = L(QYNET_ACTIVE, {"in7"}, {"x1"});
  GraphNode* lb = L(QYNET_ACTIVE, {"in7"}, {"x2"});
  GraphNode* lc = L(QYNET_CONCAT, {"y0", "x2"}, {"cc"});
  lc->param.layer_param_u.concat_param.concat_axis = 1;
  L(QYNET_ACTIVE, {"in7"}, {"i16"});
  GraphNode* lbig = L(QYNET_CONCAT, {"big1", "big2"}, {"bigc"});
  lbig->param.layer_param_u.concat_param.concat_axis = 1;
  GraphNode* lconv = L(QYNET_CONV, {"xin", "wc"}, {"yc"});
  lconv->param.layer_param_u.conv_param.groups = 1;
  L(QYNET_ELTWISE_BINARY, {"xe", "cn"}, {"ye"});
  L(QYNET_BROADCAST_BINARY, {"xb", "cb"}, {"yb"});
  for (const char* n : {"in7", "x1", "x2", "cc", "i16", "big1", "big2", "bigc", "wc", "cn", "cb"})
    tensor_line(n);
  g->get_tensor_by_name("x2")->param.st_by_concatway_flag = 1;

  StagedTimeStep moves;
  moves.add_tpu0_gdma0_ts_field({}, {{7, TIMESTEP_LOAD}});
  moves.add_tpu0_gdma0_ts_field({la->get_id(), lb->get_id()}, {});
  moves.add_tpu0_gdma0_ts_field({}, {{id("x1"), TIMESTEP_STORE}});
  moves.buffer(7, 0, 1, 0x100);
  moves.buffer(id("wc"), 0, 1, 0x1400);
  moves.buffer(id("cn"), 0, 1, 0x1800);
  moves.buffer(id("cb"), 0, 1, 0x1c00);
  moves.buffer(id("x1"), 1, 2, 0x300);
  moves.buffer(id("x2"), 1, 2, 0x380);
  moves.buffer(id("i16"), 1, 2, 0x400);
  moves.buffer(id("big1"), 1, 2, 0x500);
  moves.buffer(id("big2"), 1, 2, 0x600);
  moves.set_st_by_concatway_flag(id("x2"), lc->get_id());
  moves.get_layer_for_concat().push_back(lc->get_id());
  const std::map<int, int> consumers = qycompiler_net_ir::get_neuron_timestep_consumer(ng, &moves);
  EXPECT_EQ(consumers.at(7), 2);
  const std::map<int, dynamic_tensor_info> slices = {{id("xe"), {3, 1, 3, 1, 1}}};
  const std::vector<unsigned> none;
  ir_tensor_gdma_info info;
  auto store = [&](const char* name, std::vector<unsigned> outs, const std::string& label) {
    payload_line(label, info,
                 static_st_neuron_irgen_ctrl(ng, &moves, id(name), 2, info, outs, GROUP_NORMAL));
  };
  payload_line("ld_in7", info, static_ld_neuron_irgen_ctrl(ng, &moves, 7, 0, info, {7}, consumers));
  // The issue's own words for this payload.
  EXPECT_EQ(to_hex(info.payload, 28), "00010000070003000700000000000000010000000000000002000000");
  payload_line("ld_itm7", info,
               static_ld_neuron_irgen_ctrl(ng, &moves, 7, 0, info, none, consumers));
  store("x1", {uid("x1")}, "st_out_x1");
  store("x1", none, "st_itm_x1");
  store("i16", {uid("i16")}, "st_out_i16");
  store("x2", none, "st_concat_x2");
  store("big1", {uid("big1")}, "st_out_big1");
  store("big2", {uid("big2")}, "st_out_big2");
  store("big1", none, "st_itm_big1");
  store("big2", none, "st_itm_big2");
  payload_line("ld_coeff_wc", info, static_ld_coeff_irgen_ctrl(ng, &moves, id("wc"), 0, info));
  payload_line(
      "ld_cn_plain", info,
      static_ld_coeff_neuron_irgen_ctrl(ng, &moves, id("cn"), 0, info, slices, GROUP_NORMAL, {}));
  payload_line(
      "ld_cb_shape", info,
      static_ld_coeff_neuron_irgen_ctrl(ng, &moves, id("cb"), 0, info, slices, GROUP_NORMAL, {}));
  payload_line("mv_x2", info, static_mv_neuron_irgen_ctrl(ng, &moves, id("x2"), info, none));
  payload_line("mv_x2_out", info,
               static_mv_neuron_irgen_ctrl(ng, &moves, id("x2"), info, {uid("cc")}));
  StagedTimeStep big_moves;
  big_moves.get_layer_for_concat().push_back(lbig->get_id());
  payload_line("mv_big2", info,
               static_mv_neuron_irgen_ctrl(ng, &big_moves, id("big2"), info, none));

  // ---- the same group serialised: the load of subnet input 7 in full
  layers = {la, lb};
  LgInfo pair;
  pair.ids = {la->get_id(), lb->get_id()};
  auto* pair_steps = new StagedTimeStep();
  pair_steps->add_tpu0_gdma0_ts_field({}, {{7, TIMESTEP_LOAD}});
  pair_steps->add_tpu0_gdma0_ts_field(pair.ids, {});
  pair_steps->add_tpu0_gdma0_ts_field({}, {{id("x1"), TIMESTEP_STORE}});
  pair_steps->buffer(7, 0, 1, 0x100);
  pair_steps->buffer(id("x1"), 1, 2, 0x300);
  serve(QYNET_ACTIVE, 35);
  auto unpiped = subnet_of({"in7"}, {"x1", "x2"}, {pair}, {pair_steps}, {shape_secs()});
  auto ctx2 = one_net_context();
  ::testing::internal::CaptureStdout();
  unpiped->codegen_and_compare({}, {}, ctx2.get());
  ::testing::internal::GetCapturedStdout();
  stream_line("unpipelined", *unpiped->get_net_ir(), *ctx2, "-");
  const std::string load =
      "00000000ffff000f1c00000000010000070003000700000000000000010000000000000002000000";
  const SUBNET_INFO_T* r2 = ctx2->m_subnet_info_vec[0].back();
  EXPECT_NE(to_hex(ctx2->get_binary_ir().data(), r2->tpu_info.ir_len).find(load),
            std::string::npos);

  // ---- version-1 size words
  use_chip("QY7104");
  store("x1", {uid("x1")}, "st_out_x1_v1");
  store("i16", {uid("i16")}, "st_out_i16_v1");

  const std::vector<std::string> results = run_kit();
  // 18 payloads, 2 streams, the input records, the type table and the case list.
  EXPECT_EQ(results.size(), 23u);
  for (const std::string& line : results) EXPECT_EQ(line.substr(0, 3), "OK ") << line;
}

TEST_F(DynamicIrTest, MovesAndStoresIntoConcatenations) {
  // A tensor fed twice to one concatenation is moved to both places; the
  // count starts afresh once both are moved and when a compilation starts.
  T("r", {1, 2, 4, 4});
  T("s", {1, 3, 4, 4});
  T("ro", {1, 7, 4, 4});
  GraphNode* twice = L(QYNET_CONCAT, {"r", "s", "r"}, {"ro"});
  twice->param.layer_param_u.concat_param.concat_axis = 1;
  StagedTimeStep steps;
  steps.get_layer_for_concat().push_back(twice->get_id());
  ir_tensor_gdma_info info;
  auto c_idx = [&]() {
    static_mv_neuron_irgen_ctrl(ng, &steps, id("r"), info, {});
    fw_gdma_mv_itm_neuron_t r;
    std::memcpy(&r, info.payload, sizeof(r));
    return static_cast<int>(r.c_idx);
  };
  EXPECT_EQ(c_idx(), 0);
  EXPECT_EQ(c_idx(), 5);
  EXPECT_EQ(c_idx(), 0);
  reset_moved_concat_occurrences();
  EXPECT_EQ(c_idx(), 0);

  // A store into a local concatenation at channel 70: lane 6, second row of
  // 4x4 FP32 channels (64 bytes each).
  T("u", {1, 70, 4, 4});
  T("z", {1, 2, 4, 4});
  T("lc", {1, 72, 4, 4});
  GraphNode* local = L(QYNET_CONCAT, {"u", "z"}, {"lc"});
  steps.set_st_by_localconcatway_flag(id("z"), local->get_id());
  steps.buffer(id("lc"), 1, 2, 0x800);
  static_st_neuron_irgen_ctrl(ng, &steps, id("z"), 2, info, {}, GROUP_NORMAL);
  fw_gdma_st_itm_neuron_t st;
  std::memcpy(&st, info.payload, sizeof(st));
  EXPECT_EQ(info.fw_gdma_type, static_cast<uint32_t>(FW_GDMA_ST_ITM_NEURON));
  EXPECT_EQ(st.local_offset, 0x800u + 64u + 6u * 0x40000u);

  EXPECT_EQ(get_neuron_csize_local(TPUInfo::current(), 3, 5, DTYPE_FP16), 64);
  use_chip("QY7104");
  EXPECT_EQ(get_neuron_csize_local(TPUInfo::current(), 3, 5, DTYPE_FP16), 128);
}

TEST(DynamicIrFwLayerType, ConsumerKindsAndOthers) {
  const std::pair<int, int> pairs[] = {
      {0, 0},   {1, 1},    {4, 4},     {6, 6},     {7, 7},     {8, 8},     {9, 9},
      {10, 10}, {11, 11},  {16, 98},   {19, 14},   {22, 19},   {24, 35},   {25, 66},
      {27, 22}, {30, 24},  {31, 26},   {32, 27},   {34, 51},   {39, 37},   {42, 29},
      {43, 28}, {44, 33},  {45, 32},   {46, 31},   {47, 30},   {48, 34},   {65, 50},
      {79, 74}, {81, 112}, {107, 113}, {109, 108}, {115, 106}, {119, 109}, {128, 110}};
  for (const auto& p : pairs) EXPECT_EQ(get_fw_layer_type(p.first), p.second) << p.first;
  // FC has a global record but is no coefficient consumer the firmware knows.
  EXPECT_EXIT(get_fw_layer_type(QYNET_FC), ::testing::ExitedWithCode(255), "ASSERT info: none");
  EXPECT_EXIT(get_fw_layer_type(QYNET_LRN), ::testing::ExitedWithCode(255), "ASSERT info: none");
}

// A coefficient loaded for a consumer kind the firmware has no id for stops
// the load's builder with the layer and its kind named, before any record is
// filled.
TEST_F(DynamicIrTest, CoefficientLoadForAnUnknownConsumerKindNamesTheLayer) {
  const layer_type kinds[] = {QYNET_LRN, QYNET_GROUP_NORM, QYNET_FC};
  for (const layer_type kind : kinds) {
    SCOPED_TRACE(kind);
    const std::string k = std::to_string(static_cast<int>(kind));
    T("w" + k, {4, 4, 1, 1}, DTYPE_FP32, QYNET_COEFF);
    GraphNode* reader = L(kind, {"x" + k, "w" + k}, {"y" + k});
    ng->add_layer_name(reader->get_id(), ("reader" + k).c_str());
    const std::string expected =
        "coefficient tensor_id=" + std::to_string(id("w" + k)) + " is loaded for layer reader" + k +
        " \\(layer_id=" + std::to_string(reader->get_id()) + "\\) of type " +
        get_layer_type_display_name(kind, ng->chip().get_qytpu_arch());
    ir_tensor_gdma_info info;
    EXPECT_EXIT(static_ld_coeff_irgen_ctrl(ng, nullptr, id("w" + k), 0, info),
                ::testing::ExitedWithCode(255), expected);
    EXPECT_EXIT(static_ld_coeff_winograd_irgen_ctrl(ng, nullptr, id("w" + k), 0, info),
                ::testing::ExitedWithCode(255), expected);
  }
}

TEST_F(DynamicIrTest, DynamicGroupsHoldOnlyLayersWithLocalControls) {
  serve(QYNET_ACTIVE, 35);
  serve(QYNET_ADAPTIVEPOOLING, 64);  // global control only
  ng->set_dynamic(true);
  LgInfo both, pooled;
  both.ids = {L(QYNET_ACTIVE, {"x"}, {"y"})->get_id(), L(QYNET_ACTIVE, {"y"}, {"z"})->get_id()};
  pooled.ids = {both.ids[0], L(QYNET_ADAPTIVEPOOLING, {"y"}, {"p"})->get_id()};
  EXPECT_TRUE(group_dynamic_valid_check(ng, both));
  EXPECT_FALSE(group_dynamic_valid_check(ng, pooled));
  LgInfo alone;
  alone.ids = {pooled.ids[1]};
  EXPECT_TRUE(group_dynamic_valid_check(ng, alone));
  // The interpreter has a local softmax control, but a class that writes
  // no local block runs alone (its writer would stop the compile).
  serve(QYNET_SOFTMAX, 19)->local_form = false;
  LgInfo unwritten;
  unwritten.ids = {both.ids[0], L(QYNET_SOFTMAX, {"y"}, {"s"})->get_id()};
  EXPECT_FALSE(group_dynamic_valid_check(ng, unwritten));
  // A 3-D group with depth above 1.
  LgInfo deep;
  deep.type = GROUP_3D;
  T("d0", {1, 4, 2, 8, 8});
  T("d1", {1, 4, 2, 8, 8});
  T("d2", {1, 4, 2, 8, 8});
  deep.ids = {L(QYNET_ACTIVE, {"d0"}, {"d1"})->get_id(), L(QYNET_ACTIVE, {"d1"}, {"d2"})->get_id()};
  EXPECT_FALSE(group_dynamic_valid_check(ng, deep));
}

// ---- refusals: one line and status -1 each

class DynamicIrRefusal : public DynamicIrBuild {
 protected:
  // A one-layer subnet of `type`; built and written.
  void compile_single(layer_type type) {
    T("x", {1, 4, 8, 8});
    T("y", {1, 4, 8, 8});
    layers = {L(type, {"x"}, {"y"})};
    LgInfo one;
    one.ids = {layers[0]->get_id()};
    auto sub = subnet_of({"x"}, {"y"}, {one}, {new StagedTimeStep()}, {shape_secs()});
    auto ctx = one_net_context();
    sub->codegen_and_compare({}, {}, ctx.get());
  }
};

TEST_F(DynamicIrRefusal, StaticOnlyClass) {
  // The QY7104X batch norm class runs in static subnets only.
  EXPECT_EXIT(compile_single(QYNET_BATCHNORM), ::testing::ExitedWithCode(255),
              "Layer does not support dynamic inference BATCHNORM");
}

TEST_F(DynamicIrRefusal, RecordLongerThanItsMeasure) {
  serve(QYNET_ACTIVE, 35)->uneven = true;
  EXPECT_EXIT(compile_single(QYNET_ACTIVE), ::testing::ExitedWithCode(255),
              "expect_len == wrote[^\n]*\n[^\n]*ASSERT info: Layer 0, expect [0-9]+, actual "
              "written len [0-9]+");
}

TEST_F(DynamicIrRefusal, KindWithoutInterpreterControl) {
  serve(QYNET_BINARY_SHIFT, 114);  // a local control only
  g->add_layer_name(0, "shifter");
  EXPECT_EXIT(compile_single(QYNET_BINARY_SHIFT), ::testing::ExitedWithCode(255),
              "shifter \\(QYNET_BINARY_SHIFT, firmware type 114\\) has no dynamic-run control");
}

// The run writes a global layer's output where its record says: a device
// output without a global block (a view of a net input, whose address is
// known only at run time) would be written at address 0.
TEST_F(DynamicIrRefusal, GlobalOutputWithoutGlobalMemory) {
  serve(QYNET_ACTIVE, 35);
  T("x", {1, 4, 8, 8});
  T("y", {1, 4, 8, 8})->param.global_mem = qycompiler_mem_info();
  layers = {L(QYNET_ACTIVE, {"x"}, {"y"}), L(QYNET_ACTIVE, {"y"}, {"z"})};
  g->add_layer_name(layers[0]->get_id(), "head");
  LgInfo first, second;
  first.ids = {layers[0]->get_id()};
  second.ids = {layers[1]->get_id()};
  auto sub = subnet_of({"x"}, {"z"}, {first, second},
                       {new StagedTimeStep(), new StagedTimeStep()}, {shape_secs(), shape_secs()});
  EXPECT_EXIT(sub->get_net_ir()->generate_compiler_ir(sub.get()), ::testing::ExitedWithCode(255),
              "layer_id=[0-9]+ type=QYNET_ACTIVE name=head: output tensor y has no global "
              "memory for the dynamic run");
}

TEST_F(DynamicIrRefusal, IdsAndCountsBeyondTheirFields) {
  serve(QYNET_CONCAT, 7);
  std::vector<std::string> many;
  for (int i = 0; i < 256; ++i) many.push_back("in" + std::to_string(i));
  for (auto& n : many) T(n, {1, 1, 2, 2});
  T("y", {1, 256, 2, 2});
  layers = {L(QYNET_CONCAT, many, {"y"})};
  LgInfo one;
  one.ids = {layers[0]->get_id()};
  auto sub = subnet_of(many, {"y"}, {one}, {new StagedTimeStep()}, {shape_secs()});
  EXPECT_EXIT(sub->get_net_ir()->generate_compiler_ir(sub.get()), ::testing::ExitedWithCode(255),
              "group 0: 256 group inputs do not fit the 8-bit count field of the dynamic IR");

  serve(QYNET_ACTIVE, 35);
  GraphEdge::next_id = 70000;
  T("far", {1, 4, 2, 2});
  layers = {L(QYNET_ACTIVE, {"y"}, {"far"})};
  one.ids = {layers[0]->get_id()};
  auto far = subnet_of({"y"}, {"far"}, {one}, {new StagedTimeStep()}, {shape_secs()});
  EXPECT_EXIT(far->get_net_ir()->generate_compiler_ir(far.get()), ::testing::ExitedWithCode(255),
              "group 0: tensor id 70000 does not fit the 16-bit id field of the dynamic IR");

  // A tensor inside a group, neither its input nor its output (the group's
  // ids no tensor made so far has).
  GraphEdge::next_id = 1000;
  T("near_in", {1, 4, 2, 2});
  T("near_out", {1, 4, 2, 2});
  GraphEdge::next_id = 80000;
  T("inner", {1, 4, 2, 2});
  layers = {L(QYNET_ACTIVE, {"near_in"}, {"inner"}), L(QYNET_ACTIVE, {"inner"}, {"near_out"})};
  one.ids = {layers[0]->get_id(), layers[1]->get_id()};
  auto inner = subnet_of({"near_in"}, {"near_out"}, {one}, {new StagedTimeStep()}, {shape_secs()});
  EXPECT_EXIT(inner->get_net_ir()->generate_compiler_ir(inner.get()),
              ::testing::ExitedWithCode(255),
              "group 0: tensor id 80000 does not fit the 16-bit id field of the dynamic IR");
}

TEST_F(DynamicIrRefusal, Version1RecordsNameTheirFirmwareKind) {
  // Every global kind of the QY7104 has its record now; a layer type
  // without one is still named.
  use_chip("QY7104");
  compile_single(QYNET_PERMUTE);
  EXPECT_EXIT(compile_single(QYNET_SPLIT), ::testing::ExitedWithCode(255),
              "wrong layer type QYNET_SPLIT");
}

// ---- the C-model check through the recording corvid2 backend

class DynamicIrCheck : public DynamicIrBuild {
 protected:
  // data (net input, FP16 2x3x4x4) -> act; act feeds a mul-shift-merged,
  // a reshape, a reorg and a flatten layer and a shape output.
  void build_checked_net() {
    T("data", {2, 3, 4, 4}, DTYPE_FP16);
    for (const char* n : {"act", "ms", "rs", "ro", "fl"}) T(n, {2, 3, 4, 4}, DTYPE_FP16);
    T("shp", {4}, DTYPE_INT32, QYNET_NEURON_SHAPE);
    layers = {L(QYNET_ACTIVE, {"data"}, {"act"})};
    L(QYNET_ACTIVE, {"act"}, {"ms"})->param.if_mulshift = 1;
    L(QYNET_RESHAPE, {"act"}, {"rs"});
    L(QYNET_REORG, {"act"}, {"ro"});
    L(QYNET_FLATTEN, {"act"}, {"fl"});
    L(QYNET_SHAPE_REF, {"act"}, {"shp"});
  }
  // The zero-group subnet data -> act written and checked with the maps.
  void write_and_check(const std::map<std::string, const void*>& inputs,
                       const std::map<std::string, const void*>& refs) {
    auto sub = subnet_of({"data"}, {"act"}, {}, {}, {});
    auto ctx = one_net_context();
    sub->codegen_and_compare(inputs, refs, ctx.get());
  }
};

TEST_F(DynamicIrCheck, Corvid2RunGetsDescriptionsAndReferenceTables) {
  static const uint16_t data[96] = {};
  static const char act[] = "a", ms[] = "m", rs[] = "r", ro[] = "o", fl[] = "f", rep[] = "R",
                    bare[] = "B", in_rep[] = "I";
  QY_IN_CHILD(true, {
    use_chip("Corvid2");
    QYFunc::init(Corvid2);
    build_checked_net();
    const int bound = ng->get_tensor_max_id();
    reinterpret_cast<void (*)(int)>(QYFunc::get_func_ptr_check("stub_keep_dynamic_io"))(bound);
    StubLog::reset();
    // The stub's global memory: the outputs are read back from it.
    static std::vector<uint8_t> gmem(4 << 20);
    StubLog::set_result(static_cast<int64_t>(reinterpret_cast<uintptr_t>(gmem.data())));
    testing::internal::CaptureStdout();
    write_and_check({{"data", data}}, {{"act", act},
                                       {"ms", ms},
                                       {"rs", rs},
                                       {"ro", ro},
                                       {"fl", fl},
                                       {"act@qyreplace", rep},
                                       {"@qyreplace", bare},
                                       {"data@qyreplace", in_rep}});
    testing::internal::GetCapturedStdout();
    const stub_call* call = nullptr;
    int index = -1;
    for (int i = 0; i < StubLog::count(); ++i) {
      if (std::string(StubLog::at(i)->symbol) == "nodechip_dynamic_fullnet_compile") {
        call = StubLog::at(i);
        index = i;
      }
    }
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->args[1].bits, 0u);  // ctx_limit
    EXPECT_EQ(call->args[2].bits, 1u);  // one region
    ASSERT_EQ(call->nextra, 2);
    EXPECT_EQ(call->extra[0], ~0ull);
    int size = 0;
    const uint8_t* blob = static_cast<const uint8_t*>(reinterpret_cast<stub_call_blob_fn>(
        QYFunc::get_func_ptr_check("stub_call_blob"))(index, &size));
    ASSERT_EQ(size,
              static_cast<int>(2 * sizeof(fw_fullnet_tensor_info_t) + 2 * bound * sizeof(void*)));
    fw_fullnet_tensor_info_t in, out;
    std::memcpy(&in, blob, sizeof(in));
    std::memcpy(&out, blob + sizeof(in), sizeof(out));
    for (const fw_fullnet_tensor_info_t* d : {&in, &out}) {
      EXPECT_EQ(d->dims, 4);
      EXPECT_EQ(std::vector<int>(d->shape, d->shape + 5), (std::vector<int>{2, 3, 4, 4, 0}));
      EXPECT_EQ(d->dtype, DTYPE_FP16);
      EXPECT_EQ(d->elem_num, 96);
      EXPECT_NE(d->addr, 0u);
    }
    void* const* expected = reinterpret_cast<void* const*>(blob + 2 * sizeof(in));
    void* const* replace = expected + bound;
    EXPECT_EQ(expected[id("act")], act);
    for (const char* n : {"ms", "rs", "ro", "fl", "shp", "data"})
      EXPECT_EQ(expected[id(n)], nullptr) << n;
    EXPECT_EQ(replace[id("act")], rep);
    EXPECT_EQ(replace[id("data")], in_rep);
    for (int t = 0; t < bound; ++t) {
      if (t != id("act") && t != id("data")) {
        EXPECT_EQ(replace[t], nullptr) << t;
      }
    }
  });
}

TEST_F(DynamicIrCheck, MissingNetInputStopsTheCheck) {
  static const char act[] = "a";
  QY_CHILD_DIES(true, 255, "Cannot find input data for the comparison of dynamic compilation\\.", {
    use_chip("Corvid2");
    QYFunc::init(Corvid2);
    build_checked_net();
    write_and_check({{"other", act}}, {{"act", act}});
  });
}

TEST_F(DynamicIrBuild, DynamicSubnetOptimisesWithTheThreeSwitchesOffThenRestoresThem) {
  struct Seen {
    bool backslice, overlap, w_split;
  };
  static std::vector<Seen> seen;
  class Spy : public LgPass {
   public:
    bool run(LgPassIR*, Context*) override {
      seen.push_back({use_backslice_optimize, use_layer_group_overlap, use_w_split_optimize});
      return true;
    }
    std::string name() override { return "spy"; }
  };
  class SpyOptimizer : public LgOptimizer {
   public:
    void manage_passes(std::shared_ptr<LgPassManager> pm, const LgOptions&) override {
      pm->add_pass(std::make_unique<Spy>());
    }
    std::string brief() override { return "spy"; }
  };
  // The passes set the command modes: a bound backend is needed.
  QY_IN_CHILD(true, {
    use_chip("Corvid2");
    QYFunc::init(Corvid2);
    SpyOptimizer spy;
    get_registered_optimizers()["zz_spy"] = &spy;
    use_backslice_optimize = use_layer_group_overlap = use_w_split_optimize = true;
    auto sub = subnet_of({}, {}, {}, {}, {});
    auto ctx = one_net_context();
    testing::internal::CaptureStdout();
    sub->compile_optimize(ctx.get());
    testing::internal::GetCapturedStdout();
    get_registered_optimizers().erase("zz_spy");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].backslice || seen[0].overlap || seen[0].w_split);
    EXPECT_TRUE(use_backslice_optimize && use_layer_group_overlap && use_w_split_optimize);
  });
}

}  // namespace
}  // namespace qytest
