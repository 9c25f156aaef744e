// Tile, expand, space-batch and rearrangement builders: records, input
// lists and tensors as the layers read them, and the checks that stop the
// process before a layer is added.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builders_fixture.h"
#include "qycompiler_if_fix8b.h"
#include "qycompiler_net_interface_layers.h"

namespace {

using namespace qycompiler;
using qytest::data_of;
using qytest::LayerCase;
using qytest::shape_of;
using qytest::zero_after;
using ints = std::vector<int>;
using strings = std::vector<std::string>;

using RearrangeBuilders = qytest::BuilderTest;

// Reads the first n 32-bit words of a layer's parameter union, whichever record the layer filled.
// Expected lists therefore spell out the record's memory layout word by word, and reordering or
// inserting a field shifts them.
ints record_ints(const layer_param& p, size_t n) {
  ints v(n);
  // The byte count n * 4 fits the vector because int is 4 bytes here. Nothing compares n with the
  // size of raw, so a caller must keep within the union.
  memcpy(v.data(), p.layer_param_u.raw, n * 4);
  return v;
}

// Each case holds a description, the builder call, the layer's name, its type, the input and
// output names, and a check of the record. The lambdas capture the arrays by reference, so these
// must outlive the run. Cases that share the tensor "x" give it the same shape, and output names
// differ so that each layer can be looked up afterwards.
TEST_F(RearrangeBuilders, RecordsAndInputLists) {
  const int s4[4] = {1, 2, 3, 4};
  const int tiles[4] = {1, 2, 1, 3};
  const int out_shape[5] = {2, 1, 2, 3, 4};
  const int block[2] = {2, 2};
  const int pads[4] = {0, 1, 2, 3};
  const float data4[24] = {1, 2, 3};
  const int* two[2] = {s4, s4};
  const int dims2[2] = {4, 4};
  const char* inter_names[2] = {"i0", "i1"};
  const int axes[2] = {1, 3};
  const int kernel[2] = {3, 2};
  const int strides[2] = {1, 2};
  const int paddings[4] = {1, 1, 0, 0};
  const int ostrides[2] = {4, 5};
  const std::vector<LayerCase> cases = {
      {"tile by tensor: two inputs, counts not stored",
       [&](void* h) { add_tile_layer_v2(h, "x", s4, 4, 0, nullptr, 0, "reps", tiles, "t0", 0); },
       "t0",
       QYNET_TILE,
       {"x", "reps"},
       {"t0"},
       [](const layer_param& p) { EXPECT_TRUE(zero_after(p, 0)); }},
      {"tile with fixed counts",
       [&](void* h) { add_tile_layer_v2(h, "x", s4, 4, 0, nullptr, 1, nullptr, tiles, "t1", 2); },
       "t1",
       QYNET_TILE,
       {"x"},
       {"t1"},
       [](const layer_param& p) {
         // Word 0 is the last argument, 2, and word 1 the fixed flag, 1. The four counts 1, 2, 1,
         // 3 follow in an eight-slot array, whose unused slots stay 0.
         EXPECT_EQ(record_ints(p, 10), (ints{2, 1, 1, 2, 1, 3, 0, 0, 0, 0}));
         // Two leading words and eight slots make 10 ints, so the record ends at byte 40.
         EXPECT_TRUE(zero_after(p, 40));
       }},
      {"repeat: fixed counts, type 1",
       [&](void* h) { add_repeat_layer(h, "rc", s4, 1, data4, tiles, 4, "t2"); },
       "t2",
       QYNET_TILE,
       {"rc"},
       {"t2"},
       [](const layer_param& p) {
         // The call passes neither a type nor a fixed flag: the builder itself sets both leading
         // words to 1 before the counts.
         EXPECT_EQ(record_ints(p, 6), (ints{1, 1, 1, 2, 1, 3}));
       }},
      {"expand by tensor",
       [&](void* h) {
         // The shape array is passed along with a fixed flag of 0, to show that the flag, not the
         // pointer, decides what is stored.
         add_expand_layer(h, "x", s4, 4, 0, nullptr, 0, "eshape", out_shape, 5, "e0");
       },
       "e0",
       QYNET_EXPAND,
       {"x", "eshape"},
       {"e0"},
       [](const layer_param& p) {
         // None of the entries of out_shape reach the eight slots, yet the last word still records
         // their number, 5.
         EXPECT_EQ(record_ints(p, 10), (ints{0, 0, 0, 0, 0, 0, 0, 0, 0, 5}));
       }},
      {"expand to a fixed shape",
       [&](void* h) {
         add_expand_layer(h, "x", s4, 4, 0, nullptr, 1, nullptr, out_shape, 5, "e1");
       },
       "e1",
       QYNET_EXPAND,
       {"x"},
       {"e1"},
       [](const layer_param& p) {
         // With the flag at 1 the entries 2, 1, 2, 3, 4 fill words 1 to 5, three slots stay 0, and
         // word 9 holds the count that tells used slots from padding.
         EXPECT_EQ(record_ints(p, 10), (ints{1, 2, 1, 2, 3, 4, 0, 0, 0, 5}));
         EXPECT_TRUE(zero_after(p, 40));
       }},
      {"space to batch, fixed block, pad tensor",
       [&](void* h) {
         // Each operand gets both a name and data, and its own flag picks one: flag 0 for the
         // block takes the data and leaves "blk" out of the inputs, flag 1 for the pads takes
         // "padt".
         add_space_to_batch_layer(h, "x", s4, 4, 0, "blk", block, 1, "padt", pads, "sb0");
       },
       "sb0",
       QYNET_SPACE2BATCH,
       {"x", "padt"},
       {"sb0"},
       [](const layer_param& p) {
         // Words 0 and 3 are the dynamic flags of block and pads. The block 2, 2 sits between
         // them, and the pad slots stay 0 although pads holds 0, 1, 2, 3.
         EXPECT_EQ(record_ints(p, 8), (ints{0, 2, 2, 1, 0, 0, 0, 0}));
       }},
      {"space to batch, both dynamic: block before pad",
       [&](void* h) {
         // Null data is accepted for both operands here because both flags are 1, so the values
         // come from the named tensors.
         add_space_to_batch_layer(h, "x", s4, 4, 1, "blk", nullptr, 1, "padt", nullptr, "sb1");
       },
       "sb1",
       QYNET_SPACE2BATCH,
       {"x", "blk", "padt"},
       {"sb1"},
       [](const layer_param& p) {
         EXPECT_EQ(record_ints(p, 8), (ints{1, 0, 0, 1, 0, 0, 0, 0}));
       }},
      {"batch to space, all fixed",
       [&](void* h) {
         add_batch_to_space_layer(h, "x", s4, 4, 0, nullptr, block, 0, nullptr, pads, "bs0");
       },
       "bs0",
       QYNET_BATCH2SPACE,
       {"x"},
       {"bs0"},
       [](const layer_param& p) {
         // Same layout as space to batch. With both flags 0, the block and the pads are stored in
         // the order given, filling 8 ints, or 32 bytes.
         EXPECT_EQ(record_ints(p, 8), (ints{0, 2, 2, 0, 0, 1, 2, 3}));
         EXPECT_TRUE(zero_after(p, 32));
       }},
      {"channel shuffle: in place",
       [&](void* h) { add_shufflechannel_layer(h, s4, 4, "x", s4, 4, "sh", 2); },
       "sh",
       QYNET_SHUFFLECHANNEL,
       {"x"},
       {"sh"},
       [](const layer_param& p) {
         // The in-place flag lies outside the union, so record_ints cannot see it and it needs its
         // own check. The reverse layer below expects 0.
         EXPECT_EQ(p.inplace_flag, 1);
         EXPECT_EQ(record_ints(p, 1), (ints{2}));
         EXPECT_TRUE(zero_after(p, 4));
       }},
      {"reverse",
       [&](void* h) { add_reverse_layer(h, s4, 4, "x", s4, 4, "rv", -1); },
       "rv",
       QYNET_REVERSE,
       {"x"},
       {"rv"},
       [](const layer_param& p) {
         EXPECT_EQ(p.inplace_flag, 0);
         // A negative axis is stored as given, not converted to 3 for this four-dimensional input.
         EXPECT_EQ(record_ints(p, 1), (ints{-1}));
       }},
      {"interleave",
       [&](void* h) { add_interleave_layer(h, 2, two, dims2, inter_names, s4, 4, "il", 1, 3); },
       "il",
       QYNET_INTERLEAVE,
       {"i0", "i1"},
       {"il"},
       [](const layer_param& p) {
         EXPECT_EQ(record_ints(p, 3), (ints{1, 3, 0}));
       }},
      {"unfold",
       [&](void* h) { add_unfold_layer(h, s4, 4, "x", out_shape, 5, "uf", 2, 3, 1); },
       "uf",
       QYNET_UNFOLD,
       {"x"},
       {"uf"},
       [](const layer_param& p) {
         EXPECT_EQ(record_ints(p, 4), (ints{2, 3, 1, 0}));
       }},
      {"band part",
       [&](void* h) { add_matrix_band_part_layer(h, s4, 4, "x", s4, 4, "bp", -1, 2); },
       "bp",
       QYNET_MATRIX_BAND_PART,
       {"x"},
       {"bp"},
       [](const layer_param& p) {
         // The negative bound goes into the record unchanged, in argument order.
         EXPECT_EQ(record_ints(p, 3), (ints{-1, 2, 0}));
       }},
      {"triangularize",
       [&](void* h) { add_triangularize_layer(h, s4, 4, DTYPE_FP32, "x", "tri", true, -3); },
       "tri",
       QYNET_TRIANGULARIZE,
       {"x"},
       {"tri"},
       [](const layer_param& p) {
         // The bool is stored as a full word, 1. A diagonal of -3 is the lowest accepted here,
         // since the largest extent of [1, 2, 3, 4] is 4.
         EXPECT_EQ(record_ints(p, 3), (ints{1, -3, 0}));
       }},
      {"image to sequence: type 151, record cleared",
       [&](void* h) {
         // The first name, "unused", does not appear among the layer's inputs; "x" alone is read.
         add_im2sequence_layer(h, "unused", "x", "seq", kernel, strides, paddings, s4, ostrides,
                               DTYPE_FP32);
       },
       "seq",
       static_cast<layer_type>(151),
       {"x"},
       {"seq"},
       [](const layer_param& p) {
         // The record order differs from the argument order: kernel 3, 2, then paddings 1, 1, 0,
         // 0, and only then strides 1, 2 and ostrides 4, 5. The s4 argument leaves no trace in
         // these words.
         EXPECT_EQ(record_ints(p, 11), (ints{3, 2, 1, 1, 0, 0, 1, 2, 4, 5, 0}));
         layer_param zero;
         // Clearing bytewise gives zeros whatever initial values the type sets for its fields, and
         // the cast to void* marks the overwrite as intended.
         memset(static_cast<void*>(&zero), 0, sizeof(zero));
         // Every field before the record is zero, the -1 addresses included.
         EXPECT_EQ(memcmp(&p.global_buffer_addr, &zero.global_buffer_addr, 8), 0);
         EXPECT_EQ(memcmp(&p.arm_reserved_addr, &zero.arm_reserved_addr, 8), 0);
       }},
      {"axes slice: begin data, no end",
       [&](void* h) {
         add_axes_slice_layer(h, "x", "as0", nullptr, tiles, nullptr, nullptr, axes, 2);
       },
       "as0",
       QYNET_AXES_SLICE,
       {"x", "as0$$begin", "as0$$end"},
       {"as0"},
       [](const layer_param& p) {
         // The axes 1, 3 occupy eight slots and the count 2 follows in word 8. Begin and end
         // values are not in the record, as they reach the layer as input tensors.
         EXPECT_EQ(record_ints(p, 9), (ints{1, 3, 0, 0, 0, 0, 0, 0, 2}));
       }},
      {"axes slice: named begin and end",
       [&](void* h) { add_axes_slice_layer(h, "x", "as1", "b", nullptr, "e", tiles, axes, 2); },
       "as1",
       QYNET_AXES_SLICE,
       {"x", "b", "e"},
       {"as1"},
       [](const layer_param& p) {
         // Equal to the record of "as0": naming the index tensors changes the input list only.
         EXPECT_EQ(record_ints(p, 9), (ints{1, 3, 0, 0, 0, 0, 0, 0, 2}));
       }},
  };
  // Must run before the lookups below, which read the graph these cases build.
  check_layer_cases(cases, false);

  // Constant first inputs hold their data; the axes-slice indices are INT32
  // constants of shape [axis count].
  const GraphEdge* rc = tensor("rc");
  // Passing data4 to the repeat builder makes its input a constant, while "x", given no data,
  // stays a plain neuron.
  EXPECT_EQ(rc->get_type(), QYNET_COEFF_NEURON);
  EXPECT_EQ(data_of<float>(rc), std::vector<float>(data4, data4 + 24));
  EXPECT_EQ(tensor("x")->get_type(), QYNET_NEURON);
  // (INT32 constants are shape constants, written from name + "_in".)
  EXPECT_EQ(producer("as0$$begin")->get_type(), QYNET_SHAPE_CONST);
  const GraphEdge* begin = tensor("as0$$begin_in");
  EXPECT_EQ(begin->get_data_type(), DTYPE_INT32);
  EXPECT_EQ(shape_of(begin), (ints{2}));
  // The length comes from the number of axes, so only the first two entries of tiles, 1 and 2, are
  // copied.
  EXPECT_EQ(data_of<int32_t>(begin), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(data_of<int32_t>(tensor("e_in")), (std::vector<int32_t>{1, 2}));
  // Nothing produces the end of an axes slice given neither data nor name.
  EXPECT_EQ(producer("as0$$end"), nullptr);
  EXPECT_EQ(shape_of(tensor("il")), (ints{1, 2, 3, 4}));
}

TEST_F(RearrangeBuilders, EmbeddingAndStrideCalculation) {
  const float table[6] = {0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f};
  // The weight's name comes first in the call, but the layer lists "ids" first and the weight
  // second.
  add_embedding_layer(handle_, "emb_w", 6, table, "ids", 0, "emb");
  GraphNode* emb = producer("emb");
  ASSERT_NE(emb, nullptr);
  EXPECT_EQ(emb->get_type(), QYNET_EMBEDDING);
  EXPECT_EQ(qytest::names_of(emb->get_input_tensors()), (strings{"ids", "emb_w"}));
  EXPECT_EQ(tensor("emb_w")->get_type(), QYNET_COEFF);
  EXPECT_EQ(shape_of(tensor("emb_w")), (ints{6}));
  EXPECT_EQ(data_of<float>(tensor("emb_w")), std::vector<float>(table, table + 6));

  // The exported form reads output-dims entries of each array; the second
  // operand's strides come from the last argument.
  const int s4[4] = {1, 2, 3, 4};
  const int* shapes[3] = {s4, s4, s4};
  const int dims[3] = {4, 4, 4};
  const char* names[3] = {"a", "b", "c"};
  const int offsets[4] = {1, 2, 3, 4};
  const int as[4] = {5, 6, 7, 8};
  const int bs[4] = {9, 10, 11, 12};
  add_stride_calculate_layer(handle_, 3, shapes, dims, names, s4, 2.5f, 7.5f, 4, "sc", 3, 1, 0, 1,
                             offsets, as, bs);
  GraphNode* sc = producer("sc");
  ASSERT_NE(sc, nullptr);
  EXPECT_EQ(sc->get_type(), QYNET_STRIDECALC);
  // Three shapes and names go in, yet the layer takes just the first two as inputs; "c" is left
  // out.
  EXPECT_EQ(qytest::names_of(sc->get_input_tensors()), (strings{"a", "b"}));
  const layer_param& p = sc->get_param();
  EXPECT_EQ(p.result_add, 1);
  const stridecalc_layer_param& r = p.layer_param_u.stridecalc_param;
  EXPECT_EQ(r.op_code, 3);
  EXPECT_EQ(ints(r.offset, r.offset + 8), (ints{1, 2, 3, 4, 0, 0, 0, 0}));
  // Unused stride slots default to 1, whereas unused offset slots default to 0.
  EXPECT_EQ(ints(r.a_stride, r.a_stride + 8), (ints{5, 6, 7, 8, 1, 1, 1, 1}));
  EXPECT_EQ(ints(r.b_stride, r.b_stride + 8), (ints{9, 10, 11, 12, 1, 1, 1, 1}));
  EXPECT_EQ(r.a_is_const, 0);
  EXPECT_EQ(r.b_is_const, 1);
  // With the second operand flagged constant, the stored value is the second scalar, 7.5, not 2.5.
  EXPECT_EQ(r.const_val, 7.5f);
  EXPECT_EQ(tensor("a")->get_type(), QYNET_NEURON);
  // The constant flag alone does not change the tensor's type: "b" remains a neuron and an input.
  EXPECT_EQ(tensor("b")->get_type(), QYNET_NEURON);

  // Through the record function: short vectors default, operand data make
  // a constant input, one shape makes a one-input layer.
  const float bdata[24] = {9};
  qycompiler_net_inf_stride_calculate({{1, 2, 3, 4}, {1, 2, 3, 4}}, {1, 2, 3, 4}, {"p", "q"}, "sc2",
                                      {DTYPE_FP32, DTYPE_INT32}, DTYPE_FP32, {1, 2}, {}, {3}, 0, 0,
                                      0, 0.0f, 6, 0, 1, nullptr, bdata, 0, net_);
  const layer_param& p2 = producer("sc2")->get_param();
  EXPECT_EQ(p2.result_add, 0);
  const stridecalc_layer_param& r2 = p2.layer_param_u.stridecalc_param;
  EXPECT_EQ(ints(r2.offset, r2.offset + 8), (ints{1, 2, 0, 0, 0, 0, 0, 0}));
  // An empty stride vector gives eight ones; the {3} passed for the other operand gives 3 followed
  // by seven ones.
  EXPECT_EQ(ints(r2.a_stride, r2.a_stride + 8), ints(8, 1));
  EXPECT_EQ(ints(r2.b_stride, r2.b_stride + 8), (ints{3, 1, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(std::vector<int>({r2.const_dtype, r2.a_has_data, r2.b_has_data}), (ints{6, 0, 1}));
  EXPECT_EQ(tensor("p")->get_type(), QYNET_NEURON);
  EXPECT_EQ(tensor("q")->get_type(), QYNET_COEFF_NEURON);
  EXPECT_EQ(tensor("q")->get_data_type(), DTYPE_INT32);
  qycompiler_net_inf_stride_calculate({{4}}, {4}, {"u"}, "sc3", {DTYPE_FP32}, DTYPE_FP32, {}, {},
                                      {}, 0, 0, 0, 0.0f, 0, 1, 0, bdata, nullptr, 0, net_);
  EXPECT_EQ(qytest::names_of(producer("sc3")->get_input_tensors()), (strings{"u"}));
  // A lone operand stays a neuron even though this call sets its data flag and passes bdata,
  // unlike "q" above.
  EXPECT_EQ(tensor("u")->get_type(), QYNET_NEURON);
}

// The largest extent of [2, 3, 5] is 5, so the accepted diagonals run from -4 to 4. Both ends are
// built here, and FatalChecks takes the neighbours -5 and 5.
TEST_F(RearrangeBuilders, TriangularizeAcceptsTheDiagonalRange) {
  const int s[3] = {2, 3, 5};
  add_triangularize_layer(handle_, s, 3, DTYPE_FP32, "x", "lo", false, -4);
  add_triangularize_layer(handle_, s, 3, DTYPE_FP32, "x", "hi", true, 4);
  EXPECT_EQ(producer("lo")->get_param().layer_param_u.triangularize_param.diagonal, -4);
  EXPECT_EQ(shape_of(tensor("hi")), (ints{2, 3, 5}));
}

TEST_F(RearrangeBuilders, FatalChecks) {
  const int s3[3] = {2, 3, 5};
  const int s4[4] = {1, 2, 3, 4};
  // One entry more than the eight slots of the records. All values are 1, so the length is what
  // the check rejects.
  const int nine[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  const int block[2] = {2, 2};
  const int pads[4] = {};
  // The last member of each case is a regular expression for the failure output, hence the escaped
  // brackets and dots. Several patterns quote the text of the asserted condition, so renaming a
  // variable in such a check breaks the match.
  check_fatal_cases({
      {"tile fixed without counts",
       [&](void* h) { add_tile_layer_v2(h, "x", s4, 4, 0, nullptr, 1, nullptr, nullptr, "t", 0); },
       "tile_coeff != __null.*ASSERT info: none\\."},
      {"expand fixed without shape",
       [&](void* h) { add_expand_layer(h, "x", s4, 4, 0, nullptr, 1, nullptr, nullptr, 4, "e"); },
       "output_shape != __null.*ASSERT info: none\\."},
      {"space to batch of 3 dims",
       [&](void* h) {
         add_space_to_batch_layer(h, "x", s3, 3, 0, nullptr, block, 0, nullptr, pads, "o");
       },
       "input_dim == 4.*ASSERT info: qycompiler_net_inf_space2batch just support input_dim==4"},
      {"batch to space of 3 dims",
       [&](void* h) {
         add_batch_to_space_layer(h, "x", s3, 3, 0, nullptr, block, 0, nullptr, pads, "o");
       },
       "input_dim == 4.*ASSERT info: qycompiler_net_inf_batch2space just support input_dim==4"},
      // The shuffle's kernel moves C / group whole columns of the group table.
      {"shuffle of 2 channels in 3 groups",
       [&](void* h) { add_shufflechannel_layer(h, s4, 4, "x", s4, 4, "o", 3); },
       "o: a channel shuffle of 2 channels in 3 groups has no kernel: the shuffle takes groups "
       "that divide the channels"},
      {"shuffle in 0 groups",
       [&](void* h) { add_shufflechannel_layer_fix8b(h, s4, 4, "x", s4, 4, "o", 0, 1); },
       "o: a channel shuffle of 2 channels in 0 groups"},
      {"triangularize of one dim",
       [&](void* h) { add_triangularize_layer(h, s3, 1, DTYPE_FP32, "x", "o", true, 0); },
       "\\(shape.size\\(\\)\\) > \\(1\\).*ASSERT info: shape.size\\(\\)=1 vs 1=1"},
      {"diagonal -5 of [2, 3, 5]",
       [&](void* h) { add_triangularize_layer(h, s3, 3, DTYPE_FP32, "x", "o", true, -5); },
       "\\(diagonal\\)>=\\(-max_l \\+ 1\\) && \\(diagonal\\)<\\(max_l\\).*"
       "ASSERT info: diagonal=-5 should in range \\[-4,5\\)"},
      {"diagonal 5 of [2, 3, 5]",
       [&](void* h) { add_triangularize_layer(h, s3, 3, DTYPE_FP32, "x", "o", false, 5); },
       "ASSERT info: diagonal=5 should in range \\[-4,5\\)"},
      {"axes slice without begin",
       [&](void* h) { add_axes_slice_layer(h, "x", "o", nullptr, nullptr, "e", nullptr, s4, 1); },
       "begin_data \\|\\| begin_name.*ASSERT info: one of begin_data or begin_name must be "
       "provided"},
      {"nine tile counts",
       [&](void* h) {
         // The tile call has no separate length for the counts; it follows the input rank, so the
         // input needs nine dimensions too.
         qycompiler_net_inf_tile("x", nine, 9, 0, nullptr, 1, nullptr, nine, "o",
                                 static_cast<Qycompiler*>(h)->get_qycompiler_net(), 0, DTYPE_FP32,
                                 DTYPE_FP32);
       },
       "tile coefficients has 9 entries, at most 8"},
      {"nine expand entries",
       [&](void* h) { add_expand_layer(h, "x", s4, 4, 0, nullptr, 1, nullptr, nine, 9, "o"); },
       "output shape has 9 entries, at most 8"},
      {"nine axes",
       [&](void* h) { add_axes_slice_layer(h, "x", "o", "b", nullptr, "e", nullptr, nine, 9); },
       "axes has 9 entries, at most 8"},
      {"nine offsets",
       [&](void* h) {
         // The vectors carry their own length, so nine offsets can meet a one-dimensional shape.
         // The parentheses in ints(9, 0) matter: braces would make a two-entry vector that passes
         // the limit.
         qycompiler_net_inf_stride_calculate(
             {{4}}, {4}, {"u"}, "o", {DTYPE_FP32}, DTYPE_FP32, ints(9, 0), {}, {}, 0, 0, 0, 0.0f, 0,
             0, 0, nullptr, nullptr, 0, static_cast<Qycompiler*>(h)->get_qycompiler_net());
       },
       "offsets has 9 entries, at most 8"},
  });
}

}  // namespace
