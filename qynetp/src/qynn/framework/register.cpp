// Registers torchvision's detection operators for the reference runs, so a
// model that uses them runs whether or not torchvision's Python is loaded.
#include "qynn/framework/register.h"

#include <ATen/core/dispatch/Dispatcher.h>
#include <ATen/core/op_registration/op_registration.h>
#include <torch/script.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>

#include "qycompiler_if.h"
#include "qynn/framework/fatal.h"
#include "torchvision/vision_kernels.h"

namespace qy {

namespace {

// Registering a name twice throws; torchvision's own library, loaded by
// loadKernels, usually registers them all already.
bool registered(const char* name) {
  // The empty overload name matches the registrations below, which give none.
  return c10::Dispatcher::singleton().findSchema({name, ""}).has_value();
}

}  // namespace

class RegisterOperators {
 public:
  RegisterOperators() : registrar_(new c10::RegisterOperators()) {
    // op() can only be called on an rvalue, so std::move(ops) merely selects it: ops gathers one
    // operator after another and is emptied by the last assignment alone.
    c10::RegisterOperators ops;
    // Loaded before the name checks, because loading can itself register the names they look for.
    // With null kernels an empty set is stored.
    const vision::Kernels* k = vision::loadKernels();
    if (k != nullptr) {
      if (!registered("torchvision::nms")) std::move(ops).op("torchvision::nms", k->nms);
      // This one spells its schema out; the others pass a bare name, and the dispatcher infers the
      // schema from the function's signature.
      if (!registered("torchvision::roi_align")) {
        std::move(ops).op(
            "torchvision::roi_align(Tensor input, Tensor rois, float spatial_scale, int "
            "pooled_height, int pooled_width, int sampling_ratio, bool aligned) -> Tensor",
            k->roi_align);
      }
      if (!registered("torchvision::roi_pool"))
        std::move(ops).op("torchvision::roi_pool", k->roi_pool);
      if (!registered("torchvision::ps_roi_align"))
        std::move(ops).op("torchvision::ps_roi_align", k->ps_roi_align);
      if (!registered("torchvision::ps_roi_pool"))
        std::move(ops).op("torchvision::ps_roi_pool", k->ps_roi_pool);
      if (!registered("torchvision::deform_conv2d"))
        std::move(ops).op("torchvision::deform_conv2d", k->deform_conv2d);
      if (!registered("torchvision::_cuda_version"))
        std::move(ops).op("torchvision::_cuda_version", k->cuda_version);
    }
    *registrar_ = std::move(ops);
  }
  // The registrations live as long as the process: never freed.
  ~RegisterOperators() {}

 private:
  // Held by pointer because a c10::RegisterOperators takes its operators out of the dispatcher
  // when it is destroyed.
  c10::RegisterOperators* registrar_;
};

// Constructing this object is what performs the registration, during static initialisation.
static RegisterOperators registry;

OpRegistry* getOpMap() {
  static OpRegistry ops;
  return &ops;
}

OperationRegister::OperationRegister(const std::string& name, OpFactory factory) {
  if (!getOpMap()->add(name, std::move(factory)))
    QY_FATAL(Stop::register_duplicate_op) << "Op " << name << " has already registered.";
}

bool hasOperation(const std::string& name) { return getOpMap()->contains(name); }

QYOp* getOp(const torch::jit::Node* node) {
  // The key is the kind alone, so overloads of one operator share a factory, which has to tell
  // them apart from the node.
  const OpFactory* factory = getOpMap()->find(node->kind().toQualString());
  return factory == nullptr ? nullptr : (*factory)(*node);
}

void dumpOps() { getOpMap()->list(std::cout); }

namespace {
std::string& fatal_context() {
  static std::string context;
  return context;
}

std::function<std::string()>& fatal_context_maker() {
  static std::function<std::string()> make;
  return make;
}
}  // namespace

const std::string& fatalContext() {
  std::function<std::string()>& make = fatal_context_maker();
  if (make) {
    // Cleared first: a stop while making the text sees no context.
    const std::function<std::string()> now = std::move(make);
    // A moved-from std::function may still hold a target, so it is emptied explicitly.
    make = nullptr;
    fatal_context() = now();
  }
  return fatal_context();
}
void setFatalContext(const std::string& context) {
  // A maker left in place would overwrite this text at the next fatalContext().
  fatal_context_maker() = nullptr;
  fatal_context() = context;
}
void setLazyFatalContext(std::function<std::string()> make) {
  fatal_context().clear();
  fatal_context_maker() = std::move(make);
}

// Does not return. _Exit runs no destructors and flushes no streams, hence the explicit flushes
// and the removal of started files before it.
void exitWithError(const std::string& where, const std::string& message) {
  std::cout.flush();
  fflush(stdout);
  // One line: the framework's messages span several.
  std::istringstream lines(message);
  std::string line, joined;
  // Leading blanks and empty lines go: "a\n  b\n\nc" becomes "a b c".
  while (std::getline(lines, line)) {
    const size_t b = line.find_first_not_of(" \t\r");
    if (b == std::string::npos) continue;
    if (!joined.empty()) joined += " ";
    joined += line.substr(b);
  }
  if (!fatalContext().empty()) joined += " [" + fatalContext() + "]";
  fprintf(stderr, "%s: %s\n", where.c_str(), joined.c_str());
  fflush(stderr);
  remove_qycompiler_started_files();
  std::_Exit(255);
}

void exitOnFrameworkError(const std::string& where, const std::exception& error) {
  // Tested first because what() of a c10::Error carries the backtrace as well.
  if (const auto* e = dynamic_cast<const c10::Error*>(&error)) {
    exitWithError(where, e->what_without_backtrace());
  }
  exitWithError(where, error.what());
}

}  // namespace qy
