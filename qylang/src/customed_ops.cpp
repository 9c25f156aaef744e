#include <dlfcn.h>

#include <cstring>
#include <string>

#include "customed_ops_builder.h"
#include "qycompiler_if.h"
#include "qycompiler_if_shape.h"
#include "qycpu_params.h"

namespace qylang {
namespace {

// The folder of libqycompiler.so, where the install puts the host
// CPU-operator library.
std::string core_library_dir() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&create_qycompiler), &info) == 0 || info.dli_fname == nullptr)
    return "";
  const std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// The host CPU-operator library's entries, bound at first use as the core
// binds its own: from the running program, else "libqycpu.so" then
// "libhostkern.so" beside libqycompiler.so, else either on the loader's path.
void* qycpu_entry(const char* name) {
  static void* library = [] {
    void* self = dlopen(nullptr, RTLD_NOW | RTLD_GLOBAL);
    if (self != nullptr && dlsym(self, "qycpu_user_process") != nullptr) return self;
    const std::string dir = core_library_dir();
    for (const std::string& prefix : {dir, std::string()}) {
      for (const char* lib : {"libqycpu.so", "libhostkern.so"}) {
        void* h = dlopen((prefix + lib).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (h != nullptr) return h;
      }
    }
    return self;
  }();
  void* entry = library != nullptr ? dlsym(library, name) : nullptr;
  if (entry == nullptr) {
    QYLANG_FATAL("custom CPU operation: the CPU operator library entry %s is not found\n", name);
  }
  return entry;
}

template <typename F>
F entry(const char* name) {
  return reinterpret_cast<F>(qycpu_entry(name));
}

void collect_shapes(const std::vector<const Tensor*>& inputs, const std::vector<Tensor*>& outputs,
                    std::vector<std::vector<int>>& in_shapes,
                    std::vector<std::vector<int>>& out_shapes) {
  for (const Tensor* t : inputs) in_shapes.push_back(t->shape());
  for (const Tensor* t : outputs) out_shapes.push_back(t->shape());
}

}  // namespace

void CustomedOpsBuilder::pre_build() {
  QYLANG_CHECK_GE((int)this->inputs_.size(), 1);
  QYLANG_CHECK_GE((int)this->outputs_.size(), 1);
  if (param_size_ < 1 || param_size_ > static_cast<int>(sizeof(user_cpu_param_t))) {
    QYLANG_FATAL("custom CPU operation: param_size %d is not in 1..%d\n", param_size_,
                 static_cast<int>(sizeof(user_cpu_param_t)));
  }
  QYLANG_CHECK(param_);
}

namespace {

// Bytes beyond param_size stay zero, so nothing but the caller's record
// reaches the library or the layer.
user_cpu_param_t copy_record(const void* param, int param_size) {
  user_cpu_param_t record;
  memset(&record, 0, sizeof(record));
  memcpy(&record, param, static_cast<size_t>(param_size));
  return record;
}

}  // namespace

void CustomedOpsBuilder::reshape() {
  user_cpu_param_t record = copy_record(param_, param_size_);
  std::vector<std::vector<int>> in_shapes, out_shapes;
  collect_shapes(inputs_, outputs_, in_shapes, out_shapes);
  void* handle = entry<qycpu_init_t>("qycpu_init")();
  entry<qycpu_user_reshape_t>("qycpu_user_reshape")(handle, &record, in_shapes, out_shapes);
  entry<qycpu_uninit_t>("qycpu_uninit")(handle);
  outputs_[0]->reshape(out_shapes[0]);
}

void CustomedOpsBuilder::compute() {
  user_cpu_param_t record = copy_record(param_, param_size_);
  std::vector<std::vector<int>> in_shapes, out_shapes;
  collect_shapes(inputs_, outputs_, in_shapes, out_shapes);
  void* handle = entry<qycpu_init_t>("qycpu_init")();
  std::vector<float*> in_data{static_cast<float*>(inputs_[0]->get_memdata()->data())};
  std::vector<float> buffer(static_cast<size_t>(outputs_[0]->count()));
  std::vector<float*> out_data{buffer.data()};
  entry<qycpu_user_process_t>("qycpu_user_process")(handle, &record, in_data, in_shapes, out_data,
                                                    out_shapes);
  entry<qycpu_uninit_t>("qycpu_uninit")(handle);
  outputs_[0]->set_data(reinterpret_cast<const char*>(buffer.data()));
}

void CustomedOpsBuilder::build_for_npu() {
  user_cpu_param_t record = copy_record(param_, param_size_);
  std::vector<const char*> in_names, out_names;
  std::vector<const int*> in_shapes, out_shapes;
  std::vector<int> in_dims, out_dims, in_dtypes, out_dtypes;
  for (const Tensor* t : inputs_) {
    in_names.push_back(t->name().c_str());
    in_shapes.push_back(t->shape().data());
    in_dims.push_back(t->num_axes());
    in_dtypes.push_back(static_cast<int>(t->get_dtype()));
  }
  for (const Tensor* t : outputs_) {
    out_names.push_back(t->name().c_str());
    out_shapes.push_back(t->shape().data());
    out_dims.push_back(t->num_axes());
    out_dtypes.push_back(static_cast<int>(t->get_dtype()));
  }
  add_user_cpu_layer_v2(p_qycompiler, static_cast<int>(inputs_.size()), in_names.data(),
                        in_shapes.data(), in_dims.data(), in_dtypes.data(),
                        static_cast<int>(outputs_.size()), out_names.data(), out_shapes.data(),
                        out_dims.data(), out_dtypes.data(), &record, sizeof(user_cpu_param_t));
}

void customed_ops(std::vector<Tensor*> tensor_i, std::vector<Tensor*> tensor_o, void* param,
                  int param_size) {
  std::vector<const Tensor*> inputs(tensor_i.begin(), tensor_i.end());
  CustomedOpsBuilder builder(inputs, tensor_o, param, param_size);
  builder.build();
}

}  // namespace qylang
