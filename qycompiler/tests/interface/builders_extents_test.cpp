// A negative size passed to a layer builder is reported under the argument
// the caller passed (its shape entry or its scalar), never on a tensor the
// builder derives from it (the weight, bias, slope or table), and no layer is
// added first.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "builders_fixture.h"
#include "qylog.h"

namespace {

using namespace qycompiler;

using BuilderExtents = qytest::BuilderTest;

// Runs builder calls that must fail, each in a child process that EXPECT_EXIT starts, so the net
// of the parent process stays as the fixture made it. Both tests keep a table of cases: a closure
// makes one bad call, and the loop expects exit status 255 with the case's message on stderr. The
// layer check is registered in the child before the build, because the build ends the process and
// nothing after it would run. Messages are regular expressions, which is why the brackets of
// shapes and the parentheses are escaped.
TEST_F(BuilderExtents, NegativeSizesNameTheCallersArgument) {
  // Shorter than the weights some calls describe (48 x 10 = 480 floats for the fully connected
  // ones), so a case belongs here only if the builder refuses it before reading weight data.
  const float data[64] = {};
  const int in4[4] = {1, 3, 8, 8}, out4[4] = {1, 4, 6, 6};
  const int neg_c_in[4] = {1, -3, 8, 8}, neg_c_out[4] = {1, -4, 6, 6};
  const int fc_in[4] = {2, 3, 4, 4}, fc_neg_in[4] = {2, -3, 4, 4};
  const int fc_out[2] = {2, 10}, fc_neg_out[2] = {2, -10};
  const int mm0[3] = {2, 3, 4}, mm1[2] = {4, -5};
  const int const_shape[2] = {2, -3};
  // The closure gets both the handle and the net, since some builders take one and some the other;
  // each case leaves the unused one unnamed.
  struct Case {
    const char* name;
    std::function<void(void*, qycompiler_net*)> build;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"fc input channel",
       [&](void* h, qycompiler_net*) {
         // num_input is -48 = -3 * 4 * 4, in step with the shape, so two arguments are negative
         // and the message has to name the shape entry.
         add_fc_layer(h, fc_neg_in, 4, "x", fc_out, 2, "y", "L", -48, 10, data, nullptr, 0, 0);
       },
       "fc 'y': input shape\\[1\\] is -3, a size cannot be negative"},
      {"fc output count",
       [&](void* h, qycompiler_net*) {
         // The count -10 is negative in the output shape and in the scalar; the shape entry is the
         // one reported.
         add_fc_layer(h, fc_in, 4, "x", fc_neg_out, 2, "y", "L", 48, -10, data, nullptr, 0, 0);
       },
       "fc 'y': output shape\\[1\\] is -10, a size cannot be negative"},
      {"fc num_input",
       [&](void* h, qycompiler_net*) {
         // Both shapes are valid here, so the scalar itself must be named.
         add_fc_layer(h, fc_in, 4, "x", fc_out, 2, "y", "L", -5, 10, data, nullptr, 0, 0);
       },
       "fc 'y': num_input is -5, a size cannot be negative"},
      {"batch matmul constant operand",
       [&](void* h, qycompiler_net*) {
         // The constant operand is reported under its own name 'B', not under the output 'y'.
         add_batch_matmul_layer(h, "A", mm0, 3, 0, nullptr, "B", mm1, 2, 1, data, "y");
       },
       "batch matmul 'B': input1 shape\\[1\\] is -5, a size cannot be negative"},
      {"conv input channel",
       [&](void* h, qycompiler_net*) {
         add_conv_layer(h, neg_c_in, 4, "x", out4, 4, "y", "L", data, nullptr, 3, 3, 1, 0, 0, 0, 0,
                        1, 1, 1, 1, 0);
       },
       "convolution 'y': input shape\\[1\\] is -3, a size cannot be negative"},
      {"conv kernel height",
       [&](void* h, qycompiler_net*) {
         add_conv_layer(h, in4, 4, "x", out4, 4, "y", "L", data, nullptr, -3, 3, 1, 0, 0, 0, 0, 1,
                        1, 1, 1, 0);
       },
       "convolution 'y': kh is -3, a size cannot be negative"},
      {"deconv output channel",
       [&](void* h, qycompiler_net*) {
         // The transposed builder reports under the same "convolution" prefix as the plain one, so
         // the pattern does not say deconvolution.
         add_deconv_layer(h, in4, 4, "x", neg_c_out, 4, "y", "L", data, nullptr, 3, 3, 1, 0, 0, 0,
                          0, 1, 1, 1, 1, 0);
       },
       "convolution 'y': output shape\\[1\\] is -4, a size cannot be negative"},
      {"constant data shape",
       [&](void* h, qycompiler_net*) { add_const_data_layer(h, "c", "d", const_shape, data, 2); },
       "constant 'c': shape\\[1\\] is -3, a size cannot be negative"},
      {"shape constant",
       [&](void*, qycompiler_net* net) {
         // Same shape as the case before, but through the function that takes the net: both entry
         // points must give the same wording.
         qycompiler_net_inf_coeff_layer("s", const_shape, data, 2, DTYPE_INT32, net);
       },
       "constant 's': shape\\[1\\] is -3, a size cannot be negative"},
      {"prelu input channel",
       [&](void* h, qycompiler_net*) {
         // Input and output share the negative shape and the input is the one named. The message
         // carries the layer name 'L', where the fc and convolution cases carry the output name.
         add_prelu_layer(h, neg_c_in, 4, "x", neg_c_in, 4, "y", "L", 0, data);
       },
       "prelu 'L': input shape\\[1\\] is -3, a size cannot be negative"},
      {"lut table shape",
       [&](void*, qycompiler_net* net) {
         std::vector<int> out = {1, 3, 8, 8};
         // The input and output shapes are valid, so only the one-entry table shape can cause the
         // stop.
         qycompiler_net_inf_lut({1, 3, 8, 8}, out, {-256}, "x", "y", "t", data, true, net,
                                DTYPE_INT8, DTYPE_INT8, DTYPE_FP32);
       },
       "lut 'y': table shape\\[0\\] is -256, a size cannot be negative"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          qytest::check_no_layer_added_at_exit(graph_->get_basic_graph());
          c.build(handle_, net_);
        },
        ::testing::ExitedWithCode(255), c.message);
  }
}

}  // namespace

namespace {

using ::testing::AllOf;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

// Values no layer can run with stop when the layer is added, in one line
// that names the layer, the value and what to change (they used to pass and
// stop only at code generation, under an empty layer name).
TEST_F(BuilderExtents, ValuesNoLayerRunsWithAreRefusedWhenAdded) {
  const float data[64] = {};
  // The valid base of the cases: 8 - 3 + 1 = 6 for the 3x3 convolution without padding, and (8 -
  // 2) / 2 + 1 = 4 for the 2x2 pooling of stride 2. Four channels make groups 3 a non-divisor.
  const int in4[4] = {1, 4, 8, 8}, out4[4] = {1, 4, 6, 6}, pooled[4] = {1, 4, 4, 4};
  const int* pool_out[1] = {pooled};
  const int pool_dims[1] = {4};
  const char* pool_names[1] = {"p"};
  struct Case {
    const char* name;
    std::function<void(void*)> build;
    const char* message;
  };
  auto conv = [&](int kh, int kw, int groups, const float* w, const float* b, int have_bias) {
    // The numbers and pointers are copied because they are parameters of the outer lambda and are
    // gone when the case runs; the shape arrays live as long as the test, so references to them
    // hold.
    return [=, &in4, &out4](void* h) {
      add_conv_layer(h, in4, 4, "x", out4, 4, "y", "L", w, b, kh, kw, groups, 0, 0, 0, 0, 1, 1, 1,
                     1, have_bias);
    };
  };
  // Only the kernel and the stride vary, so a zero in one of them is the sole ground for the
  // refusal.
  auto pool = [&](int kh, int kw, int stride_h, int stride_w) {
    return [=, &in4](void* h) {
      add_pooling_layer(h, in4, 4, "x", 1, pool_out, pool_dims, pool_names, kh, kw, 0, 0, 0, 0,
                        stride_h, stride_w, 0, 0, 0, 0, "P", nullptr);
    };
  };
  const std::vector<Case> cases = {
      {"conv kernel height 0", conv(0, 3, 1, data, nullptr, 0),
       "convolution 'y' has the kernel 0x3: kh and kw must be at least 1"},
      {"conv kernel width 0", conv(3, 0, 1, data, nullptr, 0),
       "convolution 'y' has the kernel 3x0: kh and kw must be at least 1"},
      {"groups not dividing the channels", conv(3, 3, 3, data, nullptr, 0),
       "convolution 'y' has groups 3, which do not divide its 4 input and 4 output channels"},
      {"null weight", conv(3, 3, 1, nullptr, nullptr, 0),
       "convolution 'y' has no weight \\(a null pointer\\): pass its 4x4x3x3 weights"},
      {"null bias", conv(3, 3, 1, data, nullptr, 1),
       "convolution 'y' has no bias \\(a null pointer\\) while have_bias is 1"},
      {"pooling stride height 0", pool(2, 2, 0, 2),
       "pooling 'P' has the stride 0x2: stride_h and stride_w must be at least 1"},
      {"pooling stride width 0", pool(2, 2, 2, 0),
       "pooling 'P' has the stride 2x0: stride_h and stride_w must be at least 1"},
      {"pooling kernel 0", pool(0, 2, 2, 2),
       "pooling 'P' has the kernel 0x2: kh and kw must be at least 1"},
      // Stopped at allocation with "h=-4 vs 0=0", no tensor named.
      {"pooling output size negative",
       [&](void* h) {
         // Kernel and stride are valid, which leaves the caller's output shape as the only bad
         // value; the message prints it whole and names the output 'p'.
         const int bad[4] = {1, 4, -4, -4};
         const int* outs[1] = {bad};
         add_pooling_layer(h, in4, 4, "x", 1, outs, pool_dims, pool_names, 2, 2, 0, 0, 0, 0, 2, 2,
                           0, 0, 0, 0, "P", nullptr);
       },
       "pooling 'P' gives its output 'p' the shape \\[1,4,-4,-4\\]: a size cannot be negative"},
      // Stopped with "0 <= axis:-1".
      {"fc num_input no trailing dims make",
       [&](void* h) {
         const int fc_out[2] = {1, 10};
         // The trailing products of [1,4,8,8] are 8, 8 * 8 = 64 and 4 * 64 = 256; the leading 1
         // gives 256 again, which the message lists once. 50 is none of them.
         add_fc_layer(h, in4, 4, "x", fc_out, 2, "f", "F", 50, 10, data, nullptr, 0, 0);
       },
       "fc 'f': num_input 50 is no product of the last dims of its input \\[1,4,8,8\\] "
       "\\(256, 64 or 8\\)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The matcher also rejects assertion text and a stack trace, so a refusal that gives the right
    // message through an assertion still fails the test. set_v runs inside the child and leaves
    // the parent's setting alone.
    EXPECT_EXIT(
        {
          qylog::set_v(3);
          qytest::check_no_layer_added_at_exit(graph_->get_basic_graph());
          c.build(handle_);
        },
        ::testing::ExitedWithCode(255),
        AllOf(ContainsRegex(c.message), Not(HasSubstr("ASSERT info")),
              Not(HasSubstr("stack frames"))));
  }
}

}  // namespace
