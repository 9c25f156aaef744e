/*
 * Keeps the state of one compiler run and carries its results to disk. Files are written into a
 * stage folder, which takes the place of the earlier output once the run ends in order, while the
 * backend fills command buffers that the Context owns. A run constructs a Context, calls setup and
 * set_using_cmd_buffer, then new_neuron_net_compile for each net; that call adds a slot to the
 * per-net vectors, and the later setters write into the slot of m_cur_net_idx. The backend holds
 * raw addresses into the Context, so a process-wide owner pointer tells the destructor whether it
 * has to withdraw them.
 */
#include "qycompiler_context.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

#include "memory_manager_internal.h"
#include "qycompiler_common.h"
#include "qycompiler_context_subnet.h"
#include "qycompiler_file_name.h"
#include "qycompiler_log.h"
#include "qycompiler_net_timestep.h"
#include "qycompiler_output_stage.h"
#include "qyfunc/qyfunc.h"
#include "qymodel.h"

namespace qycompiler {

namespace {

// The C model and the backend's stored pointers are process-wide while each
// compiler object has its own context: the model is started by the first
// context that sets up and shut down by the last one, and the pointers are
// taken back only by the context that handed them over last.
int cmodel_users = 0;
const Context* backend_pointer_owner = nullptr;

// Room set aside in each command buffer, 16777216 elements; appending up to that size does not
// reallocate.
constexpr size_t kReservedWords = 0x1000000;

// Rounds up, so a partly filled group still counts: 5 items in groups of 4 give (5 + 3) / 4 = 2. b
// must not be zero.
uint64_t ceil_div_u64(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// Product of the dimensions in 64 bits: {2, 3, 4} gives 24. With dims of 0 the result is 1, the
// count of a scalar; a zero dimension makes it 0.
uint64_t elem_count(const int* shape, int dims) {
  uint64_t count = 1;
  for (int i = 0; i < dims; ++i) count *= static_cast<uint64_t>(shape[i]);
  return count;
}

// The QY7104X binding loads its lookup tables at C-model start; a backend
// that does not export them yet still gets a running C model.
void start_cmodel(const TPUInfo& chip, QYFunc* func, uint64_t size) {
  if (chip.has_cmodel() && QYFunc::get_func_ptr("load_lookup_tables") == nullptr) {
    QYLOG(2) << "the backend has no load_lookup_tables: the C model starts without lookup tables";
    func->dl_cmodel_init(0, size);
    return;
  }
  // Also taken by chips for which has_cmodel() is false, since the test above needs both
  // conditions to hold.
  func->cmodel_init(size);
}

}  // namespace

// Works out the size of a 4-dimensional neuron tensor from its store mode and fills out with the
// allocated block. The packed modes accept only 16-bit types (2N) or 8-bit types (4N), because
// their size assumes that 2 or 4 batches share one 4-byte slot.
void qycompiler_malloc_neuron_device(const TPUInfo& chip, qycompiler_mem_info* out, int n, int c,
                                     int h, int w, DATA_TYPE_T data_type, int store_mode) {
  // The cast comes first so that the whole product is 64-bit; c=2048, h=1024, w=1024 is 2^31 and
  // would already overflow an int.
  const uint64_t plane = static_cast<uint64_t>(c) * h * w;
  DeviceMemoryContext& device = DeviceMemoryContext::instance(chip);
  switch (store_mode) {
    case STORE_MODE_1N:
      device.alloc_device(out, static_cast<uint64_t>(n) * plane, data_type);
      break;
    case STORE_MODE_2N:
      QY_ASSERT(data_type == DTYPE_INT16 || data_type == DTYPE_UINT16,
                " 2N store, data_type:%d should be DTYPE_INT16:4 or DTYPE_UINT16:5", data_type);
      // Batches are stored in pairs and an odd last one takes a full pair: n=3 with a plane of 32
      // asks for 2 * 32 * 4 = 256.
      device.alloc_device(out, ceil_div_u64(n, 2) * plane * 4);
      break;
    case STORE_MODE_4N:
      QY_ASSERT(data_type == DTYPE_INT8 || data_type == DTYPE_UINT8,
                " 4N store, data_type:%d should be DTYPE_INT8:2 or DTYPE_UINT8:3", data_type);
      // The same with groups of four: n=5 with a plane of 32 needs two groups, again 2 * 32 * 4 =
      // 256.
      device.alloc_device(out, ceil_div_u64(n, 4) * plane * 4);
      break;
    default:
      QY_FATAL_NO_TRACE("wrong store mode %d", store_mode);
  }
}

namespace {

// Read whenever a stage is closed, both by store_program_output and by the Context destructor.
// While it is true a finished stage waits for keep_finished_outputs instead of replacing the
// earlier output.
bool finished_outputs_held = false;

void remove_at_exit() { remove_started_outputs(); }

// A program that ends (exit) while an output is open has not finished it:
// what it wrote goes, the earlier output stays.
void remove_open_outputs_at_exit() {
  // The initializer of a function-local static runs once, so the handler is registered a single
  // time however many contexts or program outputs are opened.
  static const bool registered = atexit(remove_at_exit) == 0;
  (void)registered;
}

}  // namespace

// Pairs with store_program_output, called with the same dir. The exit handler is in place before
// the stage exists, so an exit at any later point finds it registered.
void open_program_output(const std::string& dir) {
  remove_open_outputs_at_exit();
  open_output_stage(dir);
}

// Finishes the stage opened for dir; when staged_folder finds none, the call does nothing.
void store_program_output(const std::string& dir) {
  const std::string stage = staged_folder(dir);
  if (!stage.empty()) close_output_stage(stage, finished_outputs_held);
}

void remove_started_outputs() { discard_output_stages(); }

void hold_finished_outputs() { finished_outputs_held = true; }

// Ends the period begun by hold_finished_outputs. The flag is dropped and the waiting stages are
// committed; an output that finishes after this replaces its predecessor directly.
void keep_finished_outputs() {
  finished_outputs_held = false;
  commit_held_stages();
}

namespace {

// A file of the run in its stage; a failure ends the run with a line that
// names the file in the user's output folder (the stage is the run's own).
FILE* open_stage_file(const std::string& stage, const std::string& out, const std::string& name,
                      const char* mode) {
  FILE* f = qy_fopen_output(stage + "/" + name, mode);
  if (f == nullptr) {
    // errno is saved straight after the failed open, before building the message can overwrite it.
    const int err = errno;
    QY_FATAL_NO_TRACE("cannot write %s/%s: %s", out.c_str(), name.c_str(), std::strerror(err));
  }
  return f;
}

}  // namespace

// dir is the user's output folder and must not be null, as it is assigned to a string. Two paths
// are kept from here on: m_ctx_dir is the stage that files are really written to, m_out_dir is the
// folder named in error messages. The stage has to be open before io_info.dat can be created in
// it.
Context::Context(const char* dir) {
  remove_open_outputs_at_exit();
  m_out_dir = dir;
  m_ctx_dir = open_output_stage(dir);
  subnet_clear();
  m_io_info_file = open_stage_file(m_ctx_dir, m_out_dir, "io_info.dat", "w");
  set_dump_folder(m_ctx_dir);
}

const TPUInfo& Context::chip() const { return chip_of(chip_); }

// Releases in a fixed order: first the backend's pointers into this object, then the command node
// and device memory, then the files, and last the stage. The stage is closed after the files
// because only then is it known whether every buffered byte was written.
Context::~Context() {
  leave_dump_folder(m_ctx_dir);
  for (uint32_t* counter : m_gdma_total_id_vec) delete[] counter;
  for (uint32_t* counter : m_bdc_total_id_vec) delete[] counter;
  QYFunc* func = QYFunc::instance();
  // The node exists only after setup, so a context that never set up its backend skips this part
  // and does not lower the C-model count it never raised.
  if (m_cmd_id_node != nullptr && func != nullptr) {
    // If another context has handed its buffers over since, the backend's pointers belong to that
    // one and clearing them would cut off its compile.
    if (backend_pointer_owner == this) {
      // Another compiler object may keep the backend alive: it must not
      // write through pointers into this context.
      func->dl_set_cmd_buffer_ptr(nullptr, nullptr);
      func->dl_set_total_id_ptr(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
      func->dl_set_cmd_len_ptr(nullptr, nullptr);
      // Profiling stops before the profile files are closed further down, so the backend is not
      // left with a closed file.
      if (m_enable_profile) func->dl_enable_profile(false, nullptr);
      backend_pointer_owner = nullptr;
    }
    func->dl_destroy_cmd_id_node(m_cmd_id_node);
    m_cmd_id_node = nullptr;
    QYLOG(4) << "The size of m_device_mem_vec is " << m_device_mem_vec.size();
    // Returns the blocks recorded by qycompiler_get_device_neuron and qycompiler_get_device_coeff,
    // before the C model may be shut down below.
    for (const qycompiler_mem_info& mem : m_device_mem_vec)
      DeviceMemoryContext::instance().free_device(&mem);
    if (cmodel_users > 0 && --cmodel_users == 0) func->cmodel_deinit();
  }
  subnet_clear();
  // A file whose last write or close fails (a full disk, a file-size limit)
  // fails the run: the earlier output stays.
  std::string failed;
  const auto close_output = [&](FILE* file, const char* name) {
    if (file == nullptr) return;
    // The error flag is read before fclose, since the stream may not be touched afterwards. An
    // earlier failed write is reported as EIO because errno no longer belongs to it; otherwise
    // errno comes from fclose itself. Only the first failing file is remembered, but the rest are
    // still closed.
    const bool bad = ferror(file) != 0;
    if ((fclose(file) != 0 || bad) && failed.empty())
      failed = m_out_dir + "/" + name + ": " + std::strerror(bad ? EIO : errno);
  };
  if (m_readable_ir_file_opened) close_output(m_readable_ir_file, "readable_ir_file.dat");
  close_output(m_io_info_file, "io_info.dat");
  if (m_ref_data_opened) {
    close_output(m_input_ref_file, "input_ref_data.dat");
    close_output(m_output_ref_file, "output_ref_data.dat");
  }
  // Profile files hold buffered lines until they are closed.
  for (FILE* file : m_fp_profile_vec) close_output(file, "a profile file");
  if (m_ctx_dir.empty()) return;
  // Checked ahead of the write errors: when the output is to be dropped anyway, a failed write
  // does not end the run.
  if (m_drop_output) {
    discard_output_stage(m_ctx_dir);
    return;
  }
  if (!failed.empty()) QY_FATAL_NO_TRACE("cannot write %s", failed.c_str());
  // Ended in order: what it wrote replaces the earlier output, unless the
  // program holds it until its own later steps have succeeded.
  close_output_stage(m_ctx_dir, finished_outputs_held);
}

// ---------------------------------------------------------------- backend

void Context::setup() {
  QYFunc* func = QYFunc::instance();
  QY_ASSERT(func != nullptr, "the backend is not bound");
  // Only the step from 0 to 1 starts the C model, with the memory size of this context's chip;
  // later contexts just raise the count that their destructors lower again.
  if (cmodel_users++ == 0)
    start_cmodel(chip(), func, DeviceMemoryContext::instance(chip()).mem_size_);
  // The node must exist before reset_cmd_id_node uses it, and being non-null it also tells the
  // destructor that setup has run.
  m_cmd_id_node = func->dl_create_cmd_id_node();
  reset_cmd_id_node();
  set_command_issue_flag(true);
}

// Empties the buffers together with the per-net start offsets, which would otherwise point into
// discarded commands. It therefore belongs before the first net, not between nets. The backend
// receives the addresses of the buffer members themselves, so they must stay valid until the
// destructor withdraws them.
void Context::set_using_cmd_buffer() {
  m_binary_gdma.clear();
  m_binary_bdc.clear();
  m_binary_ir.clear();
  m_gdma_start_vec.clear();
  m_bdc_start_vec.clear();
  m_ir_start_vec.clear();
  m_binary_gdma.reserve(kReservedWords);
  m_binary_bdc.reserve(kReservedWords);
  m_binary_ir.reserve(kReservedWords);
  QYFunc::instance()->dl_set_cmd_buffer_ptr(&m_binary_gdma, &m_binary_bdc);
  backend_pointer_owner = this;
}

// Switches command storing, the atomic C model and its asserts as a group. setup and each new net
// turn them on, so a net does not inherit an off state left by the one before it.
void Context::set_command_issue_flag(bool flag) {
  m_command_issue_flag = flag;
  QYFunc* func = QYFunc::instance();
  if (flag) {
    func->dl_allow_store_cmd();
    func->dl_use_atomic_cmodel();
    func->dl_allow_atomic_cmodel_assert();
    func->dl_set_engine_order_check(true);
  } else {
    func->dl_forbid_store_cmd();
    func->dl_forbid_atomic_cmodel();
    func->dl_forbid_atomic_cmodel_assert();
  }
}

void Context::reset_cmd_id_node() { QYFunc::instance()->dl_reset_cmd_id(m_cmd_id_node); }

// ---------------------------------------------------------------- net slots

void Context::new_neuron_net_compile(const std::string& name) {
  // The index is the old count: the second net finds m_net_num at 1, gets index 1 and leaves the
  // count at 2. Every per-net vector below must gain its entry in this call, or the later lookups
  // by m_cur_net_idx miss their slot.
  m_cur_net_idx = m_net_num;
  m_net_num += 1;
  m_net_names.push_back(name);
  set_command_issue_flag(true);
  reset_cmd_id_node();

  // The counters are separate heap arrays, so their addresses hold while the outer vector grows;
  // the destructor deletes them.
  m_gdma_total_id_vec.push_back(new uint32_t[1]{0});
  m_bdc_total_id_vec.push_back(new uint32_t[1]{0});
  m_gdma_group_id_vec.push_back({0});
  m_bdc_group_id_vec.push_back({0});
  m_cmdid_groupnum_vec.push_back(1);
  QYFunc* func = QYFunc::instance();
  const size_t i = static_cast<size_t>(m_cur_net_idx);
  // Addresses of vector elements are taken only after the new entries are in place, as growing a
  // vector can move its elements. Handing them over again for each net replaces the earlier ones.
  func->dl_set_total_id_ptr(m_gdma_total_id_vec[i], m_bdc_total_id_vec[i], m_cmd_id_node,
                            &m_gdma_group_id_vec[i], &m_bdc_group_id_vec[i],
                            &m_cmdid_groupnum_vec[i]);
  m_gdma_cmd_len_vec.emplace_back();
  m_bdc_cmd_len_vec.emplace_back();
  func->dl_set_cmd_len_ptr(&m_gdma_cmd_len_vec[i], &m_bdc_cmd_len_vec[i]);
  // Another compiler object may have handed its buffers over since this
  // one's set-up: commands of this net go into this context's buffers.
  func->dl_set_cmd_buffer_ptr(&m_binary_gdma, &m_binary_bdc);
  backend_pointer_owner = this;

  m_cur_subnet_num_vec.push_back(0);
  m_subnet_info_vec.resize(m_net_num);
  // Nets share one set of buffers, and the current size marks where this net begins: if the first
  // net left 100 elements, the second starts at 100.
  m_gdma_start_vec.push_back(static_cast<uint32_t>(m_binary_gdma.size()));
  m_bdc_start_vec.push_back(static_cast<uint32_t>(m_binary_bdc.size()));
  m_ir_start_vec.push_back(static_cast<uint32_t>(m_binary_ir.size()));
  m_cur_net_ir_len_vec.resize(m_net_num);
  m_cur_net_ir_len_vec[i] = 0;
  m_stage_param_vec.resize(m_net_num);
  m_input_blob_vec.emplace_back();
  m_output_blob_vec.emplace_back();
  m_input_pad_vec.emplace_back();

  if (m_enable_profile) {
    FILE* file = open_stage_file(m_ctx_dir, m_out_dir,
                                 "net_" + std::to_string(m_cur_net_idx) + ".profile", "w+");
    m_fp_profile_vec.push_back(file);
    func->dl_enable_profile(m_enable_profile, file);
    func->dl_set_fw_profile(m_enable_profile, file);
  } else {
    // One entry per net keeps the files indexed by net index.
    m_fp_profile_vec.push_back(nullptr);
  }
}

// ---------------------------------------------------------------- device memory

void Context::qycompiler_get_device_neuron(qycompiler_mem_info* out, int n, int c, int h, int w,
                                           DATA_TYPE_T dtype, int store_mode) {
  // A zero or negative dimension is refused here, before the sizes are converted to unsigned
  // 64-bit values.
  QY_ASSERT((n) > (0), "n=%d vs 0=%d", n, 0);
  QY_ASSERT((c) > (0), "c=%d vs 0=%d", c, 0);
  QY_ASSERT((h) > (0), "h=%d vs 0=%d", h, 0);
  QY_ASSERT((w) > (0), "w=%d vs 0=%d", w, 0);
  qycompiler_malloc_neuron_device(chip(), out, n, c, h, w, dtype, store_mode);
  device_mem_info info;
  info.mem_type = 0;
  info.n = n;
  info.c = c;
  info.h = h;
  info.w = w;
  info.stmode = store_mode;
  info.addr = out->address;
  info.size = out->size;
  info.dtype = dtype;
  // The description and the block are pushed together, here and for coefficients, so equal indexes
  // in the two vectors refer to the same allocation. mem_type is 0 for neurons and 1 for
  // coefficients.
  m_device_mem_info_vec.push_back(info);
  m_device_mem_vec.push_back(*out);
  QYLOG(4) << "  alloc device mem addr=0x" << std::hex << out->address << std::dec
           << " size=" << out->size;
}

void Context::qycompiler_get_device_coeff(qycompiler_mem_info* out, int count, DATA_TYPE_T dtype) {
  DeviceMemoryContext::instance(chip()).alloc_device(out, static_cast<uint64_t>(count), dtype);
  device_mem_info info;
  info.mem_type = 1;
  info.count = count;
  info.addr = out->address;
  info.size = out->size;
  info.dtype = dtype;
  m_device_mem_info_vec.push_back(info);
  m_device_mem_vec.push_back(*out);
  QYLOG(4) << "alloc coeff mem addr=0x" << std::hex << out->address << std::dec
           << " size=" << out->size;
}

// Neuron records are skipped. Each coefficient element counts as 4 whatever its dtype, so records
// of 10 and 6 elements give 64.
uint64_t Context::get_coeff_size() const {
  uint64_t size = 0;
  for (const device_mem_info& info : m_device_mem_info_vec) {
    if (info.mem_type == 1) size += 4ull * static_cast<uint64_t>(info.count);
  }
  return size;
}

void Context::set_device_mem_index_vector() {
  // Stores the number of records so far as a boundary: after 5 allocations it pushes 5, the index
  // that the next allocation will get.
  m_device_mem_index_vec.push_back(static_cast<uint32_t>(m_device_mem_info_vec.size()));
}

// ---------------------------------------------------------------- inputs and outputs

namespace {

// Replaces the names of a net that already has an entry and appends them otherwise. Appending
// lands in the right slot only when idx equals the current size, so each net has to set its names
// in net order.
void set_current(std::vector<std::vector<std::string>>& per_net, int idx,
                 const std::vector<std::string>& names) {
  if (static_cast<size_t>(idx) < per_net.size()) {
    per_net[idx] = names;
  } else {
    per_net.push_back(names);
  }
}

}  // namespace

void Context::set_input_tensor(const std::vector<std::string>& names) {
  set_current(m_input_names_vec, m_cur_net_idx, names);
}

void Context::set_output_tensor(const std::vector<std::string>& names) {
  set_current(m_output_names_vec, m_cur_net_idx, names);
}

// Needs the slot made by new_neuron_net_compile. Block and pad go under the same name in two
// containers and must be kept in step.
void Context::insert_input_blob(const std::string& name, qycompiler_mem_info mem, uint32_t pad) {
  QYLOG(4) << "insert input tensor " << name;
  m_input_blob_vec[m_cur_net_idx].insert({name, mem});
  m_input_pad_vec[m_cur_net_idx].insert({name, pad});
}

void Context::insert_output_blob(const std::string& name, qycompiler_mem_info mem) {
  QYLOG(4) << "insert output tensor " << name;
  m_output_blob_vec[m_cur_net_idx].insert({name, mem});
}

void Context::reset_output_blob() { m_output_blob_vec[m_cur_net_idx].clear(); }

void Context::set_io_tensor_param(int n_dynamic, int h_w_dynamic,
                                  const std::vector<tensor_max_shape>& in_shapes,
                                  const std::vector<tensor_max_shape>& out_shapes,
                                  const std::vector<DATA_TYPE_T>& in_dtypes,
                                  const std::vector<DATA_TYPE_T>& out_dtypes,
                                  const std::vector<int>& in_stmodes,
                                  const std::vector<int>& out_stmodes) {
  m_n_dynamic_vec.push_back(n_dynamic);
  m_h_w_dynamic_vec.push_back(h_w_dynamic);
  m_input_dtype_vec.push_back(in_dtypes);
  m_output_dtype_vec.push_back(out_dtypes);
  m_input_stmode_vec.push_back(in_stmodes);
  m_output_stmode_vec.push_back(out_stmodes);
  m_input_shapes.push_back(in_shapes);
  m_output_shapes.push_back(out_shapes);
  // The shape lists grow with each call until reset_net_shape_param clears them, and a copy of the
  // whole list so far is stored: the first call stores one shape set, a second call without a
  // reset stores two.
  m_input_shapes_vec.push_back(m_input_shapes);
  m_output_shapes_vec.push_back(m_output_shapes);
}

void Context::reset_net_shape_param() {
  m_input_shapes.clear();
  m_output_shapes.clear();
}

void Context::set_stage_param(const stage_param& param) {
  QYLOG(3) << "set_stage param cur_net_idx = " << m_cur_net_idx;
  m_stage_param_vec[m_cur_net_idx].push_back(param);
}

// ---------------------------------------------------------------- names and scales

void Context::set_net_inout_layer_scale(const char* net_name, const char* layer_name,
                                        const char* tensor_name, float scale) {
  QYLOG(3) << "Context: set inout scale <net_name=" << net_name << ", layer_name=" << layer_name
           << ", tensor_name=" << tensor_name << ", scale=" << scale << ">";
  // The first scale of a tensor stays, and a later one is only logged. When the scale is new, the
  // layer name is written as well, even over one that set_tensor_layer_name stored earlier.
  auto it = m_tensor_scale.find(tensor_name);
  if (it != m_tensor_scale.end()) {
    QYLOG(3) << "net_name=" << net_name << ", tensor_name=" << tensor_name
             << ", scale has existed! old scale=" << it->second << ", new scale=" << scale;
    return;
  }
  m_tensor_scale[tensor_name] = scale;
  m_tensor_layer_name[tensor_name] = layer_name;
}

void Context::set_tensor_layer_name(const char* layer_name, const char* tensor_name) {
  QYLOG(3) << "Context: set_tensor_layer_name <layer_name=" << layer_name
           << ", tensor_name=" << tensor_name << ">";
  auto it = m_tensor_layer_name.find(tensor_name);
  if (it != m_tensor_layer_name.end()) {
    QYLOG(3) << "tensor_name=" << tensor_name
             << ", tensor name has existed! old layer_name=" << it->second
             << ", new layer_name=" << layer_name;
    return;
  }
  m_tensor_layer_name[tensor_name] = layer_name;
}

// ---------------------------------------------------------------- files

void Context::dump_ref_data_enable() {
  // A second call must not reopen the files, as mode "wb" would empty what has been written.
  if (m_ref_data_opened) return;
  m_input_ref_file = open_stage_file(m_ctx_dir, m_out_dir, "input_ref_data.dat", "wb");
  m_output_ref_file = open_stage_file(m_ctx_dir, m_out_dir, "output_ref_data.dat", "wb");
  m_ref_data_opened = true;
}

// Appends a text record of four lines, for example "input:", "data", "[ 1 3 224 224 ]" and the
// number of the dtype.
void Context::dump_io_info(const char* name, const int* shape, int dims, DATA_TYPE_T dtype,
                           bool is_input) {
  FILE* f = m_io_info_file;
  fprintf(f, "%s\n", is_input ? "input:" : "output:");
  fprintf(f, "%s\n", name);
  fprintf(f, "[ ");
  for (int i = 0; i < dims; ++i) fprintf(f, "%d ", shape[i]);
  fprintf(f, "]\n");
  fprintf(f, "%d\n", static_cast<int>(dtype));
}

void Context::dump_io_data(const char* name, const void* data, const int* shape, int dims,
                           DATA_TYPE_T dtype, bool is_input) {
  dump_io_info(name, shape, dims, dtype, is_input);
  // Data is written only while the reference files are open; compiles with
  // result check open them before the driver passes any.
  if (data == nullptr || !m_ref_data_opened) return;
  FILE* f = is_input ? m_input_ref_file : m_output_ref_file;
  // The data is appended as raw bytes without a header; shape and dtype are found only in
  // io_info.dat. A {2, 3} tensor of a 4-byte type adds 24 bytes.
  const uint64_t bytes = elem_count(shape, dims) * static_cast<uint64_t>(get_type_len(dtype));
  fwrite(data, 1, bytes, f);
}

void Context::dump_ref_data_by_name(const char* name, const void* data, const int* shape, int dims,
                                    DATA_TYPE_T dtype) {
  if (data == nullptr) return;
  const std::string dir = m_ctx_dir + "/Tensor/";
  // A link planted in place of the folder is replaced, never followed.
  struct stat st;
  // Spelled without the trailing slash because lstat would follow a link given with one and never
  // report it as a link.
  const std::string folder = m_ctx_dir + "/Tensor";
  if (lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(folder.c_str());
  // The result is not checked: the folder normally exists from the second tensor on, and a real
  // failure shows up when the file is opened.
  mkdir(dir.c_str(), 0777);
  std::string file_name(name);
  qy_file_name::make_legal(file_name);
  const std::string path = dir + file_name;
  std::ostringstream out;
  const uint64_t count = elem_count(shape, dims);
  for (uint64_t i = 0; i < count; ++i) {
    switch (dtype) {
      case DTYPE_FP32:
        out << static_cast<const float*>(data)[i] << "\n";
        break;
      case DTYPE_INT8:
        // Widened to int, as an 8-bit value would be streamed as a character: 65 would come out as
        // "A".
        out << static_cast<int>(static_cast<const int8_t*>(data)[i]) << "\n";
        break;
      case DTYPE_UINT8:
        out << static_cast<unsigned>(static_cast<const uint8_t*>(data)[i]) << "\n";
        break;
      case DTYPE_INT16:
        out << static_cast<const int16_t*>(data)[i] << "\n";
        break;
      case DTYPE_UINT16:
        out << static_cast<const uint16_t*>(data)[i] << "\n";
        break;
      default:
        // A break would leave only the switch, so moving i to the end is what stops the loop.
        i = count;  // other element types leave the file empty
    }
  }
  FILE* f = open_stage_file(m_ctx_dir, m_out_dir, "Tensor/" + file_name, "w");
  const std::string text = out.str();
  const bool written = fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose stands first in the condition so that the file is closed even after a short write.
  if ((fclose(f) != 0 || !written) && path.compare(0, m_ctx_dir.size(), m_ctx_dir) == 0) {
    // Swaps the stage prefix for the user's folder, so the message names the path where the file
    // would have ended up.
    const std::string shown = m_out_dir + path.substr(m_ctx_dir.size());
    QY_FATAL_NO_TRACE("cannot write %s: %s", shown.c_str(), std::strerror(errno));
  }
}

// Opened on first use, so a run that never asks for it leaves no such file. The context keeps
// ownership and closes it in the destructor; callers must not.
FILE* Context::get_readable_ir_file() {
  if (!m_readable_ir_file_opened) {
    m_readable_ir_file = open_stage_file(m_ctx_dir, m_out_dir, "readable_ir_file.dat", "w");
    m_readable_ir_file_opened = true;
  }
  return m_readable_ir_file;
}

// ---------------------------------------------------------------- profiling

FILE* Context::get_fp_profile() const {
  // Returns null when profiling is off or the current net has no entry, and the other profile
  // functions rely on this to do nothing.
  if (!m_enable_profile || static_cast<size_t>(m_cur_net_idx) >= m_fp_profile_vec.size())
    return nullptr;
  return m_fp_profile_vec[m_cur_net_idx];
}

void Context::set_profile_start() {
  FILE* f = get_fp_profile();
  if (f == nullptr) return;
  // 24 is the length of the text including its newline, without the terminating zero.
  fwrite("...Start Profile Log...\n", 1, 24, f);
}

void Context::profile_log(const char* fmt, ...) {
  FILE* f = get_fp_profile();
  if (f == nullptr) return;
  va_list ap;
  va_start(ap, fmt);
  vfprintf(f, fmt, ap);
  va_end(ap);
}

void Context::profile_log_tensor(GraphEdge* tensor, NetTimeStep* ts, int time_step, bool is_in) {
  // Leaves before any address lookup or string building when there is no profile file to write to.
  if (get_fp_profile() == nullptr) return;
  const tensor_param& p = tensor->param;
  std::string shape = "[";
  // Joins the dimensions with "x", so {1, 3, 224, 224} becomes "[1x3x224x224]"; at most 64
  // dimensions are read.
  for (int i = 0; i < p.dims && i < 64; ++i) {
    if (i > 0) shape += "x";
    shape += std::to_string(p.shape[i]);
  }
  shape += "]";
  long long gaddr = 0;
  uint64_t gsize = 0;
  int loffset = 0, nslice = 0, hslice = 0, l2addr = 0;
  // Tensors of any other kind are still logged, with address, size, offsets and slices left at 0.
  // Without a time step only the two buffer positions stay 0.
  if (tensor->is_coeff() || tensor->is_neuron()) {
    gaddr = static_cast<long long>(tensor->get_globalmem_addr(&gsize));
    if (ts != nullptr) {
      loffset = ts->get_mem_buffer_offset(tensor->get_id(), time_step);
      l2addr = ts->get_l2_buffer_locate(tensor->get_id(), time_step).first;
    }
    nslice = p.n_slice;
    hslice = p.h_slice;
  }
  profile_log(
      "[qyprofile] tensor_id=%d is_in=%d shape=%s dtype=%d is_const=%d gaddr=%lld gsize=%d "
      "loffset=%d nslice=%d hslice=%d l2addr=%d\n",
      tensor->get_id(), is_in ? 1 : 0, shape.c_str(), static_cast<int>(p.data_type),
      static_cast<int>(p.const_flag), gaddr, static_cast<int>(gsize), loffset, nslice, hslice,
      l2addr);
}

}  // namespace qycompiler
