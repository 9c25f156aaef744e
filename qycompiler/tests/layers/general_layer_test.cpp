// The table-driven general layer: its registrations, the query protocol of
// its attribute functions, and how its kernels and their "_info" companions
// are found and called in the QY7102 and QY7104 backends (recording stubs).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "backend_test_util.h"
#include "general_layer_fixture.h"
#include "qycompiler_context.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qyfunc.h"

namespace qytest {
namespace {

// One expected registration: the kind, the two kernel names as the layer reports them, and whether
// a lookup of the local kernel is to succeed. The names and the flag are separate facts, because
// QYNET_TRANSPOSE carries a local name, "qyc_local_null", yet is expected to have no local kernel.
struct KindRow {
  layer_type type;
  // Compared as text with get_local_func_name(), so "nullptr" and "NO_LOCAL_FUNC" are literal
  // strings here and must not be turned into null pointers.
  const char* local;
  const char* global;
  bool local_exported;  // the stub backends export the local kernel
};

// The general kinds of the QY7102 and QY7104, as the registrations give them.
std::vector<KindRow> general_kinds(qytpu_arch chip) {
  // These rows hold for both chips. A kind whose names differ between the chips has to be appended
  // below instead, since both tests that walk the list expect an exact match of names.
  std::vector<KindRow> rows = {
      {QYNET_BATCH2SPACE, "nullptr", "qyc_global_batch2space", false},
      {QYNET_BATCH_MATMUL, "NO_LOCAL_FUNC", "qyc_global_batch_matmul", false},
      {QYNET_CONSTANT_FILL, "NO_LOCAL_FUNC", "qyc_global_constant_fill", false},
      {QYNET_DEPTH2SPACE, "nullptr", "qyc_global_depth2space", false},
      {QYNET_BINARY_SHIFT, "qyc_local_binary_shift", "qyc_global_binary_shift", true},
      {QYNET_BROADCAST_BINARY, "qyc_local_broadcast_binary", "qyc_global_broadcast_binary", true},
      {QYNET_BROADCAST_LIKE, "nullptr", "qyc_global_broadcast_like", false},
      {QYNET_CONST_BINARY, "qyc_local_const_binary", "qyc_global_const_binary", true},
      {QYNET_ELTWISE_BINARY, "qyc_local_eltwise_binary", "qyc_global_eltwise_binary", true},
      {QYNET_EXPAND, "nullptr", "qyc_global_expand", false},
      {QYNET_TILE, "qyc_local_tile", "qyc_global_tile", true},
      {QYNET_TRANSPOSE, "qyc_local_null", "qyc_global_transpose", false},
      {QYNET_SPACE2BATCH, "nullptr", "qyc_global_space2batch", false},
      {QYNET_REF_CROP, "nullptr", "qyc_global_ref_crop", false},
      {QYNET_REF_PAD, "nullptr", "qyc_global_ref_pad", false},
      {QYNET_SIMPLE_CROP, "nullptr", "qyc_global_simple_crop", false},
      {QYNET_REDUCE, "nullptr", "qyc_global_reduce", false},
      {QYNET_REDUCE_FULL, "qyc_local_reduce_full", "qyc_global_reduce_full", true},
      {QYNET_SELECT, "qyc_local_select", "qyc_global_select", true},
      {QYNET_SHAPE_CAST, "nullptr", "qyc_global_shape_cast", false},
      {QYNET_EMBEDDING, "nullptr", "qyc_global_embedding", false},
  };
  // QYNET_DTYPE_CONVERT is the kind that differs: the QY7102 has no local kernel for it, while the
  // other branch has one and uses the "_v2" global kernel. The else branch takes every chip but
  // the QY7102, so a caller with a third chip would get the QY7104 row.
  if (chip == QY7102) {
    rows.push_back({QYNET_DTYPE_CONVERT, "NO_LOCAL_FUNC", "qyc_global_dtype_convert", false});
  } else {
    rows.push_back(
        {QYNET_DTYPE_CONVERT, "qyc_local_dtype_convert", "qyc_global_dtype_convert_v2", true});
  }
  return rows;
}

// Gives null both for a type that has no registered object and for one whose class is not the
// general layer, because the cast fails in either case. The result is a bare pointer that owns
// nothing, so callers rely on the registry keeping the object alive.
qycompiler_general_layer* general_object(int type) {
  return dynamic_cast<qycompiler_general_layer*>(
      qycompiler_layer::get_qycompiler_layer(type).get());
}

TEST(GeneralLayerRegistry, EveryKindOfTheTableIsAGeneralLayer) {
  for (const char* chip : {"QY7102", "QY7104"}) {
    // The graph comes before the row list, because the list is chosen by TPUInfo::current(), which
    // has to reflect the chip named here.
    GeneralGraph gg(chip);
    for (const KindRow& row : general_kinds(TPUInfo::current().get_qytpu_arch())) {
      // The same assertions run for every row, so the trace is what tells which chip and kind
      // failed.
      SCOPED_TRACE(std::string(chip) + " " + get_layer_type_enum_name(row.type));
      qycompiler_general_layer* gl = general_object(row.type);
      // The pointer is dereferenced right below, so a null ends the whole test here, and the
      // remaining rows and the second chip are then not looked at.
      ASSERT_NE(gl, nullptr);
      EXPECT_TRUE(gl->is_general_layer());
      // No layer has been added to the graph, so 0 is a placeholder id and the name has to be
      // available without a layer record.
      EXPECT_EQ(gl->get_layer_name(0), get_layer_type_enum_name(row.type));
      EXPECT_EQ(gl->get_local_func_name(), row.local);
      EXPECT_EQ(gl->get_global_func_name(), row.global);
      // Nothing in this test asks for a kernel, so the state is still 0. After has_local_layer()
      // the backend test below expects 1 for a kernel that was found and 2 for one that was not.
      EXPECT_EQ(gl->get_local_state(), 0u);
    }
  }
}

// Looks at the same registry from a third chip: a null from general_object() means that the chip
// has no general layer for the kind.
TEST(GeneralLayerRegistry, ChipKeyedKindsServeOnlyTheirChips) {
  GeneralGraph gg("QY5180");
  // Registered for the QY7102 and QY7104 only.
  for (int type : {QYNET_TRANSPOSE, QYNET_BATCH_MATMUL, QYNET_SELECT, QYNET_ELTWISE_BINARY}) {
    // The pointers are compared but not used, so a plain expectation is enough and the loop goes
    // on to report every kind that fails.
    EXPECT_EQ(general_object(type), nullptr) << get_layer_type_enum_name(type);
  }
  // Registered for any chip.
  for (int type : {QYNET_EXPAND, QYNET_REF_PAD, QYNET_EMBEDDING, QYNET_SHAPE_CAST}) {
    EXPECT_NE(general_object(type), nullptr) << get_layer_type_enum_name(type);
  }
}

// Each chip gets a block of its own, in which the graph is built, QYFunc is bound to that chip and
// the backend is initialised before the first kernel is asked for.
TEST(GeneralLayerBackend, KernelsAndCompanionsAreResolvedOnce) {
  for (qytpu_arch chip : {QY7102, QY7104}) {
    QY_IN_CHILD(true, {
      GeneralGraph gg(chip == QY7102 ? "QY7102" : "QY7104");
      QYFunc::init(chip);
      gg.net->backend_init();
      for (const KindRow& row : general_kinds(chip)) {
        SCOPED_TRACE(get_layer_type_enum_name(row.type));
        qycompiler_general_layer* gl = general_object(row.type);
        ASSERT_NE(gl, nullptr);
        // Asked before the state is read, so that the lookup has been made. For QYNET_TILE the
        // answers are true and state 1; for QYNET_TRANSPOSE they are false and state 2, although
        // its local name is not "nullptr".
        EXPECT_EQ(gl->has_local_layer(0), row.local_exported);
        EXPECT_EQ(gl->get_local_state(), row.local_exported ? 1u : 2u);
        EXPECT_TRUE(gl->has_global_layer(0));
      }
    });
  }
}

// An attribute function that records what it is asked and answers "infer" only.
struct QueryLog {
  // Query name and argument in the order of arrival. The test compares the whole list, so an
  // additional, missing or reordered query fails as well as a wrong one.
  std::vector<std::pair<std::string, int>> seen;
  // The layer's relu_upper_limit as it stood during the "can_merge_relu" query; -1 means that the
  // query has not come.
  float limit_seen = -1;
  // The record handed to the function, kept to compare addresses. It belongs to the caller and is
  // not to be read through this pointer later.
  fix8b_store_mode_layer_info_t* fix8b_seen = nullptr;
  // The first field as found on entry to the query. The start value -1 keeps "not asked" apart
  // from a cleared 0.
  int fix8b_value_seen = -1;
  // The answer to "op_string". The test changes it between calls, which works because the function
  // reads it from the shared log each time.
  std::string op;
};

// The lambda holds its own shared_ptr, so the log lives as long as the layer that stores the
// function, and the test reads the very object the function writes. Queries without a branch leave
// the attribute record as it came, which lets the layer's defaults show through.
general_attr_func_t recording_func(std::shared_ptr<QueryLog> log) {
  return [log](NetGraph* net, int id, int arg, layer_attr_t* attr, const char* query) {
    // Logged before any branch, so a query the function does not answer is still recorded.
    log->seen.emplace_back(query, arg);
    const std::string q = query;
    if (q == "infer") attr->infer_ok = 1;
    // The limit is not passed as the argument, which is 0 for this query. It has to be read from
    // the layer's parameters while the query is running.
    if (q == "can_merge_relu") log->limit_seen = net->get_layer_param(id).relu_upper_limit;
    if (q == "op_string") attr->op_string = log->op;
    if (q == "fix8b_store_mode_info") {
      log->fix8b_seen = attr->fix8b_info;
      // Read at once, because the test wants the value from before anyone fills the record.
      log->fix8b_value_seen = attr->fix8b_info->info1;
    }
  };
}

// Calls the operations of a hand-made layer object one after the other and checks both sides: what
// each returns, and which query with which argument it sent. Only "infer" gets a real answer in
// the first round, so the other results are the defaults: true for allow_data_split, false or an
// empty string for the rest.
TEST(GeneralLayerQueries, EachOperationAsksItsQueryAndKeepsTheDefaults) {
  GeneralGraph gg("QY7104");
  GraphNode* l = gg.layer(layer_param(QYNET_REDUCE), {gg.neuron("x", {1, 2, 3, 4})});
  auto log = std::make_shared<QueryLog>();
  // This object is not taken from the registry. It borrows the id of the QYNET_REDUCE layer to
  // have a layer record to work on, and its kernel names are the text "nullptr", so it has no
  // local kernel.
  qycompiler_general_layer gl("QYNET_PROBE", "nullptr", "nullptr", recording_func(log));
  // Needed before the queries: the recording function receives a graph pointer and calls
  // get_layer_param() on it.
  gl.setParam(gg.net.get());
  const int id = l->id;
  // Differs from the 6.0 asked about below, so that both the temporary change and the return to
  // the old value can be seen.
  l->param.relu_upper_limit = 2.5f;

  EXPECT_TRUE(gl.tensor_inference(id));
  EXPECT_TRUE(gl.allow_data_split(id, 3));
  EXPECT_FALSE(gl.can_merge_relu(id, 6.0f));
  EXPECT_FALSE(gl.if_convert_intop_to_fp32op(id));
  EXPECT_FALSE(gl.may_support_reorder(id));
  EXPECT_EQ(gl.get_specific_op(id), "");
  using Q = std::pair<std::string, int>;
  // The split dimension 3 is the one argument that travels with a query; the others send 0.
  const std::vector<Q> expect = {{"infer", 0},
                                 {"allow_data_split", 3},
                                 {"can_merge_relu", 0},
                                 {"convert_intop_to_fp32op", 0},
                                 {"may_support_reorder", 0},
                                 {"op_string", 0}};
  EXPECT_EQ(log->seen, expect);
  // The limit asked about is in the record during the query only.
  EXPECT_EQ(log->limit_seen, 6.0f);
  // The temporary 6.0 must not stay behind, since the record belongs to the graph and not to the
  // query.
  EXPECT_EQ(l->param.relu_upper_limit, 2.5f);

  // Without a local kernel the layer is global whatever the function says.
  log->seen.clear();
  // The log was emptied just before, so the check that follows covers this one call and shows that
  // the function was not consulted.
  EXPECT_TRUE(gl.if_set_to_global_layer(id));
  EXPECT_TRUE(log->seen.empty());

  // The graph-language flag follows the function's op string.
  log->op = "(ADD)";
  EXPECT_EQ(gl.get_specific_op(id), "(ADD)");
  // The function still answers "(ADD)"; the suffix is added by the layer after it has the answer.
  l->param.qylang_flag = 1;
  EXPECT_EQ(gl.get_specific_op(id), "(ADD){QYLANG}");

  // The base clears the record first, then the function fills it.
  fix8b_store_mode_layer_info_t info{7, 7, 7};
  // The record starts as 7, 7, 7, so the 0 seen by the function can only come from clearing it
  // before the query.
  gl.get_fix8b_store_mode_info(id, &info);
  // Equal addresses mean that the function writes straight into the caller's record and not into a
  // copy.
  EXPECT_EQ(log->fix8b_seen, &info);
  EXPECT_EQ(log->fix8b_value_seen, 0);
}

// The message carries the name given to the constructor, QYNET_PROBE, and not the kind of the
// borrowed graph layer, which is QYNET_REDUCE.
TEST(GeneralLayerQueries, InferenceNeedsAnAttributeFunction) {
  QY_CHILD_DIES(false, 255, "ASSERT info: general layer QYNET_PROBE has no attribute function", {
    GeneralGraph gg("QY7104");
    GraphNode* l = gg.layer(layer_param(QYNET_REDUCE), {gg.neuron("x", {1, 2})});
    qycompiler_general_layer gl("QYNET_PROBE", "nullptr", "nullptr", nullptr);
    gl.setParam(gg.net.get());
    gl.tensor_inference(l->id);
  });
}

// ---- records as the stub kernels received them

struct Received {
  // A decoded copy of what one stub call was handed. The bytes lie as one buffer_info_t, one
  // layer_param and then a run of tensor_param records, and received() cuts them in that order.
  buffer_info_t buffer;
  // Kept as raw bytes, so that a test can compare the whole record with the graph's own by memcmp.
  std::vector<uint8_t> param;
  std::vector<std::vector<uint8_t>> tensors;  // inputs, then outputs

  // Reads a field by its byte offset, usually from offsetof. The copy through memcpy avoids any
  // demand on the alignment of the byte vector. k must be below tensors.size(), and the four bytes
  // must lie inside a tensor_param.
  int32_t i32(size_t k, size_t offset) const {
    int32_t v;
    memcpy(&v, tensors[k].data() + offset, 4);
    return v;
  }
  // Reads as many entries as the record's dims field says, four bytes apart: with dims 4 the
  // offsets are 0, 4, 8 and 12 from the start of the shape array.
  std::vector<int> shape(size_t k) const {
    std::vector<int> s;
    for (int i = 0; i < i32(k, offsetof(tensor_param, dims)); ++i) {
      s.push_back(i32(k, offsetof(tensor_param, shape) + 4 * i));
    }
    return s;
  }
};

// Fetches the bytes of the stub call with this index and copies them, so the result stays usable
// after StubLog::reset(). The stub function is looked up by name through QYFunc, which therefore
// has to be initialised first.
Received received(int call) {
  int size = 0;
  auto fn = reinterpret_cast<stub_call_blob_fn>(QYFunc::get_func_ptr_check("stub_call_blob"));
  const uint8_t* bytes = static_cast<const uint8_t*>(fn(call, &size));
  Received r{};
  // A call without bytes gives a zeroed buffer record and no tensors, so a caller has to check the
  // tensor count before it reads a shape.
  if (bytes == nullptr) return r;
  memcpy(&r.buffer, bytes, sizeof(buffer_info_t));
  r.param.assign(bytes + sizeof(buffer_info_t),
                 bytes + sizeof(buffer_info_t) + sizeof(layer_param));
  // The number of tensors is not stored; it follows from the total size. Two inputs and one output
  // leave three tensor_param lengths after the two leading records, so the loop runs three times.
  for (size_t off = sizeof(buffer_info_t) + sizeof(layer_param); off < static_cast<size_t>(size);
       off += sizeof(tensor_param)) {
    r.tensors.emplace_back(bytes + off, bytes + off + sizeof(tensor_param));
  }
  return r;
}

// Sets what the stub "_info" companions answer from now on: a result code, where the tests use 0
// for success, and the sizes they report. The setting outlives StubLog::reset(), so a test may set
// it once and check several calls.
void set_info(int64_t result, uint32_t global_size, uint32_t use_arm, uint32_t local_size) {
  reinterpret_cast<stub_set_info_fn>(QYFunc::get_func_ptr_check("stub_set_info"))(
      result, global_size, use_arm, local_size);
}

// All bits set marks a global or reserved address that was not given. The local scratch address
// does not use this mark: there, "no buffer" is 0.
constexpr uint64_t kNone = ~uint64_t{0};

// A bound QY7104 backend and a broadcast-binary layer (its kernels have companions).
#define WITH_QY7104_BACKEND() \
  GeneralGraph gg("QY7104");  \
  QYFunc::init(QY7104);       \
  gg.net->backend_init();     \
  Context ctx;                \
  ctx.m_cmd_id_node = reinterpret_cast<cmd_id_node*>(0x1000)

// One global call makes two stub calls, first the companion and then the kernel. The 256 bytes and
// the flag 1 answered by the companion reach the kernel's buffer record, and the flag brings in
// the chip's reserved address. The address 0x5000 comes from the layer's parameters.
// get_global_buffer_size() passes on the size but leaves use_arm_reserved false. The command node
// 0x1000 is a made-up pointer that is just compared with the argument received.
TEST(GeneralLayerBackend, GlobalKernelGetsTheRecordsAndTheScratchBuffer) {
  QY_IN_CHILD(true, {
    WITH_QY7104_BACKEND();
    layer_param lp(QYNET_BROADCAST_BINARY);
    lp.layer_param_u.broadcast_binary_param.binary_op = 2;
    GraphNode* l = gg.layer(
        lp, {gg.neuron("a", {1, 3, 4, 4}), gg.tensor("b", QYNET_COEFF, DTYPE_FP32, {1, 3, 1, 1})});
    ASSERT_TRUE(gg.infer(l));
    l->param.global_buffer_addr = 0x5000;
    auto obj = gg.object(l);
    const uint64_t param_addr = reinterpret_cast<uint64_t>(&l->param);

    StubLog::reset();
    set_info(0, 256, 1, 0);
    obj->global_layer_proc_with_param(&ctx, l->id);
    ASSERT_EQ(StubLog::count(), 2);
    const stub_call* info = StubLog::at(0);
    EXPECT_STREQ(info->symbol, "qyc_global_broadcast_binary_info");
    EXPECT_EQ(info->args[0].bits, 0u);
    EXPECT_EQ(info->args[3].bits, 2u);
    EXPECT_EQ(info->args[5].bits, 1u);
    EXPECT_EQ(info->args[6].bits, param_addr);
    // The companion sees the record before it fills it.
    const Received before = received(0);
    EXPECT_EQ(before.buffer.global_buffer_addr, kNone);
    EXPECT_EQ(before.buffer.arm_reserved_addr, kNone);
    EXPECT_EQ(before.buffer.global_buffer_size, 0u);

    const stub_call* kernel = StubLog::at(1);
    EXPECT_STREQ(kernel->symbol, "qyc_global_broadcast_binary");
    EXPECT_EQ(kernel->args[1].bits, 2u);
    EXPECT_EQ(kernel->args[3].bits, 1u);
    EXPECT_EQ(kernel->args[4].bits, param_addr);
    EXPECT_EQ(kernel->args[6].bits, 0x1000u);
    const Received got = received(1);
    EXPECT_EQ(got.buffer.global_buffer_size, 256u);
    EXPECT_EQ(got.buffer.use_arm_reserved, 1u);
    EXPECT_EQ(got.buffer.global_buffer_addr, 0x5000u);
    EXPECT_EQ(got.buffer.arm_reserved_addr, TPUInfo::current().get_arm_reserved_addr());
    EXPECT_EQ(got.buffer.local_buffer_size, 0u);
    EXPECT_EQ(got.buffer.local_buffer_addr, 0u);
    EXPECT_EQ(got.buffer.gdma_id_node, nullptr);
    EXPECT_EQ(got.buffer.group_type, 0u);
    EXPECT_EQ(memcmp(got.param.data(), &l->param, sizeof(layer_param)), 0);
    ASSERT_EQ(got.tensors.size(), 3u);
    EXPECT_EQ(got.shape(0), (std::vector<int>{1, 3, 4, 4}));
    EXPECT_EQ(got.shape(1), (std::vector<int>{1, 3, 1, 1}));
    EXPECT_EQ(got.i32(1, offsetof(tensor_param, tensor_type)), QYNET_COEFF);
    EXPECT_EQ(got.shape(2), (std::vector<int>{1, 3, 4, 4}));

    qycompiler_layer::intermedia_buf_info_st size;
    obj->get_global_buffer_size(l->id, size);
    EXPECT_EQ(size.size, 256u);
    EXPECT_EQ(size.size2, 0u);
    EXPECT_FALSE(size.use_arm_reserved);

    // A failing companion: its size stays, the addresses are none.
    set_info(7, 128, 1, 0);
    obj->get_global_buffer_size(l->id, size);
    EXPECT_EQ(size.size, 128u);
    StubLog::reset();
    obj->global_layer_proc_with_param(&ctx, l->id);
    const Received failed = received(1);
    EXPECT_EQ(failed.buffer.global_buffer_size, 128u);
    EXPECT_EQ(failed.buffer.arm_reserved_addr, kNone);
  });
}

// The size starts at 99 to show that the call writes 0 itself when there is no companion to ask.
// The companion values are set on purpose as well: if any of them turned up in the result, a
// companion would have been consulted.
TEST(GeneralLayerBackend, KernelWithoutCompanionHasNoScratchBuffer) {
  QY_IN_CHILD(true, {
    WITH_QY7104_BACKEND();
    GraphNode* l = gg.layer(layer_param(QYNET_REDUCE), {gg.neuron("x", {2, 3, 4, 5})});
    ASSERT_TRUE(gg.infer(l));
    auto obj = gg.object(l);
    set_info(0, 256, 1, 64);  // not asked: the kernel has no companion
    qycompiler_layer::intermedia_buf_info_st size;
    size.size = 99;
    obj->get_global_buffer_size(l->id, size);
    EXPECT_EQ(size.size, 0u);
    StubLog::reset();
    obj->global_layer_proc_with_param(&ctx, l->id);
    ASSERT_EQ(StubLog::count(), 1);
    EXPECT_STREQ(StubLog::at(0)->symbol, "qyc_global_reduce");
    const Received got = received(0);
    EXPECT_EQ(got.buffer.global_buffer_size, 0u);
    EXPECT_EQ(got.buffer.global_buffer_addr, kNone);  // the layer has no buffer either
    EXPECT_EQ(got.buffer.arm_reserved_addr, kNone);
    ASSERT_EQ(got.tensors.size(), 2u);
    EXPECT_EQ(got.shape(1), (std::vector<int>{1, 3, 1, 1}));
  });
}

// Each failure ends its process, so every case has its own child and builds its own backend.
TEST(GeneralLayerBackend, FailuresOfTheKernelsAreFatal) {
  // The stub result is set after inference and just before the call, and the 3 has to appear in
  // the message along with the kernel's name.
  QY_CHILD_DIES(
      true, 255, "status==QY_SUCCESS.*ASSERT info: call qyc_global_reduce error, code=3", {
        WITH_QY7104_BACKEND();
        GraphNode* l = gg.layer(layer_param(QYNET_REDUCE), {gg.neuron("x", {2, 3, 4, 5})});
        gg.infer(l);
        StubLog::set_result(3);
        gg.object(l)->global_layer_proc_with_param(&ctx, l->id);
      });
  // A global name that the backend does not export is reported when the kernel is needed, not when
  // the layer object is constructed.
  QY_CHILD_DIES(true, 255, "QYNET_PROBE cannot support qyc_global_missing!", {
    WITH_QY7104_BACKEND();
    GraphNode* l = gg.layer(layer_param(QYNET_REDUCE), {gg.neuron("x", {2, 3, 4, 5})});
    auto log = std::make_shared<QueryLog>();
    qycompiler_general_layer gl("QYNET_PROBE", "nullptr", "qyc_global_missing",
                                recording_func(log));
    gl.setParam(gg.net.get());
    gl.global_layer_proc_with_param(&ctx, l->id);
  });
  // QYNET_REDUCE has the text "nullptr" as its local name, and this text is what the message
  // prints. The null command nodes do not matter, because the call ends before a kernel runs.
  QY_CHILD_DIES(true, 255, "QYNET_REDUCE cannot support nullptr!", {
    WITH_QY7104_BACKEND();
    GraphNode* l = gg.layer(layer_param(QYNET_REDUCE), {gg.neuron("x", {2, 3, 4, 5})});
    int ext[1] = {0};
    NetTimeStep ts;
    gg.object(l)->local_layer_proc_with_param(nullptr, nullptr, l->id, &ts, 0, false, false, false,
                                              ext, ext, ext, ext, GROUP_NORMAL);
  });
}

// The middle number of each time step entry is the local address: 4096 for the input, 8192 for the
// output and 12288 for the scratch buffer, whose key holds the layer's id and ends in 1 instead of
// 0. Tile factors 1, 1, 2, 2 turn 8 by 8 into 16 by 16. The addresses go into copies of the tensor
// records, so the input's own local_mem_addr stays -1. For cycle counting, one input and one
// output put the scratch buffer at two banks.
TEST(GeneralLayerBackend, LocalKernelGetsLocalAddressesAndTheBinding) {
  QY_IN_CHILD(true, {
    WITH_QY7104_BACKEND();
    layer_param lp(QYNET_TILE);
    lp.layer_param_u.tile_param.coeff_is_fixed = 1;
    const int coeff[4] = {1, 1, 2, 2};
    std::copy(coeff, coeff + 4, lp.layer_param_u.tile_param.tile_coeff);
    GraphNode* l = gg.layer(lp, {gg.neuron("x", {1, 64, 8, 8})});
    ASSERT_TRUE(gg.infer(l));
    const int in_id = l->ins[0]->id;
    const int out_id = l->outs[0]->id;
    NetTimeStep ts;
    ts.get_lmem_buffer()[{0, in_id, 0}] = {2, 4096, 100};
    ts.get_lmem_buffer()[{1, out_id, 0}] = {2, 8192, 100};
    ts.get_lmem_buffer()[{1, l->id, 1}] = {1, 12288, 64};
    l->param.imm_buffer_flag = 1;
    auto obj = gg.object(l);
    int ext[1] = {0};
    StubLog::reset();
    obj->local_layer_proc_with_param(reinterpret_cast<void*>(0x2000),
                                     reinterpret_cast<void*>(0x3000), l->id, &ts, 1, false, false,
                                     false, ext, ext, ext, ext, GROUP_3D);
    ASSERT_EQ(StubLog::count(), 1);
    const stub_call* call = StubLog::at(0);
    EXPECT_STREQ(call->symbol, "qyc_local_tile");
    EXPECT_EQ(call->args[1].bits, 1u);
    EXPECT_EQ(call->args[3].bits, 1u);
    EXPECT_EQ(call->args[4].bits, reinterpret_cast<uint64_t>(&l->param));
    EXPECT_EQ(call->args[6].bits, 0x2000u);
    Received got = received(0);
    EXPECT_EQ(got.i32(0, offsetof(tensor_param, local_mem_addr)), 4096);
    EXPECT_EQ(got.i32(1, offsetof(tensor_param, local_mem_addr)), 8192);
    EXPECT_EQ(got.shape(1), (std::vector<int>{1, 64, 16, 16}));
    EXPECT_EQ(got.buffer.local_buffer_addr, 12288u);
    EXPECT_EQ(got.buffer.gdma_id_node, reinterpret_cast<void*>(0x3000));
    EXPECT_EQ(got.buffer.group_type, static_cast<uint32_t>(GROUP_3D));
    EXPECT_EQ(got.buffer.global_buffer_addr, 0u);
    EXPECT_EQ(got.buffer.global_buffer_size, 0u);
    // The graph's own records keep their addresses.
    EXPECT_EQ(l->ins[0]->param.local_mem_addr, -1);

    // Without a buffer of its own the scratch offset is 0.
    l->param.imm_buffer_flag = 0;
    StubLog::reset();
    obj->local_layer_proc_with_param(nullptr, nullptr, l->id, &ts, 1, false, false, false, ext, ext,
                                     ext, ext, GROUP_NORMAL);
    EXPECT_EQ(received(0).buffer.local_buffer_addr, 0u);

    // Counting cycles: the scratch buffer follows one bank per tensor.
    l->param.imm_buffer_flag = 1;
    StubLog::reset();
    obj->get_local_cycle_count(l->id, false, false, false, ext, ext, ext, ext, &ts, 1, false,
                               GROUP_NORMAL);
    int kernel_call = -1;
    for (int i = 0; i < StubLog::count(); ++i) {
      // The kernel is searched by name because counting may log other calls too. The comparison
      // goes through std::string, since symbol is a C string and == would compare pointers. If
      // nothing matches, the index stays -1 and the assertion below stops the test before it is
      // used.
      if (std::string(StubLog::at(i)->symbol) == "qyc_local_tile") kernel_call = i;
    }
    ASSERT_GE(kernel_call, 0);
    EXPECT_EQ(received(kernel_call).buffer.local_buffer_addr,
              static_cast<uint32_t>(2 * TPUInfo::current().get_lmem_bank_size()));
  });
}

// The slices hold one shape per layer input. The first, {1, 32, 4, 8}, replaces the input's shape
// and gives start 0 and lengths 1, 4 and 8 for n, h and w, while the depth fields keep their -1.
// The nines belong to the shape input "reps" and must appear nowhere: the companion is told of one
// input and receives two records, that input and the output. QYNET_SELECT does have a local
// kernel, so its 0 comes from the lack of a companion.
TEST(GeneralLayerBackend, LocalScratchSizeSeesTheSlicesWithoutShapeInputs) {
  QY_IN_CHILD(true, {
    WITH_QY7104_BACKEND();
    layer_param lp(QYNET_TILE);
    GraphEdge* x = gg.neuron("x", {1, 64, 8, 8});
    x->param.d_idx = -1;
    x->param.d_slice = -1;
    GraphNode* l = gg.layer(lp, {x, gg.shape_tensor("reps", {1, 1, 2, 2})});
    auto obj = gg.object(l);
    const int s0[4] = {1, 32, 4, 8};
    const int s1[4] = {9, 9, 9, 9};
    const int* slices[2] = {s0, s1};
    set_info(0, 0, 0, 777);
    StubLog::reset();
    EXPECT_EQ(obj->get_local_buffer_size(l->id, slices), 777);
    ASSERT_EQ(StubLog::count(), 1);
    const stub_call* call = StubLog::at(0);
    EXPECT_STREQ(call->symbol, "qyc_local_tile_info");
    EXPECT_EQ(call->args[0].bits, 0u);
    // Only the records handed over are counted.
    EXPECT_EQ(call->args[3].bits, 1u);
    EXPECT_EQ(call->args[5].bits, 1u);
    const Received got = received(0);
    ASSERT_EQ(got.tensors.size(), 2u);
    EXPECT_EQ(got.shape(0), (std::vector<int>{1, 32, 4, 8}));
    const std::vector<int> slice = {
        got.i32(0, offsetof(tensor_param, n_idx)), got.i32(0, offsetof(tensor_param, n_slice)),
        got.i32(0, offsetof(tensor_param, d_idx)), got.i32(0, offsetof(tensor_param, d_slice)),
        got.i32(0, offsetof(tensor_param, h_idx)), got.i32(0, offsetof(tensor_param, h_slice)),
        got.i32(0, offsetof(tensor_param, w_idx)), got.i32(0, offsetof(tensor_param, w_slice))};
    EXPECT_EQ(slice, (std::vector<int>{0, 1, -1, -1, 0, 4, 0, 8}));

    set_info(2, 0, 0, 777);  // a failing companion gives no scratch memory
    EXPECT_EQ(obj->get_local_buffer_size(l->id, slices), 0);

    // A kernel without a local companion asks nobody.
    GraphNode* sel =
        gg.layer(layer_param(QYNET_SELECT),
                 {gg.neuron("c", {1, 2}), gg.neuron("t", {1, 2}), gg.neuron("f", {1, 2})}, "sel");
    const int* three[3] = {s0, s0, s0};
    StubLog::reset();
    EXPECT_EQ(gg.object(sel)->get_local_buffer_size(sel->id, three), 0);
    EXPECT_EQ(StubLog::count(), 0);
  });
}

}  // namespace
}  // namespace qytest
