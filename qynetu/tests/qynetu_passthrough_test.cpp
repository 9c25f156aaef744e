// The Identity and Dropout converters: pass-throughs compiled for the
// QY7104X with the result check, their refusals and Dropout's test layers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "jfw/net.hpp"
#include "qynetu/base_op.h"
#include "qynetu_test_util.h"
#include "session.h"

namespace {

using ::testing::ExitedWithCode;

// An input of `dtype`, max pooling, a Dropout and an Identity, average
// pooling.
std::string pass_net(const char* dtype) {
  return std::string("name: \"p\"\n") +
         "layer { name: \"data\" type: \"Input\" top: \"data\" input_param { shape { dim: 1 "
         "dim: 3 dim: 8 dim: 8 } dtype: " +
         dtype + " } }\n" + "layer { name: \"p1\" type: \"Pooling\" bottom: \"data\" top: \"p1\"" +
         (std::string(dtype) == "UINT8" ? " followedbyrelu: true" : "") +
         " pooling_param { pool: MAX kernel_size: 2 stride: 2 } }\n"
         "layer { name: \"drop\" type: \"Dropout\" bottom: \"p1\" top: \"d\"" +
         (std::string(dtype) == "UINT8" ? " followedbyrelu: true" : "") +
         " dropout_param { dropout_ratio: 0.3 } }\n"
         "layer { name: \"id\" type: \"Identity\" bottom: \"d\" top: \"i\"" +
         (std::string(dtype) == "UINT8" ? " followedbyrelu: true" : "") +
         " }\n"
         "layer { name: \"p2\" type: \"Pooling\" bottom: \"i\" top: \"p2\"" +
         (std::string(dtype) == "UINT8" ? " followedbyrelu: true" : "") +
         " pooling_param { pool: MAX kernel_size: 2 stride: 2 } }\n"
         "layer { name: \"out\" type: \"Output\" bottom: \"p2\" }\n";
}

TEST(QynetuPassThrough, SmallNetworksCompileWithTheResultCheck) {
  for (const char* dtype : {"INT8", "UINT8"}) {
    qynetu_test::compile_checked({dtype,
                                  pass_net(dtype),
                                  {"qynetu: Dropout::add_layer_fix8b(): layer-name=drop",
                                   "qynetu: Identity::add_layer_fix8b(): layer-name=id"}});
  }
}

// libjfw passes values through in both forwards.
TEST(QynetuPassThrough, FrameworkForwardsCopy) {
  const std::string dir = qynetu_test::scratch_dir("pass_forward");
  ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", pass_net("INT8")));
  for (jfw::Jfw::Brew mode : {jfw::Jfw::INT8, jfw::Jfw::CPU}) {
    const jfw::JfwModeScope scope(mode);
    jfw::Net<float> net(dir + "/net.prototxt", dir + "/net.int8jmodel", jfw::TEST, 0, nullptr);
    jfw::Blob<float>* in = net.input_blobs()[0];
    for (int64_t k = 0; k < in->count(); ++k) {
      const int v = static_cast<int>((k * 37) % 256) - 128;
      if (mode == jfw::Jfw::INT8) {
        in->mutable_cpu_data<int8_t>()[k] = static_cast<int8_t>(v);
      } else {
        in->mutable_cpu_data<float>()[k] = static_cast<float>(v) * 0.5f;
      }
    }
    net.Forward();
    const auto p1 = net.blob_by_name("p1"), i = net.blob_by_name("i");
    ASSERT_EQ(p1->count(), i->count());
    for (int64_t k = 0; k < p1->count(); ++k) {
      if (mode == jfw::Jfw::INT8) {
        ASSERT_EQ(i->cpu_data<int8_t>()[k], p1->cpu_data<int8_t>()[k]) << k;
      } else {
        ASSERT_EQ(i->cpu_data<float>()[k], p1->cpu_data<float>()[k]) << k;
      }
    }
  }
}

TEST(QynetuPassThrough, RefusalsAndTestLayers) {
  const std::string dir = qynetu_test::scratch_dir("pass_refusals");
  const std::string two =
      "name: \"r\"\nlayer { name: \"data\" type: \"Input\" top: \"a\" top: \"b\" input_param { "
      "shape { dim: 1 dim: 2 dim: 4 dim: 4 } dtype: INT8 } }\n"
      "layer { name: \"drop\" type: \"Dropout\" bottom: \"a\" bottom: \"b\" top: \"x\" top: \"y\" "
      "}\n"
      "layer { name: \"out\" type: \"Output\" bottom: \"x\" }\n";
  ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", two));
  for (bool fp32 : {false, true}) {
    EXPECT_EXIT(
        {
          jfw::Jfw::set_mode(fp32 ? jfw::Jfw::CPU : jfw::Jfw::INT8);
          jfw::Net<float> net(dir + "/net.prototxt", dir + "/net.int8jmodel", jfw::TEST, 0,
                              nullptr);
          static int dummy = 0;
          auto op = qynetu::create_op(net.layers()[1]);
          if (fp32) {
            op->add_layer_fp32(&dummy, net.bottom_vecs()[1], net.top_vecs()[1]);
          } else {
            op->add_layer_fix8b(&dummy, net.bottom_vecs()[1], net.top_vecs()[1]);
          }
          exit(0);
        },
        ExitedWithCode(255), "Check failed: bottom.size\\(\\) == 1");
  }

  jfw::LayerParameter holder;
  holder.set_name("g");
  holder.set_type("Dropout");
  auto op = qynetu::create_op(jfw::LayerRegistry<float>::CreateLayer(holder));
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->layer_param_brief_info(holder, {{2, 16, 7, 7}}, {jfw::DTYPE_INT8}, {}),
            "bottom_shape=[2,16,7,7]");
  auto generate = [&op](const std::vector<std::string>* bottoms,
                        const std::vector<std::string>* tops, jfw::LayerParameter* p) {
    std::vector<std::vector<int>> shapes;
    std::vector<jfw::blob_data_type> dtypes;
    std::vector<jfw::blob_type> types;
    std::vector<std::shared_ptr<float>> data;
    op->gen_test_layer_param(*p, shapes, dtypes, types, data, nullptr, bottoms, tops, true);
    return shapes.size() == static_cast<size_t>(p->bottom_size()) &&
           data.size() == static_cast<size_t>(p->bottom_size()) &&
           dtypes.size() == static_cast<size_t>(p->bottom_size());
  };
  const std::vector<std::string> names = {"a", "b"}, one = {"a"}, tops = {"x", "y"};
  // In a child, so that the name counter starts at 1.
  auto first_two = [&] {
    jfw::LayerParameter p, q;
    const bool shaped = generate(nullptr, nullptr, &p) && generate(&names, nullptr, &q);
    const bool first = p.bottom_size() == 1 && p.bottom(0) == "Dropout_input_1" &&
                       p.top(0) == "Dropout_output_2" && p.name() == "Dropout_output_2" &&
                       p.dropout_param().dropout_ratio() == 0.5f && p.blobs_size() == 0;
    const bool second = q.bottom_size() == 2 && q.top_size() == 2 &&
                        q.top(0) == "Dropout_output_3" && q.top(1) == "Dropout_output_4";
    exit(shaped && first && second ? 0 : 9);
  };
  EXPECT_EXIT(first_two(), ExitedWithCode(0), "");
  auto mismatch = [&] {
    jfw::LayerParameter p;
    generate(&one, &tops, &p);
    exit(0);
  };
  EXPECT_EXIT(mismatch(), ExitedWithCode(255),
              "Check failed: top_names->size\\(\\) == num_bottoms");
}

// A uint8 Dropout of three axes as the unit-test driver writes it: the test
// layer keeps the bottom's sign in its top, and compiles with the check; a
// top of the other sign (its bytes would pass unconverted) is refused.
TEST(QynetuPassThrough, UnsignedDropoutKeepsItsSignOrIsRefused) {
  jfw::LayerParameter holder;
  holder.set_name("g");
  holder.set_type("Dropout");
  auto op = qynetu::create_op(jfw::LayerRegistry<float>::CreateLayer(holder));
  ASSERT_NE(op, nullptr);
  for (jfw::blob_data_type t : {jfw::DTYPE_UINT8, jfw::DTYPE_INT8}) {
    jfw::LayerParameter p;
    std::vector<std::vector<int>> shapes = {{5, 2, 6}};
    std::vector<jfw::blob_data_type> dtypes = {t};
    std::vector<jfw::blob_type> types;
    std::vector<std::shared_ptr<float>> data;
    op->gen_test_layer_param(p, shapes, dtypes, types, data, nullptr, nullptr, nullptr, true);
    EXPECT_EQ(p.followedbyrelu(), t == jfw::DTYPE_UINT8) << static_cast<int>(t);
  }

  auto net = [](bool unsigned_top) {
    return std::string("name: \"d\"\n") +
           "layer { name: \"data\" type: \"Input\" top: \"data\" input_param { shape { dim: 5 "
           "dim: 2 dim: 6 } dtype: UINT8 } }\n"
           "layer { name: \"drop\" type: \"Dropout\" bottom: \"data\" top: \"d\"" +
           (unsigned_top ? " followedbyrelu: true" : "") +
           " dropout_param { dropout_ratio: 0.5 } }\n"
           "layer { name: \"out\" type: \"Output\" bottom: \"d\" }\n"
           // The unit-test driver's dummy input and ConstBinary after a Dropout.
           "layer { name: \"dummy\" type: \"Input\" top: \"dummy\" input_param { shape { dim: 1 "
           "} dtype: INT8 } }\n"
           "layer { name: \"cb\" type: \"ConstBinary\" bottom: \"dummy\" top: \"cb\" "
           "mul_branch: 1 rshift_branch: 0 const_binary_param { operation: BINARY_ADD b_value: 1 "
           "b_value_fix8b: 1 } }\n"
           "layer { name: \"out2\" type: \"Output\" bottom: \"cb\" }\n";
  };
  qynetu_test::compile_checked(
      {"dropout_uint8_3axes", net(true), {"qynetu: Dropout::add_layer_fix8b(): layer-name=drop"}});

  const std::string dir = qynetu_test::scratch_dir("dropout_sign");
  ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", net(false)));
  auto deploy = [&dir] {
    const jfw::JfwModeScope scope(jfw::Jfw::INT8);
    jfw::Net<float> n(dir + "/net.prototxt", dir + "/net.int8jmodel", jfw::TEST, 0, nullptr);
    static int dummy = 0;
    qynetu::create_op(n.layers()[1])->add_layer_fix8b(&dummy, n.bottom_vecs()[1], n.top_vecs()[1]);
    exit(0);
  };
  EXPECT_EXIT(deploy(), ExitedWithCode(255),
              "layer 'drop' \\(Dropout\\): top type i8 differs from bottom type u8");
}

}  // namespace
