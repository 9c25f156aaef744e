// Host/device transfer layers: inference of both directions, the per-element
// device fills of a host-to-device transfer on the chips' recording stubs,
// and the fatal paths, including a QY7104X net whose shared shape constant
// needs a static copy to the device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "checked_compile_child.h"
#include "general_layer_fixture.h"
#include "layers/host/qycompiler_device2hostlayer.h"
#include "layers/host/qycompiler_host2devicelayer.h"
#include "qycompiler_context.h"
#include "qycompiler_if.h"
#include "qycompiler_if_lite.h"
#include "qyfunc/qyfunc.h"
#include "tensor_array_net.h"

namespace qytest {
namespace {

uint32_t bits_of(float f) {
  uint32_t b;
  memcpy(&b, &f, 4);
  return b;
}

float float_of(uint32_t b) {
  float f;
  memcpy(&f, &b, 4);
  return f;
}

TEST(TransferLayers, HostToDeviceCopiesTheShapeTensor) {
  GeneralGraph gg("QY7104");
  GraphNode* l = gg.layer(layer_param(QYNET_HOST2DEVICE), {gg.shape_tensor("s", {2, 3, 224, 224})});
  ASSERT_TRUE(gg.infer(l));
  const GraphEdge* o = l->outs[0];
  EXPECT_TRUE(o->is(QYNET_NEURON));
  EXPECT_TRUE(o->is(DTYPE_INT32));
  EXPECT_EQ(shape_of(o), std::vector<int>({4}));
  EXPECT_EQ(host_values<int32_t>(o), std::vector<int32_t>({2, 3, 224, 224}));
  // A deep copy: the input's values stay its own.
  EXPECT_NE(o->param.host_mem.data(), l->ins[0]->param.host_mem.data());
}

TEST(TransferLayers, DeviceToHostMakesAHostShapeTensor) {
  struct Case {
    DATA_TYPE_T dtype;
    std::vector<uint8_t> bytes;  // of the six elements
  };
  std::vector<uint8_t> ones(24, 0), zeros(24, 0);
  for (int i = 0; i < 6; ++i) ones[4 * i] = 1;
  const Case cases[] = {{DTYPE_INT32, ones}, {DTYPE_FP32, zeros}};
  for (const Case& c : cases) {
    GeneralGraph gg("QY7104");
    GraphNode* l = gg.layer(layer_param(QYNET_DEVICE2HOST), {gg.neuron("x", {2, 3}, c.dtype)});
    ASSERT_TRUE(gg.infer(l));
    const GraphEdge* o = l->outs[0];
    EXPECT_TRUE(o->is(QYNET_NEURON_SHAPE));
    EXPECT_TRUE(o->is(c.dtype));
    EXPECT_EQ(shape_of(o), std::vector<int>({2, 3}));
    EXPECT_EQ(host_values<uint8_t>(o), c.bytes);
    EXPECT_FALSE(o->is_const());
    EXPECT_TRUE(gg.object(l)->must_dynamic_run(l->id));
  }
}

TEST(TransferLayers, WrongInputKindsStopInference) {
  GeneralGraph gg("QY7104");
  GraphNode* h2d = gg.layer(layer_param(QYNET_HOST2DEVICE), {gg.neuron("x", {4})}, "o1");
  EXPECT_EXIT(gg.infer(h2d), ::testing::ExitedWithCode(255),
              "in->is\\(QYNET_NEURON_SHAPE\\)\n(.|\n)*ASSERT info: Not support TensorArray in "
              "static compile, try to use dynamic compile");
  GraphNode* d2h = gg.layer(layer_param(QYNET_DEVICE2HOST), {gg.shape_tensor("s", {1})}, "o2");
  EXPECT_EXIT(gg.infer(d2h), ::testing::ExitedWithCode(255),
              "in->is_neuron\\(\\)\n(.|\n)*ASSERT info: none\\.");
}

// A transfer of `values` (raw words) on `chip`, with its output at 0x1000.
GraphNode* h2d_layer(GeneralGraph& gg, DATA_TYPE_T dtype, const std::vector<uint32_t>& words) {
  GraphEdge* s =
      gg.tensor<uint32_t>("s", QYNET_NEURON_SHAPE, dtype, {static_cast<int>(words.size())}, words);
  if (dtype == DTYPE_FP16) {
    s->param.host_mem.raw_assign(words.data(), static_cast<int64_t>(words.size()), DTYPE_FP16);
  }
  GraphNode* l = gg.layer(layer_param(QYNET_HOST2DEVICE), {s});
  gg.infer(l);
  l->outs[0]->param.global_mem.address = 0x1000;
  return l;
}

TEST(TransferLayers, HostToDeviceWritesOneFillPerElementBitForBit) {
  // A quiet NaN with payload, a negative zero, an integer pattern.
  const std::vector<uint32_t> words = {0x7FC12345u, 0x80000000u, 0x000000E0u, bits_of(1.5f)};
  struct Chip {
    const char* name;
    qytpu_arch arch;
    DATA_TYPE_T dtype;
  };
  const Chip chips[] = {{"QY7104", QY7104, DTYPE_INT32},
                        {"QY7102", QY7102, DTYPE_FP32},
                        {"Corvid2", Corvid2, DTYPE_FP32}};
  for (const Chip& c : chips) {
    QY_IN_CHILD(true, {
      QYFunc::init(c.arch);
      GeneralGraph gg(c.name);
      GraphNode* l = h2d_layer(gg, c.dtype, words);
      Context ctx;
      StubLog::reset();
      gg.object(l)->global_layer_proc_with_param(&ctx, l->id);
      ASSERT_EQ(StubLog::count(), 4) << c.name;
      void* node = ctx.get_cmd_id_node();
      for (int i = 0; i < 4; ++i) {
        const uint64_t addr = 0x1000 + 4 * i;
        if (c.arch == Corvid2) {
          // The QY7104X form: address, word, a one-element shape, one dim, a 4-byte type.
          const stub_call* call = StubLog::at(i);
          ASSERT_EQ(call->nargs, 5);
          EXPECT_EQ(std::string(call->symbol), "nodechip_memset");
          EXPECT_EQ(call->args[0].bits, addr);
          EXPECT_EQ(call->args[1].bits, words[i]) << i;
          EXPECT_EQ(call->args[3].bits, 1u);
          EXPECT_EQ(call->args[4].bits, 9u);
        } else {
          expect_call(StubLog::at(i), "nodechip_memset",
                      args_of(addr, 1, 1, 1, 1, 1, 1, 1, float_of(words[i]), node), c.name);
        }
      }
    });
  }
}

TEST(TransferLayers, CodeGenerationFatalPaths) {
  struct Case {
    const char* chip;
    qytpu_arch arch;
    layer_type type;
    DATA_TYPE_T dtype;
    const char* pattern;
    qytpu_arch bound = UNKNOWN_ARCH;  // the binding's chip when not `arch`
  };
  const Case cases[] = {
      {"QY7104", QY7104, QYNET_HOST2DEVICE, DTYPE_FP16,
       "dtype == DTYPE_FP32 \\|\\| dtype == DTYPE_INT32\n(.|\n)*ASSERT info: layer_id:[0-9]+, "
       "in_tensors data_type:1 should be DTYPE_FP32:0 or DTYPE_INT32:6"},
      {"QY5180", QY5180, QYNET_HOST2DEVICE, DTYPE_INT32,
       "\\] 0\n(.|\n)*ASSERT info: Unknown QY TPU"},
      // The QY7104X runs its transfers in dynamic subnets only.
      {"QY7104X", QY7104X, QYNET_HOST2DEVICE, DTYPE_INT32,
       "\\] 0\n(.|\n)*ASSERT info: layer_id:[0-9]+: the QY7104X copies a host value to the "
       "device only in a dynamic subnet"},
      {"QY7104", QY7104, QYNET_DEVICE2HOST, DTYPE_INT32,
       "\\] 0\n(.|\n)*ASSERT info: Not support normal tensor to shape tensor for static "
       "compilation"},
      // A binding of another chip's family does not write the QY7104's words.
      {"QY7104", QY7104, QYNET_HOST2DEVICE, DTYPE_INT32,
       "ASSERT info: the backend binding does not serve the target chip", QY7102},
  };
  for (const Case& c : cases) {
    QY_CHILD_DIES(true, 255, c.pattern, {
      QYFunc::init(c.bound != UNKNOWN_ARCH ? c.bound : c.arch);
      GeneralGraph gg(c.chip);
      GraphNode* l;
      if (c.type == QYNET_HOST2DEVICE) {
        l = h2d_layer(gg, c.dtype, {1, 2});
      } else {
        l = gg.layer(layer_param(QYNET_DEVICE2HOST), {gg.neuron("x", {2}, c.dtype)});
        gg.infer(l);
      }
      Context ctx;
      // The QY7104X backend is the real one, not a recording stand-in.
      const bool recorded = c.arch != QY7104X;
      if (recorded) StubLog::reset();
      gg.object(l)->global_layer_proc_with_param(&ctx, l->id);
      // No fill precedes the failure.
      if (recorded && StubLog::count() != 0) exit(3);
    });
  }
}

// Equal [1]-shaped index constants of a write and a read are merged into one
// shape constant with two consumers. It lands in the static conv subnet, which
// would then copy it to the device (the QY7104X refuses that copy, naming the
// transfer layer: the table above). The array layers of the dynamic subnet
// have no dynamic class, so the compile now ends before any code is
// generated, naming the first of them; no command reaches the C model.
TEST(TransferLayers, Qy7104xStaticCopyOfASharedShapeConstantEndsNamingTheLayer) {
  expect_array_layer_refused_before_code(compile_conv_array_relu_net(1, "shared_const"));
}

}  // namespace
}  // namespace qytest
