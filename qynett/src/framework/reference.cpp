/*
 * Computes the reference values of one TensorFlow node at a time by running its kernel on an
 * in-process CPU device. For a node, init builds the kernel, addInput appends the inputs in the
 * kernel's order, run computes and getOutput hands out a result; clear then drops that node's
 * state while the device stays for the next. A Const node takes a shorter path: init builds its
 * tensor directly, and run and getOutput see const_value_ and leave the kernel out. Kernel errors
 * come back as a Status, whereas malformed nodes and inputs are refused through QYTF_FAIL with a
 * message.
 */
#include "framework/reference.h"

#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>

#include "framework/fail.h"
#include "framework/graph_contents.h"

namespace qy {

namespace {

// Changes only the alignment asked of the wrapped allocator; everything else, freeing included,
// goes to that allocator as it is, so blocks are released where they were taken.
class PageAligned : public tensorflow::AllocatorWrapper {
 public:
  using tensorflow::AllocatorWrapper::AllocatorWrapper;
  void* AllocateRaw(size_t alignment, size_t num_bytes) override {
    return wrapped()->AllocateRaw(aligned(alignment, num_bytes), num_bytes);
  }
  void* AllocateRaw(size_t alignment, size_t num_bytes,
                    const tensorflow::AllocationAttributes& attr) override {
    return wrapped()->AllocateRaw(aligned(alignment, num_bytes), num_bytes, attr);
  }

 private:
  // A block of 1 MiB or more starts on a page: the C model can then take
  // its pages over where the core holds it as a coefficient (QYOp::lendValues,
  // QYOp::lentBuffer).
  static size_t aligned(size_t alignment, size_t num_bytes) {
    // With 4096-byte pages, a request of 2 MiB at alignment 64 is raised to 4096, while one of
    // 1000 bytes keeps 64. An alignment already at or above the page size is kept, since lowering
    // it would break the caller's demand.
    constexpr size_t kPagesMoved = size_t(1) << 20;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return num_bytes >= kPagesMoved && alignment < page ? page : alignment;
  }
};

// Assigns element by element rather than copying bytes, because tstring and ResourceHandle
// elements own memory that a byte copy would share between two owners. Both tensors must hold type
// T and the same number of elements.
template <typename T>
void copyElements(const tensorflow::Tensor& src, tensorflow::Tensor* dst) {
  auto vals = src.flat<T>();
  auto flat = dst->flat<T>();
  CHECK_EQ(flat.size(), vals.size()) << "flat.size() == vals.size()";
  for (int64_t i = 0; i < flat.size(); ++i) flat(i) = vals(i);
}

}  // namespace

// Gives one wrapper per base allocator, made on first request. Map and wrappers are never freed: a
// tensor's buffer keeps a pointer to its allocator and calls it when released, which may be as
// late as program exit.
tensorflow::Allocator* pageAligned(tensorflow::Allocator* base) {
  static std::mutex lock;
  static auto* wrappers = new std::map<tensorflow::Allocator*, tensorflow::Allocator*>;
  std::lock_guard<std::mutex> hold(lock);
  // A reference into the map, so the assignment below also stores the new wrapper for later calls.
  tensorflow::Allocator*& wrapper = (*wrappers)[base];
  if (wrapper == nullptr) wrapper = new PageAligned(base);
  return wrapper;
}

QYRef::QYRef() : device_type_(tensorflow::DEVICE_CPU) {
  tensorflow::SessionOptions options;
  // One intra-op and one inter-op thread: reference values do not depend on
  // the machine's CPU count.
  options.config.set_intra_op_parallelism_threads(1);
  options.config.set_inter_op_parallelism_threads(1);
  device_ = tensorflow::DeviceFactory::NewDevice("CPU", options, "/job:a/replica:0/task:0");
  CHECK(device_.get()) << "Could not create CPU device";
  // The allocator belongs to the device, so the tensors made with it must be gone before device_
  // is.
  allocator_ = device_->GetAllocator(tensorflow::AllocatorAttributes());
}

// Frees the input tensors and the context while the device and its allocator still exist; members
// are destroyed only after this body.
QYRef::~QYRef() { clear(); }

// Leaves either const_value_ or kernel_ with its input_types_ ready for the calls that follow.
// Inputs of an earlier node are not dropped here, so clear must come between two nodes; otherwise
// new inputs would be matched against the wrong positions.
tensorflow::Status QYRef::init(const tensorflow::NodeDef& node) {
  // A Const node's output is its "value" read as TensorFlow's Const kernel
  // reads it. What that kernel would refuse is refused here, naming what
  // is wrong (the kernel's own message holds the whole tensor, which may be
  // megabytes).
  if (node.op() == "Const") {
    const auto value = node.attr().find("value");
    const auto dtype = node.attr().find("dtype");
    if (value == node.attr().end() || value->second.value_case() != tensorflow::AttrValue::kTensor)
      QYTF_FAIL() << "a Const node without a tensor attribute \"value\"";
    if (dtype == node.attr().end() || dtype->second.value_case() != tensorflow::AttrValue::kType)
      QYTF_FAIL() << "a Const node without a type attribute \"dtype\"";
    const tensorflow::TensorProto& proto = value->second.tensor();
    if (proto.dtype() != dtype->second.type())
      QYTF_FAIL() << "the value of the Const node is of type "
                  << tensorflow::DataTypeString(proto.dtype()) << " where its \"dtype\" is "
                  << tensorflow::DataTypeString(dtype->second.type());
    // Tested first because building a TensorShape from an invalid proto aborts the process instead
    // of returning an error.
    const tensorflow::Status shape = tensorflow::TensorShape::IsValidShape(proto.tensor_shape());
    if (!shape.ok())
      QYTF_FAIL() << "the value of the Const node has no valid shape: " << shape.message();
    const tensorflow::TensorShape dims(proto.tensor_shape());
    const uint64_t elements = static_cast<uint64_t>(dims.num_elements());
    const uint64_t size = static_cast<uint64_t>(tensorflow::DataTypeSize(proto.dtype()));
    // The value is built before any layer: its bytes must fit the machine.
    const uint64_t memory = static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) *
                            static_cast<uint64_t>(sysconf(_SC_PAGE_SIZE));
    // Divides instead of multiplying, so a huge element count cannot wrap around: with 16 GiB of
    // memory and 4-byte floats the limit is 4294967296 elements. Once passed, elements * size
    // below cannot overflow either. Types without a fixed size, such as strings, have size 0 and
    // skip the test.
    if (size > 0 && elements > memory / size)
      QYTF_FAIL() << "the value of the Const node, " << elements << " elements of "
                  << tensorflow::DataTypeString(proto.dtype()) << " " << dims.DebugString()
                  << ", needs more than the machine's " << memory << " bytes of memory";
    // A large content may have been left in the graph's file.
    uint64_t content = 0;
    const bool in_file = fileContentSize(proto, &content);
    if (!in_file) content = static_cast<uint64_t>(proto.tensor_content().size());
    // A float value of shape [2,3] needs 6 * 4 = 24 bytes. Zero content is let through, since a
    // proto may carry its values in the typed fields instead, which FromProto reads.
    if (content != 0 && size > 0 && content != elements * size)
      QYTF_FAIL() << "the value of the Const node holds " << content << " bytes where its shape "
                  << dims.DebugString() << " of " << tensorflow::DataTypeString(proto.dtype())
                  << " needs " << elements * size;
    auto t = std::make_unique<tensorflow::Tensor>();
    if (in_file) {
      // Its bytes as they are, as TensorFlow reads a plain type's content.
      *t = tensorflow::Tensor(pageAligned(allocator_), proto.dtype(), dims);
      readFileContent(proto, t->data(), content);
    } else if (!t->FromProto(pageAligned(allocator_), proto))
      QYTF_FAIL() << "the value of the Const node (" << tensorflow::DataTypeString(proto.dtype())
                  << " " << dims.DebugString() << ") cannot be read: its elements do not fit "
                  << "its shape";
    // From here on const_value_ marks the node as done. With input_types_ empty, any input added
    // to it is refused as one too many.
    const_value_ = std::move(t);
    input_types_.clear();
    return tensorflow::Status();
  }
  // A node written without its default attributes gets them, as a graph
  // does when TensorFlow imports it (the kernel needs every attribute).
  tensorflow::NodeDef full = node;
  const tensorflow::OpDef* op_def = nullptr;
  // An op type the registry does not know is passed on unchanged, and the kernel creation below
  // reports it in its status.
  if (tensorflow::OpRegistry::Global()->LookUpOpDef(full.op(), &op_def).ok()) {
    tensorflow::AddDefaultsToNodeDef(*op_def, &full);
  }
  tensorflow::Status status;
  kernel_ = tensorflow::CreateOpKernel(device_type_, device_.get(), allocator_, full, 808, &status);
  // On failure kernel_ is null and the returned status tells why; the caller must look at it
  // before adding inputs.
  if (kernel_) {
    input_types_.assign(kernel_->input_types().begin(), kernel_->input_types().end());
  }
  return status;
}

// Inputs are matched by position: the size of inputs_ is the index of the one being added, so they
// must come in the node's order. A null tensor still takes up its position.
void QYRef::addInput(const tensorflow::Tensor* t) {
  if (t == nullptr) {
    addNullInput();
    return;
  }
  // An input the kernel only reads shares the tensor's buffer (a kernel
  // writes into an input only when it holds the buffer's one reference);
  // a reference input, which a kernel may assign, gets a copy.
  checkInput(static_cast<int>(inputs_.size()), *t);
  const tensorflow::DataType expected = input_types_[inputs_.size()];
  const tensorflow::DataType d = t->dtype();
  const bool plain =
      d == tensorflow::DT_FLOAT || d == tensorflow::DT_DOUBLE || d == tensorflow::DT_INT32 ||
      d == tensorflow::DT_UINT8 || d == tensorflow::DT_INT64 || d == tensorflow::DT_BOOL ||
      d == tensorflow::DT_INT8 || d == tensorflow::DT_INT16 || d == tensorflow::DT_UINT16;
  // Strings, resource handles and tensors whose buffer is not aligned as TensorFlow wants also go
  // to the copying switch below.
  if (plain && !tensorflow::IsRefType(expected) && t->IsAligned()) {
    // A new Tensor object over the same buffer: clear deletes the object, and the buffer lives on
    // as long as the caller's tensor holds it.
    auto* shared = new tensorflow::Tensor(*t);
    tensors_.push_back(shared);
    inputs_.push_back({nullptr, shared});
    return;
  }
  switch (t->dtype()) {
    case tensorflow::DT_FLOAT:
      copyElements<float>(*t, addInput(t->dtype(), t->shape()));
      break;
    case tensorflow::DT_DOUBLE:
      copyElements<double>(*t, addInput(t->dtype(), t->shape()));
      break;
    case tensorflow::DT_INT32:
      copyElements<int32_t>(*t, addInput(t->dtype(), t->shape()));
      break;
    case tensorflow::DT_UINT8:
      copyElements<uint8_t>(*t, addInput(t->dtype(), t->shape()));
      break;
    case tensorflow::DT_INT8:
      copyElements<int8_t>(*t, addInput(t->dtype(), t->shape()));
      break;
    case tensorflow::DT_INT16:
      copyElements<int16_t>(*t, addInput(t->dtype(), t->shape()));
      break;
    case tensorflow::DT_UINT16:
      copyElements<uint16_t>(*t, addInput(t->dtype(), t->shape()));
      break;
    case tensorflow::DT_STRING:
      copyElements<tensorflow::tstring>(*t, addInput(t->dtype(), t->shape()));
      break;
    case tensorflow::DT_INT64:
      copyElements<int64_t>(*t, addInput(t->dtype(), t->shape()));
      break;
    case tensorflow::DT_BOOL:
      copyElements<bool>(*t, addInput(t->dtype(), t->shape()));
      break;
    case tensorflow::DT_RESOURCE:
      copyElements<tensorflow::ResourceHandle>(*t, addInput(t->dtype(), t->shape()));
      break;
    default:
      QYTF_FAIL() << "input " << inputs_.size() << " is a "
                  << tensorflow::DataTypeString(t->dtype())
                  << " tensor, a type the front end does not read";
  }
}

void QYRef::checkInput(int i, const tensorflow::Tensor& t, const std::string& name) const {
  const std::string which = "input " + std::to_string(i) + (name.empty() ? "" : " (" + name + ")");
  if (i >= static_cast<int>(input_types_.size()))
    QYTF_FAIL() << which << ": the node's kernel takes " << input_types_.size() << " inputs";
  // BaseType strips the reference mark, so an input declared as a float reference accepts a plain
  // float tensor.
  const tensorflow::DataType expected = tensorflow::BaseType(input_types_[i]);
  if (t.dtype() != expected)
    QYTF_FAIL() << which << " is a " << tensorflow::DataTypeString(t.dtype())
                << " tensor where the node's kernel takes " << tensorflow::DataTypeString(expected);
}

// Returns a tensor whose elements are not yet set; the caller fills it before run. It stays owned
// by tensors_ and is valid until clear. A wrong count or type fails a CHECK here, which ends the
// process, unlike the refusals of checkInput.
tensorflow::Tensor* QYRef::addInput(tensorflow::DataType dtype,
                                    const tensorflow::TensorShape& shape) {
  CHECK(input_types_.size() > inputs_.size()) << "";
  auto* t = new tensorflow::Tensor(allocator_, dtype, shape);
  tensors_.push_back(t);
  const tensorflow::DataType expected = input_types_[inputs_.size()];
  if (tensorflow::IsRefType(expected)) {
    CHECK(tensorflow::RemoveRefType(input_types_[inputs_.size()]) == dtype) << "";
    // The non-null mutex is what tells the kernel context that this input is a reference.
    inputs_.push_back({&mu_, t});
  } else {
    CHECK(input_types_[inputs_.size()] == dtype) << "";
    inputs_.push_back({nullptr, t});
  }
  return t;
}

void QYRef::addNullInput() {
  if (input_types_.size() <= inputs_.size())
    QYTF_FAIL() << "input " << inputs_.size() << ": the node's kernel takes " << input_types_.size()
                << " inputs";
  if (tensorflow::IsRefType(input_types_[inputs_.size()])) {
    inputs_.push_back({&mu_, nullptr});
  } else {
    inputs_.push_back({nullptr, nullptr});
  }
}

void QYRef::setOutputAttrs(tensorflow::OpKernelContext::Params* params,
                           std::vector<tensorflow::AllocatorAttributes>* attrs) {
  attrs->clear();
  for (int i = 0; i < kernel_->num_outputs(); ++i) {
    tensorflow::AllocatorAttributes attr;
    attr.set_on_host(kernel_->output_memory_types()[i] == tensorflow::HOST_MEMORY);
    attrs->push_back(attr);
  }
  // Only the pointer is kept, so it is taken after the last push_back, which could move the
  // elements, and the vector must outlive the context. That is why run passes a member.
  params->output_attr_array = attrs->data();
}

// Needs a successful init and all inputs added. The parameters point to the step container, slice
// cache and output attributes, so these are members that last as long as the context does.
tensorflow::Status QYRef::run() {
  if (const_value_) return tensorflow::Status();
  // The old context refers to the old params_, which the next line destroys, so it goes first. Its
  // outputs go with it: pointers from an earlier getOutput end here.
  ctx_.reset();
  params_ = std::make_unique<tensorflow::OpKernelContext::Params>();
  params_->device = device_.get();
  params_->frame_iter = tensorflow::FrameAndIter(0, 0);
  params_->inputs = inputs_;
  params_->op_kernel = kernel_.get();
  // The cleanup callback does nothing, so destroying the container removes nothing from the
  // device's resource manager.
  step_container_ = std::make_unique<tensorflow::ScopedStepContainer>(
      0, [](const std::string&) {});
  params_->step_container = step_container_.get();
  setOutputAttrs(params_.get(), &out_attrs_);
  slice_cache_ = std::make_unique<tensorflow::checkpoint::TensorSliceReaderCacheWrapper>();
  params_->slice_reader_cache = slice_cache_.get();
  // Resources are kept by the device, which clear leaves alone, so what one node's kernel creates
  // there can be found by a later node's.
  params_->resource_manager = device_->resource_manager();
  ctx_ = std::make_unique<tensorflow::OpKernelContext>(params_.get());
  // Compute returns nothing; a kernel's failure shows only in the context's status.
  device_->Compute(kernel_.get(), ctx_.get());
  return ctx_->status();
}

// The result is borrowed: it is valid until the next run or clear, and a caller that needs it
// longer must take its own Tensor. It is null for an output the kernel left unset. Except for a
// Const node, run must have been called, as it makes the context.
tensorflow::Tensor* QYRef::getOutput(int idx) {
  if (const_value_) {
    CHECK(idx == 0) << "";
    return const_value_.get();
  }
  if (idx >= ctx_->num_outputs())
    QYTF_FAIL() << "output " << idx << " read where the node's kernel has " << ctx_->num_outputs();
  return ctx_->mutable_output(idx);
}

void QYRef::clear() {
  // Without this, run would return at once for the next node and getOutput would give the old
  // constant.
  const_value_.reset();
  for (tensorflow::Tensor* t : tensors_) delete t;
  tensors_.clear();
  // The context goes before the parameters, and these before the objects they point to.
  ctx_.reset();
  params_.reset();
  step_container_.reset();
  slice_cache_.reset();
  input_types_.clear();
  inputs_.clear();
}

}  // namespace qy
