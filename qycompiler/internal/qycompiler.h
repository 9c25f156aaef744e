// The compiler object behind the flat interface: one per compilation run,
// alive from create_qycompiler until finish_qycompiler or delete_qycompiler.
// It owns the chip description, the network driver with its graph and the
// compilation context.
#ifndef QYCOMPILER_H_
#define QYCOMPILER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace qycompiler {

class Context;
class PluginLibraries;
class TPUInfo;
class qycompiler_net;

// The banner of a compile, on standard output.
void print_qycompiler_info(const TPUInfo& chip, const std::string& net_name);

class Qycompiler {
 public:
  using ref_map_t = std::map<std::string, const void*>;

  // An unknown chip name ends the process.
  Qycompiler(const std::string& chip_name, const char* out_dir);
  ~Qycompiler();
  Qycompiler(const Qycompiler&) = delete;
  Qycompiler& operator=(const Qycompiler&) = delete;

  qycompiler_net* get_qycompiler_net() const { return m_qycompiler_net; }
  Context* get_qycompiler_context() const { return m_context; }
  const std::string& get_out_dir() const { return m_out_dir; }

  // Takes effect when the backend is set up at the first compile.
  void enable_profile(bool enable) { m_profile = enable; }
  bool profile_enabled() const { return m_profile; }
  // Records or replaces reference data of a tensor; the pointer is kept,
  // not the data.
  void set_ref_data(const char* name, const void* data);
  // The same with the reference's element count, checked against the
  // compiled tensor.
  void set_ref_data(const char* name, const void* data, int64_t elem_num);
  // Opens one "*.so" plug-in and registers its rules and TPU layers once.
  void load_plugin(const std::string& path);

  void compile(const std::string& name) { compile_multi_subnet(name, false); }
  void compile_ir(const std::string& name) { compile_multi_subnet(name, true); }
  void compile_with_compare(const ref_map_t& inputs, const ref_map_t& refs,
                            const std::string& name) {
    compile_multi_subnet_with_compare(name, false, inputs, refs);
  }
  void compile_ir_with_compare(const ref_map_t& inputs, const ref_map_t& refs,
                               const std::string& name) {
    compile_multi_subnet_with_compare(name, true, inputs, refs);
  }
  void compile_multi_subnet(const std::string& name, bool is_ir);
  void compile_multi_subnet_with_compare(const std::string& name, bool is_ir,
                                         const ref_map_t& inputs, const ref_map_t& refs);
  // The caller's references, then the registered ones it does not name.
  ref_map_t merge_ref_data(const ref_map_t& refs) const;

  // Stores every net compiled so far as one model: into the output
  // directory, or into a malloc'ed buffer that the caller takes over.
  void store_context(bool to_file);
  void* qymodel_data() const;
  uint64_t qymodel_size() const;

  // Binds the backend, the DMA control and the C model at the first compile.
  void backend_setup();
  // Releases this object's use of them; the last user ends them.
  void backend_teardown();
  bool backend_ready() const { return m_backend_ready; }

 private:
  Context* m_context = nullptr;
  qycompiler_net* m_qycompiler_net = nullptr;
  // Current chip of the process while this object lives.
  std::unique_ptr<TPUInfo> m_tpu_info;
  // The CPU-operator library's uninit entry and the handle its init gave
  // this object.
  void (*m_qycpu_uninit)(void*) = nullptr;
  void* m_qycpu_handle = nullptr;
  std::string m_out_dir;
  bool m_profile = false;
  bool m_backend_ready = false;
  // Closed when the object is destroyed, after the network that used them.
  PluginLibraries* m_plugins = nullptr;
  ref_map_t m_ref_data;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_H_
