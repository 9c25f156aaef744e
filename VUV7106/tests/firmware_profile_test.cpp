// Firmware time profile: record layout, block borders of both streams, the
// two read-back APIs and their fatal checks.
#include "firmware_profile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "backend_kernels.h"
#include "backend_test_util.h"
#include "kernel_test_util.h"
#include "tpu_kernel.h"

namespace {

// Lies 2 MiB above 0x100000000, where global memory starts, well clear of the kernel operands that
// EmittedCommandsAreRecorded places at offset 0x10000.
constexpr uint64_t kOut = 0x100000000ull + 0x200000;  // host buffer in global memory

// Profiling is process-wide: every test leaves it switched off.
class FirmwareProfile : public testing::Test {
 protected:
  void SetUp() override { ensure_cmodel(); }
  // Also runs when an ASSERT_ ends a test body early, so the zero that OffRecordsNothing expects
  // at its start holds in whatever order the tests run.
  void TearDown() override { set_profile_time_enabled(0); }

  static void enable(int on) {
    wq_api_set_profile_t api{on};
    EXPECT_EQ(0, wq_api_set_profile(&api, sizeof(api)));
  }

  // One read through the API: returns (copied, total) and the copied bytes.
  static std::vector<uint8_t> read(uint32_t category, uint32_t offset, uint32_t byte_size,
                                   uint32_t* copied, uint32_t* total) {
    // The fill keeps bytes of an earlier read from passing as the result of this one.
    std::memset(tpu_global_mem_addr(kOut), 0xCD, byte_size);
    wq_api_get_profile_data_t api;
    std::memset(&api, 0, sizeof(api));
    api.output_global_addr = kOut;
    // The size covers an 8-byte header plus the data, so 72 leaves room for 64 bytes of stream.
    api.byte_size = byte_size;
    api.data_offset = offset;
    api.data_category = category;
    EXPECT_EQ(0, wq_api_get_profile_data(&api, sizeof(api)));
    const auto* p = static_cast<const uint8_t*>(tpu_global_mem_addr(kOut));
    // The header's first word is the number of bytes copied by this call, the second the length of
    // the whole stream; data starts at byte 8.
    std::memcpy(copied, p, 4);
    std::memcpy(total, p + 4, 4);
    return std::vector<uint8_t>(p + 8, p + 8 + *copied);
  }

  // A whole stream read back in pieces of at most `piece` bytes.
  static std::vector<uint8_t> read_all(uint32_t category, uint32_t piece) {
    std::vector<uint8_t> all;
    uint32_t copied = 0, total = 0;
    do {
      // The bytes gathered so far are the next offset. A read that copies nothing ends the loop,
      // so a stream that stops short fails the size check below instead of looping forever.
      auto part = read(category, static_cast<uint32_t>(all.size()), piece + 8, &copied, &total);
      all.insert(all.end(), part.begin(), part.end());
    } while (copied > 0 && all.size() < total);
    EXPECT_EQ(total, all.size());
    return all;
  }

  // Records take 32 bytes each. The division drops a partial tail, so 40 bytes give one record;
  // callers join all pieces before decoding.
  static std::vector<profile_time_record_t> records(const std::vector<uint8_t>& bytes) {
    std::vector<profile_time_record_t> r(bytes.size() / 32);
    std::memcpy(r.data(), bytes.data(), r.size() * 32);
    return r;
  }
};

TEST_F(FirmwareProfile, OffRecordsNothing) {
  EXPECT_EQ(0, profile_time_enabled());
  cmd_id_node node{};
  // With the switch off, begin calls return null, and the end and extra-string calls must accept
  // that null, so instrumented code can pass it on unchecked.
  EXPECT_EQ(nullptr, profile_time_begin_func(1));
  EXPECT_EQ(nullptr, profile_time_begin_custom(1));
  EXPECT_EQ(nullptr, profile_time_begin_set_node(&node, 0));
  EXPECT_EQ(nullptr, profile_time_begin_wait_node(&node));
  profile_time_end(nullptr);
  profile_time_add_extra_string(nullptr, "x");
  uint8_t buf[8];
  EXPECT_EQ(0u, get_profile_time_data_len());
  EXPECT_EQ(0u, get_profile_extra_data_len());
  EXPECT_EQ(0u, get_profile_time_data(buf, 8, 0));
  EXPECT_EQ(0u, get_profile_extra_data(buf, 8, 0));
  uint32_t copied = 1, total = 1;
  // Even when off, the call succeeds and writes its header: two zeros replace the 0xCD fill.
  read(0, 0, 64, &copied, &total);
  EXPECT_EQ(0u, copied);
  EXPECT_EQ(0u, total);
}

TEST_F(FirmwareProfile, RestartDropsEarlierRecords) {
  enable(1);
  EXPECT_EQ(1, profile_time_enabled());
  // With the opening record this makes 201 records, more than the 128 of one block, so the restart
  // has to drop a second block too.
  for (int i = 0; i < 200; ++i) profile_time_end(profile_time_begin_func(i));
  profile_time_add_extra_string(profile_time_begin_custom(3), "abc");
  enable(7);  // any non-zero value restarts
  // What remains is the opening record that each start writes: id 0, type 0xFFFFFFFF, and an end
  // time of 1 that lies below its begin time.
  EXPECT_EQ(32u, get_profile_time_data_len());
  EXPECT_EQ(0u, get_profile_extra_data_len());
  const auto r = records(read_all(0, 64));
  ASSERT_EQ(1u, r.size());
  EXPECT_EQ(0u, r[0].id);
  EXPECT_EQ(0xFFFFFFFFu, r[0].type);
  EXPECT_EQ(0u, r[0].info);
  EXPECT_EQ(1u, r[0].end_ns);
  EXPECT_GT(r[0].begin_ns, 1000000000000000000ull);  // after 2001
  EXPECT_EQ(0u, r[0].begin_ns % 1000);  // microsecond clock in nanoseconds
  enable(0);
  EXPECT_EQ(0, profile_time_enabled());
  // Switching off empties the stream for readers, so it has to be read back before that.
  EXPECT_EQ(0u, get_profile_time_data_len());
}

// Every begin writes its type and info; the node forms pack the counters.
TEST_F(FirmwareProfile, RecordTypesAndInfo) {
  enable(1);
  cmd_id_node node{};
  node.bd_cmd_id = 0x123456;  // only the low 20 bits are kept
  node.gdma_cmd_id = 0xABCDE;
  node.in_parallel_state = 0xA5;
  struct Case {
    void* record;
    uint32_t type;
    uint64_t info;
  };
  // Set-node info holds the bd counter from bit 0, the gdma counter from 20, the second argument
  // from 40, the parallel state from 52 and a 1 at bit 60. Wait-node info is built in 32 bits
  // without the 20-bit mask: 0xCDE00000 | 0x123456 = 0xCDF23456. Braced initializers run left to
  // right, so the records get ids 1 to 9 in table order.
  const Case cases[] = {
      {profile_time_begin_func(0x0003000100000007ull), 0, 0x0003000100000007ull},
      {profile_time_begin_set_node(&node, 0), 1,
       0x23456ull | (0xABCDEull << 20) | (0ull << 40) | (0xA5ull << 52) | (1ull << 60)},
      {profile_time_begin_set_node(&node, 1), 1,
       0x23456ull | (0xABCDEull << 20) | (1ull << 40) | (0xA5ull << 52) | (1ull << 60)},
      {profile_time_begin_wait_node(&node), 2, uint64_t{(0xABCDEu << 20) | 0x123456u}},
      {profile_time_begin_cdma(~0ull), 3, ~0ull},
      {profile_time_begin_gde(0), 4, 0},
      {profile_time_begin_sort(5), 5, 5},
      {profile_time_begin_nms(6), 6, 6},
      {profile_time_begin_custom(64), 100, 64},
  };
  // A null node opens no record even with profiling on; the record count below would otherwise be
  // higher.
  EXPECT_EQ(nullptr, profile_time_begin_set_node(nullptr, 0));
  EXPECT_EQ(nullptr, profile_time_begin_wait_node(nullptr));
  for (const auto& c : cases) ASSERT_NE(nullptr, c.record);
  // Only the first record is closed, so the others must still carry PROFILE_END_OPEN.
  profile_time_end(cases[0].record);
  const auto r = records(read_all(0, 100));
  ASSERT_EQ(1u + std::size(cases), r.size());
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(i + 1, r[i + 1].id);
    EXPECT_EQ(cases[i].type, r[i + 1].type);
    EXPECT_EQ(cases[i].info, r[i + 1].info);
    // The closed record's end time can't be predicted, so row 0 passes by itself here and is
    // checked against its begin time after the loop.
    EXPECT_EQ(i == 0 ? r[1].end_ns : PROFILE_END_OPEN, r[i + 1].end_ns);
  }
  EXPECT_GE(r[1].end_ns, r[1].begin_ns);
}

// The 129th record opens the second block; a read straddles the border.
TEST_F(FirmwareProfile, TimeStreamCrossesBlocks) {
  enable(1);
  // 128 records after the opening one give 129 * 32 = 4128 bytes, 32 beyond the first block's
  // 4096. Info is ten times the id, which ties each record to its position.
  for (int i = 1; i < 129; ++i) profile_time_begin_func(static_cast<uint64_t>(i) * 10);
  EXPECT_EQ(129u * 32, get_profile_time_data_len());
  uint32_t copied = 0, total = 0;
  // Offset 4064 is 127 * 32, so the 64 data bytes are the last record of one block and the first
  // of the next.
  const auto two = records(read(0, 4064, 72, &copied, &total));
  EXPECT_EQ(64u, copied);
  EXPECT_EQ(129u * 32, total);
  ASSERT_EQ(2u, two.size());
  EXPECT_EQ(127u, two[0].id);
  EXPECT_EQ(1270u, two[0].info);
  EXPECT_EQ(128u, two[1].id);
  EXPECT_EQ(1280u, two[1].info);
  // Reads at and past the end copy nothing but report the total.
  for (uint32_t offset : {129u * 32, 129u * 32 + 1, 0xFFFFFFFFu}) {
    // The largest offset would wrap to a small number if the read size were added to it in 32
    // bits.
    read(0, offset, 64, &copied, &total);
    EXPECT_EQ(0u, copied);
    EXPECT_EQ(129u * 32, total);
  }
  // Pieces of odd sizes give the same stream.
  const auto all = records(read_all(0, 100));
  ASSERT_EQ(129u, all.size());
  for (uint32_t i = 0; i < 129; ++i) EXPECT_EQ(i, all[i].id);
  // A direct read smaller than the stream stops at the buffer.
  std::vector<uint8_t> buf(40);
  // The direct call writes no header. From 4080 it takes 16 bytes of the first block and 24 of the
  // second; from 4090 only 4128 - 4090 = 38 are left.
  EXPECT_EQ(40u, get_profile_time_data(buf.data(), 40, 4080));
  EXPECT_EQ(38u, get_profile_time_data(buf.data(), 40, 4090));  // stops at the end
}

TEST_F(FirmwareProfile, ExtraStreamCrossesBlocks) {
  enable(1);
  void* rec = profile_time_begin_custom(36);
  std::string big(5000, 'x');
  // The pattern repeats every 26 bytes, which doesn't divide 4096, so data shifted by a block
  // would not match.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  profile_time_add_extra_string(rec, big.c_str());
  void* rec2 = profile_time_begin_func(0);
  const uint8_t blob[3] = {1, 2, 3};
  profile_time_add_extra_data(rec2, 9, blob, 3);
  // Each entry is a 12-byte header (record id, type, length) and then its bytes, without padding
  // or the string's terminating zero. Strings have type 0.
  EXPECT_EQ(12u + 5000 + 12 + 3, get_profile_extra_data_len());

  std::vector<uint8_t> expect;
  auto put32 = [&](uint32_t v) {
    for (int b = 0; b < 4; ++b) expect.push_back(static_cast<uint8_t>(v >> (8 * b)));
  };
  put32(1), put32(0), put32(5000);
  expect.insert(expect.end(), big.begin(), big.end());
  put32(2), put32(9), put32(3);
  expect.insert(expect.end(), blob, blob + 3);
  for (uint32_t piece : {1000u, 4096u, 6000u}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(expect, read_all(1, piece));
  }
  // The category picks the stream: any non-zero value is the extra stream.
  uint32_t copied = 0, total = 0;
  read(5, 0, 64, &copied, &total);
  EXPECT_EQ(expect.size(), total);
  read(0, 0, 64, &copied, &total);
  // The opening record and the two begins; extra data adds nothing to the time stream.
  EXPECT_EQ(3u * 32, total);
}

// Command encoders and engine waits reach the profile.
TEST_F(FirmwareProfile, KernelInterfaceWaitsAreRecorded) {
  enable(1);
  tpu_poll();
  const auto r = records(read_all(0, 256));
  ASSERT_GE(r.size(), 2u);
  EXPECT_EQ(2u, r[1].type);
  // The wait record is already closed when tpu_poll returns.
  EXPECT_NE(PROFILE_END_OPEN, r[1].end_ns);
}

// Every DMA and tensor-engine command emitted by a kernel opens one record
// naming its engine (the encoders' callers decide when to end it).
TEST_F(FirmwareProfile, EmittedCommandsAreRecorded) {
  reset_kernel_node();
  enable(1);
  const uint64_t in = 0x100000000ull + 0x10000, out = in + 0x1000;
  nodechip_arithmetic(in, in, out, 0, 1, 3, 2, 5);  // two loads, one add, one store
  const auto r = records(read_all(0, 1000));
  int dma = 0, bdc = 0;
  for (size_t i = 1; i < r.size(); ++i) {
    // Waits and other types are skipped. In type 1 records, bits 40 to 42 tell the engine: 1 is
    // counted as DMA, so two loads and a store make three, and the add falls to the other counter.
    if (r[i].type != 1) continue;
    EXPECT_NE(0u, r[i].info >> 60) << i;
    ((r[i].info >> 40) & 7) == 1 ? ++dma : ++bdc;
  }
  EXPECT_EQ(3, dma);
  EXPECT_EQ(1, bdc);
  reset_kernel_node();
}

using FirmwareProfileDeathTest = FirmwareProfile;

// Category and offset stay 0, which asks for the time stream from its start.
wq_api_get_profile_data_t get_api(uint64_t addr, uint32_t byte_size) {
  wq_api_get_profile_data_t api;
  std::memset(&api, 0, sizeof(api));
  api.output_global_addr = addr;
  api.byte_size = byte_size;
  return api;
}

TEST_F(FirmwareProfileDeathTest, BadPayloadsAndOutputAreas) {
  const wq_api_set_profile_t on{1};
  // The address is 8 past a multiple of 64. The case with size 24 uses it too and still expects
  // the size message, so the payload size is checked before the alignment.
  const auto unaligned = get_api(kOut + 8, 64);
  struct Case {
    std::function<void()> call;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {[&] { wq_api_set_profile(&on, 8); }, kAssertStatus,
       "ASSERT firmware_core/src/misc_function/firmware_profile: wq_api_set_profile: [0-9]+: "
       "size == sizeof\\(wq_api_set_profile_t\\)\nASSERT info: none."},
      {[&] { wq_api_get_profile_data(&unaligned, 24); }, kAssertStatus,
       "wq_api_get_profile_data: [0-9]+: size == sizeof\\(wq_api_get_profile_data_t\\)\n"},
      {[&] { wq_api_get_profile_data(&unaligned, sizeof(unaligned)); }, kAssertStatus,
       "ASSERT firmware_core/include/firmware_common_inline: flush_cache: [0-9]+: "
       "address % 64 == 0\nASSERT info: none."},
  };
  for (const auto& c : cases)
    EXPECT_EXIT(IN_CHILD(c.call()), testing::ExitedWithCode(c.status), c.message);
}

// Sizes and host ranges are checked even with the switch off; alignment is not.
TEST_F(FirmwareProfileDeathTest, SwitchOffKeepsMemoryChecks) {
  AssertSwitchOff off;
  const wq_api_set_profile_t on{1};
  const auto small = get_api(kOut, 7);
  // Starts 64 bytes before the end of global memory, so 72 bytes run 8 past it.
  const auto beyond = get_api(0x100000000ull + cmodel_get_global_mem_size(0) - 64, 72);
  // Starts 64 bytes below global memory, so the first half of the 128 bytes lies outside.
  const auto below = get_api(0xFFFFFFC0ull, 128);
  struct Case {
    std::function<void()> call;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {[&] { wq_api_set_profile(&on, 3); }, kAssertStatus, "size == sizeof"},
      {[&] { wq_api_get_profile_data(&small, sizeof(small)); }, kAssertStatus,
       "api.byte_size >= 8\nASSERT info: byte_size 7 is smaller than the header"},
      {[&] { wq_api_get_profile_data(&beyond, sizeof(beyond)); }, 233,
       "tpu_global_mem_addr: Assertion"},
      {[&] { wq_api_get_profile_data(&below, sizeof(below)); }, 233,
       "tpu_global_mem_addr: Assertion"},
  };
  for (const auto& c : cases)
    EXPECT_EXIT(IN_CHILD(c.call()), testing::ExitedWithCode(c.status), c.message);
  // An unaligned output address is used as it is.
  enable(1);
  // The same request ends the process in the test above. Here it returns 0, and the total of 32 is
  // the opening record alone.
  const auto unaligned = get_api(kOut + 8, 64);
  EXPECT_EQ(0, wq_api_get_profile_data(&unaligned, sizeof(unaligned)));
  uint32_t total = 0;
  std::memcpy(&total, static_cast<uint8_t*>(tpu_global_mem_addr(kOut + 8)) + 4, 4);
  EXPECT_EQ(32u, total);
}

}  // namespace
