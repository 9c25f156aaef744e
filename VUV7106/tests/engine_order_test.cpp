// Engine-order check of the immediate simulation: small command streams of
// real encoders, numbered the way the code generator numbers them (one node
// outside a parallel section, a BDC node and a GDMA node inside one), each
// racing on local memory in one way and failing with the line that names
// both commands, and the same stream with the waits that order it passing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "atomic_conv_gen_cmd.h"
#include "atomic_mm_gen_cmd.h"
#include "atomic_pooling_depthwise_gen_cmd.h"
#include "atomic_tensor_arithmetic_gen_cmd.h"
#include "backend_7104x_api.h"
#include "backend_test_util.h"
#include "bdc_cmd_fields.h"
#include "cmd_id_node.h"
#include "cmodel_engine_order.h"
#include "gdma_cmd_format.h"
#include "gen_cmd_utils.h"
#include "tensor_arithmetic_format.h"
#include "tpu_device.h"
#include "tpu_kernel.h"

namespace {

constexpr uint64_t kGlobal = 0x100000000ull;
// Local buffers of 64 FP32 a lane (256 bytes in each NPU).
constexpr uint32_t A = 0x0, A2 = 0x1000, B = 0x2000, C = 0x3000;
constexpr uint32_t W_ = 0x8000, BIAS_ = 0xC000;

// The code generator's three nodes: the net's, and a time step's two.
class Stream {
 public:
  Stream() : net_(create_cmd_id_node()), bdc_(create_cmd_id_node()), gdma_(create_cmd_id_node()) {}
  ~Stream() {
    destroy_cmd_id_node(net_);
    destroy_cmd_id_node(bdc_);
    destroy_cmd_id_node(gdma_);
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  void begin_step() { cmd_id_divide(net_, bdc_, gdma_); }
  void end_step() { cmd_id_merge(net_, bdc_, gdma_); }
  // Inside a time step GDMA commands go under the GDMA node, BDC commands
  // under the BDC node; outside one, both under the net's node.
  cmd_id_node* gdma() { return net_->in_parallel_state ? gdma_ : net_; }
  cmd_id_node* bdc() { return net_->in_parallel_state ? bdc_ : net_; }

  // `w` FP32 a lane: fewer than 64 move a part of a buffer.
  void load(uint32_t buf, const char* who = "LD_1_N", int w = 64) {
    set_cmd_id_prefix(gdma(), who);
    tensor_compact_move_gen_cmd(buf, 0, kGlobal, 1, 64, 1, w, FP32, GDMA_VALUE_DIR_S2L, 0, gdma());
  }
  // A matrix of `rows` rows of 64 sections of 64 FP32: each lane's sections
  // follow each other from buf.
  void matrix_load(uint32_t buf, const char* who, int rows) {
    set_cmd_id_prefix(gdma(), who);
    general_matrix_move_gen_cmd(buf, 0, kGlobal, 64, rows, 64 * 64, 64 * 64, FP32,
                                GDMA_VALUE_DIR_S2L, 0, gdma());
  }
  void store(uint32_t buf, const char* who = "ST_2_N", int w = 64) {
    set_cmd_id_prefix(gdma(), who);
    tensor_compact_move_gen_cmd(buf, 0, kGlobal + 0x10000, 1, 64, 1, w, FP32, GDMA_VALUE_DIR_L2S, 0,
                                gdma());
  }
  // dst = src + src, `c` channels of `w` FP32 (more than 64 put a lane's
  // channels one after the other).
  void compute(uint32_t dst, uint32_t src, const char* who = "LAYER_3", int w = 64, int c = 64) {
    static const int kZero4[4] = {0, 0, 0, 0};
    static const int kShort[3] = {0, 0, 0}, kSign[2] = {0, 0};
    static const int kPrec[3] = {FP32, FP32, FP32};
    set_cmd_id_prefix(bdc(), who);
    atomic_tensor_arithmetic_gen_cmd(src, src, dst, 1, c, 1, w, kZero4, kZero4, kZero4, 0, 0,
                                     kShort, kSign, kPrec, AR_ADD, bdc());
  }
  // 64 FP32 a lane between buf and 16 KB of system memory at `at`.
  void load_at(uint32_t buf, uint64_t at, const char* who = "LD_1_N") {
    set_cmd_id_prefix(gdma(), who);
    tensor_compact_move_gen_cmd(buf, 0, at, 1, 64, 1, 64, FP32, GDMA_VALUE_DIR_S2L, 0, gdma());
  }
  void store_at(uint32_t buf, uint64_t at, const char* who = "ST_2_N") {
    set_cmd_id_prefix(gdma(), who);
    tensor_compact_move_gen_cmd(buf, 0, at, 1, 64, 1, 64, FP32, GDMA_VALUE_DIR_L2S, 0, gdma());
  }
  // The same store with its strides written out (a strided move).
  void stride_store(uint32_t buf, const char* who = "ST_2_N") {
    set_cmd_id_prefix(gdma(), who);
    tensor_stride_move_gen_cmd(buf, 0, kGlobal + 0x10000, 1, 64, 1, 64, 64 * 64, 64, 64, 1, 64 * 64,
                               64, 64, 1, FP32, GDMA_VALUE_DIR_L2S, 0, gdma());
  }
  // A 1x1 convolution, a 1x1 max pooling and a matrix product reading src
  // (weights and bias beside it at W_, BIAS_).
  void conv(uint32_t dst, uint32_t src, const char* who = "LAYER_3") {
    set_cmd_id_prefix(bdc(), who);
    atomic_conv_gen_cmd(src, W_, BIAS_, 0, dst, 1, 64, 1, 64, 64, 1, 1, 1, 1, 0, 0, 1, 1, 0, 0, 0,
                        0, 0, 0, 0, 0, 0, 0, nullptr, FP32, FP32, 0, bdc());
  }
  void pool(uint32_t dst, uint32_t src, const char* who = "LAYER_3") {
    set_cmd_id_prefix(bdc(), who);
    atomic_max_pooling_gen_cmd(src, 0, dst, 1, 64, 1, 64, 1, 1, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0,
                               0, FP32, 0, bdc());
  }
  void matmul(uint32_t dst, uint32_t src, const char* who = "LAYER_3") {
    set_cmd_id_prefix(bdc(), who);
    atomic_mm_gen_cmd(src, W_, dst, BIAS_, 32, 2, 32, 2, 4, 64, 0, 0, 0, 0, bdc());
  }
  cmd_id_node* net() { return net_; }
  cmd_id_node* bdc_node() { return bdc_; }
  cmd_id_node* gdma_node() { return gdma_; }

 private:
  cmd_id_node* net_;
  cmd_id_node* bdc_;
  cmd_id_node* gdma_;
};

struct RaceCase {
  const char* name;
  std::function<void(Stream&)> racing;   // fails the check
  std::function<void(Stream&)> ordered;  // the same work with its waits
  const char* line;                      // what the failure says
};

void run_checked(const std::function<void(Stream&)>& stream) {
  ensure_cmodel();
  set_engine_order_check(1);
  {
    Stream s;
    stream(s);
  }
  set_engine_order_check(0);
}

const std::vector<RaceCase>& race_cases() {
  static const std::vector<RaceCase> cases = {
      {"a load over a buffer a compute still reads",
       [](Stream& s) {
         s.load(A);
         s.begin_step();
         s.compute(B, A);
         s.load(A, "LD_4_N");  // the next slice, into the buffer being read
         s.end_step();
       },
       [](Stream& s) {
         s.load(A);
         s.begin_step();
         s.compute(B, A);
         s.end_step();
         s.begin_step();
         s.load(A, "LD_4_N");  // a step later: it waits for the compute
         s.end_step();
       },
       "GDMA command 2 \\(waits for BDC 0\\) of LD_4_N writes local memory 0x0-0xff of NPU 0 "
       "that BDC command 1 \\(waits for GDMA 1\\) of LAYER_3 reads, and no wait orders the two "
       "commands"},
      {"a store before the compute that writes it",
       [](Stream& s) {
         s.load(A);
         s.begin_step();
         s.compute(B, A);
         s.store(B);  // same step: the store may run before the result exists
         s.end_step();
       },
       [](Stream& s) {
         s.load(A);
         s.begin_step();
         s.compute(B, A);
         s.end_step();
         s.begin_step();
         s.store(B);
         s.end_step();
       },
       "GDMA command 2 \\(waits for BDC 0\\) of ST_2_N reads local memory 0x2000-0x20ff of NPU "
       "0 that BDC command 1 \\(waits for GDMA 1\\) of LAYER_3 writes"},
      {"two loads into one buffer (ping-pong with the wrong parity)",
       [](Stream& s) {
         s.load(A);
         for (int step = 0; step < 3; ++step) {
           s.begin_step();
           s.compute(B, step % 2 == 0 ? A : A2);
           s.load(A);  // should alternate with A2
           s.end_step();
         }
       },
       [](Stream& s) {
         s.load(A);
         for (int step = 0; step < 3; ++step) {
           s.begin_step();
           s.compute(B, step % 2 == 0 ? A : A2);
           s.load(step % 2 == 0 ? A2 : A);
           s.end_step();
         }
       },
       "GDMA command 2 \\(waits for BDC 0\\) of LD_1_N writes local memory 0x0-0xff of NPU 0 "
       "that BDC command 1 .* of LAYER_3 reads"},
      {"across parallel sections: a GDMA node not merged into the next section",
       [](Stream& s) {
         s.load(A);
         s.begin_step();
         s.compute(B, A);
         s.end_step();
         // The next section's GDMA side keeps numbering from the old node,
         // so it waits only for what came before the previous section.
         cmd_id_node stale = *s.gdma_node();
         s.begin_step();
         *s.gdma_node() = stale;
         s.load(A, "LD_5_N");
         s.end_step();
       },
       [](Stream& s) {
         s.load(A);
         s.begin_step();
         s.compute(B, A);
         s.end_step();
         s.begin_step();
         s.load(A, "LD_5_N");
         s.end_step();
       },
       "GDMA command 2 \\(waits for BDC 0\\) of LD_5_N writes local memory 0x0-0xff of NPU 0 "
       "that BDC command 1 .* of LAYER_3 reads"},
      {"across layer groups: the next group's load in the last step of this one",
       [](Stream& s) {
         // Group 1: load, compute into C; group 2's first load is issued in
         // group 1's last step (an overlap move) into C, which is not free.
         s.load(A, "LD_1_N");
         s.begin_step();
         s.compute(C, A, "LAYER_1");
         s.end_step();
         s.begin_step();
         s.compute(B, C, "LAYER_2");
         s.load(C, "LD_9_N");
         s.end_step();
       },
       [](Stream& s) {
         s.load(A, "LD_1_N");
         s.begin_step();
         s.compute(C, A, "LAYER_1");
         s.end_step();
         s.begin_step();
         s.compute(B, C, "LAYER_2");
         s.load(A2, "LD_9_N");  // a buffer no running command reads
         s.end_step();
       },
       "GDMA command 2 \\(waits for BDC 1\\) of LD_9_N writes local memory 0x3000-0x30ff of NPU "
       "0 that BDC command 2 \\(waits for GDMA 1\\) of LAYER_2 reads"},
      // A compute's operands span whole buffers; the racing part of these
      // lies only at their end (the last 32 bytes of each lane).
      {"a load into the end of a buffer a compute still reads",
       [](Stream& s) {
         s.load(A);
         s.begin_step();
         s.compute(B, A);
         s.load(A + 0xE0, "LD_4_N", 8);
         s.end_step();
       },
       [](Stream& s) {
         s.load(A);
         s.begin_step();
         s.compute(B, A);
         s.end_step();
         s.begin_step();
         s.load(A + 0xE0, "LD_4_N", 8);
         s.end_step();
       },
       "GDMA command 2 \\(waits for BDC 0\\) of LD_4_N writes local memory 0xe0-0xff of NPU 0 "
       "that BDC command 1 \\(waits for GDMA 1\\) of LAYER_3 reads"},
      {"a compute over a buffer whose end a load is still writing",
       [](Stream& s) {
         s.load(A);
         s.begin_step();
         s.load(A + 0xE0, "LD_4_N", 8);
         s.compute(B, A);
         s.end_step();
       },
       [](Stream& s) {
         s.load(A);
         s.load(A + 0xE0, "LD_4_N", 8);
         s.begin_step();
         s.compute(B, A);
         s.end_step();
       },
       "BDC command 1 \\(waits for GDMA 1\\) of LAYER_3 reads local memory 0xe0-0xff of NPU 0 "
       "that GDMA command 2 \\(waits for BDC 0\\) of LD_4_N writes"},
      {"a store of the end of a result the compute still writes",
       [](Stream& s) {
         s.load(A);
         s.begin_step();
         s.compute(B, A);
         s.store(B + 0xE0, "ST_2_N", 8);
         s.end_step();
       },
       [](Stream& s) {
         s.load(A);
         s.begin_step();
         s.compute(B, A);
         s.end_step();
         s.begin_step();
         s.store(B + 0xE0, "ST_2_N", 8);
         s.end_step();
       },
       "GDMA command 2 \\(waits for BDC 0\\) of ST_2_N reads local memory 0x20e0-0x20ff of NPU "
       "0 that BDC command 1 \\(waits for GDMA 1\\) of LAYER_3 writes"},
      // Buffers of 4 KB a lane: whole stretches of the shadow are marked at
      // once, and a later small access lands inside one of them.
      {"a load into the middle of a long buffer a compute still reads",
       [](Stream& s) {
         s.load(A, "LD_1_N", 1024);
         s.begin_step();
         s.compute(B, A, "LAYER_3", 1024);
         s.load(A + 0x240, "LD_4_N", 8);
         s.end_step();
       },
       [](Stream& s) {
         s.load(A, "LD_1_N", 1024);
         s.begin_step();
         s.compute(B, A, "LAYER_3", 1024);
         s.end_step();
         s.begin_step();
         s.load(A + 0x240, "LD_4_N", 8);
         s.end_step();
       },
       "GDMA command 2 \\(waits for BDC 0\\) of LD_4_N writes local memory 0x240-0x25f of NPU "
       "0 that BDC command 1 \\(waits for GDMA 1\\) of LAYER_3 reads"},
      {"a load into a lane's second channel a compute still reads",
       [](Stream& s) {
         s.load(A);
         s.begin_step();
         s.compute(B, A, "LAYER_3", 64, 128);
         s.load(A + 0x1E0, "LD_4_N", 8);
         s.end_step();
       },
       [](Stream& s) {
         s.load(A);
         s.begin_step();
         s.compute(B, A, "LAYER_3", 64, 128);
         s.end_step();
         s.begin_step();
         s.load(A + 0x1E0, "LD_4_N", 8);
         s.end_step();
       },
       "GDMA command 2 \\(waits for BDC 0\\) of LD_4_N writes local memory 0x1e0-0x1ff of NPU "
       "0 that BDC command 1 \\(waits for GDMA 1\\) of LAYER_3 reads"},
      {"a matrix load over a buffer a compute still reads",
       [](Stream& s) {
         s.load(A);
         s.begin_step();
         s.compute(B, A);
         s.matrix_load(A, "LD_4_N", 2);
         s.end_step();
       },
       [](Stream& s) {
         s.load(A);
         s.begin_step();
         s.compute(B, A);
         s.end_step();
         s.begin_step();
         s.matrix_load(A, "LD_4_N", 2);
         s.end_step();
       },
       "GDMA command 2 \\(waits for BDC 0\\) of LD_4_N writes local memory 0x0-0xff of NPU 0 "
       "that BDC command 1 \\(waits for GDMA 1\\) of LAYER_3 reads"},
      // 100 channels of 40: lanes 0 to 35 hold two rows with a gap between
      // them, the others one.
      {"a load into the second of two rows apart that a compute still reads",
       [](Stream& s) {
         s.load(A);
         s.begin_step();
         s.compute(B, A, "LAYER_3", 40, 100);
         s.load(A + 0x100, "LD_4_N", 8);
         s.end_step();
       },
       [](Stream& s) {
         s.load(A);
         s.begin_step();
         s.compute(B, A, "LAYER_3", 40, 100);
         s.end_step();
         s.begin_step();
         s.load(A + 0x100, "LD_4_N", 8);
         s.end_step();
       },
       "GDMA command 2 \\(waits for BDC 0\\) of LD_4_N writes local memory 0x100-0x11f of NPU "
       "0 that BDC command 1 \\(waits for GDMA 1\\) of LAYER_3 reads"},
      // The small load writes over a part of the long one: the rest keeps
      // the long load's command, which the compute waits for or not.
      {"a compute beside a small load, over a long load it does not wait for",
       [](Stream& s) {
         s.begin_step();
         s.load(A, "LD_1_N", 1024);
         s.load(A + 0x240, "LD_4_N", 8);
         s.compute(B, A + 0x200, "LAYER_3", 16);
         s.end_step();
       },
       [](Stream& s) {
         s.load(A, "LD_1_N", 1024);
         s.begin_step();
         s.load(A + 0x240, "LD_4_N", 8);
         s.compute(B, A + 0x200, "LAYER_3", 16);
         s.end_step();
       },
       "BDC command 1 \\(waits for GDMA 0\\) of LAYER_3 reads local memory 0x200-0x23f of NPU 0 "
       "that GDMA command 1 \\(waits for BDC 0\\) of LD_1_N writes"},
  };
  return cases;
}

// Clears the wait-enable field of every command the thread's BDC or GDMA
// generator writes while it lives, as an encoder that forgot the field
// would: the engines then start the command without its wait.
class WaitOff {
 public:
  explicit WaitOff(int engine) : g_(engine == ENGINE_BD ? bd_gen_cmd() : gdma_gen_cmd()) {
    real_ = g_->cmd_write;
    g_->cmd_write = engine == ENGINE_BD ? &write_bdc : &write_gdma;
  }
  ~WaitOff() { g_->cmd_write = real_; }
  WaitOff(const WaitOff&) = delete;
  WaitOff& operator=(const WaitOff&) = delete;

 private:
  static void write_masked(uint32_t* buf, int index, uint32_t value, uint32_t bit, uint32_t len) {
    if (index == static_cast<int>(bit / 32)) value &= ~(((1u << len) - 1u) << (bit % 32));
    real_(buf, index, value);
  }
  static void write_bdc(uint32_t* buf, int index, uint32_t value) {
    const bdc_field& f = bdc_hdr::kFields[bdc_hdr::WAIT_ENABLE];
    write_masked(buf, index, value, f.short_bit, f.len);
  }
  static void write_gdma(uint32_t* buf, int index, uint32_t value) {
    write_masked(buf, index, value, GDMA_REG_wait_en & 0xFFFFu, GDMA_REG_wait_en >> 16);
  }
  gen_cmd_t* g_;
  static void (*real_)(uint32_t*, int, uint32_t);
};
void (*WaitOff::real_)(uint32_t*, int, uint32_t) = nullptr;

struct WaitOffCase {
  const char* name;
  int engine;                            // whose command loses its wait
  std::function<void(Stream&)> before;   // with their waits
  std::function<void(Stream&)> command;  // the command that may lose it
  const char* line;
};

// Each stream is ordered by the one command's wait alone: without it the
// engines may run that command before the other engine's it depends on.
const std::vector<WaitOffCase>& wait_off_cases() {
  static const char kReadsLoad[] =
      "BDC command 1 \\(waits for GDMA 0\\) of LAYER_3 reads local memory 0x0-0x[0-9a-f]+ of NPU "
      "0 that GDMA command 1 \\(waits for BDC 0\\) of LD_1_N writes, and no wait orders the two "
      "commands";
  static const char kReadsResult[] =
      "GDMA command 2 \\(waits for BDC 0\\) of ST_2_N reads local memory 0x2000-0x20ff of NPU 0 "
      "that BDC command 1 \\(waits for GDMA 1\\) of LAYER_3 writes";
  const auto computed = [](Stream& s) {
    s.load(A);
    s.compute(B, A);
  };
  static const std::vector<WaitOffCase> cases = {
      {"an arithmetic command over the operand its load writes", ENGINE_BD,
       [](Stream& s) { s.load(A); }, [](Stream& s) { s.compute(B, A); }, kReadsLoad},
      {"a convolution over the input its load writes", ENGINE_BD, [](Stream& s) { s.load(A); },
       [](Stream& s) { s.conv(C, A); }, kReadsLoad},
      {"a pooling over the input its load writes", ENGINE_BD, [](Stream& s) { s.load(A); },
       [](Stream& s) { s.pool(C, A); }, kReadsLoad},
      {"a matrix product over the matrix its load writes", ENGINE_BD, [](Stream& s) { s.load(A); },
       [](Stream& s) { s.matmul(C, A); }, kReadsLoad},
      {"a strided store of the result a compute writes", ENGINE_GDMA, computed,
       [](Stream& s) { s.stride_store(B); }, kReadsResult},
      {"a store of the result a compute writes", ENGINE_GDMA, computed,
       [](Stream& s) { s.store(B); }, kReadsResult},
  };
  return cases;
}

TEST(EngineOrder, ACommandWhoseWaitIsOffRacesWithWhatItWouldWaitFor) {
  for (const WaitOffCase& c : wait_off_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(IN_CHILD(run_checked([&c](Stream& s) {
                  c.before(s);
                  WaitOff off(c.engine);
                  c.command(s);
                })),
                testing::ExitedWithCode(kAssertStatus), c.line);
  }
}

TEST(EngineOrder, TheSameCommandsWithTheirWaitOnPass) {
  for (const WaitOffCase& c : wait_off_cases()) {
    SCOPED_TRACE(c.name);
    run_checked([&c](Stream& s) {
      c.before(s);
      c.command(s);
    });
  }
}

// System memory the HAU engines and GDMA share: 16 KB of global memory at
// G1, G2, G3 and of L2 at L2A.
constexpr uint64_t G1 = kGlobal + 0x100000, G2 = kGlobal + 0x200000, G3 = kGlobal + 0x300000;
constexpr uint64_t L2A = L2_SRAM_START_ADDR;

// 64 FP32 at src sorted into dst (values) and dst + 0x1000 (positions), by
// the layer `who`.
void sort64(uint64_t dst, uint64_t src, const char* who = "LAYER_5") {
  engine_order_label(who);
  tpu_hau_sort_natural_index(dst, dst + 0x1000, src, 64, 64, true, DT_FP32);
}
// 16 lines of 16 FP32 of the table at src gathered by the 16 indices at
// index into dst.
void gather16(uint64_t dst, uint64_t src, uint64_t index, const char* who = "LAYER_6") {
  engine_order_label(who);
  scalar32_t zero;
  zero.u32 = 0;
  tpu_hau_line_gather(dst, src, index, zero, 16, 16, 16, 0, 15, DT_FP32, true);
}

// The HAU engines start a command when it is issued and are waited for
// only by their poll; the host's wait for BDC and GDMA (the end of a kernel
// run) does not wait for them.
const std::vector<RaceCase>& hau_race_cases() {
  static const std::vector<RaceCase> cases = {
      {"a sort over what a store still writes",
       [](Stream& s) {
         s.load(A);
         s.compute(B, A);
         s.store_at(B, G1);
         sort64(G2, G1);
         tpu_hau_poll();
       },
       [](Stream& s) {
         s.load(A);
         s.compute(B, A);
         s.store_at(B, G1);
         tpu_poll();
         sort64(G2, G1);
         tpu_hau_poll();
       },
       "SORT command of LAYER_5 reads global memory 0x100100000-0x1001000ff that GDMA command 2 "
       "\\(waits for BDC 1\\) of ST_2_N writes, and no wait orders the two commands"},
      {"a load of a sort's result before the sort's poll",
       [](Stream& s) {
         sort64(G2, G3);
         s.load_at(A, G2);
         tpu_hau_poll();
       },
       [](Stream& s) {
         sort64(G2, G3);
         tpu_hau_poll();
         s.load_at(A, G2);
       },
       "GDMA command 1 \\(waits for BDC 0\\) of LD_1_N reads global memory "
       "0x100200000-0x1002000ff that SORT command of LAYER_5 writes"},
      {"a load of a sort's result after the wait for BDC and GDMA only",
       [](Stream& s) {
         sort64(G2, G3);
         tpu_poll();
         s.load_at(A, G2);
         tpu_hau_poll();
       },
       [](Stream& s) {
         sort64(G2, G3);
         tpu_poll();
         tpu_hau_poll();
         s.load_at(A, G2);
       },
       "GDMA command 1 \\(waits for BDC 0\\) of LD_1_N reads global memory "
       "0x100200000-0x1002000ff that SORT command of LAYER_5 writes"},
      {"a store into L2 over a table a line gather still reads",
       [](Stream& s) {
         gather16(G1, L2A, G3);
         s.load(A);
         s.store_at(A, L2A);
         tpu_hau_poll();
       },
       [](Stream& s) {
         gather16(G1, L2A, G3);
         tpu_hau_poll();
         s.load(A);
         s.store_at(A, L2A);
       },
       "GDMA command 2 \\(waits for BDC 0\\) of ST_2_N writes L2 memory 0x10000000-0x100000ff "
       "that GDE command of LAYER_6 reads"},
      {"a line gather from L2 a store still writes",
       [](Stream& s) {
         s.load(A);
         s.store_at(A, L2A);
         gather16(G1, L2A, G3);
         tpu_hau_poll();
       },
       [](Stream& s) {
         s.load(A);
         s.store_at(A, L2A);
         tpu_poll();
         gather16(G1, L2A, G3);
         tpu_hau_poll();
       },
       "GDE command of LAYER_6 reads L2 memory 0x10000000-0x100003ff that GDMA command 2 "
       "\\(waits for BDC 0\\) of ST_2_N writes"},
      {"a line gather over a sort's result before the sort's poll",
       [](Stream& s) {
         sort64(G2, G3);
         gather16(G1, G2, G3 + 0x2000);
         tpu_hau_poll();
       },
       [](Stream& s) {
         sort64(G2, G3);
         tpu_hau_poll();
         gather16(G1, G2, G3 + 0x2000);
         tpu_hau_poll();
       },
       "GDE command of LAYER_6 reads global memory 0x100200000-0x1002000ff that SORT command of "
       "LAYER_5 writes"},
  };
  return cases;
}

// The races between BDC and GDMA, and those with an HAU engine.
TEST(EngineOrder, EachRaceFailsNamingBothCommands) {
  for (const auto* cases : {&race_cases(), &hau_race_cases()})
    for (const RaceCase& c : *cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EXIT(IN_CHILD(run_checked(c.racing)), testing::ExitedWithCode(kAssertStatus), c.line);
    }
}

TEST(EngineOrder, TheSameStreamsWithTheirWaitsPass) {
  for (const auto* cases : {&race_cases(), &hau_race_cases()})
    for (const RaceCase& c : *cases) {
      SCOPED_TRACE(c.name);
      run_checked(c.ordered);
    }
}

// Without the check (unit tests, tools that run commands by hand) nothing
// is recorded and a racing stream runs as before.
TEST(EngineOrder, OffByDefaultAndWhenSwitchedOff) {
  ensure_cmodel();
  EXPECT_EQ(0, get_engine_order_check());
  Stream s;
  race_cases()[0].racing(s);
}

// A dynamic run's kernels give their nodes no prefix: the commands are
// named after the record the firmware runs.
TEST(EngineOrder, CommandsWithoutAPrefixAreNamedByTheirContext) {
  EXPECT_EXIT(IN_CHILD(run_checked([](Stream& s) {
                engine_order_context("the dynamic run's global layer of type 0 in group 2");
                s.load(A, "");
                s.begin_step();
                s.compute(B, A, "");
                s.load(A, "");
                s.end_step();
              })),
              testing::ExitedWithCode(kAssertStatus),
              "GDMA command 2 \\(waits for BDC 0\\) of the dynamic run's global layer of type 0 "
              "in group 2 writes .* that BDC command 1 \\(waits for GDMA 1\\) of the dynamic "
              "run's global layer of type 0 in group 2 reads");
}

TEST(EngineOrder, RestartedIdsBeginANewStream) {
  // A node reset (a new net, a new command group) starts the ids from 0;
  // what came before has run to its end, so the loads after it are free.
  run_checked([](Stream& s) {
    s.load(A);
    s.begin_step();
    s.compute(B, A);
    s.end_step();
    reset_cmd_id(s.net());
    reset_cmd_id(s.bdc_node());
    reset_cmd_id(s.gdma_node());
    s.begin_step();
    s.load(A);
    s.end_step();
  });
}

// The new stream is checked as the first was.
TEST(EngineOrder, ARaceAfterARestartStillFails) {
  EXPECT_EXIT(IN_CHILD(run_checked([](Stream& s) {
                s.load(A);
                s.begin_step();
                s.compute(B, A);
                s.end_step();
                reset_cmd_id(s.net());
                race_cases()[0].racing(s);
              })),
              testing::ExitedWithCode(kAssertStatus),
              "GDMA command 2 \\(waits for BDC 0\\) of LD_4_N writes local memory 0x0-0xff of "
              "NPU 0 that BDC command 1 \\(waits for GDMA 1\\) of LAYER_3 reads");
}

// Each emitter's name is kept once: a name given again after many others
// still names its own commands, and a new one gets its own.
TEST(EngineOrder, NamesGivenAgainAfterManyOthersNameTheirOwnCommands) {
  const auto stream = [](const char* new_load) {
    return [new_load](Stream& s) {
      s.load(A);
      for (int step = 0; step < 300; ++step) {
        const std::string layer = "LAYER_" + std::to_string(step % 150);
        const std::string load = "LD_" + std::to_string(step) + "_N";
        s.begin_step();
        s.compute(B, step % 2 == 0 ? A : A2, layer.c_str());
        s.load(step % 2 == 0 ? A2 : A, load.c_str());
        s.end_step();
      }
      reset_cmd_id(s.net());
      s.load(A, "LD_7_N");
      s.begin_step();
      s.compute(B, A, "LAYER_3");
      s.load(A, new_load);
      s.end_step();
    };
  };
  EXPECT_EXIT(IN_CHILD(run_checked(stream("LD_4_N"))), testing::ExitedWithCode(kAssertStatus),
              "GDMA command 2 \\(waits for BDC 0\\) of LD_4_N writes local memory 0x0-0xff of "
              "NPU 0 that BDC command 1 \\(waits for GDMA 1\\) of LAYER_3 reads");
  EXPECT_EXIT(IN_CHILD(run_checked(stream("LD_NEW_N"))), testing::ExitedWithCode(kAssertStatus),
              "GDMA command 2 \\(waits for BDC 0\\) of LD_NEW_N writes .* that BDC command 1 "
              "\\(waits for GDMA 1\\) of LAYER_3 reads");
}

TEST(EngineOrder, DisjointLanesAndBuffersDoNotConflict) {
  run_checked([](Stream& s) {
    s.load(A);
    s.begin_step();
    s.compute(B, A);
    s.load(A2);  // next to A, not in it
    s.store(C);  // nothing wrote C in this step
    s.end_step();
  });
}

}  // namespace
