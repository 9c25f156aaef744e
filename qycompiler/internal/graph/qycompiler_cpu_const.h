// A constant input bound to a CPU layer, carried with the layer's CPU
// operation and stored with its CPU subnet in the model file.
#ifndef QYCOMPILER_CPU_CONST_H_
#define QYCOMPILER_CPU_CONST_H_

#include <cstdint>
#include <string>

namespace qycompiler {

struct const_tensor_t {
  std::string name;
  uint64_t size = 0;     // bytes at data
  void* data = nullptr;  // host data
};

}  // namespace qycompiler

#endif  // QYCOMPILER_CPU_CONST_H_
