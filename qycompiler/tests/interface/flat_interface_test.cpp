// The flat interface as front ends see it: only the public headers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <sys/stat.h>

#include <functional>
#include <string>

#include "qycompiler_if.h"
#include "qycompiler_if_check.h"
#include "qycompiler_if_internal.h"
#include "qycompiler_if_lite.h"
#include "qycompiler_if_shape.h"
#include "test_util.h"

namespace {

// Defined by the address sanitizer's runtime only.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void) __attribute__((weak));
// The weak declaration has a null address unless the sanitizer's runtime defines the function.
// Only the address is tested; calling it in a plain build would jump to null.
bool running_under_address_sanitizer() { return __sanitizer_get_current_allocated_bytes != nullptr; }


// Gives each test a directory of its own, where its compiler objects put their files. Tests can
// then ask whether a model was written without seeing another test's output.
class FlatInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = qytest::make_temp_dir(); }
  std::string dir_;
};

// EXPECT and not ASSERT, so a name that fails does not hide the ones after it.
TEST_F(FlatInterfaceTest, EveryKnownChipNameMakesAnObject) {
  for (const char* chip : {"QY7102", "QY7104", "QY5180", "Corvid2", "QY7104X"}) {
    void* h = create_qycompiler_dir(chip, dir_.c_str());
    EXPECT_NE(h, nullptr) << chip;
    delete_qycompiler(h);
  }
  delete_qycompiler(nullptr);  // ignored
}

TEST_F(FlatInterfaceTest, UnknownOrMissingChipNameEndsTheProcess) {
  EXPECT_EXIT(create_qycompiler("QY9999"), ::testing::ExitedWithCode(255),
              "unknown processor name QY9999");
  // Names are compared by case: QY7104X exists, its lowercase form does not.
  EXPECT_EXIT(create_qycompiler_dir("qy7104x", dir_.c_str()), ::testing::ExitedWithCode(255),
              "unknown processor name qy7104x");
  EXPECT_EXIT(create_qycompiler(nullptr), ::testing::ExitedWithCode(255),
              "create_qycompiler: chip name is null");
  // The chip name is a known one, so only the directory can be the cause of this stop.
  EXPECT_EXIT(create_qycompiler_dir("QY7104X", nullptr), ::testing::ExitedWithCode(255),
              "output directory is null");
}

// The facts the programs ask by target name. Only the QY7104X's backend is
// the bit-exact C model (the others are recording stand-ins), only its
// element-wise kernels saturate exact integers, and only the QY7104's binary
// shift is limited to 8/16-bit operands. The QY7104 requantises 8-bit layers
// by shifts alone and has no fp16, the QY7104X's 8-bit models are asymmetric
// with a multiplier per channel, and those two and the Corvid2 convert integer
// tensors to float on the chip by the reader's scale. A name matches exactly
// or not at all.
TEST(FlatInterfaceChipFacts, EveryQueryAnswersEachChipsKnownFacts) {
  // The expected answers to the seven queries, in the order the loop asks them. A column can be
  // read down to see on which chips a fact holds.
  struct Row {
    const char* chip;
    bool known, cmodel, exact_int, narrow_shift, shift_only, asymmetric, scaled_to_float;
  };
  // For a name that is not a target the queries answer false and return; only
  // qycompiler_check_target ends the process. The row with a trailing space shows that names are
  // not trimmed.
  const Row rows[] = {
      {"QY7102", true, false, false, false, false, false, false},
      {"QY7104", true, false, false, true, true, false, true},
      {"QY5180", true, false, false, false, false, false, false},
      {"QY7104X", true, true, true, false, false, true, true},
      {"Corvid2", true, false, false, false, false, false, true},
      {"qy7104x", false, false, false, false, false, false, false},
      {"QY7104X ", false, false, false, false, false, false, false},
      {"QY9999", false, false, false, false, false, false, false},
      {"", false, false, false, false, false, false, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(qycompiler_is_target(r.chip), r.known) << "'" << r.chip << "'";
    EXPECT_EQ(qycompiler_target_has_cmodel(r.chip), r.cmodel) << "'" << r.chip << "'";
    EXPECT_EQ(qycompiler_target_exact_int_elementwise(r.chip), r.exact_int) << "'" << r.chip << "'";
    EXPECT_EQ(qycompiler_target_narrow_binary_shift(r.chip), r.narrow_shift)
        << "'" << r.chip << "'";
    EXPECT_EQ(qycompiler_target_shift_only_int8(r.chip), r.shift_only) << "'" << r.chip << "'";
    EXPECT_EQ(qycompiler_target_asymmetric_int8(r.chip), r.asymmetric) << "'" << r.chip << "'";
    EXPECT_EQ(qycompiler_target_scaled_int_to_float(r.chip), r.scaled_to_float)
        << "'" << r.chip << "'";
    if (r.known) {
      // Returning is the whole check: a wrong refusal would end the test program itself.
      qycompiler_check_target(r.chip);  // returns
    } else {
      // The chip name is put into the pattern unescaped, which works because none of the names in
      // the table has characters special to a regular expression.
      EXPECT_EXIT(qycompiler_check_target(r.chip), ::testing::ExitedWithCode(255),
                  "unknown processor name " + std::string(r.chip) +
                      "; the valid names are QY7102, QY7104, QY5180, QY7104X, Corvid2")
          << "'" << r.chip << "'";
    }
  }
  // Null is treated as a caller's mistake and not as an unknown name: even a query that answers
  // false for any unknown name ends the process on it.
  EXPECT_EXIT(qycompiler_check_target(nullptr), ::testing::ExitedWithCode(255),
              "qycompiler_check_target: chip name is null");
  EXPECT_EXIT(qycompiler_target_has_cmodel(nullptr), ::testing::ExitedWithCode(255),
              "qycompiler_target_has_cmodel: chip name is null");
}

// The return value says whether the name was already there: false for the call that adds the
// layer, true for the repeat. The largest layer id shows that the repeat added nothing.
TEST_F(FlatInterfaceTest, CoefficientLayerIsAddedOncePerName) {
  void* h = create_qycompiler_dir("QY7104X", dir_.c_str());
  ASSERT_NE(h, nullptr);
  const int shape[2] = {2, 3};
  const float data[6] = {1, 2, 3, 4, 5, 6};
  // Only the difference matters, so the test does not depend on where the ids start.
  int before = get_max_layer_id(h);
  EXPECT_FALSE(add_coeff_layer(h, "w", shape, data, 2));
  EXPECT_EQ(get_max_layer_id(h), before + 1);
  EXPECT_TRUE(add_coeff_layer(h, "w", shape, data, 2));
  EXPECT_EQ(get_max_layer_id(h), before + 1);
  delete_qycompiler(h);
}

// A second writer of a tensor that keeps every result readable is taken: one
// that reads what it writes (the front ends' in-place rewrites), and one
// after a reader took the first result.
TEST_F(FlatInterfaceTest, InPlaceRewritesAndRewritesAfterAReadAreTaken) {
  // Holds the accepted side of a rule whose refused side is in
  // BadNetDescriptionsAreRefusedWhereMade: a tensor may be written again once its present result
  // has been read, or by the layer that reads it.
  static const int s244[4] = {1, 2, 4, 4};
  void* h = create_qycompiler_dir("QY7104X", dir_.c_str());
  ASSERT_NE(h, nullptr);
  const int before = get_max_layer_id(h);
  add_relu_layer(h, s244, 4, "x", s244, 4, "y", 0.0f, 0.0f);
  // In place: the layer reads the first result of y before replacing it, so that result is not
  // lost.
  add_relu_layer(h, s244, 4, "y", s244, 4, "y", 0.5f, 0.0f);
  add_relu_layer(h, s244, 4, "y", s244, 4, "z", 0.0f, 0.0f);
  // Allowed only because of the previous call, which read y into z. Without a reader in between,
  // the result of the second layer would be lost and the call refused.
  add_relu_layer(h, s244, 4, "x", s244, 4, "y", 0.25f, 0.0f);
  // Four new ids for four calls, so no layer was dropped or merged.
  EXPECT_EQ(get_max_layer_id(h), before + 4);
  delete_qycompiler(h);
}

// A net needs an input: every compile entry prints its banner, reaches the
// driver and stops there on a graph of constants only. The banner goes to
// standard output, moved onto standard error to be matched.
TEST_F(FlatInterfaceTest, CompileEntriesReachTheDriver) {
  // The one constant that each child adds to its graph. It is a layer, which keeps the check for
  // an empty net from stopping the compile first.
  const int shape[1] = {4};
  const float data[4] = {0, 1, 2, 3};
  // Data of the net's one tensor: a name the net lacks is refused earlier.
  const char* names[2] = {"w", "w"};
  const void* refs[2] = {data, data + 1};
  // The net name differs per case and is matched in the banner, which shows that each entry passes
  // on its own argument.
  struct Case {
    const char* net;
    std::function<void(void*)> compile;
  };
  const Case cases[] = {
      {"first_net", [](void* h) { __qycompile(h, "first_net"); }},
      {"second_net",
       [&](void* h) { compile_with_result_check(h, names, refs, 2, names, refs, 1, "second_net"); }},
      {"third_net",
       [](void* h) {
         // Null arrays are accepted as long as their counts are 0.
         __compile_with_result_check_py(h, nullptr, nullptr, 0, nullptr, nullptr, 0, "third_net");
       }},
      {"ir_net", [](void* h) { __qycompile_ir(h, "ir_net"); }},
      {"nms_net", [](void* h) { __qycompile_ir_opt_no_multistage(h, "nms_net", 2); }},
      {"map_net",
       [](void* h) {
         // The maps may be empty but not null; CallerInputIsCheckedBeforeUse covers the null ones.
         qycompiler::ref_data_map_t empty;
         __compile_with_result_check(h, &empty, &empty, "map_net");
       }},
  };
  // In this style the child starts the test program anew instead of only forking, so no state of
  // earlier tests is in it when the driver runs.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Case& c : cases) {
    // The dup2 has to come before the object is made and the compile starts, as death tests match
    // only standard error. The (.|\n)* lets the driver print other lines between the banner and
    // the reason for the stop.
    EXPECT_EXIT(
        {
          setenv("CMODEL_GLOBAL_MEM_SIZE", "0x20000000", 1);
          dup2(2, 1);
          void* h = create_qycompiler_dir("QY7104X", dir_.c_str());
          add_coeff_layer(h, "w", shape, data, 1);
          c.compile(h);
        },
        ::testing::ExitedWithCode(255),
        std::string("# QYCompiler for Neuron Network is launched.\n# Target: QY7104X\n#\n# "
                    "Net name: ") +
            c.net + "\n(.|\n)*cannot find input tensor")
        << c.net;
  }
  // The flag holds for the whole process, so it is set back for the tests that follow.
  GTEST_FLAG_SET(death_test_style, "fast");
}

// Two layers reading each other's output leave the net without an input:
// the stop names the cycle instead of saying no input was found.
TEST_F(FlatInterfaceTest, ACycleIsNamedWhereTheNetHasNoInput) {
  auto compile_cycle = [this] {
    setenv("CMODEL_GLOBAL_MEM_SIZE", "0x20000000", 1);
    void* h = create_qycompiler_dir("QY7104X", dir_.c_str());
    const int s[4] = {1, 2, 4, 4};
    // Ids are given in order of the calls, so this layer is layer_id=0 in the message and the next
    // one layer_id=1.
    add_relu_layer(h, s, 4, "x", s, 4, "y", 0, -1);
    add_relu_layer(h, s, 4, "y", s, 4, "x", 0, -1);
    __qycompile(h, "cycle");
  };
  // The path starts and ends at x and names each layer between two tensors. The type names are
  // left open in the pattern, the ids are not.
  EXPECT_EXIT(compile_cycle(),
      ::testing::ExitedWithCode(255),
      "the net has a cycle: tensor 'x' is computed from itself \\(x -> layer_id=0 type=[A-Z_]+ "
      "name=y -> y -> layer_id=1 type=[A-Z_]+ name=x -> x\\)");
}

TEST_F(FlatInterfaceTest, CallerInputIsCheckedBeforeUse) {
  // Made once in the parent and used by all the cases. Each call runs in a child with its own
  // copy, so what one case adds is not there for the next; the case that needs a graph without
  // layers relies on that.
  void* h = create_qycompiler_dir("QY7104X", dir_.c_str());
  // Nine extents of 1: the element count is harmless, so the refusal can only come from the number
  // of dimensions, one more than the 8 used elsewhere in these tests.
  const int nine[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  const float value = 1;
  // A valid array with a null entry, which is a different mistake from a null array; both have a
  // case.
  const char* names[1] = {nullptr};
  const void* refs[1] = {&value};
  bool flags[1] = {true};
  // The call takes no handle argument, unlike in the other tables, because two of the cases pass a
  // null handle on purpose.
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* pattern;
  };
  const Case cases[] = {
      {"null handle", [] { add_input(nullptr, "x"); }, "add_input: the compiler handle is null"},
      {"null handle finish", [] { finish_qycompiler(nullptr); },
       "finish_qycompiler: the compiler handle is null"},
      {"null name", [&] { add_input(h, nullptr); }, "add_input: input name is null"},
      {"nine dims", [&] { add_coeff_layer(h, "w", nine, &value, 9); }, "tensor 'w' has 9 dims"},
      {"shape missing", [&] { add_coeff_layer(h, "w", nullptr, &value, 2); },
       "tensor 'w' has invalid shape"},
      {"const data nine dims", [&] { add_const_data_layer(h, "c", "d", nine, &value, 9); },
       "tensor 'c' has 9 dims"},
      {"negative count",
       [&] { compile_with_result_check(h, names, refs, -1, names, refs, 0, "n"); },
       "input count -1 is negative"},
      {"null name entry",
       [&] { compile_with_result_check(h, names, refs, 1, names, refs, 0, "n"); },
       "input name 0 is null"},
      {"null arrays",
       [&] { compile_with_result_check(h, nullptr, nullptr, 1, names, refs, 0, "n"); },
       "input names or data are null"},
      {"null net name", [&] { __qycompile(h, nullptr); }, "__qycompile: net name is null"},
      {"null map", [&] { __compile_with_result_check(h, nullptr, nullptr, "n"); },
       "a reference map is null"},
      {"null rule", [&] { add_graph_filter(h, 0, -1, nullptr, "r", "d"); },
       "the rule function is null"},
      {"null size pointer", [&] { finish_qycompiler_data(h, nullptr, nullptr); },
       "the data or size pointer is null"},
      {"no layer yet", [&] { set_cpu_layer_use_max_as_th(h, flags, 1); },
       "ASSERT info: add_cpu_layer should be forward before set use_max_as_th"},
      {"negative flag count", [&] { set_cpu_layer_use_max_as_th(h, flags, -1); },
       "-1 flags at .* are not a flag array"},
      {"last layer not cpu",
       [&] {
         // Gives the graph a last layer that is not a host layer. With an empty graph the call
         // would stop earlier, with the message of the case without layers.
         add_coeff_layer(h, "w", nine, &value, 1);
         set_cpu_layer_use_max_as_th(h, flags, 1);
       },
       "ASSERT info: last layer must be cpu layer"},
  };
  for (const Case& c : cases) {
    // The calls run only inside the death test; outside it the first one would end the test
    // program.
    EXPECT_EXIT(c.call(), ::testing::ExitedWithCode(255), c.pattern) << c.what;
  }
  delete_qycompiler(h);
}

// Calls that describe no sound net are refused where the layer is added (at
// the start of the compile for an empty net): status 255, one line naming
// the call, the layer and the offending value, and no model file.
TEST_F(FlatInterfaceTest, BadNetDescriptionsAreRefusedWhereMade) {
  static const int s244[4] = {1, 2, 4, 4}, s344[4] = {1, 3, 4, 4}, s044[4] = {1, 0, 4, 4};
  // Room for the largest use, 3 output channels * 2 input channels * 9 kernel values = 54. Static
  // storage starts as zeros, and most cases never get as far as reading them.
  static const float w[3 * 2 * 9] = {}, b[3] = {};
  // A 3x3 convolution over the 4x4 input that keeps the extent: 4 + 1 + 1 - 3 + 1 = 4. Cases vary
  // only the names and the declared output shape, so that is where their error lies.
  auto conv = [](void* h, const char* in, const int* out_shape, const char* out,
                 const char* layer) {
    add_conv_layer(h, s244, 4, in, out_shape, 4, out, layer, w, b, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1,
                   1, 1);
  };
  struct Case {
    const char* what;
    std::function<void(void*)> call;
    const char* pattern;
  };
  const Case cases[] = {
      {"a layer name taken twice",
       [&](void* h) {
         // The outputs y and z differ, so only the repeated layer name can be the reason.
         conv(h, "x", s244, "y", "conv1");
         conv(h, "y", s244, "z", "conv1");
       },
       "add_conv_layer: layer name 'conv1' is already used by another layer of this builder"},
      {"reference data of an unknown tensor",
       [&](void* h) {
         conv(h, "x", s244, "y", "conv1");
         // The tensor is y. A mistyped name must stop here, since data stored under it would never
         // meet a tensor.
         qy_add_ref_data(h, "yy", w);
       },
       "qy_add_ref_data: reference data for tensor 'yy': the net has no tensor of that name"},
      {"a reference of another element count than the compiled tensor",
       [&](void* h) {
         conv(h, "x", s244, "y", "conv1");
         // Accepted at this point: the 16 elements are compared only at the compile, where y has 2
         // * 4 * 4 = 32.
         qy_add_ref_data_with_elem_num(h, "y", w, 16);
         compile_with_result_check(h, nullptr, nullptr, 0, nullptr, nullptr, 0, "n");
       },
       "reference data of tensor 'y' \\(layer .*\\) holds 16 elements, the compiled tensor has "
       "32"},
      {"a negative reference element count",
       [&](void* h) {
         conv(h, "x", s244, "y", "conv1");
         qy_add_ref_data_with_elem_num(h, "y", w, -1);
       },
       "qy_add_ref_data_with_elem_num: element count -1 of tensor 'y' is negative"},
      // Shapes no tensor can have, refused at the call: the compile read
      // data by them (the non-finite scan ended in SIGSEGV).
      {"a negative input extent",
       [&](void* h) {
         static const int bad[4] = {1, 2, -4, 4};
         add_relu_layer(h, bad, 4, "x", bad, 4, "r", 0.0f, 0.0f);
       },
       "add_relu_layer: layer 'r': input 'x' has extent -4 at axis 2 \\(shape \\[1,2,-4,4\\]\\)"},
      {"two negative extents that multiply to a sound count",
       [&](void* h) {
         // -2 * -4 = 8, and times 4 this gives 32, the same count as the input. A check of the
         // product alone would let it pass, so each extent has to be checked by itself.
         static const int bad[4] = {1, -2, -4, 4};
         add_relu_layer(h, s244, 4, "x", bad, 4, "r", 0.0f, 0.0f);
       },
       "add_relu_layer: layer 'r': output 'r' has extent -2 at axis 1 \\(shape \\[1,-2,-4,4\\]\\)"},
      {"an element count past 64 bits",
       [&](void* h) {
         // Five extents of 2^16 multiply to 2^80, which wraps in 64-bit arithmetic, so an overflow
         // has to be noticed during the multiplication.
         static const int huge[8] = {65536, 65536, 65536, 65536, 65536, 1, 1, 1};
         add_relu_layer(h, huge, 8, "x", huge, 8, "r", 0.0f, 0.0f);
       },
       "add_relu_layer: layer 'r': input 'x' of shape \\[65536,65536,65536,65536,65536,1,1,1\\] "
       "has more elements than a tensor can hold"},
      {"an element count past 2^31",
       [&](void* h) {
         // 2 * 2^30 = 2^31 is one more than the largest int, so this is the smallest count that
         // must be refused.
         static const int big[4] = {2, 1024, 1024, 1024};
         add_relu_layer(h, big, 4, "x", big, 4, "r", 0.0f, 0.0f);
       },
       "add_relu_layer: layer 'r': input 'x' of shape \\[2,1024,1024,1024\\] has more elements "
       "than a tensor can hold"},
      {"negative extents of element-wise inputs",
       [&](void* h) {
         static const int bad[4] = {1, 2, 4, -4};
         const int* shapes[2] = {bad, bad};
         const int dims[2] = {4, 4};
         const char* names[2] = {"a", "b"};
         const float coeffs[2] = {1.0f, 1.0f};
         add_eltwise_layer(h, 2, shapes, dims, names, bad, 4, "sum", 1, coeffs);
       },
       "add_eltwise_layer: layer 'sum': input 'a' has extent -4 at axis 3"},
      {"a net input described with a negative extent",
       [&](void* h) {
         // Declares x soundly, so the bad extent reaches the net only through qy_set_input_param.
         add_relu_layer(h, s244, 4, "x", s244, 4, "r", 0.0f, 0.0f);
         int bad[4] = {1, 2, 4, -1};
         const qycompiler::qy_user_tensor_t t{0, DTYPE_FP32, bad, 4};
         qy_set_input_param(h, "x", &t);
       },
       "qy_set_input_param: layer 'x': input 'x' has extent -1 at axis 3"},
      {"a constant whose element count passes an int",
       [&](void* h) {
         // 2^16 * 2^16 * 2 = 2^33 elements, while w has 54 values. The refusal must come before
         // the data is read.
         static const int big[3] = {65536, 65536, 2};
         add_coeff_layer(h, "w", big, w, 3);
       },
       "add_coeff_layer: constant tensor 'w' has too many elements"},
      {"a reference layout whose element count passes an int",
       [&](void* h) {
         conv(h, "x", s244, "y", "conv1");
         // Eight extents of 2^16 multiply to 2^128, which wraps to 0 in 64 bits and would look
         // like a small count.
         static const int huge[8] = {65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536};
         static const int order[8] = {0, 1, 2, 3, 4, 5, 6, 7};
         qy_set_ref_data_layout(h, "y", huge, order, 8, DTYPE_FP32);
       },
       "qy_set_ref_data_layout: layer 'y': reference 'y' of shape "
       "\\[65536,65536,65536,65536,65536,65536,65536,65536\\] has more elements than a tensor "
       "can hold"},
      {"output layer on a tensor nobody produces",
       [&](void* h) {
         conv(h, "x", s244, "y", "conv1");
         // The graph has a layer and a tensor y, so it is the name ghost that is refused and not
         // an empty net.
         add_output_layer(h, s244, 4, "ghost", "ghost_out");
       },
       "add_output_layer: output layer on tensor 'ghost': no layer produces it"},
      {"null input name",
       [&](void* h) { add_relu_layer(h, s244, 4, nullptr, s244, 4, "r", 0.0f, 0.0f); },
       "add_relu_layer: layer 'r': input 0 has no name"},
      {"zero output channels", [&](void* h) { conv(h, "x", s044, "y", "conv1"); },
       "add_conv_layer: layer 'y': 0 output channels \\(output shape \\[1,0,4,4\\]\\)"},
      {"element-wise shapes that do not broadcast",
       [&](void* h) {
         // The channel extents are 2 and 3. They are neither equal nor is one of them 1, so the
         // inputs cannot be broadcast.
         const int* shapes[2] = {s244, s344};
         const int dims[2] = {4, 4};
         const char* names[2] = {"a", "b"};
         const float coeffs[2] = {1.0f, 1.0f};
         add_eltwise_layer(h, 2, shapes, dims, names, s244, 4, "sum", 1, coeffs);
       },
       "add_eltwise_layer: layer 'sum': input shapes \\[1,2,4,4\\] and \\[1,3,4,4\\] do not "
       "broadcast"},
      {"empty net", [&](void* h) { __qycompile(h, "empty"); },
       "__qycompile: net 'empty' has no layer"},
      // Each of these compiled into a model before, without a word.
      {"a convolution and a deconvolution of one name and weight shape",
       [&](void* h) {
         // Both layers are called L and both weights have 36 values, so each asks for a
         // coefficient L_weight of the same size. The values decide: both arrays start with -0.5,
         // but the second entries are -0.25 and 0.
         static float w1[2 * 2 * 9], w2[2 * 2 * 9];
         for (int i = 0; i < 36; ++i) w1[i] = 0.25f * static_cast<float>(i % 5 - 2);
         for (int i = 0; i < 36; ++i) w2[i] = 0.5f * static_cast<float>(i % 3 - 1);
         add_conv_layer(h, s244, 4, "x", s244, 4, "y", "L", w1, b, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1,
                        1, 1);
         add_deconv_layer(h, s244, 4, "y", s244, 4, "z", "L", w2, b, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1,
                          1, 1);
         __qycompile(h, "n");
       },
       "add_deconv_layer: layer 'z': coefficient 'L_weight' is already another layer's, with "
       "other values"},
      // The net's output 'y' was the first ReLU's, read by nobody.
      {"a tensor written again before anything read it",
       [&](void* h) {
         // Followed directly by another layer writing y from x. Nobody has read y in between,
         // which is the difference from the accepted sequence in
         // InPlaceRewritesAndRewritesAfterAReadAreTaken.
         add_relu_layer(h, s244, 4, "x", s244, 4, "y", 0.0f, 0.0f);
         add_relu_layer(h, s244, 4, "x", s244, 4, "y", 0.5f, 0.0f);
         add_relu_layer(h, s244, 4, "y", s244, 4, "z", 0.0f, 0.0f);
         __qycompile(h, "n");
       },
       "add_relu_layer: layer 'y': tensor 'y' is already the result of layer '[^']+' "
       "\\(layer_id=[0-9]+\\), which no layer has read: a second layer writing it would lose "
       "that result"},
      {"a tensor read with another element count",
       [&](void* h) {
         conv(h, "x", s244, "y", "conv1");
         // y holds 2 * 4 * 4 = 32 elements and is read as 3 * 4 * 4 = 48.
         add_relu_layer(h, s344, 4, "y", s344, 4, "r", 0.0f, 0.0f);
         __qycompile(h, "n");
       },
       "add_relu_layer: layer 'r': input 'y' of shape \\[1,2,4,4\\] is read as \\[1,3,4,4\\]"},
      // The layer's output took the input's shape whatever the call said.
      {"a ReLU output of another element count than its input",
       [&](void* h) { add_relu_layer(h, s244, 4, "x", s344, 4, "r", 0.0f, 0.0f); },
       "add_relu_layer: layer 'r': output shape \\[1,3,4,4\\] differs from the input shape "
       "\\[1,2,4,4\\]"},
      {"a ReLU output of another shape than its input",
       [&](void* h) {
         // 2 * 2 * 8 = 32, the same count as the input. Equal counts are not enough for a ReLU,
         // the shapes must match axis by axis.
         static const int s228[4] = {1, 2, 2, 8};
         add_relu_layer(h, s244, 4, "x", s228, 4, "r", 0.0f, 0.0f);
       },
       "add_relu_layer: layer 'r': output shape \\[1,2,2,8\\] differs from the input shape "
       "\\[1,2,4,4\\]"},
      {"a leaky ReLU output of another shape than its input",
       [&](void* h) {
         // Again 32 elements, now with another rank and a non-zero slope, so the shape check must
         // hold for the leaky form too.
         static const int s32[2] = {1, 32};
         add_relu_layer(h, s244, 4, "x", s32, 2, "r", 0.1f, 0.0f);
       },
       "add_relu_layer: layer 'r': output shape \\[1,32\\] differs from the input shape "
       "\\[1,2,4,4\\]"},
      {"a convolution output declared 5x5 for a 4x4 result",
       [&](void* h) {
         // The convolution gives 4x4, so the declared extents contradict its own parameters.
         static const int s255[4] = {1, 2, 5, 5};
         conv(h, "x", s255, "y", "conv1");
         __qycompile(h, "n");
       },
       "add_conv_layer: layer 'y': output shape \\[1,2,5,5\\], but the convolution gives 4x4"},
  };
  // Built once from the fixture's directory, which all the children write to.
  const std::string model = dir_ + "/compilation.qymodel";
  for (const Case& c : cases) {
    // Finishing after the call matters for a case that is wrongly accepted: the child would then
    // go on to the model writer instead of just returning.
    EXPECT_EXIT(
        {
          void* h = create_qycompiler_dir("QY7104X", dir_.c_str());
          c.call(h);
          finish_qycompiler(h);
        },
        ::testing::ExitedWithCode(255), c.pattern)
        << c.what;
    // stat fails when the file does not exist, so a non-zero result is the wanted one.
    struct stat st;
    EXPECT_NE(stat(model.c_str(), &st), 0) << c.what << ": a model file was written";
  }
}

// Data for a tensor the net lacks would never be compared: a checked
// compile given reference "nosuch" used to report the check passed. Every
// checked entry refuses such a name, as qy_add_ref_data does, and writes no
// model; the names qy_has_reference_tensor answers are compared.
TEST_F(FlatInterfaceTest, CheckedEntriesRefuseDataTheyCannotCompare) {
  static const int s244[4] = {1, 2, 4, 4};
  // Static arrays start as zeros. x and y hold 32 values each, the count of 1 * 2 * 4 * 4.
  static float w[3 * 2 * 9], b[3], x[32], y[32];
  struct Case {
    const char* what;
    std::function<void(void*)> call;
    const char* pattern;  // empty: the call succeeds
  };
  // Where the checked save would write. The loop looks for it after every case, also after those
  // that never name it.
  const std::string jmodel = dir_ + "/m.fp32jmodel";
  const Case cases[] = {
      {"an unknown output",
       [&](void* h) {
         // The known name comes first, so an entry that looked only at the start of its list would
         // miss the second.
         const char* names[2] = {"y", "nosuch"};
         const void* data[2] = {y, y};
         compile_with_result_check(h, nullptr, nullptr, 0, names, data, 2, "n");
         // Would write the model if the compile had accepted the names, which gives the check for
         // the file its meaning.
         finish_qycompiler(h);
       },
       "compile_with_result_check: reference data for tensor 'nosuch': the net has no tensor of "
       "that name"},
      {"an unknown input",
       [&](void* h) {
         const char* names[2] = {"x", "xx"};
         const void* data[2] = {x, x};
         compile_with_result_check(h, names, data, 2, nullptr, nullptr, 0, "n");
         finish_qycompiler(h);
       },
       "compile_with_result_check: input data for tensor 'xx': the net has no tensor of that name"},
      {"an unknown output of the dynamic form",
       [&](void* h) {
         const char* in_names[1] = {"x"};
         float* in_data[1] = {x};
         // The suffix does not excuse the name: nosuch is not in the net, and the message repeats
         // the name as it was given.
         const char* out_names[1] = {"nosuch@qyreplace"};
         float* out_data[1] = {y};
         compile_ir_with_result_check(h, in_names, in_data, 1, out_names, out_data, 1, "n");
         finish_qycompiler(h);
       },
       "compile_ir_with_result_check: reference data for tensor 'nosuch@qyreplace': the net has "
       "no tensor of that name"},
      {"maps with an unknown name",
       [&](void* h) {
         // One map is fine and the other has one good and one bad name, so a single unknown entry
         // is enough for a refusal.
         const qycompiler::ref_data_map_t ins = {{"x", x}}, outs = {{"y", y}, {"a", y}};
         __compile_with_result_check_opt(h, &ins, &outs, "n", 0);
         finish_qycompiler(h);
       },
       "__compile_with_result_check_opt: reference data for tensor 'a': the net has no tensor of "
       "that name"},
      {"a checked save",
       [&](void* h) {
         const char* in_names[1] = {"x"};
         const void* in_data[1] = {x};
         const char* out_names[1] = {"nosuch"};
         const void* out_data[1] = {y};
         // Checks the names before anything is saved, so neither the file named here nor a
         // compiled model may appear.
         _qycompiler_save_jmodel_with_check(h, jmodel.c_str(), in_names, in_data, 1, out_names,
                                            out_data, 1);
         delete_qycompiler(h);
       },
       "_qycompiler_save_jmodel_with_check: reference data for tensor 'nosuch': the net has no "
       "tensor of that name"},
      {"known names, a substituted one among them",
       [&](void* h) {
         // The child's own status: the parent's failures are seen there too.
         if (!qy_has_reference_tensor(h, "y") || !qy_has_reference_tensor(h, "x@qyreplace") ||
             qy_has_reference_tensor(h, "nosuch") || qy_has_reference_tensor(h, "@qyreplace"))
           exit(3);
         const char* in_names[1] = {"x"};
         const void* in_data[1] = {x};
         // x@qyreplace is taken because x is in the net, although no tensor has the full name. The
         // suffix by itself is refused above.
         const char* out_names[2] = {"y", "x@qyreplace"};
         const void* out_data[2] = {y, x};
         compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 2, "n");
         finish_qycompiler(h);
       },
       ""},
  };
  for (const Case& c : cases) {
    // The checked save loads the unified-model library, which brings the
    // core library in a second time beside this program's own copy: the
    // sanitized build's address checker stops on the doubled globals.
    if (std::string(c.what) == "a checked save" && running_under_address_sanitizer()) continue;
    // Derived from the pattern, so a case cannot expect a message and a success at once.
    const bool refused = c.pattern[0] != '\0';
    // The child builds the same net each time, one convolution from x to y with y as output. It
    // leaves with 0 when the call returns, so a refusal that does not happen shows as a wrong
    // status.
    EXPECT_EXIT(
        {
          setenv("CMODEL_GLOBAL_MEM_SIZE", "0x20000000", 1);
          void* h = create_qycompiler_dir("QY7104X", dir_.c_str());
          add_conv_layer(h, s244, 4, "x", s244, 4, "y", "conv1", w, b, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1,
                         1, 1);
          add_output_layer_v2(h, "y");
          c.call(h);
          exit(0);
        },
        ::testing::ExitedWithCode(refused ? 255 : 0), refused ? c.pattern : "")
        << c.what;
    struct stat st;
    // Compares two truth values: a model must exist exactly when the case was accepted.
    EXPECT_EQ(stat((dir_ + "/compilation.qymodel").c_str(), &st) == 0, !refused)
        << c.what << ": a model file " << (refused ? "was" : "was not") << " written";
    EXPECT_NE(stat(jmodel.c_str(), &st), 0) << c.what << ": a unified model was written";
    // The cases share the directory, so a model left by one would be counted for the next.
    // Removing a file that is not there fails harmlessly.
    unlink((dir_ + "/compilation.qymodel").c_str());
    unlink(jmodel.c_str());
  }
}

// The object is valid but nothing was compiled, so both forms of finishing must stop, the one that
// writes a file and the one that returns the data in memory.
TEST_F(FlatInterfaceTest, FinishWithoutACompiledNetIsRefused) {
  void* h = create_qycompiler_dir("QY7104X", dir_.c_str());
  // The model writer reports on standard output, moved onto standard error.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        finish_qycompiler(h);
      },
      ::testing::ExitedWithCode(255), "there is no net");
  // Valid places for the result, so the stop comes from the net and not from the null check that
  // another test covers.
  void* data = nullptr;
  int size = 0;
  EXPECT_EXIT(
      {
        dup2(2, 1);
        finish_qycompiler_data(h, &data, &size);
      },
      ::testing::ExitedWithCode(255), "there is no net");
  delete_qycompiler(h);
}

// Process-wide options: read their start values in a fresh process.
TEST(FlatInterfaceOptions, ProcessWideOptionsStartValuesAndReadBack) {
  // The fresh process is what makes the start values visible; in a forked child, changes made by
  // earlier tests would still be there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // ok stays false once a step fails, and becomes the child's exit status. The first line must run
  // before any setter, as it reads the start values, and 67108864 is 64 * 1024 * 1024. The size 1
  // << 33 does not fit 32 bits, so reading it back shows that no upper bits are lost.
  EXPECT_EXIT(
      {
        bool ok = !get_layer_qylang_flag() && qycompiler::ta_global_size == 67108864ULL;
        set_layer_qylang_flag(true);
        ok = ok && get_layer_qylang_flag();
        set_layer_qylang_flag(false);
        ok = ok && !get_layer_qylang_flag();
        qycompiler::set_ta_global_size(1ULL << 33);
        ok = ok && qycompiler::ta_global_size == (1ULL << 33);
        exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, "fast");
}

// Mostly a test that the calls return: any of them ending the process would end the test program.
// They run on an object without layers, so none may depend on a net being there.
TEST_F(FlatInterfaceTest, PerObjectOptionsAndNamesAreAccepted) {
  void* h = create_qycompiler_dir("QY7104X", dir_.c_str());
  set_qycompiler_profile(h, true);
  add_input(h, "data");
  // Naming the same input twice is accepted.
  add_input(h, "data");
  set_enable_output_whitelist(h, true);
  // Layer 0 does not exist yet, and naming it is accepted all the same.
  add_layer_name(h, 0, "conv1");
  disable_graph_filter(h, 0, -3, "any_rule");
  // Not a library: ignored without a load attempt.
  load_plugin(h, (dir_ + "/rules.txt").c_str());
  // Just the two letters without a dot, which must not be taken for a library's extension.
  load_plugin(h, "so");
  // A missing library is logged and work goes on.
  load_plugin(h, (dir_ + "/missing.so").c_str());
  // The object still answers after the failed load.
  EXPECT_GE(get_max_layer_id(h), 0);
  delete_qycompiler(h);
}

}  // namespace
