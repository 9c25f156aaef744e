// The PyTorch side of the layer dumps (layer_dump_core.h): convert_forward()
// walks a TorchScript file's forward into a fresh compiler object (call it in
// a child process: the front end's tables are never reset), and write_npy()
// writes a torch tensor.
#ifndef QYNETP_TESTS_LAYER_DUMP_H_
#define QYNETP_TESTS_LAYER_DUMP_H_

#include <torch/script.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "layer_dump_core.h"
#include "qycompiler_if.h"
#include "qynn/framework/compiler.h"
#include "qynn/framework/handle.h"
#include "qynn/framework/net.h"
#include "qynn/framework/util.h"

namespace qytest {

// A float32, int32, int64 (written as int32), bool (as float32) or uint8
// tensor as .npy; anything else is converted to float32.
inline bool write_npy(const std::string& path, const at::Tensor& tensor) {
  at::Tensor t = tensor.contiguous();
  std::string descr = "<f4";
  if (t.scalar_type() == at::kInt || t.scalar_type() == at::kLong) {
    t = t.to(at::kInt).contiguous();
    descr = "<i4";
  } else if (t.scalar_type() == at::kByte) {
    descr = "|u1";
  } else {
    t = t.to(at::kFloat).contiguous();
  }
  return write_npy(path, descr, t.sizes().vec(), t.data_ptr(), t.numel() * t.element_size());
}

// A TorchScript forward walked into a fresh QY7104X compiler object (the
// front end's handle), until every requested output is produced. The module
// and graph stay alive with it.
// Its folder is removed with it.
struct ConvertedForward {
  torch::jit::Module module;
  std::shared_ptr<torch::jit::Graph> graph;
  void* handle = nullptr;
  std::string dir;                   // the compiler object's folder
  std::vector<std::string> outputs;  // the requested outputs, as named in the graph

  ConvertedForward() = default;
  ConvertedForward(const ConvertedForward&) = delete;
  ConvertedForward& operator=(const ConvertedForward&) = delete;
  ConvertedForward(ConvertedForward&& o) noexcept
      : module(std::move(o.module)),
        graph(std::move(o.graph)),
        handle(o.handle),
        dir(std::move(o.dir)),
        outputs(std::move(o.outputs)) {
    o.dir.clear();
  }
  ~ConvertedForward() {
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }
};

// An empty `outputs` requests every leaf of the forward's results.
inline ConvertedForward convert_forward(const std::string& model,
                                        const std::vector<c10::IValue>& args,
                                        std::vector<std::string> outputs = {}) {
  ConvertedForward c;
  c.dir = make_temp_dir();
  c.handle = create_qycompiler_dir("QY7104X", c.dir.c_str());
  qy::setHandle(c.handle);
  c.module = qy::loadPTFile(model);
  c.graph = qy::getForward(c.module);
  if (outputs.empty()) {
    for (const torch::jit::Value* v : c.graph->outputs()) {
      qy::unpackNames(c.graph, v->debugName(), outputs);
    }
  }
  c.outputs = outputs;
  std::unordered_set<std::string> left(outputs.begin(), outputs.end());
  qy::QYNet net({});
  for (size_t i = 0; i < args.size(); ++i) net.addInput(qy::input(c.graph, i + 1), args[i]);
  net.run(c.handle, c.module, c.graph, left);
  return c;
}
}  // namespace qytest

#endif  // QYNETP_TESTS_LAYER_DUMP_H_
