// Lane-transfer simulators: copies and broadcasts between NPU lanes and from
// static memory. Elements move as bit patterns; every write goes through the
// command's lane mask.
#include <cstring>
#include <vector>

#include "backend_assert.h"
#include "bdc_cmd_fields.h"
#include "cmodel_common.h"
#include "cmodel_simulators.h"

namespace {

// Carries out lane-transfer commands: the dispatcher at the end picks a handler by the header's EU
// type, and the handler decodes the command again for itself. Each handler gathers its complete
// result in a host buffer, from local memory or from a checked range of static memory, and then
// writes it once with the shared write helper. That order means a destination overlapping the
// source cannot disturb what is still to be read.
struct bc_cmd {
  int prec, N, C, H, W;
  uint32_t dst_addr, src_addr;
  uint64_t lane_mask;
};

// Decodes the fields that the four transfers share; a handler may ignore some of them, as the
// static ones do with N and H.
bc_cmd read_bc(const uint32_t* cmd) {
  using namespace trans_bc_f;
  auto f = [cmd](id i) {
    return static_cast<uint32_t>(get_reg_id_val(cmd, bdc_long_reg(kFields[i])));
  };
  // The values are matched to bc_cmd by position, so this list and the struct's members must keep
  // the same order.
  return {static_cast<int>(f(PREC_F)),
          static_cast<int>(f(N)),
          static_cast<int>(f(C)),
          static_cast<int>(f(H)),
          static_cast<int>(f(W)),
          f(DST_ADDR),
          f(SRC_ADDR),
          get_lane_mask(cmd)};
}

// Bytes of one element: 1, 2, or 4 for every other code.
size_t elem_size(int prec) {
  return prec == INT8 ? 1 : (prec == FP16 || prec == INT16 || prec == BFP16) ? 2 : 4;
}

// The count is taken in 64 bits so that callers can multiply the extents without int overflow. The
// bytes start at zero.
std::vector<uint8_t> buffer(int64_t count, int prec) {
  return std::vector<uint8_t>(static_cast<size_t>(count) * elem_size(prec));
}

// Shape and layout are separate arguments because the written tensor is not always the command's
// N, C, H, W; address, precision and lane mask come from the command.
void write_tensor(int node_idx, const bc_cmd& b, const std::vector<uint8_t>& data, int n, int c,
                  int h, int w, int layout) {
  set_local_mem_tensor_data(data.data(), node_idx, n, c, h, w, b.dst_addr, layout, nullptr, b.prec,
                            b.lane_mask, true, false);
}

// The static-memory source range is checked whatever the assertion switch
// says: a range past static memory would be read from host memory.
const uint8_t* static_source(int node_idx, const bc_cmd& b, int64_t count, const char* func,
                             int line, const char* lower_text, const char* upper_text) {
  // Computed in 64 bits, so a start near the top of the 32-bit range cannot wrap round and pass
  // the upper check.
  const uint64_t start = b.src_addr, end = start + static_cast<uint64_t>(count) * elem_size(b.prec);
  if (start < STATIC_MEM_START_ADDR)
    backend_assert_fail("ASSERT", __FILE__, func, line, lower_text, nullptr);
  // The two checks report neighbouring lines: a caller passing 82 gets 82 for the lower bound and
  // 83 for this one.
  if (end >= STATIC_MEM_START_ADDR + STATIC_MEM_SIZE)
    backend_assert_fail("ASSERT", __FILE__, func, line + 1, upper_text, nullptr);
  // Addresses in the command include the static memory's base, so it is taken off before indexing
  // the node's own block.
  return static_cast<const uint8_t*>(get_static_memaddr_by_node(node_idx)) +
         (start - STATIC_MEM_START_ADDR);
}

}  // namespace

extern "C" void atomic_lane_copy(int node_idx, const uint32_t* cmd) {
  const bc_cmd b = read_bc(cmd);
  std::vector<uint8_t> data = buffer(int64_t(b.N) * b.C * b.H * b.W, b.prec);
  get_local_mem_tensor_data(data.data(), node_idx, b.N, b.C, b.H, b.W, b.src_addr, 0, nullptr,
                            b.prec, false);
  write_tensor(node_idx, b, data, b.N, b.C, b.H, b.W, 0);
}

extern "C" void atomic_lane_broad(int node_idx, const uint32_t* cmd) {
  const bc_cmd b = read_bc(cmd);
  const size_t es = elem_size(b.prec);
  // Bytes in one H by W plane, the unit that is copied per channel.
  const size_t plane = static_cast<size_t>(b.H) * b.W * es;
  // The source has a single channel, so one plane per batch is read.
  std::vector<uint8_t> src = buffer(int64_t(b.N) * b.H * b.W, b.prec);
  get_local_mem_tensor_data(src.data(), node_idx, b.N, 1, b.H, b.W, b.src_addr, 0, nullptr, b.prec,
                            false);
  std::vector<uint8_t> data = buffer(int64_t(b.N) * b.C * b.H * b.W, b.prec);
  // Plane n * C + c of the result is a copy of source plane n. With C = 3, batch 1 channel 2 is
  // plane 5 and comes from source plane 1.
  for (int n = 0; n < b.N; ++n)
    for (int c = 0; c < b.C; ++c)
      std::memcpy(data.data() + (static_cast<size_t>(n) * b.C + c) * plane,
                  src.data() + static_cast<size_t>(n) * plane, plane);
  write_tensor(node_idx, b, data, b.N, b.C, b.H, b.W, 0);
}

extern "C" void atomic_static_broad(int node_idx, const uint32_t* cmd) {
  const bc_cmd b = read_bc(cmd);
  // Checks W elements, exactly the one row that the loop below copies for every channel.
  const uint8_t* src = static_source(node_idx, b, b.W, __func__, 82, "src_addr >= 0x09000000UL",
                                     "src_addr + W * get_bytesize(prec) < ((0x10000) + "
                                     "0x09000000UL)");
  const size_t row = static_cast<size_t>(b.W) * elem_size(b.prec);
  std::vector<uint8_t> data = buffer(int64_t(b.C) * b.W, b.prec);
  for (int c = 0; c < b.C; ++c) std::memcpy(data.data() + c * row, src, row);
  // The result is one row per channel, so N and H are written as 1 whatever the command holds.
  write_tensor(node_idx, b, data, 1, b.C, 1, b.W, 0);
}

extern "C" void atomic_static_distribute(int node_idx, const uint32_t* cmd) {
  const bc_cmd b = read_bc(cmd);
  // Here C elements are needed, one for each channel, so the range is measured by C rather than W.
  const uint8_t* src = static_source(node_idx, b, b.C, __func__, 112, "src_addr >= 0x09000000UL",
                                     "src_addr + C * get_bytesize(prec) < ((0x10000) + "
                                     "0x09000000UL)");
  std::vector<uint8_t> data(src, src + static_cast<size_t>(b.C) * elem_size(b.prec));
  // Each channel receives one element, element c going to channel c; this is the one transfer here
  // written with layout 1.
  write_tensor(node_idx, b, data, 1, b.C, 1, 1, 1);
}

extern "C" void atomic_bc(int node_idx, const uint32_t* cmd) {
  const uint32_t eu =
      static_cast<uint32_t>(get_reg_id_val(cmd, bdc_long_reg(bdc_hdr::kFields[bdc_hdr::EU_TYPE])));
  switch (eu) {
    case TRAN_LANE_COPY:
      atomic_lane_copy(node_idx, cmd);
      break;
    case TRAN_LANE_BROAD:
      atomic_lane_broad(node_idx, cmd);
      break;
    case TRAN_STATIC_BROAD:
      atomic_static_broad(node_idx, cmd);
      break;
    case TRAN_STATIC_DISTRIBUTE:
      atomic_static_distribute(node_idx, cmd);
      break;
    default:
      // An EU type outside the four cases moves no data and is handed to the encoder check with a
      // false condition.
      atomic_encoder_check(__FILE__, __func__, 139, "0", false);
      break;
  }
}
