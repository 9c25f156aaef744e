// qy::QYRef: runs one node's own CPU kernel on inputs the front end chooses
// (absent ones included, as a Merge needs), without a session or graph.
#ifndef QYNETT_FRAMEWORK_REFERENCE_H_
#define QYNETT_FRAMEWORK_REFERENCE_H_

#include <memory>
#include <string>
#include <vector>

#include "framework/tf_headers.h"

namespace qy {

// `base`, with its blocks of 1 MiB or more starting on a page (the C model
// takes such a coefficient's pages over). The blocks take the system's own
// page policy, as the C model's memories do. The blocks are `base`'s own;
// the wrapper lives as long as the process, as the tensors it allocates may.
tensorflow::Allocator* pageAligned(tensorflow::Allocator* base);

class QYRef {
 public:
  QYRef();
  virtual ~QYRef();
  QYRef(const QYRef&) = delete;
  QYRef& operator=(const QYRef&) = delete;

  tensorflow::Status init(const tensorflow::NodeDef& node);
  void addInput(const tensorflow::Tensor* t);
  // Ends the process with a line (naming the node, see fail.h) unless `t`
  // has the type the kernel takes as input i and the kernel has an input i.
  void checkInput(int i, const tensorflow::Tensor& t, const std::string& name = "") const;
  tensorflow::Tensor* addInput(tensorflow::DataType dtype, const tensorflow::TensorShape& shape);
  void addNullInput();
  tensorflow::Status run();
  tensorflow::Tensor* getOutput(int idx);
  void setOutputAttrs(tensorflow::OpKernelContext::Params* params,
                      std::vector<tensorflow::AllocatorAttributes>* attrs);
  void clear();

 private:
  std::unique_ptr<tensorflow::Device> device_;
  tensorflow::Allocator* allocator_ = nullptr;
  std::unique_ptr<tensorflow::OpKernel> kernel_;
  std::unique_ptr<tensorflow::ScopedStepContainer> step_container_;
  absl::InlinedVector<tensorflow::DataType, 4> input_types_;
  tensorflow::DeviceType device_type_;
  tensorflow::mutex mu_;
  absl::InlinedVector<tensorflow::TensorValue, 4> inputs_;
  std::vector<tensorflow::Tensor*> tensors_;
  std::unique_ptr<tensorflow::OpKernelContext::Params> params_;
  std::unique_ptr<tensorflow::OpKernelContext> ctx_;
  // Members of the current run's parameters that must outlive the context.
  std::vector<tensorflow::AllocatorAttributes> out_attrs_;
  // A Const node's value, read from its proto without a kernel (the
  // kernel would copy the node and its tensor once more).
  std::unique_ptr<tensorflow::Tensor> const_value_;
  std::unique_ptr<tensorflow::checkpoint::TensorSliceReaderCacheWrapper> slice_cache_;
};

}  // namespace qy

#endif  // QYNETT_FRAMEWORK_REFERENCE_H_
