// Stored blobs and Coeff layers built in memory: each element type's
// fields, the values the framework loads back from them, random fills, and
// the refused types.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "jfw/blob.hpp"
#include "jfw/jfw.pb.h"
#include "qynetu/model_edit.h"

namespace {

using ::testing::ExitedWithCode;

// The integer types, 8 to 32 bits, fill int32s and leave floats empty; the fp32 row does the
// reverse. Both vectors are compared for each row, so a value stored in the wrong field fails
// twice.
struct BlobRow {
  const char* label;
  jfw::blob_data_type dtype;
  std::vector<int> shape;
  std::vector<uint8_t> bytes;   // the values as handed in
  int stored_dtype;             // BlobProto dtype
  // In the rows 0 goes with the 8-bit types, 1 with the 16-bit ones and -1 with the 32-bit ones,
  // where the field must be absent.
  int bit_width;                // -1: not set
  std::vector<int32_t> int32s;  // int32_data
  std::vector<float> floats;    // data
};

// n counts bytes, not elements: the three int16 values give sizeof(i16) = 6 bytes, in the
// machine's own byte order.
std::vector<uint8_t> bytes_of(const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b, b + n);
}

TEST(QynetuModelEdit, BlobsOfEveryElementType) {
  const int16_t i16[] = {-32768, 7, 32767};
  const uint16_t u16[] = {65535, 1};
  const int32_t i32[] = {INT32_MIN, -1, 5};
  // Chosen for their top bit: read as int32, 4294967295 (all bits set) is -1 and 2147483648 (top
  // bit alone) is INT32_MIN, which are the values the row expects.
  const uint32_t u32[] = {4294967295u, 2147483648u, 9};
  const float f32[] = {1.5f, -0.25f, 3.0e-8f, 7.0f};
  const std::vector<BlobRow> rows = {
      {"uint8 200 stays 200", jfw::DTYPE_UINT8, {3}, {200, 0, 255}, 3, 0, {200, 0, 255}, {}},
      {"int8 bits 0xC8 are -56",
       jfw::DTYPE_INT8,
       {1, 3},
       {0xC8, 0x7F, 0x80},
       2,
       0,
       {-56, 127, -128},
       {}},
      {"int16 sign-extended",
       jfw::DTYPE_INT16,
       {3},
       bytes_of(i16, sizeof(i16)),
       4,
       1,
       {-32768, 7, 32767},
       {}},
      {"uint16 zero-extended",
       jfw::DTYPE_UINT16,
       {2, 1},
       bytes_of(u16, sizeof(u16)),
       5,
       1,
       {65535, 1},
       {}},
      {"int32", jfw::DTYPE_INT32, {3}, bytes_of(i32, sizeof(i32)), 6, -1, {INT32_MIN, -1, 5}, {}},
      {"uint32 bits unchanged",
       jfw::DTYPE_UINT32,
       {3},
       bytes_of(u32, sizeof(u32)),
       7,
       -1,
       {-1, INT32_MIN, 9},
       {}},
      {"fp32 into data",
       jfw::DTYPE_FP32,
       {2, 2},
       bytes_of(f32, sizeof(f32)),
       0,
       -1,
       {},
       {1.5f, -0.25f, 3.0e-8f, 7.0f}},
      {"empty shape: one value", jfw::DTYPE_INT8, {}, {0xFF}, 2, 0, {-1}, {}},
  };
  for (const BlobRow& r : rows) {
    SCOPED_TRACE(r.label);
    jfw::LayerParameter layer;
    layer.add_blobs();  // a blob already there stays first
    // A writable copy, as the row is const; r.bytes stays untouched for the comparison after
    // loading.
    std::vector<uint8_t> data = r.bytes;
    qynetu::append_one_blob_to_a_layer(layer, r.shape, r.dtype, 3, data.data());
    ASSERT_EQ(layer.blobs_size(), 2);
    const jfw::BlobProto& b = layer.blobs(1);
    // Dims are widened to int64_t so both vectors have one type. For the empty shape both are
    // empty, yet one value is stored, since a product of no dims is 1.
    EXPECT_EQ(std::vector<int64_t>(b.shape().dim().begin(), b.shape().dim().end()),
              std::vector<int64_t>(r.shape.begin(), r.shape.end()));
    EXPECT_EQ(b.right_shift_num(), 3);
    EXPECT_EQ(static_cast<int>(b.dtype()), r.stored_dtype);
    // Presence is checked apart from the value, because an unset field would still read as its
    // default.
    EXPECT_EQ(b.has_bit_width(), r.bit_width >= 0);
    if (r.bit_width >= 0) {
      EXPECT_EQ(static_cast<int>(b.bit_width()), r.bit_width);
    }
    EXPECT_EQ(std::vector<int32_t>(b.int32_data().begin(), b.int32_data().end()), r.int32s);
    // Floats are compared exactly, so 3.0e-8f has to come through without rounding.
    EXPECT_EQ(std::vector<float>(b.data().begin(), b.data().end()), r.floats);
    // The framework loads the same values back.
    jfw::Blob<float> loaded;
    loaded.FromProto(b);
    EXPECT_EQ(loaded.get_blob_dtype(), r.dtype);
    EXPECT_EQ(loaded.rshiftNum(), 3);
    // Compares raw bytes, so narrowing is covered too: uint16 65535 is stored as the int32 65535
    // and must load back as the two bytes FF FF.
    EXPECT_EQ(bytes_of(loaded.cpu_data<char>(), r.bytes.size()), r.bytes);
  }
}

// Without data the values are drawn from the type's range, from seed 0, so
// two blobs of a type agree.
TEST(QynetuModelEdit, RandomBlobsSpanTheTypeRange) {
  struct Range {
    jfw::blob_data_type dtype;
    // Both ends are inclusive.
    int64_t lo, hi;
  };
  const Range ranges[] = {{jfw::DTYPE_INT8, -128, 127},
                          {jfw::DTYPE_UINT8, 0, 255},
                          {jfw::DTYPE_INT16, -32768, 32767},
                          {jfw::DTYPE_UINT16, 0, 65535}};
  for (const Range& r : ranges) {
    SCOPED_TRACE(static_cast<int>(r.dtype));
    jfw::LayerParameter layer;
    // The null pointer asks for random values. Filling the same layer twice shows that the second
    // call starts its draws afresh instead of carrying on from the first.
    qynetu::append_one_blob_to_a_layer(layer, {40, 25}, r.dtype, 0, nullptr);
    qynetu::append_one_blob_to_a_layer(layer, {40, 25}, r.dtype, 0, nullptr);
    const auto& v = layer.blobs(0).int32_data();
    // 40 * 25 values; the sample size also matters for the spread checked below.
    ASSERT_EQ(v.size(), 1000);
    EXPECT_EQ(std::vector<int32_t>(v.begin(), v.end()),
              std::vector<int32_t>(layer.blobs(1).int32_data().begin(),
                                   layer.blobs(1).int32_data().end()));
    // Starting from reversed limits lets the first value replace both.
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (int32_t x : v) lo = std::min<int64_t>(lo, x), hi = std::max<int64_t>(hi, x);
    EXPECT_GE(lo, r.lo);
    EXPECT_LE(hi, r.hi);
    // A thousand draws reach both ends of the range's outer quarters.
    EXPECT_LT(lo, r.lo + (r.hi - r.lo) / 4);
    // For int8 the quarter is 255 / 4 = 63, so the smallest draw must lie below -65 and the
    // largest above 64.
    EXPECT_GT(hi, r.hi - (r.hi - r.lo) / 4);
  }
  jfw::LayerParameter layer;
  qynetu::append_one_blob_to_a_layer(layer, {8}, jfw::DTYPE_FP32, 0, nullptr);
  ASSERT_EQ(layer.blobs(0).data_size(), 8);
  for (float f : layer.blobs(0).data()) EXPECT_TRUE(f >= -1.0f && f <= 1.0f) << f;
}

// Half-precision blobs have no stored form here (numbers outside the
// enumeration are not passed: the sanitizer build refuses such values).
TEST(QynetuModelEdit, HalfBlobsAreFatal) {
  jfw::LayerParameter layer;
  EXPECT_EXIT(qynetu::append_one_blob_to_a_layer(layer, {2}, jfw::DTYPE_FP16, 0, nullptr),
              ExitedWithCode(255), "unsupported data type: 1");
}

// A Coeff layer: one constant blob with shift 0, produced as its top, the
// signedness of its type in its flags.
TEST(QynetuModelEdit, CoeffLayers) {
  struct Row {
    // The three flags are set per row because a field that is present but false (INT16) differs
    // from one that is absent (FP32).
    jfw::blob_data_type dtype;
    bool has_relu, relu, is_float;
  };
  const Row rows[] = {{jfw::DTYPE_UINT8, true, true, false},
                      {jfw::DTYPE_INT16, true, false, false},
                      {jfw::DTYPE_FP32, false, false, true}};
  jfw::NetParameter net;
  for (const Row& r : rows) {
    // Taken before the append, so it is the new layer's index. The id passed in is id + 4, which
    // keeps index and id apart: the first layer sits at 0 with id 4.
    const int id = net.layer_size();
    qynetu::append_one_coeff_layer(&net, "c" + std::to_string(id), id + 4, "t" + std::to_string(id),
                                   {2, 3}, r.dtype, nullptr);
    const jfw::LayerParameter& l = net.layer(id);
    SCOPED_TRACE(l.name());
    EXPECT_EQ(l.type(), "Coeff");
    EXPECT_EQ(l.id(), id + 4);
    EXPECT_EQ(l.phase(), jfw::TEST);
    EXPECT_EQ(l.bottom_size(), 0);
    ASSERT_EQ(l.top_size(), 1);
    EXPECT_EQ(l.top(0), "t" + std::to_string(id));
    ASSERT_EQ(l.input_is_blob_size(), 1);
    EXPECT_TRUE(l.input_is_blob(0));
    EXPECT_EQ(l.has_followedbyrelu(), r.has_relu);
    EXPECT_EQ(l.followedbyrelu(), r.relu);
    EXPECT_EQ(l.output_is_float(), r.is_float);
    EXPECT_EQ(std::vector<int64_t>(l.coeff_param().shape().dim().begin(),
                                   l.coeff_param().shape().dim().end()),
              (std::vector<int64_t>{2, 3}));
    ASSERT_EQ(l.blobs_size(), 1);
    // The two sides are different enums with matching numbers, hence the casts.
    EXPECT_EQ(static_cast<int>(l.blobs(0).dtype()), static_cast<int>(r.dtype));
    EXPECT_EQ(l.blobs(0).right_shift_num(), 0);
    // 2 * 3 values, in int32_data for the integer rows and in data for FP32; the sum covers both.
    EXPECT_EQ(l.blobs(0).int32_data_size() + l.blobs(0).data_size(), 6);
  }
}

}  // namespace
