// The selection, lookup and generator operators compiled for the QY7104X in
// BOTH mode and checked on its C model against their host results; the
// operators whose chip kernel the backend lacks and the backend's line that
// stops them; and the refusals of these operators (one table).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ops_cmodel_util.h"
#include "ops_test_util.h"
#include "qylang.h"

using namespace qylang;
using opstest::CModelCase;
using opstest::expect_refused;
using opstest::expect_passes;
using opstest::expect_perturbed_stops;
using opstest::expect_stops;
using opstest::fill;
using opstest::floats;
using opstest::ints;
using opstest::keep;
using opstest::Net;
using opstest::out;
using opstest::Refusal;
using opstest::StopCase;

namespace {

Tensor* four_boxes() {
  Tensor* b = keep(Tensor("boxes", FLOAT32, 4, 4));
  fill<float>(*b, {0, 0, 10, 10, 0, 0, 10, 10, 20, 20, 30, 30, 1, 1, 10, 10});
  return b;
}

// Scores by box index, to be read with four_boxes: box 1 leads with 0.9 and suppresses its twin,
// box 0 (0.5), and the overlapping box 3 (0.3), while box 2 (0.8) survives. Two boxes are
// therefore kept, 1 and 2, and the index named in the stable nms case's expected output depends on
// that count.
Tensor* four_scores() {
  Tensor* s = keep(Tensor("scores", FLOAT32, 4));
  fill<float>(*s, {0.5f, 0.9f, 0.8f, 0.3f});
  return s;
}

// Forms whose chip kernels exist: each passes its checked compile.
const std::vector<CModelCase>& passing_cases() {
  // Built on the first call and then shared by the passing and the perturbed test. An entry holds
  // functions, not tensors, so a case creates its tensors when its body is called and the two
  // tests do not work on the same data.
  static const std::vector<CModelCase> cases = {
      {"clamp, FLOAT32",
       [] {
         Tensor* x = floats("x", {1, 3, 4, 4});
         Tensor* y = out("y", FLOAT32);
         // The bounds are scalars of the input's own type. The refusal table shows that FLOAT32
         // bounds on an INT8 input are rejected, so change both together.
         clamp(*x, Scalar(-1.5, FLOAT32), Scalar(2.0, FLOAT32), *y);
         return Net{{x}, y};
       }},
      {"clamp, FLOAT16",
       [] {
         Tensor* x = keep(Tensor("x", FLOAT16, 1, 2, 4, 4));
         std::vector<uint16> v(static_cast<size_t>(x->count()));
         for (size_t i = 0; i < v.size(); ++i) {
           // The cast to int comes before the subtraction because i is unsigned: 0 - 6 in size_t
           // would wrap to a huge number. The values run from -4.5 (i % 13 == 0) to 4.5 (i % 13 ==
           // 12) in steps of 0.75, which FLOAT16 holds exactly. They pass both bounds, -2.5 and
           // 3.0, and hit 3.0 itself at i % 13 == 10.
           v[i] = fp16(static_cast<float>(static_cast<int>(i % 13) - 6) * 0.75f).get_bits();
         }
         fill(*x, v);
         Tensor* y = out("y", FLOAT16);
         clamp(*x, Scalar(-2.5, FLOAT16), Scalar(3.0, FLOAT16), *y);
         return Net{{x}, y};
       }},
      {"condition_select, FLOAT32 with a constant else",
       [] {
         Tensor* c = floats("c", {1, 2, 3, 4}, 3);
         Tensor* a = floats("a", {1, 2, 3, 4}, 11);
         // A constant operand must have exactly one element, as the refusal of a two-element
         // constant shows. Being a constant it is no run-time input, which is why the Net returned
         // below lists c and a but not b.
         Tensor* b = keep(Tensor("b", FLOAT32, COEFF_TENSOR, std::vector<int>{1}));
         fill<float>(*b, {-7.0f});
         Tensor* y = out("y", FLOAT32);
         condition_select(*c, *a, *b, *y);
         return Net{{c, a}, y};
       }},
      {"select, GREATER_EQUAL",
       [] {
         Tensor* a = floats("a", {1, 2, 3, 4}, 7);
         Tensor* b = floats("b", {1, 2, 3, 4}, 5);
         Tensor* c = floats("c", {1, 2, 3, 4}, 11);
         Tensor* d = floats("d", {1, 2, 3, 4}, 13);
         Tensor* y = out("y", FLOAT32);
         select(*a, *b, *c, *d, *y, GREATER_EQUAL);
         return Net{{a, b, c, d}, y};
       }},
      {"lut, UINT8 into FLOAT32",
       [] {
         Tensor* x = ints<uint8>("x", UINT8, {1, 2, 4, 4}, 256, 0);
         // The table needs exactly 256 entries, one for each value of an index byte; 255 and 257
         // are both refused. As a coefficient it stays out of the Net's inputs.
         Tensor* t = keep(Tensor("t", FLOAT32, COEFF_TENSOR, std::vector<int>{256}));
         std::vector<float> v(256);
         for (int i = 0; i < 256; ++i)
           v[static_cast<size_t>(i)] = static_cast<float>(i) * 0.25f - 9;
         fill(*t, v);
         Tensor* y = out("y", FLOAT32);
         lut(*x, *t, *y);
         return Net{{x}, y};
       }},
      {"float rounding",
       [] {
         Tensor* x = floats("x", {1, 2, 4, 4});
         Tensor* y = out("y", FLOAT32);
         // The builder is driven directly here, with input and output lists of pointers. The
         // operator takes effect at build(), not when the lists are passed in.
         std::vector<const Tensor*> in{x};
         std::vector<Tensor*> o{y};
         FpRoundingBuilder(in, o).build();
         return Net{{x}, y};
       }},
      {"index_select, FLOAT32 on axis 1",
       [] {
         Tensor* x = floats("x", {1, 4, 3, 2});
         Tensor* i = keep(Tensor("i", INT32, COEFF_TENSOR, std::vector<int>{3}));
         // Index 3 appears twice and out of ascending order, so the case covers repetition and
         // reordering: axis 1 goes from 4 to 3 entries and the output is [1, 3, 3, 2]. The index
         // is a constant and is therefore not listed as an input.
         fill<int32>(*i, {3, 0, 3});
         Tensor* y = out("y", FLOAT32);
         index_select(*x, 1, *i, *y);
         return Net{{x}, y};
       }},
      {"broadcast, FLOAT32",
       [] {
         Tensor* x = floats("x", {1, 2, 3, 4});
         Tensor* y = out("y", FLOAT32);
         // Three counts for an input of four axes. A list shorter than the axis count is accepted;
         // one that is longer is refused, as the case with three counts for two axes shows.
         broadcast(*x, *y, {2, 1, 2});
         return Net{{x}, y};
       }},
      {"fill, added to an input",
       [] {
         Tensor* x = floats("x", {1, 2, 3, 4});
         Tensor* f = out("f", FLOAT32);
         // With three arguments this is the language's fill operator. The two-argument calls in
         // this file, such as fill(*x, v), are the test helper that writes host data into a
         // tensor.
         fill({1, 2, 3, 4}, Scalar(1.5, FLOAT32), *f);
         Tensor* y = out("y", FLOAT32);
         // The add is needed to give the net a layer that reads x. The fill takes no input tensor,
         // so without the add x would feed nothing.
         add(*x, *f, *y);
         return Net{{x}, y};
       }},
      {"number_like, added to its input",
       [] {
         Tensor* x = floats("x", {1, 2, 3, 4});
         Tensor* n = out("n", FLOAT32);
         number_like(*x, Scalar(2.5, FLOAT32), *n);
         Tensor* y = out("y", FLOAT32);
         // The number_like takes x for its shape, not its values, so this add is what keeps x as
         // an input of the net. The same operator without the add is the last of the stopping
         // cases.
         add(*x, *n, *y);
         return Net{{x}, y};
       }},
      {"number_like of an INT32 scalar into FLOAT32 (by value), added to its input",
       [] {
         Tensor* x = floats("x", {1, 2, 3, 4});
         Tensor* n = out("n", FLOAT32);
         // The integer 7 must arrive as 7.0, so an x of 1.0 gives 8.0. Copying the INT32 bits into
         // the FLOAT32 output instead would give a number close to zero and leave x practically
         // unchanged.
         number_like(*x, Scalar(7, INT32), *n);
         Tensor* y = out("y", FLOAT32);
         add(*x, *n, *y);
         return Net{{x}, y};
       }},
      {"index_select, INT8 data index on axis 0",
       [] {
         Tensor* x = ints<int8>("x", INT8, {4, 3, 2}, 200, 100);
         // The 2 is the length of the index tensor, not an index. Unlike the FLOAT32 case above,
         // this index is no constant: its values arrive at run time, so i is listed as an input
         // beside x.
         Tensor* i = keep(Tensor("i", INT32, 2));
         // Row 2 is taken twice, which turns the [4, 3, 2] input into a [2, 3, 2] output with two
         // equal rows.
         fill<int32>(*i, {2, 2});
         Tensor* y = out("y", INT8);
         index_select(*x, 0, *i, *y);
         return Net{{x, i}, y};
       }},
      {"broadcast, INT16",
       [] {
         Tensor* x = ints<int16>("x", INT16, {1, 2, 3}, 2000, 1000);
         Tensor* y = out("y", INT16);
         // Here there is a count for each axis, so [1, 2, 3] becomes [3, 4, 3].
         broadcast(*x, *y, {3, 2, 1});
         return Net{{x}, y};
       }},
      {"condition_select, INT8",
       [] {
         Tensor* c = ints<int8>("c", INT8, {1, 2, 3, 4}, 3, 1);
         Tensor* a = ints<int8>("a", INT8, {1, 2, 3, 4}, 200, 100);
         Tensor* b = ints<int8>("b", INT8, {1, 2, 3, 4}, 150, 70);
         Tensor* y = out("y", INT8);
         // The condition is INT8 like the two operands because the operator wants one type for all
         // of them; a UINT8 operand among INT8 ones is refused.
         condition_select(*c, *a, *b, *y);
         return Net{{c, a, b}, y};
       }},
      {"clshift, FLOAT16",
       [] {
         Tensor* x = keep(Tensor("x", FLOAT16, 1, 5, 2, 2));
         std::vector<uint16> v(static_cast<size_t>(x->count()));
         for (size_t i = 0; i < v.size(); ++i)
           v[i] = fp16(static_cast<float>(i) * 0.5f + 0.25f).get_bits();
         fill(*x, v);
         Tensor* y = out("y", FLOAT16);
         // The last two arguments are the distance and the axis, in that order. Axis 1, the
         // channel axis, is used throughout these shift cases; lshift along axis 2 is refused
         // further down.
         clshift(*x, *y, 2, 1);
         return Net{{x}, y};
       }},
      {"crshift, FLOAT32",
       [] {
         Tensor* x = floats("x", {1, 4, 3, 2});
         Tensor* y = out("y", FLOAT32);
         crshift(*x, *y, 1, 1);
         return Net{{x}, y};
       }},
      {"lshift, INT8",
       [] {
         Tensor* x = ints<int8>("x", INT8, {1, 4, 3, 2}, 200, 100);
         Tensor* y = out("y", INT8);
         lshift(*x, *y, 2, 1);
         return Net{{x}, y};
       }},
      // Its output extent is the selected count, known only at run time.
      {"masked_select, FLOAT32 data, UINT8 mask",
       [] {
         Tensor* x = floats("x", {1, 2, 3, 4});
         // The mask has fewer axes than the data and is lined up with it from the last axis: [3,
         // 4] against the trailing 3 and 4 of [1, 2, 3, 4]. It is repeated over the axis of 2, so
         // each set mask element selects two data elements.
         Tensor* m = ints<uint8>("m", UINT8, {3, 4}, 2, 0);
         Tensor* y = out("y", FLOAT32);
         masked_select(*x, *m, *y);
         return Net{{x, m}, y};
       }},
  };
  return cases;
}

TEST(OpsOnTheCModel, SelectionFormsPassTheirCheckedCompile) {
  expect_passes(passing_cases());
}

// Runs on the same table as the passing test, so a form added there must also fail once its
// reference is wrong. This is what gives a pass its meaning: a comparison that accepted anything
// would satisfy the first test and fail this one.
TEST(OpsOnTheCModel, APerturbedSelectionReferenceStopsTheCompile) {
  expect_perturbed_stops(passing_cases(), /*every=*/true);
}

// The reference of an inner layer of a dynamic subnet (the masked select
// before a ReLU) changed after the build: the run stops at that layer with
// the result check's lines, status 255, and no model is written. Its first
// element, -2.5, moved by 1, or scaled by 1.0008: inside the 0.001 relative
// tolerance the run's hooks once had, beyond the element bound.
TEST(OpsOnTheCModel, APerturbedInnerReferenceStopsAtItsLayer) {
  // Each case changes the value as first * scale + add. The neutral members, a scale of 1 or an
  // add of 0, leave just one of the two changes in effect.
  const struct {
    const char* what;
    float add, scale;
  } cases[] = {{"moved by 1", 1.0f, 1.0f}, {"scaled by 1.0008", 0.0f, 1.0008f}};
  for (const auto& c : cases) {
    opstest::TracedChild child;
    // The run happens in a child because the expected outcome is a fatal stop with status 255,
    // which would otherwise end the whole test program. stderr is joined so that the fatal lines
    // can be searched in run.out.
    const qytest::ChildRun run = child.run(
        [&] {
          qylang::init(qylang::BOTH, "QY7104X", "o");
          Tensor* x = floats("x", {1, 2, 3, 4});
          Tensor* m = ints<uint8>("m", UINT8, {3, 4}, 2, 0);
          Tensor* s = out("s", FLOAT32);
          masked_select(*x, *m, *s);
          Tensor* y = out("y", FLOAT32);
          active(*s, *y, ACTIVE_RELU);
          // This must come after both operators and before the compile. The masked select has to
          // have written its host result first, and y must already be computed from the unchanged
          // value. The first element then becomes -1.5 in one case and -2.502 in the other.
          float& first = static_cast<float*>(s->get_memdata()->data())[0];
          first = first * c.scale + c.add;
          qylang::add_output("y");
          // The masked select's values go in as the reference of an inner tensor.
          qylang::compile_with_check("net", {x, m}, {s, y});
          // Reached only if the compile wrongly succeeds; the child then ends without the expected
          // status and the first check below reports it.
          qylang::deinit();
        },
        /*forward=*/true, /*join_stderr=*/true);
    EXPECT_EQ(run.status, 255) << c.what << "\n" << run.out;
    // The expected text ends before the tensor id, so the test does not depend on how tensors are
    // numbered.
    EXPECT_NE(run.out.find("[FATAL] global layer cmp: layer type 94, tensor id "),
              std::string::npos)
        << c.what << "\n" << run.out;
    EXPECT_NE(run.out.find(" error at index 0 exp "), std::string::npos) << c.what << run.out;
    EXPECT_EQ(run.out.find("layer type 35"), std::string::npos) << "stopped before the ReLU";
    // The "o" given to init is the output directory, looked up here under the child's own
    // directory. A stop that still left a model behind would let a later step pick up an unchecked
    // result.
    EXPECT_FALSE(std::filesystem::exists(child.dir + "/o/compilation.qymodel")) << c.what;
  }
}

// Forms that the QY7104X compile cannot finish today, and the line that
// stops each: the core's fatal lines, and the backend's or the code
// generation's line naming what is missing. Where, sequence generation and the
// chip's NMS have no form in the dynamic-run program; the bitwise layer has
// no QY7104X code generation; the host NMS fills its declared count with -1
// past the boxes kept, which the reference (cut to the boxes kept) lacks; a
// number_like whose input feeds nothing else leaves the network without
// that input.
const std::vector<StopCase>& stopping_cases() {
  // The strings in this function are compared with text the compile prints, so they must stay
  // letter for letter as printed, layer ids and tensor ids included. Adding a layer or an input to
  // a case can change those numbers.
  const std::vector<std::string> no_chip{"unkown QY TPU"};
  const std::string bitwise = "code generation stopped in layer_id=0 type=QYNET_BITWISE name=y";
  // The index in the first line follows from the shared boxes and scores: the two kept boxes fill
  // entries 0 and 1, so entry 2 is the first one holding -1 and the first to differ. Editing
  // four_boxes or four_scores so that another number of boxes survives moves it.
  const std::vector<std::string> cpu_nms_compare{
      "The comparison of global mem tensor_id 3 nidx 2 cslice 1 hslice 1 wslice 1",
      "global_compare failed! tensor_id=3, tensor_name=y",
      "result check failed in layer_id=0 type=QYNET_CPU name=y", "0",
      "ASSERT info: result check failed in layer_id=0 type=QYNET_CPU name=y: tensor 'y' "
      "(tensor_id=3) differs from its reference in global memory"};
  // An entry gives the case, then the core's lines, then the line from the backend or the code
  // generation. The last list is empty where the core's lines are all the case names.
  static const std::vector<StopCase> cases = {
      {{"nms, INT32 output",
        [] {
          Tensor* b = four_boxes();
          Tensor* s = four_scores();
          Tensor* y = out("y", INT32);
          // The final flag decides which layer is built. With false the expected line names
          // QYNET_NMS, which stops for want of a dynamic class; with true, in the stable case
          // below, it names QYNET_CPU, which gets as far as the result check.
          nms(*b, *s, Scalar(0.5, FLOAT32), *y, false);
          return Net{{b, s}, y};
        }},
       {"Layer does not support dynamic inference NMS{QYLANG} (layer_id=0 "
        "type=QYNET_NMS name=y): its subnet runs as dynamic-run IR (a "
        "dynamic compile, or a shape or a host value of the subnet comes from the "
        "run's data) and this layer kind has no dynamic class on the QY7104X; not "
        "compiled"},
       {}},
      {{"where",
        [] {
          Tensor* x = floats("x", {1, 2, 3, 4}, 3);
          Tensor* y = out("y", INT32);
          where(*x, *y);
          return Net{{x}, y};
        }},
       {"Layer does not support dynamic inference WHERE{QYLANG} (layer_id=0 "
        "type=QYNET_WHERE name=y): its subnet runs as dynamic-run IR (a "
        "dynamic compile, or a shape or a host value of the subnet comes from the "
        "run's data) and this layer kind has no dynamic class on the QY7104X; not "
        "compiled"},
       {}},
      {{"sequence_gen, INT32",
        [] {
          Tensor* s = keep(Tensor("s", INT32, 2));
          // The tensor's values are the shape to generate, here [2, 3] with six elements. Since s
          // is a run-time input, the output shape comes from the run's data.
          fill<int32>(*s, {2, 3});
          Tensor* y = out("y", INT32);
          sequence_gen(*s, *y);
          return Net{{s}, y};
        }},
       {"Layer does not support dynamic inference SEQUENCE_GEN{QYLANG} (layer_id=0 "
        "type=QYNET_SEQUENCE_GEN name=y): its subnet runs as dynamic-run IR (a "
        "dynamic compile, or a shape or a host value of the subnet comes from the "
        "run's data) and this layer kind has no dynamic class on the QY7104X; not "
        "compiled"},
       {}},
      {{"bit_and, INT32",
        [] {
          Tensor* a = ints<int32>("a", INT32, {1, 2, 3, 4}, 1000, 500);
          Tensor* b = ints<int32>("b", INT32, {1, 2, 3, 4}, 777, 300);
          Tensor* y = out("y", INT32);
          bit_and(*a, *b, *y);
          return Net{{a, b}, y};
        }},
       no_chip,
       {bitwise}},
      {{"bit_xors, INT8",
        [] {
          Tensor* a = ints<int8>("a", INT8, {1, 2, 3, 4}, 200, 100);
          Tensor* y = out("y", INT8);
          bit_xors(*a, Scalar(0x35, INT8), *y);
          return Net{{a}, y};
        }},
       no_chip,
       {bitwise}},
      {{"bit_ors, FLOAT32",
        [] {
          Tensor* a = floats("a", {1, 2, 3, 4});
          Tensor* y = out("y", FLOAT32);
          // Negative zero has just its sign bit set, so the OR makes every value negative: 2.5
          // becomes -2.5. A plain 0.0 has no bits set and would leave the input unchanged.
          bit_ors(*a, Scalar(-0.0, FLOAT32), *y);
          return Net{{a}, y};
        }},
       no_chip,
       {bitwise}},
      {{"nms, stable, INT32 output",
        [] {
          Tensor* b = four_boxes();
          Tensor* s = four_scores();
          Tensor* y = out("y", INT32);
          nms(*b, *s, Scalar(0.5, FLOAT32), *y, true);
          return Net{{b, s}, y};
        }},
       cpu_nms_compare,
       {}},
      {{"number_like, FLOAT32",
        [] {
          Tensor* x = floats("x", {1, 2, 3, 4});
          Tensor* y = out("y", FLOAT32);
          // x gives no more than its shape and type, which are folded into constants, so no layer
          // reads it. The passing cases avoid this stop by adding x to the result.
          number_like(*x, Scalar(2.5, FLOAT32), *y);
          return Net{{x}, y};
        }},
       {"cannot find input tensor: no layer of the net reads the values of a net input (inputs "
        "read only for their shape or type are folded into constants); a net needs a layer that "
        "reads an input's values"},
       {}},
  };
  return cases;
}

TEST(OpsOnTheCModel, SelectionFormsWithoutAChipFormStop) { expect_stops(stopping_cases()); }

// The bodies use tensors on the stack, unlike the compiled cases, because the operator call itself
// is expected to refuse and no Net is returned. Most tensors are left without data, as the checks
// on type and shape come before any values are read.
TEST(OpsRefusals, SelectionOps) {
  expect_refused({
      {"bit_and of UINT32 on the QY7104", BOTH,
       [] {
         // Overrides the chip for this one case and must run before the operator call. The
         // accepted types depend on it: the report for this chip leaves out UINT32, while the one
         // for the DOUBLE case below includes it.
         IRBuilder::set_chip_name("QY7104");
         Tensor a("a", UINT32, 1), b("b", UINT32, 1), y("y", UINT32);
         bit_and(a, b, y);
       },
       "bitwise only supports INT32/INT16/UINT16/INT8/UINT8\n"},
      {"bit_and of DOUBLE", BOTH,
       [] {
         Tensor a("a", DOUBLE, 1), b("b", DOUBLE, 1), y("y", DOUBLE);
         bit_and(a, b, y);
       },
       "bitwise only supports FLOAT32/FLOAT16/BF16/INT32/UINT32/INT16/UINT16/INT8/UINT8\n"},
      {"bit_ands of INT8 with an INT32 scalar", BOTH,
       [] {
         Tensor a("a", INT8, 2), y("y", INT8);
         bit_ands(a, Scalar(15, INT32), y);
       },
       "a_dtype == b_dtype"},
      {"bit_or of [2] and [2, 1]", BOTH,
       [] {
         // The bitwise operators want equal axis counts and do not add missing axes of length 1,
         // unlike masked_select, which accepts a mask with fewer axes than its data.
         Tensor a("a", INT32, 2), b("b", INT32, 2, 1), y("y", INT32);
         bit_or(a, b, y);
       },
       "Check inputs_[0]->num_axes() == inputs_[1]->num_axes(), but (1 vs. 2)\n"},
      {"bit_xor of [2, 3] and [2, 2]", BOTH,
       [] {
         // Axis 1 is 3 against 2. Lengths may differ only where one of them is 1, so neither side
         // can be stretched here.
         Tensor a("a", INT32, 2, 3), b("b", INT32, 2, 2), y("y", INT32);
         bit_xor(a, b, y);
       },
       "a_dim == 1 || b_dim == 1"},
      {"bit_and of five axes", BOTH,
       [] {
         Tensor a("a", INT8, 1, 1, 1, 1, 2), b("b", INT8, 1, 1, 1, 1, 2), y("y", INT8);
         bit_and(a, b, y);
       },
       "bitwise: input 0 has 5 axes; at most 4 are supported\n"},
      {"clamp of INT8 with FLOAT32 bounds", BOTH,
       [] {
         Tensor x("x", INT8, 2), y("y", INT8);
         clamp(x, Scalar(0.0, FLOAT32), Scalar(1.0, FLOAT32), y);
       },
       "input data type must be consistent!\n"},
      {"clamp between 2 and 1", BOTH,
       [] {
         Tensor x("x", FLOAT32, 2), y("y", FLOAT32);
         clamp(x, Scalar(2.0, FLOAT32), Scalar(1.0, FLOAT32), y);
       },
       "min_val <= max_val"},
      {"clamp of BF16 between 2 and 1", BOTH,
       [] {
         Tensor x("x", BF16, 2), y("y", BF16);
         clamp(x, Scalar(2.0, BF16), Scalar(1.0, BF16), y);
       },
       "min_val <= max_val"},
      {"clamp of DOUBLE", COMPUTE_CPU,
       [] {
         Tensor x("x", DOUBLE, 2), y("y", DOUBLE);
         clamp(x, Scalar(0.0, DOUBLE), Scalar(1.0, DOUBLE), y);
       },
       "clamp: DOUBLE tensors are not supported\n"},
      {"clamp of FLOAT32 into FLOAT16", BOTH,
       [] {
         Tensor x("x", FLOAT32, 2), y("y", FLOAT16);
         clamp(x, Scalar(0.0, FLOAT32), Scalar(1.0, FLOAT32), y);
       },
       "clamp: a FLOAT32 input needs a FLOAT32 output, not FLOAT16\n"},
      {"condition_select with a constant condition", BOTH,
       [] {
         Tensor c("c", FLOAT32, COEFF_TENSOR, std::vector<int>{2}), a("a", FLOAT32, 2),
             b("b", FLOAT32, 2), y("y", FLOAT32);
         condition_select(c, a, b, y);
       },
       "tensor_cond can not be COEFF_TENSOR\n"},
      {"condition_select with a two-element constant", BOTH,
       [] {
         Tensor c("c", FLOAT32, 2), a("a", FLOAT32, COEFF_TENSOR, std::vector<int>{2}),
             b("b", FLOAT32, 2), y("y", FLOAT32);
         condition_select(c, a, b, y);
       },
       "tensor_then can only has one element when it is COEFF_TENSOR\n"},
      {"condition_select of INT16", BOTH,
       [] {
         Tensor c("c", INT16, 2), a("a", INT16, 2), b("b", INT16, 2), y("y", INT16);
         condition_select(c, a, b, y);
       },
       "only support FP32/INT8/UINT8\n"},
      {"condition_select of INT8 with a UINT8 operand", BOTH,
       [] {
         Tensor c("c", INT8, 2), a("a", INT8, 2), b("b", UINT8, 2), y("y", INT8);
         condition_select(c, a, b, y);
       },
       "tensors have same dtype\n"},
      {"condition_select into another type", BOTH,
       [] {
         Tensor c("c", FLOAT32, 2), a("a", FLOAT32, 2), b("b", FLOAT32, 2), y("y", INT8);
         condition_select(c, a, b, y);
       },
       "condition_select: FLOAT32 operands need a FLOAT32 output, not INT8\n"},
      {"condition_select of a zero-sized axis", COMPUTE_CPU,
       [] {
         // Just the condition is empty, [2, 0]; the operands are [2, 3]. The report therefore has
         // to name input 0 and not complain about mismatched lengths.
         Tensor c("c", FLOAT32, std::vector<int>{2, 0}), a("a", FLOAT32, 2, 3),
             b("b", FLOAT32, 2, 3), y("y", FLOAT32);
         condition_select(c, a, b, y);
       },
       "condition_select: input 0 has a zero-sized axis\n"},
      {"where of INT32", BOTH,
       [] {
         Tensor x("x", INT32, 2), y("y", INT32);
         where(x, y);
       },
       "inputs_[0]->get_dtype() == FLOAT32"},
      {"where into FLOAT32", BOTH,
       [] {
         Tensor x("x", FLOAT32, 2), y("y", FLOAT32);
         where(x, y);
       },
       "outputs_[0]->get_dtype() == INT32"},
      {"masked_select of [2, 3] by [2]", BOTH,
       [] {
         // Matching starts at the last axis, so the mask's 2 meets the data's 3 and fails, even
         // though the data's first axis is also 2.
         Tensor x("x", FLOAT32, 2, 3), m("m", UINT8, 2), y("y", FLOAT32);
         masked_select(x, m, y);
       },
       "in_dim == mask_dim || in_dim == 1 || mask_dim == 1"},
      {"masked_select into another type", BOTH,
       [] {
         Tensor x("x", FLOAT32, 3), m("m", UINT8, 3), y("y", INT32);
         masked_select(x, m, y);
       },
       "data.get_dtype() == outputs_[0]->get_dtype()"},
      {"index_select on axis 2 of 2", BOTH,
       [] {
         // Two axes are numbered 0 and 1, so 2 is the first number out of range. The next case
         // shows that -1 is refused too: axes are not counted from the end.
         Tensor x("x", FLOAT32, 3, 4), i("i", INT32, 1), y("y", FLOAT32);
         index_select(x, 2, i, y);
       },
       "index_select: dim 2 is outside the input's 2 axes\n"},
      {"index_select on axis -1", BOTH,
       [] {
         Tensor x("x", FLOAT32, 3, 4), i("i", INT32, 1), y("y", FLOAT32);
         index_select(x, -1, i, y);
       },
       "index_select: dim -1 is outside the input's 2 axes\n"},
      {"index_select by an INT8 index", BOTH,
       [] {
         Tensor x("x", FLOAT32, 3, 4), i("i", INT8, 1), y("y", FLOAT32);
         index_select(x, 0, i, y);
       },
       "index_select: the index is INT8; it must be INT32\n"},
      {"index_select into another type", BOTH,
       [] {
         Tensor x("x", FLOAT16, 3, 4), i("i", INT32, 1), y("y", FLOAT32);
         index_select(x, 0, i, y);
       },
       "index_select: a FLOAT16 input needs a FLOAT16 output, not FLOAT32\n"},
      {"index_select by index 3 of 3 rows", COMPUTE_CPU,
       [] {
         Tensor x("x", FLOAT32, 3, 4), i("i", INT32, 2), y("y", FLOAT32);
         // This case needs real index values, since the refusal depends on them. The report gives
         // the position first and the value second: entry 1 holds 3, while three rows allow 0 to
         // 2.
         fill<int32>(i, {0, 3});
         index_select(x, 0, i, y);
       },
       "index_select: index 1 is 3, outside 0 .. 2 of axis 0\n"},
      {"lut of 257 entries", BOTH,
       [] {
         Tensor x("x", UINT8, 2), t("t", FLOAT32, 257), y("y", FLOAT32);
         lut(x, t, y);
       },
       "Check table.count() <= 256, but (257 vs. 256)\n"},
      {"lut of 255 entries", BOTH,
       [] {
         Tensor x("x", UINT8, 2), t("t", FLOAT32, 255), y("y", FLOAT32);
         lut(x, t, y);
       },
       "lut: the table has 255 entries; an index byte can address 256\n"},
      {"lut of a FLOAT32 table into INT8", BOTH,
       [] {
         Tensor x("x", UINT8, 2), t("t", FLOAT32, 256), y("y", INT8);
         lut(x, t, y);
       },
       "table.get_dtype() == outputs_[0]->get_dtype()"},
      {"float rounding of INT32", BOTH,
       [] {
         Tensor x("x", INT32, 2), y("y", INT32);
         std::vector<const Tensor*> in{&x};
         std::vector<Tensor*> out{&y};
         FpRoundingBuilder(in, out).build();
       },
       "inputs_[0]->get_dtype() == FLOAT32"},
      {"float rounding into FLOAT16", BOTH,
       [] {
         Tensor x("x", FLOAT32, 2), y("y", FLOAT16);
         std::vector<const Tensor*> in{&x};
         std::vector<Tensor*> out{&y};
         FpRoundingBuilder(in, out).build();
       },
       "outputs_[0]->get_dtype() == inputs_[0]->get_dtype()"},
      {"fill of DOUBLE", BOTH,
       [] {
         Tensor y("y", DOUBLE);
         qylang::fill({2}, Scalar(1.0, DOUBLE), y);
       },
       "out != DOUBLE && out != UNKNOW_TYPE"},
      {"number_like into DOUBLE", COMPUTE_CPU,
       [] {
         Tensor x("x", FLOAT32, 2), y("y", DOUBLE);
         number_like(x, Scalar(1.0, DOUBLE), y);
       },
       "number_like: no DOUBLE output; the element types hold the scalar\n"},
      {"sequence_gen of shape [4, 0]", BOTH,
       [] {
         Tensor s("s", INT32, 2), y("y", INT32);
         // A zero and a negative entry are refused with different reports. This one is the zero;
         // the next case has -3 at position 1, and its report names both position and value.
         fill<int32>(s, {4, 0});
         sequence_gen(s, y);
       },
       "data cant't be 0\n"},
      {"sequence_gen of shape [2, -3]", COMPUTE_CPU,
       [] {
         Tensor s("s", INT32, 2), y("y", INT32);
         fill<int32>(s, {2, -3});
         sequence_gen(s, y);
       },
       "sequence_gen: shape entry 1 is -3\n"},
      {"sequence_gen into INT8", BOTH,
       [] {
         Tensor s("s", INT32, 1), y("y", INT8);
         sequence_gen(s, y);
       },
       "sequence gen output must be float32 or int32\n"},
      {"sequence_gen of an INT8 shape", BOTH,
       [] {
         Tensor s("s", INT8, 1), y("y", INT32);
         sequence_gen(s, y);
       },
       "sequence input must be int32\n"},
      {"broadcast with three counts for two axes", BOTH,
       [] {
         Tensor x("x", FLOAT32, 2, 3), y("y", FLOAT32);
         broadcast(x, y, {1, 2, 3});
       },
       "Check static_cast<int>(times_.size()) <= in.num_axes(), but (3 vs. 2)\n"},
      {"broadcast of five axes", BOTH,
       [] {
         Tensor x("x", INT8, 1, 1, 1, 2, 2), y("y", INT8);
         broadcast(x, y, {2});
       },
       "broadcast: the input has 5 axes; at most 4 are supported\n"},
      {"broadcast into another type", BOTH,
       [] {
         Tensor x("x", INT8, 2), y("y", INT16);
         broadcast(x, y, {2});
       },
       "broadcast: a INT8 input needs a INT8 output, not INT16\n"},
      {"crshift into another type", BOTH,
       [] {
         Tensor x("x", INT8, 1, 2), y("y", INT32);
         crshift(x, y, 1, 1);
       },
       "shift: a INT8 input needs a INT8 output, not INT32\n"},
      {"crshift of DOUBLE", BOTH,
       [] {
         Tensor x("x", DOUBLE, 1, 2), y("y", DOUBLE);
         crshift(x, y, 1, 1);
       },
       "shift: DOUBLE data is not supported\n"},
      {"index_select of DOUBLE", BOTH,
       [] {
         Tensor x("x", DOUBLE, 3), i("i", INT32, 1), y("y", DOUBLE);
         index_select(x, 0, i, y);
       },
       "index_select: DOUBLE data is not supported\n"},
      {"nms of FLOAT16 scores", BOTH,
       [] {
         Tensor b("b", FLOAT32, 2, 4), s("s", FLOAT16, 2), y("y", INT32);
         nms(b, s, Scalar(0.5, FLOAT32), y, false);
       },
       "nms: boxes and scores must be FLOAT32, not FLOAT32 and FLOAT16\n"},
      {"nms of 3 scores for 2 boxes", BOTH,
       [] {
         // Each score needs four box values: 3 scores ask for 12, while the [2, 4] boxes hold 8.
         Tensor b("b", FLOAT32, 2, 4), s("s", FLOAT32, 3), y("y", INT32);
         nms(b, s, Scalar(0.5, FLOAT32), y, false);
       },
       "nms: 3 scores need 12 box values, not 8\n"},
      {"nms of boxes [2, 5]", BOTH,
       [] {
         // The expected report is about the second axis, which must be 4, and not about the number
         // of box values.
         Tensor b("b", FLOAT32, 2, 5), s("s", FLOAT32, 2), y("y", INT32);
         nms(b, s, Scalar(0.5, FLOAT32), y, false);
       },
       "Check boxes.legacy_shape(1) == 4, but (5 vs. 4)\n"},
      {"nms into INT8", BOTH,
       [] {
         Tensor b("b", FLOAT32, 2, 4), s("s", FLOAT32, 2), y("y", INT8);
         nms(b, s, Scalar(0.5, FLOAT32), y, false);
       },
       "nms: the output must be FLOAT32 or INT32, not INT8\n"},
  });
}

// Refusals reported through the fatal log line: status 255 and the line.
TEST(OpsRefusals, SelectionOpsLoggedStops) {
  const std::vector<Refusal> cases = {
      {"lut of an INT16 index", BOTH,
       [] {
         Tensor x("x", INT16, 2), t("t", FLOAT32, 256), y("y", FLOAT32);
         lut(x, t, y);
       },
       "Data type of tensor_i must be INT8 or UINT8"},
      {"lshift along axis 2", COMPUTE_CPU,
       [] {
         // Distance 1 along axis 2. Swapping the last two arguments would give a valid shift along
         // the channel axis and no refusal.
         Tensor x("x", FLOAT32, 1, 2, 3), y("y", FLOAT32);
         lshift(x, y, 1, 2);
       },
       "Not implement shift axis except channel axis!"},
      {"lshift in place", BOTH,
       [] {
         Tensor x("x", FLOAT32, 1, 2, 3);
         // The same tensor is both input and output, which this operator and broadcast below both
         // refuse.
         lshift(x, x, 1, 1);
       },
       "shift op doesn't support inplace operation!"},
      {"broadcast in place", BOTH,
       [] {
         Tensor x("x", FLOAT32, 1, 2, 3);
         broadcast(x, x, {2});
       },
       "Broadcast op doesn't support inplace operation!"},
  };
  for (const Refusal& c : cases) {
    // A fresh child for each case, as a fatal stop ends the process it happens in.
    opstest::TracedChild child;
    const qytest::ChildRun run = child.run(
        [&] {
          init(c.mode, "QY7104X", "o");
          c.body();
        },
        false, /*join_stderr=*/true);
    EXPECT_EQ(run.status, 255) << c.what;
    EXPECT_NE(run.out.find(c.report), std::string::npos) << c.what << "\n" << run.out;
    for (const std::string& line : qytest::trace_lines(child.trace())) {
      // The trace must hold no entry whose name starts with add_: the refusal has to come before
      // the operator passes a layer on, not after part of the net has been built.
      EXPECT_EQ(line.find("{\"entry\":\"add_"), std::string::npos) << c.what << " " << line;
    }
  }
}

}  // namespace
