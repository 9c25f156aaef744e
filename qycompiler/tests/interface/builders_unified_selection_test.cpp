// Unified sort, NMS and selection builders: chip layer or host CPU layer,
// the tensors either way, and the parameter blocks handed to the host
// (fixtures from Python's struct module).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "builders_fixture.h"
#include "qycompiler_if_unified_datatype.h"

namespace {

using namespace qycompiler;
using qytest::data_of;
using qytest::names_of;
using qytest::shape_of;
using ints = std::vector<int>;
using strings = std::vector<std::string>;

// A DataInfo over caller-owned storage.
struct Tensor {
  // Backs the record's name pointer, so it has to stay unchanged while a record made by info() is
  // in use.
  std::string name;
  ints shape;
  DATA_TYPE_T dtype;
  // Decides between constant and run-time tensor: a non-empty vector makes info() mark the record
  // as a coefficient and point at these values.
  std::vector<int32_t> values;  // constant data, if any
  // The record borrows: name, shape and data point into this Tensor and are not copies. The Tensor
  // must outlive each use of its record, and must not be moved or resized in between.
  DataInfo info() {
    DataInfo d{};
    d.name = &name[0];
    d.shape = shape.data();
    d.dim = static_cast<int>(shape.size());
    d.is_coeff = values.empty() ? 0 : 1;
    d.data = values.empty() ? nullptr : values.data();
    // Scale 1 with shift 0 leaves values as they are, so no builder has a reason to rescale these
    // tensors.
    d.scale = 1;
    d.rshift_num = 0;
    d.data_type = dtype;
    return d;
  }
};

// Adds two readers to the common builder fixture, which supplies the handle, the graph and the
// lookups by tensor name. Both return plain values, so a mismatch prints whole lists instead of
// single elements.
class UnifiedSelection : public qytest::BuilderTest {
 protected:
  // Keeps the order of the tensors, so comparing the result checks which output has which type and
  // not just the set of types.
  std::vector<DATA_TYPE_T> dtypes(const std::vector<GraphEdge*>& tensors) const {
    std::vector<DATA_TYPE_T> v;
    for (const GraphEdge* t : tensors) v.push_back(t->get_data_type());
    return v;
  }
  // Writes the host layer's parameter block as two lowercase digits per byte in memory order, the
  // form of Python's bytes.hex(). The layer must be a QYNET_CPU one, because cpu_param is a member
  // of a union. An int of 1 stored little-endian reads 01000000.
  std::string block_hex(const GraphNode* l) const {
    const cpu_layer_param& c = l->get_param().layer_param_u.cpu_param;
    std::string s;
    // Two digits and the terminator. The bytes are read as uint8_t because a signed 0x80 would
    // widen to ffffff80 and be cut to its first two digits.
    char b[3];
    for (int i = 0; i < c.param_size; ++i) {
      snprintf(b, sizeof(b), "%02x", static_cast<const uint8_t*>(c.param)[i]);
      s += b;
    }
    return s;
  }
};

// Four sorts share one graph and one input, so each uses output names of its own and is found
// again through them. The stable flag picks the path: true gives the host layer, false the chip
// layer.
TEST_F(UnifiedSelection, SortOnHostOrChip) {
  Tensor in{"x", {2, 5}, DTYPE_FP32, {}};
  Tensor idx{"idx", {2, 5}, DTYPE_FP32, {}};
  Tensor val{"val", {2, 5}, DTYPE_FP32, {}};
  // Stable descending argsort along 1: one host layer, one output.
  // struct.pack('<iBBBB', 1, 1, 1, 1, 0).hex()
  add_argsort_layer_unified(handle_, 1, true, true, in.info(), idx.info());
  GraphNode* l = producer("idx");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->get_type(), QYNET_CPU);
  EXPECT_EQ(l->get_param().layer_param_u.cpu_param.op_type, 20);
  // Four little-endian bytes of axis, then one byte per flag: axis 1 gives 01000000, and the last
  // byte stays 0.
  EXPECT_EQ(block_hex(l), "0100000001010100");
  EXPECT_EQ(names_of(l->get_input_tensors()), (strings{"x"}));
  EXPECT_EQ(names_of(l->get_output_tensors()), (strings{"idx"}));

  // Stable sort with values: indices then values, each with its record's type.
  // struct.pack('<iBBBB', -1, 0, 1, 0, 0).hex()
  Tensor idx2{"idx2", {2, 5}, DTYPE_INT32, {}};
  Tensor val2{"val2", {2, 5}, DTYPE_FP32, {}};
  add_sort_layer_unified(handle_, -1, true, false, false, in.info(), idx2.info(), val2.info());
  l = producer("idx2");
  ASSERT_NE(l, nullptr);
  // Axis -1 reaches the host as given, ffffffff in two's complement, and is not turned into 1 for
  // this rank-2 input. Of the flags only stable was passed as true, which sets the second flag
  // byte.
  EXPECT_EQ(block_hex(l), "ffffffff00010000");
  EXPECT_EQ(names_of(l->get_output_tensors()), (strings{"idx2", "val2"}));
  EXPECT_EQ(dtypes(l->get_output_tensors()), (std::vector<DATA_TYPE_T>{DTYPE_INT32, DTYPE_FP32}));
  EXPECT_EQ(shape_of(tensor("val2")), (ints{2, 5}));

  // Unstable: the chip layer, whose indices are INT32 whatever the record says.
  Tensor idx3{"idx3", {2, 5}, DTYPE_FP32, {}};
  Tensor val3{"val3", {2, 5}, DTYPE_FP16, {}};
  add_sort_layer_unified(handle_, 0, false, true, false, in.info(), idx3.info(), val3.info());
  l = producer("idx3");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->get_type(), QYNET_SORT_PER_DIM);
  EXPECT_EQ(dtypes(l->get_output_tensors()), (std::vector<DATA_TYPE_T>{DTYPE_INT32, DTYPE_FP16}));
  const sort_per_dim_layer_param& s = l->get_param().layer_param_u.sort_per_dim_param;
  // The flags after the axis arrive as stable, descending, is_argsort: the call's false, true,
  // false become 0, 1, 0.
  EXPECT_EQ(ints({s.dim, s.stable, s.descending, s.is_argsort}), (ints{0, 0, 1, 0}));
  Tensor idx4{"idx4", {2, 5}, DTYPE_INT32, {}};
  // With stable false an argsort takes the chip path too, and the layer then has the index tensor
  // as its only output.
  add_argsort_layer_unified(handle_, 1, false, false, in.info(), idx4.info());
  EXPECT_EQ(names_of(producer("idx4")->get_output_tensors()), (strings{"idx4"}));
}

// Checks three independent choices: the number of scores or the force flag selects the host, and
// an FP32 output record adds a conversion after the NMS on either path.
TEST_F(UnifiedSelection, NmsChoosesChipOrHostByScoreCount) {
  struct Case {
    // Also the suffix of the case's input names. The cases add to one graph, so it has to be
    // unique.
    const char* out;
    ints scores;
    // Asks for the host layer even when the scores would fit the chip, as in k2 with 4 scores.
    bool force;
    DATA_TYPE_T out_dtype;
    bool host;
    const char* block;  // struct.pack('<ffi', iou, -1.0, boxes) for host layers
  };
  // k0 and k1 sit on the two sides of the limit: 65535 scores stay on the chip, 65536 go to the
  // host. The count is the product of all extents, so k4 with 2 * 40000 = 80000 goes to the host
  // although each extent is below the limit. In the blocks, 0000003f is 0.5f, 000080bf is -1.0f
  // and 07000000 the 7 boxes, all little-endian.
  const std::vector<Case> cases = {
      {"k0", {1, 1, 65535}, false, DTYPE_INT32, false, nullptr},
      {"k1", {1, 1, 65536}, false, DTYPE_INT32, true, "0000003f000080bf07000000"},
      {"k2", {1, 1, 4}, true, DTYPE_INT32, true, "0000003f000080bf07000000"},
      {"k3", {1, 1, 4}, false, DTYPE_FP32, false, nullptr},
      {"k4", {1, 2, 40000}, false, DTYPE_FP32, true, "0000003f000080bf07000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    Tensor boxes{std::string("b_") + c.out, {7, 4}, DTYPE_FP16, {}};
    Tensor scores{std::string("s_") + c.out, c.scores, DTYPE_FP32, {}};
    Tensor out{c.out, {6, 3}, c.out_dtype, {}};
    // Taken anew for each case, since the layers of the earlier cases are still in the graph.
    const int before = graph_->get_basic_graph()->layer_num();
    add_nms_layer_unified(handle_, c.force, 0.5f, boxes.info(), out.info(), scores.info());
    // The NMS itself writes INT32. For an FP32 record its result goes to a tensor with _INT32
    // appended to the name, and a second layer converts that into the requested one: k3 is made
    // from k3_INT32.
    const bool converted = c.out_dtype == DTYPE_FP32;
    EXPECT_EQ(graph_->get_basic_graph()->layer_num(), before + (converted ? 2 : 1));
    const std::string result = converted ? std::string(c.out) + "_INT32" : c.out;
    GraphNode* nms = producer(result);
    ASSERT_NE(nms, nullptr);
    EXPECT_EQ(names_of(nms->get_input_tensors()), (strings{boxes.name, scores.name}));
    EXPECT_EQ(tensor(result)->get_data_type(), DTYPE_INT32);
    EXPECT_EQ(shape_of(tensor(result)), (ints{6, 3}));
    if (c.host) {
      EXPECT_EQ(nms->get_type(), QYNET_CPU);
      EXPECT_EQ(nms->get_param().layer_param_u.cpu_param.op_type, 10);
      EXPECT_EQ(block_hex(nms), c.block);
      // The host layer takes mixed input types: FP16 boxes beside FP32 scores, with no conversion
      // put in front.
      EXPECT_EQ(dtypes(nms->get_input_tensors()),
                (std::vector<DATA_TYPE_T>{DTYPE_FP16, DTYPE_FP32}));
    } else {
      EXPECT_EQ(nms->get_type(), QYNET_NMS);
      const nms_layer_param& p = nms->get_param().layer_param_u.nms_param;
      EXPECT_EQ(p.iou_threshold, 0.5f);
      // The call has no argument for the score threshold; the builder sets -1 itself, the same
      // value that stands second in the host block.
      EXPECT_EQ(p.score_threshold, -1.0f);
      EXPECT_EQ(tensor(boxes.name)->get_data_type(), DTYPE_FP16);
    }
    if (converted) {
      GraphNode* cvt = producer(c.out);
      ASSERT_NE(cvt, nullptr);
      EXPECT_EQ(cvt->get_type(), QYNET_DTYPE_CONVERT);
      EXPECT_EQ(names_of(cvt->get_input_tensors()), (strings{result}));
      EXPECT_EQ(tensor(c.out)->get_data_type(), DTYPE_FP32);
      EXPECT_EQ(shape_of(tensor(c.out)), (ints{6, 3}));
      const dtype_convert_layer_param& d = cvt->get_param().layer_param_u.dtype_convert_param;
      // The conversion records both types itself, so they are checked here as well as on the
      // tensors.
      EXPECT_EQ(ints({d.dtype_i, d.dtype_o}), (ints{DTYPE_INT32, DTYPE_FP32}));
    }
  }
}

TEST_F(UnifiedSelection, SingleLayerBuilders) {
  Tensor x{"x", {4, 6}, DTYPE_FP16, {}};
  Tensor values{"tv", {4, 2}, DTYPE_FP16, {}};
  Tensor indices{"ti", {4, 2}, DTYPE_INT32, {}};
  // The two best along axis 1 turn {4, 6} into {4, 2} for values and indices alike. The outputs
  // are listed values first, the reverse of the sort builder's order.
  add_topk_layer_unified(handle_, 2, 1, true, x.info(), values.info(), indices.info());
  GraphNode* l = producer("tv");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->get_type(), QYNET_TOPK);
  EXPECT_EQ(names_of(l->get_output_tensors()), (strings{"tv", "ti"}));
  EXPECT_EQ(dtypes(l->get_output_tensors()), (std::vector<DATA_TYPE_T>{DTYPE_FP16, DTYPE_INT32}));
  const topk_layer_param& t = l->get_param().layer_param_u.topk_param;
  EXPECT_EQ(ints({t.k, t.dim, t.descending}), (ints{2, 1, 1}));

  Tensor arg{"am", {4}, DTYPE_INT32, {}};
  add_arg_layer_unified(handle_, 1, 1, x.info(), arg.info());
  l = producer("am");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->get_type(), QYNET_ARG);
  EXPECT_EQ(l->get_param().layer_param_u.arg_param.method, 1);
  EXPECT_EQ(l->get_param().layer_param_u.arg_param.axis, 1);
  // Reducing axis 1 of {4, 6} removes it and leaves {4}.
  EXPECT_EQ(shape_of(tensor("am")), (ints{4}));
  // A record of no dimensions is a rank-0 tensor.
  Tensor v{"v", {6}, DTYPE_FP32, {}};
  Tensor scalar{"amax", {}, DTYPE_INT32, {}};
  add_arg_layer_unified(handle_, 0, 0, v.info(), scalar.info());
  // The rank is read straight from the tensor's parameters, as a rank-0 tensor has no extents to
  // compare.
  EXPECT_EQ(tensor("amax")->get_param().dims, 0);

  // A constant index travels with the model; a tensor index is an input.
  Tensor cidx{"cidx", {3}, DTYPE_INT32, {2, 0, 1}};
  Tensor sel{"sel", {4, 3}, DTYPE_FP16, {}};
  add_index_select_layer_unified(handle_, 1, x.info(), sel.info(), cidx.info());
  l = producer("sel");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->get_type(), QYNET_INDEX_SELECT);
  EXPECT_EQ(names_of(l->get_input_tensors()), (strings{"x", "cidx"}));
  EXPECT_TRUE(is_COEFF(tensor("cidx")->get_type()));
  EXPECT_EQ(data_of<int32_t>(tensor("cidx")), (std::vector<int32_t>{2, 0, 1}));
  Tensor nidx{"nidx", {3}, DTYPE_INT32, {}};
  Tensor sel2{"sel2", {4, 3}, DTYPE_FP16, {}};
  add_index_select_layer_unified(handle_, 1, x.info(), sel2.info(), nidx.info());
  EXPECT_EQ(tensor("nidx")->get_type(), QYNET_NEURON);
  // The flag tells the layer that the index arrives at run time; it has to agree with nidx being a
  // neuron and not a coefficient.
  EXPECT_EQ(producer("sel2")->get_param().layer_param_u.index_select_param.index_is_coeff, 0);

  Tensor mask{"mask", {4, 6}, DTYPE_UINT8, {}};
  // 24 = 4 * 6 is the most elements the mask can pick, so the declared shape is an upper bound.
  Tensor picked{"picked", {24}, DTYPE_FP16, {}};
  // This builder takes pointers to records, so the records need names and must live until the call
  // returns.
  DataInfo xi = x.info(), mi = mask.info(), pi = picked.info();
  add_masked_select_layer_unified(handle_, &xi, &mi, &pi, false);
  l = producer("picked");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->get_type(), QYNET_MASKED_SELECT);
  EXPECT_EQ(names_of(l->get_input_tensors()), (strings{"x", "mask"}));

  // One row for each of the 24 possible positions and one column for each of the mask's two axes.
  Tensor where_out{"pos", {24, 2}, DTYPE_INT32, {}};
  add_where_layer_unified(handle_, mask.info(), where_out.info());
  l = producer("pos");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->get_type(), QYNET_WHERE);
  EXPECT_EQ(names_of(l->get_input_tensors()), (strings{"mask"}));
}

// Each lambda gets a handle from the helper and builds its own tensors, since it captures nothing.
// The patterns are regular expressions, hence the escaped bars of the quoted conditions.
TEST_F(UnifiedSelection, FatalChecks) {
  check_fatal_cases({
      {"stable sort of INT32",
       [](void* h) {
         // Stable sorting takes the host path, and it is that path's type check that refuses
         // INT32.
         Tensor in{"x", {4}, DTYPE_INT32, {}};
         Tensor idx{"i", {4}, DTYPE_INT32, {}};
         add_argsort_layer_unified(h, 0, true, false, in.info(), idx.info());
       },
       "in_data.data_type == DTYPE_INT8 \\|\\| in_data.data_type == DTYPE_FP32 \\|\\| "
       "in_data.data_type == DTYPE_UINT8.*ASSERT info: in_data data_type:6 should be "
       "DTYPE_FP32: 0 or DTYPE_INT8: 2 or DTYPE_UINT8: 3"},
      {"NMS to FP16",
       [](void* h) {
         Tensor b{"b", {7, 4}, DTYPE_FP32, {}};
         Tensor s{"s", {1, 1, 7}, DTYPE_FP32, {}};
         Tensor o{"o", {7}, DTYPE_FP16, {}};
         add_nms_layer_unified(h, false, 0.5f, b.info(), o.info(), s.info());
       },
       "out_data.data_type == DTYPE_INT32 \\|\\| out_data.data_type == DTYPE_FP32.*"
       "ASSERT info: out_data data_type:1"},
  });
}

// The 8-bit host sort goes through the fixed-point CPU builder: a host layer
// that produces the index tensor. Built in a child: the host layer's
// generated names count process-wide, and tests of those names expect the
// count at 0 in the process.
TEST_F(UnifiedSelection, EightBitSortIsAFixedPointHostLayer) {
  // Reports through its return value, because the child can hand its result to the parent only as
  // an exit status.
  auto host_sort = [this] {
    Tensor in{"x8", {4}, DTYPE_INT8, {}};
    Tensor idx{"i8", {4}, DTYPE_INT32, {}};
    add_argsort_layer_unified(handle_, 0, true, false, in.info(), idx.info());
    const GraphNode* l = producer("i8");
    return l != nullptr && l->get_type() == QYNET_CPU;
  };
  // The child's status carries the answer: 0 only if i8 has a producer and that producer is a host
  // layer.
  EXPECT_EXIT(exit(host_sort() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
