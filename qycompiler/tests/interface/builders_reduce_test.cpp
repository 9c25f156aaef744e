// Reduction, arg, top-k, sort, lookup and conversion builders.
#include <algorithm>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "builders_fixture.h"

namespace {

using namespace qycompiler;
using qytest::data_of;
using qytest::names_of;
using qytest::shape_of;

using ReduceBuilders = qytest::BuilderTest;

// Builds each case with keep-dims off and on, collects the resulting shapes into one script and
// lets numpy's sum judge them all in a single Python run.
TEST_F(ReduceBuilders, FullReduceShapesAgreeWithNumpyKeepdims) {
  QY_REQUIRE_NUMPY();
  struct Case {
    std::vector<int> shape;
    std::vector<int> axes;
  };
  // The rows cover a negative axis (-1 is axis 2 of rank 3), a rank that drops to 0 (shape [5]
  // without keep-dims gives an empty list on both sides), unsorted axes, and eight axes, the most
  // the record holds.
  const Case cases[] = {{{2, 3, 4}, {-1, 1}},
                        {{2, 3, 4}, {0}},
                        {{5}, {0}},
                        {{2, 3, 4, 5}, {3, 0, 2}},
                        {{1, 2, 1, 2, 1, 2, 1, 2}, {7, 6, 5, 4, 3, 2, 1, 0}}};
  std::ostringstream py;
  int n = 0;
  for (const Case& c : cases) {
    for (int keep : {0, 1}) {
      // The counter makes the names r0 to r9, two for each row. r0 is row one with keep-dims off,
      // and the record check after the script relies on that, so a new first row changes what is
      // expected there.
      const std::string out = "r" + std::to_string(n++);
      add_reduce_full_layer(handle_, "x", out.c_str(), c.shape.data(),
                            static_cast<int>(c.shape.size()), c.axes.data(),
                            static_cast<int>(c.axes.size()), 1, keep);
      // The trailing commas are legal in a Python list and are what turns a single axis, as in
      // (0,), into a tuple.
      py << "check([";
      for (int d : c.shape) py << d << ",";
      py << "], (";
      for (int a : c.axes) py << a << ",";
      py << "), " << keep << ", [";
      for (int d : shape_of(tensor(out))) py << d << ",";
      py << "])\n";
    }
  }
  const std::string script = R"(
import numpy as np, sys
bad = 0
def check(shape, axes, keep, got):
    global bad
    want = list(np.sum(np.zeros(shape), axis=axes, keepdims=bool(keep)).shape)
    if want != got:
        print('reduce', shape, axes, keep, 'want', want, 'got', got)
        bad += 1
)" + py.str() + "sys.exit(bad)\n";
  EXPECT_EQ(qytest::run_python(dir_, script), 0);

  // The record keeps the normalised axes in the caller's order.
  const reduce_full_layer_param& r = producer("r0")->get_param().layer_param_u.reduce_full_param;
  // Axes {-1, 1} on rank 3 become {2, 1}: -1 + 3 = 2, and the pair is not sorted. The leading 2 is
  // the axis count; method 1, keep-dims 0 and the output type follow the axes.
  EXPECT_EQ(std::vector<int>({r.axis_num, r.axis_list[0], r.axis_list[1], r.reduce_method,
                              r.keep_dims, r.out_dtype}),
            (std::vector<int>{2, 2, 1, 1, 0, DTYPE_FP32}));
  EXPECT_EQ(r.bottom_scale, 1.0f);
  EXPECT_EQ(r.top_scale, 1.0f);
  // No axis: rank 0 whatever keep-dims says.
  const int s[3] = {2, 3, 4};
  // Keep-dims is 1 here, where numpy's sum over all axes would give [1, 1, 1]; this builder is
  // expected to give rank 0 instead.
  add_reduce_full_layer(handle_, "x", "all", s, 3, nullptr, 0, 0, 1);
  EXPECT_EQ(tensor("all")->get_param().dims, 0);
}

TEST_F(ReduceBuilders, RecordsOfTheSingleInputLayers) {
  const int s[3] = {2, 3, 4};
  const int o[3] = {2, 1, 4};
  // The last argument packs two fields: the low half is the reduce method and the bits from 16 up
  // are reduce_w. (3 << 16) | 1 is 0x30001, which splits into 1 and 3.
  add_reduce_layer(handle_, s, 3, "x", o, 3, "red", (3 << 16) | 1);
  const reduce_layer_param& red = producer("red")->get_param().layer_param_u.reduce_param;
  EXPECT_EQ(red.reduce_method, 1);
  EXPECT_EQ(red.reduce_w, 3);

  // The two trailing numbers are the axis and then the method, while the record is compared method
  // first. This entry passes no index type, and is_index_int32 is then 0.
  add_arg_layer(handle_, s, 3, "x", o, 3, "arg", 1, 2);
  const arg_layer_param& a = producer("arg")->get_param().layer_param_u.arg_param;
  EXPECT_EQ(std::vector<int>({a.method, a.axis, a.is_index_int32}), (std::vector<int>{2, 1, 0}));
  std::vector<int> out(o, o + 3);
  // The last type is INT32 here, and that sets is_index_int32. The output has its own name so that
  // the lookup does not find the layer above.
  qycompiler_net_inf_arg({2, 3, 4}, out, "x", "arg32", 1, 0, net_, DTYPE_FP32, DTYPE_INT32);
  EXPECT_EQ(producer("arg32")->get_param().layer_param_u.arg_param.is_index_int32, 1);

  const int* outs[2] = {o, o};
  const int dims[2] = {3, 3};
  const char* names[2] = {"vals", "idx"};
  add_topk_layer(handle_, s, 3, "x", 1, 1, outs, dims, names, true);
  GraphNode* topk = producer("vals");
  EXPECT_EQ(topk->get_type(), QYNET_TOPK);
  EXPECT_EQ(names_of(topk->get_output_tensors()), (std::vector<std::string>{"vals", "idx"}));
  EXPECT_EQ(topk->get_param().layer_param_u.topk_param.descending, 1);

  add_cumsum_layer(handle_, s, 3, "x", 2, s, 3, "cs");
  EXPECT_EQ(producer("cs")->get_param().layer_param_u.cumsum_param.dim, 2);
  // Direction 3 and count 2 differ, so swapped fields would show. No output shape is passed; it is
  // expected to equal the input's.
  add_channel_shift_layer(handle_, s, 3, "x", "sh", 3, 2);
  const chshift_layer_param& ch = producer("sh")->get_param().layer_param_u.chshift_param;
  EXPECT_EQ(ch.shift_dir, 3);
  EXPECT_EQ(ch.shift_num, 2);
  EXPECT_EQ(shape_of(tensor("sh")), (std::vector<int>{2, 3, 4}));
}

TEST_F(ReduceBuilders, SortOutputsAndIndexSelect) {
  // Arg-sort has one output, the INT32 indices; sort has indices then values.
  qycompiler_net_inf_sort({4, 5}, {{4, 5}, {4, 5}}, "x", {"ai", "av"}, 1, true, false, true, net_,
                          DTYPE_FP32, DTYPE_FP32);
  GraphNode* argsort = producer("ai");
  EXPECT_EQ(names_of(argsort->get_output_tensors()), (std::vector<std::string>{"ai"}));
  // The call asks for FP32 twice, yet the indices must be INT32. The second name, av, is passed as
  // well and must not turn into a tensor.
  EXPECT_EQ(tensor("ai")->get_data_type(), DTYPE_INT32);
  EXPECT_EQ(tensor("av"), nullptr);
  const sort_per_dim_layer_param& s = argsort->get_param().layer_param_u.sort_per_dim_param;
  EXPECT_EQ(std::vector<int>({s.dim, s.stable, s.descending, s.is_argsort}),
            (std::vector<int>{1, 1, 0, 1}));
  // All four settings are inverted against the first call. The last type, FP16, belongs to the
  // values tensor sv.
  qycompiler_net_inf_sort({4, 5}, {{4, 5}, {4, 5}}, "x", {"si", "sv"}, 0, false, true, false, net_,
                          DTYPE_FP32, DTYPE_FP16);
  EXPECT_EQ(names_of(producer("si")->get_output_tensors()), (std::vector<std::string>{"si", "sv"}));
  EXPECT_EQ(tensor("sv")->get_data_type(), DTYPE_FP16);

  // The indices pick rows 2, 0 and 1 out of 4, so axis 0 of the output has size 3 and axis 1 keeps
  // 5. With the flag true they are stored in the graph as an INT32 coefficient, and index_num is
  // their count.
  int32_t index[3] = {2, 0, 1};
  qycompiler_net_inf_index_select({{4, 5}, {3}}, {3, 5}, {"x", "ix"}, true, index, "sel", 0, net_,
                                  DTYPE_FP32, DTYPE_FP32);
  GraphNode* sel = producer("sel");
  const index_select_layer_param& r = sel->get_param().layer_param_u.index_select_param;
  EXPECT_EQ(std::vector<int>({r.dim, r.index_is_coeff, r.index_num}), (std::vector<int>{0, 1, 3}));
  EXPECT_EQ(tensor("ix")->get_type(), QYNET_COEFF);
  EXPECT_EQ(tensor("ix")->get_data_type(), DTYPE_INT32);
  EXPECT_EQ(data_of<int32_t>(tensor("ix")), (std::vector<int32_t>{2, 0, 1}));
}

TEST_F(ReduceBuilders, LutAndConversion) {
  const int s[2] = {3, 4};
  std::vector<float> table(256);
  // Halves of small integers are exact in float, so the stored table can be compared for equality.
  for (int i = 0; i < 256; ++i) table[i] = i * 0.5f;
  add_lut_layer(handle_, s, 2, "u", "lut", 256, table.data());
  GraphNode* lut = producer("lut");
  EXPECT_EQ(lut->get_type(), QYNET_LUT);
  // The table is named after the input, not the output. The short-table case below therefore reads
  // v, as a second table on u would want the name u_table again.
  EXPECT_EQ(names_of(lut->get_input_tensors()), (std::vector<std::string>{"u", "u_table"}));
  // The call names no types: the input must become UINT8, whose 256 codes match the table's
  // length, and the output takes the FP32 type of the table's values.
  EXPECT_EQ(tensor("u")->get_data_type(), DTYPE_UINT8);
  EXPECT_EQ(tensor("u_table")->get_type(), QYNET_COEFF);
  EXPECT_EQ(shape_of(tensor("u_table")), (std::vector<int>{256}));
  EXPECT_EQ(data_of<float>(tensor("u_table")), table);
  EXPECT_EQ(tensor("lut")->get_data_type(), DTYPE_FP32);

  // A shorter table is filled up to every UINT8 code with zeros, so no
  // code reads past the table's end.
  const float few[3] = {1.5f, -2.0f, 7.0f};
  add_lut_layer(handle_, s, 2, "v", "lut_few", 3, few);
  EXPECT_EQ(shape_of(tensor("v_table")), (std::vector<int>{256}));
  // Expected contents: entries 0 to 2 hold the three given values and entries 3 to 255 are 0.
  std::vector<float> filled(256, 0.0f);
  std::copy(few, few + 3, filled.begin());
  EXPECT_EQ(data_of<float>(tensor("v_table")), filled);

  struct Case {
    const char* out;
    DATA_TYPE_T from, to;
    int round;
    layer_type want;
  };
  // A conversion between equal types becomes an identity layer, as in c1 with INT8 on both sides.
  // The loop still reads the conversion record there and expects both types and round mode 5, so
  // the record is filled for either layer type.
  const Case cases[] = {{"c0", DTYPE_FP32, DTYPE_INT8, 3, QYNET_DTYPE_CONVERT},
                        {"c1", DTYPE_INT8, DTYPE_INT8, 5, QYNET_IDENTITY},
                        {"c2", DTYPE_FP16, DTYPE_FP32, 0, QYNET_DTYPE_CONVERT}};
  for (const Case& c : cases) {
    const std::string in = std::string(c.out) + "_in";
    add_dtype_convert_layer_v2(handle_, s, 2, in.c_str(), c.out, c.from, c.to,
                               static_cast<ROUND_MODE_T>(c.round));
    GraphNode* layer = producer(c.out);
    EXPECT_EQ(layer->get_type(), c.want) << c.out;
    const dtype_convert_layer_param& r = layer->get_param().layer_param_u.dtype_convert_param;
    EXPECT_EQ(std::vector<int>({r.dtype_i, r.dtype_o, r.round_mode}),
              (std::vector<int>{c.from, c.to, c.round}));
    EXPECT_EQ(tensor(in)->get_data_type(), c.from);
    EXPECT_EQ(tensor(c.out)->get_data_type(), c.to);
  }
  // This entry takes no round mode and must record 0.
  add_dtype_convert_layer(handle_, s, 2, "d_in", "d", DTYPE_FP32, DTYPE_FP16);
  EXPECT_EQ(producer("d")->get_param().layer_param_u.dtype_convert_param.round_mode, 0);
}

// The typed round and cumsum keep the caller's types; they refuse only a
// null handle, a null name or an unreadable shape, and leave every other
// fault to the layer builder, whose line names no entry.
TEST_F(ReduceBuilders, TypedRoundAndCumsum) {
  const int s[3] = {2, 3, 4};
  const std::vector<int> shape(s, s + 3);
  struct Case {
    const char* out;
    DATA_TYPE_T type;
    ROUND_MODE_T mode;
  };
  for (const Case& c : {Case{"r32", DTYPE_INT32, TRIM_DOWN}, Case{"r16", DTYPE_FP16, ROUND_EVEN}}) {
    const std::string in = std::string(c.out) + "_in";
    add_round_layer(handle_, in.c_str(), s, 3, c.type, c.out, s, 3, c.type, c.mode);
    GraphNode* layer = producer(c.out);
    ASSERT_NE(layer, nullptr) << c.out;
    EXPECT_EQ(layer->get_type(), QYNET_ROUND);
    EXPECT_EQ(layer->get_param().layer_param_u.round_param.round_mode, c.mode) << c.out;
    EXPECT_EQ(names_of(layer->get_input_tensors()), (std::vector<std::string>{in}));
    for (const std::string& t : {in, std::string(c.out)}) {
      EXPECT_EQ(tensor(t)->get_data_type(), c.type) << t;
      EXPECT_EQ(shape_of(tensor(t)), shape) << t;
    }
  }
  add_cumsum_layer_v2(handle_, s, 3, "ci", 1, s, 3, "co", DTYPE_INT32, DTYPE_INT32);
  GraphNode* cumsum = producer("co");
  ASSERT_NE(cumsum, nullptr);
  EXPECT_EQ(cumsum->get_type(), QYNET_CUMSUM);
  EXPECT_EQ(cumsum->get_param().layer_param_u.cumsum_param.dim, 1);
  for (const char* t : {"ci", "co"}) {
    EXPECT_EQ(tensor(t)->get_data_type(), DTYPE_INT32) << t;
    EXPECT_EQ(shape_of(tensor(t)), shape) << t;
  }

  // The cases ignore the handle they are given and use this one, because r32 and co exist in the
  // graph built above. Both hold 2 * 3 * 4 = 24 elements, so reading them as the 5 elements of
  // shape five must fail.
  void* h = handle_;
  const int five[1] = {5};
  // Messages that begin with add_ come from the entry's own checks. The two element-count cases
  // pass those and are stopped in net_graph_add_layer, whose message names the layer and the input
  // instead.
  check_fatal_cases(
      {{"round on a null handle",
        [&](void*) { add_round_layer(nullptr, "a", s, 3, DTYPE_INT32, "b", s, 3, DTYPE_INT32, TRIM_ZERO); },
        "add_round_layer: the compiler handle is null"},
       {"round of a null input name",
        [&](void*) { add_round_layer(h, nullptr, s, 3, DTYPE_INT32, "b", s, 3, DTYPE_INT32, TRIM_ZERO); },
        "add_round_layer: input name is null"},
       {"round read with another element count",
        [&](void*) { add_round_layer(h, "r32", five, 1, DTYPE_INT32, "b", five, 1, DTYPE_INT32, TRIM_ZERO); },
        "ASSERT info: net_graph_add_layer: layer 'b': input 'r32' of shape \\[2,3,4\\] is read "
        "as \\[5\\]"},
       {"cumsum on a null handle",
        [&](void*) { add_cumsum_layer_v2(nullptr, s, 3, "a", 0, s, 3, "b", DTYPE_INT32, DTYPE_INT32); },
        "add_cumsum_layer_v2: the compiler handle is null"},
       {"cumsum of a null output name",
        [&](void*) { add_cumsum_layer_v2(h, s, 3, "a", 0, s, 3, nullptr, DTYPE_INT32, DTYPE_INT32); },
        "add_cumsum_layer_v2: output name is null"},
       {"cumsum of a negative rank",
        [&](void*) { add_cumsum_layer_v2(h, s, -1, "a", 0, s, 3, "b", DTYPE_INT32, DTYPE_INT32); },
        "add_cumsum_layer_v2: input shape of -1 dims"},
       {"cumsum of a null output shape",
        [&](void*) { add_cumsum_layer_v2(h, s, 3, "a", 0, nullptr, 3, "b", DTYPE_INT32, DTYPE_INT32); },
        "add_cumsum_layer_v2: output shape of 3 dims at "},
       {"cumsum read with another element count",
        [&](void*) { add_cumsum_layer_v2(h, five, 1, "co", 0, five, 1, "b", DTYPE_INT32, DTYPE_INT32); },
        "ASSERT info: net_graph_add_layer: layer 'b': input 'co' of shape \\[2,3,4\\] is read "
        "as \\[5\\]"}});
}

TEST_F(ReduceBuilders, FatalPaths) {
  const int s3[3] = {2, 3, 4};
  // Each axis is valid by itself, so the count of 9 is what gets refused.
  const int nine[9] = {0, 1, 2, 0, 1, 2, 0, 1, 2};
  // 3 is the first axis past rank 3. The valid 0 before it shows that later entries are checked
  // too.
  const int bad_axis[2] = {0, 3};
  void* h = handle_;
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* message;
  };
  const Case cases[] = {
      {"axis past the input", [&] { add_reduce_full_layer(h, "x", "y", s3, 3, bad_axis, 2, 0, 0); },
       "axis >= 0 && axis <input_dims.*\n.*ASSERT info: 0 <= axis:3 < input_dims:3"},
      {"axis too negative",
       [&] {
         // The message shows the axis after normalising: -4 + 3 = -1, still below 0.
         const int neg[1] = {-4};
         add_reduce_full_layer(h, "x", "y", s3, 3, neg, 1, 0, 0);
       },
       "ASSERT info: 0 <= axis:-1 < input_dims:3"},
      {"nine axes", [&] { add_reduce_full_layer(h, "x", "y", s3, 3, nine, 9, 0, 0); },
       "reduce full 'y': 9 axes, the record holds at most 8"},
      {"negative dimension left",
       [&] {
         // Reducing axis 0 leaves -3 and 4 for the output, so the negative size reaches the shape
         // check.
         const int neg_shape[3] = {2, -3, 4};
         const int z[1] = {0};
         add_reduce_full_layer(h, "x", "y", neg_shape, 3, z, 1, 0, 0);
       },
       "d>=0.*\n.*ASSERT info: order may not be valid!"},
  };
  for (const Case& c : cases) {
    // EXPECT_EXIT runs the call in a child process and wants exit code 255 with the message on
    // stderr. The parent's graph is not changed by it, so the cases can share one handle.
    EXPECT_EXIT(c.call(), ::testing::ExitedWithCode(255), c.message) << c.what;
  }
}

}  // namespace
