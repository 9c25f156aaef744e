// The protocol every operator of the language runs: checks against the
// network described so far, layer emission and/or host computation by run
// mode, and the process-wide records of built tensors and reference data.
#ifndef QYLANG_IR_BUILDER_H_
#define QYLANG_IR_BUILDER_H_

#include <map>
#include <set>
#include <string>
#include <vector>

#include "fatal.h"
#include "qylang_export.h"
#include "session.h"
#include "tensor.h"

namespace qylang {

class QYLANG_API IRBuilder {
 public:
  IRBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs);

  void build();
  void pre_check();
  void post_build();

  virtual void pre_build() = 0;
  virtual void reshape() = 0;
  virtual void compute() = 0;
  virtual void build_for_npu() = 0;

  static void clear_built_tensors();
  static void clear_ref_data();
  static void set_chip_name(const std::string& chip_name) { chip_name_ = chip_name; }

  template <typename T>
  static bool vector_eq(const std::vector<T>& a, const std::vector<T>& b) {
    return a == b;
  }

  static std::set<std::string> built_ins;
  static std::set<std::string> built_outs;
  static std::map<std::string, std::vector<int>> built_tensors;
  // The element type each built tensor had: the type a checked compile reads
  // its reference data in.
  static std::map<std::string, DataType> built_dtypes;
  static std::map<std::string, std::vector<char>> ref_data;
  // Data tensors the network reads that no operator produced and constdata
  // did not fix: the inputs a checked compile must be given.
  static std::set<std::string> net_inputs;
  static std::string chip_name_;

 protected:
  // Builders are concrete locals, never deleted through this base.
  ~IRBuilder() = default;

  const std::vector<const Tensor*>& inputs_;
  std::vector<Tensor*>& outputs_;
};

}  // namespace qylang

#endif  // QYLANG_IR_BUILDER_H_
