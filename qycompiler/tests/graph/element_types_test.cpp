// Element types, tensor kinds, their strings and the host-data conversion
// matrix.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "qycompiler_convert.h"
#include "qycompiler_core.h"

using namespace qycompiler;

namespace {

// Checks the length and name tables of the element types and the class predicates of the tensor
// kinds, then drives convert_host_data on small buffers. The conversion tests need no real graph:
// FakeEdge offers the members the engine uses and owns a FakeHostMem with the raw bytes. Each one
// fills an edge through set, converts it in place, and reads the bytes back with to_vector in the
// type it expects.
TEST(ElementTypes, DataTypeTable) {
  struct Row {
    int v;
    int len;
    const char* name;
  };
  // The last three rows fix the behaviour off the table: -1 has a name but length 0, while 9 and
  // -7 give length 0 and an empty name instead of aborting.
  const Row rows[] = {{0, 4, "F32"}, {1, 2, "F16"}, {2, 1, "I8"},  {3, 1, "U8"},
                      {4, 2, "I16"}, {5, 2, "U16"}, {6, 4, "I32"}, {7, 4, "U32"},
                      {8, 2, "BF16"}, {-1, 0, "UNKNOWN"}, {9, 0, ""}, {-7, 0, ""}};
  for (const auto& r : rows) {
    EXPECT_EQ(get_type_len(static_cast<DATA_TYPE_T>(r.v)), r.len) << r.v;
    EXPECT_EQ(get_data_type_string(static_cast<DATA_TYPE_T>(r.v)), r.name) << r.v;
  }
}

TEST(ElementTypes, TensorKindTable) {
  struct Row {
    int v;
    const char* s;
    bool neuron, coeff, non_const, forbid;
  };
  // The classes don't simply follow each other: NC is a neuron but not non-const, CN and CF are
  // coefficients that may still be split, and S, A, F, CC and X belong to no class.
  const Row rows[] = {
      {0, "N", 1, 0, 1, 0},   {1, "C", 0, 1, 0, 1},    {2, "CN", 0, 1, 0, 0},
      {3, "CF", 0, 1, 0, 0},  {4, "CW", 0, 1, 0, 1},   {5, "NF", 1, 0, 1, 0},
      {6, "NC", 1, 0, 0, 0},  {7, "S", 0, 0, 0, 0},    {8, "CPU", 1, 0, 1, 0},
      {9, "A", 0, 0, 0, 0},   {10, "F", 0, 0, 0, 0},   {11, "N3", 1, 0, 1, 0},
      {12, "CC", 0, 0, 0, 0}, {13, "CA", 0, 1, 0, 1},  {-1, "X", 0, 0, 0, 0},
      {14, "", 0, 0, 0, 0},
  };
  for (const auto& r : rows) {
    auto t = static_cast<TENSOR_TYPE_T>(r.v);
    EXPECT_EQ(get_tensor_type_short_string(t), r.s) << r.v;
    EXPECT_EQ(is_NEURON(t), r.neuron) << r.v;
    EXPECT_EQ(is_COEFF(t), r.coeff) << r.v;
    EXPECT_EQ(is_NEURON_NON_CONST(t), r.non_const) << r.v;
    EXPECT_EQ(is_forbid_split(t), r.forbid) << r.v;
  }
}

TEST(ElementTypes, StoreModeAndShapeStrings) {
  EXPECT_EQ(get_tensor_store_mode_short_string(0), "1N");
  EXPECT_EQ(get_tensor_store_mode_short_string(1), "2N");
  EXPECT_EQ(get_tensor_store_mode_short_string(2), "4N");
  EXPECT_EQ(get_tensor_store_mode_short_string(7), "7?");
  EXPECT_EQ(get_tensor_store_mode_short_string(-1), "-1?");
  EXPECT_EQ(get_tensor_shape_string({1, 3, 224}, "[", "]"), "[1,3,224]");
  EXPECT_EQ(get_tensor_shape_string({}, "<", ">"), "<>");
}

// Just enough of a host buffer and a graph tensor for the conversion engine.
struct FakeHostMem {
  std::vector<unsigned char> bytes;
  DATA_TYPE_T dtype = DTYPE_INT32;
  const void* last_buffer = nullptr;
  template <typename T>
  std::vector<T> to_vector() const {
    std::vector<T> v(bytes.size() / sizeof(T));
    // An empty vector may hand out a null data(), which memcpy must not get even for zero bytes.
    if (!v.empty()) memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
    return v;
  }
  void alloc(size_t count, DATA_TYPE_T t) {
    size_t size = count * get_type_len(t);
    // The same byte size returns early and keeps both bytes and dtype: 3 floats turned into 3
    // int32 ask for 12 bytes again. Otherwise the 0xAB fill makes an element nobody wrote read as
    // 0xABABABAB, not as a plausible zero.
    if (size == bytes.size()) return;
    dtype = t;
    bytes.assign(size, 0xAB);
  }
  void* raw_data() { return bytes.empty() ? nullptr : bytes.data(); }
};

struct FakeEdge {
  struct {
    FakeHostMem host_mem;
  } param;
  int elem_num = 0;
  DATA_TYPE_T data_type = DTYPE_UNKNOWN;
  int get_elem_num() const { return elem_num; }
  DATA_TYPE_T get_data_type() const { return data_type; }
  void set_data_type(DATA_TYPE_T t) { data_type = t; }
  // T only gives the storage width and t the meaning, so the caller must pair them; half floats go
  // in as uint16_t bit patterns.
  template <typename T>
  void set(const std::vector<T>& v, DATA_TYPE_T t) {
    param.host_mem.bytes.resize(v.size() * sizeof(T));
    memcpy(param.host_mem.bytes.data(), v.data(), param.host_mem.bytes.size());
    param.host_mem.dtype = t;
    data_type = t;
    elem_num = static_cast<int>(v.size());
  }
};

TEST(HostDataConversion, Int32ToFloatRoundsToNearestEven) {
  FakeEdge e;
  // 16777217 lies halfway between the floats 16777216 and 16777218; the tie goes to the even
  // significand, 16777216.
  e.set<int32_t>({1, (1 << 24) + 1, -3}, DTYPE_INT32);
  convert_host_data(&e, DTYPE_FP32);
  EXPECT_EQ(e.get_data_type(), DTYPE_FP32);
  EXPECT_EQ(e.param.host_mem.to_vector<float>(), (std::vector<float>{1.0f, 16777216.0f, -3.0f}));
}

TEST(HostDataConversion, HalfToFloatWidensBuffer) {
  FakeEdge e;
  // 0x3C00 has exponent field 15, equal to the bias, so it is 1.0; 0xC000 has the sign bit and
  // field 16, so -2.0. The 4 bytes must grow to 8.
  e.set<uint16_t>({0x3C00, 0xC000}, DTYPE_FP16);
  convert_host_data(&e, DTYPE_FP32);
  EXPECT_EQ(e.param.host_mem.bytes.size(), 8u);
  EXPECT_EQ(e.param.host_mem.to_vector<float>(), (std::vector<float>{1.0f, -2.0f}));

  FakeEdge b;
  // A BF16 is the upper half of a float: 0x3F80 widens to 0x3F800000, 1.0, and 0x7F80 to
  // 0x7F800000, infinity.
  b.set<uint16_t>({0x3F80, 0x7F80}, DTYPE_BFP16);
  convert_host_data(&b, DTYPE_FP32);
  EXPECT_EQ(b.param.host_mem.to_vector<float>(), (std::vector<float>{1.0f, INFINITY}));
}

// One value, 1.5 or a type's own 2, taken through every ordered pair of the
// nine element types: the result always has n elements of the new type.
TEST(HostDataConversion, EveryPairGivesNewTypeAndCount) {
  const DATA_TYPE_T all[] = {DTYPE_FP32,  DTYPE_FP16,  DTYPE_INT8,   DTYPE_UINT8, DTYPE_INT16,
                             DTYPE_UINT16, DTYPE_INT32, DTYPE_UINT32, DTYPE_BFP16};
  for (auto src : all) {
    for (auto dst : all) {
      FakeEdge e;
      // All three survive every type: 100 is below the int8 limit of 127 and needs 7 significant
      // bits, within the 8 of BF16.
      e.set<float>({2.0f, 0.0f, 100.0f}, DTYPE_FP32);
      convert_host_data(&e, src);  // fp32 -> src, exact for these values
      convert_host_data(&e, dst);
      ASSERT_EQ(e.get_data_type(), dst);
      ASSERT_EQ(e.param.host_mem.bytes.size(), 3u * get_type_len(dst));
      convert_host_data(&e, DTYPE_FP32);
      EXPECT_EQ(e.param.host_mem.to_vector<float>(), (std::vector<float>{2.0f, 0.0f, 100.0f}))
          << get_data_type_string(src) << "->" << get_data_type_string(dst);
    }
  }
}

TEST(HostDataConversion, IntegerDestinationsSaturate) {
  struct Case {
    float in;
    DATA_TYPE_T dst;
    int64_t want;
  };
  // Out-of-range values clamp to the nearest limit, ties go to even (2.5 to 2, 3.5 to 4), and NaN
  // becomes 0.
  const Case cases[] = {{300.7f, DTYPE_INT8, 127},      {-300.0f, DTYPE_INT8, -128},
                        {-5.0f, DTYPE_UINT8, 0},        {2.5f, DTYPE_INT16, 2},
                        {3.5f, DTYPE_INT16, 4},         {1e10f, DTYPE_INT32, 2147483647},
                        {-1.0f, DTYPE_UINT32, 0},       {70000.0f, DTYPE_UINT16, 65535},
                        {NAN, DTYPE_INT32, 0}};
  for (const auto& c : cases) {
    FakeEdge e;
    e.set<float>({c.in}, DTYPE_FP32);
    convert_host_data(&e, c.dst);
    int64_t got = 0;
    switch (c.dst) {
      case DTYPE_INT8: got = e.param.host_mem.to_vector<int8_t>()[0]; break;
      case DTYPE_UINT8: got = e.param.host_mem.to_vector<uint8_t>()[0]; break;
      case DTYPE_INT16: got = e.param.host_mem.to_vector<int16_t>()[0]; break;
      case DTYPE_UINT16: got = e.param.host_mem.to_vector<uint16_t>()[0]; break;
      case DTYPE_INT32: got = e.param.host_mem.to_vector<int32_t>()[0]; break;
      case DTYPE_UINT32: got = e.param.host_mem.to_vector<uint32_t>()[0]; break;
      default: break;
    }
    EXPECT_EQ(got, c.want) << c.in << " -> " << get_data_type_string(c.dst);
  }
  FakeEdge big;
  big.set<uint32_t>({4000000000u}, DTYPE_UINT32);
  // Between integers the value must clamp too; copying the bits would give -294967296.
  convert_host_data(&big, DTYPE_INT32);
  EXPECT_EQ(big.param.host_mem.to_vector<int32_t>()[0], 2147483647);
}

TEST(HostDataConversion, ShortBufferNeverOverruns) {
  FakeEdge e;
  e.set<float>({7.0f}, DTYPE_FP32);
  e.elem_num = 3;  // shape says three, buffer holds one
  // The element count decides the result size, 12 bytes here, and the two elements without source
  // data become zero.
  convert_host_data(&e, DTYPE_INT32);
  EXPECT_EQ(e.param.host_mem.to_vector<int32_t>(), (std::vector<int32_t>{7, 0, 0}));
}

TEST(HostDataConversionDeath, UnknownTypesAreFatal) {
  FakeEdge e;
  e.set<float>({1.0f}, DTYPE_FP32);
  // The exit happens in a child process, so e is still intact for the second check, where the
  // source type is the unknown one.
  EXPECT_EXIT(convert_host_data(&e, static_cast<DATA_TYPE_T>(9)), ::testing::ExitedWithCode(255),
              "ASSERT info: none.");
  e.data_type = DTYPE_UNKNOWN;
  EXPECT_EXIT(convert_host_data(&e, DTYPE_FP32), ::testing::ExitedWithCode(255), "ASSERT info: none.");
}

}  // namespace
