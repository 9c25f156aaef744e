// Two static nets compiled for the QY7104X with the result check, then run
// again from their model files alone: a fresh C model gets each net's
// coefficient image at its compiled address and both nets' BDC and GDMA
// streams one after another, and one multi-fullnet message (API 0xFFFFFFB)
// through the firmware's ring copies the inputs in, runs both nets and copies
// the outputs out. They must equal, byte for byte, what the compile's own
// C-model run left in its output tensors. Inputs and references: numpy
// (multi_fullnet_oracle.py).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../../../VUV7106/c_model/include/cmodel_multi_thread.h"
#include "../../../tools/tests/oracle_cache.h"
#include "backend_test_util.h"
#include "interface/qycompiler_if.h"
#include "qycompiler.h"
#include "qycompiler_context.h"
#include "qymodel_ctx.h"
#include "qyfunc/qyfunc.h"
#include "test_util.h"

namespace {

using qycompiler::QYFunc;
using qycompiler::TPUInfo;

constexpr uint32_t kMultiFullnet = 0xFFFFFFBu;
constexpr uint64_t kMemSize = 0x20000000;
constexpr const char* kMemSizeText = "0x20000000";

const std::string& oracle_dir() {
  static std::string why;
  static const std::string dir = qyoracle::run_cached(
      {QY_TEST_PYTHON, std::string(QY_TEST_SOURCE_DIR) + "/tests/multi_fullnet_oracle.py", "",
       std::string(QY_BINARY_DIR) + "/test_fixtures", "multi_fullnet_", "numpy",
       "multi_fullnet_oracle.py wrote no ok"},
      &why);
  EXPECT_FALSE(dir.empty()) << why;
  return dir;
}

std::vector<float> load(const std::string& name) {
  return qyoracle::read_f32(oracle_dir() + "/" + name + ".f32");
}

void write_file(const std::string& path, const void* data, size_t size) {
  std::ofstream(path, std::ios::binary).write(static_cast<const char*>(data), std::streamsize(size));
}

// The bytes the compile's C-model run left in a net output.
void save_compiled_output(void* h, const char* name, const std::string& path) {
  qycompiler::Context* ctx = static_cast<qycompiler::Qycompiler*>(h)->get_qycompiler_context();
  const qycompiler::qycompiler_mem_info block = ctx->m_output_blob_vec.back().at(name);
  std::vector<char> bytes(block.size);
  QYFunc::instance()->qy_memcpy_d2s(bytes.data(), block);
  write_file(path, bytes.data(), bytes.size());
}

// Net A: x [1,4,8,8] -> conv 3x3 -> ReLU -> max pool 2x2 -> y [1,8,4,4].
void compile_net_a(void* h, const std::string& dir) {
  std::vector<float> x = load("a_x"), w = load("a_w"), b = load("a_b"), y = load("a_y");
  const int in[4] = {1, 4, 8, 8}, c1[4] = {1, 8, 8, 8}, p1[4] = {1, 8, 4, 4};
  add_input(h, "x");
  add_conv_layer(h, in, 4, "x", c1, 4, "c1", "conv", w.data(), b.data(), 3, 3, 1, 1, 1, 1, 1, 1,
                 1, 1, 1, 1);
  add_relu_layer(h, c1, 4, "c1", c1, 4, "r1", 0.f, 0.f);
  const int* pool_out[1] = {p1};
  const int pool_dims[1] = {4};
  const char* pool_names[1] = {"y"};
  add_pooling_layer(h, c1, 4, "r1", 1, pool_out, pool_dims, pool_names, 2, 2, 0, 0, 0, 0, 2, 2, 0,
                    0, 0, 0, "pool", nullptr);
  const char* in_names[1] = {"x"};
  const void* in_data[1] = {x.data()};
  const char* out_names[1] = {"y"};
  const void* out_data[1] = {y.data()};
  compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 1, "net_a");
  save_compiled_output(h, "y", dir + "/a.compiled");
}

// Net B: u [2,16] -> fully connected to 10 -> ReLU -> z [2,10].
void compile_net_b(void* h, const std::string& dir) {
  std::vector<float> x = load("b_x"), w = load("b_w"), b = load("b_b"), y = load("b_y");
  const int in[2] = {2, 16}, fc[2] = {2, 10};
  add_input(h, "u");
  add_fc_layer(h, in, 2, "u", fc, 2, "f", "fc", 16, 10, w.data(), b.data(), 1, 1);
  add_relu_layer(h, fc, 2, "f", fc, 2, "z", 0.f, 0.f);
  const char* in_names[1] = {"u"};
  const void* in_data[1] = {x.data()};
  const char* out_names[1] = {"z"};
  const void* out_data[1] = {y.data()};
  compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 1, "net_b");
  save_compiled_output(h, "z", dir + "/b.compiled");
}

// Both compilers live at once, so the two nets get disjoint device memory, as
// two nets loaded side by side need; each writes its own model file.
[[noreturn]] void compile_both(const std::string& dir) {
  if (freopen((dir + "/compile.log").c_str(), "w", stderr) == nullptr) std::_Exit(3);
  dup2(2, 1);
  setenv("CMODEL_GLOBAL_MEM_SIZE", kMemSizeText, 1);
  void* a = create_qycompiler_dir("QY7104X", (dir + "/a").c_str());
  compile_net_a(a, dir);
  void* b = create_qycompiler_dir("QY7104X", (dir + "/b").c_str());
  compile_net_b(b, dir);
  finish_qycompiler(a);
  finish_qycompiler(b);
  fflush(stdout);
  std::_Exit(qytest::child_exit_status());
}

// What the message needs of one compiled net, read from its model file.
struct NetImage {
  uint64_t coeff_addr = 0;
  std::vector<uint8_t> coeff;
  struct Stream {
    uint32_t bdc_num, gdma_num, bdc_bytes, gdma_bytes;
    std::vector<uint8_t> bdc, gdma;
  };
  std::vector<Stream> streams;  // one per command group
  uint64_t in_addr = 0, in_size = 0, out_addr = 0, out_size = 0;
  uint64_t lo = ~0ull, hi = 0;  // device memory the net uses
};

std::vector<uint8_t> blob(qymodel::ModelCtx& m, const qymodel::Binary* b) {
  std::vector<uint8_t> bytes(b != nullptr ? b->size() : 0);
  if (!bytes.empty()) m.read_binary(b, bytes.data());
  return bytes;
}

// Empty when the file is not one static net of one input and one output.
NetImage read_model(const std::string& path) {
  NetImage n;
  qymodel::ModelCtx m(path);
  const auto* nets = m.model()->net();
  const bool one_stage = nets->size() == 1 && nets->Get(0)->parameter() != nullptr &&
                         nets->Get(0)->parameter()->size() == 1;
  EXPECT_TRUE(one_stage) << path;
  if (!one_stage) return n;
  const qymodel::NetParameter* p = nets->Get(0)->parameter()->Get(0);
  const bool usable = p->is_dynamic() == 0 && p->input_tensor()->size() == 1 &&
                      p->output_tensor()->size() == 1 && p->cmd_group() != nullptr;
  EXPECT_TRUE(usable) << path << ": a static net of one input, one output and its commands";
  if (!usable) return n;
  const qymodel::Tensor* in = p->input_tensor()->Get(0);
  const qymodel::Tensor* out = p->output_tensor()->Get(0);
  n.in_addr = in->device_addr(), n.in_size = in->size();
  n.out_addr = out->device_addr(), n.out_size = out->size();
  auto use = [&](uint64_t at, uint64_t size) {
    if (size == 0) return;
    n.lo = std::min(n.lo, at);
    n.hi = std::max(n.hi, at + size);
  };
  if (p->coeff_mem() != nullptr) {
    n.coeff_addr = p->coeff_mem()->address();
    n.coeff = blob(m, p->coeff_mem()->binary_coeff());
    use(n.coeff_addr, n.coeff.size());
  }
  use(p->ctx_addr(), p->ctx_size());
  use(n.in_addr, n.in_size);
  use(n.out_addr, n.out_size);
  for (const qymodel::CmdGroup* g : *p->cmd_group()) {
    n.streams.push_back({g->bdc_num(), g->gdma_num(), g->bdc_cmd_byte(), g->gdma_cmd_byte(),
                         blob(m, g->binary_bdc()), blob(m, g->binary_gdma())});
    const NetImage::Stream& s = n.streams.back();
    // Each stream ends on the 128-byte grid, so the next one may follow it.
    EXPECT_EQ(s.bdc.size(), s.bdc_bytes) << path;
    EXPECT_EQ(s.gdma.size(), s.gdma_bytes) << path;
    EXPECT_EQ(s.bdc_bytes % 128, 0u) << path;
    EXPECT_EQ(s.gdma_bytes % 128, 0u) << path;
  }
  return n;
}

uint64_t align128(uint64_t v) { return (v + 127) & ~uint64_t(127); }

template <typename Fn>
Fn backend_fn(const char* name) {
  return reinterpret_cast<Fn>(QYFunc::get_func_ptr_check(name));
}

struct RunResult {
  int rc = -1;
  std::vector<std::string> outputs;
};

// A fresh C model holds nothing but what the two model files give; one
// multi-fullnet message runs them. The caller's buffers and the stream areas
// lie above every block the nets use.
RunResult run_from_models(const std::vector<NetImage>& nets,
                          const std::vector<std::string>& inputs) {
  RunResult r;
  const TPUInfo chip("QY7104X");
  QYFunc* func = QYFunc::acquire(qycompiler::QY7104X);
  func->cmodel_init(kMemSize);  // the lookup tables too, as the firmware loads them at start
  const auto cxt_init = backend_fn<decltype(&cmodel_multi_thread_cxt_init)>(
      "cmodel_multi_thread_cxt_init");
  const auto cxt_deinit = backend_fn<decltype(&cmodel_multi_thread_cxt_deinit)>(
      "cmodel_multi_thread_cxt_deinit");
  const auto share_word = backend_fn<decltype(&cmodel_get_share_memory_addr)>(
      "cmodel_get_share_memory_addr");
  const auto write_reg = backend_fn<decltype(&cmodel_write_share_reg)>("cmodel_write_share_reg");
  // As the firmware front declares it.
  const auto handle_msg = backend_fn<int (*)(cmodel_nodechip_t*)>("fw_handle_api_msg");
  auto put = [&](uint64_t at, const void* data, size_t size) {
    func->dl_host_dma_copy_s2d_cmodel(at, data, size, 0);
  };
  uint64_t top = 0;
  for (const NetImage& n : nets) top = std::max(top, n.hi);
  uint64_t free_at = (top + 0xFFFF) & ~uint64_t(0xFFFF);
  auto take = [&](uint64_t size) {
    const uint64_t at = free_at;
    free_at = align128(free_at + size);
    return at;
  };
  std::string rec;
  auto add = [&](const auto& v) { rec.append(reinterpret_cast<const char*>(&v), sizeof(v)); };
  // Inputs: the caller's copies go to the nets' input tensors.
  add(int32_t(nets.size()));
  for (size_t i = 0; i < nets.size(); ++i) {
    EXPECT_EQ(inputs[i].size(), nets[i].in_size) << "net " << i;
    const uint64_t src = take(inputs[i].size());
    put(src, inputs[i].data(), inputs[i].size());
    add(src), add(nets[i].in_addr), add(uint32_t(nets[i].in_size));
  }
  // Outputs: a pattern in the nets' output tensors and the caller's buffers,
  // so a net that did not run or a copy that did not happen shows.
  std::vector<uint64_t> dst(nets.size());
  add(int32_t(nets.size()));
  for (size_t i = 0; i < nets.size(); ++i) {
    const std::string pattern(nets[i].out_size, '\x5A');
    dst[i] = take(pattern.size());
    put(dst[i], pattern.data(), pattern.size());
    put(nets[i].out_addr, pattern.data(), pattern.size());
    add(dst[i]), add(nets[i].out_addr), add(uint32_t(nets[i].out_size));
  }
  for (const NetImage& n : nets) put(n.coeff_addr, n.coeff.data(), n.coeff.size());
  // Streams: each one right after the one before, in network order.
  const uint64_t bdc_at = take(0);
  uint64_t at = bdc_at;
  struct Record {
    uint32_t bdc_num, gdma_num, bdc_bytes, gdma_bytes;
  };
  std::vector<Record> records;
  for (const NetImage& n : nets)
    for (const NetImage::Stream& s : n.streams) {
      records.push_back({s.bdc_num, s.gdma_num, s.bdc_bytes, s.gdma_bytes});
      put(at, s.bdc.data(), s.bdc.size());
      at += records.back().bdc_bytes;
    }
  free_at = at;
  const uint64_t gdma_at = take(0);
  at = gdma_at;
  for (const NetImage& n : nets)
    for (const NetImage::Stream& s : n.streams) {
      put(at, s.gdma.data(), s.gdma.size());
      at += s.gdma_bytes;
    }
  EXPECT_LE(at, TPUInfo::current().get_gmem_start() + kMemSize) << "the areas fit the C model";
  add(bdc_at), add(gdma_at), add(int32_t(records.size()));
  for (const Record& rc : records) add(rc);

  // Into node chip 0's ring at the read index, as the host would send it.
  std::vector<uint32_t> words((rec.size() + 3) / 4, 0);
  std::memcpy(words.data(), rec.data(), rec.size());
  *share_word(0, 0) = kMultiFullnet;
  *share_word(1, 0) = uint32_t(words.size());
  for (size_t i = 0; i < words.size(); ++i) *share_word(uint32_t(2 + i), 0) = words[i];
  write_reg(1, 0, 0);
  write_reg(0, uint32_t(2 + words.size()), 0);
  cxt_init(0);
  cmodel_nodechip_t arg{};
  r.rc = handle_msg(&arg);
  cxt_deinit(0);
  for (size_t i = 0; i < nets.size(); ++i) {
    std::string got(nets[i].out_size, '\0');
    func->dl_host_dma_copy_d2s_cmodel(&got[0], dst[i], got.size(), 0);
    r.outputs.push_back(got);
  }
  func->cmodel_deinit();
  QYFunc::release();
  return r;
}

using qytest::log_tail;

TEST(MultiFullnetModel, TwoCompiledNetsRunFromTheirModelFilesByOneMessage) {
  ASSERT_FALSE(oracle_dir().empty());
  const std::string dir = qytest::shared_dir("QY_MULTI_FULLNET_DIR");
  QY_IN_CHILD(false, compile_both(dir));
  const std::string log = qyoracle::read_text(dir + "/compile.log");
  for (const char* net : {"a", "b"})
    ASSERT_TRUE(std::filesystem::exists(dir + "/" + net + "/compilation.qymodel"))
        << "net " << net << " has no model file:\n"
        << log_tail(log);
  EXPECT_EQ(log.find("is not built in this backend"), std::string::npos) << log_tail(log);

  QY_IN_CHILD(false, {
    const std::vector<NetImage> nets = {read_model(dir + "/a/compilation.qymodel"),
                                        read_model(dir + "/b/compilation.qymodel")};
    for (const NetImage& n : nets) {
      ASSERT_FALSE(n.streams.empty());
      ASSERT_FALSE(n.coeff.empty()) << "both nets have weights";
    }
    ASSERT_TRUE(nets[0].hi <= nets[1].lo || nets[1].hi <= nets[0].lo)
        << "the nets' device memory overlaps";
    const std::vector<std::string> inputs = {
        qyoracle::read_text(oracle_dir() + "/a_x.f32"),
        qyoracle::read_text(oracle_dir() + "/b_x.f32")};
    testing::internal::CaptureStdout();
    const RunResult r = run_from_models(nets, inputs);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.rc, 0) << log_tail(printed);
    const char* compiled[2] = {"/a.compiled", "/b.compiled"};
    for (size_t i = 0; i < nets.size(); ++i) {
      const std::string want = qyoracle::read_text(dir + compiled[i]);
      ASSERT_EQ(want.size(), nets[i].out_size) << "net " << i;
      EXPECT_TRUE(r.outputs[i] == want) << "net " << i << " differs from its compiled run";
    }
  });
}

}  // namespace
