// Shift kernels through their entries on the C model, against numpy.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "backend_kernels.h"
#include "backend_test_util.h"
#include "conv_mm_test_util.h"
#include "kernel_test_util.h"
#include "layer_param_records.h"
#include "tpu_utils.h"

// These prototypes are written out by hand and must match the C-linkage definitions they link to.
// An entry gets its record as raw bytes plus a size, so the tests pass sizeof(rec), and 0 is the
// success status they expect. The binary entry also takes tensor specs, because its shapes, types
// and addresses travel outside the record.
extern "C" int backend_api_shift_global(const void* param, int param_size, cmd_id_node* node);
extern "C" int backend_api_arithmetic_shift_global(const void* param, int param_size,
                                                   cmd_id_node* node);
extern "C" int backend_api_binary_shift_global(const void* param, int param_size,
                                               const local_tensor_spec* in,
                                               const local_tensor_spec* out, cmd_id_node* node);
extern "C" int backend_api_mulshift_global(const void* param, int param_size, cmd_id_node* node);

namespace {

// Input and output sit 0x7F0000 (8,323,072) bytes apart. The largest input below, 512 x 100 x 100
// single bytes, takes 5,120,000, so it ends before kOut. Check this distance, and the second
// operand placed between the two, before adding a larger case.
constexpr uint64_t kIn = 0x100000000ull + 0x10000;
constexpr uint64_t kOut = 0x100000000ull + 0x800000;

// Element size of the compiler's type codes used here.
int code_size(int code) { return code == 2 || code == 3 ? 1 : code == 4 || code == 5 ? 2 : 4; }

// Takes one generator draw per byte and keeps its low eight bits. The callers seed mt19937 with
// constants, so a failing case repeats exactly, but inserting a case changes the data of those
// after it.
std::vector<uint8_t> random_bytes(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// Writes one "key value" line per pair. cd is put in front of the file name unchanged, so it has
// to end with its own separator. The keys must be spelled as the Python scripts look them up in
// p[...].
void write_params(const OracleDir& dir, const std::string& cd,
                  const std::vector<std::pair<std::string, int>>& kv) {
  std::string p;
  for (const auto& e : kv) p += e.first + " " + std::to_string(e.second) + "\n";
  dir.write_text(cd + "params.txt", p);
}

// Returns an empty string only if the script ran and left fails.txt empty. A script that did not
// run gives non-empty text, so comparing the result with "" catches both a mismatch and a broken
// oracle.
std::string oracle_fails(const OracleDir& dir, const char* script) {
  if (!dir.run(script)) return "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  return std::string(text.begin(), text.end());
}

class GlobalShift : public OnCmodel {};

// type selects the movement: 0 towards index 0 and 1 towards higher indices, both filling with
// zeros, then 2 and 3 for the rotations in those same two directions. dtype is a compiler type
// code, and only its element size reaches the oracle.
struct ShiftCase {
  std::vector<int> shape;
  int axis, type, num, dtype;
};

// Extents past the fourth multiply into the last axis, so {2, 3, 4, 5, 3} is compared as 2 x 3 x 4
// x 15. Elements are read as unsigned integers of the right width whatever their type, since a
// shift moves bits without interpreting them. A shift count is capped at the axis length, while a
// rotation count wraps: 7 on an axis of 5 becomes 7 % 5 = 2.
const char kShiftOracle[] = R"PY(
fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    shape = [p['s%d' % i] for i in range(p['dims'])]
    v = [1, 1, 1, 1]
    for i, s in enumerate(shape):
        v[min(i, 3)] *= s
    dt = {1: np.uint8, 2: np.uint16, 4: np.uint32}[p['esize']]
    x = rd(d, 'in.raw', dt).reshape(v)
    got = rd(d, 'got.raw', dt).reshape(v)
    a, t, n = p['axis'], p['type'], p['num']
    L = v[a]
    want = np.zeros_like(x)
    idx = lambda lo, hi: tuple(slice(lo, hi) if i == a else slice(None) for i in range(4))
    if t == 0:
        s = min(n, L); want[idx(0, L - s)] = x[idx(s, L)]
    elif t == 1:
        s = min(n, L); want[idx(s, L)] = x[idx(0, L - s)]
    else:
        s = n % L if n > L else n
        want = np.roll(x, -s if t == 2 else s, axis=a)
    if not np.array_equal(got, want):
        fails.append('%s: %d of %d differ' % (d, (got != want).sum(), got.size))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// Runs every case first, leaving input, output and parameters in a directory per case, and then
// judges them all with one Python run. A wrong result in one case therefore does not hide the
// others, and the message lists each failing directory.
TEST_F(GlobalShift, AxisShiftsAndRotationsMatchNumpy) {
  REQUIRE_NUMPY();
  // clang-format off
  const ShiftCase cases[] = {
      {{5},                  0, 0, 2, 2},   // planes 2..4 move to 0..2, the rest 0
      {{5},                  0, 2, 7, 2},   // rotation by 7 on 5 is by 2
      {{3, 5, 7},            1, 1, 9, 0},   // more than the axis: all zero
      {{3, 5, 7},            2, 3, 3, 0},
      {{2, 3, 4, 5, 3},      3, 0, 4, 4},   // fifth axis folds into w
      {{2, 3, 4, 5, 3},      3, 2, 15, 6},  // rotation by the whole axis: a copy
      {{7, 1, 3, 2},         0, 3, 1, 3},
      {{7, 1, 3, 2},         0, 1, 0, 5},   // no shift
      {{2, 70, 3},           1, 2, 69, 2},  // channels past one lane group
      {{1, 2, 3, 2, 2, 2},   2, 0, 3, 7},   // shift by the whole axis: zeros
  };
  // clang-format on
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(7);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const ShiftCase& c = cases[i];
    size_t count = 1;
    for (int s : c.shape) count *= s;
    const size_t bytes = count * code_size(c.dtype);
    const std::vector<uint8_t> in = random_bytes(rng, bytes);
    std::memcpy(tpu_global_mem_addr(kIn), in.data(), bytes);
    // The filler is non-zero so that vacated positions count: the oracle wants 0 there, and a
    // kernel that merely skipped them would leave 0xEE behind.
    std::memset(tpu_global_mem_addr(kOut), 0xEE, bytes);
    shift_param_t rec;
    // Clears the shape entries beyond dims and any field not assigned below, so that no stack
    // contents reach the kernel.
    std::memset(&rec, 0, sizeof(rec));
    rec.input_addr = kIn;
    rec.output_addr = kOut;
    // The shape goes in with its original rank, up to six axes here. Folding it to four is the
    // kernel's work, and the oracle folds independently.
    for (size_t k = 0; k < c.shape.size(); ++k) rec.shape[k] = c.shape[k];
    rec.dims = static_cast<int>(c.shape.size());
    rec.axis = c.axis;
    rec.shift_dir = c.type;
    rec.shift_num = c.num;
    rec.dtype = c.dtype;
    // A fresh zeroed node per case makes the command counters read afterwards belong to this case
    // alone.
    cmd_id_node node{};
    ASSERT_EQ(0, backend_api_shift_global(&rec, sizeof(rec), &node));
    // DMA only: no tensor-engine command.
    EXPECT_EQ(0u, node.bd_cmd_id) << i;
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    // The directory has to exist before the writes below, which put files inside it.
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write(cd + "in.raw", in);
    // Global memory is read straight after the entry returns, so the test relies on the model
    // having carried out the commands by then.
    const auto* p = static_cast<const uint8_t*>(tpu_global_mem_addr(kOut));
    dir.write(cd + "got.raw", std::vector<uint8_t>(p, p + bytes));
    std::vector<std::pair<std::string, int>> kv = {{"dims", rec.dims},       {"axis", c.axis},
                                                   {"type", c.type},         {"num", c.num},
                                                   {"esize", code_size(c.dtype)}};
    // Extents are stored as s0, s1 and so on; the script rebuilds the shape by counting up to
    // dims, so both must come from the same vector.
    for (size_t k = 0; k < c.shape.size(); ++k) kv.push_back({"s" + std::to_string(k), c.shape[k]});
    write_params(dir, cd, kv);
  }
  EXPECT_EQ("", oracle_fails(dir, kShiftOracle));
}

// The rotation is valid in itself, by 3 on axis 0 of length 4, and the zero extent is on the other
// axis. The entry must still return 0 and leave the DMA counter at 0, which shows that the element
// count and not just the shifted axis is considered.
TEST_F(GlobalShift, EmptyTensorEmitsNothing) {
  shift_param_t rec;
  std::memset(&rec, 0, sizeof(rec));
  rec.input_addr = kIn;
  rec.output_addr = kOut;
  rec.shape[0] = 4;
  rec.shape[1] = 0;
  rec.dims = 2;
  rec.shift_dir = 2;
  rec.shift_num = 3;
  cmd_id_node node{};
  ASSERT_EQ(0, backend_api_shift_global(&rec, sizeof(rec), &node));
  EXPECT_EQ(0u, node.gdma_cmd_id);
}

// Each row breaks one argument and keeps the other two valid, so the expected message can come
// only from the check for that argument. Axis 4 is refused against the fixed limit of 3, not
// against dims, which is 1 here.
TEST_F(GlobalShift, BadShiftArgumentsAreFatal) {
  struct Bad {
    int axis, type, num;
    const char* message;
  };
  const Bad cases[] = {
      {4, 0, 1, "Assertion \"axis >= 0 && axis <= 3\" failed"},
      {0, 4, 1, "Assertion \"shift_dir >= 0 && shift_dir <= 3\" failed"},
      {0, 0, -1, "Assertion \"shift_num >= 0\" failed"},
  };
  for (const Bad& b : cases) {
    shift_param_t rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.input_addr = kIn;
    rec.output_addr = kOut;
    rec.shape[0] = 4;
    rec.dims = 1;
    rec.axis = b.axis;
    rec.shift_dir = b.type;
    rec.shift_num = b.num;
    cmd_id_node node{};
    // EXPECT_EXIT runs the statement in a child process, so the fatal assertion does not end the
    // test program. Both the exit status and the text on stderr have to match.
    EXPECT_EXIT(IN_CHILD(backend_api_shift_global(&rec, sizeof(rec), &node)),
                testing::ExitedWithCode(233), b.message);
  }
}

// Exact rounding of p / 2^r by the compiler's rounding codes, for every
// element of an int64 array (numpy's divmod floors as Python's does).
const char kRoundShiftPy[] = R"PY(
def round_shift_all(p, r, mode):
    p = np.asarray(p, dtype=np.int64)
    if r == 0:
        return p.copy()
    d = 1 << r
    q, m = np.divmod(p, d)                               # floor
    half = d // 2
    if mode == 9: return q                               # down
    if mode == 8: return q + (m != 0)                    # up
    if mode == 6: return q + ((m != 0) & (p < 0))        # towards zero
    if mode == 1: tie = q + 1                            # half up
    elif mode == 2: tie = q                              # half down
    elif mode == 3: tie = q + (q & 1)                    # half to even
    else: tie = q + (p > 0)                              # half away from zero
    return np.where(m != half, q + (m > half), tie)
)PY";

// The product rounded, then saturated to the output type.
const char kMulShiftOracle[] = R"PY(
fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    x = rd(d, 'in.raw', np.int8 if p['in_t'] == 2 else np.uint8).astype(np.int64)
    got = rd(d, 'got.raw', np.int8 if p['out_t'] == 2 else np.uint8).astype(np.int64)
    mul = p['mul']
    if p['mul_t'] == 2:
        mul = (mul + 128) % 256 - 128
    else:
        mul = mul % 256
    lo, hi = (-128, 127) if p['out_t'] == 2 else (0, 255)
    want = np.clip(round_shift_all(x * mul, p['rshift'], p['round']), lo, hi)
    if not np.array_equal(got, want):
        bad = np.nonzero(got != want)[0]
        fails.append('%s: %d of %d differ, first %d: in %d got %d want %d' % (
            d, bad.size, got.size, bad[0], x[bad[0]], got[bad[0]], want[bad[0]]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// round uses the codes of round_shift_all. For -5 shifted right by 1, exactly -2.5, codes 0 (half
// away from zero), 2 (half down) and 9 (down) give -3, while 1 (half up), 3 (half to even), 6
// (towards zero) and 8 (up) give -2. The type fields use 2 for signed and 3 for unsigned bytes.
struct MulShiftCase {
  int n, c, h, w, mul, rshift, in_t, mul_t, out_t, round;
};

// Rounding comes before saturation. In the third row an input of 1 gives 200 / 16 = 12.5, which
// half down turns into 12; an input of 255 gives 51000 / 16 = 3187.5, rounded to 3187 and then
// clipped to 255. The larger shapes repeat the same arithmetic across cuts along different axes,
// where a wrong offset would show up as misplaced elements.
TEST_F(GlobalShift, MultiplyShiftMatchesExactRounding) {
  REQUIRE_NUMPY();
  constexpr int I8 = 2, U8 = 3;
  // clang-format off
  const MulShiftCase cases[] = {
      // n    c    h     w       mul rsh  in  mul out round
      {2,   3,   5,    7,      77,  3, I8, I8, I8, 0},
      {1,   5,   3,    9,     -13,  2, I8, I8, U8, 1},  // unsigned out, signed operand: 16-bit work
      {3,   1,   7,    5,     200,  4, U8, U8, U8, 2},
      {1,   7,   3,    3,     250,  5, U8, U8, I8, 3},  // unsigned product into a signed output
      {2,  33,   1,   17,     -99,  0, U8, I8, I8, 6},
      {1,  64, 256,  300,      45,  6, I8, U8, U8, 8},  // cut along h
      {1, 512, 100,  100,     -77,  1, I8, I8, I8, 9},  // cut along channels
      {1,   1,   1, 300001,   127,  7, U8, I8, U8, 0},  // cut along w
      // A whole lane's worth in one row is still past a command's 16-bit field.
      {1,   1,   1, 65535,    201,  3, U8, U8, U8, 1},
      {1,   1,   1, 65536,    201,  3, U8, U8, U8, 1},
      {1,   1, 65536,  1,      33,  2, I8, I8, I8, 1},
      {1, 65537,  1,   1,      -5,  1, I8, I8, I8, 1},
  };
  // clang-format on
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(11);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const MulShiftCase& c = cases[i];
    // The first factor is widened so the whole product is computed in size_t. Input and output are
    // both 8-bit types here, so count is also the byte size of each.
    const size_t count = size_t(c.n) * c.c * c.h * c.w;
    const std::vector<uint8_t> in = random_bytes(rng, count);
    std::memcpy(tpu_global_mem_addr(kIn), in.data(), count);
    // The fill runs 64 bytes past the output, which lets the check after the call see whether the
    // byte just behind the last element was overwritten.
    std::memset(tpu_global_mem_addr(kOut), 0xEE, count + 64);
    mulshift_param_t rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.input_addr = kIn;
    rec.output_addr = kOut;
    // This record has four named extents instead of a shape array with dims, so cases must already
    // be four-dimensional.
    rec.input_n = c.n, rec.input_c = c.c, rec.input_h = c.h, rec.input_w = c.w;
    // The multiplier is passed as a plain int, and the oracle reduces it to a byte of mul_t. The
    // values in the table already fit their type, so 200 stays 200 as unsigned and -13 stays -13
    // as signed.
    rec.mul_val = c.mul;
    rec.rshift_num = c.rshift;
    rec.input_dtype = c.in_t, rec.mul_dtype = c.mul_t, rec.output_dtype = c.out_t;
    rec.round_mode = c.round;
    cmd_id_node node{};
    ASSERT_EQ(0, backend_api_mulshift_global(&rec, sizeof(rec), &node));
    const auto* p = static_cast<const uint8_t*>(tpu_global_mem_addr(kOut));
    EXPECT_EQ(0xEE, p[count]) << "written past the output, case " << i;
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write(cd + "in.raw", in);
    dir.write(cd + "got.raw", std::vector<uint8_t>(p, p + count));
    write_params(dir, cd,
                 {{"mul", c.mul}, {"rshift", c.rshift}, {"in_t", c.in_t}, {"mul_t", c.mul_t},
                  {"out_t", c.out_t}, {"round", c.round}});
  }
  // The helper has to come first: the oracle's loop runs at the top level of the script and calls
  // round_shift_all at once.
  const std::string script = std::string(kRoundShiftPy) + kMulShiftOracle;
  EXPECT_EQ("", oracle_fails(dir, script.c_str()));
}

// Only the input type is out of range; multiplier and output are INT8, so the failure must come
// from the input check.
TEST_F(GlobalShift, MultiplyShiftRefusesWideTypes) {
  mulshift_param_t rec;
  std::memset(&rec, 0, sizeof(rec));
  rec.input_addr = kIn;
  rec.output_addr = kOut;
  rec.input_n = rec.input_c = rec.input_h = rec.input_w = 1;
  rec.input_dtype = 4;  // INT16
  rec.mul_dtype = 2;
  rec.output_dtype = 2;
  cmd_id_node node{};
  // The message is a regular expression, so the bars of the logical or are escaped. Left bare they
  // would mean alternation and the pattern would no longer demand the whole sentence.
  EXPECT_EXIT(IN_CHILD(backend_api_mulshift_global(&rec, sizeof(rec), &node)),
              testing::ExitedWithCode(233),
              "Assertion \"input_dtype == DT_INT8 \\|\\| input_dtype == DT_UINT8\" failed");
}

// Positive shifts go left, negative ones right with the rounding code; the
// 32-bit result saturates into the output type.
const char kArithShiftOracle[] = R"PY(
NP = {2: np.int8, 3: np.uint8, 4: np.int16, 5: np.uint16, 6: np.int32, 7: np.uint32}
RANGE = {2: (-128, 127), 3: (0, 255), 4: (-32768, 32767), 5: (0, 65535),
         6: (-2**31, 2**31 - 1), 7: (0, 2**32 - 1)}
fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    n, c, h, w = p['n'], p['c'], p['h'], p['w']
    x = rd(d, 'in.raw', NP[p['in_t']]).astype(np.int64).reshape(n, c, h * w)
    if p['per_channel']:
        sh = rd(d, 'shift.raw', np.int8).astype(np.int64)
    else:
        sh = np.full(c, (p['shift'] + 128) % 256 - 128, dtype=np.int64)
    lo, hi = RANGE[p['out_t']]
    want = np.empty_like(x)
    for ci in range(c):
        s = int(sh[ci])
        v = x[:, ci, :]
        assert s < 31  # 32-bit values shifted left stay within int64
        r = np.left_shift(v, s) if s >= 0 else round_shift_all(v, -s, p['round'])
        want[:, ci, :] = np.clip(r, lo, hi)
    got = rd(d, 'got.raw', NP[p['out_t']]).astype(np.int64).reshape(n, c, h * w)
    if not np.array_equal(got, want):
        bad = np.argwhere(got != want)
        i = tuple(bad[0])
        fails.append('%s: %d of %d differ, first at %s: in %d got %d want %d' % (
            d, len(bad), got.size, i, x[i], got[i], want[i]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// With per_channel set, the shifts come from a generated array and the shift field is ignored by
// the oracle; otherwise shift applies to all channels after being reduced to a signed byte.
// Positive amounts go left.
struct ArithShiftCase {
  std::vector<int> shape;
  int per_channel, shift, in_t, out_t, round;
};

// In the first row the shift of -3 divides by 8, so an input of 20 is 2.5 and rounds away from
// zero to 3. In the third, 100 shifted left by 2 is 400 and saturates to 255. Input and output
// types differ in several rows, so width conversion is covered along with the shift.
TEST_F(GlobalShift, ArithmeticShiftMatchesExactRounding) {
  REQUIRE_NUMPY();
  // Compiler codes: 2 INT8, 3 UINT8, 4 INT16, 5 UINT16, 6 INT32, 7 UINT32.
  // clang-format off
  const ArithShiftCase cases[] = {
      {{2, 3, 5, 7},            0,  -3, 2, 2, 0},
      {{1, 70, 3, 5},           1,   0, 2, 4, 3},   // per-channel shifts, both directions
      {{3, 5, 4, 9},            0,   2, 3, 3, 6},   // left shift saturates into UINT8
      {{2, 4, 3, 3, 2},         0, 250, 4, 2, 1},   // 250 is -6 as a signed byte; fifth axis folds
      {{1, 3, 7, 11},           1,   0, 6, 6, 9},   // 32-bit input shifted without widening
      {{2, 66, 1, 13},          0,  -5, 5, 3, 8},
      {{9, 64, 40, 40},         0,  -1, 2, 2, 2},   // batches over several slices
      {{1, 64, 300, 100},       1,   0, 4, 4, 0},   // one batch cut along h
      // Past one command's channels and past a lane's row: channel blocks, W pieces.
      {{1, 70001, 1, 1},        1,   0, 2, 2, 0},   // per-channel shifts of each block
      {{2, 65537, 1, 3},        0,  -2, 4, 2, 1},
      {{1, 65535, 1, 1},        1,   0, 6, 6, 2},   // the most one command takes
      {{1, 1, 1, 200003},       0,   3, 2, 4, 0},
      {{2, 3, 2, 65537},        1,   0, 6, 4, 9},
  };
  // clang-format on
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(13);
  // The shift array lies between input and output. The largest input, 64 x 300 x 100 two-byte
  // elements, is 3,840,000 bytes and ends below this address; 70001 one-byte shifts end well
  // before kOut.
  const uint64_t kShift = 0x100000000ull + 0x600000;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const ArithShiftCase& c = cases[i];
    int64_t v[4] = {1, 1, 1, 1};
    // Folds extra axes into the last one, so {2, 4, 3, 3, 2} becomes 2, 4, 3, 6. The channel axis
    // is never folded, which keeps v[1] equal to the number of per-channel shifts.
    for (size_t k = 0; k < c.shape.size(); ++k) v[std::min<size_t>(k, 3)] *= c.shape[k];
    const size_t count = size_t(v[0] * v[1] * v[2] * v[3]);
    const size_t bytes = count * code_size(c.in_t);
    std::vector<uint8_t> in = random_bytes(rng, bytes);
    // The top byte is made a copy of bit 23, which leaves values from -2^23 to 2^23 - 1. The
    // largest left shift drawn is 7, so results stay within 2^30 in magnitude and fit in 32 bits.
    // Byte 3 being the top one assumes little-endian storage.
    if (c.in_t == 6)  // keep 32-bit values small enough for left shifts
      for (size_t e = 0; e < count; ++e) in[e * 4 + 3] = in[e * 4 + 2] & 0x80 ? 0xFF : 0;
    // Shifts are drawn and written out for every case, including those with a single shift value;
    // the oracle opens shift.raw only when per_channel is set.
    std::vector<uint8_t> shifts(static_cast<size_t>(v[1]));
    // The range covers both directions and zero, and stays under the oracle's own limit of 31. The
    // standard does not fix how this distribution maps draws to values, so the shifts can differ
    // between standard libraries even with the same seed.
    std::uniform_int_distribution<int> sd(-7, 7);
    // Going through int8_t stores the two's complement byte: -3 becomes 0xFD, which the oracle
    // reads back as np.int8.
    for (auto& b : shifts) b = static_cast<uint8_t>(static_cast<int8_t>(sd(rng)));
    std::memcpy(tpu_global_mem_addr(kIn), in.data(), bytes);
    std::memcpy(tpu_global_mem_addr(kShift), shifts.data(), shifts.size());
    // The output size follows the output type. An INT8 to INT16 case doubles the bytes, so reusing
    // the input size would put the guard byte in the middle of the result.
    const size_t out_bytes = count * code_size(c.out_t);
    std::memset(tpu_global_mem_addr(kOut), 0xEE, out_bytes + 64);
    arithmetic_shift_param_t rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.input_addr = kIn;
    rec.shift_addr = kShift;
    rec.output_addr = kOut;
    for (size_t k = 0; k < c.shape.size(); ++k) rec.shape[k] = c.shape[k];
    rec.dims = static_cast<int>(c.shape.size());
    rec.is_per_channel = c.per_channel;
    rec.shift_value = c.shift;
    // The type code must agree with the signed bytes stored at kShift and with the np.int8 the
    // oracle uses for them.
    rec.shift_dtype = 2;
    rec.input_dtype = c.in_t;
    rec.output_dtype = c.out_t;
    rec.round_mode = c.round;
    cmd_id_node node{};
    ASSERT_EQ(0, backend_api_arithmetic_shift_global(&rec, sizeof(rec), &node));
    const auto* p = static_cast<const uint8_t*>(tpu_global_mem_addr(kOut));
    EXPECT_EQ(0xEE, p[out_bytes]) << "written past the output, case " << i;
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write(cd + "in.raw", in);
    dir.write(cd + "shift.raw", shifts);
    dir.write(cd + "got.raw", std::vector<uint8_t>(p, p + out_bytes));
    // The folded extents are written here, although the record carried the original shape. The
    // oracle needs only n, c and h * w, because a shift amount varies along channels alone.
    write_params(dir, cd,
                 {{"n", int(v[0])}, {"c", int(v[1])}, {"h", int(v[2])}, {"w", int(v[3])},
                  {"per_channel", c.per_channel}, {"shift", c.shift}, {"in_t", c.in_t},
                  {"out_t", c.out_t}, {"round", c.round}});
  }
  const std::string script = std::string(kRoundShiftPy) + kArithShiftOracle;
  EXPECT_EQ("", oracle_fails(dir, script.c_str()));
}

// Code 4 is not among the modes the kernel tests use. The Python helper would send it through its
// last branch as half away from zero, so a comparison could not show the refusal and it is tested
// directly. The expected text names the conversion function where the mode is rejected.
TEST_F(GlobalShift, ArithmeticShiftRefusesUnknownRounding) {
  arithmetic_shift_param_t rec;
  std::memset(&rec, 0, sizeof(rec));
  rec.input_addr = kIn;
  rec.output_addr = kOut;
  rec.shape[0] = 2;
  rec.dims = 1;
  rec.input_dtype = rec.output_dtype = rec.shift_dtype = 2;
  rec.round_mode = 4;
  cmd_id_node node{};
  EXPECT_EXIT(IN_CHILD(backend_api_arithmetic_shift_global(&rec, sizeof(rec), &node)),
              testing::ExitedWithCode(233), "tpu_round_mode_convert: Assertion \"0\" failed");
}

// Exact operation, round half up of the right shift, saturation.
const char kBinaryShiftOracle[] = R"PY(
NP = {2: np.int8, 3: np.uint8, 4: np.int16, 5: np.uint16, 6: np.int32}
RANGE = {2: (-128, 127), 3: (0, 255), 4: (-32768, 32767), 5: (0, 65535), 6: (-2**31, 2**31 - 1)}
fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    ash = [p['a%d' % i] for i in range(p['dims'])]
    bsh = [p['b%d' % i] for i in range(p['dims'])]
    a = rd(d, 'a.raw', NP[p['a_t']]).astype(np.int64).reshape(ash)
    if p['b_const']:
        b = np.int64(p['b_val'])
    else:
        b = rd(d, 'b.raw', NP[p['b_t']]).astype(np.int64).reshape(bsh)
    op = p['op']
    if op == 0: r = a + b
    elif op == 2: r = a * b
    elif p['inv']: r = b - a
    else: r = a - b
    s = p['rshift']
    if s > 0:
        r = (r + (1 << (s - 1))) >> s
    lo, hi = RANGE[p['o_t']]
    want = np.clip(r, lo, hi)
    got = rd(d, 'got.raw', NP[p['o_t']]).astype(np.int64).reshape(want.shape)
    if not np.array_equal(got, want):
        bad = np.argwhere(got != want)
        i = tuple(bad[0])
        fails.append('%s: %d of %d differ, first at %s: got %d want %d' % (
            d, len(bad), got.size, i, got[i], want[i]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// op is 0 for A + B, 1 for A - B and 2 for A * B; inv turns the subtraction into B - A and does
// not affect the other two in the oracle. With b_const set, b stays empty and b_val is the
// operand. Otherwise a and b have the same rank, with broadcasting marked by an extent of 1.
struct BinaryShiftCase {
  std::vector<int> a, b;
  int op, rshift, b_const, b_val, inv, a_t, b_t, o_t;
};

// Clears the whole spec before filling in address, type and shape, so the remaining fields are
// zero. The shape must not have more axes than the spec's array holds.
local_tensor_spec spec_of(uint64_t addr, int dtype, const std::vector<int>& shape) {
  local_tensor_spec t;
  std::memset(&t, 0, sizeof(t));
  t.addr = addr;
  t.dtype = dtype;
  t.dims = static_cast<int>(shape.size());
  for (size_t i = 0; i < shape.size(); ++i) t.shape[i] = shape[i];
  return t;
}

// Rounding is half up, done by adding half the divisor before the arithmetic shift. With a shift
// of 1, a sum of 7 gives (7 + 1) >> 1 = 4 and a sum of -7 gives (-7 + 1) >> 1 = -3. Intermediate
// values must not wrap: with the constant -200, an INT8 input of -100 makes -300, which saturates
// to -128.
TEST_F(GlobalShift, BinaryShiftMatchesNumpy) {
  REQUIRE_NUMPY();
  constexpr int I8 = 2, U8 = 3, I16 = 4;
  // clang-format off
  const BinaryShiftCase cases[] = {
      // a                    b                     op sh cst  val inv  a    b    out
      {{2, 3, 4, 5},          {2, 1, 4, 1},         0, 1, 0,    0, 0, I8,  I8,  I8},   // B over c and w
      {{3, 70, 5},            {3, 70, 5},           1, 0, 0,    0, 1, U8,  U8,  U8},   // B - A through 16 bits
      {{2, 65, 3, 3},         {1, 65, 1, 3},        2, 3, 0,    0, 0, I8,  I8,  I16},
      {{2, 3, 9},             {2, 3, 9},            2, 2, 0,    0, 0, I8,  U8,  U8},
      {{4, 5, 6},             {},                   0, 0, 1, -200, 0, I8,  0,   I8},   // negative wide constant
      {{4, 5, 6},             {},                   1, 1, 1,  100, 1, U8,  0,   I16},  // C - A
      {{2, 3, 1, 4, 5, 1},    {2, 3, 6, 4, 5, 7},   0, 2, 0,    0, 0, I8,  I8,  I8},   // six axes merged to four
      {{4, 64, 100, 100},     {4, 64, 100, 100},    0, 1, 0,    0, 0, I8,  I8,  I8},   // split over n and h
      {{1, 2, 1, 200000},     {1, 2, 1, 200000},    2, 4, 0,    0, 0, U8,  U8,  U8},   // refolded into n and h
      // Rows no refold makes fit (prime widths) and more channels than a command takes.
      {{1, 1, 1, 40009},      {1, 1, 1, 40009},     0, 1, 0,    0, 0, I8,  I8,  I8},
      {{2, 1, 3, 65537},      {1, 1, 1, 65537},     1, 2, 0,    0, 0, I8,  I8,  I16},  // B over n and h
      {{1, 3, 1, 32771},      {1, 3, 1, 1},         2, 3, 0,    0, 0, I16, I8,  I16},  // B over w
      {{1, 70001, 1, 3},      {1, 1, 1, 3},         0, 0, 0,    0, 0, I8,  I8,  I8},   // B over c
      {{1, 70001, 1, 1},      {},                   1, 1, 1,   -7, 1, I8,  0,   I16},
      {{1, 65535, 1, 1},      {1, 65535, 1, 1},     0, 0, 0,    0, 0, U8,  U8,  U8},
  };
  // clang-format on
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(37);
  // B starts between A and the output. The largest operands are 4 x 64 x 100 x 100 bytes, or
  // 2,560,000, so A ends before kB and B ends before kOut.
  const uint64_t kB = 0x100000000ull + 0x500000;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const BinaryShiftCase& c = cases[i];
    // A constant has no shape of its own, so it borrows A's. The loops below index bshape for each
    // axis of A, which an empty vector could not serve.
    const std::vector<int> bshape = c.b_const ? c.a : c.b;
    size_t an = 1, bn = 1, on = 1;
    for (size_t k = 0; k < c.a.size(); ++k) {
      an *= c.a[k];
      bn *= bshape[k];
      // The maximum is the broadcast extent because paired extents are equal or one of them is 1.
      // In the six-axis case A has 120 elements and B 5040, and the result also has 5040.
      on *= std::max(c.a[k], bshape[k]);
    }
    const std::vector<uint8_t> a = random_bytes(rng, an * code_size(c.a_t));
    // For a constant this makes an empty vector and draws nothing from the generator. The
    // resulting empty b.raw is not opened by the oracle.
    const std::vector<uint8_t> b = random_bytes(rng, c.b_const ? 0 : bn * code_size(c.b_t));
    std::memcpy(tpu_global_mem_addr(kIn), a.data(), a.size());
    if (!c.b_const) std::memcpy(tpu_global_mem_addr(kB), b.data(), b.size());
    const size_t out_bytes = on * code_size(c.o_t);
    std::memset(tpu_global_mem_addr(kOut), 0xEE, out_bytes + 64);
    binaryshift_global_param_t rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.spec.binary_type = c.op;
    rec.spec.rshift_num = c.rshift;
    rec.spec.b_is_const = c.b_const;
    rec.spec.b_const_val = c.b_val;
    rec.spec.inversed = c.inv;
    // The second spec is filled in even for a constant, with kB as its address although nothing
    // was stored there; b_is_const tells the kernel to take the value from the record.
    const local_tensor_spec in[2] = {spec_of(kIn, c.a_t, c.a), spec_of(kB, c.b_t, bshape)};
    std::vector<int> oshape(c.a.size());
    for (size_t k = 0; k < c.a.size(); ++k) oshape[k] = std::max(c.a[k], bshape[k]);
    const local_tensor_spec out[1] = {spec_of(kOut, c.o_t, oshape)};
    cmd_id_node node{};
    ASSERT_EQ(0, backend_api_binary_shift_global(&rec, sizeof(rec), in, out, &node)) << i;
    const auto* p = static_cast<const uint8_t*>(tpu_global_mem_addr(kOut));
    EXPECT_EQ(0xEE, p[out_bytes]) << "written past the output, case " << i;
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write(cd + "a.raw", a);
    dir.write(cd + "b.raw", b);
    dir.write(cd + "got.raw", std::vector<uint8_t>(p, p + out_bytes));
    std::vector<std::pair<std::string, int>> kv = {
        {"dims", int(c.a.size())}, {"op", c.op},   {"rshift", c.rshift}, {"b_const", c.b_const},
        {"b_val", c.b_val},        {"inv", c.inv}, {"a_t", c.a_t},       {"b_t", c.b_t},
        {"o_t", c.o_t}};
    // Both shapes are written in each case, constants included, because the script looks up every
    // b key before it checks b_const.
    for (size_t k = 0; k < c.a.size(); ++k) {
      kv.push_back({"a" + std::to_string(k), c.a[k]});
      kv.push_back({"b" + std::to_string(k), bshape[k]});
    }
    write_params(dir, cd, kv);
  }
  // This oracle carries its own half-up rounding, so the shared rounding helper is not put in
  // front of it.
  EXPECT_EQ("", oracle_fails(dir, kBinaryShiftOracle));
}

// The local entry on operands resident in local memory: its slice shapes,
// B's type taken from a constant, broadcasts and the coefficient-free path.
TEST_F(GlobalShift, LocalBinaryShiftEntryMatchesIntegerModel) {
  REQUIRE_NUMPY();
  constexpr int I8 = 2, U8 = 3, I16 = 4;
  // clang-format off
  const BinaryShiftCase cases[] = {
      // a               b                op sh cst  val inv  a    b    out
      {{2, 64, 4, 4},    {2, 1, 4, 4},    0, 1, 0,    0, 0, I8,  I8,  I8},   // B's channel broadcast
      {{1, 70, 3, 5},    {1, 70, 3, 5},   1, 0, 0,    0, 0, U8,  U8,  U8},   // through INT16 in the buffer
      {{2, 3, 5, 6},     {1, 3, 1, 6},    2, 3, 0,    0, 1, I8,  U8,  I16},
      {{2, 3, 4, 5},     {2, 3, 4, 5},    0, 0, 0,    0, 0, U8,  U8,  I8},   // UINT8 result converted
      {{2, 3, 4, 5},     {},              0, 2, 1,  200, 0, U8,  0,   I16},  // constant as UINT16
      {{2, 3, 4, 5},     {},              1, 0, 1, -200, 1, I8,  0,   I16},  // C - A, INT16 constant
      {{2, 66, 2, 3},    {},              2, 1, 1,   -5, 0, I8,  0,   I8},   // INT8 constant
      // From here on B is a compact coefficient: its items lie back to back.
      {{3, 31, 7, 1},    {3, 1, 1, 1},    0, 0, 0,    0, 0, I8,  I8,  I16},
      {{5, 65, 1, 3},    {5, 1, 1, 3},    1, 1, 0,    0, 1, I8,  I8,  I8},
  };
  // clang-format on
  const size_t kCompactFrom = std::size(cases) - 2;
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(163);
  const uint64_t kB = 0x100000000ull + 0x500000;
  // Local addresses for A, B, the result and the working buffer, spaced 0x10000 apart. A case must
  // keep each tensor's local footprint below that spacing, or one region would overwrite the next.
  const uint32_t la = 0, lb = 0x10000, lo = 0x20000, lbuf = 0x30000;
  // Reads exactly four entries, so shapes in this table must be four-dimensional; unlike the
  // global test, no axes are merged beforehand.
  auto dim = [](const std::vector<int>& v) { return dim4{v[0], v[1], v[2], v[3]}; };
  auto dt = [](int code) { return tpu_type_convert(static_cast<wq_data_type_t>(code)); };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const BinaryShiftCase& c = cases[i];
    // The local entry takes no command node as an argument, so the shared node state is reset
    // before the commands of each case are issued.
    reset_kernel_node();
    const std::vector<int> bshape = c.b_const ? c.a : c.b;
    size_t an = 1, bn = 1, on = 1;
    std::vector<int> oshape(4);
    for (size_t k = 0; k < 4; ++k) {
      an *= c.a[k];
      bn *= bshape[k];
      oshape[k] = std::max(c.a[k], bshape[k]);
      on *= oshape[k];
    }
    const std::vector<uint8_t> a = random_bytes(rng, an * code_size(c.a_t));
    const std::vector<uint8_t> b = random_bytes(rng, c.b_const ? 0 : bn * code_size(c.b_t));
    std::memcpy(tpu_global_mem_addr(kIn), a.data(), a.size());
    const dim4 as = dim(c.a), bs = dim(bshape), os = dim(oshape);
    // The operand must be in local memory before the kernel runs, so the test does the load that
    // the global entry would otherwise do. Null strides ask for the default layouts on both sides.
    tpu_gdma_cpy_S2L(la, kIn, &as, nullptr, nullptr, dt(c.a_t));
    if (!c.b_const) {
      std::memcpy(tpu_global_mem_addr(kB), b.data(), b.size());
      dim4 compact;
      tpu_compact_stride(&compact, 0, &bs);
      // The destination stride must agree with b_is_coeff below, and both use the same index test.
      // If they differed, the kernel would step through B with a layout other than the one it was
      // stored in.
      tpu_gdma_cpy_S2L(lb, kB, &bs, i >= kCompactFrom ? &compact : nullptr, nullptr, dt(c.b_t));
    }
    binaryshift_local_param_t rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.spec.spec.binary_type = c.op;
    rec.spec.spec.rshift_num = c.rshift;
    rec.spec.spec.b_is_const = c.b_const;
    rec.spec.spec.b_const_val = c.b_val;
    rec.spec.spec.inversed = c.inv;
    rec.spec.buffer_addr = static_cast<int32_t>(lbuf);
    rec.b_is_coeff = i >= kCompactFrom ? 1 : 0;
    local_sec_info sec;
    std::memset(&sec, 0, sizeof(sec));
    // The slice extents are those of the result, not of A, because either operand may be
    // broadcast. The section has no channel extent set here, so channels come from the tensor
    // specs.
    sec.n_slice = oshape[0];
    sec.d_slice = 1;
    sec.h_slice = oshape[2];
    sec.w_slice = oshape[3];
    // An extent of 1 stays 1 in the slice view: broadcast operands keep it.
    const local_tensor_spec in[2] = {spec_of(la, c.a_t, c.a), spec_of(lb, c.b_t, bshape)};
    const local_tensor_spec out[1] = {spec_of(lo, c.o_t, oshape)};
    api_binary_shift_local(&sec, in, out, &rec);
    const size_t out_bytes = on * code_size(c.o_t);
    // The same global area is reused by each case, so it is refilled to keep an earlier result
    // from passing as this one.
    std::memset(tpu_global_mem_addr(kOut), 0xEE, out_bytes);
    // Copies the result back with default strides, giving the flat element order that the oracle
    // reshapes.
    tpu_gdma_cpy_L2S(kOut, lo, &os, nullptr, nullptr, dt(c.o_t));
    const auto* p = static_cast<const uint8_t*>(tpu_global_mem_addr(kOut));
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write(cd + "a.raw", a);
    dir.write(cd + "b.raw", b);
    dir.write(cd + "got.raw", std::vector<uint8_t>(p, p + out_bytes));
    std::vector<std::pair<std::string, int>> kv = {
        {"dims", 4},        {"op", c.op},   {"rshift", c.rshift}, {"b_const", c.b_const},
        {"b_val", c.b_val}, {"inv", c.inv}, {"a_t", c.a_t},       {"b_t", c.b_t},
        {"o_t", c.o_t}};
    for (size_t k = 0; k < 4; ++k) {
      kv.push_back({"a" + std::to_string(k), c.a[k]});
      kv.push_back({"b" + std::to_string(k), bshape[k]});
    }
    write_params(dir, cd, kv);
  }
  // The global test's script is used again, which holds both entries to the same rounding,
  // saturation and broadcasting.
  EXPECT_EQ("", oracle_fails(dir, kBinaryShiftOracle));
}

// An operation other than add, sub and mul would leave the output unwritten.
TEST_F(GlobalShift, BinaryShiftRefusesUnknownOperation) {
  const dim4 s{1, 2, 3, 4};
  // The two values just outside the valid range 0 to 2, so both ends of the check are tried. The
  // pattern's optional minus sign lets one message serve for both.
  for (int op : {-1, 3}) {
    EXPECT_EXIT(IN_CHILD(forbid_atomic_cmodel_assert();
                         nodechip_binary_shift_local(0, 0x10000, 0x20000, 0x30000, &s, &s, op, 0, 0,
                                                     0, 0, 0, 0, DT_INT8, DT_INT8, DT_INT8)),
                testing::ExitedWithCode(kAssertStatus),
                "binary shift operation -?[0-9] is not add \\(0\\), sub \\(1\\) or mul \\(2\\)\n")
        << op;
  }
}

TEST_F(GlobalShift, BinaryShiftRefusesUnmergeableShapes) {
  // Equal and broadcast axes alternate, so no two neighbours can be joined and six axes remain
  // where four are required. By contrast, {2, 3, 1, 4, 5, 1} with {2, 3, 6, 4, 5, 7} merges: 2 and
  // 3 join, 4 and 5 join, and four groups are left.
  const int32_t a[6] = {2, 1, 3, 1, 5, 1}, b[6] = {2, 4, 3, 6, 5, 7};
  EXPECT_EXIT(IN_CHILD(nodechip_binary_shift(kIn, kIn, kOut, a, b, 6, 0, 0, 0, 0, 0, 0, 0,
                                             DT_INT8, DT_INT8, DT_INT8)),
              testing::ExitedWithCode(233), "Assertion \"merge_dim == 4\" failed");
  // Axis 1 pairs 3 with 4, which are neither equal nor broadcastable, so this must fail on the
  // shape check and not on the merged count. The brackets in the pattern are escaped because [i]
  // would otherwise be a character class.
  const int32_t c[6] = {2, 3, 3, 1, 5, 1}, d[6] = {2, 4, 3, 6, 5, 7};
  EXPECT_EXIT(IN_CHILD(nodechip_binary_shift(kIn, kIn, kOut, c, d, 6, 0, 0, 0, 0, 0, 0, 0,
                                             DT_INT8, DT_INT8, DT_INT8)),
              testing::ExitedWithCode(233), "Assertion \"A_shape\\[i\\] == 1 \\|\\| B_shape\\[i\\] == 1\" failed");
}

}  // namespace
