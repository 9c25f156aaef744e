// Host data holders, tensor records and layer records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "../../../tools/tests/mapping_flags.h"
#include "graph/qycompiler_basics.h"
#include "qylog.h"

using ::testing::ElementsAre;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::KilledBySignal;

namespace qycompiler {
namespace {

// Reads as bytes whatever the recorded type is, so nothing at the end is dropped as it would be
// with a wider element.
std::vector<uint8_t> bytes_of(const HostMem& h) { return h.to_vector<uint8_t>(); }

// ---- HostMem ----

TEST(HostMem, NewHolderIsEmptyInt32) {
  HostMem h;
  EXPECT_EQ(h.mem_size(), 0u);
  EXPECT_EQ(h.size(), 0u);
  EXPECT_EQ(h.data_type(), DTYPE_INT32);
  EXPECT_EQ(h.raw_data(), nullptr);
  EXPECT_EQ(h.int_data(), nullptr);
  // Reading an empty holder gives an empty vector, although there is no buffer behind it.
  EXPECT_TRUE(h.to_vector<int32_t>().empty());
}

// alloc() compares byte sizes and not types. If the size is unchanged it keeps the buffer, the
// contents and the old type, so a caller who needs a new type recorded must use assign() or
// raw_assign().
TEST(HostMem, AllocOfSameByteSizeKeepsBufferAndType) {
  HostMem h;
  h.alloc(4, DTYPE_FP32);
  void* buffer = h.raw_data();
  // A mark that must survive the calls below, which ask for the same 16 bytes.
  h.float_data()[2] = 2.5f;
  h.alloc(4, DTYPE_INT32);  // 16 bytes again
  EXPECT_EQ(h.raw_data(), buffer);
  EXPECT_EQ(h.data_type(), DTYPE_FP32);
  EXPECT_EQ(h.at<float>(2), 2.5f);
  h.alloc(8, DTYPE_INT16);  // still 16 bytes
  EXPECT_EQ(h.data_type(), DTYPE_FP32);

  const int32_t v[] = {1, 2, 3, 4};
  // Also 16 bytes, but assign() records the type of its values where alloc() kept DTYPE_FP32.
  h.assign(v, v + 4);
  EXPECT_EQ(h.data_type(), DTYPE_INT32);
  EXPECT_THAT(h.to_vector<int32_t>(), ElementsAre(1, 2, 3, 4));

  // Three 2-byte elements make 6 bytes, a real change of size, so this time the type is taken
  // over.
  h.alloc(3, DTYPE_INT16);  // a new size takes the new type
  EXPECT_EQ(h.mem_size(), 6u);
  EXPECT_EQ(h.data_type(), DTYPE_INT16);
  EXPECT_EQ(h.size(), 3u);
}

// A large coefficient's buffer starts on a page (the C model can take its
// pages over) and takes the system's own page policy, as the C model's
// memories do.
TEST(HostMem, ALargeBufferStartsOnAPageAndDoesNotAskForHugePages) {
  HostMem h;
  // 3 * 2^20 elements of 4 bytes each.
  h.alloc(size_t(3) << 20, DTYPE_FP32);  // 12 MiB
  ASSERT_NE(nullptr, h.raw_data());
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(h.raw_data()) % 4096);
  // Makes sure that the flags of the mapping were found; with an empty string the next check would
  // pass without having looked at anything.
  ASSERT_NE("", qytest::mapping_flags(h.raw_data()));
  EXPECT_FALSE(qytest::asks_for_huge_pages(h.raw_data()))
      << qytest::mapping_flags(h.raw_data());
}

TEST(HostMem, RawAssignCopiesOrZeroFillsAndRecordsType) {
  HostMem h;
  // A null source means zeros, not an error: three 2-byte elements give six zero bytes.
  h.raw_assign(nullptr, 3, DTYPE_FP16);
  EXPECT_EQ(h.mem_size(), 6u);
  EXPECT_EQ(h.size(), 3u);
  EXPECT_EQ(h.data_type(), DTYPE_FP16);
  EXPECT_THAT(bytes_of(h), ElementsAre(0, 0, 0, 0, 0, 0));

  const uint8_t src[] = {1, 2, 3, 4, 5, 6};
  h.raw_assign(src, 6, DTYPE_UINT8);
  EXPECT_THAT(bytes_of(h), ElementsAre(1, 2, 3, 4, 5, 6));
  EXPECT_EQ(h.data_type(), DTYPE_UINT8);

  // Same byte size: the bytes and the type are those of the new data.
  const float f[] = {1.0f, -2.0f};
  HostMem g;
  // Holds 8 bytes of int32, the same size as the two floats assigned next. Where alloc() would
  // keep the old type, raw_assign() must record the new one.
  g.assign_vector(std::vector<int32_t>{7, 8});
  g.raw_assign(f, 2, DTYPE_FP32);
  EXPECT_EQ(g.data_type(), DTYPE_FP32);
  EXPECT_EQ(g.at<float>(1), -2.0f);
}

// The source may lie inside the holder's own buffer. The bytes have to be copied out before that
// buffer is let go, or the shrinking calls would read freed memory.
TEST(HostMem, RawAssignFromItsOwnBuffer) {
  HostMem h;
  h.assign_vector(std::vector<int32_t>{10, 20, 30, 40});
  h.raw_assign(h.int_data() + 1, 2, DTYPE_INT32);  // shrinks: source freed after the copy
  EXPECT_THAT(h.to_vector<int32_t>(), ElementsAre(20, 30));
  h.raw_assign(h.int_data(), 2, DTYPE_INT32);  // same size, same place
  EXPECT_THAT(h.to_vector<int32_t>(), ElementsAre(20, 30));
  // Source and result overlap again, now at the last element: {20, 30} becomes {30}.
  h.raw_assign(h.int_data() + 1, 1, DTYPE_INT32);
  EXPECT_THAT(h.to_vector<int32_t>(), ElementsAre(30));
}

// The type comes from the element type of the range: float gives DTYPE_FP32 and char gives
// DTYPE_INT8. An assignment of no values leaves no buffer at all, so raw_data() is null again.
TEST(HostMem, AssignTakesTheTypeOfTheValues) {
  HostMem h;
  const std::vector<float> f = {1.5f, 2.5f};
  h.assign(f.begin(), f.end());
  EXPECT_EQ(h.data_type(), DTYPE_FP32);
  EXPECT_EQ(h.size(), 2u);
  const char c[] = {'a', 'b', 'c'};
  h.assign(c, c + 3);
  EXPECT_EQ(h.data_type(), DTYPE_INT8);
  EXPECT_EQ(h.mem_size(), 3u);
  h.assign_vector(std::vector<float>{});
  EXPECT_EQ(h.mem_size(), 0u);
  EXPECT_EQ(h.raw_data(), nullptr);
}

TEST(HostMem, ToVectorReinterpretsWholeElements) {
  HostMem h;
  const uint8_t ten[] = {1, 0, 0, 0, 2, 0, 0, 0, 0xff, 0x80};
  h.raw_assign(ten, 10, DTYPE_INT8);
  // Ten bytes hold two whole int32 values, and the last two bytes are dropped. In little-endian
  // order the first eight read as 1 and 2.
  EXPECT_THAT(h.to_vector<int32_t>(), ElementsAre(1, 2));
  EXPECT_EQ(h.to_vector<int8_t>().size(), 10u);
  EXPECT_EQ(h.to_vector<int8_t>()[9], -128);
  EXPECT_EQ(h.to_vector<uint16_t>().size(), 5u);
  // Element 4 covers bytes 8 and 9, 0xff and 0x80, which little-endian order joins to 0x80ff.
  EXPECT_EQ(h.to_vector<uint16_t>()[4], 0x80ff);
  EXPECT_EQ(h.to_vector<tpu::fp16>()[4].bits, 0x80ff);
  EXPECT_EQ(h.to_vector<tpu::bf16>().size(), 5u);
}

TEST(HostMem, SizeOfTypeWithoutElementSizeIsZero) {
  HostMem h;
  h.alloc(4, DTYPE_FP32);
  // A type without an element size is accepted as long as the count is 0, and size() then answers
  // 0.
  h.raw_assign(nullptr, 0, DTYPE_UNKNOWN);
  EXPECT_EQ(h.size(), 0u);
  HostMem g;
  g.alloc(2, DTYPE_INT32);
  g.alloc(5, DTYPE_UNKNOWN);  // zero bytes: a different size, so the type is recorded
  EXPECT_EQ(g.data_type(), DTYPE_UNKNOWN);
  EXPECT_EQ(g.size(), 0u);
}

// The recorded type and the element count play no part: four floats, four int32 and eight int16 of
// zeros are 16 equal bytes each. Three floats differ by their size alone, 12 bytes against 16.
TEST(HostMem, EqualityComparesBytesOnly) {
  HostMem a, b;
  a.raw_assign(nullptr, 4, DTYPE_FP32);
  b.raw_assign(nullptr, 4, DTYPE_INT32);
  EXPECT_TRUE(a == b);
  b.int_data()[3] = 1;
  EXPECT_FALSE(a == b);
  HostMem c;
  c.raw_assign(nullptr, 8, DTYPE_INT16);  // 16 zero bytes too
  EXPECT_TRUE(a == c);
  HostMem d;
  d.raw_assign(nullptr, 3, DTYPE_FP32);
  EXPECT_FALSE(a == d);
  EXPECT_TRUE(HostMem() == HostMem());
}

TEST(HostMem, CopiesAreDeepAndMovesTakeTheBuffer) {
  HostMem a;
  a.assign_vector(std::vector<float>{1.0f, 2.0f, 3.0f});
  HostMem b(a);
  EXPECT_NE(b.raw_data(), a.raw_data());
  EXPECT_TRUE(a == b);
  EXPECT_EQ(b.data_type(), DTYPE_FP32);
  // Written through the copy; the original must still read 1.
  b.at<float>(0) = 9.0f;
  EXPECT_EQ(a.at<float>(0), 1.0f);

  HostMem c;
  // Gives the target another size and type first, so the assignment has to replace both.
  c.raw_assign(nullptr, 7, DTYPE_INT8);
  c = a;
  EXPECT_TRUE(c == a);
  EXPECT_NE(c.raw_data(), a.raw_data());
  EXPECT_EQ(c.data_type(), DTYPE_FP32);
  // Lets c be assigned to itself. An assignment that freed its buffer before copying would lose
  // the data here.
  HostMem& same = c;
  c = same;  // self-assignment keeps the data
  EXPECT_TRUE(c == a);

  void* buffer = a.raw_data();
  HostMem m(std::move(a));
  EXPECT_EQ(m.raw_data(), buffer);
  EXPECT_EQ(m.size(), 3u);
  // A holder that was moved from is empty: no pointer and no size, so its destructor has nothing
  // to release.
  EXPECT_EQ(a.raw_data(), nullptr);
  EXPECT_EQ(a.mem_size(), 0u);
}

// After detach() the holder still points at the buffer but no longer owns it. Neither free(), a
// new alloc() nor the destructor releases it, so the test has to delete it itself.
TEST(HostMem, DetachedBufferIsNeverReleased) {
  uint8_t* buffer = nullptr;
  {
    HostMem h;
    h.assign_vector(std::vector<int32_t>{5, 6});
    buffer = static_cast<uint8_t*>(h.raw_data());
    h.detach();
    HostMem copy(h);  // a copy owns a buffer of its own
    EXPECT_NE(copy.raw_data(), h.raw_data());
    // Forgets the detached buffer without deleting it and goes back to the empty state, with type
    // DTYPE_INT32.
    h.free();
    EXPECT_EQ(h.raw_data(), nullptr);
    EXPECT_EQ(h.data_type(), DTYPE_INT32);
  }
  // Still ours after the holder is gone.
  EXPECT_EQ(reinterpret_cast<int32_t*>(buffer)[1], 6);
  // Matches the array form in which a buffer this small is allocated.
  delete[] buffer;

  HostMem h;
  h.alloc(2, DTYPE_INT32);
  uint8_t* foreign = static_cast<uint8_t*>(h.raw_data());
  h.detach();
  h.alloc(3, DTYPE_INT32);  // replaced without releasing the foreign buffer
  EXPECT_NE(static_cast<void*>(foreign), h.raw_data());
  delete[] foreign;
}

// An adopted buffer: its owner told once when the holder lets it go, its
// bytes never written by the holder's own operations.
struct Owner {
  int released = 0;
  // Static, to serve as a plain callback. The holder hands back the pointer given to adopt(),
  // which is the Owner to count on.
  static void release(void* self) { ++static_cast<Owner*>(self)->released; }
};

TEST(HostMem, AnAdoptedBufferIsReleasedOnceAndNeverWrittenByTheHolder) {
  struct Case {
    const char* what;
    // What is done to a holder that has just adopted the lent floats. Plain function pointers
    // suffice, as no step captures anything.
    void (*step)(HostMem&);
    bool still_held;  // the holder holds the buffer after the step
  };
  const Case cases[] = {
      {"free", [](HostMem& h) { h.free(); }, false},
      {"raw_assign of the same size",
       [](HostMem& h) {
         const float v[] = {9, 9, 9, 9};
         h.raw_assign(v, 4, DTYPE_FP32);
       },
       false},
      {"raw_assign from the buffer itself",
       [](HostMem& h) { h.raw_assign(h.float_data() + 2, 2, DTYPE_FP32); }, false},
      {"zeros of the same size", [](HostMem& h) { h.raw_assign(nullptr, 4, DTYPE_FP32); }, false},
      {"alloc of the same size", [](HostMem& h) { h.alloc(4, DTYPE_INT32); }, false},
      {"alloc of another size", [](HostMem& h) { h.alloc(2, DTYPE_FP32); }, false},
      {"a copy", [](HostMem& h) { HostMem copy(h); }, true},
      {"a copy assigned", [](HostMem& h) {
         HostMem copy;
         copy = h;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    float lent[4] = {1, 2, 3, 4};
    Owner owner;
    {
      HostMem h;
      h.adopt(lent, sizeof(lent), DTYPE_FP32, Owner::release, &owner);
      EXPECT_EQ(h.raw_data(), static_cast<void*>(lent));
      EXPECT_EQ(h.size(), 4u);
      c.step(h);
      // The steps that replace or drop the contents must leave the lent buffer, even at an equal
      // size, where alloc() would keep a buffer of the holder's own. Copying from the holder
      // leaves it in place.
      EXPECT_EQ(h.raw_data() == static_cast<void*>(lent), c.still_held);
      // The owner is told during the step itself, not later when the holder dies.
      EXPECT_EQ(owner.released, c.still_held ? 0 : 1);
      if (std::string(c.what) == "alloc of the same size") {
        // The contents and the recorded type stay, in a buffer of its own.
        EXPECT_EQ(h.data_type(), DTYPE_FP32);
        EXPECT_EQ(h.at<float>(3), 4.0f);
      }
      if (std::string(c.what) == "raw_assign from the buffer itself") {
        // The floats at index 2 and 3 of the lent buffer, 3 and 4, were copied out before it was
        // given back.
        EXPECT_EQ(h.at<float>(0), 3.0f);
        EXPECT_EQ(h.at<float>(1), 4.0f);
      }
    }
    // With the holder gone the count is 1 in both kinds of case: the destructor released a buffer
    // still held, and did not release a second time one that was already let go.
    EXPECT_EQ(owner.released, 1);
    EXPECT_EQ(lent[0], 1.0f);
    EXPECT_EQ(lent[3], 4.0f);
  }
  // Moved, the buffer is released once by its last holder; detached, never.
  float lent[2] = {1, 2};
  Owner owner;
  {
    HostMem h;
    h.adopt(lent, sizeof(lent), DTYPE_FP32, Owner::release, &owner);
    HostMem moved(std::move(h));
    HostMem assigned;
    // The buffer has now passed through three holders, and the two emptied ones must not release
    // it.
    assigned = std::move(moved);
    EXPECT_EQ(assigned.raw_data(), static_cast<void*>(lent));
    EXPECT_EQ(owner.released, 0);
  }
  EXPECT_EQ(owner.released, 1);
  {
    HostMem h;
    h.adopt(lent, sizeof(lent), DTYPE_FP32, Owner::release, &owner);
    h.detach();
  }
  // Still the 1 from the block before: a detached buffer is not given back, although it was
  // adopted again with the same callback.
  EXPECT_EQ(owner.released, 1);
}

// Two holders of one buffer (a host layer's table and its coefficient): the
// values stay with the other holder whatever one of them does to its own,
// and the buffer goes once, with its last holder.
TEST(HostMem, ASharedBufferStaysWithTheOtherHolder) {
  struct Case {
    const char* what;
    void (*step)(HostMem&);
  };
  const Case cases[] = {
      {"free", [](HostMem& h) { h.free(); }},
      {"raw_assign of the same size",
       [](HostMem& h) {
         const float v[] = {9, 9, 9, 9};
         h.raw_assign(v, 4, DTYPE_FP32);
       }},
      {"zeros of the same size", [](HostMem& h) { h.raw_assign(nullptr, 4, DTYPE_FP32); }},
      {"alloc of the same size, then written",
       [](HostMem& h) {
         h.alloc(4, DTYPE_FP32);
         h.float_data()[1] = 9;
       }},
      {"alloc of another size", [](HostMem& h) { h.alloc(2, DTYPE_FP32); }},
      {"a holder moved in",
       [](HostMem& h) {
         HostMem other;
         other.assign_vector(std::vector<float>{9});
         h = std::move(other);
       }},
      {"a copy assigned, then written",
       [](HostMem& h) {
         HostMem copy;
         copy = h;
         copy.float_data()[1] = 9;
       }},
  };
  for (const Case& c : cases) {
    for (const bool on_sharer : {false, true}) {
      for (const bool lent : {false, true}) {
        SCOPED_TRACE(std::string(c.what) + (on_sharer ? " by the sharer" : " by the owner") +
                     (lent ? ", lent bytes" : ", own bytes"));
        float bytes[4] = {1, 2, 3, 4};
        Owner owner;
        {
          HostMem first;
          if (lent) {
            first.adopt(bytes, sizeof(bytes), DTYPE_FP32, Owner::release, &owner);
          } else {
            first.assign_vector(std::vector<float>{1, 2, 3, 4});
          }
          HostMem second;
          // Both holders now point at the same bytes; no copy is made, in contrast to the copy
          // constructor.
          second.share(first);
          EXPECT_EQ(second.raw_data(), first.raw_data());
          EXPECT_EQ(second.data_type(), DTYPE_FP32);
          // The step works on one holder, and the other is checked. Swapping the roles shows that
          // the first holder has no special claim to the buffer.
          HostMem& stepped = on_sharer ? second : first;
          HostMem& kept = on_sharer ? first : second;
          c.step(stepped);
          EXPECT_THAT(kept.to_vector<float>(), ElementsAre(1, 2, 3, 4));
          // The owner is not told while the other holder still uses the bytes.
          EXPECT_EQ(owner.released, 0);
          // Moved, the holder still holds its share.
          HostMem moved(std::move(kept));
          EXPECT_THAT(moved.to_vector<float>(), ElementsAre(1, 2, 3, 4));
        }
        // Lent bytes are given back once, after both holders are gone. Own bytes never had this
        // Owner, so its count stays 0.
        EXPECT_EQ(owner.released, lent ? 1 : 0);
        EXPECT_THAT(std::vector<float>(bytes, bytes + 4), ElementsAre(1, 2, 3, 4));
      }
    }
  }
  // Detached, a shared buffer is nobody's to release.
  float bytes[2] = {1, 2};
  Owner owner;
  {
    HostMem first;
    first.adopt(bytes, sizeof(bytes), DTYPE_FP32, Owner::release, &owner);
    HostMem second;
    second.share(first);
    // Detaching one of the two holders also ends the duty of the other: when both are gone, the
    // callback has not run.
    first.detach();
  }
  EXPECT_EQ(owner.released, 0);
}

// Handed on (detached) by one holder, a shared buffer of a holder's own
// leaves no record of it behind once the last holder lets go; the bytes
// stay with whoever took them (the sanitized build's leak checker sees a
// record left over).
TEST(HostMem, AHandedOnSharedBufferLeavesNoRecordBehind) {
  uint8_t* taken = nullptr;
  {
    HostMem first;
    first.alloc(4, DTYPE_FP32);
    HostMem second;
    second.share(first);
    // Ownership leaves through first, yet second still points at the buffer. Its destructor must
    // not delete the bytes, or the delete at the end of the test would be the second one.
    first.detach();
    taken = static_cast<uint8_t*>(first.raw_data());
    ASSERT_EQ(second.raw_data(), taken);
  }
  // The bytes' new owner lets them go (a buffer this small is an array).
  delete[] taken;
}

// The index operator serves int32 holders only. Another type aborts the process, with a signal
// instead of the status 255 of the fatal checks below.
TEST(HostMemDeath, IndexOfNonInt32HolderAborts) {
  EXPECT_EXIT(
      {
        HostMem h;
        h.alloc(2, DTYPE_FP32);
        h[0] = 1;
      },
      KilledBySignal(SIGABRT), "dtype == DTYPE_INT32");
  HostMem h;
  h.assign_vector(std::vector<int32_t>{3, 4});
  h[1] = 7;
  EXPECT_EQ(h.int_data()[1], 7);
}

TEST(HostMemDeath, NegativeOrOverflowingCountIsFatal) {
  // The expected text is matched against the child's stderr, so the log has to go there.
  FLAGS_logtostderr = true;
  EXPECT_EXIT(
      {
        HostMem h;
        h.alloc(-1, DTYPE_INT32);
      },
      ExitedWithCode(255), "ASSERT info: host data element count -1 is negative");
  // The count times 4 bytes is 2^64, which wraps to 0 in 64 bits. Unless the count is checked
  // before the multiplication, the request would look like one for an empty buffer.
  EXPECT_EXIT(
      {
        HostMem h;
        h.raw_assign(nullptr, INT64_C(0x4000000000000000), DTYPE_FP32);
      },
      ExitedWithCode(255), "is too large");
}

// ---- tensor_param ----

TEST(TensorParam, FreshRecordHoldsCreationValues) {
  tensor_param p;
  EXPECT_EQ(p.data_type, DTYPE_UNKNOWN);
  EXPECT_EQ(p.tensor_type, QYNET_TENSOR_UNKNOWN);
  EXPECT_EQ(p.dims, 4);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(p.shape[i], 1);
    EXPECT_EQ(p.shape_dyn[i], 1);
  }
  EXPECT_EQ(p.reshape_elem_num, 0);
  EXPECT_EQ(p.elem_num_dyn, 0);
  EXPECT_EQ(p.global_mem.address, 0u);
  EXPECT_EQ(p.global_mem.size, 0u);
  EXPECT_EQ(p.global_mem.offset, 0u);
  EXPECT_EQ(p.host_mem.mem_size(), 0u);
  EXPECT_EQ(p.cpu_mem_offset, 0);
  EXPECT_EQ(p.tensor_array_param, nullptr);
  EXPECT_EQ(p.global_store_mode, STORE_MODE_1N);
  EXPECT_EQ(p.use_max_as_th, 1);
  EXPECT_EQ(p.const_flag, 0);
  EXPECT_EQ(p.local_mem_addr, -1);
  EXPECT_EQ(p.reserved_addr, -1);
  const int32_t slice[] = {p.n_idx, p.n_slice, p.d_idx, p.d_slice,
                           p.h_idx, p.h_slice, p.w_idx, p.w_slice};
  for (int32_t v : slice) EXPECT_EQ(v, 0);
  EXPECT_EQ(p.h_slice_diff, 0);
  EXPECT_EQ(p.w_slice_diff, 0);
  EXPECT_EQ(p.st_by_concatway_flag, 0);
  EXPECT_EQ(p.concat_layer_id, 0);
  EXPECT_EQ(p.broadcast_channel_flag, 0);

  EXPECT_EQ(p.N(), 1);
  EXPECT_EQ(p.C(), 1);
  EXPECT_EQ(p.H(GROUP_NORMAL), 1);
  EXPECT_EQ(p.W(GROUP_NORMAL), 1);
  EXPECT_EQ(p.toString(), "{1,1,1,1}");

  // This constructor sets the two types and leaves the other fields at the values above.
  tensor_param q(QYNET_COEFF, DTYPE_INT8);
  EXPECT_EQ(q.tensor_type, QYNET_COEFF);
  EXPECT_EQ(q.data_type, DTYPE_INT8);
  EXPECT_EQ(q.dims, 4);
  EXPECT_EQ(q.use_max_as_th, 1);
}

struct ShapeCase {
  std::vector<int> shape;
  group_type_t group;
  int n, c, h, w, d;
  const char* text;
};

// In GROUP_NORMAL the dims from the fourth on fold into W, so {2,3,4,5,6} gives H 4 and W 5 * 6 =
// 30. In GROUP_3D with more than 4 dims the third becomes D: the same shape gives D 4, H 5 and W
// 6. A dim that is not there reads as 1.
TEST(TensorParam, ShapeAccessorsPerGroupType) {
  const ShapeCase cases[] = {
      {{2, 3, 4, 5, 6}, GROUP_3D, 2, 3, 5, 6, 4, "{2,3,4,5,6}"},
      {{2, 3, 4, 5, 6}, GROUP_NORMAL, 2, 3, 4, 30, 1, "{2,3,4,5,6}"},
      {{2, 3, 4, 5}, GROUP_3D, 2, 3, 4, 5, 1, "{2,3,4,5}"},  // 3-D needs more than 4 dims
      {{7, 8, 9}, GROUP_NORMAL, 7, 8, 9, 1, 1, "{7,8,9}"},
      {{7}, GROUP_NORMAL, 7, 1, 1, 1, 1, "{7}"},
      {{}, GROUP_NORMAL, 1, 1, 1, 1, 1, "{}"},
      {{1, 2, 3, 4, 5, 6, 7}, GROUP_3D, 1, 2, 4, 5 * 6 * 7, 3, "{1,2,3,4,5,6,7}"},
  };
  for (const ShapeCase& k : cases) {
    tensor_param p;
    p.dims = static_cast<int>(k.shape.size());
    // Entries past dims keep the 1 of a fresh record.
    for (size_t i = 0; i < k.shape.size(); ++i) p.shape[i] = k.shape[i];
    SCOPED_TRACE(k.text);
    EXPECT_EQ(p.N(), k.n);
    EXPECT_EQ(p.C(), k.c);
    EXPECT_EQ(p.H(k.group), k.h);
    EXPECT_EQ(p.W(k.group), k.w);
    EXPECT_EQ(p.D(k.group), k.d);
    EXPECT_EQ(p.toString(), k.text);
  }
  // A rank of -1 prints like a scalar, and the accessors still answer 1, so neither shows that the
  // shape is unknown; dims has to be asked.
  tensor_param p;
  p.dims = -1;  // not inferred yet
  EXPECT_EQ(p.toString(), "{}");
  EXPECT_EQ(p.N(), 1);
  EXPECT_EQ(p.W(), 1);
}

// Copies differ by member: host_mem is duplicated, while tensor_array_param is a shared pointer. A
// write to the data of one copy stays there, but a change to the array state is seen by all of
// them.
TEST(TensorParam, CopyOwnsHostDataAndSharesArrayState) {
  tensor_param a(QYNET_NEURON_ARRAY, DTYPE_FP32);
  a.shape[0] = 5;
  a.host_mem.assign_vector(std::vector<float>{1.0f, 2.0f});
  a.tensor_array_param = std::make_shared<tensor_array_param_t>();
  a.tensor_array_param->tensors.resize(1);

  tensor_param b(a);
  tensor_param c;
  c = a;
  for (tensor_param* copy : {&b, &c}) {
    EXPECT_EQ(copy->shape[0], 5);
    EXPECT_EQ(copy->tensor_type, QYNET_NEURON_ARRAY);
    EXPECT_TRUE(copy->host_mem == a.host_mem);
    EXPECT_NE(copy->host_mem.raw_data(), a.host_mem.raw_data());
    EXPECT_EQ(copy->tensor_array_param, a.tensor_array_param);
  }
  b.host_mem.at<float>(0) = 7.0f;
  EXPECT_EQ(a.host_mem.at<float>(0), 1.0f);
  b.tensor_array_param->tensors.push_back(tensor_and_state());
  // One element from the resize plus the one pushed through b.
  EXPECT_EQ(a.tensor_array_param->tensors.size(), 2u);
  EXPECT_EQ(c.tensor_array_param->tensors.size(), 2u);

  tensor_param m(std::move(b));
  EXPECT_EQ(m.host_mem.at<float>(0), 7.0f);
  // The holders are a, c and m; the move took b's reference along instead of adding a fourth.
  EXPECT_EQ(m.tensor_array_param.use_count(), 3);
}

// init() resets the plain fields but leaves host_mem and tensor_array_param alone. A record that
// is reused this way still carries its old data, which the caller must clear separately if it is
// unwanted.
TEST(TensorParam, InitKeepsHostDataAndArrayState) {
  tensor_param p(QYNET_COEFF, DTYPE_INT32);
  p.dims = 2;
  p.shape[0] = 9;
  p.const_flag = 1;
  p.host_mem.assign_vector(std::vector<int32_t>{1, 2, 3});
  p.tensor_array_param = std::make_shared<tensor_array_param_t>();
  p.init();
  EXPECT_EQ(p.dims, 4);
  EXPECT_EQ(p.shape[0], 1);
  EXPECT_EQ(p.tensor_type, QYNET_TENSOR_UNKNOWN);
  EXPECT_EQ(p.const_flag, 0);
  EXPECT_EQ(p.host_mem.size(), 3u);
  EXPECT_NE(p.tensor_array_param, nullptr);
}

TEST(TensorParam, SameShapeComparesStaticShapeWithinDims) {
  tensor_param a, b;
  a.dims = b.dims = 2;
  a.shape[0] = b.shape[0] = 3;
  a.shape[1] = b.shape[1] = 4;
  a.shape[2] = 99;        // beyond dims
  b.shape_dyn[0] = 1000;  // the dynamic shape is not compared
  EXPECT_TRUE(tensor_param_has_same_shape(a, b));
  b.shape[1] = 5;
  EXPECT_FALSE(tensor_param_has_same_shape(a, b));
  b.shape[1] = 4;
  // The first two entries still agree, so the difference in dims alone decides.
  b.dims = 3;
  EXPECT_FALSE(tensor_param_has_same_shape(a, b));
}

TEST(TensorArrayParam, NewRecordsAreZero) {
  tensor_array_param_t t;
  EXPECT_EQ(t.dynamic_size, 0u);
  EXPECT_EQ(t.clear_after_read, 0u);
  EXPECT_EQ(t.elem_identical, 0u);
  EXPECT_TRUE(t.tensors.empty());
  tensor_and_state s;
  EXPECT_EQ(s.tensor, nullptr);
  EXPECT_EQ(s.source, nullptr);
  EXPECT_EQ(s.written + s.read + s.cleared + s.reserved, 0);
  EXPECT_TRUE(s.readers.empty());
}

// ---- layer_param ----

bool all_ones(uint64_t v) { return v == ~0ULL; }

TEST(LayerParam, CpuLayerRecordDefaults) {
  layer_param p(QYNET_CPU);
  // Pins the number behind the name; a kind inserted before it in the enumeration would shift it
  // and fail here.
  EXPECT_EQ(static_cast<int>(p.layer_type), 76);
  EXPECT_EQ(p.result_add, 0);
  EXPECT_EQ(p.if_relu, 0);
  EXPECT_EQ(p.relu_upper_limit, 0.0f);
  EXPECT_EQ(p.if_scale + p.if_scale_bias + p.if_batchnorm, 0);
  EXPECT_EQ(p.inplace_flag + p.imm_buffer_flag + p.if_mulshift, 0);
  EXPECT_EQ(p.mul_val + p.rshift_num, 0);
  EXPECT_EQ(p.global_buffer_size, 0u);
  EXPECT_EQ(p.global_buffer_size2, 0u);
  EXPECT_TRUE(all_ones(p.global_buffer_addr));
  EXPECT_TRUE(all_ones(p.global_buffer_addr2));
  EXPECT_TRUE(all_ones(p.arm_reserved_addr));
  EXPECT_EQ(p.qylang_flag, 0);
  EXPECT_EQ(p.layer_param_u.cpu_param.op_type, 0);
  EXPECT_EQ(p.layer_param_u.cpu_param.param, nullptr);
  EXPECT_EQ(p.layer_param_u.cpu_param.param_size, 0);
  // Walks the whole union by its bytes, which also covers members larger than cpu_param.
  const uint8_t* u = p.layer_param_u.raw;
  for (size_t i = 0; i < sizeof(p.layer_param_u); ++i) ASSERT_EQ(u[i], 0) << "union byte " << i;

  layer_param d;
  EXPECT_EQ(static_cast<int>(d.layer_type), 0);
  EXPECT_TRUE(all_ones(d.global_buffer_addr));
}

TEST(LayerParam, InitClearsEveryByteAndCopiesAreBytewise) {
  layer_param a(QYNET_CONCAT);
  a.layer_param_u.concat_param.concat_axis = 3;
  a.if_relu = 1;
  a.relu_upper_limit = 6.0f;
  a.global_buffer_addr = 0x100000000ULL;
  a.reserved_i16 = -2;
  layer_param b = a;
  // Compares the full record, padding and reserved fields included.
  EXPECT_EQ(memcmp(&a, &b, sizeof(a)), 0);
  // The concatenation axis is the first int32 of the record.
  int32_t axis;
  memcpy(&axis, &b.layer_param_u, sizeof(axis));
  EXPECT_EQ(axis, 3);

  // Works on a used record, so values left behind by the old layer would show.
  b.init();
  EXPECT_EQ(static_cast<int>(b.layer_type), 0);
  EXPECT_EQ(b.if_relu, 0);
  EXPECT_EQ(b.reserved_i16, 0);
  EXPECT_EQ(b.layer_param_u.concat_param.concat_axis, 0);
  EXPECT_TRUE(all_ones(b.global_buffer_addr));
  // Everything but the three address fields is zero, padding included.
  layer_param z;
  // Clears the three fields that start with every bit set, so that a single loop can expect zero
  // in the rest.
  z.global_buffer_addr = z.global_buffer_addr2 = z.arm_reserved_addr = 0;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&z);
  for (size_t i = 0; i < sizeof(z); ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

}  // namespace
}  // namespace qycompiler
