// The device runtime of libbackend_7104x: the C model presented as a device
// behind a driver, for outside programs (kernel and runtime test programs).
// Statuses: 0 success, 1 null handle or descriptor, 2 operation failed,
// 4 invalid argument, 9 not supported by the emulation.
#ifndef QYLIB_H_
#define QYLIB_H_

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include <cstdint>
#endif

#include "backend_export.h"

typedef int32_t qy_status_t;
typedef uint32_t wq_api_id_t;

struct qy_device;

// The device handle: the device and its index.
typedef struct qy_context {
  struct qy_device* qy_dev;
  int dev_id;
} qy_context;
typedef qy_context* qy_handle_t;

// Device memory (type 0), system memory (2) or none (4); held by value.
typedef struct qy_mem_desc {
  uint64_t addr;      // device address, or host pointer for system memory
  uint64_t reserved;  // zero, never read
  uint32_t flags;     // bits 0-2 memory type, bits 3-5 heap id
  uint32_t size;      // bytes
} qy_mem_desc;

#ifdef __cplusplus
static_assert(sizeof(qy_mem_desc) == 24, "the descriptor is part of the exported interface");
static_assert(offsetof(qy_mem_desc, flags) == 16 && offsetof(qy_mem_desc, size) == 20,
              "descriptor layout");
#endif

#define QY_MEM_TYPE_DEVICE 0u
#define QY_MEM_TYPE_SYSTEM 2u
#define QY_MEM_TYPE_NULL 4u

typedef void (*qylib_log_callback_t)(const char* tag, int level, const char* fmt, va_list args);

BACKEND_EXPORT_BEGIN
#ifdef __cplusplus
// Typed exports: their names encode their argument types.
uint32_t qy_mem_get_size(qy_mem_desc mem);
qy_status_t qy_memcpy_s2d_poll(qy_handle_t handle, qy_mem_desc dst, void* src);
qy_status_t qy_memcpy_d2s_poll(qy_handle_t handle, void* dst, qy_mem_desc src, unsigned size);
qy_status_t qy_memcpy_d2s_normal(qy_handle_t handle, void* dst, qy_mem_desc src);
qy_status_t qy_memcpy_d2s_fast(qy_handle_t handle, void* dst, qy_mem_desc src);

extern "C" {
#endif

// ---- Handles, queries and the log facility ----
qy_status_t qy_dev_getcount(int* count);
qy_status_t qy_dev_query(int devid);
qy_status_t qy_dev_request(qy_handle_t* handle, int devid);
void qy_dev_free(qy_handle_t handle);
int qy_get_devid(qy_handle_t handle);
qy_status_t qy_get_chipid(qy_handle_t handle, unsigned int* chipid);
uint64_t qy_get_version(void);
qy_status_t qy_get_device_time_us(qy_handle_t handle, uint64_t* time_us);
qy_status_t qy_get_last_api_process_time_us(qy_handle_t handle, uint64_t* time_us);

// clang-format off
// Board and driver queries of real hardware: 9, nothing touched.
#define QYLIB_UNSUPPORTED_QUERIES(X)                                                         \
  X(qy_get_tpu_current) X(qy_get_board_max_power) X(qy_get_board_power) X(qy_get_fan_speed) \
  X(qy_get_ecc_correct_num) X(qy_get_12v_atx) X(qy_get_product_sn) X(qy_get_sn)             \
  X(qy_get_status) X(qy_get_tpu_minclk) X(qy_get_tpu_maxclk) X(qy_get_driver_version)       \
  X(qy_get_board_name) X(qy_get_board_temp) X(qy_get_chip_temp) X(qy_get_tpu_power)         \
  X(qy_get_tpu_volt) X(qy_get_card_id) X(qy_get_card_num) X(qy_get_chip_num_from_card)      \
  X(qy_change_dynfreq_status)
// Functions of real hardware that succeed and do nothing here.
#define QYLIB_NOOP_FUNCTIONS(X)                                                               \
  X(qy_get_profile) X(qy_trace_enable) X(qy_trace_disable) X(qy_traceitem_number)            \
  X(qy_trace_dump) X(qy_trace_dump_all) X(qy_get_misc_info) X(qy_get_boot_info)             \
  X(qy_update_boot_info) X(qy_set_clk_tpu_divider) X(qy_set_clk_tpu_freq)                   \
  X(qy_get_clk_tpu_freq) X(qy_set_module_reset) X(qy_set_reg) X(qy_get_reg) X(qy_get_stat)  \
  X(qy_trigger_vpp) X(qy_handle_i2c_read) X(qy_handle_i2c_write) X(qy_enable_perf_monitor)  \
  X(qy_disable_perf_monitor) X(qy_gmem_arm_reserved_request)
// clang-format on
// Their arguments are never read, so they take any.
#define QYLIB_DECLARE_ANY_ARGS(name) qy_status_t name(qy_handle_t handle, ...);
QYLIB_UNSUPPORTED_QUERIES(QYLIB_DECLARE_ANY_ARGS)
QYLIB_NOOP_FUNCTIONS(QYLIB_DECLARE_ANY_ARGS)
#undef QYLIB_DECLARE_ANY_ARGS
void qy_gmem_arm_reserved_release(qy_handle_t handle);
void qylib_set_api_dbg_callback(void* callback);
void qy_set_debug_mode(qy_handle_t handle, int enable);

void qylib_log(const char* tag, int level, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
void qylib_log_default_callback(const char* tag, int level, const char* fmt, va_list args);
void qylib_log_set_callback(qylib_log_callback_t callback);
void qylib_log_set_level(int level);
int qylib_log_get_level(void);
int qylib_log_mutex_lock(void);
int qylib_log_mutex_unlock(void);

// ---- Descriptors and device memory ----
uint32_t qy_mem_get_type(qy_mem_desc mem);
qy_mem_desc qy_mem_from_device(uint64_t device_addr, uint32_t len);
qy_mem_desc qy_mem_from_system(void* system_addr);
qy_mem_desc qy_mem_null(void);
uint32_t qy_mem_get_device_size(qy_mem_desc mem);
uint64_t qy_mem_get_device_addr(qy_mem_desc mem);
void* qy_mem_get_system_addr(qy_mem_desc mem);
void qy_mem_set_device_size(qy_mem_desc* pmem, uint32_t size);
void qy_mem_set_device_addr(qy_mem_desc* pmem, uint64_t addr);
void qy_mem_set_system_addr(qy_mem_desc* pmem, void* addr);
void qy_set_device_mem(qy_mem_desc* pmem, uint32_t size, uint64_t addr);

qy_status_t qy_malloc_neuron_device(qy_handle_t handle, qy_mem_desc* pmem, int n, int c, int h,
                                    int w);
qy_status_t qy_malloc_device_dword(qy_handle_t handle, qy_mem_desc* pmem, int count);
qy_status_t qy_malloc_device_byte(qy_handle_t handle, qy_mem_desc* pmem, uint32_t size);
qy_status_t qy_malloc_device_byte_heap(qy_handle_t handle, qy_mem_desc* pmem, int heap_id,
                                       uint32_t size);
qy_status_t qy_malloc_device_byte_heap_mask(qy_handle_t handle, qy_mem_desc* pmem, int heap_id_mask,
                                            uint32_t size);
void qy_free_device(qy_handle_t handle, qy_mem_desc mem);
qy_status_t qy_get_gmem_heap_id(qy_handle_t handle, qy_mem_desc* pmem, unsigned int* heap_id);
qy_status_t qy_get_gmem_total_heap_num(qy_handle_t handle, unsigned int* heap_num);
qy_status_t qy_get_gmem_heap_stat_byte_by_id(qy_handle_t handle, int heap_id, uint64_t* total,
                                             uint64_t* avail, uint64_t* max_avail);
qy_status_t qy_mem_unmap_device_mem(qy_handle_t handle, void* vmem, uint64_t size);
qy_status_t qy_mem_vir_to_phy(qy_handle_t handle, uint64_t vmem, uint64_t* device_mem);
qy_status_t qy_mem_invalidate_device_mem(qy_handle_t handle, qy_mem_desc* pmem);
qy_status_t qy_mem_flush_device_mem(qy_handle_t handle, qy_mem_desc* pmem);
qy_status_t qy_mem_invalidate_partial_device_mem(qy_handle_t handle, qy_mem_desc* pmem,
                                                 uint32_t offset, uint32_t len);
qy_status_t qy_mem_flush_partial_device_mem(qy_handle_t handle, qy_mem_desc* pmem, uint32_t offset,
                                            uint32_t len);
qy_status_t qy_mem_mmap_device_mem(qy_handle_t handle, qy_mem_desc* dmem, uint64_t* vmem);

qy_status_t qy_memcpy_s2d(qy_handle_t handle, qy_mem_desc dst, void* src);
qy_status_t qy_memcpy_d2s(qy_handle_t handle, void* dst, qy_mem_desc src);
qy_status_t qy_memcpy_s2d_partial_offset(qy_handle_t handle, qy_mem_desc dst, void* src,
                                         uint32_t size, uint32_t offset);
qy_status_t qy_memcpy_s2d_partial(qy_handle_t handle, qy_mem_desc dst, void* src, uint32_t size);
qy_status_t qy_memcpy_d2s_partial_offset(qy_handle_t handle, void* dst, qy_mem_desc src,
                                         uint32_t size, uint32_t offset);
qy_status_t qy_memcpy_d2s_partial(qy_handle_t handle, void* dst, qy_mem_desc src, uint32_t size);
qy_status_t qy_memcpy_c2c(void);

qy_status_t qy_memset_device_ext(qy_handle_t handle, void* value, int mode, qy_mem_desc mem);
qy_status_t qy_memset_device(qy_handle_t handle, int value, qy_mem_desc mem);
qy_status_t qy_memcpy_d2d(qy_handle_t handle, qy_mem_desc dst, int dst_offset, qy_mem_desc src,
                          int src_offset, int len);
qy_status_t qy_memcpy_d2d_byte(qy_handle_t handle, qy_mem_desc dst, size_t dst_offset,
                               qy_mem_desc src, size_t src_offset, size_t size);
qy_status_t qy_memcpy_d2d_stride(qy_handle_t handle, qy_mem_desc dst, int dst_stride,
                                 qy_mem_desc src, int src_stride, int count, int format_size);

qy_status_t qy_mem_convert_system_to_device_neuron(qy_handle_t handle, qy_mem_desc* dev_mem,
                                                   qy_mem_desc sys_mem, bool need_copy, int n,
                                                   int c, int h, int w);
qy_status_t qy_mem_convert_system_to_device_neuron_byte(qy_handle_t handle, qy_mem_desc* dev_mem,
                                                        qy_mem_desc sys_mem, bool need_copy, int n,
                                                        int c, int h, int w);
qy_status_t qy_mem_convert_system_to_device_coeff(qy_handle_t handle, qy_mem_desc* dev_mem,
                                                  qy_mem_desc sys_mem, bool need_copy,
                                                  int coeff_count);
qy_status_t qy_mem_convert_system_to_device_coeff_byte(qy_handle_t handle, qy_mem_desc* dev_mem,
                                                       qy_mem_desc sys_mem, bool need_copy,
                                                       int coeff_byte_size);

// ---- Firmware messages ----
qy_status_t qy_send_api(qy_handle_t handle, wq_api_id_t api_id, const uint8_t* api, uint32_t size);
qy_status_t qy_sync_api(qy_handle_t handle);
qy_status_t qy_thread_sync(qy_handle_t handle);
qy_status_t qy_device_sync(qy_handle_t handle);
qy_status_t qy_handle_sync(qy_handle_t handle);
qy_status_t qy_flush(qy_handle_t handle);
qy_status_t tpu_kernel_launch_sync(qy_handle_t handle, const char* func_name, const void* param,
                                   uint32_t size);

#ifdef __cplusplus
}
#endif
BACKEND_EXPORT_END

#endif  // QYLIB_H_
