// The selection, lookup, generator and small element-wise operators on the
// host against independent oracles (selection_oracle.py: torch.nonzero,
// torch.masked_select, numpy.take, numpy.tile, numpy.roll, numpy.clip,
// torchvision.ops.nms, ...), the cases settled by hand, and the layers they
// leave in the core compiler's graph.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "half_types.h"
#include "layer_dump_core.h"
#include "layers/qycompiler_cpu_layer_type.h"
#include "numerics_oracle.h"
#include "ops_test_util.h"
#include "qycpu_params.h"
#include "qylang.h"

using namespace qylang;

namespace {

// One oracle case: its op name and its integer fields.
struct OracleCase {
  // Text after the first space of an "op" line. cases_of compares it whole with the name a test
  // asks for.
  std::string op;
  // Each other line of the case, keyed by its first word. A key that comes twice in one case keeps
  // its last value.
  std::map<std::string, std::vector<long long>> f;
  // at() throws on a field the oracle did not write, so a misspelt key stops the test instead of
  // reading as an empty list.
  const std::vector<long long>& operator[](const std::string& k) const { return f.at(k); }
  // Reads a single-value field. It throws when the list is empty, and values must fit an int.
  int one(const std::string& k) const { return static_cast<int>(f.at(k).at(0)); }
  std::vector<int> shape(const std::string& k) const {
    return std::vector<int>(f.at(k).begin(), f.at(k).end());
  }
};

// Runs the oracle script at most once per process. The result and the failure text are function
// statics, so every test shares them and the returned reference stays valid. An empty directory
// means that the oracle could not run, which ORACLE_CASES turns into a skip with the text from
// why.
const std::string& oracle_dir(std::string* why) {
  static std::string failure;
  // Must come after failure: this initializer passes its address, so the string has to exist
  // first.
  static const std::string dir = qyoracle::run_cached(
      {QY_TEST_PYTHON, std::string(QY_TEST_SOURCE_DIR) + "/tests/selection_oracle.py", "",
       std::string(QY_BINARY_DIR) + "/python_fixtures", "qylang_selection_",
       "numpy, torch, torchvision", "the selection oracle wrote no \"ok\""},
      &failure);
  // Set on every call, not just the first, so each skipped test can report the same reason. A null
  // why is allowed.
  if (why) *why = failure;
  return dir;
}

// The oracle's cases of one op; skips the test when the oracle cannot run.
#define ORACLE_CASES(var, name)                                \
  std::vector<OracleCase> var;                                 \
  {                                                            \
    std::string why_;                                          \
    const std::string& dir_ = oracle_dir(&why_);               \
    if (dir_.empty()) GTEST_SKIP() << why_;                    \
    var = cases_of(dir_ + "/cases.txt", name);                 \
    ASSERT_FALSE(var.empty()) << "no oracle case of " << name; \
  }

// Parses the whole case file, then keeps the cases of one op in file order. A line "op where"
// opens a case, and a following "shape 2 3" stores {2, 3} under "shape" in it.
std::vector<OracleCase> cases_of(const std::string& path, const std::string& op) {
  std::vector<OracleCase> all;
  for (const std::string& line : numtest::read_lines(path)) {
    if (line.empty()) continue;
    const size_t sp = line.find(' ');
    const std::string key = line.substr(0, sp);
    // A key with nothing after it gets an empty rest. Without the npos check, sp + 1 would wrap to
    // 0 and substr would return the key itself as its values.
    const std::string rest = sp == std::string::npos ? "" : line.substr(sp + 1);
    if (key == "op") {
      all.push_back({rest, {}});
    } else {
      // Fields belong to the case opened last, so the file has to start with an "op" line; back()
      // on an empty vector is undefined.
      all.back().f[key] = numtest::ints_of(rest);
    }
  }
  std::vector<OracleCase> out;
  for (const OracleCase& c : all) {
    if (c.op == op) out.push_back(c);
  }
  return out;
}

// Element bit patterns of a tensor as non-negative integers of its width.
std::vector<long long> bits_of(const Tensor& t) {
  // Comparing bit patterns instead of values lets NaN equal itself and tells -0.0 from 0.0, which
  // a float comparison would not.
  std::vector<long long> out;
  const unsigned char* d = static_cast<const unsigned char*>(t.get_memdata()->data());
  const int w = Tensor::get_dtype_size(t.get_dtype());
  for (int64 i = 0; i < t.count(); ++i) {
    // Cleared first because memcpy fills only the low w bytes on a little-endian host. An INT8 of
    // -1 therefore reads as 255, with no sign extension.
    unsigned long long v = 0;
    memcpy(&v, d + i * w, static_cast<size_t>(w));
    out.push_back(static_cast<long long>(v));
  }
  return out;
}

// The inverse of bits_of: writes the low bytes of each integer as one element. For an 8-bit type,
// -1 and 255 both store 0xFF, so the oracle may write either form.
void set_bits(Tensor& t, const std::vector<long long>& v) {
  // A fatal assertion needs a function returning void, and it leaves only this helper: the calling
  // test goes on, with the failure already recorded.
  ASSERT_EQ(static_cast<size_t>(t.count()), v.size());
  unsigned char* d = static_cast<unsigned char*>(t.get_memdata()->data());
  const int w = Tensor::get_dtype_size(t.get_dtype());
  for (size_t i = 0; i < v.size(); ++i) {
    const unsigned long long b = static_cast<unsigned long long>(v[i]);
    memcpy(d + i * static_cast<size_t>(w), &b, static_cast<size_t>(w));
  }
}

// Bit patterns of the oracle, taken in an element width (signed values
// written by numpy come as negative numbers).
std::vector<long long> width_bits(const std::vector<long long>& v, int width) {
  std::vector<long long> out;
  // Width 1 gives 0xFF, so a -1 from numpy becomes 255, the form bits_of returns. Width 2 gives
  // 0xFFFF. The general formula holds for widths below 8, since a shift by 64 bits is undefined.
  const unsigned long long mask = width == 4 ? 0xFFFFFFFFull : (1ull << (8 * width)) - 1;
  for (long long x : v)
    out.push_back(static_cast<long long>(static_cast<unsigned long long>(x) & mask));
  return out;
}

// Restores the default chip after a test that names another one.
struct ChipName {
  // The name holds for the guard's scope. The destructor also runs when an ASSERT or a skip leaves
  // the test early, so the chip can't leak into the next test.
  explicit ChipName(const char* name) { IRBuilder::set_chip_name(name); }
  // Goes back to the fixed default, not to the name set before, so one guard should not be nested
  // inside another.
  ~ChipName() { IRBuilder::set_chip_name("QY7104"); }
};

class SelectionOps : public opstest::HostOps {};

TEST_F(SelectionOps, WhereMatchesTorchNonzero) {
  ORACLE_CASES(cases, "where");
  for (const OracleCase& c : cases) {
    Tensor x("x", FLOAT32, c.shape("shape")), y("y", INT32);
    set_bits(x, c["x"]);
    where(x, y);
    // Each row of the result holds one index per axis of the input, so the second dimension is the
    // input's rank.
    const int n = static_cast<int>(c["shape"].size());
    EXPECT_EQ(y.shape(), (std::vector<int>{c.one("rows"), n}));
    EXPECT_EQ(bits_of(y), width_bits(c["want"], 4)) << x.shape_string();
    // The next case declares new tensors under the same names, so the record of built tensors is
    // emptied after each one.
    IRBuilder::clear_built_tensors();
  }
}

TEST_F(SelectionOps, MaskedSelectMatchesTorch) {
  ORACLE_CASES(cases, "masked_select");
  for (const OracleCase& c : cases) {
    // Types come from the oracle as numbers and are cast straight to DataType, so the script and
    // the enum must agree on their numbering. The other tests that read a type field depend on
    // this too.
    const DataType dt = static_cast<DataType>(c.one("dtype"));
    Tensor data("d", dt, c.shape("dshape")),
        mask("m", static_cast<DataType>(c.one("mtype")), c.shape("mshape")), y("y", dt);
    set_bits(data, c["data"]);
    set_bits(mask, c["mask"]);
    masked_select(data, mask, y);
    // The number of selected elements is known only from the oracle's list. Its length also gives
    // the expected shape, which is one-dimensional whatever the rank of the data.
    const std::vector<long long> want = width_bits(c["want"], Tensor::get_dtype_size(dt));
    EXPECT_EQ(y.shape(), (std::vector<int>{static_cast<int>(want.size())}));
    EXPECT_EQ(bits_of(y), want) << data.shape_string() << " mask " << mask.shape_string();
    IRBuilder::clear_built_tensors();
  }
}

TEST_F(SelectionOps, IndexSelectMatchesNumpyTake) {
  ORACLE_CASES(cases, "index_select");
  for (const OracleCase& c : cases) {
    const DataType dt = static_cast<DataType>(c.one("dtype"));
    Tensor x("x", dt, c.shape("shape")), y("y", dt);
    Tensor index("i", INT32, static_cast<int>(c["index"].size()));
    set_bits(x, c["data"]);
    set_bits(index, c["index"]);
    index_select(x, c.one("dim"), index, y);
    EXPECT_EQ(bits_of(y), width_bits(c["want"], Tensor::get_dtype_size(dt))) << x.shape_string();
    IRBuilder::clear_built_tensors();
  }
}

TEST_F(SelectionOps, BroadcastMatchesNumpyTile) {
  ORACLE_CASES(cases, "broadcast");
  for (const OracleCase& c : cases) {
    const DataType dt = static_cast<DataType>(c.one("dtype"));
    Tensor x("x", dt, c.shape("shape")), y("y", dt);
    set_bits(x, c["data"]);
    broadcast(x, y, c.shape("times"));
    // Checked apart from the bits, because the same elements in the same order would pass under a
    // wrong shape.
    EXPECT_EQ(y.shape(), c.shape("oshape"));
    EXPECT_EQ(bits_of(y), width_bits(c["want"], Tensor::get_dtype_size(dt))) << x.shape_string();
    IRBuilder::clear_built_tensors();
  }
}

TEST_F(SelectionOps, LutMatchesNumpyIndexing) {
  ORACLE_CASES(cases, "lut");
  for (const OracleCase& c : cases) {
    const DataType tt = static_cast<DataType>(c.one("ttype"));
    Tensor x("x", static_cast<DataType>(c.one("itype")), c.shape("shape"));
    // 256 entries give every pattern of an 8-bit index its own entry. The output takes the table's
    // element type, not that of the index.
    Tensor table("t", tt, COEFF_TENSOR, std::vector<int>{256}), y("y", tt);
    set_bits(x, c["index"]);
    set_bits(table, c["table"]);
    lut(x, table, y);
    EXPECT_EQ(y.shape(), x.shape());
    EXPECT_EQ(bits_of(y), width_bits(c["want"], Tensor::get_dtype_size(tt)));
    IRBuilder::clear_built_tensors();
  }
}

TEST_F(SelectionOps, FpRoundingIsHalfAwayFromZero) {
  ORACLE_CASES(cases, "round");
  // Only the first "round" case is read, so every value to be tested has to be in that one list.
  const OracleCase& c = cases[0];
  Tensor x("x", FLOAT32, static_cast<int>(c["x"].size())), y("y", FLOAT32);
  set_bits(x, c["x"]);
  std::vector<const Tensor*> in{&x};
  std::vector<Tensor*> out{&y};
  FpRoundingBuilder(in, out).build();
  // The oracle's list is compared without width_bits, so it must hold the patterns as non-negative
  // integers; a negative number would never match bits_of.
  EXPECT_EQ(bits_of(y), c["want"]);
  // Infinities and NaN pass through.
  Tensor s("s", FLOAT32, 3), t("t", FLOAT32);
  opstest::fill<float>(s, {INFINITY, -INFINITY, NAN});
  std::vector<const Tensor*> in2{&s};
  std::vector<Tensor*> out2{&t};
  FpRoundingBuilder(in2, out2).build();
  const std::vector<float> v = opstest::values<float>(t);
  EXPECT_EQ(v[0], INFINITY);
  EXPECT_EQ(v[1], -INFINITY);
  // NaN differs from every value, itself included, so it can't be checked with EXPECT_EQ like the
  // infinities.
  EXPECT_TRUE(std::isnan(v[2]));
}

TEST_F(SelectionOps, SequenceGenMatchesArange) {
  ORACLE_CASES(cases, "sequence_gen");
  for (const OracleCase& c : cases) {
    const std::vector<int> shape = c.shape("shape");
    // The first operand carries the wanted shape as its data: for a 2x3 output it is a one-axis
    // tensor of two elements, 2 and 3.
    Tensor s("s", INT32, static_cast<int>(shape.size())), y("y", INT32), z("z", FLOAT32);
    opstest::fill<int32>(s, shape);
    sequence_gen(s, y);
    EXPECT_EQ(y.shape(), shape);
    EXPECT_EQ(bits_of(y), c["want"]);
    // The same shape tensor is used for a second call with a FLOAT32 output, so the record of the
    // INT32 run is dropped first.
    IRBuilder::clear_built_tensors();
    sequence_gen(s, z);
    const std::vector<float> f = opstest::values<float>(z);
    // Fatal, because the loop below indexes both lists by the length of the first.
    ASSERT_EQ(f.size(), c["want"].size());
    for (size_t i = 0; i < f.size(); ++i) EXPECT_EQ(f[i], static_cast<float>(c["want"][i]));
    IRBuilder::clear_built_tensors();
  }
}

TEST_F(SelectionOps, ChannelShiftsMatchRollOrAZeroFilledShift) {
  ORACLE_CASES(cases, "shift");
  // Indexed by the oracle's "kind", so the order is part of the file format: 0 lshift, 1 rshift, 2
  // clshift, 3 crshift.
  const std::function<void(const Tensor&, Tensor&, int, int)> ops[] = {lshift, rshift, clshift,
                                                                       crshift};
  for (const OracleCase& c : cases) {
    const DataType dt = static_cast<DataType>(c.one("dtype"));
    Tensor x("x", dt, c.shape("shape")), y("y", dt);
    set_bits(x, c["data"]);
    ops[c.one("kind")](x, y, c.one("num"), 1);
    EXPECT_EQ(bits_of(y), width_bits(c["want"], Tensor::get_dtype_size(dt)))
        << "kind " << c.one("kind") << " by " << c.one("num") << " of " << x.shape_string();
    IRBuilder::clear_built_tensors();
  }
}

// Moved, never converted: FLOAT16 2.5 and UINT32 values from 2^31 up stay.
TEST_F(SelectionOps, ChannelShiftsMoveEveryTypeBitForBit) {
  Tensor h("h", FLOAT16, 1, 3), hy("hy", FLOAT16);
  // The NaN carries a payload bit, which a trip through another float type could lose. Reading the
  // elements as uint16 makes the comparison exact.
  opstest::fill<uint16>(h, {0x4100, 0x3C00, 0x7E01});  // 2.5, 1.0, a NaN
  // The circular shift by one brings the last channel to the front: {2.5, 1.0, NaN} becomes {NaN,
  // 2.5, 1.0}.
  crshift(h, hy, 1, 1);
  EXPECT_EQ(opstest::values<uint16>(hy), (std::vector<uint16>{0x7E01, 0x4100, 0x3C00}));
  Tensor u("u", UINT32, 1, 2), uy("uy", UINT32);
  opstest::fill<uint32>(u, {4000000000u, 2147483648u});
  // The plain shift drops the first channel and fills the freed place with 0. Both inputs are at
  // or above 2^31, so a detour through int32 would turn them negative.
  lshift(u, uy, 1, 1);
  EXPECT_EQ(opstest::values<uint32>(uy), (std::vector<uint32>{2147483648u, 0}));
  // A 1-D input has no channel axis and is copied.
  Tensor v("v", INT8, 3), vy("vy", INT8);
  opstest::fill<int8>(v, {1, -2, 3});
  rshift(v, vy, 1, 1);
  EXPECT_EQ(opstest::values<int8>(vy), (std::vector<int8>{1, -2, 3}));
}

TEST_F(SelectionOps, ClampMatchesNumpyClip) {
  ORACLE_CASES(cases, "clamp");
  for (const OracleCase& c : cases) {
    const DataType dt = static_cast<DataType>(c.one("dtype"));
    // The shape is fixed here and not read from the case, so the oracle has to supply exactly 21
    // elements; set_bits fails on any other number.
    Tensor x("x", dt, 3, 7), y("y", dt);
    set_bits(x, c["data"]);
    // Bounds are stored in two ways. For FLOAT32 and FLOAT16 the field is the bit pattern of a
    // 32-bit float, so 0x40C00000 stands for 6.0 even when the tensor is FLOAT16. For the other
    // types it is the value itself.
    const auto bound = [&](long long v) {
      return dt == FLOAT32 || dt == FLOAT16
                 ? Scalar(numtest::float_of_bits(static_cast<uint32_t>(v)), dt)
                 : Scalar(v, dt);
    };
    clamp(x, bound(c["lo"][0]), bound(c["hi"][0]), y);
    EXPECT_EQ(bits_of(y), width_bits(c["want"], Tensor::get_dtype_size(dt))) << dtype_name(dt);
    IRBuilder::clear_built_tensors();
  }
}

TEST_F(SelectionOps, ClampCasesSettledByHand) {
  Tensor x("x", FLOAT32, 4), y("y", FLOAT32);
  opstest::fill<float>(x, {-2.0f, 0.5f, 7.0f, NAN});
  clamp(x, Scalar(0.0, FLOAT32), Scalar(6.0, FLOAT32), y);
  const std::vector<float> v = opstest::values<float>(y);
  // Only the first three elements are compared as a list. With the NaN included the two vectors
  // could never be equal.
  EXPECT_EQ(std::vector<float>(v.begin(), v.begin() + 3), (std::vector<float>{0.0f, 0.5f, 6.0f}));
  EXPECT_TRUE(std::isnan(v[3]));
  // BF16 computes in bf16: bounds rounded to bf16, comparisons widened.
  Tensor b("b", BF16, 3), by("by", BF16);
  opstest::fill<uint16>(b, {bf16(-2.0f).get_bits(), bf16(0.5f).get_bits(), bf16(7.0f).get_bits()});
  clamp(b, Scalar(0.0, BF16), Scalar(6.0, BF16), by);
  EXPECT_EQ(
      opstest::values<uint16>(by),
      (std::vector<uint16>{bf16(0.0f).get_bits(), bf16(0.5f).get_bits(), bf16(6.0f).get_bits()}));
  // Unsigned comparisons.
  Tensor u("u", UINT32, 1), uy("uy", UINT32);
  // Read as int32 this value would be -294967296, and a signed clamp would give the lower bound 0
  // instead of the upper bound 3000000000.
  opstest::fill<uint32>(u, {4000000000u});
  clamp(u, Scalar(0, UINT32), Scalar(3000000000ll, UINT32), uy);
  EXPECT_EQ(opstest::values<uint32>(uy), std::vector<uint32>{3000000000u});
}

TEST_F(SelectionOps, BitwiseMatchesNumpy) {
  ORACLE_CASES(cases, "bitwise");
  // Set before the loop because the cases may use types that the default chip refuses, UINT32
  // among them.
  ChipName chip("QY7104X");
  const std::function<void(const Tensor&, const Tensor&, Tensor&)> ops[] = {bit_and, bit_or,
                                                                            bit_xor};
  for (const OracleCase& c : cases) {
    const DataType dt = static_cast<DataType>(c.one("dtype"));
    Tensor a("a", dt, c.shape("ashape")), b("b", dt, c.shape("bshape")), y("y", dt);
    set_bits(a, c["a"]);
    set_bits(b, c["b"]);
    // Relies on the and, or and xor enumerators being consecutive and in the order of the array.
    // The graph test prints 7 for bit_and and 9 for bit_xors, so a kind of 9 picks ops[2],
    // bit_xor.
    ops[c.one("kind") - BITWISE_AND](a, b, y);
    EXPECT_EQ(bits_of(y), width_bits(c["want"], Tensor::get_dtype_size(dt)))
        << dtype_name(dt) << " op " << c.one("kind");
    IRBuilder::clear_built_tensors();
  }
}

TEST_F(SelectionOps, BitwiseCasesSettledByHand) {
  Tensor a("a", INT32, 1), b("b", INT32, 1), y0("y0", INT32), y1("y1", INT32), y2("y2", INT32);
  // 12 is 1100 and 10 is 1010 in binary, so the results are 1000 (8), 1110 (14) and 0110 (6).
  opstest::fill<int32>(a, {12});
  opstest::fill<int32>(b, {10});
  bit_and(a, b, y0);
  bit_or(a, b, y1);
  bit_xor(a, b, y2);
  EXPECT_EQ(opstest::values<int32>(y0), std::vector<int32>{8});
  EXPECT_EQ(opstest::values<int32>(y1), std::vector<int32>{14});
  EXPECT_EQ(opstest::values<int32>(y2), std::vector<int32>{6});
  Tensor c("c", INT8, 2), cy("cy", INT8), cz("cz", INT8);
  // With the scalar 15 (0x0F), 0xFF gives 15 and 5 stays 5. With -16 (0xF0), exclusive-or turns
  // 0xFF into 0x0F, which is 15, and 0x05 into 0xF5, which is -11.
  opstest::fill<int8>(c, {-1, 5});
  bit_ands(c, Scalar(15, INT8), cy);
  EXPECT_EQ(opstest::values<int8>(cy), (std::vector<int8>{15, 5}));
  bit_xors(c, Scalar(-16, INT8), cz);
  EXPECT_EQ(opstest::values<int8>(cz), (std::vector<int8>{15, -11}));
  // Named only at this point, so the INT32 and INT8 cases above run on the default chip. The guard
  // then lasts to the end of the test.
  ChipName chip("QY7104X");
  // UINT32 in uint32; floats by their bit patterns.
  Tensor u("u", UINT32, 1), uy("uy", UINT32);
  opstest::fill<uint32>(u, {0xF0000005u});
  bit_ands(u, Scalar(0x80000003ll, UINT32), uy);
  EXPECT_EQ(opstest::values<uint32>(uy), std::vector<uint32>{0x80000001u});
  Tensor f("f", FLOAT32, 1), g("g", FLOAT32, 1), fy("fy", FLOAT32);
  opstest::fill<float>(f, {1.4f});
  opstest::fill<float>(g, {3.0f});
  bit_and(f, g, fy);
  EXPECT_EQ(numtest::bits_of_float(opstest::values<float>(fy)[0]),
            numtest::bits_of_float(1.4f) & numtest::bits_of_float(3.0f));
  Tensor h("h", FLOAT16, 1), hy("hy", FLOAT16);
  opstest::fill<uint16>(h, {0x3E00});  // 1.5
  // FLOAT16 -0.0 has only its sign bit set, 0x8000, so the or turns 1.5 into -1.5: 0x3E00 becomes
  // 0xBE00.
  bit_ors(h, Scalar(-0.0, FLOAT16), hy);
  EXPECT_EQ(opstest::values<uint16>(hy), std::vector<uint16>{0xBE00});
}

// UINT32 is a QY7104X type: the default chip refuses it.
TEST_F(SelectionOps, BitwiseOfUint32NeedsTheQy7104x) {
  // Runs in a child because the refusal ends the process. When the type is accepted the body
  // prints 5 & 3, which is 1; when it is refused the printf is never reached.
  const auto body = [] {
    Tensor a("a", UINT32, 1), b("b", UINT32, 1), y("y", UINT32);
    opstest::fill<uint32>(a, {5});
    opstest::fill<uint32>(b, {3});
    bit_and(a, b, y);
    printf("%u\n", opstest::values<uint32>(y)[0]);
  };
  const qytest::ChildRun refused = qytest::run_child(body);
  EXPECT_EQ(refused.status, 255);
  EXPECT_EQ(qytest::report_line(refused.out),
            qytest::error_prefix() + "bitwise only supports INT32/INT16/UINT16/INT8/UINT8\n");
  // The chip name is set inside the child, so it disappears with it and needs no ChipName guard.
  const qytest::ChildRun run = qytest::run_child([&] {
    IRBuilder::set_chip_name("QY7104X");
    body();
  });
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, "1\n");
}

TEST_F(SelectionOps, NmsMatchesTorchvision) {
  ORACLE_CASES(cases, "nms");
  for (const OracleCase& c : cases) {
    const int n = c.one("n");
    Tensor boxes("b", FLOAT32, n, 4), scores("s", FLOAT32, n), y("y", INT32), z("z", FLOAT32);
    set_bits(boxes, c["boxes"]);
    set_bits(scores, c["scores"]);
    // The threshold travels as a float's bit pattern, so the oracle and the operator compare with
    // exactly the same number and no decimal rounding can change a borderline box.
    const float thr = numtest::float_of_bits(static_cast<uint32_t>(c["thr"][0]));
    nms(boxes, scores, Scalar(thr, FLOAT32), y, false);
    EXPECT_EQ(bits_of(y), c["want"]) << n << " boxes, threshold " << thr;
    IRBuilder::clear_built_tensors();
    // The threshold is read by value, whatever the scalar's type; stable
    // changes nothing on the host.
    nms(boxes, scores, Scalar(static_cast<double>(thr), DOUBLE), z, true);
    // With a FLOAT32 output the kept indices come back as floats, so the expected integers are
    // converted before comparing.
    const std::vector<float> f = opstest::values<float>(z);
    ASSERT_EQ(f.size(), c["want"].size());
    for (size_t i = 0; i < f.size(); ++i) EXPECT_EQ(f[i], static_cast<float>(c["want"][i]));
    IRBuilder::clear_built_tensors();
  }
}

// Four boxes: 1 and 2 are kept, 0 and 3 overlap box 1.
void four_boxes(Tensor& boxes, Tensor& scores) {
  // Boxes 0 and 1 are the same square with the corners given in opposite order, so their IoU is 1.
  // Box 3 covers 81 of its 100 units, an IoU of 0.81. Box 2 is apart from the rest.
  opstest::fill<float>(boxes, {0, 0, 10, 10, 10, 10, 0, 0, 20, 20, 30, 30, 1, 1, 10, 10});
  opstest::fill<float>(scores, {0.5f, 0.9f, 0.8f, 0.3f});
}

TEST_F(SelectionOps, NmsCasesSettledByHand) {
  Tensor boxes("b", FLOAT32, 4, 4), scores("s", FLOAT32, 4), y("y", INT32);
  four_boxes(boxes, scores);
  nms(boxes, scores, Scalar(0.5, FLOAT32), y, false);
  EXPECT_EQ(y.shape(), std::vector<int>{2});
  EXPECT_EQ(opstest::values<int32>(y), (std::vector<int32>{1, 2}));
  // IoU exactly 0.5 is kept; 0.49 drops the second box.
  Tensor b2("b2", FLOAT32, 2, 4), s2("s2", FLOAT32, 2), k0("k0", INT32), k1("k1", INT32);
  // The second box is the lower half of the first: the intersection is 50 and the union 100, so
  // the IoU is exactly 0.5. A box is dropped only when its IoU is above the threshold, not when it
  // equals it.
  opstest::fill<float>(b2, {0, 0, 10, 10, 0, 0, 10, 5});
  opstest::fill<float>(s2, {0.9f, 0.8f});
  nms(b2, s2, Scalar(0.5, FLOAT32), k0, false);
  EXPECT_EQ(opstest::values<int32>(k0), (std::vector<int32>{0, 1}));
  nms(b2, s2, Scalar(0.49, FLOAT32), k1, false);
  EXPECT_EQ(opstest::values<int32>(k1), std::vector<int32>{0});
  // Scores at or below -1 never enter.
  Tensor s3("s3", FLOAT32, 2), k2("k2", INT32);
  opstest::fill<float>(s3, {-1.0f, -2.0f});
  nms(b2, s3, Scalar(0.5, FLOAT32), k2, false);
  // Nothing kept still gives a one-axis tensor, with no elements.
  EXPECT_EQ(k2.shape(), std::vector<int>{0});
}

// The host CPU-operator library's NMS, which a compiled network runs, takes
// a box as any two opposite corners as the language does: box 1 is box 0's
// [1, 10] square given from its far corner (IoU 0.81), box 2 the whole of
// box 0 with its x corners swapped (IoU 1). Settled by hand.
TEST(HostCpuNms, OrdersTheCornersOfEachBox) {
  // RTLD_NOLOAD returns a handle only if the library is already in the process, so this exercises
  // the copy the program runs with and never loads another. It still takes a reference, which the
  // dlclose below gives back.
  void* lib = dlopen("libqycpu.so", RTLD_NOW | RTLD_NOLOAD);
  // Fatal, because dlsym on a null handle would search the global scope instead of failing.
  ASSERT_NE(lib, nullptr) << dlerror();
  using init_t = void* (*)();
  using process_t = void (*)(void*, int, void*, int, const std::vector<float*>&,
                             const std::vector<std::vector<int>>&, std::vector<float*>&,
                             const std::vector<std::vector<int>>&);
  using uninit_t = void (*)(void*);
  // dlsym gives untyped addresses, so nothing checks these signatures. The aliases above have to
  // be kept in step with the library's exported functions.
  auto init = reinterpret_cast<init_t>(dlsym(lib, "qycpu_init"));
  auto process = reinterpret_cast<process_t>(dlsym(lib, "qycpu_process"));
  auto uninit = reinterpret_cast<uninit_t>(dlsym(lib, "qycpu_uninit"));
  ASSERT_TRUE(init != nullptr && process != nullptr && uninit != nullptr);
  std::vector<float> boxes{0, 0, 10, 10, 10, 10, 1, 1, 10, 0, 0, 10, 20, 20, 30, 30};
  std::vector<float> scores{0.9f, 0.8f, 0.7f, 0.6f};
  ::cpu_nms p{0.5f, -1.0f, 4};
  // Filled with 7, which is neither a valid index of four boxes nor the -1 expected in the tail,
  // so a slot the library left alone would show.
  std::vector<int32_t> kept(4, 7);
  // The interface passes every buffer as float*, although this one receives int32 indices. It has
  // room for all four boxes, since any number of them may be kept.
  std::vector<float*> outs{reinterpret_cast<float*>(kept.data())};
  void* handle = init();
  process(handle, CPU_NMS, &p, sizeof(p), {boxes.data(), scores.data()}, {{4, 4}, {4}}, outs,
          {{4}});
  uninit(handle);
  // Box 0 drops boxes 1 and 2, and box 3 overlaps nothing. The library pads the unused slots with
  // -1, where the language's own operator below cuts its output to two elements.
  EXPECT_EQ(kept, (std::vector<int32_t>{0, 3, -1, -1}));
  dlclose(lib);
  // The language's own host result.
  set_mode(COMPUTE_CPU);
  // This is a plain TEST without the suite's fixture, so it sets the host mode and clears the
  // built tensors itself, both before and after.
  IRBuilder::clear_built_tensors();
  Tensor b("b", FLOAT32, 4, 4), s("s", FLOAT32, 4), y("y", INT32);
  opstest::fill(b, boxes);
  opstest::fill(s, scores);
  nms(b, s, Scalar(0.5, FLOAT32), y, false);
  EXPECT_EQ(opstest::values<int32>(y), (std::vector<int32>{0, 3}));
  IRBuilder::clear_built_tensors();
}

TEST_F(SelectionOps, SelectComparesIntoTheCondition) {
  for (const auto& [type, want] :
       std::vector<std::pair<SelectType, std::vector<float>>>{{GREATER_THAN, {-1, 20, -3}},
                                                              {GREATER_EQUAL, {-1, 20, 30}},
                                                              {UNKNOWN_SELECT_OP, {-1, 20, 30}}}) {
    // A one-element constant serves every position. The third element of a equals it, which is the
    // only place where GREATER_THAN and GREATER_EQUAL differ: -3 against 30. UNKNOWN_SELECT_OP
    // gives the same result as GREATER_EQUAL.
    Tensor a("a", FLOAT32, 3), b("b", FLOAT32, COEFF_TENSOR, std::vector<int>{1}),
        c("c", FLOAT32, 3), d("d", FLOAT32, 3), o("o", FLOAT32);
    opstest::fill<float>(a, {1, 5, 3});
    opstest::fill<float>(b, {3.0f});
    opstest::fill<float>(c, {10, 20, 30});
    opstest::fill<float>(d, {-1, -2, -3});
    select(a, b, c, d, o, type);
    EXPECT_EQ(opstest::values<float>(o), want) << type;
    IRBuilder::clear_built_tensors();
    // A constant first operand turns the comparison round: 3 > b.
    Tensor e("e", FLOAT32, 3), p("p", FLOAT32);
    opstest::fill<float>(e, {1, 5, 3});
    select(b, e, c, d, p, type);
    // 3 > {1, 5, 3} is true, false, false and gives {10, -2, -3}. With >= the last position is
    // true as well and takes 30 from c.
    const std::vector<float> turned =
        type == GREATER_THAN ? std::vector<float>{10, -2, -3} : std::vector<float>{10, -2, 30};
    EXPECT_EQ(opstest::values<float>(p), turned) << type;
    IRBuilder::clear_built_tensors();
  }
}

// Operands align from the leading axis; size-1 axes and one-element
// constants serve every position.
TEST_F(SelectionOps, ConditionSelectAlignsFromTheLeadingAxis) {
  struct Case {
    std::vector<int> cond, then_shape, else_shape;
    // Makes the else operand a coefficient tensor filled with 9, so that its elements stand out
    // from the negated indices used otherwise.
    bool else_const;
    std::vector<float> want;
    std::vector<int> out_shape;
  };
  // Anything that does not equal zero picks the then operand. That includes 2 and NaN, while -0.0
  // counts as zero and picks the else operand.
  const std::vector<float> cond6 = {1, 0, 2, 0, NAN, -0.0f};
  // In the third case the then operand has one row {0, 1, 2} that serves both rows, so position
  // (1, 1) gets 1. In the fourth it has one column {0, 1}, so that position gets 1 and all of row
  // 0 reads 0. Each output has the condition's shape, even where an operand has another shape or
  // more elements.
  const std::vector<Case> cases = {
      {{2, 3}, {2, 3}, {2, 3}, false, {0, -1, 2, -3, 4, -5}, {2, 3}},
      {{2, 3}, {2, 3}, {1, 1}, true, {0, 9, 2, 9, 4, 9}, {2, 3}},
      {{2, 3}, {1, 3}, {2, 3}, false, {0, -1, 2, -3, 1, -5}, {2, 3}},
      {{2, 3}, {2, 1}, {2, 3}, false, {0, -1, 0, -3, 1, -5}, {2, 3}},
      {{6}, {2, 3}, {6}, false, {0, -1, 2, -3, 4, -5}, {6}},
      {{2, 3}, {2, 3}, {3, 3}, false, {0, -1, 2, -3, 4, -5}, {2, 3}},
      {{2, 3}, {2, 3}, {1}, true, {0, 9, 2, 9, 4, 9}, {2, 3}},
  };
  for (const Case& c : cases) {
    Tensor cond("c", FLOAT32, c.cond), a("a", FLOAT32, c.then_shape), o("o", FLOAT32);
    Tensor b("b", FLOAT32, c.else_const ? COEFF_TENSOR : DATA_TENSOR, c.else_shape);
    opstest::fill<float>(cond, cond6);
    std::vector<float> av(static_cast<size_t>(a.count())), bv(static_cast<size_t>(b.count()));
    // Each element is its own index, negated in the else operand, so a result shows both which
    // operand it came from and which position was read.
    for (size_t i = 0; i < av.size(); ++i) av[i] = static_cast<float>(i);
    for (size_t i = 0; i < bv.size(); ++i) bv[i] = c.else_const ? 9.0f : -static_cast<float>(i);
    opstest::fill<float>(a, av);
    opstest::fill<float>(b, bv);
    condition_select(cond, a, b, o);
    EXPECT_EQ(o.shape(), c.out_shape);
    EXPECT_EQ(opstest::values<float>(o), c.want) << a.shape_string() << " / " << b.shape_string();
    IRBuilder::clear_built_tensors();
  }
  // The condition's row 0 serves both rows.
  Tensor cond("c", INT8, 1, 3), a("a", INT8, 2, 3), b("b", INT8, 2, 3), o("o", INT8);
  // The single condition row {1, 0, 1} applies to each data row, giving {1, -2, 3} and {4, -5, 6}.
  opstest::fill<int8>(cond, {1, 0, 1});
  opstest::fill<int8>(a, {1, 2, 3, 4, 5, 6});
  opstest::fill<int8>(b, {-1, -2, -3, -4, -5, -6});
  condition_select(cond, a, b, o);
  EXPECT_EQ(opstest::values<int8>(o), (std::vector<int8>{1, -2, 3, 4, -5, 6}));
}

TEST_F(SelectionOps, FillAndNumberLikeGiveTheScalarInEveryType) {
  struct Row {
    DataType out;
    long long bits;  // 1.5 as the element, or 1 for the integer types
  };
  // Integer outputs expect 1 from 1.5, so the conversion cuts the fraction; rounding to nearest
  // would give 2.
  const std::vector<Row> rows = {
      {FLOAT32, 0x3FC00000}, {FLOAT16, 0x3E00}, {BF16, 0x3FC0}, {INT8, 1}, {UINT8, 1}, {INT16, 1},
      {UINT16, 1},           {INT32, 1},        {UINT32, 1}};
  for (const Row& r : rows) {
    for (const DataType st : {FLOAT32, DOUBLE}) {
      // The reference tensor is never filled: it lends only its shape, and the output keeps its
      // own type. Its 2x2 shape accounts for the four elements expected below.
      Tensor y("y", r.out), like("l", INT8, 2, 2), z("z", r.out);
      fill({2, 3}, Scalar(1.5, st), y);
      EXPECT_EQ(y.shape(), (std::vector<int>{2, 3}));
      EXPECT_EQ(bits_of(y), std::vector<long long>(6, r.bits)) << dtype_name(r.out);
      number_like(like, Scalar(1.5, st), z);
      EXPECT_EQ(bits_of(z), std::vector<long long>(4, r.bits)) << dtype_name(r.out);
      IRBuilder::clear_built_tensors();
    }
  }
  // Converted by value and saturated to the output's type.
  Tensor a("a", INT8), b("b", UINT16), c("c", FLOAT32), d("d", INT8), l("l", INT32, 2);
  // Wrapping instead of saturating would give 44 here, and 65529 for the -7 in the UINT16 output
  // below.
  fill({2}, Scalar(300, INT32), a);
  fill({2}, Scalar(-7, INT32), b);
  fill({1}, Scalar(7, INT32), c);
  number_like(l, Scalar(-1, INT8), d);
  EXPECT_EQ(opstest::values<int8>(a), (std::vector<int8>{127, 127}));
  EXPECT_EQ(opstest::values<uint16>(b), (std::vector<uint16>{0, 0}));
  EXPECT_EQ(opstest::values<float>(c), std::vector<float>{7.0f});
  EXPECT_EQ(opstest::values<int8>(d), (std::vector<int8>{-1, -1}));
}

TEST_F(SelectionOps, DataDependentOutputsCutTheirHostShape) {
  Tensor x("x", FLOAT32, 2, 3), y("y", INT32);
  opstest::fill<float>(x, {0, 0, 0, 0, 0, 0});
  where(x, y);
  // No rows, but the second dimension still holds the input's rank.
  EXPECT_EQ(y.shape(), (std::vector<int>{0, 2}));
  // Without axes: one element.
  Tensor s("s", FLOAT32, std::vector<int>{}), sy("sy", INT32);
  opstest::fill<float>(s, {2.0f});
  where(s, sy);
  // The one element is nonzero and gives a row, but without axes that row has no index to hold.
  EXPECT_EQ(sy.shape(), (std::vector<int>{1, 0}));
  // An empty input has no row and divides by nothing.
  Tensor e("e", FLOAT32, std::vector<int>{2, 0, 3}), ey("ey", INT32);
  where(e, ey);
  EXPECT_EQ(ey.shape(), (std::vector<int>{0, 3}));
  // An all-zero mask selects nothing; every position keeps {N}.
  Tensor d("d", INT16, 2, 3), m("m", UINT8, 3), o("o", INT16), all("all", UINT8, 3),
      o2("o2", INT16);
  // The three mask elements line up with the last axis of the 2x3 data, so each one decides for a
  // whole column.
  opstest::fill<int16>(d, {1, 2, 3, 4, 5, 6});
  opstest::fill<uint8>(m, {0, 0, 0});
  masked_select(d, m, o);
  EXPECT_EQ(o.shape(), std::vector<int>{0});
  // Any nonzero mask value selects, not just 1.
  opstest::fill<uint8>(all, {1, 2, 3});
  masked_select(d, all, o2);
  EXPECT_EQ(o2.shape(), std::vector<int>{6});
  EXPECT_EQ(opstest::values<int16>(o2), (std::vector<int16>{1, 2, 3, 4, 5, 6}));
}

// ---- the layers in the core compiler's graph

std::string shape_of(const qycompiler::tensor_param& tp) {
  // A tensor whose dims is 0 prints as "()", the form the generator test expects for y.
  std::string s = "(";
  for (int i = 0; i < tp.dims; ++i) s += (i > 0 ? "," : "") + std::to_string(tp.shape[i]);
  return s + ")";
}

std::string tensors_of(const std::vector<qycompiler::GraphEdge*>& edges) {
  std::string s;
  // Every name brings its own leading space, so a layer without inputs prints ": ->" with nothing
  // between, as the coefficient layer does.
  for (const qycompiler::GraphEdge* t : edges) s += " " + t->get_name() + shape_of(t->get_param());
  return s;
}

// One line per layer: "<kind> <number>[ parameters]: <inputs> -> <outputs>".
void print_layers() {
  for (const auto& kv :
       qytest::net_graph_of(qylang::p_qycompiler)->get_basic_graph()->get_layers()) {
    const qycompiler::GraphNode* n = kv.second;
    const qycompiler::layer_param& p = n->get_param();
    const int kind = static_cast<int>(p.layer_type);
    const char* name = qycompiler::get_layer_type_enum_name(kind);
    // Both the name and the number are printed, so a renumbered layer type changes the text. A
    // number without a name prints "?", as a null must not reach %s.
    printf("%s %d", name ? name : "?", kind);
    const auto& u = p.layer_param_u;
    // Only the parameter member that matches the layer type is read.
    switch (p.layer_type) {
      case qycompiler::QYNET_CONST_BINARY:
        printf(" op %d constant %g", u.const_binary_param.binary_op,
               static_cast<double>(u.const_binary_param.b_value));
        break;
      case qycompiler::QYNET_MASKED_SELECT:
        printf(" bcast_from_begin %d", u.masked_select_param.bcast_from_begin);
        break;
      case qycompiler::QYNET_CPU:
        printf(" op_type %d", static_cast<int>(u.cpu_param.op_type));
        break;
      case qycompiler::QYNET_NMS:
        printf(" iou %g", static_cast<double>(u.nms_param.iou_threshold));
        break;
      case qycompiler::QYNET_INDEX_SELECT:
        printf(" dim %d index_is_coeff %d index_num %d", u.index_select_param.dim,
               u.index_select_param.index_is_coeff, u.index_select_param.index_num);
        break;
      case qycompiler::QYNET_ROUND:
        printf(" mode %d", u.round_param.round_mode);
        break;
      case qycompiler::QYNET_TILE:
        printf(" const %d tiles %d %d", u.tile_param.coeff_is_fixed, u.tile_param.tile_coeff[0],
               u.tile_param.tile_coeff[1]);
        break;
      case qycompiler::QYNET_CHSHIFT:
        printf(" dir %d num %d", u.chshift_param.shift_dir, u.chshift_param.shift_num);
        break;
      case qycompiler::QYNET_BITWISE:
        printf(" op %d const %d value %d", u.bitwise_param.bitwise_op, u.bitwise_param.if_const,
               u.bitwise_param.b_value);
        break;
      case qycompiler::QYNET_DTYPE_CONVERT:
        printf(" %d -> %d", u.dtype_convert_param.dtype_i, u.dtype_convert_param.dtype_o);
        break;
      // Layers without a case, such as QYNET_WHERE or QYNET_SELECT, print just their kind and
      // their tensors.
      default:
        break;
    }
    printf(":%s ->%s\n", tensors_of(n->get_input_tensors()).c_str(),
           tensors_of(n->get_output_tensors()).c_str());
  }
}

// Builds a graph in a child process and returns what the child printed. The core's global graph
// therefore starts new for each call, and a body may add printf lines of its own, which come
// before the layers.
std::string graph_of(QyLangMode mode, const std::function<void()>& body,
                     const char* chip = "QY7104X") {
  opstest::TracedChild child;
  const qytest::ChildRun run = child.run(
      [&] {
        // The order matters: init sets the mode and the chip that the operators in body work
        // under, and the layers can be printed only once body has added them.
        init(mode, chip, "o");
        body();
        print_layers();
      },
      /*forward=*/true);
  // Not fatal, because an ASSERT can't be used in a function that returns a value. The text is
  // returned even after a failure, so the caller's comparison shows it too.
  EXPECT_EQ(run.status, 0) << run.out;
  return run.out;
}

TEST(SelectionGraph, ClampIsAMaximumThenAMinimum) {
  EXPECT_EQ(graph_of(COMPILE_TPU,
                     [] {
                       Tensor x("x", FLOAT32, 1, 2, 2), y("y", FLOAT32), h("h", FLOAT16, 2),
                           g("g", FLOAT16);
                       // One call leaves two layers joined by an intermediate tensor named "temp_"
                       // plus the output's name. The lower bound is applied first, so with crossed
                       // bounds the upper one would win.
                       clamp(x, Scalar(0.0, FLOAT32), Scalar(6.0, FLOAT32), y);
                       // 16-bit bounds reach the core with their float value.
                       clamp(h, Scalar(-1.5, FLOAT16), Scalar(2.5, FLOAT16), g);
                     }),
            "QYNET_CONST_BINARY 45 op 4 constant 0: x(1,2,2) -> temp_y(1,2,2)\n"
            "QYNET_CONST_BINARY 45 op 10000 constant 6: temp_y(1,2,2) -> y(1,2,2)\n"
            "QYNET_CONST_BINARY 45 op 4 constant -1.5: h(2) -> temp_g(2)\n"
            "QYNET_CONST_BINARY 45 op 10000 constant 2.5: temp_g(2) -> g(2)\n");
}

// The bounds are described as "min_"/"max_" and the input's name; a FLOAT16
// bound as FLOAT32 with its float value.
TEST(SelectionGraph, ClampBoundsReachTheCoreByValue) {
  opstest::TracedChild child;
  const qytest::ChildRun run = child.run([] {
    init(COMPILE_TPU, "QY7104X", "o");
    Tensor h("h", FLOAT16, 2), g("g", FLOAT16);
    clamp(h, Scalar(-1.5, FLOAT16), Scalar(2.5, FLOAT16), g);
  });
  ASSERT_EQ(run.status, 0) << run.out;
  const std::vector<std::string> calls = child.calls("add_const_binary_layer_unified");
  // Fatal, because both entries are indexed below.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_NE(calls[0].find(R"({"name":"min_h","shape":[],"dim":1,"is_coeff":0,"data":"present",)"
                          R"("scale":1,"rshift_num":0,"data_type":0})"),
            std::string::npos)
      << calls[0];
  EXPECT_NE(calls[0].find(R"("name":"temp_g")"), std::string::npos) << calls[0];
  EXPECT_NE(calls[0].find(R"("0000c0bf"]})"), std::string::npos) << calls[0];
  EXPECT_NE(calls[1].find(R"("name":"max_h")"), std::string::npos) << calls[1];
  EXPECT_NE(calls[1].find(R"("00002040"]})"), std::string::npos) << calls[1];
}

TEST(SelectionGraph, SelectComparesThenSelects) {
  EXPECT_EQ(graph_of(COMPILE_TPU,
                     [] {
                       Tensor a("a", FLOAT32, 3),
                           b("b", FLOAT32, COEFF_TENSOR, std::vector<int>{1}), c("c", FLOAT32, 3),
                           d("d", FLOAT32, 3), o("o", FLOAT32);
                       // Has to be filled before select is called: its value becomes the constant
                       // of the comparison layer, and b itself does not appear as an input in the
                       // graph.
                       opstest::fill<float>(b, {3.0f});
                       select(a, b, c, d, o, GREATER_THAN);
                     }),
            "QYNET_CONST_BINARY 45 op 10001 constant 3: a(3) -> condition_o(3)\n"
            "QYNET_SELECT 42: condition_o(3) c(3) d(3) -> o(3)\n");
}

// Data-dependent outputs: the graph declares the upper bound, the host
// shape holds the real count.
TEST(SelectionGraph, DataDependentOutputsDeclareTheUpperBound) {
  // BOTH runs the host result and builds the graph. The mask {0, 1, 1} keeps two of three columns
  // in two rows, so the host holds 4 elements while the graph declares all 6. The second input has
  // two nonzero elements, so the host holds 2 rows against a declared 6.
  EXPECT_EQ(graph_of(BOTH,
                     [] {
                       Tensor d("d", FLOAT32, 2, 3), m("m", UINT8, 3), o("o", FLOAT32);
                       opstest::fill<float>(d, {1, 2, 3, 4, 5, 6});
                       opstest::fill<uint8>(m, {0, 1, 1});
                       masked_select(d, m, o);
                       printf("host %s\n", o.shape_string().c_str());
                       Tensor x("x", FLOAT32, 2, 3), w("w", INT32);
                       opstest::fill<float>(x, {0, 1, 0, 2, 0, 0});
                       where(x, w);
                       printf("host %s\n", w.shape_string().c_str());
                     }),
            "host 4 (4)\nhost 2 2 (4)\n"
            "QYNET_MASKED_SELECT 112 bcast_from_begin 0: d(2,3) m(3) -> o(6)\n"
            "QYNET_WHERE 110: x(2,3) -> w(6,2)\n");
}

TEST(SelectionGraph, NmsOnTheChipOrTheHost) {
  const auto boxes = [](Tensor& b, Tensor& s) { four_boxes(b, s); };
  EXPECT_EQ(graph_of(COMPILE_TPU,
                     [&] {
                       Tensor b("b", FLOAT32, 4, 4), s("s", FLOAT32, 4), k("k", INT32);
                       boxes(b, s);
                       nms(b, s, Scalar(0.5, FLOAT32), k, false);
                     }),
            "QYNET_NMS 116 iou 0.5: b(4,4) s(4) -> k(4)\n");
  // With stable set the operator goes to the host CPU layer and not to the chip's NMS. That layer
  // yields INT32 indices, so a FLOAT32 output needs an intermediate tensor and a conversion layer.
  // The declared length stays 4, one slot per box.
  EXPECT_EQ(graph_of(COMPILE_TPU,
                     [&] {
                       Tensor b("b", FLOAT32, 4, 4), s("s", FLOAT32, 4), k("k", FLOAT32);
                       boxes(b, s);
                       nms(b, s, Scalar(0.5, FLOAT32), k, true);
                     }),
            "QYNET_CPU 76 op_type 10: b(4,4) s(4) -> k_INT32(4)\n"
            "QYNET_DTYPE_CONVERT 79 6 -> 0: k_INT32(4) -> k(4)\n");
}

TEST(SelectionGraph, GeneratorLayers) {
  EXPECT_EQ(graph_of(COMPILE_TPU,
                     [] {
                       Tensor y("y", INT32), z("z", FLOAT32);
                       fill({2, 3}, Scalar(7, INT32), y);
                       fill({2, 3}, Scalar(1.5, FLOAT32), z);
                       // Marking the tensors as outputs adds the two QYNET_OUTPUT layers at the
                       // end of the expected text.
                       add_output("y");
                       add_output("z");
                     }),
            "QYNET_SHAPE_CONST 54: y_in(2,3) -> y()\nQYNET_COEFF_LAYER 66: -> z(2,3)\n"
            "QYNET_OUTPUT 52: y() -> y@out()\nQYNET_OUTPUT 52: z(2,3) -> z@out()\n");
}

TEST(SelectionGraph, LookupRoundingTileShiftAndIndexLayers) {
  EXPECT_EQ(
      graph_of(COMPILE_TPU,
               [] {
                 Tensor x("x", UINT8, 1, 2, 3),
                     t("t", FLOAT32, COEFF_TENSOR, std::vector<int>{256}), l("l", FLOAT32),
                     r("r", FLOAT32), b("b", FLOAT32), s("s", FLOAT32),
                     i("i", INT32, COEFF_TENSOR, std::vector<int>{2}), o("o", FLOAT32);
                 opstest::fill<int32>(i, {1, 0});
                 // Each operator takes the output of the one before it, so a wrong shape at one
                 // step shows in every later line.
                 lut(x, t, l);
                 std::vector<const Tensor*> in{&l};
                 std::vector<Tensor*> out{&r};
                 FpRoundingBuilder(in, out).build();
                 // Two repeat counts for three axes: the first doubles axis 0, the second leaves
                 // axis 1 alone, and the axis without a count keeps its size, so (1,2,3) becomes
                 // (2,2,3).
                 broadcast(r, b, {2, 1});
                 crshift(b, s, 1, 1);
                 index_select(s, 1, i, o);
               }),
      "QYNET_LUT 115: x(1,2,3) t(256) -> l(1,2,3)\n"
      "QYNET_ROUND 143 mode 0: l(1,2,3) -> r(1,2,3)\n"
      "QYNET_TILE 43 const 1 tiles 2 1: r(1,2,3) -> b(2,2,3)\n"
      "QYNET_CHSHIFT 75 dir 3 num 1: b(2,2,3) -> s(2,2,3)\n"
      "QYNET_INDEX_SELECT 114 dim 1 index_is_coeff 1 index_num 2: s(2,2,3) i(2) -> o(2,2,3)\n");
}

TEST(SelectionGraph, BitwiseLayers) {
  EXPECT_EQ(graph_of(COMPILE_TPU,
                     [] {
                       Tensor a("a", UINT32, 1), b("b", UINT32, 1), y("y", UINT32), z("z", UINT32);
                       bit_and(a, b, y);
                       // The scalar form has one input and carries its operand in the layer, as
                       // const 1 and value 3. The two-tensor form above prints const 0 and value
                       // 0.
                       bit_xors(y, Scalar(3, UINT32), z);
                     }),
            "QYNET_BITWISE 107 op 7 const 0 value 0: a(1) b(1) -> y(1)\n"
            "QYNET_BITWISE 107 op 9 const 1 value 3: y(1) -> z(1)\n");
}

}  // namespace
