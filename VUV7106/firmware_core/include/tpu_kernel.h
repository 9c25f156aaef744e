// The kernel programming interface of the QY7104X backend: the terms every
// kernel describes its tensors in (data types, shapes, strides, addresses),
// command numbering and parallel sections, host-side scalar casts and the
// registry of kernels run by name. Exported C functions, no classes.
#ifndef TPU_KERNEL_H_
#define TPU_KERNEL_H_

#include <stdbool.h>
#include <stdint.h>

#include "backend_export.h"
#include "cmd_id_node.h"
#include "chip_number.h"  // ROUND_MODE: one set of codes for kernels, encoders and the C model

// PREC << 1 | signed; the floating types count as signed.
typedef enum {
  // Codes pack a precision field above a sign bit: 0 is precision 0 unsigned, and 7 (DT_INT16) is
  // 3 << 1 | 1. Codes 2, 4 and 10 would be unsigned floats and have no enumerator, so a loop over
  // 0 to 11 meets values that name no type.
  DT_UINT8 = 0,
  DT_INT8 = 1,
  // 1 << 1 | 1. The codes do not grow with width: this 16-bit type is below the 32-bit DT_FP32 =
  // 5, which in turn is below the 16-bit DT_UINT16 = 6, so compare sizes through
  // tpu_data_type_size and not by comparing codes.
  DT_FP16 = 3,
  DT_FP32 = 5,
  DT_UINT16 = 6,
  DT_INT16 = 7,
  DT_UINT32 = 8,
  DT_INT32 = 9,
  // 5 << 1 | 1. It is as wide as DT_FP16 but lies apart from it, after the integers, so a range
  // test from DT_FP16 to DT_FP32 misses this floating type.
  DT_BFP16 = 11,
} data_type_t;

// Shape (element counts) or strides (elements, never bytes).
typedef struct {
  // The order matters to brace initialisers: {1, 64, 28, 28} sets n first and w last. As strides,
  // a dense (2, 3, 4, 5) tensor has 60, 20, 5 and 1, and a byte distance needs a further
  // multiplication by the type size.
  int n, c, h, w;
} dim4;

// Carries the kernel, stride, dilation and insertion pairs of the convolution and pooling calls.
// As these share one type, the compiler accepts two of them in swapped places, so check the
// argument order of the form being called.
typedef struct {
  int h, w;
} dim2;

// A type of its own, so the compiler rejects a dim2 passed where padding is expected, and the
// reverse.
typedef struct {
  // Both vertical sides come first, then both horizontal ones. {1, 1, 0, 2} adds two rows to the
  // height and two columns to the width, with the columns on the right side alone.
  int top, bottom, left, right;
} padding_t;

// A constant operand as the 32-bit pattern of its operand's data type;
// 16-bit floats and narrow integers sit in the low bits.
typedef union {
  // The member to use for 16-bit floats, whose pattern must be built by hand or by tpu_cast. 1.0
  // is 0x3C00 in DT_FP16 and 0x3F80 in DT_BFP16.
  uint32_t u32;
  // Writing -1 here sets all 32 bits. Read as DT_INT8, its low eight bits 0xFF still give -1,
  // while the same bits read as DT_UINT8 give 255, so the data type passed beside the scalar
  // decides its value.
  int32_t s32;
  // Right for DT_FP32 operands alone. Writing 1.0f stores 0x3F800000, whose low 16 bits are zero,
  // so a call told DT_FP16 or DT_BFP16 would find 0.0 in them.
  float f32;
} scalar32_t;

// First and last bank (inclusive) that a local-memory region touches.
typedef struct {
  // Equal to end when the region stays inside one bank.
  int start;
  // Because the bound is inclusive, 2 to 3 and 3 to 5 share bank 3 and do overlap, and the number
  // of banks covered is end - start + 1.
  int end;
} bank_range_t;

// A source of the fused compare-select calls. kind 0: an aligned tensor at
// the local address in value; 1: a constant whose bits are value; 2: a
// per-lane scalar at the local offset in value (first two operands only).
typedef struct {
  // Decides how value is read, so both fields must be set together: the same 32 bits are an
  // address under kind 0 and data under kind 1.
  int32_t kind;
  // For kind 1 it holds the pattern and not a converted number: FP32 1.0 is 0x3F800000, and
  // assigning 1.0f to this integer field would store 1 instead.
  uint32_t value;
} cmp_operand_t;

// dim4 and padding_t are four 32-bit ints and dim2 is two, so these sizes hold only without
// padding bytes and with a 4-byte int. A field added to one of the records stops the build here.
static_assert(sizeof(dim4) == 16 && sizeof(dim2) == 8 && sizeof(padding_t) == 16,
              "kernels hand these records to the encoders field by field");
// One 32-bit union and two 32-bit ints. The sizes are pinned because both types cross the exported
// C interface by value, where caller and library must agree on how they are passed.
static_assert(sizeof(scalar32_t) == 4 && sizeof(bank_range_t) == 8, "passed by value");

// A kernel run by name: one argument, its parameter block.
typedef void (*tpu_kernel_func_t)(void* param);

// Pending-command counters of the auxiliary engines, in this order.
enum { HAU_GDE = 0, HAU_SORT = 1, HAU_NMS = 2, HAU_ENGINE_NUM = 3 };

#ifdef __cplusplus
extern "C" {
#endif
// Opened inside the extern "C" block, so the functions declared from here on have C linkage. C
// linkage allows no overloading by parameter types, which is why the tensor, constant and
// transposed variants of an operation need names of their own, such as the _C suffix.
BACKEND_EXPORT_BEGIN

// ---- Chip constants, data types, layouts and addresses ----
int tpu_npu_num(void);
// This size is for one lane. A tensor spreads its channels over the lanes, so what must fit in it
// is the share of the channels that one lane holds, and not the whole tensor.
int tpu_local_mem_size_per_npu(void);
int tpu_bank_num(void);
int tpu_l2_sram_size(void);
// Returned as 32 bits while tpu_l2_sram_addr takes 64 bits. The widening is implicit and loses
// nothing.
uint32_t tpu_l2_sram_get_start_addr(void);
// Global addresses need 64 bits. Keeping one in a uint32_t drops the upper half: 0x100000000
// becomes 0.
uint64_t tpu_global_mem_get_start_addr(void);
// Local addresses fit 32 bits, and the local operands of the calls below are declared that way.
// The address width is thus a quick check of which memory a parameter belongs to.
uint32_t tpu_local_mem_get_start_addr(void);
// The lane comes from the address alone, so a local address names both a lane and a place within
// it. The unified host-pointer call relies on the same property.
int tpu_npu_index(uint32_t addr);
int tpu_bank_index(uint32_t addr);
// The first lane matters as well as the channel count: a tensor that starts on a later lane wraps
// to the first lane sooner and can so need one more row of channels. With 64 lanes, 64 channels
// from lane 0 fill one row, but from lane 1 they run into a second.
int tpu_channle_num_per_npu(int start_idx, int num_channels);

// Signedness plays no part here. Integer codes have precision field 0, 3 or 4, floating ones 1, 2
// or 5.
bool tpu_is_data_type_int(data_type_t dtype);
// Narrower than tpu_is_data_type_signed: DT_FP32 carries the sign bit in its code but is no
// integer. Choose between the two by whether floats should take the branch.
bool tpu_is_data_type_signed_int(data_type_t dtype);
bool tpu_is_data_type_unsigned_int(data_type_t dtype);
bool tpu_is_data_type_fp(data_type_t dtype);
// Follows the low bit of the code, so the three floating types answer true together with the
// signed integers.
bool tpu_is_data_type_signed(data_type_t dtype);
// The factor between the element strides used in this interface and a distance in memory: a stride
// of 64 elements is 64 bytes in DT_INT8, 128 in DT_FP16 and 256 in DT_INT32.
int tpu_data_type_size(data_type_t dtype);
// Depends on the type, so alignment expressed in elements changes with it too. Strides computed
// for one type must not be reused for a tensor of another width.
int tpu_eu_num(data_type_t dtype);
// Takes a single channel's height and width together with the type, since the alignment padding
// comes after the whole plane and its size in elements depends on the element width.
int tpu_aligned_feature_size(int h, int w, data_type_t dtype);

// Writes the result into the caller's stride record. This is the layout that a null stride means
// for a local tensor in the copies below, and the one that calls without stride parameters mostly
// expect. start_idx is the lane of the first channel and must match the tensor's address.
void tpu_aligned_stride(dim4* stride, int start_idx, const dim4* shape, data_type_t dtype);
// Takes no data type, so the element strides are the same for every width: there is no padding
// that would depend on it. Per-channel operands such as bias and scale use this layout, and
// passing them in the aligned one puts later channels at the wrong place.
void tpu_compact_stride(dim4* stride, int start_idx, const dim4* shape);
// Takes the data type as the aligned form does, because the padding depends on the element width,
// but it is a layout of its own. A tensor written with these strides must be read with them too
// and not through a null stride.
void tpu_line_aligned_stride(dim4* stride, int start_idx, const dim4* shape, data_type_t dtype);
// The global-memory counterpart and the meaning of a null stride there. It has no start lane
// because global memory has no lanes. A (2, 3, 4, 5) tensor packed without gaps has strides 60,
// 20, 5 and 1.
void tpu_continuous_stride(dim4* stride, const dim4* shape);

bank_range_t tpu_bank_range(uint32_t addr, int size);
// Works on ranges already computed by tpu_bank_range, so two regions that do not share a byte can
// still overlap here when they touch the same bank.
bool tpu_range_overlapped(const bank_range_t* a, const bank_range_t* b);
// Takes an array of num ranges and answers for the whole set, which saves writing out the pairs:
// four operands would need six calls of the two-range form.
bool tpu_any_range_overlapped(const bank_range_t* ranges, int num);

// Host pointers into the modelled memories of the calling thread's node chip.
void* tpu_global_mem_addr(uint64_t addr);
// Whether [addr, addr + bytes) lies wholly inside the node chip's global
// memory (tpu_global_mem_addr checks a start address only).
bool tpu_global_mem_range_valid(uint64_t addr, uint64_t bytes);
// Needs the lane beside the address, unlike the unified form, which takes the lane from the
// address itself. The pointer belongs to the chip of the calling thread, so handing it to a thread
// that drives another chip reaches the first one's memory.
void* tpu_local_mem_addr(int start_idx, uint32_t addr);
// For addresses that already include their lane. It suits a caller holding just a tensor's
// address, with no separate start index to pass.
void* tpu_local_mem_addr_unified(uint32_t addr);
void* tpu_l2_sram_addr(uint64_t addr);

// ---- Command ids, parallel sections and polling ----
void tpu_initialize(void);
// Commands run behind the host, so results must be waited for before the host reads them. The
// auxiliary engines have their own wait below.
void tpu_poll(void);
// Sort, NMS and line-gather results become valid after this call. hau_count holds the commands
// issued since the last such poll, so new HAU wrappers must add to it or their work is not
// accounted for.
void tpu_hau_poll(void);
// Opens a section in which BDC and GDMA commands may overlap. Commands in it must not depend on
// each other's results, so keep their operands apart, with the bank-range helpers as the check.
void tpu_parallel_start(void);
// Closes the section opened by tpu_parallel_start, and each start needs its end. Work that
// consumes the section's results belongs after this line.
void tpu_parallel_end(void);
// Lets a helper find out whether its caller already opened a section, so that it neither opens a
// second one nor ends one it does not own.
bool tpu_is_parallel_state(void);
// Changes the state under which later commands are numbered. Code that installs its own node
// temporarily should first save the current one with tpu_get_id_node and put it back afterwards.
void tpu_set_id_node(const cmd_id_node* node);
// Fills the caller's node, which must therefore be valid storage and not a null pointer.
void tpu_get_id_node(cmd_id_node* node);
// A parallel section numbers its two engines separately, hence two nodes. Both have the same type,
// so swapped arguments compile and would number each engine under the other's node.
void tpu_set_parallel_id_node(const cmd_id_node* bd_ptr, const cmd_id_node* gdma_ptr);
void tpu_get_parallel_id_node(cmd_id_node* bd_ptr, cmd_id_node* gdma_ptr);
void tpu_enable_check_id_node(void);
// Pairs with the enabling call above. Code that turns the check off for a stretch of commands
// should turn it on again on each way out.
void tpu_disable_check_id_node(void);
// Used after the host has written memory that the device will read. Address and size are both 64
// bits and of the same type, so a swapped pair goes unnoticed by the compiler.
void tpu_flush_cache(uint64_t address, uint64_t size);
// The other direction: used before the host reads what the device has written. The order with the
// wait matters, so poll first and then invalidate, or stale lines can be fetched again before the
// device has finished.
void tpu_invalidate_cache(uint64_t address, uint64_t size);

// The command epilogue of the BDC and GDMA wrappers: the node a command is
// numbered under, and the id-overflow check after it was emitted.
cmd_id_node* get_bdc_cmd_id_node(void);
// The GDMA twin of the BDC call above. A wrapper asks for the node of its own engine, emits the
// command under it and then runs that engine's overflow check. Mixing the two engines would
// advance the wrong counter.
cmd_id_node* get_gdma_cmd_id_node(void);
void check_bdc_overflow(void);
// Belongs after the command has been emitted, because it looks at the id which that command has
// just used.
void check_gdma_overflow(void);

// Commands issued to each auxiliary engine since its last poll (HAU_GDE,
// HAU_SORT, HAU_NMS); the HAU wrappers add one per command.
extern int hau_count[HAU_ENGINE_NUM];

// ---- Kernel registry ----
void tpu_register_kernel_func(const char* name, tpu_kernel_func_t func);
// The function returned takes a bare void pointer with no size beside it, so caller and kernel
// must agree on the layout of the parameter block by themselves. Names are plain strings and must
// match the registered spelling.
tpu_kernel_func_t tpu_get_kernel_func_by_name(const char* name);
void tpu_dump_registered_kernel_funcs(void);

// ---- Host-side scalar casts ----
// Patterns as scalar32_t holds them; every result has the bits above its
// type's width zero.
uint32_t tpu_cast(uint32_t value, data_type_t dst_dtype, data_type_t src_dtype, ROUND_MODE mode);
// No rounding mode, as integers convert to integers without fractions. The pattern must be read
// back by type: -1 as DT_INT16 is 0x0000FFFF here and not 0xFFFFFFFF, because the bits above the
// width are cleared.
uint32_t tpu_int_cast(uint32_t value, data_type_t dst_dtype, data_type_t src_dtype);
uint32_t tpu_fp_cast(uint32_t value, data_type_t dst_dtype, data_type_t src_dtype, ROUND_MODE mode);
// The mode decides values that lie between integers: 2.5 (0x40200000) gives 2 when ties go to even
// and 3 when they go away from zero. A negative result in a narrow type comes back with its upper
// bits zero, so -1 as DT_INT8 reads 0xFF.
uint32_t tpu_fp_to_int_cast(uint32_t value, data_type_t dst_dtype, data_type_t src_dtype,
                            ROUND_MODE mode);
// A mode is needed even for wide targets, since FP32 has 24 significant bits: 16777217 (2^24 + 1)
// lies halfway between two FP32 values and must be rounded to one of them.
uint32_t tpu_int_to_fp_cast(uint32_t value, data_type_t dst_dtype, data_type_t src_dtype,
                            ROUND_MODE mode);

// Building blocks. Their rounding mode travels as its integer code, so these
// C names can stand beside the C model's typed conversions of the same name.
int64_t right_shift(int64_t value, int shift, int mode);
// Takes and returns bit patterns, with the value first and the mode second. Passing a float here
// would convert it to an integer number and not hand over its bits.
uint16_t fp32_to_fp16_all(uint32_t bits, int mode);
// BF16 keeps the sign, the eight exponent bits and the top seven fraction bits of FP32, so the
// result is the upper half of the input plus a possible rounding step: 0x3F800000 gives 0x3F80.
uint16_t fp32_to_bf16_all(uint32_t bits, int mode);
uint16_t fp32_to_bf16_denorm(uint32_t bits, int mode);
// The mode comes first here, unlike in the pattern conversions above, and the value is a real
// float and not its bits. Both arguments convert implicitly, so (2.5f, 0) compiles and is taken as
// mode 2 with value 0.
int32_t fp32_to_s32(int mode, float value);
// Same argument order as the signed form. The two part ways above 2147483647: 3000000000 is
// representable in the unsigned result but not in the signed one.
uint32_t fp32_to_u32(int mode, float value);
// The 64-bit parameter holds both the signed and the unsigned 32-bit range, so 4294967295 arrives
// as itself and not as -1. Widen an unsigned source without sign extension before the call.
uint32_t int32_to_fp32(int64_t value, int mode);
// The largest finite FP16 value is 65504, so a large part of the 32-bit input range lies beyond
// what the result can hold as a finite number.
uint16_t int32_to_fp16(int64_t value, int mode);
// BF16 has the exponent range of FP32, so 32-bit integers stay finite, but with eight significant
// bits the rounding starts early: 257 lies halfway between 256 and 258.
uint16_t int32_to_bf16(int64_t value, int mode);
uint16_t refine_fp16(uint16_t bits, int mode);
int get_first_zero(uint64_t bits, int count);

// ---- GDMA tensor copies ----
// Destination first, then source, shape (the destination's), destination
// and source strides in elements (null: aligned for local, continuous for
// global), data type. S is global memory, L local memory.
void tpu_gdma_cpy_S2L(uint32_t local, uint64_t global, const dim4* shape, const dim4* dst_stride,
                      const dim4* src_stride, data_type_t dtype);
// The destination-first rule reverses the two address types compared with S2L: the 64-bit global
// address now leads. With the order of the other form the call still compiles, and the global
// address is cut to 32 bits.
void tpu_gdma_cpy_L2S(uint64_t global, uint32_t local, const dim4* shape, const dim4* dst_stride,
                      const dim4* src_stride, data_type_t dtype);
// shape describes the destination, so the source has its first two dimensions exchanged: filling
// (2, 8, 4, 4) reads a source of (8, 2, 4, 4). Strides built from shape fit the destination and
// need the exchanged shape for the source.
void tpu_gdma_cpy_nc_trans_S2L(uint32_t local, uint64_t global, const dim4* shape,
                               const dim4* dst_stride, const dim4* src_stride, data_type_t dtype);
void tpu_gdma_cpy_nc_trans_L2S(uint64_t global, uint32_t local, const dim4* shape,
                               const dim4* dst_stride, const dim4* src_stride, data_type_t dtype);
// Both addresses are 32 bits wide and of one type, so only the destination-first order tells them
// apart. A null stride stands for the aligned layout on both sides here.
void tpu_gdma_cpy_L2L(uint32_t dst_addr, uint32_t src_addr, const dim4* shape,
                      const dim4* dst_stride, const dim4* src_stride, data_type_t dtype);
void tpu_gdma_cpy_nc_trans_L2L(uint32_t dst_addr, uint32_t src_addr, const dim4* shape,
                               const dim4* dst_stride, const dim4* src_stride, data_type_t dtype);
// A null stride stands for the continuous layout on both sides, so passing null twice copies a
// densely packed tensor. Shape and strides remain in elements of dtype.
void tpu_gdma_cpy_S2S(uint64_t dst_addr, uint64_t src_addr, const dim4* shape,
                      const dim4* dst_stride, const dim4* src_stride, data_type_t dtype);
void tpu_gdma_cpy_nc_trans_S2S(uint64_t dst_addr, uint64_t src_addr, const dim4* shape,
                               const dim4* dst_stride, const dim4* src_stride, data_type_t dtype);
// Has no stride parameters: the layouts are fixed by the call. Use tpu_gdma_cpy_S2L with explicit
// strides when either side is laid out differently, and read the local tensor afterwards with
// tpu_compact_stride and not with a null stride.
void tpu_gdma_compact_S2L(uint32_t local, uint64_t global, const dim4* shape, data_type_t dtype);
// Expects the local source in compact form. A tensor that a kernel left in the aligned layout
// would be read with its padding taken for data, so it needs the plain copy instead.
void tpu_gdma_compact_L2S(uint64_t global, uint32_t local, const dim4* shape, data_type_t dtype);
// As in the strided transposing copies, shape is that of the destination, so the global source is
// read as (c, n, h, w).
void tpu_gdma_compact_nc_trans_S2L(uint32_t local, uint64_t global, const dim4* shape,
                                   data_type_t dtype);
void tpu_gdma_compact_nc_trans_L2S(uint64_t global, uint32_t local, const dim4* shape,
                                   data_type_t dtype);
// Exchanges the second and last dimensions. shape is the destination's, so writing (1, 3, 4, 5)
// reads a source of (1, 5, 4, 3), and the channel count that spreads over lanes was the width of
// the source.
void tpu_gdma_cpy_cw_trans_S2L(uint32_t local, uint64_t global, const dim4* shape,
                               const dim4* dst_stride, const dim4* src_stride, data_type_t dtype);
void tpu_gdma_cpy_cw_trans_L2S(uint64_t global, uint32_t local, const dim4* shape,
                               const dim4* dst_stride, const dim4* src_stride, data_type_t dtype);
void tpu_gdma_cpy_cw_trans_L2L(uint32_t dst_addr, uint32_t src_addr, const dim4* shape,
                               const dim4* dst_stride, const dim4* src_stride, data_type_t dtype);
void tpu_gdma_cpy_cw_trans_S2S(uint64_t dst_addr, uint64_t src_addr, const dim4* shape,
                               const dim4* dst_stride, const dim4* src_stride, data_type_t dtype);
// Splits each row into sections of sec_size columns over successive channels, the form the MM
// multiplies read. 100 columns at 32 need 4 channels, the last with 4 columns. Pass the same width
// later as L_tensor_W or R_tensor_W, or the multiply takes its elements from the wrong places.
void tpu_gdma_matrix_S2L(uint32_t local, uint64_t global, int rows, int cols, int sec_size,
                         int row_stride, data_type_t dtype);
// Reverses the sectioned layout, so sec_size must be the width that the local matrix was made
// with. row_stride belongs to the global side and can exceed the number of columns when the matrix
// is a window of a larger one.
void tpu_gdma_matrix_L2S(uint64_t global, uint32_t local, int rows, int cols, int sec_size,
                         int row_stride, data_type_t dtype);
void tpu_gdma_matrix_trans_S2L(uint32_t local, uint64_t global, int rows, int cols, int sec_size,
                               int row_stride, data_type_t dtype);
void tpu_gdma_matrix_trans_L2S(uint64_t global, uint32_t local, int rows, int cols, int sec_size,
                               int row_stride, data_type_t dtype);
// The one-row case of the matrix load, hence no row stride. The length need not be a multiple of
// sec_size: 10 elements at 4 take three channels, holding 4, 4 and 2.
void tpu_gdma_vector_S2L(uint32_t local, uint64_t global, int len, int sec_size, data_type_t dtype);
void tpu_gdma_vector_L2S(uint64_t global, uint32_t local, int len, int sec_size, data_type_t dtype);
// The broadcast has S2L and L2L forms, since copies along the channels are useful where channels
// lie on different lanes. shape gives the destination, including the number of channels to fill.
void tpu_gdma_channel_bcast_S2L(uint32_t local, uint64_t global, const dim4* shape,
                                const dim4* dst_stride, const dim4* src_stride, data_type_t dtype);
void tpu_gdma_channel_bcast_L2L(uint32_t dst_addr, uint32_t src_addr, const dim4* shape,
                                const dim4* dst_stride, const dim4* src_stride, data_type_t dtype);
// A flat copy without shape or strides. count goes with dtype and counts elements, so 1000 of
// DT_FP32 are 4000 bytes.
void tpu_gdma_system_cpy(uint64_t dst_addr, uint64_t src_addr, uint32_t count, data_type_t dtype);

// ---- GDMA fills, filtering moves, row gathers and scatters ----
void tpu_gdma_set_C_system(uint64_t dst_addr, scalar32_t C, const dim4* shape,
                           const dim4* dst_stride, data_type_t dtype);
// C is read as dtype, and the fill stores its pattern. For 1.0 in DT_FP16 set u32 to 0x3C00, since
// setting f32 would leave zeros in the low 16 bits. A null stride fills the aligned layout.
void tpu_gdma_set_C_local(uint32_t dst_addr, scalar32_t C, const dim4* shape,
                          const dim4* dst_stride, data_type_t dtype);
// The number of elements written depends on the mask, so the destination must have room for the
// full n * c * h * w. mask_addr is 64 bits wide because mask_in_local lets the mask be in either
// memory, and the flag must agree with the address.
void tpu_gdma_mask_select_L2S(uint64_t dst_addr, uint32_t src_addr, uint64_t mask_addr,
                              bool mask_in_local, const dim4* shape, data_type_t src_dtype,
                              data_type_t mask_dtype);
// Differs from the L2S form in the width of the source address. The flag still concerns just the
// mask, so a global source can be filtered by a mask in local memory.
void tpu_gdma_mask_select_S2S(uint64_t dst_addr, uint64_t src_addr, uint64_t mask_addr,
                              bool mask_in_local, const dim4* shape, data_type_t src_dtype,
                              data_type_t mask_dtype);
// Like the masked selects, its output length is known only once it has run. Both kinds share one
// filter count, so wait for this move and fetch the count before issuing the next filtering move,
// which replaces it.
void tpu_gdma_nonzero_L2S(uint64_t dst_addr, uint32_t src_addr, const dim4* shape,
                          data_type_t src_dtype, uint32_t value);
// The global-source form. The destination must again be sized for the case where no element is
// zero, as the shape is the sole bound known beforehand.
void tpu_gdma_nonzero_S2S(uint64_t dst_addr, uint64_t src_addr, const dim4* shape,
                          data_type_t src_dtype, uint32_t value);
// Elements the last masked select or nonzero move wrote.
uint32_t tpu_gdma_get_filter_num(void);
// Rows of W elements along H: output (1, C, H, W), param (1, C, param_h, W),
// one u32 index per output row; a gather fills out-of-range rows with C.
#define TPU_H_GATHER_SCATTER_DECL(dir, out_t, param_t)                                      \
  void tpu_gdma_h_gather_##dir(out_t output_addr, param_t param_addr, uint64_t index_addr,    \
                               bool index_in_local, scalar32_t C, const dim4* shape,         \
                               int param_h, const dim4* output_stride,                       \
                               const dim4* param_stride, const dim4* index_stride,           \
                               data_type_t dtype);                                           \
  void tpu_gdma_h_scatter_##dir(out_t output_addr, param_t param_addr, uint64_t index_addr,   \
                                bool index_in_local, const dim4* shape, int param_h,         \
                                const dim4* output_stride, const dim4* param_stride,         \
                                const dim4* index_stride, data_type_t dtype);
// One expansion declares a gather and a scatter, so these four lines make eight functions. The
// address types follow the direction, 32 bits for L and 64 for S, while the index address stays at
// 64 bits as its flag allows either memory. With param_h = 50 a gather accepts rows 0 to 49, and
// index 50 yields a row of C.
TPU_H_GATHER_SCATTER_DECL(S2L, uint32_t, uint64_t)
TPU_H_GATHER_SCATTER_DECL(L2S, uint64_t, uint32_t)
TPU_H_GATHER_SCATTER_DECL(L2L, uint32_t, uint32_t)
TPU_H_GATHER_SCATTER_DECL(S2S, uint64_t, uint64_t)
#undef TPU_H_GATHER_SCATTER_DECL

// ---- BDC element-wise float and bitwise operations ----
#define TPU_BDC_TWO_TENSOR_DECL(name)                                                          \
  void name(uint32_t dst_addr, uint32_t src0_addr, uint32_t src1_addr, const dim4* shape,       \
            const dim4* dst_stride, const dim4* src0_stride, const dim4* src1_stride,           \
            data_type_t dtype);
#define TPU_BDC_TENSOR_CONST_DECL(name)                                                        \
  void name(uint32_t dst_addr, uint32_t src_addr, scalar32_t C, const dim4* shape,              \
            const dim4* dst_stride, const dim4* src_stride, data_type_t dtype);
#define TPU_BDC_ONE_TENSOR_DECL(name)                                                          \
  void name(uint32_t dst_addr, uint32_t src_addr, const dim4* shape, const dim4* dst_stride,    \
            const dim4* src_stride, data_type_t dtype);
TPU_BDC_TWO_TENSOR_DECL(tpu_bdc_min)
TPU_BDC_TWO_TENSOR_DECL(tpu_bdc_max)
TPU_BDC_TWO_TENSOR_DECL(tpu_bdc_and)
TPU_BDC_TWO_TENSOR_DECL(tpu_bdc_or)
TPU_BDC_TWO_TENSOR_DECL(tpu_bdc_xor)
TPU_BDC_TWO_TENSOR_DECL(tpu_bdc_fp_add)
TPU_BDC_TWO_TENSOR_DECL(tpu_bdc_fp_mul)
TPU_BDC_TWO_TENSOR_DECL(tpu_bdc_fp_diff_abs)
TPU_BDC_TWO_TENSOR_DECL(tpu_bdc_fp_sub)
TPU_BDC_TENSOR_CONST_DECL(tpu_bdc_min_C)
TPU_BDC_TENSOR_CONST_DECL(tpu_bdc_max_C)
TPU_BDC_TENSOR_CONST_DECL(tpu_bdc_and_C)
TPU_BDC_TENSOR_CONST_DECL(tpu_bdc_or_C)
TPU_BDC_TENSOR_CONST_DECL(tpu_bdc_xor_C)
TPU_BDC_TENSOR_CONST_DECL(tpu_bdc_fp_add_C)
TPU_BDC_TENSOR_CONST_DECL(tpu_bdc_fp_sub_C)
TPU_BDC_TENSOR_CONST_DECL(tpu_bdc_fp_mul_C)
TPU_BDC_TENSOR_CONST_DECL(tpu_bdc_fp_diff_abs_C)
TPU_BDC_TENSOR_CONST_DECL(tpu_bdc_fp_C_sub)
TPU_BDC_ONE_TENSOR_DECL(tpu_bdc_cpy)
TPU_BDC_ONE_TENSOR_DECL(tpu_bdc_not)
TPU_BDC_ONE_TENSOR_DECL(tpu_bdc_abs)
TPU_BDC_ONE_TENSOR_DECL(tpu_bdc_fp_floor)
TPU_BDC_ONE_TENSOR_DECL(tpu_bdc_fp_ceil)
#undef TPU_BDC_TWO_TENSOR_DECL
#undef TPU_BDC_TENSOR_CONST_DECL
#undef TPU_BDC_ONE_TENSOR_DECL
void tpu_bdc_fp32_mac(uint32_t dst_addr, uint32_t src0_addr, uint32_t src1_addr, const dim4* shape,
                      const dim4* dst_stride, const dim4* src0_stride, const dim4* src1_stride);
// The type is fixed to FP32, so C is a plain float and no data type is passed. The product is
// added to what dst holds, so dst must be initialised first, for instance with tpu_bdc_set_C: 10
// in dst with 2 and C = 3 gives 16.
void tpu_bdc_fp32_mac_C(uint32_t dst_addr, uint32_t src_addr, float C, const dim4* shape,
                        const dim4* dst_stride, const dim4* src_stride);
// Takes the pattern of the constant in dtype, as the GDMA fill does, but is issued to the BDC
// engine. In a parallel section that choice decides which engine is kept busy.
void tpu_bdc_set_C(uint32_t dst_addr, scalar32_t C, const dim4* shape, const dim4* dst_stride,
                   data_type_t dtype);
// For moving a tensor to another starting lane. It has no stride parameters, so source and
// destination are in the call's fixed layout, and differently laid out tensors need to be brought
// into it first.
void tpu_bdc_cpy_cross_npu(uint32_t dst_addr, uint32_t src_addr, const dim4* shape,
                           data_type_t dtype);
// Two types are involved, so the two strides differ even for one shape: alignment in elements
// depends on the width. Do not pass the FP32 source's strides for an INT8 destination. In this
// signature the destination type comes before the source type.
void tpu_bdc_cast(uint32_t dst_addr, uint32_t src_addr, const dim4* shape, const dim4* dst_stride,
                  const dim4* src_stride, data_type_t dst_dtype, data_type_t src_dtype,
                  ROUND_MODE mode);
// Rounds to whole numbers but keeps the floating type, so there is one dtype, unlike tpu_bdc_cast
// to an integer: 2.7 rounded to nearest becomes 3.0 and not the integer pattern 3.
void tpu_bdc_fp_round(uint32_t dst_addr, uint32_t src_addr, const dim4* shape,
                      const dim4* dst_stride, const dim4* src_stride, data_type_t dtype,
                      ROUND_MODE mode);

// ---- BDC integer arithmetic with shift and rounding ----
// shift > 0 shifts the exact result left, < 0 right with round_mode; the
// pcs forms read one INT8 count per channel at shift_addr.
#define TPU_BDC_INT_TT_DECL(name)                                                              \
  void name(uint32_t dst_addr, uint32_t src0_addr, uint32_t src1_addr, const dim4* shape,       \
            const dim4* dst_stride, const dim4* src0_stride, const dim4* src1_stride,           \
            data_type_t dst_dtype, data_type_t src0_dtype, data_type_t src1_dtype, int8_t shift, \
            ROUND_MODE round_mode, bool saturation);
// The constant has a type of its own because its bits do not show their sign: 0xFF is -1 as
// DT_INT8 and 255 as DT_UINT8. The shift acts on the exact result before it is narrowed: 100 x 3 =
// 300, with shift -2 it is 75, with shift 1 it is 600, which saturates to 127 in DT_INT8.
#define TPU_BDC_INT_TC_DECL(name)                                                              \
  void name(uint32_t dst_addr, uint32_t src_addr, scalar32_t C, const dim4* shape,              \
            const dim4* dst_stride, const dim4* src_stride, data_type_t dst_dtype,              \
            data_type_t src_dtype, data_type_t C_dtype, int8_t shift, ROUND_MODE round_mode,    \
            bool saturation);
// shift_addr replaces the single shift argument and is the fourth of four addresses of one type,
// so its place must be right. The counts keep the sign rule of the scalar form: a channel whose
// count is -2 has its results divided by 4 and rounded, while its neighbour may shift left.
#define TPU_BDC_INT_PCS_TT_DECL(name)                                                          \
  void name(uint32_t dst_addr, uint32_t src0_addr, uint32_t src1_addr, uint32_t shift_addr,     \
            const dim4* shape, const dim4* dst_stride, const dim4* src0_stride,                 \
            const dim4* src1_stride, data_type_t dst_dtype, data_type_t src0_dtype,             \
            data_type_t src1_dtype, ROUND_MODE round_mode, bool saturation);
// Here the shift address is third, before the constant, whereas in the two-tensor macro that place
// belongs to the second source. No stride is passed for the counts.
#define TPU_BDC_INT_PCS_TC_DECL(name)                                                          \
  void name(uint32_t dst_addr, uint32_t src_addr, uint32_t shift_addr, scalar32_t C,            \
            const dim4* shape, const dim4* dst_stride, const dim4* src_stride,                  \
            data_type_t dst_dtype, data_type_t src_dtype, data_type_t C_dtype,                  \
            ROUND_MODE round_mode, bool saturation);
// Subtraction exists in three orders: sub takes src1 from src0, sub_C takes C from the tensor, and
// C_sub takes the tensor from C. With 3 in the tensor and C = 10 the last two give -7 and 7.
// Unsigned sources can thus give negative results, which need a signed dst_dtype.
TPU_BDC_INT_TT_DECL(tpu_bdc_int_add)
TPU_BDC_INT_TT_DECL(tpu_bdc_int_mul)
TPU_BDC_INT_TT_DECL(tpu_bdc_int_sub)
TPU_BDC_INT_TC_DECL(tpu_bdc_int_add_C)
TPU_BDC_INT_TC_DECL(tpu_bdc_int_sub_C)
TPU_BDC_INT_TC_DECL(tpu_bdc_int_mul_C)
TPU_BDC_INT_TC_DECL(tpu_bdc_int_C_sub)
TPU_BDC_INT_PCS_TT_DECL(tpu_bdc_int_pcs_add)
TPU_BDC_INT_PCS_TT_DECL(tpu_bdc_int_pcs_mul)
TPU_BDC_INT_PCS_TT_DECL(tpu_bdc_int_pcs_sub)
TPU_BDC_INT_PCS_TC_DECL(tpu_bdc_int_pcs_add_C)
TPU_BDC_INT_PCS_TC_DECL(tpu_bdc_int_pcs_sub_C)
TPU_BDC_INT_PCS_TC_DECL(tpu_bdc_int_pcs_mul_C)
TPU_BDC_INT_PCS_TC_DECL(tpu_bdc_int_pcs_C_sub)
#undef TPU_BDC_INT_TT_DECL
#undef TPU_BDC_INT_TC_DECL
#undef TPU_BDC_INT_PCS_TT_DECL
#undef TPU_BDC_INT_PCS_TC_DECL
void tpu_bdc_int_min_C(uint32_t dst_addr, uint32_t src_addr, scalar32_t C, const dim4* shape,
                       const dim4* dst_stride, const dim4* src_stride, data_type_t dtype,
                       int8_t shift, ROUND_MODE round_mode);
// One data type covers source, constant and result, so there is no separate C_dtype to set as in
// the arithmetic forms, and no saturation flag either. The pattern of C must fit dtype.
void tpu_bdc_int_max_C(uint32_t dst_addr, uint32_t src_addr, scalar32_t C, const dim4* shape,
                       const dim4* dst_stride, const dim4* src_stride, data_type_t dtype,
                       int8_t shift, ROUND_MODE round_mode);
// Accumulates into dst, so dst must hold a defined value before the first call. Shifts come as two
// unsigned counts and not as one signed value: the direction lies in which argument is used, and a
// negative number would turn into a large count.
void tpu_bdc_int8_mac(uint32_t dst_addr, uint32_t src0_addr, uint32_t src1_addr, const dim4* shape,
                      const dim4* dst_stride, const dim4* src0_stride, const dim4* src1_stride,
                      data_type_t src0_dtype, data_type_t src1_dtype, uint8_t lshift,
                      uint8_t rshift, ROUND_MODE round_mode);
// src_dtype and C_dtype are separate, so an unsigned source can be combined with a signed
// constant. Both are plain enums and compile when swapped.
void tpu_bdc_int8_mac_C(uint32_t dst_addr, uint32_t src_addr, scalar32_t C, const dim4* shape,
                        const dim4* dst_stride, const dim4* src_stride, data_type_t src_dtype,
                        data_type_t C_dtype, uint8_t lshift, uint8_t rshift,
                        ROUND_MODE round_mode);
// Counts come per element from a tensor with its own strides and type, in contrast to the
// per-channel counts of the pcs forms. shift_stride must be built from shift_dtype, as an INT8
// count tensor is aligned differently from an INT32 source.
void tpu_bdc_arithmetic_shift(uint32_t dst_addr, uint32_t src_addr, uint32_t shift_addr,
                              const dim4* shape, const dim4* dst_stride, const dim4* src_stride,
                              const dim4* shift_stride, data_type_t dst_dtype,
                              data_type_t src_dtype, data_type_t shift_dtype,
                              ROUND_MODE round_mode);
// The count is a plain int8_t and not a scalar32_t pattern, so it needs no data type of its own
// and applies to the whole tensor.
void tpu_bdc_arithmetic_shift_C(uint32_t dst_addr, uint32_t src_addr, int8_t C, const dim4* shape,
                                const dim4* dst_stride, const dim4* src_stride,
                                data_type_t dst_dtype, data_type_t src_dtype,
                                ROUND_MODE round_mode);
// Differs from the arithmetic form for negative values moved right: that one copies the sign bit,
// this one brings in zeros. The INT8 pattern 0xF8 is -8; one place right gives -4 arithmetically
// but 0x7C = 124 logically.
void tpu_bdc_logical_shift(uint32_t dst_addr, uint32_t src_addr, uint32_t shift_addr,
                           const dim4* shape, const dim4* dst_stride, const dim4* src_stride,
                           const dim4* shift_stride, data_type_t dst_dtype, data_type_t src_dtype,
                           data_type_t shift_dtype, ROUND_MODE round_mode);
// The constant-count form of the logical shift. For unsigned sources both kinds of right shift
// bring in zeros, so the choice of kind matters for signed sources.
void tpu_bdc_logical_shift_C(uint32_t dst_addr, uint32_t src_addr, int8_t C, const dim4* shape,
                             const dim4* dst_stride, const dim4* src_stride, data_type_t dst_dtype,
                             data_type_t src_dtype, ROUND_MODE round_mode);

// ---- BDC comparison and selection ----
#define TPU_BDC_CMP_SELECT_DECL(name)                                                          \
  void name(uint32_t dst_addr, const cmp_operand_t* src0, const cmp_operand_t* src1,           \
            const cmp_operand_t* src2, const cmp_operand_t* src3, const dim4* shape,           \
            data_type_t src0_src1_dtype, data_type_t dst_dtype);
// Gives two results from one comparison, so the extreme value and the selected companion come from
// the same pass. It has just the two result types and no separate type for the compared operands,
// unlike the single-result macro.
#define TPU_BDC_CMP_SELECT2_DECL(name)                                                         \
  void name(uint32_t dst0_addr, uint32_t dst1_addr, const cmp_operand_t* src0,                 \
            const cmp_operand_t* src1, const cmp_operand_t* src2, const cmp_operand_t* src3,   \
            const dim4* shape, data_type_t dst0_dtype, data_type_t dst1_dtype);
// Pastes _C onto the name, so each use declares a tensor and a constant form. true_val is a
// pattern in dst_dtype while C belongs to src_dtype: comparing FP32 values into a UINT8 mask takes
// true_val 1 and C such as 0x3F800000.
#define TPU_BDC_SELECT_DECL(name)                                                              \
  void name(uint32_t dst_addr, uint32_t src0_addr, uint32_t src1_addr, scalar32_t true_val,    \
            const dim4* shape, const dim4* dst_stride, const dim4* src0_stride,                \
            const dim4* src1_stride, data_type_t dst_dtype, data_type_t src_dtype);            \
  void name##_C(uint32_t dst_addr, uint32_t src_addr, scalar32_t C, scalar32_t true_val,       \
                const dim4* shape, const dim4* dst_stride, const dim4* src_stride,             \
                data_type_t dst_dtype, data_type_t src_dtype);
// No strides are passed because tensor operands are aligned. With x as src0 and src2, and constant
// 0 as src1 and src3, the greater form gives x where x > 0 and 0 elsewhere: 5 stays 5 and -3
// becomes 0. Kind 2 is not available for src2 and src3.
TPU_BDC_CMP_SELECT_DECL(tpu_bdc_greater_select)
TPU_BDC_CMP_SELECT_DECL(tpu_bdc_less_select)
TPU_BDC_CMP_SELECT_DECL(tpu_bdc_equal_select)
TPU_BDC_CMP_SELECT2_DECL(tpu_bdc_maximum_greater_select)
TPU_BDC_CMP_SELECT2_DECL(tpu_bdc_minimum_less_select)
TPU_BDC_SELECT_DECL(tpu_bdc_greater)
TPU_BDC_SELECT_DECL(tpu_bdc_less)
TPU_BDC_SELECT_DECL(tpu_bdc_equal)
TPU_BDC_SELECT_DECL(tpu_bdc_greater_equal)
TPU_BDC_SELECT_DECL(tpu_bdc_less_equal)
TPU_BDC_SELECT_DECL(tpu_bdc_not_equal)
#undef TPU_BDC_CMP_SELECT_DECL
#undef TPU_BDC_CMP_SELECT2_DECL
#undef TPU_BDC_SELECT_DECL

// ---- BDC bias, scale and squared difference (per-channel operands compact (1, C, 1, 1)) ----
void tpu_bdc_fp_bias(uint32_t dst_addr, uint32_t src_addr, uint32_t bias_addr, const dim4* shape,
                     data_type_t dtype);
// scale_addr holds one value per channel, spread over the same lanes as the channels of src. The
// tensor and the scale so have different layouts: the tensor has none passed and uses the call's
// fixed one, while the scale must be compact.
void tpu_bdc_fp_scale(uint32_t dst_addr, uint32_t src_addr, uint32_t scale_addr,
                      const dim4* shape, data_type_t dtype);
// Fuses the two per-channel steps: 2 with scale 3 and bias 1 gives 7. Both operand addresses have
// the same type and similar contents, so keep scale before bias.
void tpu_bdc_fp_scale_bias(uint32_t dst_addr, uint32_t src_addr, uint32_t scale_addr,
                           uint32_t bias_addr, const dim4* shape, data_type_t dtype);
// Uniform over the channels, so nothing has to be placed in local memory first. Both scalars are
// patterns in dtype, so FP16 values must be encoded before the call.
void tpu_bdc_fp_scale_bias_C(uint32_t dst_addr, uint32_t src_addr, scalar32_t scale,
                             scalar32_t bias, const dim4* shape, data_type_t dtype);
// Squares the sum: 3 with bias 1 gives 16. The sub form below gives 4 for the same input, so the
// two cannot stand in for each other without negating the bias.
void tpu_bdc_fp_add_bias_sqr(uint32_t dst_addr, uint32_t src_addr, uint32_t bias_addr,
                             const dim4* shape, data_type_t dtype);
// The per-channel squared difference, as used for variances with the channel means at bias_addr.
// The result is not negative whichever operand is larger.
void tpu_bdc_fp_sub_bias_sqr(uint32_t dst_addr, uint32_t src_addr, uint32_t bias_addr,
                             const dim4* shape, data_type_t dtype);
void tpu_bdc_fp_add_C_sqr(uint32_t dst_addr, uint32_t src_addr, scalar32_t C, const dim4* shape,
                          data_type_t dtype);
// Equal to the add form with the sign of C turned over, so a caller that holds the mean negated
// can use the other one.
void tpu_bdc_fp_sub_C_sqr(uint32_t dst_addr, uint32_t src_addr, scalar32_t C, const dim4* shape,
                          data_type_t dtype);

// ---- BDC vector correlations: R[i, c, 0, w] = op(A[i], B[c * src1_w + w]) ----
#define TPU_BDC_VC_DECL(name)                                                                  \
  void name(uint32_t dst_addr, uint32_t src0_addr, uint32_t src1_addr, int src0_len,           \
            int src1_len, int src0_w, int src1_w, data_type_t dtype);
// Adds types for result and sources and a saturation flag, but no shift or rounding mode, unlike
// the element-wise integer forms. 200 + 100 from UINT8 vectors needs a 16-bit result to keep 300;
// saturated to UINT8 it becomes 255.
#define TPU_BDC_VC_INT_DECL(name)                                                              \
  void name(uint32_t dst_addr, uint32_t src0_addr, uint32_t src1_addr, int src0_len,           \
            int src1_len, int src0_w, int src1_w, data_type_t dst_dtype, data_type_t src0_dtype, \
            data_type_t src1_dtype, bool saturation);
// Puts one comparison result in each place, true_val where it holds. src_dtype covers both
// vectors, and true_val is encoded in dst_dtype.
#define TPU_BDC_VC_SELECT_DECL(name)                                                           \
  void name(uint32_t dst_addr, uint32_t src0_addr, uint32_t src1_addr, scalar32_t true_val,    \
            int src0_len, int src1_len, int src0_w, int src1_w, data_type_t dst_dtype,         \
            data_type_t src_dtype);
// The result pairs each element of the first vector with the whole second one, so it holds
// src0_len x src1_len elements. With src1_len = 10 and src1_w = 4 it has 3 channels, and B[9] is
// used at c = 2, w = 1. src0_w does not appear in the result: it tells how A is stored.
TPU_BDC_VC_DECL(tpu_bdc_vc_min)
TPU_BDC_VC_DECL(tpu_bdc_vc_max)
TPU_BDC_VC_DECL(tpu_bdc_vc_xor)
TPU_BDC_VC_DECL(tpu_bdc_vc_and)
TPU_BDC_VC_DECL(tpu_bdc_vc_or)
TPU_BDC_VC_DECL(tpu_bdc_fp_vc_add)
TPU_BDC_VC_DECL(tpu_bdc_fp_vc_sub)
TPU_BDC_VC_DECL(tpu_bdc_fp_vc_mul)
TPU_BDC_VC_INT_DECL(tpu_bdc_int_vc_add)
TPU_BDC_VC_INT_DECL(tpu_bdc_int_vc_sub)
TPU_BDC_VC_INT_DECL(tpu_bdc_int_vc_mul)
TPU_BDC_VC_SELECT_DECL(tpu_bdc_vc_greater)
TPU_BDC_VC_SELECT_DECL(tpu_bdc_vc_less)
TPU_BDC_VC_SELECT_DECL(tpu_bdc_vc_equal)
TPU_BDC_VC_SELECT_DECL(tpu_bdc_vc_greater_equal)
TPU_BDC_VC_SELECT_DECL(tpu_bdc_vc_less_equal)
TPU_BDC_VC_SELECT_DECL(tpu_bdc_vc_not_equal)
#undef TPU_BDC_VC_DECL
#undef TPU_BDC_VC_INT_DECL
#undef TPU_BDC_VC_SELECT_DECL
void tpu_bdc_fp32_vc_div(uint32_t dst_addr, uint32_t src0_addr, uint32_t src1_addr, int src0_len,
                         int src1_len, int src0_w, int src1_w);

// ---- BDC convolution, pooling and depthwise ----
// Local operands in the aligned layout; the encoder derives the output
// shape. The for_deconv2d forms run stride 1 with the caller's insertion
// and the kernel rotated by 180 degrees.
void tpu_bdc_fp_conv2d(uint32_t output_addr, uint32_t input_addr, uint32_t weight_addr,
                       uint32_t bias_addr, const dim4* input_shape, const dim4* input_stride,
                       int output_c, const dim2* kernel, const padding_t* padding,
                       const dim2* stride, const dim2* dilation, data_type_t output_dtype,
                       data_type_t input_dtype, bool has_bias, bool result_add);
// Has no stride parameter; upsampling is done by insertion between input elements. A transposed
// convolution of stride 2 uses ins 1: 4 input rows become 7, and kernel 3 with padding 2 on both
// sides gives 7 + 4 - 3 + 1 = 9, the same as (4 - 1) x 2 + 3.
void tpu_bdc_fp_conv2d_for_deconv2d(uint32_t output_addr, uint32_t input_addr, uint32_t weight_addr,
                                    uint32_t bias_addr, const dim4* input_shape,
                                    const dim4* input_stride, int output_c, const dim2* kernel,
                                    const dim2* ins, const padding_t* padding, const dim2* dilation,
                                    data_type_t output_dtype, data_type_t input_dtype,
                                    bool has_bias, bool result_add);
// bias_addr moves up to third place, where the tensor-weight forms take weight_addr, because
// weight_C replaces the latter. Both are 32-bit addresses, so a call adapted from the other form
// by hand can pass the wrong one without a diagnostic.
void tpu_bdc_fp_conv2d_kernel_const(uint32_t output_addr, uint32_t input_addr, uint32_t bias_addr,
                                    scalar32_t weight_C, const dim4* input_shape,
                                    const dim4* input_stride, int output_c, const dim2* kernel,
                                    const padding_t* padding, const dim2* stride,
                                    const dim2* dilation, data_type_t output_dtype,
                                    data_type_t input_dtype, bool has_bias, bool result_add);
// Has no bias, shift or rounding parameters, so such steps belong to later calls. With result_add
// a call adds to what the output holds, so the first of a series must pass false or find the
// output cleared.
void tpu_bdc_int8_asym_quant_conv2d(uint32_t output_addr, uint32_t input_addr, uint32_t weight_addr,
                                    scalar32_t kzp_val, scalar32_t pad_val, const dim4* input_shape,
                                    const dim4* input_stride, int output_c, const dim2* kernel,
                                    const padding_t* padding, const dim2* stride,
                                    const dim2* dilation, data_type_t output_dtype,
                                    data_type_t input_dtype, data_type_t weight_dtype,
                                    data_type_t kzp_dtype, bool result_add);
// The same operation with per-channel values in local memory: kzp_addr and pad_ins_addr replace
// the two scalars. One address serves padding and insertion values together, so there is no
// separate place to pass the latter.
void tpu_bdc_int8_asym_pc_quant_conv2d(uint32_t output_addr, uint32_t input_addr,
                                       uint32_t weight_addr, uint32_t kzp_addr,
                                       uint32_t pad_ins_addr, const dim4* input_shape,
                                       const dim4* input_stride, int output_c, const dim2* kernel,
                                       const padding_t* padding, const dim2* stride,
                                       const dim2* dilation, data_type_t output_dtype,
                                       data_type_t input_dtype, data_type_t weight_dtype,
                                       data_type_t kzp_dtype, bool result_add);
// Adds ins_val for the positions that insertion creates, separate from pad_val for the border. In
// asymmetric data zero is not the stored pattern 0, so both should encode the input's zero level,
// or the new positions contribute to the sums.
void tpu_bdc_int8_asym_quant_conv2d_for_deconv2d(
    uint32_t output_addr, uint32_t input_addr, uint32_t weight_addr, scalar32_t kzp_val,
    scalar32_t pad_val, scalar32_t ins_val, const dim4* input_shape, const dim4* input_stride,
    int output_c, const dim2* kernel, const dim2* ins, const padding_t* padding,
    const dim2* dilation, data_type_t output_dtype, data_type_t input_dtype,
    data_type_t weight_dtype, data_type_t kzp_dtype, bool result_add);
// Takes no ins_val as pad_ins_addr already covers both kinds of created position. As in the scalar
// deconvolution form, ins follows kernel, before padding.
void tpu_bdc_int8_asym_pc_quant_conv2d_for_deconv2d(
    uint32_t output_addr, uint32_t input_addr, uint32_t weight_addr, uint32_t kzp_addr,
    uint32_t pad_ins_addr, const dim4* input_shape, const dim4* input_stride, int output_c,
    const dim2* kernel, const dim2* ins, const padding_t* padding, const dim2* dilation,
    data_type_t output_dtype, data_type_t input_dtype, data_type_t weight_dtype,
    data_type_t kzp_dtype, bool result_add);
// Returns a narrowed result and offers no result_add, so the input channels cannot be split into
// partial sums over several calls. A right shift of rshift_num divides by a power of two: 300 with
// 2 gives 75. There is no rounding-mode parameter here, in contrast to the int8 depthwise calls.
void tpu_bdc_int8_sym_quant_conv2d(uint32_t output_addr, uint32_t input_addr, uint32_t weight_addr,
                                   uint32_t bias_addr, const dim4* input_shape,
                                   const dim4* input_stride, int output_c, const dim2* kernel,
                                   const padding_t* padding, const dim2* stride,
                                   const dim2* dilation, data_type_t output_dtype,
                                   data_type_t input_dtype, data_type_t weight_dtype,
                                   data_type_t bias_dtype, uint8_t rshift_num, bool has_bias,
                                   bool do_relu);
// Insertion takes the place of stride, while bias, shift and relu stay as in the plain form. There
// is no pad or insertion value to pass, as zero is stored as 0 in symmetric data.
void tpu_bdc_int8_sym_quant_conv2d_for_deconv2d(uint32_t output_addr, uint32_t input_addr,
                                                uint32_t weight_addr, uint32_t bias_addr,
                                                const dim4* input_shape, const dim4* input_stride,
                                                int output_c, const dim2* kernel, const dim2* ins,
                                                const padding_t* padding, const dim2* dilation,
                                                data_type_t output_dtype, data_type_t input_dtype,
                                                data_type_t weight_dtype, data_type_t bias_dtype,
                                                uint8_t rshift_num, bool has_bias, bool do_relu);
// pad_val takes part in the maximum, so it must not exceed real data: with 0, a border window of
// negative values returns 0. The neutral choice for FP32 is minus infinity, 0xFF800000.
void tpu_bdc_fp_max_pool2d(uint32_t output_addr, uint32_t input_addr, const dim4* input_shape,
                           const dim2* kernel, const padding_t* padding, const dim2* stride,
                           const dim2* dilation, data_type_t dtype, scalar32_t pad_val);
// The neutral padding value depends on the sign of dtype: 0x80 (-128) for DT_INT8 but 0 for
// DT_UINT8, where 0x80 would mean 128 and win over smaller inputs.
void tpu_bdc_int8_max_pool2d(uint32_t output_addr, uint32_t input_addr, const dim4* input_shape,
                             const dim2* kernel, const padding_t* padding, const dim2* stride,
                             const dim2* dilation, data_type_t dtype, scalar32_t pad_val);
// Float: dilation, then ins; int8 below: ins, then dilation.
void tpu_bdc_fp_ins_avg_pool2d(uint32_t output_addr, uint32_t input_addr, const dim4* input_shape,
                               const dim2* kernel, const padding_t* padding, const dim2* stride,
                               const dim2* dilation, const dim2* ins, data_type_t dtype,
                               scalar32_t scale);
// The hardware sums the window and multiplies by scale, so the caller supplies the divisor as a
// reciprocal pattern in dtype: 0.25 (0x3E800000 in FP32) for a 2 x 2 kernel. Border windows use
// the same scale, so padded places count in the average.
void tpu_bdc_fp_avg_pool2d(uint32_t output_addr, uint32_t input_addr, const dim4* input_shape,
                           const dim2* kernel, const padding_t* padding, const dim2* stride,
                           const dim2* dilation, data_type_t dtype, scalar32_t scale);
// ins and dilation stand in the opposite order from the float form and are both dim2 pointers, so
// code moved between the two compiles with them exchanged and then computes other windows.
void tpu_bdc_int8_ins_avg_pool2d(uint32_t output_addr, uint32_t input_addr, const dim4* input_shape,
                                 const dim2* kernel, const padding_t* padding, const dim2* stride,
                                 const dim2* ins, const dim2* dilation, data_type_t output_dtype,
                                 data_type_t input_dtype, uint8_t scale, uint8_t rshift_num);
// The average is an integer multiplication and a right shift, scale / 2^rshift_num standing for 1
// / area. For 3 x 3, 57 and 9 give 57 / 512 = 0.1113: nine inputs of 90 sum to 810, 810 x 57 =
// 46170, and shifted by 9 that is 90. scale must fit 8 bits.
void tpu_bdc_int8_avg_pool2d(uint32_t output_addr, uint32_t input_addr, const dim4* input_shape,
                             const dim2* kernel, const padding_t* padding, const dim2* stride,
                             const dim2* dilation, data_type_t output_dtype,
                             data_type_t input_dtype, uint8_t scale, uint8_t rshift_num);
// There is no output_c because depthwise filtering keeps the channel count of the input. No input
// stride is passed either, unlike conv2d, so the input must be in the aligned layout.
void tpu_bdc_fp_depthwise2d(uint32_t output_addr, uint32_t input_addr, uint32_t weight_addr,
                            uint32_t bias_addr, const dim4* input_shape, const dim2* kernel,
                            const padding_t* padding, const dim2* stride, const dim2* dilation,
                            data_type_t dtype, bool has_bias);
// Has both stride and ins, followed by dilation: three dim2 pointers in a row, where the compiler
// cannot notice a wrong order.
void tpu_bdc_fp_ins_depthwise(uint32_t output_addr, uint32_t input_addr, uint32_t weight_addr,
                              uint32_t bias_addr, const dim4* input_shape, const dim2* kernel,
                              const padding_t* padding, const dim2* stride, const dim2* ins,
                              const dim2* dilation, data_type_t dtype, bool has_bias);
// Here ins follows kernel and stands before padding, while the int8 deconvolution forms below put
// it after padding. The separate padding_t type makes the compiler catch that particular mix-up.
void tpu_bdc_fp_depthwise_for_deconv2d(uint32_t output_addr, uint32_t input_addr,
                                       uint32_t weight_addr, uint32_t bias_addr,
                                       const dim4* input_shape, const dim2* kernel, const dim2* ins,
                                       const padding_t* padding, const dim2* dilation,
                                       data_type_t output_dtype, data_type_t input_dtype,
                                       bool has_bias);
// Unlike the symmetric int8 convolution it takes a pad value and a rounding mode for the right
// shift. Without bias, has_bias must be false, whatever bias_addr holds.
void tpu_bdc_int8_depthwise2d(uint32_t output_addr, uint32_t input_addr, uint32_t weight_addr,
                              uint32_t bias_addr, scalar32_t pad_val, const dim4* input_shape,
                              const dim2* kernel, const padding_t* padding, const dim2* stride,
                              const dim2* dilation, data_type_t output_dtype,
                              data_type_t input_dtype, data_type_t weight_dtype,
                              data_type_t bias_dtype, uint8_t rshift_num, bool has_bias,
                              bool do_relu, ROUND_MODE round_mode);
// weight_C replaces the weight tensor, so bias_addr becomes the third address. weight_dtype is
// still needed, since it tells whether the bits 0xFF mean -1 or 255.
void tpu_bdc_int8_depthwise2d_kernel_const(
    uint32_t output_addr, uint32_t input_addr, uint32_t bias_addr, scalar32_t weight_C,
    scalar32_t pad_val, const dim4* input_shape, const dim2* kernel, const padding_t* padding,
    const dim2* stride, const dim2* dilation, data_type_t output_dtype, data_type_t input_dtype,
    data_type_t weight_dtype, data_type_t bias_dtype, uint8_t rshift_num, bool has_bias,
    bool do_relu, ROUND_MODE round_mode);
// pad_ins_addr supplies a padding value for every channel in place of pad_val, which suits data
// quantised with a different zero level in each channel.
void tpu_bdc_int8_pc_pad_depthwise2d(
    uint32_t output_addr, uint32_t input_addr, uint32_t weight_addr, uint32_t bias_addr,
    uint32_t pad_ins_addr, const dim4* input_shape, const dim2* kernel, const padding_t* padding,
    const dim2* stride, const dim2* dilation, data_type_t output_dtype, data_type_t input_dtype,
    data_type_t weight_dtype, data_type_t bias_dtype, uint8_t rshift_num, bool has_bias,
    bool do_relu, ROUND_MODE round_mode);
// The same per-channel source also covers the inserted positions. It has ins where the plain form
// has stride, and both are dim2 pointers, so a stride of 2 passed here by mistake is taken as an
// insertion of 2.
void tpu_bdc_int8_pc_pad_depthwise_for_deconv2d(
    uint32_t output_addr, uint32_t input_addr, uint32_t weight_addr, uint32_t bias_addr,
    uint32_t pad_ins_addr, const dim4* input_shape, const dim2* kernel, const padding_t* padding,
    const dim2* ins, const dim2* dilation, data_type_t output_dtype, data_type_t input_dtype,
    data_type_t weight_dtype, data_type_t bias_dtype, uint8_t rshift_num, bool has_bias,
    bool do_relu, ROUND_MODE round_mode);
void tpu_bdc_int8_depthwise_for_deconv2d(
    uint32_t output_addr, uint32_t input_addr, uint32_t weight_addr, uint32_t bias_addr,
    scalar32_t pad_val, const dim4* input_shape, const dim2* kernel, const padding_t* padding,
    const dim2* ins, const dim2* dilation, data_type_t output_dtype, data_type_t input_dtype,
    data_type_t weight_dtype, data_type_t bias_dtype, uint8_t rshift_num, bool has_bias,
    bool do_relu, ROUND_MODE round_mode);
// ROI forms: output_w records of four INT16 values in lane 0; output (n, c, 1, output_w).
void tpu_bdc_fp_roi_max_pool2d(uint32_t output_addr, uint32_t input_addr, uint32_t roi_addr,
                               const dim4* input_shape, int output_w, const dim2* kernel,
                               data_type_t dtype, scalar32_t pad_val);
// The records are four 16-bit values, 8 bytes each, so output_w = 10 needs 80 bytes at roi_addr in
// lane 0. Each record yields one output column, and the kernel size is common to all of them,
// hence no padding or stride parameters.
void tpu_bdc_int8_roi_max_pool2d(uint32_t output_addr, uint32_t input_addr, uint32_t roi_addr,
                                 const dim4* input_shape, int output_w, const dim2* kernel,
                                 data_type_t dtype, scalar32_t pad_val);
void tpu_bdc_fp_roi_avg_pool2d(uint32_t output_addr, uint32_t input_addr, uint32_t roi_addr,
                               const dim4* input_shape, int output_w, const dim2* kernel,
                               data_type_t dtype, scalar32_t pad_val, scalar32_t scale);
// scale is a 32-bit pattern with no rshift_num beside it, in contrast to tpu_bdc_int8_avg_pool2d,
// which has an 8-bit scale and a shift. The scale and shift pair computed for that call cannot be
// passed on here.
void tpu_bdc_int8_roi_avg_pool2d(uint32_t output_addr, uint32_t input_addr, uint32_t roi_addr,
                                 const dim4* input_shape, int output_w, const dim2* kernel,
                                 data_type_t output_dtype, data_type_t input_dtype,
                                 scalar32_t pad_val, scalar32_t scale);
// Has no bias operand, unlike the plain depthwise call, so an offset has to be added by a further
// command such as tpu_bdc_fp_bias.
void tpu_bdc_fp_roi_depthwise2d(uint32_t output_addr, uint32_t input_addr, uint32_t weight_addr,
                                uint32_t roi_addr, const dim4* input_shape, int output_w,
                                const dim2* kernel, data_type_t dtype, scalar32_t pad_val);
// Has no bias, shift or rounding parameters, so output_dtype should be wide enough for the sum of
// products: one product of two INT8 values can already reach 16384.
void tpu_bdc_int8_roi_depthwise2d(uint32_t output_addr, uint32_t input_addr, uint32_t weight_addr,
                                  uint32_t roi_addr, const dim4* input_shape, int output_w,
                                  const dim2* kernel, data_type_t output_dtype,
                                  data_type_t input_dtype, data_type_t weight_dtype,
                                  scalar32_t pad_val);

// ---- BDC matrix multiply ----
// MM: matrices of (rows, ceil(cols / W), 1, W) pieces; the L_trans forms give
// L as stored (K x M). MM2: one row per lane; TT forms give L as stored.
void tpu_bdc_fp32_mm(uint32_t Y_addr, uint32_t L_addr, uint32_t R_addr, uint32_t bias_addr,
                     int L_row_num, int L_col_num, int R_col_num, int L_tensor_W, int R_tensor_W,
                     bool has_bias, bool add_result);
// The row and column counts describe L in memory. A stored 3 x 5 L with R of 3 x 7 gives Y of 5 x
// 7, while the plain form would need an R of 5 x 7 and give 3 x 7. The rows of R are not passed,
// as they follow from L.
void tpu_bdc_fp32_mm_L_trans(uint32_t Y_addr, uint32_t L_addr, uint32_t R_addr, uint32_t bias_addr,
                             int L_row_num, int L_col_num, int R_col_num, int L_tensor_W,
                             int R_tensor_W, bool has_bias, bool add_result);
// L exists only as the value C, so its sizes still have to be given: L_col_num is the number of
// rows of R. All rows of Y come out equal: with C = 2 a column 1, 2, 3 of R gives 12 in each.
void tpu_bdc_fp32_mm_L_const(uint32_t Y_addr, uint32_t R_addr, uint32_t bias_addr, float C,
                             int L_row_num, int L_col_num, int R_col_num, int R_tensor_W,
                             bool has_bias, bool add_result);
// One signed shift scales the result, as in the element-wise integer calls, and there are no bias
// or accumulation parameters. The widths must be those that the matrices were stored with, since
// they locate column k at piece k / W, place k % W.
void tpu_bdc_int_mm(uint32_t Y_addr, uint32_t L_addr, uint32_t R_addr, int L_row_num, int L_col_num,
                    int R_col_num, int L_tensor_W, int R_tensor_W, data_type_t left_dtype,
                    data_type_t right_dtype, int8_t shift, ROUND_MODE round_mode);
void tpu_bdc_int_mm_L_trans(uint32_t Y_addr, uint32_t L_addr, uint32_t R_addr, int L_row_num,
                            int L_col_num, int R_col_num, int L_tensor_W, int R_tensor_W,
                            data_type_t left_dtype, data_type_t right_dtype, int8_t shift,
                            ROUND_MODE round_mode);
// C takes the slot after R_addr, where the float form has bias_addr, and is a pattern of C_dtype.
// A negative INT8 constant given with an unsigned type would be read as a large positive number.
void tpu_bdc_int_mm_L_const(uint32_t Y_addr, uint32_t R_addr, scalar32_t C, int L_row_num,
                            int L_col_num, int R_col_num, int R_tensor_W, data_type_t C_dtype,
                            data_type_t right_dtype, int8_t shift, ROUND_MODE round_mode);
// The shift comes from memory, one count per channel. Since columns are split over channels, a
// count is common to a whole piece of W columns and not particular to one column.
void tpu_bdc_int_pcs_mm(uint32_t Y_addr, uint32_t L_addr, uint32_t R_addr, uint32_t shift_addr,
                        int L_row_num, int L_col_num, int R_col_num, int L_tensor_W, int R_tensor_W,
                        data_type_t left_dtype, data_type_t right_dtype, ROUND_MODE round_mode);
void tpu_bdc_int_pcs_mm_L_trans(uint32_t Y_addr, uint32_t L_addr, uint32_t R_addr,
                                uint32_t shift_addr, int L_row_num, int L_col_num, int R_col_num,
                                int L_tensor_W, int R_tensor_W, data_type_t left_dtype,
                                data_type_t right_dtype, ROUND_MODE round_mode);
// Address order is result, right matrix, shifts, followed by the constant. The shift address
// stands where the int8 form below takes its bias.
void tpu_bdc_int_pcs_mm_L_const(uint32_t Y_addr, uint32_t R_addr, uint32_t shift_addr, scalar32_t C,
                                int L_row_num, int L_col_num, int R_col_num, int R_tensor_W,
                                data_type_t C_dtype, data_type_t right_dtype,
                                ROUND_MODE round_mode);
// The full int8 form: bias, accumulation, relu and two unsigned shift counts. bias_addr is fourth,
// in the slot where tpu_bdc_int_pcs_mm takes its shift address, so the argument lists are not
// interchangeable.
void tpu_bdc_int8_mm(uint32_t Y_addr, uint32_t L_addr, uint32_t R_addr, uint32_t bias_addr,
                     int L_row_num, int L_col_num, int R_col_num, int L_tensor_W, int R_tensor_W,
                     data_type_t output_dtype, data_type_t left_dtype, data_type_t right_dtype,
                     data_type_t bias_dtype, uint8_t lshift, uint8_t rshift, bool has_bias,
                     bool add_result, bool do_relu);
// Sizes are those of L as stored, as in the other L_trans forms. The three flags at the end are
// plain bools, so a wrong order there compiles and changes the arithmetic.
void tpu_bdc_int8_mm_L_trans(uint32_t Y_addr, uint32_t L_addr, uint32_t R_addr, uint32_t bias_addr,
                             int L_row_num, int L_col_num, int R_col_num, int L_tensor_W,
                             int R_tensor_W, data_type_t output_dtype, data_type_t left_dtype,
                             data_type_t right_dtype, data_type_t bias_dtype, uint8_t lshift,
                             uint8_t rshift, bool has_bias, bool add_result, bool do_relu);
// The order is Y, R, bias, then the constant. C_dtype stands in the slot of left_dtype, because C
// plays the part of the left matrix.
void tpu_bdc_int8_mm_L_const(uint32_t Y_addr, uint32_t R_addr, uint32_t bias_addr, scalar32_t C,
                             int L_row_num, int L_col_num, int R_col_num, int R_tensor_W,
                             data_type_t output_dtype, data_type_t C_dtype, data_type_t right_dtype,
                             data_type_t bias_dtype, uint8_t lshift, uint8_t rshift, bool has_bias,
                             bool add_result, bool do_relu);
// add_result: the form accumulates into Y; none: the NT forms, which cannot.
#define TPU_BDC_MM_ADD_add_result , bool add_result
#define TPU_BDC_MM_ADD_none
// The add argument is pasted onto TPU_BDC_MM_ADD_, which expands to ", bool add_result" or to
// nothing. The comma is part of the expansion, so no comma may be written before it here. The two
// helper macros must remain defined until the zero-point forms further down have been expanded.
#define TPU_BDC_FP_MM_DECL(name, add)                                                        \
  void name(uint32_t Y_addr, uint32_t L_addr, uint32_t R_addr, int L_row_num, int L_col_num, \
            int R_col_num, data_type_t output_dtype,                                         \
            data_type_t left_right_dtype TPU_BDC_MM_ADD_##add);
// dtype_name changes only the name of the parameter in the declaration, showing which operand
// shares its type with C. It has no effect on the calling side, where position alone counts.
#define TPU_BDC_FP_MM_C_DECL(name, dtype_name, add)                                       \
  void name(uint32_t Y_addr, uint32_t X_addr, scalar32_t C, int L_row_num, int L_col_num, \
            int R_col_num, data_type_t output_dtype, data_type_t dtype_name TPU_BDC_MM_ADD_##add);
// These hold one matrix row in each lane, so they take no piece widths, and a matrix laid out for
// the MM calls above cannot be passed as it is. In the all_trans form a stored L of 3 x 5
// contributes 5 rows to the result.
TPU_BDC_FP_MM_DECL(tpu_bdc_fp_mm, add_result)
TPU_BDC_FP_MM_DECL(tpu_bdc_fp_mm_R_trans, none)
TPU_BDC_FP_MM_DECL(tpu_bdc_fp_mm_all_trans, add_result)
// X_addr is the tensor operand: R in the L_const forms, L in the R_const forms.
TPU_BDC_FP_MM_C_DECL(tpu_bdc_fp_mm_L_const, right_C_dtype, add_result)
TPU_BDC_FP_MM_C_DECL(tpu_bdc_fp_mm_R_const, left_C_dtype, add_result)
TPU_BDC_FP_MM_C_DECL(tpu_bdc_fp_mm_L_const_R_trans, right_C_dtype, none)
TPU_BDC_FP_MM_C_DECL(tpu_bdc_fp_mm_L_const_all_trans, right_C_dtype, add_result)
TPU_BDC_FP_MM_C_DECL(tpu_bdc_fp_mm_R_const_all_trans, left_C_dtype, add_result)
#undef TPU_BDC_FP_MM_DECL
#undef TPU_BDC_FP_MM_C_DECL
// Y = L x (R - zp), INT32. Constant zero point: (C, zp_val); per channel: (zp_addr, C).
#define TPU_BDC_ZP_MM_DECL(name, zp_t, zp_name, add)                                        \
  void name(uint32_t Y_addr, uint32_t L_addr, uint32_t R_addr, zp_t zp_name, int L_row_num, \
            int L_col_num, int R_col_num, data_type_t left_dtype,                           \
            data_type_t right_zp_dtype TPU_BDC_MM_ADD_##add);
#define TPU_BDC_ZP_MM_C_DECL(name, left_name, right_name, add)                                \
  void name(uint32_t Y_addr, uint32_t X_addr, scalar32_t C, scalar32_t zp_val, int L_row_num, \
            int L_col_num, int R_col_num, data_type_t left_name,                              \
            data_type_t right_name TPU_BDC_MM_ADD_##add);
#define TPU_BDC_PC_ZP_MM_C_DECL(name, left_name, right_name, add)                            \
  void name(uint32_t Y_addr, uint32_t X_addr, uint32_t zp_addr, scalar32_t C, int L_row_num, \
            int L_col_num, int R_col_num, data_type_t left_name,                             \
            data_type_t right_name TPU_BDC_MM_ADD_##add);
TPU_BDC_ZP_MM_DECL(tpu_bdc_int8_zp_mm, scalar32_t, zp_val, add_result)
TPU_BDC_ZP_MM_DECL(tpu_bdc_int8_zp_mm_R_trans, scalar32_t, zp_val, none)
TPU_BDC_ZP_MM_DECL(tpu_bdc_int8_zp_mm_all_trans, scalar32_t, zp_val, add_result)
TPU_BDC_ZP_MM_C_DECL(tpu_bdc_int8_zp_mm_L_const, C_dtype, right_zp_dtype, add_result)
TPU_BDC_ZP_MM_C_DECL(tpu_bdc_int8_zp_mm_R_const, left_dtype, C_zp_dtype, add_result)
TPU_BDC_ZP_MM_C_DECL(tpu_bdc_int8_zp_mm_L_const_R_trans, C_dtype, right_zp_dtype, none)
TPU_BDC_ZP_MM_C_DECL(tpu_bdc_int8_zp_mm_L_const_all_trans, C_dtype, right_zp_dtype, add_result)
TPU_BDC_ZP_MM_C_DECL(tpu_bdc_int8_zp_mm_R_const_all_trans, left_dtype, C_zp_dtype, add_result)
TPU_BDC_ZP_MM_DECL(tpu_bdc_int8_pc_zp_mm, uint32_t, zp_addr, add_result)
TPU_BDC_ZP_MM_DECL(tpu_bdc_int8_pc_zp_mm_R_trans, uint32_t, zp_addr, none)
TPU_BDC_ZP_MM_DECL(tpu_bdc_int8_pc_zp_mm_all_trans, uint32_t, zp_addr, add_result)
TPU_BDC_PC_ZP_MM_C_DECL(tpu_bdc_int8_pc_zp_mm_L_const, C_dtype, right_zp_dtype, add_result)
TPU_BDC_PC_ZP_MM_C_DECL(tpu_bdc_int8_pc_zp_mm_R_const, left_dtype, C_zp_dtype, add_result)
TPU_BDC_PC_ZP_MM_C_DECL(tpu_bdc_int8_pc_zp_mm_L_const_R_trans, C_dtype, right_zp_dtype, none)
TPU_BDC_PC_ZP_MM_C_DECL(tpu_bdc_int8_pc_zp_mm_L_const_all_trans, C_dtype, right_zp_dtype,
                        add_result)
TPU_BDC_PC_ZP_MM_C_DECL(tpu_bdc_int8_pc_zp_mm_R_const_all_trans, left_dtype, C_zp_dtype, add_result)
#undef TPU_BDC_ZP_MM_DECL
#undef TPU_BDC_ZP_MM_C_DECL
#undef TPU_BDC_PC_ZP_MM_C_DECL
#undef TPU_BDC_MM_ADD_add_result
#undef TPU_BDC_MM_ADD_none

// ---- BDC requantise, dequantise and divide ----
// quant_addr: per-channel parameter records on the source's lane (integer
// requantise: multiplier, shift, offset; float requantise: scale, offset;
// integer dequantise: offset, multiplier, shift; float dequantise: offset, scale).
void tpu_bdc_int_requant(uint32_t dst_addr, uint32_t src_addr, const dim4* shape,
                         int32_t multiplier, int8_t shift, int16_t offset, data_type_t dst_dtype,
                         data_type_t src_dtype, ROUND_MODE round_mode);
// Each record is read as multiplier, shift, offset, the order in which requantising applies them.
// The dequantise records start with the offset, so a table built for one direction cannot serve
// the other.
void tpu_bdc_int_pc_requant(uint32_t dst_addr, uint32_t src_addr, uint32_t quant_addr,
                            const dim4* shape, data_type_t dst_dtype, data_type_t src_dtype,
                            ROUND_MODE round_mode);
// Two roundings occur: i2f_mode when the integer source becomes a float (16777217 has no exact
// FP32 value) and f2i_mode when the scaled value becomes an integer. The mode of the later step is
// passed first, and the shared type hides a swap. With scale 0.5 and offset 10, 40 gives 30.
void tpu_bdc_fp32_requant(uint32_t dst_addr, uint32_t src_addr, const dim4* shape, float scale,
                          float offset, data_type_t dst_dtype, data_type_t src_dtype,
                          ROUND_MODE f2i_mode, ROUND_MODE i2f_mode);
// Records are scale then offset, the same order as the scalar parameters of the uniform form. The
// two modes remain common to all channels.
void tpu_bdc_fp32_pc_requant(uint32_t dst_addr, uint32_t src_addr, uint32_t quant_addr,
                             const dim4* shape, data_type_t dst_dtype, data_type_t src_dtype,
                             ROUND_MODE f2i_mode, ROUND_MODE i2f_mode);
// The scalars come as offset, multiplier, shift, while tpu_bdc_int_requant takes multiplier,
// shift, offset. They are integers that convert to each other silently, so a wrong order can cut a
// 32-bit multiplier to 16 bits without an error.
void tpu_bdc_int_dequant(uint32_t dst_addr, uint32_t src_addr, const dim4* shape, int16_t offset,
                         int32_t multiplier, int8_t shift, data_type_t dst_dtype,
                         data_type_t src_dtype, ROUND_MODE round_mode);
// Reads the offset first because it is subtracted before the multiplication. Removing it
// afterwards would scale it as well and shift the whole channel.
void tpu_bdc_int_pc_dequant(uint32_t dst_addr, uint32_t src_addr, uint32_t quant_addr,
                            const dim4* shape, data_type_t dst_dtype, data_type_t src_dtype,
                            ROUND_MODE round_mode);
// Undoes the affine mapping by (value - offset) x scale: 30 with offset 10 and scale 2 gives 40,
// the inverse of requantising with scale 0.5. The result is FP32, so only a source type is passed.
void tpu_bdc_fp32_dequant(uint32_t dst_addr, uint32_t src_addr, const dim4* shape, float scale,
                          int16_t offset, data_type_t src_dtype, ROUND_MODE round_mode);
// The records hold offset then scale, the reverse of the parameter order of the uniform form
// above. A table filled by following that signature would have its two fields exchanged.
void tpu_bdc_fp32_pc_dequant(uint32_t dst_addr, uint32_t src_addr, uint32_t quant_addr,
                             const dim4* shape, data_type_t src_dtype, ROUND_MODE round_mode);
// num_iter sets the number of refinement steps, trading commands for accuracy. The plain form
// below leaves that choice to the library.
void tpu_bdc_fp32_tunable_div(uint32_t dst_addr, uint32_t src0_addr, uint32_t src1_addr,
                              const dim4* shape, const dim4* dst_stride, const dim4* src0_stride,
                              const dim4* src1_stride, int num_iter);
// FP32 alone, so integer tensors have to be cast first. Argument order is dividend, then divisor.
void tpu_bdc_fp32_div(uint32_t dst_addr, uint32_t src0_addr, uint32_t src1_addr, const dim4* shape,
                      const dim4* dst_stride, const dim4* src0_stride, const dim4* src1_stride);
// C comes last, after the integer num_iter, and each converts to the other implicitly: exchanged,
// a divisor of 0.5 would become an iteration count of 0.
void tpu_bdc_fp32_tunable_div_C(uint32_t dst_addr, uint32_t src_addr, const dim4* shape,
                                const dim4* dst_stride, const dim4* src_stride, int num_iter,
                                float C);
// Tensor divided by constant: 4 with C = 2 gives 2. tpu_bdc_fp32_C_div has the same parameter list
// and gives 0.5.
void tpu_bdc_fp32_div_C(uint32_t dst_addr, uint32_t src_addr, const dim4* shape,
                        const dim4* dst_stride, const dim4* src_stride, float C);
// Constant divided by tensor, so here the elements of src are the divisors and zeros among them
// matter, whereas in the div_C forms the single value C is the divisor.
void tpu_bdc_fp32_tunable_C_div(uint32_t dst_addr, uint32_t src_addr, const dim4* shape,
                                const dim4* dst_stride, const dim4* src_stride, int num_iter,
                                float C);
void tpu_bdc_fp32_C_div(uint32_t dst_addr, uint32_t src_addr, const dim4* shape,
                        const dim4* dst_stride, const dim4* src_stride, float C);

// ---- BDC distribution, transposition, gathers and scatters ----
// Static offsets are from the start of static memory. Plain gathers and
// scatters pass no index limit; the _exception forms treat indices outside
// param as exceptions, written as C when fill is set. param_is_shared: one
// param channel (channel stride 0) serves every channel.
void tpu_bdc_npu_bcast_from_static(uint32_t dst_addr, uint32_t static_offset, int npu_count,
                                   int len, data_type_t dtype);
// Spreads the values over the lanes, where the bcast form repeats the same len values on npu_count
// lanes. That is why this one needs no lane count.
void tpu_bdc_npu_distribute_from_static(uint32_t dst_addr, uint32_t static_offset, int len,
                                        data_type_t dtype);
// Gives the lanes identical copies of start, start + step and so on. start 5, step 3, num 4 is 5,
// 8, 11, 14 on each of the npu_count lanes, useful as an index list that does not vary by lane.
void tpu_bdc_arithmetic_sequence_bcast(uint32_t dst_addr, int npu_count, int start, int step,
                                       int num);
// The values run along the channels, so with start 5 and step 3 channel 2 holds 11. The channels
// are compactly spaced: a reader that assumes the aligned layout goes wrong once the sequence is
// longer than the number of lanes.
void tpu_bdc_arithmetic_sequence_distribute(uint32_t dst_addr, int start, int step, int num);
// The same with the aligned (EU) channel stride instead of the compact one.
void tpu_bdc_arithmetic_sequence_distribute_v2(uint32_t local_addr, int start, int step, int num);
// Needs a second local region, buffer, to build the tensor of C channels. Keep it apart from dst
// and from data that is still wanted.
void tpu_bdc_arithmetic_sequence_general(uint32_t dst_addr, uint32_t buffer, int C, int start,
                                         int step, int num);
// Repeats a source over the lanes. A per-lane operand has to be present on each lane that works
// with it, which is what this provides for values computed on one lane.
void tpu_bdc_npu_bcast(uint32_t dst_addr, uint32_t src_addr, const dim4* shape, data_type_t dtype);
// Exchanges channels and width, which moves data between lanes, since channels are spread over the
// lanes but a row lies within one. Source and destination so have different channel counts and may
// occupy a different number of lanes.
void tpu_bdc_cw_trans(uint32_t dst_addr, uint32_t src_addr, const dim4* shape, data_type_t dtype);
// Same argument list as the cw form and the opposite direction. Choose the pair consistently when
// a kernel transposes, computes and then transposes back.
void tpu_bdc_wc_trans(uint32_t dst_addr, uint32_t src_addr, const dim4* shape, data_type_t dtype);
// The W of shape is the number of elements gathered, while param_w is the width they are chosen
// from. No limit is enforced, so the caller must keep indices within 0 to param_w - 1. A UINT8
// index reaches 256 positions, so a wider param needs a 16-bit index type.
void tpu_bdc_w_gather(uint32_t dst_addr, uint32_t param_addr, uint32_t index_addr,
                      const dim4* shape, int param_w, data_type_t dtype, data_type_t index_dtype);
// With param_w = 100, index 99 is valid and 100 is an exception. Pass fill to get C in such
// places, because without it nothing defines them through this call and old contents of dst should
// not be relied on.
void tpu_bdc_w_gather_exception(uint32_t dst_addr, uint32_t param_addr, uint32_t index_addr,
                                scalar32_t C, const dim4* shape, int param_w, data_type_t dtype,
                                data_type_t index_dtype, bool fill);
// The reverse of the gather: indices choose positions in dst. Places that no index names are not
// written, so dst has to be initialised beforehand when they are read later.
void tpu_bdc_w_scatter(uint32_t dst_addr, uint32_t param_addr, uint32_t index_addr,
                       const dim4* shape, int param_w, data_type_t dtype, data_type_t index_dtype);
// An index names a row and a column together, so both param sizes are needed and there is no index
// type to choose. The H and W of shape count the results and need not match those of param.
void tpu_bdc_hw_gather(uint32_t dst_addr, uint32_t param_addr, uint32_t index_addr,
                       const dim4* shape, int param_h, int param_w, data_type_t dtype);
// Checks the pair, so a valid row with a column beyond param_w - 1 is an exception as well.
void tpu_bdc_hw_gather_exception(uint32_t dst_addr, uint32_t param_addr, uint32_t index_addr,
                                 scalar32_t C, const dim4* shape, int param_h, int param_w,
                                 data_type_t dtype, bool fill);
// Positions in dst that are not addressed keep their contents, as with the W scatter. No fill form
// exists here, so indices must be valid beforehand.
void tpu_bdc_hw_scatter(uint32_t dst_addr, uint32_t param_addr, uint32_t index_addr,
                        const dim4* shape, int param_h, int param_w, data_type_t dtype);
// With param_is_shared one channel of param serves all, which saves copying a common table per
// channel. The flag must match how param was stored: set wrongly, the later channels are read from
// the first one, or from memory past it.
void tpu_bdc_batch_bcast_w_gather(uint32_t dst_addr, uint32_t param_addr, uint32_t index_addr,
                                  const dim4* shape, int param_w, data_type_t dtype,
                                  data_type_t index_dtype, bool param_is_shared);
// Joins sharing with the index limit. The two flags at the end are both bool, sharing first and
// filling second, so an exchange compiles.
void tpu_bdc_batch_bcast_w_gather_exception(uint32_t dst_addr, uint32_t param_addr,
                                            uint32_t index_addr, scalar32_t C, const dim4* shape,
                                            int param_w, data_type_t dtype,
                                            data_type_t index_dtype, bool param_is_shared,
                                            bool fill);
// Scatter takes the same flag: a shared param supplies the same source values to each channel,
// while the indices can still send them to different places.
void tpu_bdc_batch_bcast_w_scatter(uint32_t dst_addr, uint32_t param_addr, uint32_t index_addr,
                                   const dim4* shape, int param_w, data_type_t dtype,
                                   data_type_t index_dtype, bool param_is_shared);
// Writes two results, the packed elements and, at mask_num_addr, how many were kept. Reserve the
// full width for dst, as a mask of all ones keeps everything, and use the count to tell kept
// elements from what follows them.
void tpu_bdc_batch_bcast_w_mask_select(uint32_t dst_addr, uint32_t mask_num_addr,
                                       uint32_t param_addr, uint32_t mask_addr, const dim4* shape,
                                       data_type_t dtype, data_type_t mask_dtype,
                                       bool param_is_shared);
// The H counterpart: an index selects a whole row, so it moves W elements at once, and param_h is
// the bound to observe.
void tpu_bdc_batch_bcast_h_gather(uint32_t dst_addr, uint32_t param_addr, uint32_t index_addr,
                                  const dim4* shape, int param_h, data_type_t dtype,
                                  data_type_t index_dtype, bool param_is_shared);
// Rows whose index is outside 0 to param_h - 1 are filled with C as a whole when fill is set. C is
// a pattern in dtype.
void tpu_bdc_batch_bcast_h_gather_exception(uint32_t dst_addr, uint32_t param_addr,
                                            uint32_t index_addr, scalar32_t C, const dim4* shape,
                                            int param_h, data_type_t dtype,
                                            data_type_t index_dtype, bool param_is_shared,
                                            bool fill);
// Rows of dst that no index names stay as they were, so clear dst first if the result is to be
// read as a complete tensor.
void tpu_bdc_batch_bcast_h_scatter(uint32_t dst_addr, uint32_t param_addr, uint32_t index_addr,
                                   const dim4* shape, int param_h, data_type_t dtype,
                                   data_type_t index_dtype, bool param_is_shared);
// Takes the same arguments as tpu_bdc_batch_bcast_w_gather, so callers can move between the two
// without rebuilding their operands. Index range remains the caller's duty.
void tpu_bdc_4bank_w_gather(uint32_t dst_addr, uint32_t param_addr, uint32_t index_addr,
                            const dim4* shape, int param_w, data_type_t dtype,
                            data_type_t index_dtype, bool param_is_shared);
// The limited form, with C and fill as in the other exception gathers. Its argument list equals
// that of tpu_bdc_batch_bcast_w_gather_exception.
void tpu_bdc_4bank_w_gather_exception(uint32_t dst_addr, uint32_t param_addr, uint32_t index_addr,
                                      scalar32_t C, const dim4* shape, int param_w,
                                      data_type_t dtype, data_type_t index_dtype,
                                      bool param_is_shared, bool fill);

// ---- HAU sort, NMS and line gather (results valid after tpu_hau_poll) ----
void tpu_hau_sort(uint64_t dst_data_addr, uint64_t src_data_addr, int len, int K, bool descending,
                  data_type_t dtype);
// Indices are positions in the source: {5, 9, 7} sorted descending with K = 2 gives data 9, 7 and
// indices 1, 2. Both outputs need room for K entries, and K cannot usefully exceed len.
void tpu_hau_sort_natural_index(uint64_t dst_data_addr, uint64_t dst_idx_addr,
                                uint64_t src_data_addr, int len, int K, bool descending,
                                data_type_t dtype);
// Carries the caller's own labels in place of positions: {5, 9, 7} with labels {40, 41, 42} gives
// 41, 42 for the top two. This lets a long input be sorted in parts and merged without losing the
// original indices.
void tpu_hau_sort_specific_index(uint64_t dst_data_addr, uint64_t dst_idx_addr,
                                 uint64_t src_data_addr, uint64_t src_idx_addr, int len, int K,
                                 bool descending, data_type_t dtype);
// keep_num bounds the number of boxes kept, so the destination can be sized before the run. As
// with the sorts, nothing at dst_addr may be read until tpu_hau_poll returns.
void tpu_hau_hard_nms(uint64_t dst_addr, uint64_t src_addr, uint32_t box_num, uint32_t keep_num);
// Lowers scores instead of dropping boxes outright, with parameter controlling how strongly. It
// therefore reads scores and box coefficients from separate addresses, unlike the hard form with
// its single source.
void tpu_hau_soft_nms(uint64_t res_addr, uint64_t coeff_addr, uint64_t score_addr,
                      uint32_t box_num, uint32_t keep_num, float parameter);
// The output has index_num lines of line_w elements, so 10 indices with lines of 64 FP32 values
// need 2560 bytes. start and end bound the indices accepted, and C is used for lines outside them
// when fill is set.
void tpu_hau_line_gather(uint64_t dst_addr, uint64_t src_addr, uint64_t index_addr, scalar32_t C,
                         int line_num, int line_w, int index_num, int start, int end,
                         data_type_t dtype, bool fill);

// ---- BDC special-function primitives (FP32 unless a type is given) ----
// Tables are broadcast by the loaders to 64 lanes from a lane-0 address;
// work tensors have dst's shape and are clobbered.
void tpu_bdc_load_fp32_exp_table(uint32_t dst_addr);
// The exponential calls take both this and the table above, at separate local addresses. Load the
// two once and reuse them, as a table stays valid for as long as its region is not overwritten.
void tpu_bdc_load_fp32_exp_coeff(uint32_t dst_addr);
// Needed by log, logx, log1p, pow, softplus, log_sigmoid and the inverse hyperbolic functions.
// Calls that take log and exp coefficients together have them as neighbouring addresses of one
// type, so keep the two apart by name.
void tpu_bdc_load_fp32_log_coeff(uint32_t dst_addr);
// Serves erf, erfc and gelu, which also need the exponential table and coefficients, so three
// loads come before such a call.
void tpu_bdc_load_fp32_erf_coeff(uint32_t dst_addr);
void tpu_bdc_load_fp32_sin_coeff(uint32_t dst_addr);
void tpu_bdc_load_fp32_cos_coeff(uint32_t dst_addr);
// Used for arcsin and for arccos too, as the two add up to pi / 2 and there is no loader of its
// own for arccos.
void tpu_bdc_load_fp32_arcsin_coeff(uint32_t dst_addr);
// Used for tan and for cot, its reciprocal, through the one coefficient address of
// tpu_bdc_fp32_tan_cot.
void tpu_bdc_load_fp32_tan_coeff(uint32_t dst_addr);
// Computes 1 / sqrt(x), so 4 gives 0.5. num_iter chooses between speed and accuracy, and no work
// tensor or table is needed.
void tpu_bdc_fp32_tunable_rsqrt(uint32_t dst_addr, uint32_t src_addr, const dim4* shape,
                                int num_iter);
void tpu_bdc_fp32_rsqrt(uint32_t dst_addr, uint32_t src_addr, const dim4* shape);
// As in the reciprocal root, the caller sets the number of refinement steps. Neither form takes
// strides, so tensors in other layouts must be copied to the expected one first.
void tpu_bdc_fp32_tunable_sqrt(uint32_t dst_addr, uint32_t src_addr, const dim4* shape,
                               int num_iter);
void tpu_bdc_fp32_sqrt(uint32_t dst_addr, uint32_t src_addr, const dim4* shape);
// Evaluates a polynomial with num coefficients from coeff_addr, which must be loaded on the lanes
// before the call. num and dtype must agree with the stored table, or the evaluation runs past it
// or splits its entries wrongly.
void tpu_bdc_fp_taylor(uint32_t dst_addr, uint32_t src_addr, uint32_t coeff_addr,
                       const dim4* shape, int num, data_type_t dtype);
// Extracts the power of two that scales the significand: 10.0 is 1.25 x 2^3. The result type is
// separate from the source type, so the exponent can be had in the form that the next step needs.
void tpu_bdc_fp_exponent_part(uint32_t dst_addr, uint32_t src_addr, const dim4* shape,
                              data_type_t dst_dtype, data_type_t src_dtype);
// src holds indices of index_dtype and dtype belongs to the table entries, so src and dst can have
// different widths. Indices must be below len, and a UINT8 index can reach no more than 256
// entries.
void tpu_bdc_table_lookup(uint32_t dst_addr, uint32_t src_addr, uint32_t table_addr,
                          const dim4* shape, int len, data_type_t dtype, data_type_t index_dtype);
// The clamp keeps the result finite and above zero: an input of 100 is treated as 88 and gives
// about 1.65e38 and not infinity. The order is coefficients, then table, and both must be loaded.
// The two work tensors must not overlap src, dst or each other.
void tpu_bdc_fp32_exp(uint32_t dst_addr, uint32_t src_addr, uint32_t work0_addr,
                      uint32_t work1_addr, uint32_t coeff_addr, uint32_t table_addr,
                      const dim4* shape);
// Gives e^x - 1, which is near zero for small x. It takes the same operands as tpu_bdc_fp32_exp,
// so tables loaded for one serve the other.
void tpu_bdc_fp32_expm1(uint32_t dst_addr, uint32_t src_addr, uint32_t work0_addr,
                        uint32_t work1_addr, uint32_t coeff_addr, uint32_t table_addr,
                        const dim4* shape);
// Inputs below 2^-125 (0, negatives and -inf too) give ln 2^-125, +inf and
// NaN stay; exp clamps its input to [-103, 88].
void tpu_bdc_fp32_log(uint32_t dst_addr, uint32_t src_addr, uint32_t work_addr,
                      uint32_t coeff_addr, const dim4* shape);
// Takes the base as the float x, so 8 with base 2 gives 3. Note for callers that test results:
// tpu_bdc_fp32_log itself answers about -86.64 for an input of 0 and not minus infinity.
void tpu_bdc_fp32_logx(uint32_t dst_addr, uint32_t src_addr, uint32_t work_addr,
                       uint32_t coeff_addr, const dim4* shape, float x);
// The logarithm of 1 + x, so an input of 0 gives 0. Its argument list equals that of
// tpu_bdc_fp32_log, and mistaking one for the other shifts the input by one.
void tpu_bdc_fp32_log1p(uint32_t dst_addr, uint32_t src_addr, uint32_t work_addr,
                        uint32_t coeff_addr, const dim4* shape);
// Accepts strides on both sides, unlike the root functions. A null pointer is thus a possible
// argument here where those calls have no such parameter.
void tpu_bdc_fp32_tunable_reciprocal(uint32_t dst_addr, uint32_t src_addr, const dim4* shape,
                                     const dim4* dst_stride, const dim4* src_stride,
                                     int num_iter);
void tpu_bdc_fp32_reciprocal(uint32_t dst_addr, uint32_t src_addr, const dim4* shape,
                             const dim4* dst_stride, const dim4* src_stride);
// Adds num_comp compensation rounds after the num_iter refinement steps and needs three work
// tensors for them. Only the source takes a stride, so dst and the work tensors are in the call's
// fixed layout.
void tpu_bdc_fp32_tunable_compensate_reciprocal(uint32_t dst_addr, uint32_t src_addr,
                                                uint32_t work0_addr, uint32_t work1_addr,
                                                uint32_t work2_addr, const dim4* shape,
                                                const dim4* src_stride, int num_iter,
                                                int num_comp);
// Leaves the refinement count to the library but still asks for num_comp, which stands last as a
// lone integer.
void tpu_bdc_fp32_compensate_reciprocal(uint32_t dst_addr, uint32_t src_addr, uint32_t work0_addr,
                                        uint32_t work1_addr, uint32_t work2_addr,
                                        const dim4* shape, const dim4* src_stride, int num_comp);
// x^y is e^(y ln x), hence both coefficient sets and the exponential table. The logarithm and the
// exponential each limit their input, so very large or very small powers are bounded accordingly.
void tpu_bdc_fp32_pow(uint32_t dst_addr, uint32_t src0_addr, uint32_t src1_addr,
                      uint32_t work0_addr, uint32_t work1_addr, uint32_t exp_coeff_addr,
                      uint32_t log_coeff_addr, uint32_t exp_table_addr, const dim4* shape);
// C sits between the log coefficients and the table address. As float and uint32_t convert to each
// other implicitly, putting it last, as in other calls, compiles and corrupts both arguments.
void tpu_bdc_fp32_pow_C(uint32_t dst_addr, uint32_t src_addr, uint32_t work0_addr,
                        uint32_t work1_addr, uint32_t exp_coeff_addr, uint32_t log_coeff_addr,
                        float C, uint32_t exp_table_addr, const dim4* shape);
// Needs no log coefficients, because the logarithm of a constant base is one host-side number: C^x
// is e^(x ln C). So C should be positive. Here C follows the table address, unlike in the pow_C
// form.
void tpu_bdc_fp32_C_pow(uint32_t dst_addr, uint32_t src_addr, uint32_t work0_addr,
                        uint32_t work1_addr, uint32_t exp_coeff_addr, uint32_t exp_table_addr,
                        float C, const dim4* shape);

// ---- BDC activations, hyperbolic and trigonometric functions ----
#define TPU_BDC_EXP_ACT_DECL(name)                                                        \
  void name(uint32_t dst_addr, uint32_t src_addr, uint32_t work0_addr, uint32_t work1_addr, \
            uint32_t exp_coeff_addr, uint32_t exp_table_addr, const dim4* shape);
// Has three work tensors against two for the exponential activations, and the erf coefficients
// stand between the exponential coefficients and the table, so an argument list written for the
// macro above does not fit.
#define TPU_BDC_ERF_DECL(name)                                                            \
  void name(uint32_t dst_addr, uint32_t src_addr, uint32_t work0_addr, uint32_t work1_addr, \
            uint32_t work2_addr, uint32_t exp_coeff_addr, uint32_t erf_coeff_addr,        \
            uint32_t exp_table_addr, const dim4* shape);
// One work tensor and one coefficient set. The coefficient address has a general name because its
// proper contents differ by function; a table for the wrong function is accepted and gives wrong
// values.
#define TPU_BDC_ONE_WORK_DECL(name)                                                       \
  void name(uint32_t dst_addr, uint32_t src_addr, uint32_t work_addr, uint32_t coeff_addr, \
            const dim4* shape);
// These share one argument list because they are built on e^x: sigmoid is 1 / (1 + e^-x), so 0
// gives 0.5, and silu is x times that. Load the exponential table and coefficients first, and
// count both work tensors as lost after the call.
TPU_BDC_EXP_ACT_DECL(tpu_bdc_fp32_selu)
TPU_BDC_EXP_ACT_DECL(tpu_bdc_fp32_sigmoid)
TPU_BDC_EXP_ACT_DECL(tpu_bdc_fp32_silu)
TPU_BDC_EXP_ACT_DECL(tpu_bdc_fp32_mish)
TPU_BDC_EXP_ACT_DECL(tpu_bdc_fp32_gelu_fast)
TPU_BDC_EXP_ACT_DECL(tpu_bdc_fp32_sinh)
TPU_BDC_EXP_ACT_DECL(tpu_bdc_fp32_cosh)
TPU_BDC_EXP_ACT_DECL(tpu_bdc_fp32_tanh)
TPU_BDC_ERF_DECL(tpu_bdc_fp32_erf)
TPU_BDC_ERF_DECL(tpu_bdc_fp32_erfc)
// coeff_addr: the log coefficients (inverse hyperbolic), the sin, cos, tan
// or arcsin coefficients (trigonometric).
TPU_BDC_ONE_WORK_DECL(tpu_bdc_fp32_arcsinh)
TPU_BDC_ONE_WORK_DECL(tpu_bdc_fp32_arccosh)
TPU_BDC_ONE_WORK_DECL(tpu_bdc_fp32_arctanh)
TPU_BDC_ONE_WORK_DECL(tpu_bdc_fp32_sin)
TPU_BDC_ONE_WORK_DECL(tpu_bdc_fp32_cos)
TPU_BDC_ONE_WORK_DECL(tpu_bdc_fp32_tan)
TPU_BDC_ONE_WORK_DECL(tpu_bdc_fp32_cot)
TPU_BDC_ONE_WORK_DECL(tpu_bdc_fp32_arcsin)
TPU_BDC_ONE_WORK_DECL(tpu_bdc_fp32_arccos)
#undef TPU_BDC_EXP_ACT_DECL
#undef TPU_BDC_ERF_DECL
#undef TPU_BDC_ONE_WORK_DECL
void tpu_bdc_relu(uint32_t dst_addr, uint32_t src_addr, const dim4* shape, const dim4* dst_stride,
                  const dim4* src_stride, data_type_t dtype);
// One slope for the whole tensor, given as a pattern in dtype. Positive inputs pass unchanged and
// negative ones are multiplied: with slope 0.25, -8 gives -2.
void tpu_bdc_prelu(uint32_t dst_addr, uint32_t src_addr, scalar32_t slope, const dim4* shape,
                   data_type_t dtype);
// Negative inputs become alpha x (e^x - 1), which levels off at -alpha, and the rest pass
// unchanged. alpha comes after the table address, next to shape.
void tpu_bdc_fp32_elu(uint32_t dst_addr, uint32_t src_addr, uint32_t work0_addr,
                      uint32_t work1_addr, uint32_t exp_coeff_addr, uint32_t exp_table_addr,
                      float alpha, const dim4* shape);
// A clamped straight line, alpha x + beta limited to 0 to 1, so it needs no exponential table and
// just one work tensor. With alpha 1/6 and beta 0.5, 0 gives 0.5 and inputs from 3 up give 1.
void tpu_bdc_fp32_hsigmoid(uint32_t dst_addr, uint32_t src_addr, uint32_t work_addr,
                           const dim4* shape, float alpha, float beta);
// x times the sigmoid of beta x, so with beta = 1 it agrees with tpu_bdc_fp32_silu, which has the
// same operands without beta.
void tpu_bdc_fp32_swish(uint32_t dst_addr, uint32_t src_addr, uint32_t work0_addr,
                        uint32_t work1_addr, uint32_t exp_coeff_addr, uint32_t exp_table_addr,
                        float beta, const dim4* shape);
// beta other than 1: ln(1 + e^(beta x)) / beta.
void tpu_bdc_fp32_softplus(uint32_t dst_addr, uint32_t src_addr, uint32_t work0_addr,
                           uint32_t work1_addr, uint32_t exp_coeff_addr, uint32_t log_coeff_addr,
                           float beta, uint32_t exp_table_addr, const dim4* shape);
// x / (1 + |x|) uses just a division, so no table and no work tensor: 3 gives 0.75 and -3 gives
// -0.75.
void tpu_bdc_fp32_softsign(uint32_t dst_addr, uint32_t src_addr, const dim4* shape);
// Here the exponential table comes before the log coefficients, while softplus has the log
// coefficients, then beta, then the table. The addresses share a type, so check the order when
// converting between them, although -softplus(-x) is the same function.
void tpu_bdc_fp32_log_sigmoid(uint32_t dst_addr, uint32_t src_addr, uint32_t work0_addr,
                              uint32_t work1_addr, uint32_t exp_coeff_addr,
                              uint32_t exp_table_addr, uint32_t log_coeff_addr,
                              const dim4* shape);
// Based on erf, x / 2 x (1 + erf(x / sqrt 2)), and needs four work tensors. tpu_bdc_fp32_gelu_fast
// gets by with two and without erf coefficients.
void tpu_bdc_fp32_gelu(uint32_t dst_addr, uint32_t src_addr, uint32_t work0_addr,
                       uint32_t work1_addr, uint32_t work2_addr, uint32_t work3_addr,
                       uint32_t exp_coeff_addr, uint32_t erf_coeff_addr, uint32_t exp_table_addr,
                       const dim4* shape);
// src is overwritten (the signed fraction, then its sign bit).
void tpu_bdc_fp32_tan_cot(uint32_t dst_addr, uint32_t src_addr, uint32_t work_addr,
                          uint32_t tan_coeff_addr, const dim4* shape, uint8_t is_tan);
// Yields -1, 0 or 1 in the type of the source. For unsigned types the negative case cannot occur.
void tpu_bdc_sign(uint32_t dst_addr, uint32_t src_addr, const dim4* shape, data_type_t dtype);
// Unsigned integers give the signed type of their width.
void tpu_bdc_neg(uint32_t dst_addr, uint32_t src_addr, const dim4* shape, const dim4* dst_stride,
                 const dim4* src_stride, data_type_t dtype);
// Infinities and NaNs have an exponent field of all ones, so a test of those bits separates them
// from finite values. dtype must be a floating type, and it fixes where the field lies: bits 23 to
// 30 in FP32, 7 to 14 in BF16, 10 to 14 in FP16.
void tpu_bdc_fp_isfinite(uint32_t dst_addr, uint32_t src_addr, uint32_t work_addr,
                         const dim4* shape, data_type_t dtype);

// Ends the region opened by BACKEND_EXPORT_BEGIN, before the extern "C" block closes, so the two
// nest properly. A new public function has to be declared above this line.
BACKEND_EXPORT_END
#ifdef __cplusplus
}
#endif

#endif  // TPU_KERNEL_H_
