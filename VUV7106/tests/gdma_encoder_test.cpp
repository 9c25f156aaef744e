// GDMA encoders: the command words of every encoder against hand-packed
// fixtures, the node bookkeeping, and the operand checks.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "atomic_dma_gen_cmd.h"
#include "backend_test_util.h"
#include "cmd_id_node.h"
#include "chip_number.h"

namespace {

using Words = std::vector<uint32_t>;

// Both addresses lie above 4 GiB so that the fixtures show the split into two words: this one
// becomes 0x1000 and 1, the next 0xA0000 and 1. Equal high words with different low words also
// expose swapped source and destination.
constexpr uint64_t A = 0x100001000ull;  // global memory
constexpr uint64_t B = 0x1000A0000ull;

// Stores the commands one encoder call emits, with the C model switched off
// so the fixtures need no valid memory.
class Capture {
 public:
  // Hands the encoder library pointers to this object's own members, so a Capture must not be
  // copied or moved while it is active, and a second one alive at the same time would take over
  // the output.
  Capture() {
    node_ = create_cmd_id_node();
    // A nonzero BDC id makes the wait visible: it must turn up in word 2 of the long commands and
    // must still be 7 afterwards.
    node_->bd_cmd_id = 7;
    set_total_id_ptr(&gdma_total_, &bdc_total_, node_, &gdma_group_, &bdc_group_, &group_num_);
    set_cmd_len_ptr(&gdma_len_, &bdc_len_);
    set_cmd_buffer_ptr(&gdma_buf_, &bdc_buf_);
    set_cmd_file_ptr(nullptr, nullptr);
    allow_store_cmd();
    // Comes with storing switched on, so commands are written down but not executed. A test that
    // needs the model has to turn it on again after building a Capture.
    forbid_atomic_cmodel();
  }
  // Undoes the setup and leaves the model on and storing off, whatever they were before. The
  // pointers are cleared before the node is destroyed and the members go away, so no registered
  // pointer outlives its target.
  ~Capture() {
    use_atomic_cmodel();
    forbid_store_cmd();
    set_total_id_ptr(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    set_cmd_len_ptr(nullptr, nullptr);
    set_cmd_buffer_ptr(nullptr, nullptr);
    destroy_cmd_id_node(node_);
  }
  cmd_id_node* node() { return node_; }
  // Holds the commands of all calls made so far, one after another, and the reference is valid
  // only as long as the Capture.
  const Words& words() const { return gdma_buf_; }

 private:
  cmd_id_node* node_ = nullptr;
  uint32_t gdma_total_ = 0, bdc_total_ = 0;
  int group_num_ = 1;
  // The group vectors start with one zero element, matching group_num_ = 1, while the length and
  // command buffers start empty.
  Words gdma_group_{0}, bdc_group_{0}, gdma_len_, bdc_len_, gdma_buf_, bdc_buf_;
};

// One encoder call with its expected command, operation name and recorded statistics. Words not
// listed must be 0, so a stray bit in an unused field also fails.
struct Fixture {
  const char* name;
  std::function<void(cmd_id_node*)> issue;
  std::map<int, uint32_t> words;  // words 1 and 3-21; others 0 (0, 2, 22, 23 implied)
  // Only the part of word 0 that varies between commands; long_form adds the fixed 512.
  uint32_t word0_flags;
  const char* op_name;
  uint32_t stats[8];  // n, c, h, w, direction, source type, destination type, valid
};

// Own id 1 (fresh node), waited BDC id 7, all lanes.
Words long_form(const Fixture& f) {
  // Starts from 24 zero words, the length of a long command, so a fixture needs to list only its
  // nonzero fields.
  Words w(24, 0);
  w[0] = 512u + f.word0_flags;
  w[2] = 7;
  for (const auto& kv : f.words) w[kv.first] = kv.second;
  // Written after the listed words, so a fixture can't override the lane mask; both halves are all
  // ones for the 64 lanes.
  w[22] = w[23] = 0xFFFFFFFFu;
  return w;
}

// Source addresses sit in words 16 and 17, destinations in 18 and 19. A local address is 0x8000000
// + NPU * 0x40000 + offset: offset 0x100 on NPU 2 gives 0x8080100, and offset 0 on NPU 60 gives
// 0x8F00000. Words 12 and 13 pack the source shape as C over N and W over H; 14 and 15 do the same
// for a separate destination shape.
const std::vector<Fixture>& fixtures() {
  // Little-endian FP16 1.0 followed by two junk bytes. Word 3 must come out as 0x3C00, which shows
  // that only the element's own two bytes are read.
  static const uint8_t fp16_one[4] = {0x00, 0x3C, 0xAA, 0xBB};
  static const uint32_t i32_val = 0x12345678u;
  // In the compact row the global strides are contiguous: 5, 2 * 5 = 10 and 8 * 10 = 80. On the
  // local side, 8 channels starting at NPU 60 wrap past lane 63 into a second row, so the N stride
  // is 2 * 10 = 20. Starting at NPU 0 they would fit in one row.
  static const std::vector<Fixture> rows = {
      {"align S2L INT8 to NPU 2",
       [](cmd_id_node* n) { tensor_align_move_gen_cmd(0x100, 2, A, 1, 3, 4, 5, INT8, 0, 0, n); },
       {{12, 0x00030001}, {13, 0x00050004}, {16, 0x1000}, {17, 1}, {18, 0x8080100}},
       0x24,
       "GDMA_TENSOR",
       {1, 3, 4, 5, 0, 0, 0, 1}},
      {"align L2S FP16, transpose 5 means N/C",
       [](cmd_id_node* n) { tensor_align_move_gen_cmd(0x40, 3, A, 2, 3, 4, 5, FP16, 1, 5, n); },
       {{1, 0x110}, {12, 0x00030002}, {13, 0x00050004}, {16, 0x80C0040}, {18, 0x1000}, {19, 1}},
       0x24,
       "GDMA_TENSOR",
       {2, 3, 4, 5, 1, 1, 1, 1}},
      {"stride S2L FP32",
       [](cmd_id_node* n) {
         // Words 4 to 7 are the source strides and 8 to 11 the destination strides, each in the
         // order N, C, H, W. They count elements: the W stride of 2 stays 2 although FP32 is four
         // bytes wide.
         tensor_stride_move_gen_cmd(0x200, 1, A, 1, 2, 3, 4, 100, 50, 10, 2, 200, 60, 12, 1, FP32,
                                    0, 0, n);
       },
       {{1, 0x200},
        {4, 100},
        {5, 50},
        {6, 10},
        {7, 2},
        {8, 200},
        {9, 60},
        {10, 12},
        {11, 1},
        {12, 0x00020001},
        {13, 0x00040003},
        {16, 0x1000},
        {17, 1},
        {18, 0x8040200}},
       0x26,
       "GDMA_TENSOR",
       {1, 2, 3, 4, 0, 2, 2, 1}},
      {"compact S2L INT16 from NPU 60 derives strides",
       [](cmd_id_node* n) { tensor_compact_move_gen_cmd(0, 60, A, 2, 8, 2, 5, INT16, 0, 0, n); },
       {{1, 0x300},
        {4, 80},
        {5, 10},
        {6, 5},
        {7, 1},
        {8, 20},
        {9, 10},
        {10, 5},
        {11, 1},
        {12, 0x00080002},
        {13, 0x00050002},
        {16, 0x1000},
        {17, 1},
        {18, 0x8F00000}},
       0x26,
       "GDMA_TENSOR",
       {2, 8, 2, 5, 0, 3, 3, 1}},
      {"general S2S reshape composes nothing",
       [](cmd_id_node* n) {
         // Source and destination shapes may differ as long as both hold the same number of
         // elements, here 2 * 3 * 4 = 4 * 6 = 24. The second shape goes to words 14 and 15.
         tensor_general_move_gen_cmd(A, 0, 1, 2, 3, 4, 24, 12, 4, 1, INT8, B, 0, 1, 1, 4, 6, 24, 24,
                                     6, 1, 2, 0, n);
       },
       {{4, 24},
        {5, 12},
        {6, 4},
        {7, 1},
        {8, 24},
        {9, 24},
        {10, 6},
        {11, 1},
        {12, 0x00020001},
        {13, 0x00040003},
        {14, 0x00010001},
        {15, 0x00060004},
        {16, 0x1000},
        {17, 1},
        {18, 0xA0000},
        {19, 1}},
       0x22,
       "GDMA_TENSOR",
       {1, 2, 3, 4, 2, 0, 0, 1}},
      {"broadcast S2L FP16 leaves src_csize 0",
       [](cmd_id_node* n) {
         // The channel count 6 appears only in the destination shape, word 14 = 0x00060002. The
         // source C field stays 0, though the statistics record 1. Strides are given for N and H
         // alone, so words 5, 7, 9 and 11 are 0.
         tensor_broadcast_move_gen_cmd(A, 0, 0x80, 4, 2, 3, 5, 6, 15, 5, 64, 5, FP16, 1, 0, n);
       },
       {{1, 0x130},
        {4, 15},
        {6, 5},
        {8, 64},
        {10, 5},
        {12, 0x00000002},
        {13, 0x00050003},
        {14, 0x00060002},
        {15, 0x00050003},
        {16, 0x1000},
        {17, 1},
        {18, 0x8100080}},
       0x22,
       "GDMA_BROADCAST",
       {2, 1, 3, 5, 0, 1, 1, 1}},
      {"4-bank broadcast L2L",
       [](cmd_id_node* n) {
         // The destination lies four banks into the lane. A bank is (1<<18) >> 3 = 0x8000 bytes,
         // so NPU 7 gives 0x81C0000, plus 4 * 0x8000 = 0x20000 and offset 0x100 makes 0x81E0100.
         // The source gets no such shift.
         tensor_4bank_broadcast_gen_cmd(0x40, 5, 0x100, 7, 1, 2, 3, 4, 6, 3, 6, 3, INT8, 0, 3, n);
       },
       {{1, 0x60},
        {4, 6},
        {6, 3},
        {8, 6},
        {10, 3},
        {12, 0x00010001},
        {13, 0x00030002},
        {14, 0x00040001},
        {15, 0x00030002},
        {16, 0x8140040},
        {18, 0x81E0100}},
       0x20,
       "GDMA_TENSOR",
       {1, 2, 3, 4, 3, 0, 0, 1}},
      {"4-bank copy S2L FP32",
       [](cmd_id_node* n) {
         // The same four-bank shift applies here: NPU 2 is 0x8080000, and adding 0x20000 gives
         // 0x80A0000. This form takes no W strides, so words 7 and 11 stay 0.
         tensor_4bank_copy_gen_cmd(A, 0, 0, 2, 1, 2, 3, 4, 24, 12, 4, 100, 20, 4, FP32, 1, 0, n);
       },
       {{1, 0x250},
        {4, 24},
        {5, 12},
        {6, 4},
        {8, 100},
        {9, 20},
        {10, 4},
        {12, 0x00020001},
        {13, 0x00040003},
        {16, 0x1000},
        {17, 1},
        {18, 0x80A0000}},
       0x26,
       "GDMA_TENSOR",
       {1, 2, 3, 4, 0, 2, 2, 1}},
      {"tensor C/W transpose S2L",
       [](cmd_id_node* n) {
         // C and W trade places in the destination shape: 3 channels of width 5 become 5 channels
         // of width 3, giving 0x00050001 and 0x00030002. H stays 2.
         tensor_cwtrans_gen_cmd(A, 0, 0x300, 1, 1, 3, 2, 5, INT8, 30, 10, 5, 64, 2, 3, 1, 0, n);
       },
       {{1, 0x40},
        {4, 30},
        {5, 10},
        {6, 5},
        {8, 64},
        {9, 2},
        {10, 3},
        {12, 0x00030001},
        {13, 0x00050002},
        {14, 0x00050001},
        {15, 0x00030002},
        {16, 0x1000},
        {17, 1},
        {18, 0x8040300}},
       0x22,
       "GDMA_TENSOR",
       {1, 3, 2, 5, 0, 0, 0, 1}},
      {"general C/W transpose L2S",
       [](cmd_id_node* n) {
         // Unlike the tensor form above, this one leaves the destination shape words at 0 and the
         // command describes the source alone. All strides passed are 0 and none appear in the
         // words.
         general_cwtrans_gen_cmd(0x100, 3, B, 0, 1, 3, 2, 5, FP16, 0, 0, 0, 0, 0, 0, 0, 1, n);
       },
       {{1, 0x104}, {12, 0x00030001}, {13, 0x00050002}, {16, 0x80C0100}, {18, 0xA0000}, {19, 1}},
       0x24,
       "GDMA_CW_TRANS",
       {1, 3, 2, 5, 1, 1, 1, 1}},
      {"matrix S2L INT8 to NPU 63",
       [](cmd_id_node* n) { matrix_move_gen_cmd(0x80, 63, A, 40, 3, 100, INT8, 0, 0, n); },
       {{1, 0x1},
        {13, 0x00640003},
        {14, 0x00030003},
        {15, 0x00280000},
        {16, 0x1000},
        {17, 1},
        {18, 0x8FC0080}},
       0x20,
       "GDMA_MATRIX",
       {1, 1, 3, 100, 0, 0, 0, 1}},
      {"matrix stride L2S transposed: col_num rows, ceil(row_num/sec) sections",
       [](cmd_id_node* n) {
         // With the transpose, the 2 columns fill the low half of word 12 and ceil(4 / 4) = 1
         // section its high half. Word 15 keeps the untransposed matrix, 4 rows by 2 columns.
         matrix_stride_move_gen_cmd(0, 1, A, 4, 4, 2, 10, 128, 64, FP16, 1, 1, n);
       },
       {{1, 0x111},
        {4, 128},
        {5, 64},
        {10, 10},
        {12, 0x00010002},
        {13, 0x00040000},
        {15, 0x00020004},
        {16, 0x8040000},
        {18, 0x1000},
        {19, 1}},
       0x22,
       "GDMA_MATRIX",
       {1, 1, 4, 2, 1, 1, 1, 1}},
      {"general matrix FP16 sec 40 from NPU 62 derives 64 / 128",
       [](cmd_id_node* n) {
         // A row of 100 columns splits into 3 sections of at most 40. One section is padded to
         // whole 64-byte units, 32 FP16 elements each, so 40 becomes 64 in word 9. Three sections
         // from NPU 62 reach past lane 63 into a second lane row, hence 2 * 64 = 128 in word 8.
         general_matrix_move_gen_cmd(0, 62, A, 40, 3, 100, 100, FP16, 0, 0, n);
       },
       {{1, 0x101},
        {6, 100},
        {8, 128},
        {9, 64},
        {13, 0x00640003},
        {14, 0x00030003},
        {15, 0x00280000},
        {16, 0x1000},
        {17, 1},
        {18, 0x8F80000}},
       0x22,
       "GDMA_MATRIX",
       {1, 1, 3, 100, 0, 1, 1, 1}},
      {"local fill FP16 broadcast takes two constant bytes",
       [](cmd_id_node* n) {
         // A fill has no source address, so words 16 and 17 are 0 and the value itself is in word
         // 3. Four channels from NPU 60 end exactly at lane 63. The final 0 in the statistics
         // shows that fills don't mark them valid.
         fill_constant_gen_local_cmd_stride(0x40, 60, fp16_one, FP16, 1, 4, 2, 3, 1, 2, 3, 4, 0, 1,
                                            n);
       },
       {{1, 0x1B0},
        {3, 0x3C00},
        {8, 1},
        {9, 2},
        {10, 3},
        {11, 4},
        {14, 0x00040001},
        {15, 0x00030002},
        {18, 0x8F00040}},
       0x20,
       "GDMA_CONSTANT",
       {1, 4, 2, 3, 0, 1, 1, 0}},
      {"global fill INT32 with strides",
       [](cmd_id_node* n) {
         // The same layout with a global target, so the destination takes two words, 18 and 19.
         // All four bytes of the INT32 value reach word 3.
         fill_constant_gen_global_cmd_stride(A, &i32_val, INT32, 1, 2, 3, 4, 24, 12, 4, 1, 1, n);
       },
       {{1, 0x480},
        {3, 0x12345678},
        {8, 24},
        {9, 12},
        {10, 4},
        {11, 1},
        {14, 0x00020001},
        {15, 0x00040003},
        {18, 0x1000},
        {19, 1}},
       0x22,
       "GDMA_CONSTANT",
       {1, 2, 3, 4, 0, 4, 4, 0}},
      {"general copy FP32",
       [](cmd_id_node* n) { general_gdma_gen_cmd(A, B, FP32, 100, n); },
       {{1, 0x203}, {5, 100}, {16, 0x1000}, {17, 1}, {18, 0xA0000}, {19, 1}},
       0x20,
       "GDMA_GENERAL",
       {1, 1, 1, 100, 2, 2, 2, 1}},
      {"general broadcast INT8 constant is the lowest argument byte",
       [](cmd_id_node* n) {
         // The first argument serves as both address and constant. As a constant its lowest byte
         // gives 0xAB; as an address it is cut to 40 bits, 0x567890AB in word 16 and 0x34 in word
         // 17, so the leading 0x12 is lost.
         general_broadcast_gen_cmd(0x1234567890ABull, 0x100, 60, INT8, 16, 4, 1, n);
       },
       {{1, 0x93},
        {3, 0xAB},
        {5, 16},
        {14, 0x00040000},
        {16, 0x567890AB},
        {17, 0x34},
        {18, 0x8F00100}},
       0x20,
       "GDMA_GENERAL",
       {1, 1, 1, 16, 2, 0, 0, 1}},
      {"masked select L2S with an INT32 mask in local memory",
       [](cmd_id_node* n) {
         // The mask has its own address in word 20, encoded like any local address: offset 0x80 on
         // NPU 3 gives 0x80C0080. Its INT32 type shows up in word 1 but not in the recorded
         // statistics.
         tensor_general_move_with_mask_gen_cmd(0x40, 2, 0x80, 3, 1, A, FP16, INT32, 1, 2, 3, 4, 1,
                                               n);
       },
       {{1, 0x2102},
        {12, 0x00020001},
        {13, 0x00040003},
        {16, 0x8080040},
        {18, 0x1000},
        {19, 1},
        {20, 0x80C0080}},
       0x20,
       "GDMA_MASKED_SEL",
       {1, 2, 3, 4, 1, 1, 1, 1}},
      {"nonzero S2S INT16 to INT32 indices",
       [](cmd_id_node* n) {
         // The one row whose recorded source and destination types differ, 3 for the INT16 input
         // and 4 for the INT32 indices, so it catches statistics that copy one type into both
         // places.
         tensor_move_nonzero_gen_cmd(A, 0, B, INT16, INT32, 1, 1, 2, 3, 254, 2, n);
       },
       {{1, 0x2305},
        {8, 254},
        {12, 0x00010001},
        {13, 0x00030002},
        {16, 0x1000},
        {17, 1},
        {18, 0xA0000},
        {19, 1}},
       0x20,
       "GDMA_NONZERO",
       {1, 1, 2, 3, 2, 3, 4, 1}},
      {"gather S2L, src_C_is1 puts 65536 in word 10",
       [](cmd_id_node* n) {
         // Stride words don't follow the argument order. The source pair 20, 4 goes to words 4 and
         // 5, then the destination pair 24, 4 to 6 and 7, and the index pair 6, 1 to 8 and 9,
         // although the index strides are passed before the destination's.
         tensor_gdma_gather_gen_cmd(A, 0, 0x40, 1, 1, 0x80, 2, 0xBEEF, 3, 5, 4, 6, 20, 4, 6, 1, 24,
                                    4, FP16, 1, 0, 1, 0, n);
       },
       {{1, 0x107},
        {3, 0xBEEF},
        {4, 20},
        {5, 4},
        {6, 24},
        {7, 4},
        {8, 6},
        {9, 1},
        {10, 0x10000},
        {11, 5},
        {12, 4},
        {13, 6},
        {14, 0x30000},
        {16, 0x1000},
        {17, 1},
        {18, 0x8080080},
        {20, 0x8040040}},
       0x22,
       "GDMA_GATHER",
       {1, 3, 6, 4, 0, 1, 1, 1}},
      {"scatter with C 65535 keeps bits 480-511 zero",
       [](cmd_id_node* n) {
         // 65535 is the largest size that passes the operand checks and it fills the upper half of
         // words 10 and 14 completely, so a shift that is one bit off would spill or lose a bit.
         tensor_gdma_scatter_gen_cmd(B, 0, A, 0, 0, 0x100, 4, 65535, 2, 8, 3, 0, 0, 0, 0, 0, 0,
                                     INT32, 0, 0, 0, 0, n);
       },
       {{1, 0x408},
        {10, 0xFFFF0000},
        {11, 2},
        {12, 8},
        {13, 3},
        {14, 0xFFFF0000},
        {16, 0xA0000},
        {17, 1},
        {18, 0x8100100},
        {20, 0x1000},
        {21, 1}},
       0x20,
       "GDMA_SCATTER",
       {1, 65535, 2, 8, 0, 4, 4, 1}},
  };
  return rows;
}

TEST(GdmaEncoders, CommandWordsMatchHandPackedFixtures) {
  for (const Fixture& f : fixtures()) {
    SCOPED_TRACE(f.name);
    // A new Capture per fixture restarts the own id at 0 and empties the buffer, so the comparison
    // covers exactly one command with id 1.
    Capture cap;
    f.issue(cap.node());
    EXPECT_EQ(long_form(f), cap.words());
    const cmd_id_node* n = cap.node();
    EXPECT_EQ(1u, n->gdma_cmd_id);
    // A GDMA command takes an id on its own side only; the BDC counter must stay as the
    // constructor set it.
    EXPECT_EQ(7u, n->bd_cmd_id);
    EXPECT_STREQ(f.op_name, n->op_name);
    // The order must match the comment on Fixture::stats, because the loop compares by index and
    // reports only that index.
    const uint32_t got[8] = {n->gdma_n,         n->gdma_c,         n->gdma_h,
                             n->gdma_w,         n->gdma_direction, n->gdma_src_dtype,
                             n->gdma_dst_dtype, n->gdma_info_valid};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(f.stats[i], got[i]) << "statistic " << i;
  }
}

TEST(GdmaEncoders, SystemCommandIsFourWords) {
  Capture cap;
  tensor_dma_sys_gen_cmd(1, cap.node());
  // The short form carries no lane mask, and word 2 is 0 although the node's BDC id is 7. The
  // command still takes an id, so later commands are numbered after it.
  EXPECT_EQ((Words{0x228u, 0x16u, 0, 0}), cap.words());
  EXPECT_EQ(1u, cap.node()->gdma_cmd_id);
  EXPECT_STREQ("", cap.node()->op_name) << "the system command names no operation";
}

// The count report carries a host address, so it never enters a stream.
TEST(GdmaEncoders, CountFetchStoresNothingAndTakesNoId) {
  ensure_cmodel();
  Capture cap;
  // Has to follow the Capture, whose constructor turns the model off; with the model off this call
  // ends the process instead of returning.
  use_atomic_cmodel();
  get_gdma_filter_res_num_gen_cmd(cap.node());
  EXPECT_TRUE(cap.words().empty());
  // The id stays at 0, so a caller that fetches a count doesn't disturb the numbering of the
  // commands around it.
  EXPECT_EQ(0u, cap.node()->gdma_cmd_id);
}

struct DeathCase {
  const char* name;
  std::function<void(cmd_id_node*)> issue;
  // A regular expression written by hand, so brackets, stars and bars from the condition are
  // escaped. Most patterns begin in the middle of the message, as it is enough for any part of the
  // error output to match.
  const char* pattern;
};

TEST(GdmaEncodersDeathTest, OperandChecks) {
  // Static so that the lambdas in the table can use it without a capture.
  static const uint8_t c16[2] = {0, 0x3C};
  const std::string fs = "ASSERT_FS firmware_core/src/atomic/atomic_dma_gen_cmd: ";
  const std::vector<DeathCase> cases = {
      {"size", [](cmd_id_node* n) { tensor_align_move_gen_cmd(0, 0, A, 1, 0, 1, 1, 0, 0, 0, n); },
       "tensor_align_move_gen_cmd: [0-9]+: src_C>0 && src_C<=GDMA_MAX_C\nASSERT info: src_C=0"},
      {"size above 65535",
       [](cmd_id_node* n) { tensor_align_move_gen_cmd(0, 0, A, 1, 1, 1, 65536, 0, 0, 0, n); },
       "src_W>0 && src_W<=GDMA_MAX_W\nASSERT info: src_W=65536"},
      {"direction",
       [](cmd_id_node* n) { tensor_align_move_gen_cmd(0, 0, A, 1, 1, 1, 1, 0, 2, 0, n); },
       "direction == GDMA_VALUE_DIR_L2S \\|\\| direction == GDMA_VALUE_DIR_S2L\nASSERT info: "
       "directin=2"},
      {"static memory",
       [](cmd_id_node* n) { tensor_align_move_gen_cmd(0, 0, 0x9000100, 1, 1, 1, 1, 0, 0, 0, n); },
       "!is_smem\\(sys_mem_start_addr\\)\nASSERT info: can't be static memory "
       "sys_addr:0x9000100"},
      {"FP32 W stride 33",
       [](cmd_id_node* n) {
         // The W stride limit is in bytes: 33 * 4 = 132 is refused, while 32 * 4 = 128 passes in
         // BoundaryOperandsPass. A narrower type would allow a larger element stride.
         tensor_stride_move_gen_cmd(0, 0, A, 1, 1, 1, 2, 1, 1, 1, 33, 1, 1, 1, 1, FP32, 0, 0, n);
       },
       "\\(src_W_stride \\* type_len <= MAX_WSTRIDE_BYTE_LEN\\) && \\(src_W_stride != 0\\)\n"
       "ASSERT info: W stride byte len = 132"},
      {"W stride 0",
       [](cmd_id_node* n) {
         // Only the destination's W stride is 0, so the source check passes and the message must
         // come from the destination one.
         tensor_stride_move_gen_cmd(0, 0, A, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 0, INT8, 0, 0, n);
       },
       "dst_W_stride != 0\\)\nASSERT info: W stride byte len = 0"},
      {"element counts",
       [](cmd_id_node* n) {
         // The shapes hold 1 * 5 * 3 * 2 = 30 and 1 * 2 * 3 * 4 = 24 elements, and a move that
         // only reshapes needs them equal.
         tensor_general_move_gen_cmd(A, 0, 1, 2, 3, 4, 1, 1, 1, 1, 0, B, 0, 1, 5, 3, 2, 1, 1, 1, 1,
                                     2, 0, n);
       },
       "dst_N \\* dst_C \\* dst_H \\* dst_W == src_N \\* src_C \\* src_H \\* src_W\nASSERT "
       "info: dst_count=30, src_count=24"},
      {"4-bank offset 32768",
       [](cmd_id_node* n) {
         // The offset must stay inside one bank, and 32768 is the first value past (1<<18) >> 3.
         tensor_4bank_copy_gen_cmd(A, 0, 32768, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, n);
       },
       "dst_local_bank_offset < \\(\\(1<<18\\) >> 3\\)\nASSERT info: none."},
      {"fill broadcast past NPU 63",
       [](cmd_id_node* n) {
         // A broadcast can't wrap to the first lane: 60 + 5 = 65 exceeds the 64 NPUs, while 60 + 4
         // just fits.
         fill_constant_gen_local_cmd_stride(0, 60, c16, FP16, 1, 5, 1, 1, 0, 0, 0, 0, 0, 1, n);
       },
       "local_mem_idx \\+ dst_C <= NPU_NUM\nASSERT info: broadcast cannot overflow NPU_NUM"},
      {"general count", [](cmd_id_node* n) { general_gdma_gen_cmd(A, B, 0, 0, n); },
       "src_count > 0\nASSERT info: src_count=0"},
      {"general broadcast NPUs",
       [](cmd_id_node* n) { general_broadcast_gen_cmd(A, 0, 60, 0, 4, 5, 0, n); },
       "ASSERT info: broadcast cannot over NPU_NUM, idx=60, dst_c=5"},
      {"mask format",
       [](cmd_id_node* n) {
         // FP16 is type 1 and the mask accepts only types 0, 3 and 4. The direction passed is also
         // out of the ordinary, so the pattern depends on the mask format being reported.
         tensor_general_move_with_mask_gen_cmd(A, 0, B, 0, 0, A, 0, FP16, 1, 1, 1, 1, 2, n);
       },
       "ASSERT firmware_core/src/atomic/atomic_dma_gen_cmd: "
       "tensor_general_move_with_mask_gen_cmd: [0-9]+: mask_format == 0 \\|\\| mask_format == "
       "3 \\|\\| mask_format == 4\nASSERT info: none."},
      {"masked select source alignment",
       [](cmd_id_node* n) {
         // A local source must start on a 64-byte boundary, and 0x10 is 16.
         tensor_general_move_with_mask_gen_cmd(0x10, 0, B, 0, 0, A, 0, 0, 1, 1, 1, 1, 1, n);
       },
       "src_addr % \\(\\(1<<\\(4\\)\\) \\* sizeof\\(float\\)\\) == 0"},
      {"nonzero float source",
       [](cmd_id_node* n) { tensor_move_nonzero_gen_cmd(A, 0, B, FP16, 0, 1, 1, 1, 1, 0, 2, n); },
       "src_format == 0 \\|\\| src_format == 3 \\|\\| src_format == 4"},
      {"matrix direction",
       [](cmd_id_node* n) { matrix_move_gen_cmd(0, 0, A, 4, 1, 1, 0, 2, 0, n); },
       "ASSERT info: direction=2"},
      {"matrix rows", [](cmd_id_node* n) { matrix_move_gen_cmd(0, 0, A, 4, 70000, 1, 0, 0, 0, n); },
       "row_num <= 65535 && col_num <= 65535"},
      {"gather index H stride",
       [](cmd_id_node* n) {
         // Only the index H stride of 2 breaks a rule; the sizes and the other strides are all 1.
         tensor_gdma_gather_gen_cmd(A, 0, B, 0, 0, A, 0, 0, 1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 0, 0, 0,
                                    1, 2, n);
       },
       "tensor_gdma_gather_gen_cmd: [0-9]+: index_H_stride == 1"},
      {"system type", [](cmd_id_node* n) { tensor_dma_sys_gen_cmd(2, n); },
       "ASSERT firmware_core/src/atomic/atomic_dma_gen_cmd: tensor_dma_sys_gen_cmd: [0-9]+: "
       "sys_type == 0 \\|\\| sys_type == 1"},
      // No EU count exists for these: refused before the stride derivation divides.
      {"general matrix type 6",
       [](cmd_id_node* n) { general_matrix_move_gen_cmd(0, 0, A, 4, 1, 4, 4, 6, 0, 0, n); },
       "general_matrix_move_gen_cmd: data type 6 is not one of"},
      {"general matrix section 0",
       [](cmd_id_node* n) { general_matrix_move_gen_cmd(0, 0, A, 0, 1, 4, 4, 0, 0, 0, n); },
       "matrix section size 0 must be positive"},
  };
  for (const DeathCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each refused call ends its process, so the Capture is built inside the child and its
    // registrations never touch the parent.
    EXPECT_EXIT(IN_CHILD({
                  Capture cap;
                  c.issue(cap.node());
                }),
                testing::ExitedWithCode(kAssertStatus), c.pattern);
  }
  // The GDMA encoders report through the ASSERT_FS form.
  EXPECT_EXIT(IN_CHILD({
                Capture cap;
                tensor_align_move_gen_cmd(0, 0, A, 0, 1, 1, 1, 0, 0, 0, cap.node());
              }),
              testing::ExitedWithCode(kAssertStatus), fs + "tensor_align_move_gen_cmd");
}

// The limits that pass right at the boundary.
TEST(GdmaEncoders, BoundaryOperandsPass) {
  static const uint8_t c16[2] = {0, 0x3C};
  Capture cap;
  cmd_id_node* n = cap.node();
  // 32 FP32 elements make a W stride of 128 bytes, the largest allowed. A refusal here would end
  // the whole test process, not just fail an expectation.
  tensor_stride_move_gen_cmd(0, 0, A, 1, 1, 1, 2, 1, 1, 1, 32, 1, 1, 1, 1, FP32, 0, 0, n);
  tensor_4bank_copy_gen_cmd(A, 0, 32767, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, n);
  // Channels 60 to 63 fill the last lanes, as does the general broadcast on the next line.
  fill_constant_gen_local_cmd_stride(0, 60, c16, FP16, 1, 4, 1, 1, 0, 0, 0, 0, 0, 1, n);
  general_broadcast_gen_cmd(A, 0, 60, 0, 4, 4, 0, n);
  // Four accepted calls take four ids and store 4 * 24 = 96 words, which shows that none was
  // dropped without a message.
  EXPECT_EQ(4u, n->gdma_cmd_id);
  EXPECT_EQ(96u, cap.words().size());
}

// The counterpart of CountFetchStoresNothingAndTakesNoId: the same call without switching the
// model back on must stop with a message, since a returned count would be meaningless.
TEST(GdmaEncodersDeathTest, CountFetchWithoutTheModelEndsClearly) {
  EXPECT_EXIT(IN_CHILD({
                ensure_cmodel();
                Capture cap;  // leaves the C model off
                get_gdma_filter_res_num_gen_cmd(cap.node());
              }),
              testing::ExitedWithCode(kAssertStatus),
              "immediate simulation is off, so no count can arrive");
}

}  // namespace
