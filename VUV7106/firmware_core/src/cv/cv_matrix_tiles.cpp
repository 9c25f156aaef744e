// Tiled matrix products of the matrix and flat-search kernels: every tile
// is planned to fit two banks, so two of a kind fit at once and the loads of
// one step overlap the multiply of the step before.
#include "cv_matrix_tiles.h"

#include <algorithm>
#include <cstring>

#include "backend_assert.h"

namespace cv_matrix {
namespace {

// Bound on a slice's starting row count, channel count and K range in the planner.
constexpr int64_t kMaxSlice = 65535;

// ceil(a / b), 0 when a is 0 (the planner's start values rely on it).
int64_t ceil_div(int64_t a, int64_t b) { return a == 0 ? 0 : (a + b - 1) / b; }
// Zero stays zero here too, because ceil_div returns 0 for it.
int64_t round_up(int64_t a, int64_t b) { return ceil_div(a, b) * b; }

int64_t bank_bytes() { return tpu_local_mem_size_per_npu() / tpu_bank_num(); }
// Local addresses are offsets in the lanes; every buffer starts in lane 0.
uint32_t bank_addr(int bank) { return static_cast<uint32_t>(bank * bank_bytes()); }

// A fatal check of the calling kernel; checks of plans are fatal whatever
// the assertion switch says, since nothing can run without a plan.
void check_at(bool ok, bool always, const char* file, int line, const char* func,
              const char* text) {
  // Without the always flag, a failed check is reported only while the assertion switch is on.
  if (!ok && (always || get_atomic_cmodel_assert_enable()))
    backend_api_assert_fail(file, line, func, text);
}

}  // namespace

// Bytes one lane needs for a tile whose channels are dealt out over the lanes and whose width is
// padded to whole execution units. With 64 lanes and 16 FP32 elements per unit row, 10 rows of 100
// channels of width 20 take 10 * 2 * 32 * 4 = 2560 bytes.
extern "C" BACKEND_EXPORT int64_t cv_tile_footprint(int64_t rows, int64_t channels, int w,
                                                    data_type_t dtype) {
  if (channels <= 0 || rows <= 0) return 0;
  return rows * ceil_div(channels, tpu_npu_num()) * round_up(w, tpu_eu_num(dtype)) *
         tpu_data_type_size(dtype);
}

// Starts from the coarsest cut that could fit and refines one dimension per pass until the output,
// left and right tiles fit two banks. The plan is written only on CV_PLAN_OK; the other codes name
// the tile that could not be made to fit. K must be positive, since with K = 0 the start counts nM
// and nN would be zero divisors.
extern "C" BACKEND_EXPORT int cv_greedy_slice_plan(int M, int K, int N, int L_W, int R_W,
                                                   bool has_bias, data_type_t tile_dt,
                                                   data_type_t acc_dt, cv_slice_plan_t* plan) {
  const int64_t B2 = 2 * bank_bytes();
  const int64_t npu = tpu_npu_num();
  const int64_t nC = ceil_div(N, R_W), nKc = ceil_div(K, L_W);
  int64_t nN = ceil_div(cv_tile_footprint(K, nC, R_W, tile_dt), B2);
  // Channels in one row of lanes share the same cost per lane, so the start value is filled up to
  // whole rows of lanes.
  int64_t Nc = round_up(std::min(ceil_div(nC, nN), kMaxSlice), npu);
  int64_t nM = ceil_div(cv_tile_footprint(M, nKc, L_W, tile_dt), B2);
  int64_t Mr = std::min(ceil_div(M, nM), kMaxSlice);
  int64_t nKs = K <= kMaxSlice ? 1 : (int64_t{K} - 1) / kMaxSlice;
  int64_t Kc = ceil_div(nKc, nKs);
  // The bias sits behind the left tile in the same two banks. Its share is reserved from the
  // starting Nc and not recomputed when the loop changes Nc; the rounding to 64 matches the offset
  // that run() gives it.
  const int64_t bias = has_bias ? round_up(cv_tile_footprint(1, Nc, R_W, tile_dt), 64) : 0;
  for (;;) {
    // The tests run in the order output, left, right, and any change goes back to the first one,
    // because Mr, Nc and Kc each enter two of the three footprints.
    if (cv_tile_footprint(Mr, Nc, R_W, acc_dt) > B2) {
      // M is cut before N, and N only once the tile is down to single rows.
      if (nM < M) {
        ++nM;
        Mr = ceil_div(M, nM);
      } else if (nN < nC) {
        ++nN;
        Nc = ceil_div(nC, nN);
      } else {
        return CV_PLAN_OUTPUT;
      }
    } else if (cv_tile_footprint(Mr, Kc, L_W, tile_dt) > B2 - bias) {
      if (nM < M) {
        ++nM;
        // More slices of M shrink the left tile as well as the output; K is cut only when M has no
        // finer cut left, since more K slices mean more partial products to add up.
        Mr = ceil_div(M, nM);
      } else if (nKs < nKc) {
        ++nKs;
        Kc = ceil_div(nKc, nKs);
      } else {
        return CV_PLAN_LEFT;
      }
    } else {
      const int64_t Kr = std::min<int64_t>(K, Kc * L_W);
      if (cv_tile_footprint(Kr, Nc, R_W, tile_dt) > B2) {
        // Dropping fewer than a full row of lanes would not lower the footprint, so Nc goes down
        // by the lane count. nN is then recomputed to stay in step with it.
        if (Nc > npu) {
          Nc -= npu;
          nN = ceil_div(nC, Nc);
        } else if (nKs < nKc) {
          ++nKs;
          Kc = ceil_div(nKc, nKs);
        } else {
          return CV_PLAN_RIGHT;
        }
      } else {
        // The counts were rounded up to channels and lanes, so they are clipped to the real sizes.
        // With 64 lanes, N = 100 and R_W = 16, Nc starts at 64 channels or 1024 columns, and Ns
        // becomes 100.
        plan->Ms = static_cast<int>(std::min<int64_t>(M, Mr));
        plan->Ks = static_cast<int>(Kr);
        plan->Ns = static_cast<int>(std::min<int64_t>(N, Nc * R_W));
        return CV_PLAN_OK;
      }
    }
  }
}

// Widens the tile columns from the caller's start values while the estimated load time of a side
// exceeds the compute time, planning again after each change. Returns false only if the first
// widths have no plan, and then leaves the widths and the plan untouched.
extern "C" BACKEND_EXPORT bool cv_width_search(int M, int K, int N, int* L_W, int* R_W,
                                               bool has_bias, data_type_t tile_dt,
                                               data_type_t acc_dt, data_type_t L_dt,
                                               data_type_t R_dt, cv_slice_plan_t* plan) {
  int lw = *L_W, rw = *R_W;
  bool found = false;
  const float sL = static_cast<float>(tpu_data_type_size(L_dt));
  const float sR = static_cast<float>(tpu_data_type_size(R_dt));
  for (;;) {
    cv_slice_plan_t p;
    if (cv_greedy_slice_plan(M, K, N, lw, rw, has_bias, tile_dt, acc_dt, &p) != CV_PLAN_OK)
      return found;  // the last accepted plan stands
    // Plan and widths are stored together, so the caller gets a matching set even when a later,
    // wider try fails.
    found = true;
    *plan = p;
    *L_W = lw;
    *R_W = rw;
    // Single precision, as the estimates were tuned.
    const float compute =
        static_cast<float>(ceil_div(rw, tpu_eu_num(R_dt))) * static_cast<float>(p.Ms) *
        static_cast<float>(ceil_div(ceil_div(p.Ns, rw), tpu_npu_num())) * static_cast<float>(p.Ks);
    // The assumed load rate grows with the width in bytes and levels off at 256. FP32 with lw = 16
    // is 64 bytes and gives 14.5; lw = 64 reaches the full 58.
    const float left = static_cast<float>(p.Ms) * static_cast<float>(p.Ks) * sL /
                       (std::min(static_cast<float>(lw) * sL, 256.0f) * 58.0f / 256.0f);
    const bool right_narrow = static_cast<float>(rw) * sR < 320.0f;
    if (right_narrow) {
      const float right = static_cast<float>(p.Ns) * static_cast<float>(p.Ks) * sR /
                          (static_cast<float>(rw) * sR * 58.0f / 320.0f);
      // The right side is widened first, and the continue matters: a new rw changes the plan and
      // the compute estimate, so the left figure must be worked out again.
      if (right > compute) {
        rw += tpu_eu_num(R_dt);
        continue;
      }
    }
    // From 256 bytes on, a wider left column no longer improves the estimate, so the search stops
    // widening there.
    if (static_cast<float>(lw) * sL <= 255.0f && left > compute) {
      lw += tpu_eu_num(L_dt);
      continue;
    }
    return true;
  }
}

// Fills in what the caller passes and zeroes the rest. The widths, the plan, tile_dt and acc_dt
// must be set before cv_tiled_matmul, which divides by them or sizes buffers from them; the norms,
// or scale and offset, are needed too, depending on the kind. file and func are kept as pointers
// and must outlive the job.
extern "C" cv_tiled_mm_t cv_tiled_job(uint64_t L, uint64_t R, uint64_t Y, int M, int K, int N,
                                      bool R_trans, data_type_t L_dt, data_type_t R_dt,
                                      data_type_t Y_dt, int kind, const char* file,
                                      const char* func, const int* lines) {
  cv_tiled_mm_t job;
  std::memset(&job, 0, sizeof(job));
  job.L = L;
  job.R = R;
  job.Y = Y;
  job.M = M;
  job.K = K;
  job.N = N;
  job.R_trans = R_trans;
  job.L_dt = L_dt;
  job.R_dt = R_dt;
  job.Y_dt = Y_dt;
  job.kind = kind;
  job.file = file;
  job.func = func;
  job.line_banks = lines[0];
  job.line_bias = lines[1];
  job.line_R = lines[2];
  job.line_Y = lines[3];
  return job;
}

// Chooses the type products are summed in and the type tiles are planned with. lines holds six
// entries, one per check.
extern "C" void cv_tiled_types(data_type_t L_dt, data_type_t R_dt, data_type_t Y_dt,
                               const char* file, const char* func, const int* lines,
                               data_type_t* acc_dt, data_type_t* tile_dt) {
  *acc_dt = DT_FP32;
  *tile_dt = L_dt;
  // 16-bit floats are cast to FP32 before the multiply, so their tiles are planned at the FP32
  // size although the loaded data is half as large.
  if (L_dt == DT_FP16 || L_dt == DT_BFP16) {
    check_at(R_dt == L_dt, false, file, lines[0], func, "R_dtype == L_dtype");
    // No kernel here can use a 16-bit result: the sort takes 4-byte types.
    check_at(Y_dt == DT_FP32, false, file, lines[1], func,
             "Y_dtype == DT_FP32 || Y_dtype == L_dtype");
    *tile_dt = DT_FP32;
  } else if (tpu_is_data_type_int(L_dt)) {
    // Integer products are summed in 32 bits, signed as soon as one side is signed: UINT8 by INT8
    // gives INT32, UINT8 by UINT8 gives UINT32.
    check_at(tpu_is_data_type_int(R_dt), false, file, lines[2], func,
             "tpu_is_data_type_int(R_dtype) && !have_bias");
    check_at(tpu_data_type_size(R_dt) == tpu_data_type_size(L_dt), false, file, lines[3], func,
             "tpu_data_type_size(R_dtype) == tpu_data_type_size(L_dtype)");
    *acc_dt = tpu_is_data_type_signed_int(L_dt) || tpu_is_data_type_signed_int(R_dt) ? DT_INT32
                                                                                     : DT_UINT32;
    // FP32 is accepted beside the 32-bit integers; for inner products the epilogue casts the
    // finished sum to it.
    check_at(Y_dt == DT_FP32 || Y_dt == DT_INT32 || Y_dt == DT_UINT32, false, file, lines[4], func,
             "Y_dtype == DT_INT32 || Y_dtype == DT_UINT32");
  } else {
    check_at(R_dt == DT_FP32 && Y_dt == DT_FP32, false, file, lines[5], func,
             "R_dtype == DT_FP32 && Y_dtype == DT_FP32");
  }
}

extern "C" void cv_plan_or_fail(int code, const char* file, const char* func, const int* lines) {
  // The failure codes index lines directly, so its entries must follow their order: output, left,
  // right. Other codes, CV_PLAN_OK among them, pass through.
  if (code >= CV_PLAN_OUTPUT && code <= CV_PLAN_RIGHT)
    backend_api_assert_fail(file, lines[code - 1], func, "0");
}

extern "C" void cv_require_k(int K, const char* file, int line, const char* func) {
  // Checked whatever the assertion switch says, because the planner divides by counts that K = 0
  // would make zero.
  check_at(K > 0, true, file, line, func, "K > 0");
}

extern "C" data_type_t cv_checked_dtype(int32_t code, const char* file, int line,
                                        const char* func) {
  switch (code) {
    case DT_UINT8:
    case DT_INT8:
    case DT_FP16:
    case DT_FP32:
    case DT_UINT16:
    case DT_INT16:
    case DT_UINT32:
    case DT_INT32:
    case DT_BFP16:
      return static_cast<data_type_t>(code);
    default:
      backend_api_assert_fail(file, line, func, "0");
  }
}

// Reads the packed parameter record at fixed byte offsets. The two norm addresses, when present,
// move what follows by 16 bytes: k is at 52 without them and at 68 with them.
extern "C" cv_search_record_t cv_read_search_record(const void* param, bool with_norms,
                                                    const char* file, int type_line,
                                                    const char* type_func) {
  // Clearing the record leaves both norm addresses zero when the record has none.
  cv_search_record_t r;
  std::memset(&r, 0, sizeof(r));
  const int o = with_norms ? 16 : 0;
  r.x = cv_record_field<uint64_t>(param, 0);
  r.y = cv_record_field<uint64_t>(param, 8);
  if (with_norms) {
    r.q_norm = cv_record_field<uint64_t>(param, 16);
    r.db_norm = cv_record_field<uint64_t>(param, 24);
  }
  r.S = cv_record_field<uint64_t>(param, o + 16);
  r.top_v = cv_record_field<uint64_t>(param, o + 24);
  r.top_i = cv_record_field<uint64_t>(param, o + 32);
  r.dim = cv_record_field<int32_t>(param, o + 40);
  r.Q = cv_record_field<int32_t>(param, o + 44);
  r.V = cv_record_field<int32_t>(param, o + 48);
  r.k = cv_record_field<int32_t>(param, o + 52);
  r.trans = cv_record_field<int32_t>(param, o + 56) != 0;
  r.in_dt = cv_checked_dtype(cv_record_field<int32_t>(param, o + 60), file, type_line, type_func);
  r.out_dt = cv_checked_dtype(cv_record_field<int32_t>(param, o + 64), file, type_line, type_func);
  return r;
}

// Sorts row by row and packs k results per row. The factor 4 fixes values and indices at 4 bytes,
// so with k = 10 the results of row 3 start 120 bytes in.
extern "C" void cv_sort_rows(uint64_t src, uint64_t dst_v, uint64_t dst_i, int rows, int len, int k,
                             bool descending, data_type_t dtype) {
  for (int i = 0; i < rows; ++i) {
    tpu_hau_sort_natural_index(dst_v + 4 * uint64_t(i) * k, dst_i + 4 * uint64_t(i) * k,
                               src + 4 * uint64_t(i) * len, len, k, descending, dtype);
    tpu_hau_poll();
  }
}

namespace {

// One tile product on its way through the pipeline. It is loaded in one pass of run() and computed
// in the next, so it carries the buffers it was given, as the class's own indices have moved on by
// then.
struct step_t {
  bool on;
  int mi, ni, ki;
  int m0, n0, k0, Mc, Nc, Kc;
  // l_buf and r_buf are local addresses, while n_buf is the index 0 or 1 into L_ and Q_.
  uint32_t l_buf, r_buf, n_buf;  // the left, right and norm buffers it uses
  // False means the tile of an earlier step is reused, and compute() must not convert or scale it
  // again.
  bool l_loaded, r_loaded, norms_loaded;
};

// A finished result that waits one pass for its store.
struct pending_store_t {
  bool on;
  int m0, n0, Mc, Nc;
  uint32_t y_buf;
};

// Runs a job as a three-stage pipeline of load, compute and store, with two buffers per tile kind
// so the stages of one pass touch different memory. It keeps a reference to the job, which must
// stay alive until run() returns.
class tiled_mm {
 public:
  explicit tiled_mm(const cv_tiled_mm_t& j) : j_(j) {}
  void run();

 private:
  void load(step_t& s);
  void compute(const step_t& s);
  void epilogue(const step_t& s, uint32_t y, const dim4& yshape);
  void store(const pending_store_t& st);

  const cv_tiled_mm_t& j_;
  int nM_ = 0, nN_ = 0, nK_ = 0;
  uint32_t L_[2] = {}, R_[2] = {}, Y_[2] = {}, Q_[2] = {};
  uint32_t relaid_ = 0, L32_ = 0, R32_ = 0, bias_off_ = 0;
  // Which buffer of each pair is written next; run() flips them after the pass that used them.
  int li_ = 0, ri_ = 0, yi_ = 0, ni_ = 0;
  uint32_t last_l_ = 0, last_r_ = 0;
  bool fp16_ = false, is_int_ = false;
};

void tiled_mm::load(step_t& s) {
  // A slice narrower than the column width uses its own size as width. compute() and store()
  // derive the same widths, and the layouts would disagree if one of them changed alone.
  const int lw = std::min(j_.L_W, s.Kc), rw = std::min(j_.R_W, s.Nc);
  const int sL = tpu_data_type_size(j_.L_dt), sR = tpu_data_type_size(j_.R_dt);
  // With a single K slice the left tile depends on the M slice alone, so it is loaded for the
  // first N slice and reused for the others. With several K slices the innermost index changes it
  // at each step.
  s.l_loaded = !(nK_ == 1 && s.ni > 0);
  // The right tile can stay only if it is the whole matrix, that is one slice in both K and N.
  s.r_loaded = !(nK_ == 1 && nN_ == 1 && s.mi > 0);
  if (s.l_loaded) {
    last_l_ = L_[li_];
    tpu_gdma_matrix_S2L(last_l_, j_.L + (uint64_t(s.m0) * j_.K + s.k0) * sL, s.Mc, s.Kc, lw, j_.K,
                        j_.L_dt);
  }
  if (s.r_loaded) {
    last_r_ = R_[ri_];
    if (!j_.R_trans) {
      tpu_gdma_matrix_S2L(last_r_, j_.R + (uint64_t(s.k0) * j_.N + s.n0) * sR, s.Kc, s.Nc, rw, j_.N,
                          j_.R_dt);
    } else if (j_.kind == CV_MM_MATMUL) {
      tpu_gdma_matrix_trans_S2L(last_r_, j_.R + (uint64_t(s.n0) * j_.K + s.k0) * sR, s.Nc, s.Kc, rw,
                                j_.K, j_.R_dt);
    } else {
      // Channel c takes the rows c*w .. c*w+w-1 of the stored block; the
      // last, shorter channel is its own move so no row past N is read.
      const int full = s.Nc / rw, rest = s.Nc % rw;
      // A channel holds rw stored rows of Kc elements back to back, and its size is padded to
      // whole execution units.
      const int cstride = static_cast<int>(round_up(int64_t{rw} * s.Kc, tpu_eu_num(j_.R_dt)));
      const dim4 dst_stride{cstride, cstride, s.Kc, 1};
      const dim4 src_stride{rw * j_.K, rw * j_.K, j_.K, 1};
      const uint64_t src = j_.R + (uint64_t(s.n0) * j_.K + s.k0) * sR;
      if (full > 0) {
        const dim4 shape{1, full, rw, s.Kc};
        tpu_gdma_cpy_S2L(last_r_, src, &shape, &dst_stride, &src_stride, j_.R_dt);
      }
      if (rest > 0) {
        const dim4 shape{1, 1, rest, s.Kc};
        // The short channel follows the full ones in lane order. With 64 lanes and full = 70 it
        // lands in lane 6, one channel stride down.
        const int lane = full % tpu_npu_num();
        const uint32_t dst = last_r_ + uint32_t(lane * tpu_local_mem_size_per_npu()) +
                             uint32_t((full / tpu_npu_num()) * cstride * sR);
        tpu_gdma_cpy_S2L(dst, src + uint64_t(full) * rw * j_.K * sR, &shape, &dst_stride,
                         &src_stride, j_.R_dt);
      }
    }
  }
  // A step that loaded nothing takes the addresses of the latest load.
  s.l_buf = last_l_;
  s.r_buf = last_r_;
  s.norms_loaded = false;
  // The norms belong to the finished sum, so they are loaded with the last K slice only.
  if (j_.kind == CV_MM_L2 && s.ki == nK_ - 1) {
    s.norms_loaded = true;
    s.n_buf = static_cast<uint32_t>(ni_);
    // The database norms go behind the left tile area. The buffer is picked by ni_, not li_, so it
    // need not be the one holding this step's left tile.
    tpu_gdma_matrix_S2L(L_[ni_] + bias_off_, j_.db_norm + uint64_t(s.n0) * 4, 1, s.Nc, rw, j_.N,
                        DT_FP32);
    const dim4 qshape{1, 1, 1, s.Mc};
    tpu_gdma_cpy_S2L(Q_[ni_], j_.q_norm + uint64_t(s.m0) * 4, &qshape, nullptr, nullptr, DT_FP32);
  }
}

void tiled_mm::compute(const step_t& s) {
  const int lw = std::min(j_.L_W, s.Kc), rw = std::min(j_.R_W, s.Nc);
  const dim4 lshape{s.Mc, static_cast<int>(ceil_div(s.Kc, lw)), 1, lw};
  const dim4 rshape{s.Kc, static_cast<int>(ceil_div(s.Nc, rw)), 1, rw};
  const dim4 yshape{s.Mc, static_cast<int>(ceil_div(s.Nc, rw)), 1, rw};
  uint32_t l = s.l_buf, r = s.r_buf;
  if (j_.R_trans && j_.kind != CV_MM_MATMUL) {
    // Re-lay the stored rows as a right tile: the new row k is element k of
    // every stored row, column j of a channel is stored row j.
    const int cstride = static_cast<int>(round_up(int64_t{rw} * s.Kc, tpu_eu_num(j_.R_dt)));
    // A step in k moves one element and a step in j moves a whole stored row. With Kc = 128, row
    // 3, column 2 of a channel is read at 3 + 2 * 128 = 259.
    const dim4 src_stride{1, cstride, 0, s.Kc};
    if (fp16_) {
      // The FP32 copy is made from the stored rows in one cast, so it never
      // reads a buffer it is writing.
      if (s.r_loaded)
        tpu_bdc_cast(R32_, r, &rshape, nullptr, &src_stride, DT_FP32, j_.R_dt, RM_HALF_TO_EVEN);
      r = R32_;
    } else {
      if (s.r_loaded) tpu_bdc_cpy(relaid_, r, &rshape, nullptr, &src_stride, j_.R_dt);
      r = relaid_;
    }
  } else if (fp16_) {
    if (s.r_loaded)
      tpu_bdc_cast(R32_, r, &rshape, nullptr, nullptr, DT_FP32, j_.R_dt, RM_HALF_TO_EVEN);
    r = R32_;
  }
  if (fp16_) {
    // The converted copy outlives the step, so a reused left tile finds it still in L32_.
    if (s.l_loaded)
      tpu_bdc_cast(L32_, l, &lshape, nullptr, nullptr, DT_FP32, j_.L_dt, RM_HALF_TO_EVEN);
    l = L32_;
  }
  // The factor -2 is applied in place and only to a fresh tile; repeating it on a reused one would
  // give 4 times the input.
  if (j_.kind == CV_MM_L2 && s.l_loaded) {
    scalar32_t m2;
    m2.f32 = -2.0f;
    tpu_bdc_fp_mul_C(l, l, m2, &lshape, nullptr, nullptr, DT_FP32);
  }
  const bool last = s.ki == nK_ - 1;
  const uint32_t y = Y_[yi_];
  if (!is_int_) {
    // The bias is added with the last slice only, otherwise it would be counted once per K slice.
    const bool bias = j_.kind == CV_MM_L2 && last;
    tpu_bdc_fp32_mm(y, l, r, bias ? L_[s.n_buf] + bias_off_ : 0, s.Mc, s.Kc, s.Nc, lw, rw, bias,
                    s.ki > 0);
  } else if (s.ki == 0) {
    tpu_bdc_int_mm(y, l, r, s.Mc, s.Kc, s.Nc, lw, rw, j_.L_dt, j_.R_dt, 0, RM_HALF_TO_EVEN);
  } else {
    // The integer product does not accumulate, so later slices go to the other result buffer and
    // are added from there. That buffer is free by then: the store of the previous result runs
    // beside slice 0 of this one.
    const uint32_t other = Y_[yi_ ^ 1];
    tpu_bdc_int_mm(other, l, r, s.Mc, s.Kc, s.Nc, lw, rw, j_.L_dt, j_.R_dt, 0, RM_HALF_TO_EVEN);
    tpu_bdc_int_add(y, y, other, &yshape, nullptr, nullptr, nullptr, j_.acc_dt, j_.acc_dt,
                    j_.acc_dt, 0, RM_HALF_TO_EVEN, true);
  }
  if (last) epilogue(s, y, yshape);
}

void tiled_mm::epilogue(const step_t& s, uint32_t y, const dim4& yshape) {
  const bool int_acc = j_.acc_dt == DT_INT32 || j_.acc_dt == DT_UINT32;
  if (j_.kind == CV_MM_MATMUL) {
    // Matmul results become sum * scale + offset in FP32. A sum of 10 with scale 0.5 and offset 3
    // gives 8.
    tpu_bdc_cast(y, y, &yshape, nullptr, nullptr, DT_FP32, j_.acc_dt, RM_HALF_TO_EVEN);
    scalar32_t c;
    c.f32 = j_.scale;
    tpu_bdc_fp_mul_C(y, y, c, &yshape, nullptr, nullptr, DT_FP32);
    c.f32 = j_.offset;
    tpu_bdc_fp_add_C(y, y, c, &yshape, nullptr, nullptr, DT_FP32);
  } else if (j_.kind == CV_MM_IP) {
    // Float sums are already in the output type; integer sums are cast only when the output type
    // differs.
    if (j_.Y_dt != j_.acc_dt && int_acc)
      tpu_bdc_cast(y, y, &yshape, nullptr, nullptr, j_.Y_dt, j_.acc_dt, RM_HALF_TO_EVEN);
  } else {
    // Row i of the tile gets query norm i in every lane holding its columns.
    const uint32_t q = Q_[s.n_buf];
    // The query norms were loaded into lane 0 alone. They are copied to as many lanes as the tile
    // has channels, at most the lane count.
    const dim4 bshape{1, std::min(yshape.c, tpu_npu_num()), 1, s.Mc};
    tpu_bdc_npu_bcast(q, q, &bshape, DT_FP32);
    // Only the row index advances through the norms: row 5 adds norm 5 to all its columns.
    const dim4 qstride{1, 0, 0, 0};
    tpu_bdc_fp_add(y, y, q, &yshape, nullptr, nullptr, &qstride, DT_FP32);
  }
}

void tiled_mm::store(const pending_store_t& st) {
  const int sY = tpu_data_type_size(j_.Y_dt);
  tpu_gdma_matrix_L2S(j_.Y + (uint64_t(st.m0) * j_.N + st.n0) * sY, st.y_buf, st.Mc, st.Nc,
                      std::min(j_.R_W, st.Nc), j_.N, j_.Y_dt);
}

// Lays out the local memory, checks that the plan fits it, then walks the tiles. Loading,
// computing and storing overlap within a pass, so the flips at its end keep the next load away
// from the buffers being read.
void tiled_mm::run() {
  const cv_slice_plan_t& p = j_.plan;
  const int64_t bank = bank_bytes();
  fp16_ = j_.L_dt == DT_FP16 || j_.L_dt == DT_BFP16;
  is_int_ = tpu_is_data_type_int(j_.L_dt);
  // The bank numbers below are fixed and use banks 0 to 15.
  check_at(tpu_bank_num() == 16, false, j_.file, j_.line_banks, j_.func, "LOCAL_MEM_BANKS == 16");
  for (int i = 0; i < 2; ++i) {
    // The pairs take two banks per buffer: left at 0 and 2, right at 4 and 6, results at 8 and 10.
    // Banks 12 to 15 are left for converted copies and query norms.
    L_[i] = bank_addr(2 * i);
    R_[i] = bank_addr(4 + 2 * i);
    Y_[i] = bank_addr(8 + 2 * i);
  }
  // relaid_ and R32_ can share bank 14 because 16-bit float jobs write their re-laid copy straight
  // to R32_ and do not use relaid_.
  relaid_ = bank_addr(14);
  L32_ = bank_addr(12);
  R32_ = bank_addr(14);
  if (j_.kind == CV_MM_L2) {
    Q_[0] = bank_addr(12);
    Q_[1] = bank_addr(13);
  }
  const int64_t left_size = cv_tile_footprint(p.Ms, ceil_div(p.Ks, j_.L_W), j_.L_W, j_.tile_dt);
  bias_off_ = static_cast<uint32_t>(round_up(left_size, 64));
  const int64_t bias_size =
      j_.kind == CV_MM_L2 ? cv_tile_footprint(1, ceil_div(p.Ns, j_.R_W), j_.R_W, j_.tile_dt) : 0;
  const int64_t R_size = cv_tile_footprint(p.Ks, ceil_div(p.Ns, j_.R_W), j_.R_W, j_.tile_dt);
  const int64_t Y_size = cv_tile_footprint(p.Ms, ceil_div(p.Ns, j_.R_W), j_.R_W, j_.acc_dt);
  // Plans that overrun their buffers would overwrite the neighbours' tiles.
  check_at(int64_t{bias_off_} + bias_size <= 2 * bank, true, j_.file, j_.line_bias, j_.func,
           "((int)bias_l_addr[0] + bias_size) <= 2 * bank_size");
  check_at(R_size <= 2 * bank, true, j_.file, j_.line_R, j_.func, "R_size <= 2 * bank_size");
  check_at(Y_size <= 2 * bank, true, j_.file, j_.line_Y, j_.func, "Y_size <= 2 * bank_size");

  nM_ = static_cast<int>(ceil_div(j_.M, p.Ms));
  nN_ = static_cast<int>(ceil_div(j_.N, p.Ns));
  nK_ = static_cast<int>(ceil_div(j_.K, p.Ks));
  const int64_t total = int64_t{nM_} * nN_ * nK_;
  step_t prev{};
  pending_store_t pending{};
  // The loop runs on after the last load until the final product is computed and stored. Three
  // tiles with one K slice take five passes.
  for (int64_t t = 0; t < total || prev.on || pending.on; ++t) {
    tpu_parallel_start();
    if (pending.on) store(pending);
    step_t cur{};
    if (t < total) {
      cur.on = true;
      // K runs fastest, then N, then M, so the partial sums of one result tile follow each other.
      // With nK_ = 2 and nN_ = 3, t = 7 is ki 1, ni 0, mi 1.
      cur.ki = static_cast<int>(t % nK_);
      cur.ni = static_cast<int>((t / nK_) % nN_);
      cur.mi = static_cast<int>(t / (int64_t{nK_} * nN_));
      cur.m0 = cur.mi * p.Ms;
      cur.n0 = cur.ni * p.Ns;
      cur.k0 = cur.ki * p.Ks;
      // The last slice in a dimension may be shorter than planned.
      cur.Mc = std::min(p.Ms, j_.M - cur.m0);
      cur.Nc = std::min(p.Ns, j_.N - cur.n0);
      cur.Kc = std::min(p.Ks, j_.K - cur.k0);
      load(cur);
    }
    pending_store_t next{};
    if (prev.on) {
      compute(prev);
      // Only the last K slice completes a result. Its address is taken before yi_ flips below.
      if (prev.ki == nK_ - 1) next = {true, prev.m0, prev.n0, prev.Mc, prev.Nc, Y_[yi_]};
    }
    tpu_parallel_end();
    // Flipping only after a real load keeps a reused tile intact: the next load goes to the other
    // buffer.
    if (cur.on && cur.l_loaded) li_ ^= 1;
    if (cur.on && cur.r_loaded) ri_ ^= 1;
    if (cur.on && cur.norms_loaded) ni_ ^= 1;
    if (next.on) yi_ ^= 1;
    pending = next;
    prev = cur;
  }
}

}  // namespace

extern "C" void cv_tiled_matmul(const cv_tiled_mm_t* job) { tiled_mm(*job).run(); }

}  // namespace cv_matrix
