// The registered copy, crop, width-align, transpose, sort and colour kernels
// launched by name on the C model with records packed here at the offsets
// the hosts use, from a launch payload at byte 68 of the message. Outputs
// are compared byte for byte with numpy (slicing, numpy.transpose, a float32
// transcription of the colour formulas, a model of the sort engine's order)
// over windows with guard bytes on both sides; regions past the end of
// global memory end with the C model's range line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "backend_test_util.h"
#include "conv_mm_test_util.h"
#include "kernel_test_util.h"
#include "tpu_kernel.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Device address where global memory starts. The range tests also depend on the end that follows
// from it, so this base, the 16 MiB size and the two region starts below must change together.
constexpr uint64_t kGlobal = 0x100000000ull;
constexpr uint64_t kGlobalEnd = kGlobal + (1ull << 24);  // ensure_cmodel's 16 MiB
// Inputs have 7 MiB before the output area begins at 0x800000, and outputs have the remaining 8
// MiB. run_against_oracle asserts both limits for each case.
constexpr uint64_t kInput = kGlobal + 0x100000;          // inputs, one after the other
constexpr uint64_t kOutput = kGlobal + 0x800000;         // output windows, one after the other
// Bytes kept on each side of an output body. They hold random content, so a write just before or
// just after the body shows up as a changed byte.
constexpr size_t kGuard = 64;
constexpr size_t kNameField = 68;  // the launch message's name field

// Turns a device address into a host pointer, so that put and get can use plain memcpy. Neither
// checks a range: callers keep address plus size inside global memory.
uint8_t* gmem(uint64_t addr) { return static_cast<uint8_t*>(tpu_global_mem_addr(addr)); }
void put(uint64_t addr, const Bytes& b) { std::memcpy(gmem(addr), b.data(), b.size()); }
Bytes get(uint64_t addr, size_t n) {
  Bytes b(n);
  std::memcpy(b.data(), gmem(addr), n);
  return b;
}

// A launch message: the kernel's name, then its record at the offsets of
// the record's table.
class Record {
 public:
  // The whole message starts as zeros. That terminates the name, which must therefore be shorter
  // than 68 bytes, and it makes each field that a test doesn't set read as 0. Several tests rely
  // on this, for example to leave the fill flag of wq_cv_copy_to off.
  Record(const char* name, size_t size) : name_(name), msg_(kNameField + size, 0) {
    std::memcpy(msg_.data(), name, std::strlen(name));
  }
  Record& u64(size_t off, uint64_t v) { return raw(off, &v, 8); }
  Record& i32(size_t off, int32_t v) { return raw(off, &v, 4); }
  // A fatal assertion returns from launch alone, so a kernel name that isn't registered is
  // reported here and the caller carries on with its comparisons.
  void launch() {
    tpu_kernel_func_t f = tpu_get_kernel_func_by_name(name_.c_str());
    ASSERT_NE(nullptr, f) << name_;
    // The kernel receives a pointer to the payload, not to the message, so the name field stays
    // readable in the 68 bytes before it, as in a real launch message.
    f(msg_.data() + kNameField);
  }
  const std::string& name() const { return name_; }

 private:
  // Copies bytes instead of storing through a cast pointer, because records hold 8-byte fields at
  // offsets that aren't multiples of 8: cv_sort has addresses at 20 and 28.
  Record& raw(size_t off, const void* v, size_t n) {
    EXPECT_LE(off + n, msg_.size() - kNameField) << name_ << " field at " << off;
    std::memcpy(msg_.data() + kNameField + off, v, n);
    return *this;
  }
  std::string name_;
  Bytes msg_;
};

// Draws once per byte. The tests share one seeded generator across their cases, so adding a case
// or changing a size also changes the data of the cases after it.
Bytes random_bytes(size_t n, std::mt19937& rng) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// fp32 values of a few significant bits, so any wrong element shows.
Bytes random_f32(size_t n, std::mt19937& rng) {
  std::vector<float> v(n);
  // The remainder is cast to int before the subtraction so that it can go negative. The range is
  // -125 to 125 in steps of 0.125, all exact in fp32: a remainder of 1003 gives 3 / 8 = 0.375.
  for (auto& x : v) x = static_cast<float>(static_cast<int>(rng() % 2001) - 1000) / 8.0f;
  Bytes b(n * 4);
  std::memcpy(b.data(), v.data(), b.size());
  return b;
}

// One launch: inputs placed from kInput on, output regions (each with its
// guard bytes) from kOutput on, parameters for the oracle.
struct OracleCase {
  std::string name;
  std::vector<std::pair<std::string, long long>> params;
  std::vector<Bytes> inputs;
  // These buffers include the guards at both ends, so an entry is 2 * kGuard bytes longer than the
  // region the kernel may write.
  std::vector<Bytes> before;  // each output region's content before the launch
  // Fills in the record once addresses are known. The builders create cases before anything is
  // placed, so device addresses exist only when run_against_oracle calls this, with one address
  // per input and one per output body.
  std::function<void(Record&, const std::vector<uint64_t>& in, const std::vector<uint64_t>& out)>
      record;
  // An empty placeholder that keeps the struct default constructible. Each builder replaces it
  // with a record of the right name and size, which must happen before the callback writes fields.
  Record rec{"", 0};
};

// Rounds up to the next multiple of 4096 and leaves exact multiples alone: 4096 stays 4096, while
// 4097 becomes 8192. Each region therefore starts on its own 4 KiB boundary.
uint64_t align_up(uint64_t v) { return (v + 4095) / 4096 * 4096; }

// Places every case's data, launches it, and compares every window, guards
// included, with what the oracle writes (after<k>.bin) from in<k>.bin and
// before<k>.bin. One Python run serves all cases.
void run_against_oracle(std::vector<OracleCase>& cases, const char* script,
                        std::vector<std::vector<Bytes>>* results = nullptr) {
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  // Indexed by case, then by output region. Whole windows are kept, guards included, until the
  // oracle has run for all cases.
  std::vector<std::vector<Bytes>> got(cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    OracleCase& c = cases[i];
    SCOPED_TRACE(c.name);
    std::vector<uint64_t> in, out;
    uint64_t at = kInput;
    for (const Bytes& b : c.inputs) {
      in.push_back(at);
      put(at, b);
      at = align_up(at + b.size());
    }
    ASSERT_LE(at, kOutput);
    at = kOutput;
    for (const Bytes& b : c.before) {
      // The kernel gets the address behind the front guard, while the window itself is written
      // from the aligned address. Output bodies therefore start 64 bytes past a 4 KiB boundary.
      out.push_back(at + kGuard);
      put(at, b);
      at = align_up(at + b.size());
    }
    ASSERT_LE(at, kGlobalEnd);
    c.record(c.rec, in, out);
    // Kernels print a message for options they don't support and then go on, so the comparison
    // alone might not explain a wrong result. A supported case must print nothing.
    testing::internal::CaptureStdout();
    c.rec.launch();
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    // Read back at once, because each case starts again at the same addresses and the next one
    // overwrites these windows.
    for (size_t k = 0; k < c.before.size(); ++k)
      got[i].push_back(get(out[k] - kGuard, c.before[k].size()));
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    mkdir(dir.path(cd).c_str(), 0755);
    std::string text;
    // One "name value" pair per line, integers only. The oracle looks parameters up by these
    // names, so a name changed in a builder must change in the Python text too.
    for (const auto& p : c.params) text += p.first + " " + std::to_string(p.second) + "\n";
    // Passed along so that the Python side strips the same number of bytes as this file adds and
    // needs no constant of its own.
    text += "guard " + std::to_string(kGuard) + "\n";
    dir.write_text(cd + "params.txt", text);
    for (size_t k = 0; k < c.inputs.size(); ++k)
      dir.write(cd + "in" + std::to_string(k) + ".bin", c.inputs[k]);
    for (size_t k = 0; k < c.before.size(); ++k)
      dir.write(cd + "before" + std::to_string(k) + ".bin", c.before[k]);
  }
  // Nothing is compared if the script fails, since the after files might be missing or incomplete.
  ASSERT_TRUE(dir.run(script)) << "the oracle failed";
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    for (size_t k = 0; k < got[i].size(); ++k) {
      const Bytes want = dir.read<uint8_t>(oracle_case_dir(static_cast<int>(i)) + "after" +
                                           std::to_string(k) + ".bin");
      ASSERT_EQ(want.size(), got[i][k].size()) << "window " << k;
      size_t bad = 0;
      // Stops after five differing bytes in a window. A wrong stride can spoil a whole plane, and
      // one failure per byte would bury the useful ones.
      for (size_t e = 0; e < want.size() && bad < 5; ++e)
        if (want[e] != got[i][k][e]) {
          ++bad;
          // Tells a write outside the region from a wrong value inside it. With a 164-byte window,
          // bytes 0 to 63 and 100 to 163 are guards.
          const bool guard = e < kGuard || e >= want.size() - kGuard;
          ADD_FAILURE() << "window " << k << " byte " << e << (guard ? " (guard)" : "")
                        << ": numpy " << int{want[e]} << ", C model " << int{got[i][k][e]};
        }
    }
  }
  // Reached only when no fatal assertion fired. After an early return the caller's vector is still
  // empty, which is why callers check its size before they index it.
  if (results != nullptr) *results = got;
}

// Shared helpers of the oracles: the case's files and the window of output
// region k without its guards.
const char kOraclePrelude[] = R"PY(
def inp(d, k, dt=np.uint8):
    return rd(d, 'in%d.bin' % k, np.uint8).view(dt)

def windows(d, p):
    w = []
    k = 0
    while os.path.exists(os.path.join(d, 'before%d.bin' % k)):
        w.append(rd(d, 'before%d.bin' % k, np.uint8).copy())
        k += 1
    return w

def body(win, p, dt=np.uint8):
    g = p['guard']
    return win[g:len(win) - g].view(dt)

def finish(d, wins):
    for k, w in enumerate(wins):
        w.tofile(os.path.join(d, 'after%d.bin' % k))

def each_case(run):
    for name in sorted(os.listdir('.')):
        if name.startswith('case'):
            run(name)
)PY";

// ---- copies: wq_cv_copy_to, cv_crop_, cv_width_align, cv_transpose ----

// kind 0 copy_to, 1 crop and width_align (numpy slices of a 4-D array into
// a 4-D canvas), 2 transpose.
const char kCopyOracle[] = R"PY(
def run(d):
    p = params(d)
    wins = windows(d, p)
    kind = p['kind']
    if kind == 0:
        dt = np.float32 if p['fmt'] == 0 else np.uint8
        canvas = body(wins[0], p, dt)
        ch, ih, iw, ist = p['ch'], p['ih'], p['iw'], p['ist']
        oh, ow, ost, y0, x0 = p['oh'], p['ow'], p['ost'], p['y0'], p['x0']
        fills = [p['f0'] & 255, p['f1'] & 255, p['f2'] & 255]
        vals = {0: [fills[0], 0, 0], 1: fills, 2: fills[::-1]}[p['cs']]
        src = inp(d, 0, dt)
        if p['layout'] == 0:
            cv = canvas[:ch * oh * ost].reshape(ch, oh, ost)
            if p['fill']:
                for c in range(ch):
                    cv[c, :, :ow] = vals[c] if c < 3 else 0
            cv[:, y0:y0 + ih, x0:x0 + iw] = src[:ch * ih * ist].reshape(ch, ih, ist)[:, :, :iw]
        else:
            cv = canvas[:oh * ost].reshape(oh, ost)
            if p['fill']:
                for c in range(ch):
                    cv[:, c:c + 3 * ow:3] = vals[c]
            cv[y0:y0 + ih, 3 * x0:3 * x0 + 3 * iw] = src[:ih * ist].reshape(ih, ist)[:, :3 * iw]
    elif kind == 1:
        dt = {1: np.uint8, 2: np.uint16, 4: np.uint32}[p['es']]
        big = inp(d, 0, dt).reshape(p['N'], p['C'], p['H'], p['W'])
        out = body(wins[0], p, dt).reshape(p['n'], p['c'], p['OH'], p['OW'])
        n0, c0, h0, w0, y1, x1 = p['n0'], p['c0'], p['h0'], p['w0'], p['y1'], p['x1']
        n, c, h, w = p['n'], p['c'], p['h'], p['w']
        out[:, :, y1:y1 + h, x1:x1 + w] = big[n0:n0 + n, c0:c0 + c, h0:h0 + h, w0:w0 + w]
    else:
        dt = np.uint8 if p['type'] == 1 else np.float32
        x = inp(d, 0, dt).reshape(p['c'], p['h'], p['w'])
        body(wins[0], p, dt)[:] = np.transpose(x, (0, 2, 1)).reshape(-1)
    finish(d, wins)

each_case(run)
)PY";

// The body is random as well as the guards, so places the kernel must leave alone, such as the gap
// between row width and row stride or an odd last row, are checked by the same comparison.
Bytes window_of(size_t body_bytes, std::mt19937& rng) {
  return random_bytes(body_bytes + 2 * kGuard, rng);
}

// Sizes and strides count elements, not bytes. In packed layout a row holds 3 * width elements, so
// ist and ost must be at least three times iw and ow: the uint8 case has 5 pixels, 15 elements, in
// a stride of 16.
struct CopyToShape {
  const char* name;
  int fmt, cs, layout, fill, ch, ih, iw, ist, oh, ow, ost, y0, x0;
};

OracleCase copy_to_case(const CopyToShape& s, std::mt19937& rng) {
  const size_t es = s.fmt == 0 ? 4 : 1;
  // Packed pixels keep their channels inside the row, so there is one plane whatever ch says.
  // Planar layout has ch planes in a row.
  const size_t in_elems = static_cast<size_t>(s.layout == 0 ? s.ch : 1) * s.ih * s.ist;
  const size_t out_elems = static_cast<size_t>(s.layout == 0 ? s.ch : 1) * s.oh * s.ost;
  OracleCase c;
  c.name = s.name;
  // The first fill value is passed as 0x10A, which is 266. The oracle masks it to 10, so a kernel
  // that used the full value would differ.
  c.params = {{"kind", 0},  {"fmt", s.fmt}, {"cs", s.cs}, {"layout", s.layout}, {"fill", s.fill},
              {"ch", s.ch}, {"ih", s.ih},   {"iw", s.iw}, {"ist", s.ist},       {"oh", s.oh},
              {"ow", s.ow}, {"ost", s.ost}, {"y0", s.y0}, {"x0", s.x0},         {"f0", 0x10A},
              {"f1", 20},   {"f2", 30}};
  c.inputs = {s.fmt == 0 ? random_f32(in_elems, rng) : random_bytes(in_elems, rng)};
  c.before = {window_of(out_elems * es, rng)};
  c.rec = Record("wq_cv_copy_to", 80);
  // The shape is captured by value because the callback runs later, when the reference passed to
  // this builder may no longer be usable.
  c.record = [s, es](Record& r, const std::vector<uint64_t>& in, const std::vector<uint64_t>& out) {
    // Element offset of the first copied pixel in the canvas. The first planar case gives 5 * 32 +
    // 7 = 167. The packed uint8 case gives 2 * 30 + 3 * 3 = 69, since each pixel to the left takes
    // three elements.
    const uint64_t first = static_cast<uint64_t>(s.y0) * s.ost + (s.layout == 0 ? 1 : 3) * s.x0;
    // The record carries two output addresses: offset 8 is where the image lands and offset 16 is
    // the canvas origin, from which the fill starts. The first must already include the placement,
    // as no field holds y0 or x0.
    r.u64(0, in[0]).u64(8, out[0] + first * es).u64(16, out[0]);
    r.i32(24, s.ch).i32(28, s.ist).i32(32, s.iw).i32(36, s.ih);
    r.i32(40, s.ost).i32(44, s.ow).i32(48, s.oh).i32(52, s.fmt).i32(56, s.cs).i32(60, s.layout);
    r.i32(64, 0x10A).i32(68, 20).i32(72, 30).i32(76, s.fill);  // only the low byte of a fill
  };
  return c;
}

// A region (n, c, h, w) at (n0, c0, h0, w0) of an (N, C, H, W) array goes to
// (0, 0, y1, x1) of an (n, c, OH, OW) canvas, as crop (bytes) or width_align.
struct CropShape {
  const char* name;
  const char* kernel;
  // es is the element size the data is built and compared with, and record_es is what the record
  // claims. They differ in the case that passes 3 and expects single bytes to move. Crop has no
  // such field and leaves record_es at 0.
  int es, record_es;
  int N, C, H, W, n0, c0, h0, w0, n, c, h, w, OH, OW, y1, x1;
};

OracleCase crop_case(const CropShape& s, std::mt19937& rng) {
  OracleCase c;
  c.name = s.name;
  c.params = {{"kind", 1},  {"es", s.es}, {"N", s.N},   {"C", s.C},   {"H", s.H},   {"W", s.W},
              {"n0", s.n0}, {"c0", s.c0}, {"h0", s.h0}, {"w0", s.w0}, {"n", s.n},   {"c", s.c},
              {"h", s.h},   {"w", s.w},   {"OH", s.OH}, {"OW", s.OW}, {"y1", s.y1}, {"x1", s.x1}};
  c.inputs = {random_bytes(static_cast<size_t>(s.N) * s.C * s.H * s.W * s.es, rng)};
  c.before = {window_of(static_cast<size_t>(s.n) * s.c * s.OH * s.OW * s.es, rng)};
  // The two kernels share this builder but not the record layout: crop takes four strides per side
  // and no element size, width_align three strides per side and an element size at the end.
  const bool crop = std::string(s.kernel) == "cv_crop_";
  c.rec = Record(s.kernel, crop ? 64 : 60);
  c.record = [s, crop](Record& r, const std::vector<uint64_t>& in,
                       const std::vector<uint64_t>& out) {
    // Distance in elements between neighbours along n, c, h and w. The crop case has C, H, W = 5,
    // 9, 31, which gives 1395, 279, 31 and 1.
    const int64_t is[4] = {int64_t{s.C} * s.H * s.W, int64_t{s.H} * s.W, s.W, 1};
    const int64_t os[4] = {int64_t{s.c} * s.OH * s.OW, int64_t{s.OH} * s.OW, s.OW, 1};
    // The region's start is folded into the address, because the record has sizes and strides but
    // no offsets. For the crop case this is 1395 + 2 * 279 + 3 * 31 + 4 = 2050 elements into the
    // input and 2 * 24 + 3 = 51 into the output.
    const uint64_t from = s.n0 * is[0] + s.c0 * is[1] + s.h0 * is[2] + s.w0;
    const uint64_t to = s.y1 * os[2] + s.x1;
    r.u64(0, in[0] + from * s.es).u64(8, out[0] + to * s.es);
    r.i32(16, s.n).i32(20, s.c).i32(24, s.h).i32(28, s.w);
    // crop's strides are bytes, output first; width_align's elements, input first.
    const int u = crop ? s.es : 1;
    // Crop writes output strides at 32 to 44 and input strides at 48 to 60. Width_align writes
    // input strides at 32 to 40 and output strides at 44 to 52, which leaves 56 for the element
    // size.
    for (int k = 0; k < (crop ? 4 : 3); ++k) {
      r.i32((crop ? 32 : 44) + 4 * k, static_cast<int32_t>(os[k] * u));
      r.i32((crop ? 48 : 32) + 4 * k, static_cast<int32_t>(is[k] * u));
    }
    if (!crop) r.i32(56, s.record_es);
  };
  return c;
}

OracleCase transpose_case(const char* name, int type, int ch, int h, int w, std::mt19937& rng) {
  // Type 1 alone means single bytes. Any other value is treated as fp32, here and in the oracle,
  // and the case with type 7 pins that down.
  const size_t es = type == 1 ? 1 : 4;
  const size_t n = static_cast<size_t>(ch) * h * w;
  OracleCase c;
  c.name = name;
  c.params = {{"kind", 2}, {"type", type}, {"c", ch}, {"h", h}, {"w", w}};
  c.inputs = {es == 1 ? random_bytes(n, rng) : random_f32(n, rng)};
  c.before = {window_of(n * es, rng)};
  c.rec = Record("cv_transpose", 32);
  // The record takes the input's c, h and w. The output is c planes of w rows by h columns, packed
  // without gaps, so no stride is passed.
  c.record = [=](Record& r, const std::vector<uint64_t>& in, const std::vector<uint64_t>& out) {
    r.u64(0, in[0]).u64(8, out[0]).i32(16, ch).i32(20, h).i32(24, w).i32(28, type);
  };
  return c;
}

class CvCopyColour : public OnCmodel {};

TEST_F(CvCopyColour, CopiesCropsWidthAlignsAndTransposesMatchNumpy) {
  REQUIRE_NUMPY();
  std::mt19937 rng(44104);
  std::vector<OracleCase> cases;
  // The check at the end of the test reads the fourth entry's window by position, so new shapes
  // belong after it.
  const CopyToShape copies[] = {
      {"copy_to planar uint8, fill in order 1", 1, 1, 0, 1, 3, 9, 13, 16, 20, 30, 32, 5, 7},
      {"copy_to planar fp32, no fill: the canvas stays", 0, 1, 0, 0, 2, 6, 11, 12, 10, 20, 24, 3,
       4},
      {"copy_to planar gray uint8 with fill", 1, 0, 0, 1, 1, 70, 33, 40, 80, 40, 48, 10, 2},
      {"copy_to packed uint8, colour space 2 reads 30, 20, 10", 1, 2, 1, 1, 3, 8, 5, 16, 12, 9, 30,
       2, 3},
      {"copy_to packed fp32, no fill", 0, 1, 1, 0, 3, 4, 6, 20, 7, 8, 26, 1, 2},
  };
  for (const auto& s : copies) cases.push_back(copy_to_case(s, rng));
  // clang-format off
  const CropShape crops[] = {
      // es, element_bytes; N, C, H, W; n0, c0, h0, w0; n, c, h, w; OH, OW, y1, x1
      {"crop of a 4-D region", "cv_crop_",                    1, 0, 2, 5, 9, 31, 1, 2, 3, 4, 1, 3, 5, 20, 8, 24, 2, 3},
      {"width_align, 2-byte elements", "cv_width_align",      2, 2, 1, 3, 7, 19, 0, 1, 2, 3, 1, 2, 4, 10, 5, 16, 1, 0},
      {"width_align, 4-byte elements", "cv_width_align",      4, 4, 2, 2, 6,  9, 1, 0, 1, 2, 1, 2, 3,  5, 4,  8, 1, 2},
      {"width_align, element bytes 3 copy single bytes", "cv_width_align",
                                                              1, 3, 1, 2, 8, 37, 0, 1, 2, 5, 1, 1, 5, 29, 6, 32, 0, 3},
  };
  // clang-format on
  for (const auto& s : crops) cases.push_back(crop_case(s, rng));
  // Height and width differ in this case, so an output that keeps the input's row length can't
  // match by chance.
  cases.push_back(transpose_case("transpose uint8 3 x 5 x 7", 1, 3, 5, 7, rng));
  cases.push_back(transpose_case("transpose fp32 2 x 70 x 130", 0, 2, 70, 130, rng));
  cases.push_back(transpose_case("transpose fp32 (type 7) of single rows", 7, 4, 1, 50, rng));
  cases.push_back(
      transpose_case("transpose uint8 512 x 512 (plan through local memory)", 1, 1, 512, 512, rng));
  std::vector<std::vector<Bytes>> got;
  run_against_oracle(cases, (std::string(kOraclePrelude) + kCopyOracle).c_str(), &got);
  // The packed fill of colour space 2 with values 10, 20, 30 reads 30, 20, 10
  // (the canvas's last row lies outside the copy).
  ASSERT_GT(got.size(), 3u);
  // Index 3 is the packed uint8 case of colour space 2, and 0 is its only output window.
  const Bytes& packed = got[3][0];
  // The canvas has 12 rows of 30 bytes and the image covers rows 2 to 9, so row 11 holds nothing
  // but fill. It starts at 64 + 330 = 394 in the window.
  const size_t last_row = kGuard + 11 * 30;
  EXPECT_EQ((Bytes{30, 20, 10, 30, 20, 10}),
            Bytes(packed.begin() + last_row, packed.begin() + last_row + 6));
}

// ---- colour: cv_rgb2yuv_ and cv_yuv2rgb ----

// float32 transcriptions: products and sums rounded to float32 one by one as
// the tensor engine's multiply and multiply-accumulate do; round mode 1 as
// sign * floor(|x| + 0.5), mode 2 as truncation.
const char kColourOracle[] = R"PY(
f32 = np.float32

def round_half_away(x):
    x = x.astype(np.float64)
    return np.clip(np.sign(x) * np.floor(np.abs(x) + 0.5), 0, 255).astype(np.uint8)

def lin(a, b, c, dd, R, G, B):
    o = f32(a) * R
    o = o + f32(b) * G
    o = o + f32(c) * B
    return o + f32(dd)

def run(d):
    p = params(d)
    wins = windows(d, p)
    h, w = p['h'], p['w']
    rows = h // 2 * 2
    if p['kind'] == 4:
        imgs = inp(d, 0).reshape(p['n'], 3, h, w).astype(f32)
        for j in range(p['n']):
            R, G, B = imgs[j]
            Y = round_half_away(lin(0.257, 0.504, 0.098, 16, R, G, B))
            U = round_half_away(lin(-0.148, -0.291, 0.439, 128, R, G, B))
            V = round_half_away(lin(0.439, -0.368, -0.071, 128, R, G, B))
            body(wins[3 * j], p).reshape(h, w)[:rows] = Y[:rows]
            for k, X in ((1, U), (2, V)):
                out = body(wins[3 * j + k], p).reshape(h, w)
                for r in range(0, rows, 2):
                    pair = np.concatenate([X[r], X[r + 1]])[0::2]
                    out[r] = pair
                    out[r + 1] = pair
    else:
        Y = inp(d, 0).reshape(h, w)[:rows].astype(f32)
        if p['fmt'] == 0:
            Uc = inp(d, 1).reshape(h // 2, w // 2)
            Vc = inp(d, 2).reshape(h // 2, w // 2)
        else:
            C = inp(d, 1).reshape(h // 2, w)
            Uc, Vc = C[:, 0:w - 1:2], C[:, 1:w:2]
        # An odd width's last column has no sample of its own: it takes
        # the last one, as the column before it.
        def spread(X):
            X = np.repeat(np.repeat(X, 2, axis=0), 2, axis=1)
            return np.concatenate([X, X[:, -1:]], axis=1) if w % 2 else X
        U = spread(Uc).astype(f32)
        V = spread(Vc).astype(f32)
        Yp, Up, Vp = Y - f32(16), U - f32(128), V - f32(128)
        y = f32(1.164) * Yp
        R = y + f32(1.596) * Vp
        G = (y + f32(-0.391) * Up) + f32(-0.813) * Vp
        B = y + f32(2.018) * Up
        out = body(wins[0], p).reshape(3, h, w)
        for k, X in enumerate((R, G, B)):
            X = np.floor(np.minimum(np.maximum(X, f32(0)), f32(255)))
            out[k, :rows] = np.trunc(X).astype(np.uint8)
    finish(d, wins)

each_case(run)
)PY";

Bytes uniform(size_t n, uint8_t v) { return Bytes(n, v); }

// Three planes of height x width, each uniform or random.
Bytes planes(int h, int w, const int (&value)[3], std::mt19937& rng) {
  // A negative value asks for random content, and 0 to 255 gives a uniform plane. The planes
  // follow one another without padding, as the kernels expect R, G and B of an image.
  Bytes b;
  for (int k = 0; k < 3; ++k) {
    const size_t n = static_cast<size_t>(h) * w;
    const Bytes plane =
        value[k] < 0 ? random_bytes(n, rng) : uniform(n, static_cast<uint8_t>(value[k]));
    b.insert(b.end(), plane.begin(), plane.end());
  }
  return b;
}

OracleCase rgb2yuv_case(const char* name, int h, int w, int images, const int (&value)[3],
                        std::mt19937& rng) {
  OracleCase c;
  c.name = name;
  c.params = {{"kind", 4}, {"h", h}, {"w", w}, {"n", images}};
  Bytes all;
  for (int j = 0; j < images; ++j) {
    const Bytes img = planes(h, w, value, rng);
    all.insert(all.end(), img.begin(), img.end());
  }
  c.inputs = {all};
  // U and V windows are as large as Y. For each row pair the oracle joins both rows, keeps every
  // second sample and writes that row twice: with width 4, rows a0..a3 and b0..b3 both become a0
  // a2 b0 b2. An odd last row keeps its earlier content.
  for (int k = 0; k < 3 * images; ++k)
    c.before.push_back(window_of(static_cast<size_t>(h) * w, rng));
  c.rec = Record("cv_rgb2yuv_", 140);
  c.record = [=](Record& r, const std::vector<uint64_t>& in, const std::vector<uint64_t>& out) {
    // The unsigned long long factor makes the whole product 64 bits wide before it is added to a
    // device address.
    const uint64_t image = 3ull * h * w;
    // The record has four slots per address list whatever the image count: inputs from 0, Y from
    // 32, U from 64 and V from 96. The V plane of the second image is at 32 + 64 + 8 = 104. Slots
    // past the count are set to 0.
    for (int j = 0; j < 4; ++j) {
      const bool used = j < images;
      r.u64(8 * j, used ? in[0] + j * image : 0);
      for (int k = 0; k < 3; ++k) r.u64(32 + 32 * k + 8 * j, used ? out[3 * j + k] : 0);
    }
    r.i32(128, h).i32(132, w).i32(136, images);
  };
  return c;
}

OracleCase yuv2rgb_case(const char* name, int h, int w, int fmt, const int (&value)[3],
                        std::mt19937& rng) {
  OracleCase c;
  c.name = name;
  c.params = {{"kind", 5}, {"h", h}, {"w", w}, {"fmt", fmt}};
  const size_t n = static_cast<size_t>(h) * w;
  auto plane = [&](size_t m, int v) {
    return v < 0 ? random_bytes(m, rng) : uniform(m, static_cast<uint8_t>(v));
  };
  // Both halves round down, so an odd last row or column has no chroma sample of its own. Height 7
  // and width 2048 give 3 * 1024 = 3072 samples per plane.
  const size_t quarter = static_cast<size_t>(h / 2) * (w / 2);
  if (fmt == 0) {
    // A braced list is evaluated from left to right, so the random draws always go to Y, then U,
    // then V.
    c.inputs = {plane(n, value[0]), plane(quarter, value[1]), plane(quarter, value[2])};
  } else {
    // Rows of width bytes, U and V pairs; an odd width leaves a last byte
    // that belongs to no pair.
    Bytes chroma(static_cast<size_t>(h / 2) * w, 0xEE);
    const Bytes u = plane(quarter, value[1]), v = plane(quarter, value[2]);
    for (size_t i = 0; i < quarter; ++i) {
      // Sample i goes to the pair i % (w / 2) of row i / (w / 2), and rows are w bytes apart even
      // when w is odd. With width 33, sample 15 fills bytes 30 and 31, byte 32 keeps 0xEE, and
      // sample 16 starts the next row at byte 33.
      const size_t row = i / (w / 2), at = row * w + 2 * (i % (w / 2));
      chroma[at] = u[i];
      chroma[at + 1] = v[i];
    }
    c.inputs = {plane(n, value[0]), chroma};
  }
  // One window for all three colour planes, R then G then B. With an odd height the last row of
  // each plane must keep its earlier content.
  c.before = {window_of(3 * n, rng)};
  c.rec = Record("cv_yuv2rgb", 56);
  c.record = [=](Record& r, const std::vector<uint64_t>& in, const std::vector<uint64_t>& out) {
    // Formats other than 0 have a single chroma plane, so the third input address is passed as 0.
    r.u64(0, in[0]).u64(8, in[1]).u64(16, fmt == 0 ? in[2] : 0).u64(24, out[0]);
    // Width comes before height here, the reverse of the order in the cv_rgb2yuv_ record.
    r.i32(32, w).i32(36, h).i32(40, -1).i32(44, -1).i32(48, -1).i32(52, fmt);
  };
  return c;
}

TEST_F(CvCopyColour, ColourConversionsMatchTheFloat32Transcription) {
  REQUIRE_NUMPY();
  std::mt19937 rng(44105);
  // An entry of -1 makes that plane random, so the last triple stands for a fully random image.
  const int red[3] = {255, 0, 0}, black[3] = {0, 0, 0}, random[3] = {-1, -1, -1};
  const int yuv_red[3] = {81, 90, 240}, yuv_black[3] = {16, 128, 128},
            yuv_white[3] = {235, 128, 128};
  // The literal checks at the end use positions 0, 1, 5, 6 and 7 of this list. Insert new cases
  // after those or adjust the indices.
  std::vector<OracleCase> cases;
  cases.push_back(rgb2yuv_case("rgb2yuv uniform red", 4, 64, 1, red, rng));
  // Five rows form two pairs, so this case also checks that the fifth row of each of the six
  // windows stays untouched.
  cases.push_back(rgb2yuv_case("rgb2yuv black, two images, odd height", 5, 70, 2, black, rng));
  cases.push_back(
      rgb2yuv_case("rgb2yuv width 4096: slices of 128 and 2 rows", 130, 4096, 1, random, rng));
  cases.push_back(rgb2yuv_case("rgb2yuv width 2500: an even number of rows per NPU", 130, 2500, 1,
                               random, rng));
  cases.push_back(rgb2yuv_case("rgb2yuv four random images", 6, 30, 4, random, rng));
  cases.push_back(yuv2rgb_case("yuv2rgb format 0, (81, 90, 240)", 4, 8, 0, yuv_red, rng));
  cases.push_back(yuv2rgb_case("yuv2rgb format 0, black", 2, 16, 0, yuv_black, rng));
  cases.push_back(yuv2rgb_case("yuv2rgb format 3, white", 2, 16, 3, yuv_white, rng));
  cases.push_back(
      yuv2rgb_case("yuv2rgb format 0, height 130: slices of 128 and 2", 130, 48, 0, random, rng));
  cases.push_back(yuv2rgb_case("yuv2rgb format 3, random", 10, 64, 3, random, rng));
  cases.push_back(yuv2rgb_case("yuv2rgb format 4, random, odd height", 7, 2048, 4, random, rng));
  cases.push_back(
      yuv2rgb_case("yuv2rgb format 0, odd width 47, slices of 128 and 2", 130, 47, 0, random, rng));
  cases.push_back(yuv2rgb_case("yuv2rgb format 3, odd width 33", 6, 33, 3, random, rng));
  std::vector<std::vector<Bytes>> got;
  run_against_oracle(cases, (std::string(kOraclePrelude) + kColourOracle).c_str(), &got);
  ASSERT_EQ(cases.size(), got.size());
  // The values as the conversions' users quote them.
  EXPECT_EQ(82, got[0][0][kGuard]);
  EXPECT_EQ(90, got[0][1][kGuard]);
  EXPECT_EQ(240, got[0][2][kGuard]);
  // Black leaves only the offsets 16 and 128. The three bytes come from the first image's Y, the
  // end of the first row of its U plane, and window 3 * 1 + 2 = 5, the second image's V.
  EXPECT_EQ((Bytes{16, 128, 128}),
            (Bytes{got[1][0][kGuard], got[1][1][kGuard + 69], got[1][5][kGuard]}));
  // Bytes per colour plane of the small cases, used to step from R to G to B inside the one output
  // window.
  const size_t plane8 = 4 * 8, plane16 = 2 * 16;
  // With (81, 90, 240) the luma term is 1.164 * 65 = 75.66. R is 75.66 + 1.596 * 112 = 254.41,
  // which is cut to 254. G comes to about -0.54 and B to about -1.02, and both clamp to 0.
  EXPECT_EQ((Bytes{254, 0, 0}),
            (Bytes{got[5][0][kGuard], got[5][0][kGuard + plane8], got[5][0][kGuard + 2 * plane8]}));
  EXPECT_EQ((Bytes{0, 0, 0}), (Bytes{got[6][0][kGuard], got[6][0][kGuard + plane16],
                                     got[6][0][kGuard + 2 * plane16 + 31]}));
  // White gives 1.164 * 219 = 254.916. This direction cuts the fraction off instead of rounding,
  // so 254 is right, and a change to rounding would show here as 255.
  EXPECT_EQ((Bytes{254, 254, 254}), (Bytes{got[7][0][kGuard], got[7][0][kGuard + plane16],
                                           got[7][0][kGuard + 2 * plane16]}));
}

// ---- sorts: cv_min_max and cv_sort ----

// The sort engine's order for indexed sorts: the non-NaN entries, taken in
// reverse, sorted stably by value (equal keys of different patterns, as the
// two zeros, come out in reverse input order); then runs of one pattern
// starting in the first k list their indices ascending. Value-only sorts are
// compared as values.
const char kSortOracle[] = R"PY(
def engine(bits, idx, desc):
    f = bits.view(np.float32)
    places = [i for i in range(len(bits)) if not np.isnan(f[i])]
    e = [(int(bits[i]), int(idx[i]), float(f[i])) for i in reversed(places)]
    e.sort(key=lambda t: t[2], reverse=bool(desc))
    v, x = bits.copy(), idx.copy()
    for k, i in enumerate(places):
        v[i], x[i] = e[k][0], e[k][1]
    return v, x

def run(d):
    p = params(d)
    n, k, desc, form = p['len'], p['k'], p['desc'], p['form']
    bits = inp(d, 0, np.uint32)[:n]
    idx = inp(d, 1, np.uint32)[:n] if form == 2 else np.arange(n, dtype=np.uint32)
    v, x = engine(bits, idx, desc)
    s = 0
    while s < k:
        e = s
        while e + 1 < n and v[e + 1] == v[s]:
            e += 1
        x[s:e + 1] = np.sort(x[s:e + 1])
        s = e + 1
    v[:k].tofile(os.path.join(d, 'values.bin'))
    x[:k].tofile(os.path.join(d, 'indices.bin'))

each_case(run)
)PY";

// Form 3 stands for cv_min_max, which sorts all values both ways, so its k equals len and its desc
// isn't used. The oracle runs that form as a plain ascending sort.
struct SortCase {
  const char* name;
  int len, k, desc, form;  // form: 0 values only, 1 natural indices, 2 given indices
};

Bytes sort_values(int n, std::mt19937& rng) {
  // Few distinct keys, both zeros among them, so equal keys meet often.
  const float keys[] = {3.5f, -1.25f, 0.0f, -0.0f, 7.0f, -9.5f, 0.0f, 2.0f};
  std::vector<float> v(n);
  for (auto& x : v) x = keys[rng() % 8];
  Bytes b(4 * static_cast<size_t>(n));
  std::memcpy(b.data(), v.data(), b.size());
  return b;
}

// Comparing as floats treats the two zeros as equal, which a byte comparison wouldn't. Sorts
// without indices need this, since the order among zeros of different sign isn't checked for them.
std::vector<float> as_floats(const Bytes& b, size_t n) {
  std::vector<float> v(n);
  std::memcpy(v.data(), b.data(), 4 * n);
  return v;
}

// Equal bit patterns list their indices in ascending order, but the two zeros don't merge into one
// run. For the values 0, -0, 0 the reversed stable sort gives indices 2, 1, 0, and no two
// neighbours share a pattern, so that order stays. For 3.5, 3.5 it gives 1, 0, which becomes 0, 1.
TEST_F(CvCopyColour, SortsFollowTheSortEnginesOrder) {
  REQUIRE_NUMPY();
  std::mt19937 rng(44106);
  // A run of equal values may reach past k, and the oracle still sorts the whole run before it
  // cuts. With k = 1 and equal maxima at positions 4, 9 and 20, the expected index is therefore 4.
  const SortCase sorts[] = {
      {"top 1 descending with natural indices: the maximum", 40, 1, 1, 1},
      {"top 17 ascending with natural indices", 90, 17, 0, 1},
      {"all descending with given indices", 64, 64, 1, 2},
      {"top 5 ascending with given indices", 33, 5, 0, 2},
      {"top 9 descending, values only", 50, 9, 1, 0},
      {"min_max of 70 values", 70, 70, 0, 3},
  };
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::vector<std::vector<Bytes>> got;
  // The same fixed addresses serve each case. The value and index regions lie 64 KiB apart, far
  // more than the longest case needs: 90 values take 360 bytes.
  const uint64_t src = kInput, src_idx = kInput + 0x10000;
  const uint64_t dst = kOutput + kGuard, dst_idx = kOutput + 0x10000 + kGuard;
  for (size_t i = 0; i < sizeof(sorts) / sizeof(sorts[0]); ++i) {
    const SortCase& s = sorts[i];
    SCOPED_TRACE(s.name);
    const Bytes values = sort_values(s.len, rng);
    Bytes given(4 * static_cast<size_t>(s.len));
    for (int e = 0; e < s.len; ++e) {
      // Given indices run from 1000 to 1049 and may repeat. Positions stay below 90, so a kernel
      // that returned positions instead of the given indices can't match.
      const uint32_t x = 1000 + static_cast<uint32_t>(rng() % 50);
      std::memcpy(&given[4 * e], &x, 4);
    }
    put(src, values);
    put(src_idx, given);
    // The windows hold k entries, not len, so a kernel that stored even one entry more would hit
    // the rear guard.
    const size_t out_bytes = 4 * static_cast<size_t>(s.k);
    const Bytes before = window_of(out_bytes, rng), before_idx = window_of(out_bytes, rng);
    put(dst - kGuard, before);
    put(dst_idx - kGuard, before_idx);
    if (s.form == 3) {
      Record r("cv_min_max", 28);
      // The third address receives the maxima here, so for this form the window called out_idx
      // holds fp32 values and not indices.
      r.u64(0, src).u64(8, dst).u64(16, dst_idx).i32(24, s.len);
      r.launch();
    } else {
      Record r("cv_sort", 52);
      // The index address is filled in for each form, including those that must not read it. With
      // natural indices the oracle expects positions, so use of the given ones would show.
      r.u64(0, src).u64(8, src_idx).i32(16, s.len).u64(20, dst).u64(28, dst_idx).i32(36, s.k);
      // Offset 44 asks for indices at all, and offset 48 says they are the positions instead of
      // the list at offset 8. Form 2 therefore sets 44 alone, form 1 sets both and form 0 neither.
      r.i32(40, s.desc).i32(44, s.form != 0).i32(48, s.form == 1);
      r.launch();
    }
    const Bytes out = get(dst - kGuard, out_bytes + 2 * kGuard);
    const Bytes out_idx = get(dst_idx - kGuard, out_bytes + 2 * kGuard);
    for (const auto* w : {&out, &out_idx}) {
      const Bytes& b = w == &out ? before : before_idx;
      // A values-only sort must leave the index window as it was, body and guards alike. For the
      // other forms just the guards are compared here.
      const bool written = w == &out || s.form != 0;
      // Guards are checked on this side because the sort oracle writes bare results, unlike the
      // copy and colour oracles, which return whole windows.
      EXPECT_TRUE(std::equal(b.begin(), b.begin() + kGuard, w->begin()));
      EXPECT_TRUE(std::equal(b.end() - kGuard, b.end(), w->end() - kGuard));
      if (!written) {
        EXPECT_TRUE(*w == b) << "no index written without indices";
      }
    }
    // The guards are cut off so that the stored bytes line up with values.bin and indices.bin.
    got.push_back({Bytes(out.begin() + kGuard, out.end() - kGuard),
                   Bytes(out_idx.begin() + kGuard, out_idx.end() - kGuard)});
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    mkdir(dir.path(cd).c_str(), 0755);
    dir.write_text(cd + "params.txt", "len " + std::to_string(s.len) + "\nk " +
                                          std::to_string(s.k) + "\ndesc " +
                                          std::to_string(s.form == 3 ? 0 : s.desc) + "\nform " +
                                          std::to_string(s.form == 3 ? 0 : s.form) + "\n");
    dir.write(cd + "in0.bin", values);
    dir.write(cd + "in1.bin", given);
  }
  ASSERT_TRUE(dir.run((std::string(kOraclePrelude) + kSortOracle).c_str()));
  for (size_t i = 0; i < got.size(); ++i) {
    const SortCase& s = sorts[i];
    SCOPED_TRACE(s.name);
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    const Bytes want = dir.read<uint8_t>(cd + "values.bin");
    const Bytes want_idx = dir.read<uint8_t>(cd + "indices.bin");
    // Indexed sorts must match bit for bit, so the sign of each zero counts and has to travel with
    // its index.
    if (s.form == 1 || s.form == 2) {
      EXPECT_TRUE(want == got[i][0]) << "values differ bit for bit";
      EXPECT_TRUE(want_idx == got[i][1]) << "indices differ";
    } else if (s.form == 0) {
      EXPECT_EQ(as_floats(want, s.k), as_floats(got[i][0], s.k));
    } else {
      // min_max: the ascending sort into min, the descending one into max.
      std::vector<float> up = as_floats(want, s.len), down(up.rbegin(), up.rend());
      EXPECT_EQ(up, as_floats(got[i][0], s.len));
      EXPECT_EQ(down, as_floats(got[i][1], s.len));
    }
  }
  // The maximum of the first case and where it was.
  EXPECT_EQ(7.0f, as_floats(got[0][0], 1)[0]);
}

// ---- records whose regions leave global memory ----

struct PastTheEnd {
  const char* name;
  // Held as a function so that the launch happens inside the death test's child process, twice per
  // entry.
  std::function<void()> launch;
  const char* line;  // with the assertion switch on; off, the host-memory guard
};

TEST(CvCopyColourDeath, RegionsPastGlobalMemoryEndWithTheRangeLine) {
  // Called before the death tests so that global memory is set up when the launches run.
  ensure_cmodel();
  // 100 bytes remain from here to the end. Each region placed here needs 256 bytes, so it starts
  // in valid memory and runs out partway, which a check of the start address alone wouldn't catch.
  const uint64_t near_end = kGlobalEnd - 100;
  const PastTheEnd cases[] = {
      {"crop output",
       [=] {
         Record r("cv_crop_", 64);
         r.u64(0, kInput).u64(8, near_end).i32(16, 1).i32(20, 1).i32(24, 4).i32(28, 64);
         // With n and c equal to 1 the outer strides are never stepped over, so 0 will do. Rows of
         // 64 bytes and a step of 1 remain.
         r.i32(32, 0).i32(36, 0).i32(40, 64).i32(44, 1).i32(48, 0).i32(52, 0).i32(56, 64);
         r.i32(60, 1);
         r.launch();
       },
       "out of mem range"},
      {"copy_to canvas fill",
       [=] {
         Record r("wq_cv_copy_to", 80);
         // The image itself lands at kOutput, which is in range. Only the canvas origin is near
         // the end, so the fill is what must trip the check.
         r.u64(0, kInput).u64(8, kOutput).u64(16, near_end).i32(24, 1).i32(28, 8).i32(32, 8);
         r.i32(36, 2).i32(40, 64).i32(44, 64).i32(48, 4).i32(52, 1).i32(56, 0).i32(60, 0);
         r.i32(76, 1);
         r.launch();
       },
       "out of mem range"},
      {"copy_to with a row pitch of 2 GiB",
       [=] {
         Record r("wq_cv_copy_to", 80);
         // The fill flag stays 0, so no fill runs first and the oversized output stride meets the
         // copy itself.
         r.u64(0, kInput).u64(8, kOutput).u64(16, kOutput).i32(24, 2).i32(28, 8).i32(32, 8);
         r.i32(36, 2).i32(40, 0x7fffffff).i32(44, 8).i32(48, 3).i32(52, 1).i32(56, 0).i32(60, 0);
         r.launch();
       },
       // the engine's own sum of the strides wraps at 32 bits: its host-memory guard answers
       "leaves the memory"},
      {"width_align input",
       [=] {
         Record r("cv_width_align", 60);
         // The strides count elements and the element size is 2, so four rows of 32 cover 256
         // bytes of input.
         r.u64(0, near_end).u64(8, kOutput).i32(16, 1).i32(20, 1).i32(24, 4).i32(28, 32);
         r.i32(32, 0).i32(36, 0).i32(40, 32).i32(44, 0).i32(48, 0).i32(52, 32).i32(56, 2);
         r.launch();
       },
       "out of mem range"},
      {"transpose output",
       [=] {
         Record r("cv_transpose", 32);
         r.u64(0, kInput).u64(8, near_end).i32(16, 1).i32(20, 16).i32(24, 16).i32(28, 1);
         r.launch();
       },
       "out of mem range"},
      {"min_max maximum",
       [=] {
         Record r("cv_min_max", 28);
         // The minimum output fits, so the launch has to get as far as the second sort's
         // destination to fail.
         r.u64(0, kInput).u64(8, kOutput).u64(16, near_end).i32(24, 64);
         r.launch();
       },
       "run past the end of the memory"},
      {"rgb2yuv V plane",
       [=] {
         Record r("cv_rgb2yuv_", 140);
         // Input, Y and U are all in range and only V runs out, which shows that the last output
         // is checked like the others.
         r.u64(0, kInput).u64(32, kOutput).u64(64, kOutput + 0x1000).u64(96, near_end);
         r.i32(128, 4).i32(132, 64).i32(136, 1);
         r.launch();
       },
       "out of mem range"},
      {"yuv2rgb input",
       [=] {
         Record r("cv_yuv2rgb", 56);
         r.u64(0, near_end).u64(8, kInput).u64(16, kInput).u64(24, kOutput);
         r.i32(32, 64).i32(36, 4).i32(52, 0);
         r.launch();
       },
       "out of mem range"},
      {"sort output",
       [=] {
         Record r("cv_sort", 52);
         r.u64(0, kInput).i32(16, 64).u64(20, near_end).u64(28, kOutput).i32(36, 64);
         r.launch();
       },
       "run past the end of the memory"},
  };
  for (const auto& c : cases)
    for (bool checks_on : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (checks_on ? "" : ", assertion switch off"));
      // The switch is turned off inside the statement, which a death test runs in a child process,
      // so it is still on for the next pass. With it off, either of two later guards may answer,
      // hence the alternation in the pattern.
      EXPECT_EXIT(IN_CHILD({
                    if (!checks_on) forbid_atomic_cmodel_assert();
                    c.launch();
                  }),
                  testing::ExitedWithCode(kAssertStatus),
                  checks_on ? c.line : "(leaves the memory|run past the end of the memory)");
    }
}

// rgb2yuv checks its width against the unit under the switch; beyond half a
// unit a row pair no longer fits a buffer, and more than four images would
// read past the record: these two end whatever the switch says.
TEST(CvCopyColourDeath, Rgb2yuvRefusesWidthsAndImageCountsItCannotHold) {
  ensure_cmodel();
  // The addresses stay 0 because each launch here is expected to end in an assertion about sizes.
  // Height 2 gives one row pair.
  auto launch = [](int width, int images) {
    Record r("cv_rgb2yuv_", 140);
    r.i32(128, 2).i32(132, width).i32(136, images);
    r.launch();
  };
  // Width 4096 works in the colour test and 4097 is refused below, so the largest size is 8192 and
  // 8193 is the first width over it. This assertion depends on the switch, so it is tried only
  // with the switch on.
  EXPECT_EXIT(IN_CHILD(launch(8193, 1)), testing::ExitedWithCode(233),
              "firmware_core/src/cv/wq_device_cv_rgb2yuv:[0-9]+: cv_rgb2yuv_: Assertion "
              "\"param->width <= size_max\" failed.");
  for (bool checks_on : {true, false}) {
    // 4097 passes the plain width check, but twice its aligned width is above 8192. The result
    // must be the same with the switch on and off.
    EXPECT_EXIT(IN_CHILD({
                  if (!checks_on) forbid_atomic_cmodel_assert();
                  launch(4097, 1);
                }),
                testing::ExitedWithCode(233),
                "cv_rgb2yuv_: Assertion \"2 \\* aligned_width <= size_max\" failed.");
    // The width is harmless here, so the image count alone causes the exit. A fifth image would
    // index past the four address slots of each list.
    EXPECT_EXIT(IN_CHILD({
                  if (!checks_on) forbid_atomic_cmodel_assert();
                  launch(64, 5);
                }),
                testing::ExitedWithCode(233),
                "cv_rgb2yuv_: Assertion \"param->img_num <= kRgb2yuvMaxImages\" failed.");
  }
  // At width 9000 both width checks would fail. With the switch off the first one stays silent,
  // and the second must still stop the launch.
  EXPECT_EXIT(IN_CHILD({
                forbid_atomic_cmodel_assert();
                launch(9000, 1);
              }),
              testing::ExitedWithCode(233), "Assertion \"2 \\* aligned_width <= size_max\"");
}

// yuv2rgb keeps a row pair's fp32 values in four units of every NPU: rows
// wider than 2048 pixels would run into the next buffer.
TEST(CvCopyColourDeath, Yuv2rgbRefusesRowsPastItsBuffers) {
  ensure_cmodel();
  // 2049 is the first refused width. The largest accepted one, 2048, is covered by the format 4
  // case of the colour test.
  for (int width : {2049, 4000}) {
    for (bool checks_on : {true, false}) {
      EXPECT_EXIT(IN_CHILD({
                    if (!checks_on) forbid_atomic_cmodel_assert();
                    Record r("cv_yuv2rgb", 56);
                    r.u64(0, kInput).u64(8, kInput + 0x100000).u64(16, kInput + 0x200000);
                    r.u64(24, kOutput).i32(32, width).i32(36, 2).i32(52, 0);
                    r.launch();
                  }),
                  testing::ExitedWithCode(233),
                  "cv_yuv2rgb: Assertion \"pair_f32_bytes <= buffer\" failed.")
          << width;
    }
  }
}

TEST(CvCopyColourDeath, SortsRefuseKOutsideOneToLen) {
  ensure_cmodel();
  // The values just outside the valid range on either side, for a length of 64.
  for (int k : {0, 65}) {
    EXPECT_EXIT(IN_CHILD({
                  Record r("cv_sort", 52);
                  r.u64(0, kInput).i32(16, 64).u64(20, kOutput).u64(28, kOutput + 0x1000);
                  r.i32(36, k).i32(44, 1).i32(48, 1);
                  r.launch();
                }),
                testing::ExitedWithCode(233),
                "tpu_hau_sort_natural_index: Assertion \"K > 0 && K <= len\" failed.");
  }
}

// Unsupported options print their messages without a newline and go on; a
// layout other than planar and packed fills and copies nothing; a height
// below 2 gives yuv2rgb no row pair to convert.
TEST_F(CvCopyColour, UnsupportedOptionsPrintTheirMessagesAndTouchNothingTheyCannotPlace) {
  std::mt19937 rng(44107);
  // The canvas covers 4096 bytes, much more than these launches describe, and is compared as a
  // whole, so a stray write anywhere in it is found.
  const Bytes canvas = random_bytes(4096, rng);
  // The input is random too, so bytes copied by mistake would hardly match the canvas they
  // replace.
  put(kInput, random_bytes(4096, rng));
  struct Quiet {
    const char* name;
    std::function<void()> launch;
    const char* printed;
  };
  const Quiet cases[] = {
      {"copy_to layout 2 with fill",
       [] {
         // The fill flag is set although the layout is unsupported, so both the fill and the copy
         // must leave the canvas alone. The message is expected four times, run together because
         // it has no newline.
         Record r("wq_cv_copy_to", 80);
         r.u64(0, kInput).u64(8, kOutput + 200).u64(16, kOutput).i32(24, 3).i32(28, 8);
         r.i32(32, 8).i32(36, 4).i32(40, 32).i32(44, 32).i32(48, 8).i32(52, 1).i32(56, 1);
         r.i32(60, 2).i32(76, 1);
         r.launch();
       },
       "not support data formatnot support data formatnot support data formatnot support data "
       "format"},
      {"copy_to colour space 5 fills zeros",
       [] {
         // Image width and height are 0, so nothing is copied over the fill. The first fill value
         // is 9, which must not appear: an unknown colour space writes zeros instead.
         Record r("wq_cv_copy_to", 80);
         r.u64(0, kInput).u64(8, kOutput + 4000).u64(16, kOutput).i32(24, 1).i32(28, 1);
         r.i32(32, 0).i32(36, 0).i32(40, 16).i32(44, 16).i32(48, 4).i32(52, 1).i32(56, 5);
         r.i32(60, 0).i32(64, 9).i32(76, 1);
         r.launch();
       },
       "not support color space"},
      {"yuv2rgb of one row",
       [] {
         // All three inputs may share one address because height 1 gives 1 / 2 = 0 row pairs.
         // Neither output nor a message is expected.
         Record r("cv_yuv2rgb", 56);
         r.u64(0, kInput).u64(8, kInput).u64(16, kInput).u64(24, kOutput).i32(32, 16);
         r.i32(36, 1);
         r.launch();
       },
       ""},
  };
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(cases[i].name);
    // Put back before each launch so that one case's writes can't hide or spoil the next one's
    // result.
    put(kOutput, canvas);
    testing::internal::CaptureStdout();
    cases[i].launch();
    EXPECT_EQ(cases[i].printed, testing::internal::GetCapturedStdout());
    Bytes want = canvas;
    // Only the colour space case writes at all. Its 64 bytes become zero, and the rest of the
    // canvas must stay as it was.
    if (i == 1) std::fill(want.begin(), want.begin() + 64, 0);  // 4 rows of 16, zero fill
    EXPECT_TRUE(want == get(kOutput, canvas.size()));
  }
}

}  // namespace
