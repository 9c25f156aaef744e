// The registered pixel-wise and vector kernels, launched by name on the C
// model with records packed here at the offsets hosts use, against numpy
// transcriptions (cv_pixel_vector_oracle_py.h): integers bit for bit, fp32
// bit for bit where the chip rounds as IEEE does, guard bytes around every
// output region; then their checks and the rows that leave global memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "conv_mm_test_util.h"
#include "cv_pixel_vector_oracle_py.h"
#include "cv_pixel_vector_records.h"
#include "kernel_test_util.h"
#include "tpu_kernel.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Device address of the first byte of global memory. DMA plans below print global addresses
// relative to it, so G+0 is this address.
constexpr uint64_t kGlobal = 0x100000000ull;
constexpr uint64_t kGlobalEnd = kGlobal + (1ull << 24);  // ensure_cmodel's 16 MiB
constexpr uint64_t kGuard = 64;                          // checked on each side of an output
// A nonzero pattern, so that a stray write of zeros into a guard or a row gap shows up as a
// difference.
constexpr uint8_t kFill = 0xA5;

// Host pointer to the C model's storage behind a device address; tests use it to place inputs and
// read results without going through a kernel.
uint8_t* gmem(uint64_t addr) { return static_cast<uint8_t*>(tpu_global_mem_addr(addr)); }

// Regions of global memory handed out in order, kGuard bytes between.
class Regions {
 public:
  // Returns a 64-byte aligned start with a guard's room on both sides. With next_ at base + 4096,
  // 10 bytes land at base + 4160 and next_ becomes 4297 / 64 * 64 = 4288. Zero bytes still consume
  // two guards, so empty planes get an address of their own.
  uint64_t take(uint64_t bytes) {
    const uint64_t at = next_ + kGuard;
    next_ = (at + bytes + kGuard + 63) / 64 * 64;
    EXPECT_LE(next_, kGlobalEnd) << "the case does not fit global memory";
    return at;
  }
  uint64_t put(const Bytes& data) {
    const uint64_t at = take(data.size());
    // An empty vector's data() may be null, and memcpy must not be given null even for a length of
    // 0; the region is reserved all the same.
    if (!data.empty()) std::memcpy(gmem(at), data.data(), data.size());
    return at;
  }
  // An output region of `bytes` filled with kFill, guards included.
  uint64_t output(uint64_t bytes) {
    const uint64_t at = take(bytes);
    // The fill must precede the launch. It starts a guard before the body and covers 128 bytes
    // more than it, so bytes the kernel leaves alone can be told from those it wrote.
    std::memset(gmem(at - kGuard), kFill, bytes + 2 * kGuard);
    return at;
  }

 private:
  // Each Regions object starts again at this address, so a new one reuses the memory of the last:
  // results have to be copied out or compared before the next case is placed.
  uint64_t next_ = kGlobal + 0x1000;
};

// A record laid out byte by byte at the offsets of the host's tables.
class Record {
 public:
  // The record starts as zeros, so a field a test doesn't set reaches the kernel as 0, such as
  // format 0 or the addresses of unused planes.
  explicit Record(size_t bytes) : b_(bytes, 0) {}
  // T sets how many bytes are written, so callers spell it out: a plain int literal put in an
  // address field would fill just half of it. The copy goes through memcpy because 8-byte fields
  // sit at offsets such as 4 and 28, which are not aligned for a direct store.
  template <typename T>
  void put(size_t off, T v) {
    // ASSERT_LE returns from put alone: a field outside the record is not written, the test is
    // marked failed and the caller carries on.
    ASSERT_LE(off + sizeof(T), b_.size());
    std::memcpy(&b_[off], &v, sizeof(T));
  }
  void* data() { return b_.data(); }

 private:
  Bytes b_;
};

uint32_t f32_bits(float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  return u;
}

// Finds the kernel by its registered name and hands it the raw record, whose length is not passed
// along. A name that isn't registered fails the test and returns before the call.
void launch(const char* name, Record& rec) {
  tpu_kernel_func_t f = tpu_get_kernel_func_by_name(name);
  ASSERT_NE(nullptr, f) << name;
  f(rec.data());
}

// Keeps the low 8 bits of each draw. All data of a test come from one generator, so adding or
// removing a draw changes the inputs of every later case.
Bytes rand_bytes(size_t n, std::mt19937& rng) {
  Bytes v(n);
  for (auto& x : v) x = static_cast<uint8_t>(rng());
  return v;
}

// The memory image of the values in host byte order, which is both what the kernels read from
// global memory and what numpy views as float32.
template <typename T>
Bytes as_bytes(const std::vector<T>& v) {
  Bytes b(v.size() * sizeof(T));
  if (!b.empty()) std::memcpy(b.data(), v.data(), b.size());
  return b;
}

// The numpy side: each case's kernel, parameters and two input files; one
// Python run answers all cases of a test.
class Oracle {
 public:
  // Writes the case's three files at once but computes nothing yet. The parameter file reads like
  // "cv_bitwise channel=1 w0=4 h0=1 op=7"; b is passed even for kernels that have one input, since
  // the Python loop opens both files. The returned id is the key for want().
  int add(const std::string& kernel, const std::vector<std::pair<std::string, int64_t>>& params,
          const Bytes& a, const Bytes& b) {
    const int id = static_cast<int>(count_++);
    std::string line = kernel;
    for (const auto& kv : params) line += " " + kv.first + "=" + std::to_string(kv.second);
    dir_.write_text(base(id) + ".txt", line + "\n");
    dir_.write(base(id) + ".a", a);
    dir_.write(base(id) + ".b", b);
    return id;
  }
  // Call it once, after the last add: the script answers every case file it finds, and want() has
  // results to read only after it has run.
  bool run() { return dir_.ok() && dir_.run(kCvPixelVectorOracle); }
  Bytes want(int id) const { return dir_.read<uint8_t>(base(id) + ".want"); }

 private:
  // Starting at 1000 keeps the names the same length, c1000, c1001 and on to id 8999, so the
  // script's text sort is also the order in which cases were added.
  static std::string base(int id) { return "c" + std::to_string(1000 + id); }
  OracleDir dir_;
  size_t count_ = 0;
};

// An output region as it should read with its guards: kFill, body, kFill.
Bytes guarded(const Bytes& body) {
  Bytes g(kGuard, kFill);
  g.insert(g.end(), body.begin(), body.end());
  g.insert(g.end(), kGuard, kFill);
  return g;
}

// "" when the output region holds `want` and its guards kFill.
std::string compare_region(uint64_t at, const Bytes& want) {
  // The rear guard is looked up at at + want.size(), so want must span the whole region given to
  // output(), row gaps included. Guards come before the body, which reports an overrun as such
  // even when the body is wrong too.
  for (uint64_t i = 0; i < kGuard; ++i)
    if (gmem(at - kGuard)[i] != kFill || gmem(at + want.size())[i] != kFill)
      return "a guard byte around the output changed";
  for (size_t i = 0; i < want.size(); ++i)
    if (gmem(at)[i] != want[i])
      return "byte " + std::to_string(i) + ": " + std::to_string(gmem(at)[i]) + ", want " +
             std::to_string(want[i]);
  return "";
}

// ---- the multi-plane kernels ----

struct Plane {
  // Pixels are one byte, so widths and pitches are in the same unit. Input pitches must be at
  // least w, because place() copies w bytes into each pitched row; cv_threshold has no second
  // input and its cases give in2_pitch as 0.
  int w, h, in_pitch, in2_pitch, out_pitch;
};

// One launch of a multi-plane kernel. The kernel name selects the record layout, the record size
// and the oracle's formula; name appears just in failure messages.
struct PixelCase {
  std::string name;
  const char* kernel;
  std::vector<Plane> planes;
  // The order matters here: place() stores the values as consecutive 4-byte fields from the tail
  // offset and ignores the keys, while the oracle looks them up by key.
  std::vector<std::pair<std::string, int64_t>> extra;  // record fields past the planes
  // Sets the compact inputs of plane i (random by default).
  std::function<void(size_t i, Bytes& a, Bytes& b)> fill;
};

bool is_threshold(const char* kernel) { return std::strcmp(kernel, "cv_threshold") == 0; }

// Record offsets: threshold's one-input form, else the shared two-input one.
struct PlaneOffsets {
  // Each member but tail is the offset of plane 0's entry in an array of three: addresses take 8
  // bytes per plane, sizes and pitches 4. tail is where the kernel's own parameters begin.
  size_t in, in2, out, w, h, in_pitch, in2_pitch, out_pitch, tail;
};
PlaneOffsets offsets_of(const char* kernel) {
  // After the 4-byte plane count come two address arrays of 24 bytes (4, 28) and four int arrays
  // of 12 (52, 64, 76, 88), which end at 100. The zeros stand for fields this form lacks; offset 0
  // is the plane count, so callers must not write through them.
  if (is_threshold(kernel)) return {4, 0, 28, 52, 64, 76, 0, 88, 100};
  // The second input adds an address array and a pitch array, 24 + 12 = 36 bytes, which moves the
  // tail from 100 to 136.
  return {4, 28, 52, 76, 88, 100, 112, 124, 136};
}
size_t record_size(const char* kernel) {
  const std::string k = kernel;
  // The tail offset plus 4 bytes per parameter: 100 + 12 for type, thresh and max_value, 136 + 12
  // for the three weights, 136 + 4 for op, and plain 136 for cv_absdiff, which has none.
  return k == "cv_threshold" ? 112 : k == "cv_add_weighted" ? 148 : k == "cv_bitwise" ? 140 : 136;
}

// The planes laid out in global memory, each input row followed by junk up
// to its pitch; outputs guarded.
struct PlacedPlanes {
  Record rec;
  std::vector<uint64_t> out;
  // The compact inputs, w bytes a row without the junk. These go to the oracle, so it can't be
  // influenced by what lies between rows.
  std::vector<Bytes> a, b;
};

// For each plane: draw compact inputs, let fill change them, store a pitched copy of each input,
// reserve a guarded output and enter addresses and sizes in the record. The kernel's parameters
// follow once, after the planes.
PlacedPlanes place(const PixelCase& c, Regions& mem, std::mt19937& rng) {
  const PlaneOffsets o = offsets_of(c.kernel);
  PlacedPlanes p{Record(record_size(c.kernel)), {}, {}, {}};
  p.rec.put<int32_t>(0, static_cast<int32_t>(c.planes.size()));
  for (size_t i = 0; i < c.planes.size(); ++i) {
    const Plane& pl = c.planes[i];
    const size_t n = static_cast<size_t>(pl.w) * pl.h;
    // Both inputs are drawn before fill runs, and for cv_threshold too, so giving a case its own
    // fill leaves the random data of later planes as it was.
    Bytes a = rand_bytes(n, rng), b = rand_bytes(n, rng);
    if (c.fill) c.fill(i, a, b);
    // Starts from pitch * h random bytes and overwrites the first w of each row: with w 130 and
    // pitch 160, 30 bytes of junk follow every row. A kernel that stepped by the width would pick
    // the junk up and miss the oracle's result.
    auto pitched = [&](const Bytes& v, int pitch) {
      Bytes g = rand_bytes(static_cast<size_t>(pitch) * pl.h, rng);
      for (int r = 0; r < pl.h; ++r)
        std::memcpy(&g[static_cast<size_t>(r) * pitch], &v[static_cast<size_t>(r) * pl.w], pl.w);
      return g;
    };
    p.rec.put<uint64_t>(o.in + 8 * i, mem.put(pitched(a, pl.in_pitch)));
    // For the one-input form the in2 offsets are 0, and writing there for plane 0 would overwrite
    // the plane count.
    if (!is_threshold(c.kernel)) {
      p.rec.put<uint64_t>(o.in2 + 8 * i, mem.put(pitched(b, pl.in2_pitch)));
      p.rec.put<int32_t>(o.in2_pitch + 4 * i, pl.in2_pitch);
    }
    const uint64_t out = mem.output(static_cast<uint64_t>(pl.out_pitch) * pl.h);
    p.out.push_back(out);
    p.rec.put<uint64_t>(o.out + 8 * i, out);
    p.rec.put<int32_t>(o.w + 4 * i, pl.w);
    p.rec.put<int32_t>(o.h + 4 * i, pl.h);
    p.rec.put<int32_t>(o.in_pitch + 4 * i, pl.in_pitch);
    p.rec.put<int32_t>(o.out_pitch + 4 * i, pl.out_pitch);
    p.a.push_back(a);
    p.b.push_back(b);
  }
  size_t at = o.tail;
  for (const auto& kv : c.extra) {
    // The cast keeps the low 32 bits, so weights passed as the bits of a float arrive in the
    // record unchanged and the kernel reads them as floats.
    p.rec.put<int32_t>(at, static_cast<int32_t>(kv.second));
    at += 4;
  }
  return p;
}

// The expected output region of a plane: the oracle's rows at the pitch,
// the bytes between rows untouched.
Bytes pitched_want(const Plane& pl, const uint8_t* rows) {
  // Starting from kFill makes the gaps part of the check: with w 3 and an output pitch of 4, every
  // fourth byte must still be 0xA5. A plane of height 0 gives an empty body, which leaves just the
  // guards to compare.
  Bytes w(static_cast<size_t>(pl.out_pitch) * pl.h, kFill);
  for (int r = 0; r < pl.h; ++r)
    std::memcpy(&w[static_cast<size_t>(r) * pl.out_pitch], rows + static_cast<size_t>(r) * pl.w,
                pl.w);
  return w;
}

// Sizes are numbered by plane (w0, h0, w1, ...) as planes() reads them. Pitches are left out
// because the oracle works on compact rows.
std::vector<std::pair<std::string, int64_t>> oracle_params(const PixelCase& c) {
  std::vector<std::pair<std::string, int64_t>> p = {
      {"channel", static_cast<int64_t>(c.planes.size())}};
  for (size_t i = 0; i < c.planes.size(); ++i) {
    p.push_back({"w" + std::to_string(i), c.planes[i].w});
    p.push_back({"h" + std::to_string(i), c.planes[i].h});
  }
  for (const auto& kv : c.extra) p.push_back(kv);
  return p;
}

// Joins planes in order without separators; planes() finds the borders again from the w and h
// parameters, so both must list the planes in the same order.
Bytes concat(const std::vector<Bytes>& v) {
  Bytes all;
  for (const Bytes& x : v) all.insert(all.end(), x.begin(), x.end());
  return all;
}

// Places and launches every case, checks each against the oracle.
void run_pixel_cases(const std::vector<PixelCase>& cases, unsigned seed) {
  REQUIRE_NUMPY();
  std::mt19937 rng(seed);
  Oracle oracle;
  std::vector<int> ids;
  // Copies of the output regions, by case and plane. They are needed because the oracle answers
  // after all launches, when later cases have already overwritten the same global memory.
  std::vector<std::vector<Bytes>> got(cases.size());
  for (size_t k = 0; k < cases.size(); ++k) {
    const PixelCase& c = cases[k];
    Regions mem;
    PlacedPlanes p = place(c, mem, rng);
    ids.push_back(oracle.add(c.kernel, oracle_params(c), concat(p.a), concat(p.b)));
    launch(c.kernel, p.rec);
    // Copies each region with both guards, straight after the launch and before the next case
    // starts again at the same addresses.
    for (size_t i = 0; i < c.planes.size(); ++i) {
      const Plane& pl = c.planes[i];
      const uint64_t bytes = static_cast<uint64_t>(pl.out_pitch) * pl.h + 2 * kGuard;
      got[k].emplace_back(gmem(p.out[i] - kGuard), gmem(p.out[i] - kGuard) + bytes);
    }
  }
  ASSERT_TRUE(oracle.run()) << "the numpy model failed";
  for (size_t k = 0; k < cases.size(); ++k) {
    const Bytes want = oracle.want(ids[k]);
    // Position in the oracle's compact result. It moves by w * h per plane, whereas the captured
    // region has the output pitch and guards; pitched_want and guarded bring the two to one form.
    size_t at = 0;
    for (size_t i = 0; i < cases[k].planes.size(); ++i) {
      const Plane& pl = cases[k].planes[i];
      // Without this a short result would make pitched_want read past the end of want.
      ASSERT_LE(at + static_cast<size_t>(pl.w) * pl.h, want.size()) << cases[k].name;
      const Bytes region = guarded(pitched_want(pl, &want[at]));
      at += static_cast<size_t>(pl.w) * pl.h;
      const Bytes& g = got[k][i];
      // Index of the first difference, or the region's size if there is none. The message is built
      // just on a mismatch, when bad is a valid index; subtract 64 from it for the offset in the
      // body.
      size_t bad = 0;
      while (bad < region.size() && g[bad] == region[bad]) ++bad;
      EXPECT_EQ(region.size(), bad)
          << cases[k].name << " plane " << i << ": region byte " << bad << " (guard " << kGuard
          << ") is " << int(g[bad]) << ", want " << int(region[bad]);
    }
  }
}

class CvPixelVector : public OnCmodel {};

// The widest row cv_absdiff accepts: 262144 / 26 is 10082.46, cut to 10082. The tests run a row of
// exactly this width here and expect one byte more to be refused in the death test.
constexpr int kAbsdiffUnit = 262144 / 26;  // 10082
// 131072 bytes, the widest row accepted by cv_bitwise and by threshold types 0 to 2; types 3 and 4
// take half of it.
constexpr int kHalfUnit = 262144 / 2;

// Heights 0, 1, 130 and 4096 (slices of 4032 and 64 rows), widths 1 to the
// unit, pitches wider than the rows.
TEST_F(CvPixelVector, AbsdiffAddWeightedAndBitwiseMatchNumpy) {
  // In the second plane the pitches leave 30 and 1 bytes of junk after the input rows and 62
  // untouched bytes after each output row, so mixing up the three pitches would show.
  const std::vector<Plane> mixed = {{1, 1, 1, 3, 2}, {130, 130, 160, 131, 192}, {3, 4096, 3, 5, 4}};
  // Listed as alpha, beta, gamma because place() stores them in this order at offsets 136, 140 and
  // 144.
  auto weights = [](float a, float b, float g) {
    return std::vector<std::pair<std::string, int64_t>>{
        {"alpha", f32_bits(a)}, {"beta", f32_bits(b)}, {"gamma", f32_bits(g)}};
  };
  std::vector<PixelCase> cases = {
      {"absdiff mixed", "cv_absdiff", mixed, {}, nullptr},
      {"absdiff a row of the unit, a plane of height 0",
       "cv_absdiff",
       {{kAbsdiffUnit, 2, kAbsdiffUnit, kAbsdiffUnit + 1, kAbsdiffUnit}, {7, 0, 7, 7, 7}},
       {},
       nullptr},
      {"add_weighted 2, -1, 0.5", "cv_add_weighted", mixed, weights(2, -1, 0.5f), nullptr},
      {"add_weighted 1, 1, 0 saturates",
       "cv_add_weighted",
       {{200, 65, 200, 200, 256}},
       weights(1, 1, 0),
       nullptr},
      {"add_weighted 0.5, 0.5, 0 rounds halves up",
       "cv_add_weighted",
       {{64, 3, 64, 64, 64}},
       weights(0.5f, 0.5f, 0),
       [](size_t, Bytes& a, Bytes& b) {
         // Makes every sum end in exactly one half: for j = 0, 1, 2, 3 it is 0.5, 1.5, 1.5, 2.5,
         // to be rounded to 1, 2, 2, 3. Rounding halves to even would give 0 and 2 for the first
         // and last.
         for (size_t j = 0; j < a.size(); ++j) a[j] = static_cast<uint8_t>(j), b[j] = j % 2 + 1;
       }},
      {"add_weighted a row of the unit",
       "cv_add_weighted",
       {{262144 / 24, 2, 262144 / 24, 262144 / 24, 262144 / 24}},
       weights(0.25f, 1.5f, -3),
       nullptr},
  };
  // 7, 8 and 9 are and, or and exclusive or; 5 is none of them, and the oracle then expects the
  // first input copied unchanged.
  for (int op : {7, 8, 9, 5})
    cases.push_back(
        {"bitwise op " + std::to_string(op), "cv_bitwise", mixed, {{"op", op}}, nullptr});
  cases.push_back({"bitwise a row of the unit",
                   "cv_bitwise",
                   {{kHalfUnit, 1, kHalfUnit, kHalfUnit, kHalfUnit}},
                   {{"op", 9}},
                   nullptr});
  run_pixel_cases(cases, 155);
}

TEST_F(CvPixelVector, AddWeightedRoundsHalvesAwayAndSaturates) {
  // alpha 2, beta -1, gamma 0.5: (100, 50) gives 150.5 -> 151, (10, 30) -9.5 -> 0.
  Regions mem;
  const uint64_t a = mem.put({100, 10}), b = mem.put({50, 30}), out = mem.output(2);
  // Filled by hand at the offsets offsets_of gives, for plane 0 alone: w 2, h 1 and three pitches
  // of 2. The expected bytes are written out below instead of coming from numpy; half-to-even
  // would turn 150.5 into 150 and fail.
  Record rec(148);
  rec.put<int32_t>(0, 1);
  rec.put<uint64_t>(4, a);
  rec.put<uint64_t>(28, b);
  rec.put<uint64_t>(52, out);
  rec.put<int32_t>(76, 2);
  rec.put<int32_t>(88, 1);
  rec.put<int32_t>(100, 2);
  rec.put<int32_t>(112, 2);
  rec.put<int32_t>(124, 2);
  rec.put<float>(136, 2.0f);
  rec.put<float>(140, -1.0f);
  rec.put<float>(144, 0.5f);
  launch("cv_add_weighted", rec);
  EXPECT_EQ("", compare_region(out, {151, 0}));
}

// A one-plane threshold record of w x h pixels, a row every w bytes.
Record threshold_record(uint64_t in, uint64_t out, int w, int h, int type, uint32_t thresh,
                        uint32_t max_value) {
  // Uses the one-input offsets with plane 0 alone. thresh and max_value are stored as 32-bit
  // fields although the pixels they apply to are 8-bit.
  Record rec(112);
  rec.put<int32_t>(0, 1);
  rec.put<uint64_t>(4, in);
  rec.put<uint64_t>(28, out);
  rec.put<int32_t>(52, w);
  rec.put<int32_t>(64, h);
  rec.put<int32_t>(76, w);
  rec.put<int32_t>(88, w);
  rec.put<int32_t>(100, type);
  rec.put<uint32_t>(104, thresh);
  rec.put<uint32_t>(108, max_value);
  return rec;
}

TEST_F(CvPixelVector, ThresholdTypesMatchNumpyAndTheEdgesHold) {
  const std::vector<Plane> mixed = {{1, 1, 1, 0, 1}, {130, 130, 131, 0, 140}, {2, 4096, 2, 0, 2}};
  // The order of the pairs is the order of the record's fields at 100, 104 and 108.
  auto thr = [](int type, int t, int m) {
    return std::vector<std::pair<std::string, int64_t>>{
        {"type", type}, {"thresh", t}, {"max_value", m}};
  };
  std::vector<PixelCase> cases;
  // With thresh 100 and max_value 200, a pixel of 150 becomes 200, 0, 100, 150 and 0 under types 0
  // to 4, and a pixel equal to the threshold becomes 0, 200, 100, 0 and 100: equality counts as
  // not above.
  for (int type = 0; type < 5; ++type)
    cases.push_back({"threshold type " + std::to_string(type), "cv_threshold", mixed,
                     thr(type, 100, 200), nullptr});
  cases.push_back(
      {"type 3 at 255", "cv_threshold", {{256, 2, 256, 0, 256}}, thr(3, 255, 9), nullptr});
  // The 512 pixels run through 0 to 255 twice, so 254, 255 and every other value are sure to
  // occur, which random data would not guarantee.
  cases.push_back({"type 4 at 254",
                   "cv_threshold",
                   {{256, 2, 256, 0, 256}},
                   thr(4, 254, 9),
                   [](size_t, Bytes& a, Bytes&) {
                     for (size_t j = 0; j < a.size(); ++j) a[j] = static_cast<uint8_t>(j);
                   }});
  cases.push_back({"type 0 a row of the unit",
                   "cv_threshold",
                   {{kHalfUnit, 1, kHalfUnit, 0, kHalfUnit}},
                   thr(0, 17, 255),
                   nullptr});
  // 131072 / 2 = 65536 pixels. Types 3 and 4 hold the row as int16, two bytes a pixel, so this is
  // the last width that fits; the death test asks for one more.
  cases.push_back({"type 3 the widest int16 row",
                   "cv_threshold",
                   {{kHalfUnit / 2, 1, kHalfUnit / 2, 0, kHalfUnit / 2}},
                   thr(3, 99, 0),
                   nullptr});
  run_pixel_cases(cases, 44);

  // The two edges stated by hand: type 3 at 255 clears, type 4 at 254
  // keeps all but 255.
  Regions mem;
  // Each byte value once, so a wrong byte's index in the failure message is also the input value
  // that went wrong.
  Bytes all(256);
  for (int v = 0; v < 256; ++v) all[v] = static_cast<uint8_t>(v);
  const uint64_t in = mem.put(all);
  for (int type : {3, 4}) {
    const uint64_t out = mem.output(256);
    Record rec = threshold_record(in, out, 256, 1, type, type == 3 ? 255 : 254, 1);
    launch("cv_threshold", rec);
    Bytes want(256, 0);
    if (type == 4) want = all, want[255] = 0;
    EXPECT_EQ("", compare_region(out, want)) << "type " << type;
  }
}

// An illegal type prints its line for every slice and stores nothing.
TEST_F(CvPixelVector, ThresholdIllegalTypeStoresNothing) {
  Regions mem;
  const uint64_t in = mem.put(Bytes(64 * 4096, 7));
  const uint64_t out = mem.output(64 * 4096);
  Record rec = threshold_record(in, out, 64, 4096, 5, 0, 0);
  // Capturing has to begin before the launch; the 4096 rows run as slices of 4032 and 64, hence
  // two lines in the expected text.
  testing::internal::CaptureStdout();
  launch("cv_threshold", rec);
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_EQ("threshold type is illegal!\nthreshold type is illegal!\n", said);
  EXPECT_EQ("", compare_region(out, Bytes(64 * 4096, kFill)));
}

// Every pair of formats (and an index past the table, read as 3-channel
// 8-bit), two images of a pitch wider than the rows.
TEST_F(CvPixelVector, ConvertToEveryFormatPairMatchesNumpy) {
  REQUIRE_NUMPY();
  struct Geometry {
    int w, h, pitch, images, fin, fout;  // fin -1: every pair
  };
  // Every pair on a small batch; then heights 0, 1, 130 and 4096 (slices of
  // 4032 and 64 rows) and a pitch of the whole unit.
  const Geometry geometries[] = {{5, 3, 7, 2, -1, -1},      {7, 0, 7, 1, 1, 4},
                                 {1, 1, 1, 1, 3, 0},        {130, 130, 140, 1, 5, 3},
                                 {3, 4096, 4, 1, 1, 2},     {262144 / 5, 1, 262144 / 5, 1, 0, 4},
                                 {12000, 2, 13104, 1, 4, 1}};
  // Indexed by format 0 to 6: bytes per element and channels. Entry 6 stands for an index outside
  // the table and has the shape of format 1, as in the oracle's fallback.
  const int in_bytes[7] = {1, 1, 1, 1, 4, 4, 1}, channels[7] = {1, 3, 1, 3, 1, 3, 3};
  // One pair per input channel; single-channel inputs use the first. The distinct values make an
  // exchange of channels or of their coefficients visible.
  const float alpha[3] = {1.5f, -0.75f, 2.0f}, beta[3] = {0.5f, 3.25f, -100.0f};
  std::mt19937 rng(7);
  Oracle oracle;
  struct Run {
    int in, out, id, w, h;
    Bytes got;
  };
  std::vector<Run> runs;
  for (const Geometry& g : geometries)
    for (int fin = 0; fin < 7; ++fin)
      for (int fout = 0; fout < 7; ++fout) {
        // The first geometry runs all 49 pairs; the others name one pair each, which keeps the
        // large images to a single launch.
        if (g.fin >= 0 && (fin != g.fin || fout != g.fout)) continue;
        const int w = g.w, h = g.h, pitch = g.pitch, images = g.images;
        Regions mem;
        const size_t in_elems = static_cast<size_t>(images) * channels[fin] * h * pitch;
        Bytes input;
        if (in_bytes[fin] == 4) {
          std::vector<float> v(in_elems);
          // Quarters from -150 to 150. Multiplied by these alphas and added to the betas they stay
          // exact in fp32, so sums that are true halves occur and test the rounding to 8 bits.
          for (auto& x : v) x = static_cast<float>(static_cast<int>(rng() % 1201) - 600) / 4.0f;
          input = as_bytes(v);
        } else {
          input = rand_bytes(in_elems, rng);
        }
        // The two out-of-table cases take opposite sides: -1 for the input and 9 for the output.
        const int out_index = fout == 6 ? 9 : fout, in_index = fin == 6 ? -1 : fin;
        const size_t out_bytes =
            static_cast<size_t>(images) * channels[fout] * h * w * in_bytes[fout == 6 ? 0 : fout];
        // Inputs of more channels than the output writes past its images.
        const size_t region = out_bytes + static_cast<size_t>(channels[fin]) * h * w * 4;
        const uint64_t in = mem.put(input), out = mem.output(region);
        Record rec(68);
        rec.put<uint64_t>(0, in);
        rec.put<int32_t>(8, w);
        rec.put<int32_t>(12, pitch);
        rec.put<int32_t>(16, h);
        // The coefficients are stored in pairs, alpha then beta: 20 and 24, 28 and 32, 36 and 40.
        for (int ch = 0; ch < 3; ++ch) {
          rec.put<float>(20 + 8 * ch, alpha[ch]);
          rec.put<float>(24 + 8 * ch, beta[ch]);
        }
        rec.put<int32_t>(48, images);
        rec.put<int32_t>(52, in_index);
        rec.put<int32_t>(56, out_index);
        rec.put<uint64_t>(60, out);
        launch("cv_convert_to", rec);
        std::vector<std::pair<std::string, int64_t>> p = {{"width", w},
                                                          {"height", h},
                                                          {"img_w_stride", pitch},
                                                          {"img_num", images},
                                                          {"input_format", in_index},
                                                          {"output_format", out_index}};
        for (int ch = 0; ch < 3; ++ch) {
          p.push_back({"alpha" + std::to_string(ch), f32_bits(alpha[ch])});
          p.push_back({"beta" + std::to_string(ch), f32_bits(beta[ch])});
        }
        // b is not an input of this kernel: it gives the oracle the output region as it was before
        // the launch, so bytes no plane reaches are expected to hold kFill still.
        const int id = oracle.add("cv_convert_to", p, input, Bytes(region, kFill));
        runs.push_back(
            {fin, fout, id, w, h, Bytes(gmem(out - kGuard), gmem(out) + region + kGuard)});
      }
  ASSERT_TRUE(oracle.run()) << "the numpy model failed";
  for (const Run& r : runs) {
    // The result covers the whole region including the overrun room, so the comparison also proves
    // that nothing beyond the expected planes was written.
    const Bytes want = guarded(oracle.want(r.id));
    size_t bad = 0;
    while (bad < want.size() && bad < r.got.size() && r.got[bad] == want[bad]) ++bad;
    EXPECT_EQ(want.size(), bad) << "formats " << r.in << " -> " << r.out << ", " << r.w << " x "
                                << r.h << ": region byte " << bad << " (guard " << kGuard << ")";
  }
}

// ---- vector kernels ----

std::vector<float> rand_floats(size_t n, std::mt19937& rng, float lo, float hi) {
  // The standard doesn't fix how this distribution turns generator output into floats, so the
  // values can differ between standard libraries. Compare results with the oracle and don't write
  // expected numbers for them.
  std::uniform_real_distribution<float> d(lo, hi);
  std::vector<float> v(n);
  for (auto& x : v) x = d(rng);
  return v;
}

TEST_F(CvPixelVector, CmulpMatchesTheProductAndNumpyOverTwoSlices) {
  REQUIRE_NUMPY();
  // Packs one launch: source parts at 0 and 8, the factor's parts at 16 and 24, destinations at 32
  // and 40. The sources hold batch rows of len values, while the factor holds a single row used
  // for every batch.
  auto run = [](int batch, int len, const std::vector<float>& sr, const std::vector<float>& si,
                const std::vector<float>& pr, const std::vector<float>& pi) {
    Regions mem;
    Record rec(56);
    rec.put<uint64_t>(0, mem.put(as_bytes(sr)));
    rec.put<uint64_t>(8, mem.put(as_bytes(si)));
    rec.put<uint64_t>(16, mem.put(as_bytes(pr)));
    rec.put<uint64_t>(24, mem.put(as_bytes(pi)));
    const uint64_t n = static_cast<uint64_t>(batch) * len * 4;
    const uint64_t dr = mem.output(n), di = mem.output(n);
    rec.put<uint64_t>(32, dr);
    rec.put<uint64_t>(40, di);
    rec.put<int32_t>(48, batch);
    rec.put<int32_t>(52, len);
    launch("cv_cmulp", rec);
    // The addresses stay readable after mem is gone, since the bytes belong to the C model. The
    // next run uses the same memory, though, so its predecessor has to be compared first.
    return std::make_pair(dr, di);
  };
  // (1 + 2i)(3 + 4i) = -5 + 10i
  auto one = run(1, 1, {1}, {2}, {3}, {4});
  EXPECT_EQ("", compare_region(one.first, as_bytes(std::vector<float>{-5})));
  EXPECT_EQ("", compare_region(one.second, as_bytes(std::vector<float>{10})));

  std::mt19937 rng(65);
  // A batch of 65 is one past a slice of 64 rows, so the second slice carries a single row.
  const int batch = 65, len = 37;
  const auto sr = rand_floats(batch * len, rng, -4, 4), si = rand_floats(batch * len, rng, -4, 4);
  const auto pr = rand_floats(len, rng, -4, 4), pi = rand_floats(len, rng, -4, 4);
  auto two = run(batch, len, sr, si, pr, pi);
  Oracle oracle;
  Bytes a = as_bytes(sr), b = as_bytes(pr);
  const Bytes ai = as_bytes(si), bi = as_bytes(pi);
  // The oracle splits a after batch * len values and b after len values, so the imaginary parts
  // must follow the real ones without a gap.
  a.insert(a.end(), ai.begin(), ai.end());
  b.insert(b.end(), bi.begin(), bi.end());
  const int id = oracle.add("cv_cmulp", {{"batch", batch}, {"len", len}}, a, b);
  ASSERT_TRUE(oracle.run());
  const Bytes want = oracle.want(id);
  ASSERT_EQ(size_t(2) * batch * len * 4, want.size());
  // Real parts first, then imaginary: 65 * 37 * 4 = 9620 bytes each.
  const size_t half = want.size() / 2;
  EXPECT_EQ("", compare_region(two.first, Bytes(want.begin(), want.begin() + half)));
  EXPECT_EQ("", compare_region(two.second, Bytes(want.begin() + half, want.end())));
}

TEST_F(CvPixelVector, AxpyAtTheResidentLimitAndAcrossNpusMatchesNumpy) {
  REQUIRE_NUMPY();
  struct Shape {
    int n, c, h, w;
  };
  // 2 x 3 channels of 96 x 128 fill the 49152 bytes of six units exactly;
  // 3 x 50 channels wrap past the 64 NPUs.
  const Shape shapes[] = {{2, 3, 96, 128}, {3, 50, 1, 320}};
  std::mt19937 rng(3);
  Oracle oracle;
  std::vector<std::pair<int, uint64_t>> runs;
  std::vector<Bytes> got;
  for (const Shape& s : shapes) {
    // A has one value per channel, nc in total, and scales all h * w elements of that channel.
    const size_t nc = static_cast<size_t>(s.n) * s.c, elems = nc * s.h * s.w;
    const auto A = rand_floats(nc, rng, -2, 2), X = rand_floats(elems, rng, -8, 8),
               Y = rand_floats(elems, rng, -8, 8);
    Regions mem;
    Record rec(48);
    rec.put<uint64_t>(0, mem.put(as_bytes(A)));
    rec.put<uint64_t>(8, mem.put(as_bytes(X)));
    rec.put<uint64_t>(16, mem.put(as_bytes(Y)));
    const uint64_t F = mem.output(elems * 4);
    rec.put<uint64_t>(24, F);
    rec.put<int32_t>(32, s.n);
    rec.put<int32_t>(36, s.c);
    rec.put<int32_t>(40, s.h);
    rec.put<int32_t>(44, s.w);
    launch("cv_axpy", rec);
    got.emplace_back(gmem(F - kGuard), gmem(F) + elems * 4 + kGuard);
    Bytes xy = as_bytes(X);
    const Bytes yb = as_bytes(Y);
    xy.insert(xy.end(), yb.begin(), yb.end());
    runs.push_back(
        {oracle.add("cv_axpy", {{"n", s.n}, {"c", s.c}, {"h", s.h}, {"w", s.w}}, as_bytes(A), xy),
         F});
  }
  ASSERT_TRUE(oracle.run());
  for (size_t k = 0; k < runs.size(); ++k) {
    const Bytes want = guarded(oracle.want(runs[k].first));
    EXPECT_TRUE(want == got[k]) << "shape " << k;
  }
}

TEST_F(CvPixelVector, CalcHistStoresEveryValueOnceAndCutsAtTheLimit) {
  REQUIRE_NUMPY();
  struct Case {
    int len, kind;
  };
  // 100: rows of 2, all full; 130: rows of 3, the last value alone on NPU 43.
  const Case cases[] = {{100, 0}, {130, 0}, {1, 0}, {130, 1}, {4099, 0}};
  std::mt19937 rng(5);
  Oracle oracle;
  std::vector<std::pair<int, Bytes>> runs;
  // Each value becomes 0.75x - 1.25 if that lies below 40, else -1. The comparison is strict: x =
  // 55 gives exactly 40 and is stored as -1. Both input kinds have values on either side of 55.
  const float scale = 0.75f, bias = -1.25f, limit = 40.0f;
  for (const Case& c : cases) {
    Bytes input;
    if (c.kind == 0)
      input = as_bytes(rand_floats(c.len, rng, -20, 80));
    else
      input = rand_bytes(c.len, rng);
    Regions mem;
    Record rec(36);
    rec.put<uint64_t>(0, mem.put(input));
    // The output has four bytes per value whichever the input kind; for kind 1 that is four times
    // the input.
    const uint64_t out = mem.output(static_cast<uint64_t>(c.len) * 4);
    rec.put<uint64_t>(8, out);
    rec.put<float>(16, scale);
    rec.put<float>(20, bias);
    rec.put<int32_t>(24, c.len);
    rec.put<int32_t>(28, c.kind);
    rec.put<float>(32, limit);
    launch("cv_calc_hist", rec);
    runs.push_back({oracle.add("cv_calc_hist",
                               {{"input_kind", c.kind},
                                {"scale", f32_bits(scale)},
                                {"bias", f32_bits(bias)},
                                {"limit", f32_bits(limit)}},
                               input, {}),
                    Bytes(gmem(out - kGuard), gmem(out) + c.len * 4 + kGuard)});
  }
  ASSERT_TRUE(oracle.run());
  for (size_t k = 0; k < runs.size(); ++k) {
    const Bytes want = guarded(oracle.want(runs[k].first));
    EXPECT_TRUE(want == runs[k].second) << "len " << cases[k].len << " kind " << cases[k].kind;
  }
}

// dim 1 to 8 over lengths around the row plan's edges (full rows, a short
// last row, one point); the root comes from the chip's reciprocal square
// root, so distances agree to a few ulp.
TEST_F(CvPixelVector, DistanceMatchesNumpyForEveryDim) {
  REQUIRE_NUMPY();
  const int lens[] = {1, 64, 65, 129, 130};
  std::mt19937 rng(8);
  Oracle oracle;
  struct Run {
    int id, dim, len;
    std::vector<float> got;
    bool guards;
  };
  std::vector<Run> runs;
  for (int dim = 1; dim <= 8; ++dim)
    for (int len : lens) {
      auto pts = rand_floats(static_cast<size_t>(len) * dim, rng, -10, 10);
      // All eight coordinates are drawn and stored whatever dim is, while points are packed with
      // dim values each. The kernel must therefore ignore the coordinates from dim on.
      const auto pnt = rand_floats(8, rng, -3, 3);
      // The reference point itself is among the points, at distance 0.
      std::copy(pnt.begin(), pnt.begin() + dim, pts.begin() + (len / 2) * dim);
      Regions mem;
      Record rec(56);
      rec.put<uint64_t>(0, mem.put(as_bytes(pts)));
      const uint64_t out = mem.output(static_cast<uint64_t>(len) * 4);
      rec.put<uint64_t>(8, out);
      rec.put<int32_t>(16, dim);
      for (int j = 0; j < 8; ++j) rec.put<float>(20 + 4 * j, pnt[j]);
      rec.put<int32_t>(52, len);
      launch("cv_distance", rec);
      std::vector<float> got(len);
      std::memcpy(got.data(), gmem(out), got.size() * 4);
      // The guards are compared byte for byte on their own, because the distances between them are
      // held to a tolerance.
      const Bytes before(gmem(out - kGuard), gmem(out)),
          after(gmem(out + len * 4), gmem(out + len * 4 + kGuard));
      std::vector<std::pair<std::string, int64_t>> p = {{"dim", dim}};
      for (int j = 0; j < 8; ++j) p.push_back({"pnt" + std::to_string(j), f32_bits(pnt[j])});
      runs.push_back({oracle.add("cv_distance", p, as_bytes(pts), {}), dim, len, got,
                      before == Bytes(kGuard, kFill) && after == Bytes(kGuard, kFill)});
    }
  ASSERT_TRUE(oracle.run());
  for (const Run& r : runs) {
    const Bytes wb = oracle.want(r.id);
    ASSERT_EQ(size_t(r.len) * 4, wb.size());
    std::vector<float> want(r.len);
    std::memcpy(want.data(), wb.data(), wb.size());
    EXPECT_TRUE(r.guards) << "dim " << r.dim << " len " << r.len;
    // The tolerance is relative: a distance of 10 may be off by 4e-6. For the point equal to the
    // reference it is 0, so that distance must come out as exactly 0.
    for (int i = 0; i < r.len; ++i)
      ASSERT_NEAR(want[i], r.got[i], 4e-7f * want[i])
          << "dim " << r.dim << " len " << r.len << " point " << i;
  }
}

// ---- plans that emit nothing ----

// A plane of height 0 (and channel 0) emits no command, yet the kernel polls.
TEST_F(CvPixelVector, EmptyPlanesEmitNoCommand) {
  const char* const kernels[] = {"cv_absdiff", "cv_add_weighted", "cv_bitwise", "cv_threshold"};
  for (const char* k : kernels)
    for (int channel : {0, 1}) {
      // All other fields stay 0. With channel 0 the plane must not be looked at; with channel 1
      // its height of 0 is what leaves nothing to do.
      Record rec(record_size(k));
      rec.put<int32_t>(0, channel);
      rec.put<int32_t>(offsets_of(k).w, 16);  // plane 0: 16 wide, no rows
      // Has to exist before the launch, as it collects the DMA and BDC command words that the
      // kernel emits.
      Capture cap;
      launch(k, rec);
      EXPECT_TRUE(cap.gdma_words().empty() && cap.bdc_words().empty()) << k << " " << channel;
    }
}

// One plane of `w` x 1 for a multi-plane kernel, inputs and output at the
// start of global memory.
Record one_row(const char* kernel, int w, uint64_t out = kGlobal + 0x200000) {
  // The inputs lie at 0 and 1 MiB and the output at 2 MiB by default. No pixel data are written
  // and parameters past the planes stay 0; callers change single fields afterwards, such as the
  // height or the type.
  const PlaneOffsets o = offsets_of(kernel);
  Record rec(record_size(kernel));
  rec.put<int32_t>(0, 1);
  rec.put<uint64_t>(o.in, kGlobal);
  if (!is_threshold(kernel)) rec.put<uint64_t>(o.in2, kGlobal + 0x100000);
  rec.put<uint64_t>(o.out, out);
  rec.put<int32_t>(o.w, w);
  rec.put<int32_t>(o.h, 1);
  rec.put<int32_t>(o.in_pitch, w);
  if (!is_threshold(kernel)) rec.put<int32_t>(o.in2_pitch, w);
  rec.put<int32_t>(o.out_pitch, w);
  return rec;
}

// The DMA commands of a launch with the C model off: source, destination
// (local ones as lane:offset) and the c, h and w sizes, one line each.
std::string dma_plan(const char* kernel, Record& rec) {
  Capture cap;
  launch(kernel, rec);
  std::string plan;
  auto where = [](uint64_t a) {
    // An address without the local memory bit, or from kGlobal up, is global. Otherwise bits 18 to
    // 23 give the lane and the low 18 bits the offset in its 256 KiB: 43 * 262144 past the local
    // base prints as L43:0.
    if ((a & GDMA_LMEM_ADDR_BASE) == 0 || a >= kGlobal) return "G+" + std::to_string(a - kGlobal);
    return "L" + std::to_string((a >> 18) & 63) + ":" + std::to_string(a & 0x3FFFF);
  };
  for (const Words& c : cap.gdma()) {
    // Addresses are split over two registers and joined here; without the upper half nothing at or
    // above kGlobal, which is 2^32, could be recognised.
    const uint64_t src = get_reg_id_val(c.data(), GDMA_REG_src_addr_l) |
                         (get_reg_id_val(c.data(), GDMA_REG_src_addr_h) << 32);
    const uint64_t dst = get_reg_id_val(c.data(), GDMA_REG_dst_addr_l) |
                         (get_reg_id_val(c.data(), GDMA_REG_dst_addr_h) << 32);
    plan += where(src) + " " + where(dst) + " " +
            std::to_string(get_reg_id_val(c.data(), GDMA_REG_src_csize)) + "x" +
            std::to_string(get_reg_id_val(c.data(), GDMA_REG_src_hsize)) + "x" +
            std::to_string(get_reg_id_val(c.data(), GDMA_REG_src_wsize)) + "\n";
  }
  return plan;
}

// The slices hosts size their buffers by: 4096 rows as 4032 and 64, batch
// 65 as 64 and 1, a histogram's short last row alone from NPU 43.
TEST_F(CvPixelVector, SlicesFollowTheRowPlans) {
  Record absdiff = one_row("cv_absdiff", 64, kGlobal + 0x200000);
  // The second slice starts at row 4032, so each global address moves by 4032 * 64 = 258048 bytes.
  // The local buffers don't move with the slices: 40328 is 4 and 241968 is 24 times the unit of
  // 10082.
  absdiff.put<int32_t>(offsets_of("cv_absdiff").h, 4096);
  EXPECT_EQ(
      "G+0 L0:0 4032x1x64\n"
      "G+1048576 L0:40328 4032x1x64\n"
      "L0:241968 G+2097152 4032x1x64\n"
      "G+258048 L0:0 64x1x64\n"
      "G+1306624 L0:40328 64x1x64\n"
      "L0:241968 G+2355200 64x1x64\n",
      dma_plan("cv_absdiff", absdiff));

  Record cmulp(56);
  // The six operands lie 1 MiB apart, in record order. The plan loads the factor's two parts once,
  // ahead of the first slice, and the second slice starts 64 * 8 * 4 = 2048 bytes further in every
  // other operand.
  for (int k = 0; k < 6; ++k) cmulp.put<uint64_t>(8 * k, kGlobal + 0x100000ull * k);
  cmulp.put<int32_t>(48, 65);
  cmulp.put<int32_t>(52, 8);
  EXPECT_EQ(
      "G+2097152 L0:0 64x1x8\n"
      "G+3145728 L0:64 64x1x8\n"
      "G+0 L0:128 64x1x8\n"
      "G+1048576 L0:192 64x1x8\n"
      "L0:256 G+4194304 64x1x8\n"
      "L0:128 G+5242880 64x1x8\n"
      "G+2048 L0:128 1x1x8\n"
      "G+1050624 L0:192 1x1x8\n"
      "L0:256 G+4196352 1x1x8\n"
      "L0:128 G+5244928 1x1x8\n",
      dma_plan("cv_cmulp", cmulp));

  // For 130 values the 43 full rows take 43 * 3 * 4 = 516 bytes, which is where the last value is
  // read and stored; it needs its own transfer because its row is shorter.
  for (int len : {100, 130}) {
    Record hist(36);
    hist.put<uint64_t>(0, kGlobal);
    hist.put<uint64_t>(8, kGlobal + 0x100000);
    hist.put<int32_t>(24, len);
    EXPECT_EQ(len == 100 ? "G+0 L0:0 50x2x1\nL0:0 G+1048576 50x2x1\n"
                         : "G+0 L0:0 43x3x1\nG+516 L43:0 1x1x1\n"
                           "L0:0 G+1048576 43x3x1\nL43:0 G+1049092 1x1x1\n",
              dma_plan("cv_calc_hist", hist))
        << "len " << len;
  }
}

// ---- checks ----

class CvPixelVectorDeath : public OnCmodel {};

// Builds a regular expression that accepts any line number, so edits to the kernels don't break
// the tests. cond is inserted as it stands: callers must escape characters such as the brackets in
// width[i].
std::string kernel_assert(const char* unit, const char* func, const char* cond) {
  return std::string("firmware_core/src/cv/") + unit + ":[0-9]+: " + func + ": Assertion \"" +
         cond + "\" failed\\.\nObtained";
}

TEST_F(CvPixelVectorDeath, RowsPastTheUnitAreRefusedNamingTheUnit) {
  struct Case {
    const char* kernel;
    const char* unit;
    int unit_bytes;
  };
  const Case cases[] = {{"cv_absdiff", "wq_device_cv_absdiff", kAbsdiffUnit},
                        {"cv_add_weighted", "wq_device_cv_add_weighted", 262144 / 24},
                        {"cv_bitwise", "wq_device_cv_bitwise", kHalfUnit},
                        {"cv_threshold", "wq_device_cv_threshold", kHalfUnit}};
  for (const Case& c : cases) {
    // One byte wider than the unit: 10083, 10923 and 131073 for the three unit sizes.
    Record rec = one_row(c.kernel, c.unit_bytes + 1);
    EXPECT_EXIT(IN_CHILD(launch(c.kernel, rec)), testing::ExitedWithCode(233),
                kernel_assert(c.unit, c.kernel, "param->width\\[i\\] <= size_max"));
    // With the switch off, a row the buffers cannot hold still ends the
    // kernel before a command.
    EXPECT_EXIT(IN_CHILD({
                  forbid_atomic_cmodel_assert();
                  launch(c.kernel, rec);
                }),
                testing::ExitedWithCode(233), kernel_assert(c.unit, c.kernel, "rows_per_npu > 0"));
  }
  // A threshold of kinds 3 and 4 keeps int16 rows: half the unit.
  Record masked = one_row("cv_threshold", kHalfUnit / 2 + 1);
  masked.put<int32_t>(100, 4);
  EXPECT_EXIT(IN_CHILD(launch("cv_threshold", masked)), testing::ExitedWithCode(233),
              kernel_assert("wq_device_cv_threshold", "cv_threshold", "rows_per_npu > 0"));
  // More planes than the record holds.
  Record four = one_row("cv_bitwise", 8);
  // The record's arrays have three entries, so a fourth plane's fields would be read from the
  // arrays that follow.
  four.put<int32_t>(0, 4);
  EXPECT_EXIT(IN_CHILD(launch("cv_bitwise", four)), testing::ExitedWithCode(233),
              kernel_assert("wq_device_cv_bitwise", "cv_bitwise", "param->channel <= 3"));
}

TEST_F(CvPixelVectorDeath, ConvertToChecksThePitchUnderItsOwnUnitName) {
  Record rec(68);
  rec.put<uint64_t>(0, kGlobal);
  rec.put<int32_t>(8, 4);
  // 262144 / 5 is 52428, and 52429 is the first pitch refused. The formats stay 0, one channel of
  // 8 bits. The expected unit name is spelled differently from the function's, and the pattern has
  // to keep that spelling.
  rec.put<int32_t>(12, 262144 / 5 + 1);
  rec.put<int32_t>(16, 1);
  rec.put<int32_t>(48, 1);
  rec.put<uint64_t>(60, kGlobal + 0x100000);
  EXPECT_EXIT(
      IN_CHILD(launch("cv_convert_to", rec)), testing::ExitedWithCode(233),
      kernel_assert("wq_device_cv_conver_to", "cv_convert_to", "param->img_w_stride <= size_max"));
  // fp32 rows of a pitch within the unit but four times its bytes.
  rec.put<int32_t>(12, 262144 / 5);
  rec.put<int32_t>(52, 4);
  EXPECT_EXIT(IN_CHILD(launch("cv_convert_to", rec)), testing::ExitedWithCode(233),
              kernel_assert("wq_device_cv_conver_to", "cv_convert_to", "rows_per_npu > 0"));
  // 8-bit rows wider than their pitch: 13 rows an NPU of 4096 pixels are
  // past the input buffer, and their fp32 copy past local memory.
  Record wide(68);
  wide.put<uint64_t>(0, kGlobal);
  wide.put<int32_t>(8, 4096);
  wide.put<int32_t>(12, 64);
  // 832 rows over 64 NPUs are 13 each. Counted by the pitch they take 832 bytes, but at their
  // width of 4096 they take 53248, past the 52428 of the unit, so a check on the pitch alone would
  // let them through.
  wide.put<int32_t>(16, 64 * 13);
  wide.put<int32_t>(48, 1);
  wide.put<uint64_t>(60, kGlobal + 0x100000);
  for (bool checks_on : {true, false})
    EXPECT_EXIT(IN_CHILD({
                  if (!checks_on) forbid_atomic_cmodel_assert();
                  launch("cv_convert_to", wide);
                }),
                testing::ExitedWithCode(233),
                kernel_assert("wq_device_cv_conver_to", "cv_convert_to", "width <= pitch"));
}

TEST_F(CvPixelVectorDeath, AxpyPlanesPastTheirBufferEndWhateverTheSwitch) {
  // One channel an NPU: a plane of 12289 floats is 64 bytes past the 6U
  // buffer; 64 x 2 channels of 6145 floats take two such planes each.
  struct Case {
    int n, c, h, w;
  };
  // The buffer holds 49152 bytes, or 12288 floats. 12289 floats take 49156, rounded up to 49216 in
  // steps of 64. The last shape has the same count as a column, so the check must use h * w and
  // not the width alone.
  for (const Case& s : {Case{1, 64, 1, 12289}, Case{2, 64, 1, 6145}, Case{1, 1, 12289, 1}}) {
    Record rec(48);
    for (int i = 0; i < 4; ++i) rec.put<uint64_t>(8 * i, kGlobal + 0x400000ull * i);
    rec.put<int32_t>(32, s.n);
    rec.put<int32_t>(36, s.c);
    rec.put<int32_t>(40, s.h);
    rec.put<int32_t>(44, s.w);
    for (bool checks_on : {true, false}) {
      EXPECT_EXIT(IN_CHILD({
                    if (!checks_on) forbid_atomic_cmodel_assert();
                    launch("cv_axpy", rec);
                  }),
                  testing::ExitedWithCode(233),
                  kernel_assert("wq_device_cv_axpy", "cv_axpy", "per_npu_bytes <= region"))
          << s.n << "x" << s.c << "x" << s.h << "x" << s.w;
    }
  }
}

TEST_F(CvPixelVectorDeath, VectorRecordsPastTheirPlansEndWhateverTheSwitch) {
  Record cmulp(56);
  cmulp.put<int32_t>(48, 1);
  // One element past the longest accepted row of 13104.
  cmulp.put<int32_t>(52, 13105);
  Record distance(56);
  // The record holds eight coordinates from offset 20; a ninth would be read from offset 52, where
  // the number of points is stored.
  distance.put<int32_t>(16, 9);
  distance.put<int32_t>(52, 1);
  // The same assertion is expected with checks on and off, so these limits must not depend on the
  // switch.
  for (bool checks_on : {true, false}) {
    EXPECT_EXIT(IN_CHILD({
                  if (!checks_on) forbid_atomic_cmodel_assert();
                  launch("cv_cmulp", cmulp);
                }),
                testing::ExitedWithCode(233),
                kernel_assert("wq_device_cv_cmulp", "cv_cmulp", "param->len <= 13104"));
    EXPECT_EXIT(IN_CHILD({
                  if (!checks_on) forbid_atomic_cmodel_assert();
                  launch("cv_distance", distance);
                }),
                testing::ExitedWithCode(233),
                kernel_assert("wq_device_cv_distance", "cv_distance",
                              "param->dim >= 1 && param->dim <= 8"));
  }
}

// Output rows that run past the end of global memory end with the C
// model's range line before anything is written there.
TEST_F(CvPixelVectorDeath, OutputsPastGlobalMemoryEndWithTheRangeLine) {
  // A 64-byte row that starts 32 bytes before the end, so its second half lies outside. The record
  // itself passes the kernel's checks; the range error is the C model's and ends with
  // kAssertStatus, not 233.
  Record absdiff = one_row("cv_absdiff", 64, kGlobalEnd - 32);
  EXPECT_EXIT(IN_CHILD(launch("cv_absdiff", absdiff)), testing::ExitedWithCode(kAssertStatus),
              "is out of mem range");
  Record hist(36);
  hist.put<uint64_t>(0, kGlobal);
  // 129 values of 4 bytes end exactly at kGlobalEnd, so the first transfer is legal and the 130th
  // value would be stored at that address, the one quoted in the expected message.
  hist.put<uint64_t>(8, kGlobalEnd - 4 * 129);
  hist.put<int32_t>(24, 130);
  // The full rows fill memory up to its end; the last row's value starts there.
  EXPECT_EXIT(IN_CHILD(launch("cv_calc_hist", hist)), testing::ExitedWithCode(kAssertStatus),
              "cannot get valid mem by dst_addr = 0x101000000");
}

}  // namespace
