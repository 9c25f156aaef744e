// DMA wrappers of the kernel interface: tensor copies between and inside the
// global and local memories. Each fills in default strides, translates the
// addresses into the encoders' (offset, NPU) form, emits through the GDMA
// encoders under the GDMA node and runs the id-overflow check.
#include <algorithm>
#include <cstdint>

// Failures report the kernel interface's one source.
#define QY_ASSERT_SOURCE "VUV7106/firmware_core/src/atomic/tpu_kernel.cpp"

#include "atomic_dma_gen_cmd.h"
#include "backend_7104x_api.h"
#include "backend_assert.h"
#include "gdma_cmd_format.h"
#include "tpu_device.h"
#include "tpu_kernel.h"

namespace {

// One side of a move: a local address is split into lane offset and NPU
// index, a global address goes whole.
struct Side {
  // Keeps the caller's address whole. For a local side the NPU index sits in the bits from
  // LOCAL_MEM_ADDRWIDTH up and the lane offset below them, so arithmetic on addr can still be done
  // before the split.
  uint64_t addr;
  bool local;
  // The mask keeps the low bits only if LOCAL_MEM_SIZE is a power of two, and it complements npu()
  // only if that size matches LOCAL_MEM_ADDRWIDTH. Change the two constants together.
  uint64_t enc_addr() const { return local ? (addr & (LOCAL_MEM_SIZE - 1)) : addr; }
  // A global address has no lane, so 0 merely fills the encoder's NPU argument.
  int npu() const { return local ? static_cast<int>(addr >> LOCAL_MEM_ADDRWIDTH) : 0; }
  // Strides count elements, not bytes; callers multiply by the element size. The local default
  // depends on the starting NPU and on dtype, the global one on the shape alone, so the shape
  // passed must be this side's own.
  dim4 default_stride(const dim4& shape, data_type_t dtype) const {
    dim4 s;
    if (local)
      tpu_aligned_stride(&s, npu(), &shape, dtype);
    else
      tpu_continuous_stride(&s, &shape);
    return s;
  }
  // Lets a caller give a stride for one side and leave the other null. The result is a copy, so
  // its address can be handed on as an explicit stride for the pieces of a larger tensor.
  dim4 stride_or_default(const dim4* given, const dim4& shape, data_type_t dtype) const {
    return given != nullptr ? *given : default_stride(shape, dtype);
  }
};

Side lmem(uint32_t a) { return Side{a, true}; }
Side gmem(uint64_t a) { return Side{a, false}; }

// Dropping the lowest bit of the type code gives the encoders' format, so two types that differ
// only in that bit are moved alike.
inline int prec(data_type_t dtype) { return static_cast<int>(dtype) >> 1; }
// Meant for shapes: {2, 3, 4, 5} becomes {3, 2, 4, 5}. Strides are never swapped, since each one
// already describes its own side.
inline dim4 nc_swapped(const dim4& s) { return dim4{s.c, s.n, s.h, s.w}; }
// Swaps C and W and leaves N and H: {2, 3, 4, 5} becomes {2, 5, 4, 3}.
inline dim4 cw_swapped(const dim4& s) { return dim4{s.n, s.w, s.h, s.c}; }

// A global <-> local move of one command. The encoder takes the source's
// shape; with the N/C swap the source is (C, N, H, W).
void move_global_local(Side local, Side global, const dim4* shape, const dim4* dst_stride,
                       const dim4* src_stride, data_type_t dtype, int direction, int trans) {
  // shape is the destination's throughout, so the swap recovers what the source looks like.
  // Without trans the two are equal.
  const dim4 src_shape = trans ? nc_swapped(*shape) : *shape;
  cmd_id_node* node = get_gdma_cmd_id_node();
  // The aligned command takes no strides at all. As soon as one side has its own stride, the
  // strided command is needed and both sides must be spelled out, with the missing one filled in
  // by default.
  if (dst_stride == nullptr && src_stride == nullptr) {
    tensor_align_move_gen_cmd(static_cast<uint32_t>(local.enc_addr()), local.npu(), global.addr,
                              src_shape.n, src_shape.c, src_shape.h, src_shape.w, prec(dtype),
                              direction, trans, node);
  } else {
    // The parameters are named by memory, not by role, so the direction decides which one is read.
    // The roles matter below because the source default comes from src_shape and the destination
    // default from *shape.
    const Side& src = direction == GDMA_VALUE_DIR_S2L ? global : local;
    const Side& dst = direction == GDMA_VALUE_DIR_S2L ? local : global;
    const dim4 ss = src.stride_or_default(src_stride, src_shape, dtype);
    const dim4 ds = dst.stride_or_default(dst_stride, *shape, dtype);
    // The addresses go in as local then global whatever the direction, while the strides go in as
    // source then destination. Swapping either pair for L2S would describe the wrong side.
    tensor_stride_move_gen_cmd(static_cast<uint32_t>(local.enc_addr()), local.npu(), global.addr,
                               src_shape.n, src_shape.c, src_shape.h, src_shape.w, ss.n, ss.c, ss.h,
                               ss.w, ds.n, ds.c, ds.h, ds.w, prec(dtype), direction, trans, node);
  }
  check_gdma_overflow();
}

// One general move (local or global on either side) of a destination shape.
void general_move(Side dst, Side src, const dim4& shape, const dim4* dst_stride,
                  const dim4* src_stride, data_type_t dtype, int direction, int trans) {
  // Both shapes reach this encoder, unlike in move_global_local: the swapped one next to the
  // source address and the plain one next to the destination.
  const dim4 src_shape = trans ? nc_swapped(shape) : shape;
  // The default must come from the swapped shape. For a destination of {2, 3, 4, 5} under trans,
  // the source strides are those of a {3, 2, 4, 5} tensor.
  const dim4 ss = src.stride_or_default(src_stride, src_shape, dtype);
  const dim4 ds = dst.stride_or_default(dst_stride, shape, dtype);
  tensor_general_move_gen_cmd(src.enc_addr(), src.npu(), src_shape.n, src_shape.c, src_shape.h,
                              src_shape.w, ss.n, ss.c, ss.h, ss.w, prec(dtype), dst.enc_addr(),
                              dst.npu(), shape.n, shape.c, shape.h, shape.w, ds.n, ds.c, ds.h, ds.w,
                              direction, trans, get_gdma_cmd_id_node());
  check_gdma_overflow();
}

// Pieces of at most GDMA_MAX_N along every dimension, N outermost and W
// innermost; the last piece of a dimension takes the rest. Offsets are
// 64-bit element counts so tensors past 2 GiB place their pieces right.
template <typename Emit>
void for_each_piece(const dim4& shape, Emit emit) {
  // Rounds up without adding to d first, so a large d cannot overflow. A size of GDMA_MAX_N gives
  // 1 piece and one more gives 2; zero or a negative size gives 0.
  auto pieces = [](int d) { return d <= 0 ? 0 : (d - 1) / GDMA_MAX_N + 1; };
  // A full piece for each index but the last, which gets the remainder. With d = 2 * GDMA_MAX_N +
  // 5 and count = 3, the lengths are GDMA_MAX_N, GDMA_MAX_N and 5.
  auto len = [](int d, int i, int count) {
    return i + 1 < count ? GDMA_MAX_N : d - GDMA_MAX_N * i;
  };
  // One empty dimension makes its count 0, so emit is never called for an empty tensor. Callers
  // that act after the loop have to allow for that.
  const int pn = pieces(shape.n), pc = pieces(shape.c), ph = pieces(shape.h), pw = pieces(shape.w);
  for (int in = 0; in < pn; ++in)
    for (int ic = 0; ic < pc; ++ic)
      for (int ih = 0; ih < ph; ++ih)
        for (int iw = 0; iw < pw; ++iw) {
          const dim4 piece{len(shape.n, in, pn), len(shape.c, ic, pc), len(shape.h, ih, ph),
                           len(shape.w, iw, pw)};
          // These are piece indices, not element positions. piece_offset supplies the factor
          // GDMA_MAX_N, so the two functions must agree on the piece size.
          const dim4 at{in, ic, ih, iw};
          emit(piece, at);
        }
}

// Turns piece indices into a byte offset on one side. At {1, 0, 0, 2} with strides {60, 20, 5, 1}
// and 2-byte elements it is (60 + 2) * GDMA_MAX_N * 2, or 124 * GDMA_MAX_N bytes.
inline int64_t piece_offset(const dim4& at, const dim4& stride, int esize) {
  // Each index is widened before its product, and the sum is then multiplied from left to right,
  // so the last two factors are applied in 64 bits too.
  return (static_cast<int64_t>(at.n) * stride.n + static_cast<int64_t>(at.c) * stride.c +
          static_cast<int64_t>(at.h) * stride.h + static_cast<int64_t>(at.w) * stride.w) *
         GDMA_MAX_N * esize;
}

// The C/W transposition: the source is read as (N, W, H, C).
void cw_trans(const char* func, Side dst, Side src, const dim4* shape, const dim4* dst_stride,
              const dim4* src_stride, data_type_t dtype, int direction) {
  // The encoder gets only the source's sizes, while shape is the destination's. A destination of
  // {2, 3, 4, 5} is therefore announced as {2, 5, 4, 3}.
  const dim4 src_shape = cw_swapped(*shape);
  // With both strides null these zeros are passed along with stride_enable 0, and no default is
  // computed here.
  dim4 ss{0, 0, 0, 0}, ds{0, 0, 0, 0};
  int stride_enable = 0;
  if (dst_stride != nullptr || src_stride != nullptr) {
    // The command has no field for a W stride, as the call below shows by passing only N, C and H.
    // Any other W stride would be lost, so it is refused. The check is reported under func, the
    // public entry point.
    if (dst_stride != nullptr) QY_API_ASSERT_AS(func, "dst_stride->w == 1", dst_stride->w == 1);
    if (src_stride != nullptr) QY_API_ASSERT_AS(func, "src_stride->w == 1", src_stride->w == 1);
    // One given stride switches on strides for both sides, so the other side needs real defaults;
    // the zeros from above would otherwise be sent as strides.
    ds = dst.stride_or_default(dst_stride, *shape, dtype);
    ss = src.stride_or_default(src_stride, src_shape, dtype);
    stride_enable = 1;
  }
  general_cwtrans_gen_cmd(src.enc_addr(), src.npu(), dst.enc_addr(), dst.npu(), src_shape.n,
                          src_shape.c, src_shape.h, src_shape.w, prec(dtype), ss.n, ss.c, ss.h,
                          ds.n, ds.c, ds.h, stride_enable, direction, get_gdma_cmd_id_node());
  check_gdma_overflow();
}

// One channel of the source, (N, 1, H, W), copied into shape.c channels.
void channel_bcast(const char* func, Side dst, Side src, const dim4* shape, const dim4* dst_stride,
                   const dim4* src_stride, data_type_t dtype, int direction) {
  // Same scheme as in cw_trans: zeros and a cleared flag when both strides are null, full strides
  // for both sides otherwise.
  dim4 ss{0, 0, 0, 0}, ds{0, 0, 0, 0};
  int stride_enable = 0;
  if (dst_stride != nullptr || src_stride != nullptr) {
    if (dst_stride != nullptr) QY_API_ASSERT_AS(func, "dst_stride->w == 1", dst_stride->w == 1);
    if (src_stride != nullptr) QY_API_ASSERT_AS(func, "src_stride->w == 1", src_stride->w == 1);
    // The source default has to be worked out for a single channel. Using shape->c would give it
    // the N stride of a tensor that really held all the destination channels.
    const dim4 one_channel{shape->n, 1, shape->h, shape->w};
    ds = dst.stride_or_default(dst_stride, *shape, dtype);
    ss = src.stride_or_default(src_stride, one_channel, dtype);
    stride_enable = 1;
  }
  // Only the N and H strides of either side are handed over, and W must be 1 by the checks above.
  // The destination offset is narrowed to 32 bits, which fits because both callers pass a local
  // destination.
  tensor_broadcast_move_gen_cmd(src.enc_addr(), src.npu(), static_cast<uint32_t>(dst.enc_addr()),
                                dst.npu(), shape->n, shape->h, shape->w, shape->c, ss.n, ss.h, ds.n,
                                ds.h, prec(dtype), stride_enable, direction,
                                get_gdma_cmd_id_node());
  check_gdma_overflow();
}

// Shared by the matrix and vector entry points. rows and cols arrive in the order the encoder
// wants, so any swap for a transposition is the caller's job. row_stride becomes unsigned and must
// not be negative.
void matrix_move(uint32_t local, uint64_t global, int rows, int cols, int sec_size, int row_stride,
                 data_type_t dtype, int direction, int trans) {
  const Side l = lmem(local);
  general_matrix_move_gen_cmd(static_cast<uint32_t>(l.enc_addr()), l.npu(), global, sec_size, rows,
                              cols, static_cast<uint32_t>(row_stride), prec(dtype), direction,
                              trans, get_gdma_cmd_id_node());
  check_gdma_overflow();
}

// The compact command takes no strides, so there is nothing to default and only the shape has to
// be turned into the source's. The whole tensor goes out as one command.
void compact_move(uint32_t local, uint64_t global, const dim4* shape, data_type_t dtype,
                  int direction, int trans) {
  const dim4 s = trans ? nc_swapped(*shape) : *shape;
  const Side l = lmem(local);
  tensor_compact_move_gen_cmd(static_cast<uint32_t>(l.enc_addr()), l.npu(), global, s.n, s.c, s.h,
                              s.w, prec(dtype), direction, trans, get_gdma_cmd_id_node());
  check_gdma_overflow();
}

// Row gather (scatter when scatter is true) along H. The output side is
// (1, C, H, W), the param side (1, C, param_h, W), the index (1, C, H, 1).
void h_gather_scatter(const char* func, bool scatter, Side output, Side param, Side index,
                      scalar32_t fill, const dim4* shape, int param_h, const dim4* output_stride,
                      const dim4* param_stride, const dim4* index_stride, data_type_t dtype,
                      int direction) {
  // Neither encoder below takes an N count, so a larger N could not be expressed.
  QY_API_ASSERT_AS(func, "shape->n == 1", shape->n == 1);
  dim4 os{0, 0, 0, 0}, ps{0, 0, 0, 0}, is{0, 0, 0, 0};
  int stride_enable = 0;
  // A stride on any of the three tensors turns strides on for all of them, and the other two then
  // get their defaults.
  if (output_stride != nullptr || param_stride != nullptr || index_stride != nullptr) {
    if (output_stride != nullptr)
      QY_API_ASSERT_AS(func, "output_stride->w == 1", output_stride->w == 1);
    if (param_stride != nullptr)
      QY_API_ASSERT_AS(func, "param_stride->w == 1", param_stride->w == 1);
    // The index is one element wide, so its elements lie next to each other along H. That is why
    // H, not W, is checked here.
    if (index_stride != nullptr)
      QY_API_ASSERT_AS(func, "index_stride->h == 1", index_stride->h == 1);
    // The param tensor has its own height, param_h. Taking shape->h would give wrong default
    // strides whenever the two heights differ.
    const dim4 param_shape{1, shape->c, param_h, shape->w};
    // The index has one entry per row and channel. Its default strides are computed for 32-bit
    // elements whatever dtype is being moved.
    const dim4 index_shape{1, shape->c, shape->h, 1};
    os = output.stride_or_default(output_stride, *shape, dtype);
    ps = param.stride_or_default(param_stride, param_shape, dtype);
    is = index.stride_or_default(index_stride, index_shape, DT_UINT32);
    stride_enable = 1;
  }
  // Both encoders take param first, then index, then output, also for scatter. Only the gather
  // receives fill; the scatter branch leaves it unread.
  cmd_id_node* node = get_gdma_cmd_id_node();
  if (scatter)
    tensor_gdma_scatter_gen_cmd(param.enc_addr(), param.npu(), index.enc_addr(), index.npu(),
                                index.local, output.enc_addr(), output.npu(), shape->c, param_h,
                                shape->w, shape->h, ps.c, ps.h, is.c, is.h, os.c, os.h, prec(dtype),
                                0, 0, stride_enable, direction, node);
  else
    tensor_gdma_gather_gen_cmd(param.enc_addr(), param.npu(), index.enc_addr(), index.npu(),
                               index.local, output.enc_addr(), output.npu(), fill.u32, shape->c,
                               param_h, shape->w, shape->h, ps.c, ps.h, is.c, is.h, os.c, os.h,
                               prec(dtype), 0, 0, stride_enable, direction, node);
  check_gdma_overflow();
}

// For callers that know the memory as a flag, such as a mask or an index whose place is chosen at
// run time.
Side mem(uint64_t addr, bool local) { return Side{addr, local}; }

// The channels of one local <-> global command, cut to whole lane rounds
// so that every block starts on the tensor's first lane.
int lane_round_channels() { return GDMA_MAX_C / NPU_NUM * NPU_NUM; }

// A local tensor of more channels than a command's field holds moves as
// blocks of whole lane rounds: block b starts b * lane_round_channels() /
// NPU_NUM channel strides into each lane, and every block keeps the whole
// tensor's strides. Returns false (nothing moved) when one command holds
// the channels.
template <typename Move>
bool move_channel_blocks(Side local, uint64_t global, const dim4* shape, const dim4* local_stride,
                         const dim4* global_stride, data_type_t dtype, Move move) {
  // The limit is GDMA_MAX_C, not the block size. If the limit were 100 and NPU_NUM 8, a block
  // would hold 96 channels: 100 channels would still go as one command, while 101 would go as 96
  // and 5. Blocks never exceed the limit, so a move that re-enters its caller stops here.
  if (shape->c <= GDMA_MAX_C) return false;
  // Taken from the whole tensor before cutting. Defaults computed per block would shrink the N
  // stride to the block's channel count and misplace each batch after the first.
  const dim4 ls = local.stride_or_default(local_stride, *shape, dtype);
  const dim4 gs = gmem(global).stride_or_default(global_stride, *shape, dtype);
  const int esize = tpu_data_type_size(dtype);
  const int block = lane_round_channels();
  // c0 stays a multiple of NPU_NUM, so the division below is exact and each block keeps the
  // starting lane of the tensor.
  for (int c0 = 0; c0 < shape->c; c0 += block) {
    const dim4 piece{shape->n, std::min(block, shape->c - c0), shape->h, shape->w};
    // Channels are spread over the lanes, so NPU_NUM of them advance each lane by one channel
    // stride. With 8 lanes, c0 = 96 moves 12 strides here but 96 in global memory, where channels
    // follow one another.
    const uint64_t l = local.addr + static_cast<uint64_t>(c0 / NPU_NUM) * ls.c * esize;
    const uint64_t g = global + static_cast<uint64_t>(c0) * gs.c * esize;
    // piece, ls and gs are locals, so the callback must use them before it returns. Passing both
    // strides also keeps the block off the aligned command, which would derive strides from the
    // block's shape.
    move(static_cast<uint32_t>(l), g, &piece, &ls, &gs);
  }
  return true;
}

}  // namespace

extern "C" {

// Cuts twice: first into channel blocks, each of which calls this function again, then into pieces
// by for_each_piece. The second call always has explicit strides.
void tpu_gdma_cpy_S2L(uint32_t local, uint64_t global, const dim4* shape, const dim4* dst_stride,
                      const dim4* src_stride, data_type_t dtype) {
  const Side l = lmem(local);
  if (move_channel_blocks(l, global, shape, dst_stride, src_stride, dtype,
                          [&](uint32_t lb, uint64_t gb, const dim4* piece, const dim4* ls,
                              const dim4* gs) { tpu_gdma_cpy_S2L(lb, gb, piece, ls, gs, dtype); }))
    return;
  // Needed even when both arguments are null, because the piece offsets are computed from these
  // strides.
  const dim4 ds = l.stride_or_default(dst_stride, *shape, dtype);
  const dim4 ss = gmem(global).stride_or_default(src_stride, *shape, dtype);
  // Looks at the caller's pointers, since ds and ss are filled in by now and no longer tell
  // whether a stride was given.
  const bool align = dst_stride == nullptr && src_stride == nullptr;
  const int esize = tpu_data_type_size(dtype);
  // Remembers whether a command went out, as an empty shape produces none and the check below then
  // has nothing to follow.
  bool emitted = false;
  for_each_piece(*shape, [&](const dim4& piece, const dim4& at) {
    const uint64_t g = global + static_cast<uint64_t>(piece_offset(at, ss, esize));
    // The sum is taken modulo the lane size so that the offset stays within one lane's range; the
    // NPU index is passed separately and remains that of the first lane.
    const uint32_t off = static_cast<uint32_t>(
        (static_cast<uint64_t>(l.enc_addr()) + static_cast<uint64_t>(piece_offset(at, ds, esize))) %
        LOCAL_MEM_SIZE);
    cmd_id_node* node = get_gdma_cmd_id_node();
    if (align)
      tensor_align_move_gen_cmd(off, l.npu(), g, piece.n, piece.c, piece.h, piece.w, prec(dtype),
                                GDMA_VALUE_DIR_S2L, 0, node);
    else
      tensor_stride_move_gen_cmd(off, l.npu(), g, piece.n, piece.c, piece.h, piece.w, ss.n, ss.c,
                                 ss.h, ss.w, ds.n, ds.c, ds.h, ds.w, prec(dtype),
                                 GDMA_VALUE_DIR_S2L, 0, node);
    emitted = true;
  });
  // Runs once after all the pieces, whereas the S2S copy and the global fill check after each
  // command.
  if (emitted) check_gdma_overflow();
}

// move_channel_blocks wants the local stride before the global one. Here local is the source, so
// src_stride goes first, and the lambda puts the two back in order by passing gs as destination
// and ls as source.
void tpu_gdma_cpy_L2S(uint64_t global, uint32_t local, const dim4* shape, const dim4* dst_stride,
                      const dim4* src_stride, data_type_t dtype) {
  if (move_channel_blocks(lmem(local), global, shape, src_stride, dst_stride, dtype,
                          [&](uint32_t lb, uint64_t gb, const dim4* piece, const dim4* ls,
                              const dim4* gs) { tpu_gdma_cpy_L2S(gb, lb, piece, gs, ls, dtype); }))
    return;
  // Reached only when the channels fit one command. Unlike the S2L copy, the tensor is not cut
  // along the other dimensions.
  move_global_local(lmem(local), gmem(global), shape, dst_stride, src_stride, dtype,
                    GDMA_VALUE_DIR_L2S, 0);
}

// shape is the local destination's, so the global source is read as (C, N, H, W). This goes out as
// one command, with no channel blocks.
void tpu_gdma_cpy_nc_trans_S2L(uint32_t local, uint64_t global, const dim4* shape,
                               const dim4* dst_stride, const dim4* src_stride, data_type_t dtype) {
  move_global_local(lmem(local), gmem(global), shape, dst_stride, src_stride, dtype,
                    GDMA_VALUE_DIR_S2L, 1);
}

// Here shape describes the global destination and the local tensor is the swapped one.
void tpu_gdma_cpy_nc_trans_L2S(uint64_t global, uint32_t local, const dim4* shape,
                               const dim4* dst_stride, const dim4* src_stride, data_type_t dtype) {
  move_global_local(lmem(local), gmem(global), shape, dst_stride, src_stride, dtype,
                    GDMA_VALUE_DIR_L2S, 1);
}

// Both addresses carry their own NPU index, so source and destination may start on different
// lanes.
void tpu_gdma_cpy_L2L(uint32_t dst_addr, uint32_t src_addr, const dim4* shape,
                      const dim4* dst_stride, const dim4* src_stride, data_type_t dtype) {
  general_move(lmem(dst_addr), lmem(src_addr), *shape, dst_stride, src_stride, dtype,
               GDMA_VALUE_DIR_L2L, 0);
}

void tpu_gdma_cpy_nc_trans_L2L(uint32_t dst_addr, uint32_t src_addr, const dim4* shape,
                               const dim4* dst_stride, const dim4* src_stride, data_type_t dtype) {
  general_move(lmem(dst_addr), lmem(src_addr), *shape, dst_stride, src_stride, dtype,
               GDMA_VALUE_DIR_L2L, 1);
}

// Cuts the tensor into pieces and sends each through general_move, which emits and checks one
// command. An empty shape sends nothing.
void tpu_gdma_cpy_S2S(uint64_t dst_addr, uint64_t src_addr, const dim4* shape,
                      const dim4* dst_stride, const dim4* src_stride, data_type_t dtype) {
  const Side dst = gmem(dst_addr), src = gmem(src_addr);
  // Both strides are fixed from the full shape and passed explicitly to each piece. If null were
  // passed on, general_move would treat every piece as a tensor of its own and pack it.
  const dim4 ds = dst.stride_or_default(dst_stride, *shape, dtype);
  const dim4 ss = src.stride_or_default(src_stride, *shape, dtype);
  const int esize = tpu_data_type_size(dtype);
  for_each_piece(*shape, [&](const dim4& piece, const dim4& at) {
    general_move(gmem(dst_addr + static_cast<uint64_t>(piece_offset(at, ds, esize))),
                 gmem(src_addr + static_cast<uint64_t>(piece_offset(at, ss, esize))), piece, &ds,
                 &ss, dtype, GDMA_VALUE_DIR_S2S, 0);
  });
}

// The transposed form is not cut into pieces: the whole shape goes into a single command.
void tpu_gdma_cpy_nc_trans_S2S(uint64_t dst_addr, uint64_t src_addr, const dim4* shape,
                               const dim4* dst_stride, const dim4* src_stride, data_type_t dtype) {
  general_move(gmem(dst_addr), gmem(src_addr), *shape, dst_stride, src_stride, dtype,
               GDMA_VALUE_DIR_S2S, 1);
}

void tpu_gdma_compact_S2L(uint32_t local, uint64_t global, const dim4* shape, data_type_t dtype) {
  compact_move(local, global, shape, dtype, GDMA_VALUE_DIR_S2L, 0);
}
// The public calls name the destination first, while compact_move always takes local before
// global; the direction tells it which one is read.
void tpu_gdma_compact_L2S(uint64_t global, uint32_t local, const dim4* shape, data_type_t dtype) {
  compact_move(local, global, shape, dtype, GDMA_VALUE_DIR_L2S, 0);
}
void tpu_gdma_compact_nc_trans_S2L(uint32_t local, uint64_t global, const dim4* shape,
                                   data_type_t dtype) {
  compact_move(local, global, shape, dtype, GDMA_VALUE_DIR_S2L, 1);
}
void tpu_gdma_compact_nc_trans_L2S(uint64_t global, uint32_t local, const dim4* shape,
                                   data_type_t dtype) {
  compact_move(local, global, shape, dtype, GDMA_VALUE_DIR_L2S, 1);
}

// In all four forms shape is the destination's. __func__ is taken here, not inside cw_trans, so a
// failed stride check carries this entry point's name.
void tpu_gdma_cpy_cw_trans_S2L(uint32_t local, uint64_t global, const dim4* shape,
                               const dim4* dst_stride, const dim4* src_stride, data_type_t dtype) {
  cw_trans(__func__, lmem(local), gmem(global), shape, dst_stride, src_stride, dtype,
           GDMA_VALUE_DIR_S2L);
}
void tpu_gdma_cpy_cw_trans_L2S(uint64_t global, uint32_t local, const dim4* shape,
                               const dim4* dst_stride, const dim4* src_stride, data_type_t dtype) {
  cw_trans(__func__, gmem(global), lmem(local), shape, dst_stride, src_stride, dtype,
           GDMA_VALUE_DIR_L2S);
}
void tpu_gdma_cpy_cw_trans_L2L(uint32_t dst_addr, uint32_t src_addr, const dim4* shape,
                               const dim4* dst_stride, const dim4* src_stride, data_type_t dtype) {
  cw_trans(__func__, lmem(dst_addr), lmem(src_addr), shape, dst_stride, src_stride, dtype,
           GDMA_VALUE_DIR_L2L);
}
void tpu_gdma_cpy_cw_trans_S2S(uint64_t dst_addr, uint64_t src_addr, const dim4* shape,
                               const dim4* dst_stride, const dim4* src_stride, data_type_t dtype) {
  cw_trans(__func__, gmem(dst_addr), gmem(src_addr), shape, dst_stride, src_stride, dtype,
           GDMA_VALUE_DIR_S2S);
}

void tpu_gdma_matrix_S2L(uint32_t local, uint64_t global, int rows, int cols, int sec_size,
                         int row_stride, data_type_t dtype) {
  matrix_move(local, global, rows, cols, sec_size, row_stride, dtype, GDMA_VALUE_DIR_S2L, 0);
}
void tpu_gdma_matrix_L2S(uint64_t global, uint32_t local, int rows, int cols, int sec_size,
                         int row_stride, data_type_t dtype) {
  matrix_move(local, global, rows, cols, sec_size, row_stride, dtype, GDMA_VALUE_DIR_L2S, 0);
}
// rows and cols go through in the given order, in contrast to the transposed L2S form below.
void tpu_gdma_matrix_trans_S2L(uint32_t local, uint64_t global, int rows, int cols, int sec_size,
                               int row_stride, data_type_t dtype) {
  matrix_move(local, global, rows, cols, sec_size, row_stride, dtype, GDMA_VALUE_DIR_S2L, 1);
}
// rows and cols describe the global matrix; the encoder counts the local one.
void tpu_gdma_matrix_trans_L2S(uint64_t global, uint32_t local, int rows, int cols, int sec_size,
                               int row_stride, data_type_t dtype) {
  // A global matrix of 3 rows and 5 columns is handed over as 5 rows and 3 columns, the layout it
  // has in local memory.
  matrix_move(local, global, cols, rows, sec_size, row_stride, dtype, GDMA_VALUE_DIR_L2S, 1);
}

// A vector is a matrix of one row with len columns. The row stride is 0 because there is no second
// row to step to.
void tpu_gdma_vector_S2L(uint32_t local, uint64_t global, int len, int sec_size,
                         data_type_t dtype) {
  tpu_gdma_matrix_S2L(local, global, 1, len, sec_size, 0, dtype);
}
void tpu_gdma_vector_L2S(uint64_t global, uint32_t local, int len, int sec_size,
                         data_type_t dtype) {
  tpu_gdma_matrix_L2S(global, local, 1, len, sec_size, 0, dtype);
}

// shape->c is the number of channels written, not read; the source always has one. The destination
// is local in both broadcast forms.
void tpu_gdma_channel_bcast_S2L(uint32_t local, uint64_t global, const dim4* shape,
                                const dim4* dst_stride, const dim4* src_stride, data_type_t dtype) {
  channel_bcast(__func__, lmem(local), gmem(global), shape, dst_stride, src_stride, dtype,
                GDMA_VALUE_DIR_S2L);
}
void tpu_gdma_channel_bcast_L2L(uint32_t dst_addr, uint32_t src_addr, const dim4* shape,
                                const dim4* dst_stride, const dim4* src_stride, data_type_t dtype) {
  channel_bcast(__func__, lmem(dst_addr), lmem(src_addr), shape, dst_stride, src_stride, dtype,
                GDMA_VALUE_DIR_L2L);
}

void tpu_gdma_system_cpy(uint64_t dst_addr, uint64_t src_addr, uint32_t count, data_type_t dtype) {
  // The encoder takes the source before the destination, the reverse of this function's own
  // parameters. count is in elements of dtype, not bytes.
  general_gdma_gen_cmd(src_addr, dst_addr, prec(dtype), static_cast<int>(count),
                       get_gdma_cmd_id_node());
  check_gdma_overflow();
}

// ---- Fills, filtering moves, row gathers and scatters ----

void tpu_gdma_set_C_system(uint64_t dst_addr, scalar32_t C, const dim4* shape,
                           const dim4* dst_stride, data_type_t dtype) {
  // Worked out for the full shape and reused for each piece, so that the pieces land where a
  // single fill would have written them.
  const dim4 ds = gmem(dst_addr).stride_or_default(dst_stride, *shape, dtype);
  const int esize = tpu_data_type_size(dtype);
  // The lambda may capture by reference, C included, because for_each_piece calls it before
  // returning and keeps no copy. Each piece is emitted and checked on its own.
  for_each_piece(*shape, [&](const dim4& piece, const dim4& at) {
    fill_constant_gen_global_cmd_stride(
        dst_addr + static_cast<uint64_t>(piece_offset(at, ds, esize)), &C, prec(dtype), piece.n,
        piece.c, piece.h, piece.w, ds.n, ds.c, ds.h, ds.w, 1, get_gdma_cmd_id_node());
    check_gdma_overflow();
  });
}

// Sends the full shape as one command, unlike the global fill, which is cut into pieces.
void tpu_gdma_set_C_local(uint32_t dst_addr, scalar32_t C, const dim4* shape,
                          const dim4* dst_stride, data_type_t dtype) {
  const Side l = lmem(dst_addr);
  const dim4 ds = l.stride_or_default(dst_stride, *shape, dtype);
  fill_constant_gen_local_cmd_stride(static_cast<uint32_t>(l.enc_addr()), l.npu(), &C, prec(dtype),
                                     shape->n, shape->c, shape->h, shape->w, ds.n, ds.c, ds.h, ds.w,
                                     1, 0, get_gdma_cmd_id_node());
  check_gdma_overflow();
}

namespace {

// The output address goes in whole, so it must be global. No strides are taken for any of the
// three tensors, and one shape serves both source and mask, though each has its own format.
void mask_select(uint64_t dst_addr, Side src, uint64_t mask_addr, bool mask_in_local,
                 const dim4* shape, data_type_t src_dtype, data_type_t mask_dtype, int direction) {
  // The flag is used twice: here to decide whether the mask address is split into offset and NPU,
  // and below to tell the encoder which memory it is in. The two must agree.
  const Side mask = mem(mask_addr, mask_in_local);
  tensor_general_move_with_mask_gen_cmd(src.enc_addr(), src.npu(), mask.enc_addr(), mask.npu(),
                                        mask_in_local ? 1 : 0, dst_addr, prec(src_dtype),
                                        prec(mask_dtype), shape->n, shape->c, shape->h, shape->w,
                                        direction, get_gdma_cmd_id_node());
  check_gdma_overflow();
}

// Indices are written as 32-bit integers.
constexpr int kIndexFormatInt32 = DT_INT32 >> 1;

// As with mask_select, the output must be global and no strides are accepted. value is handed to
// the encoder unchanged, and this function returns no count.
void nonzero(uint64_t dst_addr, Side src, const dim4* shape, data_type_t src_dtype, uint32_t value,
             int direction) {
  tensor_move_nonzero_gen_cmd(src.enc_addr(), src.npu(), dst_addr, prec(src_dtype),
                              kIndexFormatInt32, shape->n, shape->c, shape->h, shape->w, value,
                              direction, get_gdma_cmd_id_node());
  check_gdma_overflow();
}

}  // namespace

void tpu_gdma_mask_select_L2S(uint64_t dst_addr, uint32_t src_addr, uint64_t mask_addr,
                              bool mask_in_local, const dim4* shape, data_type_t src_dtype,
                              data_type_t mask_dtype) {
  mask_select(dst_addr, lmem(src_addr), mask_addr, mask_in_local, shape, src_dtype, mask_dtype,
              GDMA_VALUE_DIR_L2S);
}
void tpu_gdma_mask_select_S2S(uint64_t dst_addr, uint64_t src_addr, uint64_t mask_addr,
                              bool mask_in_local, const dim4* shape, data_type_t src_dtype,
                              data_type_t mask_dtype) {
  mask_select(dst_addr, gmem(src_addr), mask_addr, mask_in_local, shape, src_dtype, mask_dtype,
              GDMA_VALUE_DIR_S2S);
}
void tpu_gdma_nonzero_L2S(uint64_t dst_addr, uint32_t src_addr, const dim4* shape,
                          data_type_t src_dtype, uint32_t value) {
  nonzero(dst_addr, lmem(src_addr), shape, src_dtype, value, GDMA_VALUE_DIR_L2S);
}
void tpu_gdma_nonzero_S2S(uint64_t dst_addr, uint64_t src_addr, const dim4* shape,
                          data_type_t src_dtype, uint32_t value) {
  nonzero(dst_addr, gmem(src_addr), shape, src_dtype, value, GDMA_VALUE_DIR_S2S);
}

// Uses the same GDMA node as the moves above and returns the encoder's result directly.
uint32_t tpu_gdma_get_filter_num(void) {
  return get_gdma_filter_res_num_gen_cmd(get_gdma_cmd_id_node());
}

// Each row gives the name suffix, the output and param address types, whether each of them is
// local, and the direction. A uint32_t address must go with true and a uint64_t one with false, or
// the address would be split wrongly. The suffix names the param's memory first, then the
// output's.
#define QY_H_GATHER_SCATTER_FORMS(X)                          \
  X(S2L, uint32_t, uint64_t, true, false, GDMA_VALUE_DIR_S2L) \
  X(L2S, uint64_t, uint32_t, false, true, GDMA_VALUE_DIR_L2S) \
  X(L2L, uint32_t, uint32_t, true, true, GDMA_VALUE_DIR_L2L)  \
  X(S2S, uint64_t, uint64_t, false, false, GDMA_VALUE_DIR_S2S)

// Defines one gather and one scatter per row. The function name is built as a string from the
// suffix for the checks. A scatter has no fill argument and passes zero, which h_gather_scatter
// does not read in that case. The index memory is a run-time flag, independent of the direction.
#define QY_DEFINE_H_GATHER(dir, out_t, param_t, out_local, param_local, direction)                 \
  void tpu_gdma_h_gather_##dir(out_t output_addr, param_t param_addr, uint64_t index_addr,         \
                               bool index_in_local, scalar32_t C, const dim4* shape, int param_h,  \
                               const dim4* output_stride, const dim4* param_stride,                \
                               const dim4* index_stride, data_type_t dtype) {                      \
    h_gather_scatter("tpu_gdma_h_gather_" #dir, false, mem(output_addr, out_local),                \
                     mem(param_addr, param_local), mem(index_addr, index_in_local), C, shape,      \
                     param_h, output_stride, param_stride, index_stride, dtype, direction);        \
  }                                                                                                \
  void tpu_gdma_h_scatter_##dir(out_t output_addr, param_t param_addr, uint64_t index_addr,        \
                                bool index_in_local, const dim4* shape, int param_h,               \
                                const dim4* output_stride, const dim4* param_stride,               \
                                const dim4* index_stride, data_type_t dtype) {                     \
    h_gather_scatter("tpu_gdma_h_scatter_" #dir, true, mem(output_addr, out_local),                \
                     mem(param_addr, param_local), mem(index_addr, index_in_local), scalar32_t{0}, \
                     shape, param_h, output_stride, param_stride, index_stride, dtype, direction); \
  }
// Four rows with two functions each give eight entry points, placed inside the extern "C" block so
// that they get C linkage like the rest.
QY_H_GATHER_SCATTER_FORMS(QY_DEFINE_H_GATHER)
#undef QY_DEFINE_H_GATHER
#undef QY_H_GATHER_SCATTER_FORMS

}  // extern "C"
