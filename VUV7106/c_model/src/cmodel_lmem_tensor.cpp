// Local-memory tensor access: layouts, copies in and out, element addresses.
#define QY_ASSERT_SOURCE "VUV7106/c_model/src/cmodel_common.cpp"
#include <cstdio>
#include <cstring>

#include "backend_assert.h"
#include "cmodel_common.h"
#include "cmodel_engine_order.h"

namespace {

constexpr uint32_t kNpuBytes = 1u << LOCAL_MEM_ADDRWIDTH;

uint32_t start_npu(uint32_t addr) { return addr >> LOCAL_MEM_ADDRWIDTH; }
uint32_t npu_offset(uint32_t addr) { return addr & (kNpuBytes - 1); }
uint64_t group_count(uint32_t addr, uint64_t c) {
  return (start_npu(addr) + c + NPU_NUM - 1) / NPU_NUM;
}

struct strides {
  uint64_t n, c, h, w;
};

// Strides (elements) of one layout; false for an unknown layout.
bool layout_strides(int layout, uint64_t c, uint64_t h, uint64_t w, uint32_t addr, PREC prec,
                    const uint32_t* stride, strides* out) {
  *out = {0, 0, 0, 0};
  const uint64_t groups = group_count(addr, c);
  switch (layout) {
    case 0: {
      const uint64_t eu = static_cast<uint64_t>(get_eu_num(prec));
      if (eu == 0) return true;
      out->c = (h * w + eu - 1) / eu * eu;
      out->n = groups * out->c;
      out->h = w;
      out->w = 1;
      return true;
    }
    case 1:
      *out = {groups * h * w, h * w, w, 1};
      return true;
    case 2:
      *out = {0, 1, 0, 0};
      return true;
    case 3:
      QY_ASSERT_AS("tensor_info_generate", "stride != __null", stride != nullptr);
      if (stride != nullptr) *out = {stride[0], stride[1], stride[2], stride[3]};
      return true;
    default:
      return false;
  }
}

const char* prec_name(uint32_t prec) {
  static const char* const kNames[] = {"INT8", "FP16", "FP32", "INT16", "INT32", "BFP16"};
  return prec < 6 ? kNames[prec] : "UNKNOWN";
}

void check_shape(int n, int c, int h, int w) {
  QY_CHECK_ALWAYS(n >= 0 && c >= 0 && h >= 0 && w >= 0, "tensor shape %d x %d x %d x %d", n, c, h,
                  w);
}

// Walks the rows (fixed n, c, h) of a tensor in visit order and hands each
// row's NPU, the byte offset of its first element and its element count
// (a matrix view's last channel holds only the remainder) to the visitor;
// element w of the row lies w x w_stride elements further. A row's offset,
// elem_size x (group x c_stride + n x n_stride + h x h_stride) past the
// start's NPU offset, is built up by adding the scaled strides (the same
// value modulo 2^64 as the products).
template <class Visit>
void walk_rows(const tensor_info* info, bool channel_major, uint32_t elem_size, Visit visit) {
  const uint64_t s = start_npu(info->address), base = npu_offset(info->address);
  const uint64_t c_step = uint64_t{elem_size} * info->c_stride,
                 n_step = uint64_t{elem_size} * info->n_stride,
                 h_step = uint64_t{elem_size} * info->h_stride;
  const uint64_t last_len = info->is_matrix && info->matrix_remainder != 0 &&
                                    info->matrix_remainder < info->w
                                ? info->matrix_remainder
                                : info->w;
  // Full rows that follow each other at the row's own element step (the
  // compact layouts) form one row of h x w elements: the same elements at
  // the same offsets in the same order.
  const bool rows_join =
      info->h > 1 && uint64_t{info->h_stride} == uint64_t{info->w} * info->w_stride;
  // The h rows of channel c from the offset of (n, c, 0).
  auto rows = [&](uint64_t c, uint64_t off) {
    const int npu = static_cast<int>((s + c) % NPU_NUM);
    const uint64_t len = c + 1 == info->c ? last_len : info->w;
    if (rows_join && len == info->w) return visit(npu, off, len * info->h);
    for (uint64_t h = 0; h < info->h; ++h, off += h_step) visit(npu, off, len);
  };
  auto channel_off = [&](uint64_t c) { return base + (s + c) / NPU_NUM * c_step; };
  if (channel_major) {
    for (uint64_t c = 0; c < info->c; ++c) {
      uint64_t off = channel_off(c);
      for (uint64_t n = 0; n < info->n; ++n, off += n_step) rows(c, off);
    }
  } else {
    uint64_t n_off = 0;
    for (uint64_t n = 0; n < info->n; ++n, n_off += n_step)
      for (uint64_t c = 0; c < info->c; ++c) rows(c, channel_off(c) + n_off);
  }
}

// An element that reaches past its NPU's storage is never touched: with the
// assertion switch on it is fatal as the chip tools report it; an element
// that straddles the end is fatal regardless, since part of it would lie in
// the next NPU or past the local memory.
bool element_in_npu(const local_mem* mem, uint64_t off, uint32_t size, const char* func,
                    const char* cond) {
  if (off + size <= mem->size_per_mem && off + size <= kNpuBytes) return true;
  QY_ASSERT_AS(func, cond, off < kNpuBytes);
  QY_CHECK_ALWAYS(off >= kNpuBytes || off >= mem->size_per_mem,
                  "element at byte offset 0x%llx (%u bytes) runs past the end of its NPU",
                  static_cast<unsigned long long>(off), size);
  return false;
}

// Whether a whole row lies inside its NPU's storage; rows that do not are
// staged element by element so that the faulty element is reported.
bool row_in_npu(const local_mem* mem, uint64_t off, uint64_t len, uint64_t step, uint32_t size) {
  const uint64_t end = off + (len - 1) * step + size;
  return end <= mem->size_per_mem && end <= kNpuBytes;
}

// Copies `len` elements of one contiguous row. Rows of a few elements (the
// narrow operands of long command streams) are copied element by element:
// a library call per short row costs more than the copy.
template <class T>
void copy_row(uint8_t* dst, const uint8_t* src, uint64_t len) {
  if (len > 8) {
    std::memcpy(dst, src, len * sizeof(T));
    return;
  }
  for (uint64_t w = 0; w < len; ++w)
    std::memcpy(dst + w * sizeof(T), src + w * sizeof(T), sizeof(T));
}

// Copies `len` elements `step` bytes apart from `src` to consecutive ones at
// `dst` (gather), or the other way round (scatter). Plain locals: through the
// lambdas' captured references every element reloaded the row's pointers.
template <class T>
void gather_strided(uint8_t* dst, const uint8_t* src, uint64_t len, uint64_t step) {
  for (uint64_t w = 0; w < len; ++w, src += step, dst += sizeof(T))
    std::memcpy(dst, src, sizeof(T));
}
template <class T>
void scatter_strided(uint8_t* dst, const uint8_t* src, uint64_t len, uint64_t step) {
  for (uint64_t w = 0; w < len; ++w, dst += step, src += sizeof(T))
    std::memcpy(dst, src, sizeof(T));
}

// The NPUs' storage. A set-up memory of all NPU_NUM NPUs is indexed
// directly (walk_rows hands out NPUs 0 .. NPU_NUM - 1 only); any other is
// looked up per row, whose lookup ends with its fatal line as before.
class npu_bases {
 public:
  explicit npu_bases(local_mem* mem)
      : mem_(mem),
        direct_(mem != nullptr && mem->mem_arr != nullptr && mem->count >= NPU_NUM
                    ? mem->mem_arr
                    : nullptr) {}
  uint8_t* operator[](int npu) {
    if (direct_ != nullptr && npu >= 0 && npu < NPU_NUM) return direct_[npu];
    return static_cast<uint8_t*>(get_local_memaddr(mem_, npu));
  }

 private:
  local_mem* mem_;
  uint8_t** direct_;
};

// zero_skipped: elements outside their NPU are written as zeros.
template <class T>
void gather_data(local_mem* mem, const tensor_info* info, void* data, bool channel_major,
                 bool zero_skipped) {
  if (sizeof(T) > 1)
    QY_ASSERT_AS("gather_data", "laddr % sizeof(T) == 0", info->address % sizeof(T) == 0);
  uint8_t* dst = static_cast<uint8_t*>(data);
  const uint64_t step = sizeof(T) * static_cast<uint64_t>(info->w_stride);
  uint64_t k = 0;
  npu_bases bases(mem);
  const bool order = g_engine_order_active;
  order_spans spans(order);
  if (order) {
    walk_rows(info, channel_major, sizeof(T), [&](int npu, uint64_t off, uint64_t len) {
      if (len != 0)
        spans.add(npu, bases[npu] + off, len, step, sizeof(T),
                  row_in_npu(mem, off, len, step, sizeof(T)));
    });
    spans.settle(false);
  }
  walk_rows(info, channel_major, sizeof(T), [&](int npu, uint64_t off, uint64_t len) {
    if (len == 0) return;
    const uint8_t* base = bases[npu];
    if (order && spans.by_row(npu))
      engine_order_touch_strided(base + off, len, step, sizeof(T), false);
    if (row_in_npu(mem, off, len, step, sizeof(T))) {
      if (step == sizeof(T))
        copy_row<T>(dst + k * sizeof(T), base + off, len);
      else
        gather_strided<T>(dst + k * sizeof(T), base + off, len, step);
      k += len;
      return;
    }
    for (uint64_t w = 0; w < len; ++w, ++k)
      if (element_in_npu(mem, off + w * step, sizeof(T), "gather_data", "dst_offset < (1<<18)"))
        std::memcpy(dst + k * sizeof(T), base + off + w * step, sizeof(T));
      else if (zero_skipped)
        std::memset(dst + k * sizeof(T), 0, sizeof(T));
  });
  if (get_bdc_data_dump_enable()) {
    static int dump_index = 0;
    char name[128];
    std::snprintf(name, sizeof(name), "input%d-%ux%ux%ux%ux%s.dat", dump_index++, info->n, info->c,
                  info->h, info->w, prec_name(info->prec));
    if (FILE* f = std::fopen(name, "wb")) {
      // Only what was gathered: a matrix view holds fewer than N x C x H x W.
      std::fwrite(dst, sizeof(T), k, f);
      std::fclose(f);
    }
  }
}

template <class T>
void scatter_data(local_mem* mem, const tensor_info* info, const void* data, uint64_t lane_mask,
                  bool use_lane_mask, bool channel_major) {
  if (sizeof(T) > 1)
    QY_ASSERT_AS("scatter_data", "info->address % sizeof(T) == 0", info->address % sizeof(T) == 0);
  const uint8_t* src = static_cast<const uint8_t*>(data);
  const uint64_t step = sizeof(T) * static_cast<uint64_t>(info->w_stride);
  uint64_t k = 0;
  npu_bases bases(mem);
  // A row lies in one NPU: its lane decides for the whole row.
  auto lane_on = [&](int npu) { return !use_lane_mask || ((lane_mask >> npu) & 1u); };
  const bool order = g_engine_order_active;
  order_spans spans(order);
  if (order) {
    walk_rows(info, channel_major, sizeof(T), [&](int npu, uint64_t off, uint64_t len) {
      if (len != 0 && lane_on(npu))
        spans.add(npu, bases[npu] + off, len, step, sizeof(T),
                  row_in_npu(mem, off, len, step, sizeof(T)));
    });
    spans.settle(true);
  }
  walk_rows(info, channel_major, sizeof(T), [&](int npu, uint64_t off, uint64_t len) {
    if (len == 0) return;
    if (!lane_on(npu)) {
      k += len;
      return;
    }
    uint8_t* base = bases[npu];
    if (order && spans.by_row(npu))
      engine_order_touch_strided(base + off, len, step, sizeof(T), true);
    if (row_in_npu(mem, off, len, step, sizeof(T))) {
      if (step == sizeof(T))
        copy_row<T>(base + off, src + k * sizeof(T), len);
      else
        scatter_strided<T>(base + off, src + k * sizeof(T), len, step);
      k += len;
      return;
    }
    for (uint64_t w = 0; w < len; ++w, ++k)
      if (element_in_npu(mem, off + w * step, sizeof(T), "scatter_data", "src_offset < (1<<18)"))
        std::memcpy(base + off + w * step, src + k * sizeof(T), sizeof(T));
  });
}

}  // namespace

extern "C" void tensor_info_generate(int n, int c, int h, int w, uint32_t local_addr, int layout,
                                     const uint32_t* stride, PREC prec, tensor_info* info) {
  check_shape(n, c, h, w);
  std::memset(info, 0, sizeof(*info));
  info->n = static_cast<uint32_t>(n);
  info->c = static_cast<uint32_t>(c);
  info->h = static_cast<uint32_t>(h);
  info->w = static_cast<uint32_t>(w);
  info->address = local_addr;
  info->prec = static_cast<uint32_t>(prec);
  strides s;
  if (!layout_strides(layout, info->c, info->h, info->w, local_addr, prec, stride, &s)) {
    QY_ASSERT_FAIL_AS(__func__, "unknow short str");
    return;
  }
  info->n_stride = static_cast<uint32_t>(s.n);
  info->c_stride = static_cast<uint32_t>(s.c);
  info->h_stride = static_cast<uint32_t>(s.h);
  info->w_stride = static_cast<uint32_t>(s.w);
}

extern "C" void matrix_tensor_info_generate(int rows, int cols, int cols_per_channel,
                                            uint32_t local_addr, PREC prec, tensor_info* info,
                                            int* full_channels, int* remainder) {
  QY_CHECK_ALWAYS(rows >= 0 && cols >= 0 && cols_per_channel > 0,
                  "matrix %d x %d with %d columns per channel", rows, cols, cols_per_channel);
  const int channels = (cols + cols_per_channel - 1) / cols_per_channel;
  tensor_info_generate(rows, channels, 1, cols_per_channel, local_addr, 0, nullptr, prec, info);
  info->is_matrix = 1;
  info->matrix_remainder = static_cast<uint32_t>(cols % cols_per_channel);
  if (full_channels) *full_channels = cols / cols_per_channel;
  if (remainder) *remainder = cols % cols_per_channel;
}

namespace {

void gather_by_prec(local_mem* mem, const tensor_info* info, void* data, bool channel_major,
                    bool zero_skipped) {
  switch (info->prec) {
    case INT8:
      gather_data<uint8_t>(mem, info, data, channel_major, zero_skipped);
      break;
    case FP16:
    case INT16:
    case BFP16:
      gather_data<uint16_t>(mem, info, data, channel_major, zero_skipped);
      break;
    case FP32:
    case INT32:
      gather_data<uint32_t>(mem, info, data, channel_major, zero_skipped);
      break;
    default:
      QY_ASSERT_FAIL_AS("gather_data_from_lmem", "ERROR PREC!");
      break;
  }
}

}  // namespace

extern "C" void gather_data_from_lmem(local_mem* mem, const tensor_info* info, void* data,
                                      bool channel_major) {
  gather_by_prec(mem, info, data, channel_major, false);
}

void gather_data_from_lmem_zeroing(local_mem* mem, const tensor_info* info, void* data) {
  gather_by_prec(mem, info, data, false, true);
}

extern "C" void scatter_data_to_lmem(local_mem* mem, const tensor_info* info, const void* data,
                                     uint64_t lane_mask, bool use_lane_mask, bool channel_major) {
  switch (info->prec) {
    case INT8:
      scatter_data<uint8_t>(mem, info, data, lane_mask, use_lane_mask, channel_major);
      break;
    case FP16:
    case INT16:
    case BFP16:
      scatter_data<uint16_t>(mem, info, data, lane_mask, use_lane_mask, channel_major);
      break;
    case FP32:
    case INT32:
      scatter_data<uint32_t>(mem, info, data, lane_mask, use_lane_mask, channel_major);
      break;
    default:
      QY_ASSERT_FAIL_AS(__func__, "ERROR PREC!");
      break;
  }
}

extern "C" void set_local_mem_tensor_data(const void* data, int node_idx, int n, int c, int h,
                                          int w, uint32_t local_addr, int layout,
                                          const uint32_t* stride, int prec, uint64_t lane_mask,
                                          bool use_lane_mask, bool channel_major) {
  tensor_info info;
  tensor_info_generate(n, c, h, w, local_addr, layout, stride, static_cast<PREC>(prec), &info);
  scatter_data_to_lmem(get_local_mem(node_idx), &info, data, lane_mask, use_lane_mask,
                       channel_major);
}

extern "C" void get_local_mem_tensor_data(void* data, int node_idx, int n, int c, int h, int w,
                                          uint32_t local_addr, int layout, const uint32_t* stride,
                                          int prec, bool channel_major) {
  tensor_info info;
  tensor_info_generate(n, c, h, w, local_addr, layout, stride, static_cast<PREC>(prec), &info);
  gather_data_from_lmem(get_local_mem(node_idx), &info, data, channel_major);
}

extern "C" uint32_t get_local_addr(uint32_t start_addr, int c, int h, int w, int n_idx, int c_idx,
                                   int h_idx, int w_idx, PREC prec, int layout,
                                   const uint32_t* stride) {
  check_shape(1, c, h, w);
  QY_CHECK_ALWAYS(n_idx >= 0 && c_idx >= 0 && h_idx >= 0 && w_idx >= 0,
                  "element index %d, %d, %d, %d", n_idx, c_idx, h_idx, w_idx);
  const uint64_t s = start_npu(start_addr);
  const uint64_t npu = (s + c_idx) % NPU_NUM, g = (s + c_idx) / NPU_NUM;
  uint64_t elem;
  strides st;
  if (layout == 2) {
    elem = g;
  } else if (layout_strides(layout, c, h, w, start_addr, prec, stride, &st)) {
    elem = g * st.c + n_idx * st.n + h_idx * st.h + w_idx * st.w;
  } else {
    QY_ASSERT_FAIL_AS(__func__, nullptr);
    elem = g + n_idx + h_idx + w_idx;
  }
  const uint64_t offset = npu_offset(start_addr) + static_cast<uint64_t>(get_bytesize(prec)) * elem;
  QY_ASSERT(offset < (1 << 18));
  return static_cast<uint32_t>(npu * kNpuBytes + offset);
}
