// The interpreter's run state: address relocation, the global tensor table
// with its consumer counts, the local slice tables, the shape helpers, and
// the outputs of a stream without groups. Streams come from the stream kit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <malloc.h>

// AddressSanitizer's runtime has it (GCC installs no header declaring it);
// weak, because this code is also linked into the sanitized build's test
// program and the runtime is there only at run time of that one.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void) __attribute__((weak));

#include "backend_test_util.h"
#include "dynamic_runtime.h"
#include "dynamic_stream_util.h"
#include "firmware_trace.h"

namespace {

using dyn_test::net_tensor;
using dyn_test::stream;

struct RelocCase {
  const char* kind;
  uint64_t addr;
  uint64_t want;
};

// ctx_limit 0x1000, one region (limit 0x7000, offset 0x100), ctx_base 0x5000.
TEST(DynamicContext, RelocatesByContextLimitRegionsAndBase) {
  const uint64_t limit = 0x7000, offset = 0x100;
  dynamic_context_t ctx;
  std::vector<uint32_t> lists = stream("reloc_lists");
  dynamic_context_init(&ctx, lists.data(), 0x1000, 1, &limit, &offset, 0x5000);
  ctx.layer_param_size = 1u << 20;
  layer_tensor_info_t ti;
  std::memset(&ti, 0, sizeof(ti));
  unpack_global_tensors(&ctx, &ti);
  ASSERT_EQ(ti.input_num, 1);
  ASSERT_EQ(ti.output_num, 3);
  const RelocCase cases[] = {
      {"neuron of a global layer", 0x800, 0x5800},
      {"neuron of a global layer", 0x1000, 0x1100},
      {"neuron of a global layer", 0x8000, UINT64_MAX},
      {"coefficient", 0x9000, 0xE000},
      {"type-13 move", 0x800, 0x900},
  };
  const uint64_t got[] = {ti.out_specs[0].addr, ti.out_specs[1].addr, ti.out_specs[2].addr,
                          ti.in_specs[0].addr, dynamic_context_relocate_by_regions(&ctx, 0x800)};
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    EXPECT_EQ(got[i], cases[i].want) << cases[i].kind << " at 0x" << std::hex << cases[i].addr;
  EXPECT_EQ(dynamic_context_relocate(&ctx, 0), 0u) << "no address stays none";
  dynamic_context_destroy(&ctx);
}

TEST(DynamicContext, ShapeHelpers) {
  struct Case {
    std::vector<int> shape;
    int dims;
    std::vector<int> want;
  } cases[] = {
      {{6, 7}, 4, {6, 7, 1, 1}},
      {{2, 3, 4, 5, 6}, 4, {2, 3, 4, 30}},
      {{2, 3, 4, 5}, 4, {2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    tensor_basic_info_t info;
    std::memset(&info, 0, sizeof(info));
    std::vector<int32_t> shape(c.shape.begin(), c.shape.end());
    info.dims = static_cast<int>(shape.size());
    info.shape = shape.data();
    int32_t dst[8] = {0};
    assign_shape_by_dim(&info, dst, c.dims);
    EXPECT_EQ(std::vector<int>(dst, dst + c.dims), c.want);
  }
  int32_t s[3] = {2, -1, 3};
  tensor_basic_info_t info;
  std::memset(&info, 0, sizeof(info));
  info.dims = 3;
  info.shape = s;
  EXPECT_EQ(get_tensor_element_num(&info), 6);
  info.dims = 0;
  EXPECT_EQ(get_tensor_element_num(&info), 1);
}

// Tensor 5 is produced by group 0 for three readers (groups 1-3, which also
// read net input 1); group 4 reads nothing.
TEST(DynamicContext, TensorReadByThreeGroupsIsReleasedAfterTheThird) {
  std::vector<uint32_t> ir = stream("consumers");
  const uint64_t limit = UINT64_MAX, offset = 0;
  std::vector<fw_fullnet_tensor_info_t> in = {net_tensor(0x100, 0, {2, 3})};
  std::vector<fw_fullnet_tensor_info_t> out = {net_tensor(0x200, 0, {})};
  dynamic_context_t ctx;
  dynamic_context_init(&ctx, ir.data(), 0, 1, &limit, &offset, 0);
  dynamic_context_set_io_tensors(&ctx, 1, in.data(), 1, out.data());
  const int want_count[] = {3, 3, 2, 1, -1};
  for (int g = 0; g < 5; ++g) {
    ASSERT_EQ(dynamic_context_next_group(&ctx), 1) << "group " << g;
    global_tensor_node_t* n5 = global_tensor_node_find(ctx.global_tensors, 5);
    if (want_count[g] < 0) {
      EXPECT_EQ(n5, nullptr) << "released once its third reader ended";
    } else {
      ASSERT_NE(n5, nullptr) << "group " << g;
      EXPECT_EQ(n5->consumer_num, want_count[g]) << "group " << g;
    }
    global_tensor_node_t* n1 = global_tensor_node_find(ctx.global_tensors, 1);
    ASSERT_NE(n1, nullptr) << "a net input is never released";
    EXPECT_EQ(n1->consumer_num, DYNAMIC_CONSUMER_NET_IO);
    EXPECT_NE(global_tensor_node_find(ctx.global_tensors, 9), nullptr) << "nor a net output";
  }
  EXPECT_EQ(dynamic_context_next_group(&ctx), 0);
  EXPECT_EQ(ctx.global_tensors, nullptr);
}

TEST(DynamicContext, LocalSliceIsFoundOncePerConsumer) {
  local_tensor_head_t* t = local_tensor_head_create();
  local_tensor_data_t d;
  std::memset(&d, 0, sizeof(d));
  d.tensor_id = 77;
  d.h_idx = 3;
  d.consumer_num = 2;
  local_tensor_node_push_front(t, &d);
  for (int reader = 0; reader < 2; ++reader) {
    local_tensor_data_t got;
    local_tensor_node_find(t, 77, &got);
    EXPECT_EQ(got.h_idx, 3) << "reader " << reader;
  }
  EXPECT_FALSE(local_tensor_node_exists(t, 77)) << "the last reader removes the slice";
  EXPECT_EXIT(IN_CHILD({
                local_tensor_data_t got;
                local_tensor_node_find(t, 77, &got);
              }),
              testing::ExitedWithCode(kAssertStatus),
              "\\[FW ERR\\] cannot find local tensor node, tensor_id=77\n"
              "ASSERT firmware_core/src/main_control/dynamic_context_common: "
              "local_tensor_node_find: [0-9]+: 0");
  local_tensor_node_destroy(t);
}

TEST(DynamicContext, StreamWithoutGroupsKeepsCallersDtypeAndDimsZero) {
  std::vector<uint32_t> ir = stream("zero_groups");
  std::vector<fw_fullnet_tensor_info_t> in = {net_tensor(0x100, 0, {2, 3})};
  std::vector<fw_fullnet_tensor_info_t> out = {net_tensor(0x200, 3, {4, 5, 6})};
  dyn_test::run_stream(ir, in, &out);
  EXPECT_EQ(out[0].dtype, 3);
  EXPECT_EQ(out[0].dims, 0);
  EXPECT_EQ(out[0].addr, 0x200u);
}

TEST(DynamicContext, ReenteredNodeKeepsItsCountAndMovesToTheFront) {
  global_tensor_head_t* t = global_tensor_head_create();
  // Ids 3 and 67 share bucket 3.
  global_tensor_node_push_front_info(t, (3u << 16) | 4, nullptr, nullptr);
  global_tensor_node_push_front_info(t, (67u << 16) | 1, nullptr, nullptr);
  int32_t shape[2] = {8, 9};
  tensor_basic_info_t info;
  std::memset(&info, 0, sizeof(info));
  info.tensor_id = 3;
  info.dims = 2;
  info.shape = shape;
  info.addr = 0x4000;
  global_tensor_node_push_front_info(t, (3u << 16) | 1, &info, nullptr);
  ASSERT_NE(t->bucket[3], nullptr);
  EXPECT_EQ(t->bucket[3]->tensor_id, 3);
  EXPECT_EQ(t->bucket[3]->consumer_num, 4);
  EXPECT_EQ(t->bucket[3]->shape[1], 9);
  EXPECT_EQ(t->bucket[3]->addr, 0x4000u);
  EXPECT_EQ(global_tensor_node_find(t, 3u + 65536u), nullptr) << "ids are 16-bit";
  global_tensor_list_destroy(t);
}

TEST(DynamicContext, LayerTypeNames) {
  const struct {
    int id;
    const char* want;
  } cases[] = {{0, "FW_QYNET_CONV"},      {31, "FW_QYNET_BROADCAST_BINARY"},
               {98, "FW_QYNET_SLICE"},    {120, "FW_QYNET_UPSAMPLEMASK"},
               {121, "121"},              {-1, "-1"}};
  for (const auto& c : cases) {
    char* s = layer_type_str(c.id);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, c.want);
    std::free(s);
  }
}

}  // namespace

namespace {

// Under AddressSanitizer glibc's heap is not the one in use.
size_t heap_in_use() {
  if (__sanitizer_get_current_allocated_bytes != nullptr)
    return __sanitizer_get_current_allocated_bytes();
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// With the assertion switch off a global output without a node is not
// stored; the host buffer it carried must be released, not lost.
TEST(DynamicContext, UnstoredGlobalOutputReleasesItsHostBuffer) {
  AssertSwitchOff off;
  dynamic_context_t ctx;
  std::memset(&ctx, 0, sizeof(ctx));
  ctx.global_tensors = global_tensor_head_create();
  int32_t shape[1] = {1 << 16};
  const size_t before = heap_in_use();
  for (int round = 0; round < 4; ++round) {
    tensor_basic_info_t info;
    std::memset(&info, 0, sizeof(info));
    info.tensor_id = 42;
    info.dtype = 6;
    info.dims = 1;
    info.shape = shape;
    info.host_data = std::malloc(sizeof(int32_t) << 16);
    dynamic_context_global_set_output_info(&ctx, &info, 0);
    EXPECT_EQ(info.host_data, nullptr);
  }
  EXPECT_LT(heap_in_use() - before, size_t(1) << 18) << "1 MiB of host buffers leaked";
  EXPECT_EQ(global_tensor_node_find(ctx.global_tensors, 42), nullptr);
  global_tensor_list_destroy(ctx.global_tensors);
}

}  // namespace
