// Entry points of the PyTorch front end: the compile driver and the model
// inspection and reference-run entries the command-line tool calls.
#ifndef QYNETP_FRAMEWORK_COMPILER_H_
#define QYNETP_FRAMEWORK_COMPILER_H_

// The module class is all the declarations below need; the front end's own
// units see all of <torch/script.h> through their precompiled header, and
// the command-line program is spared the rest of it.
#include <torch/csrc/jit/api/module.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/data.h"
#include "qynetp_export.h"

namespace qy {

void compile(const std::string& model, const std::string& net_name, const std::string& target,
             const std::string& outdir, const std::unordered_map<std::string, qy::Data>& inputs,
             const std::vector<std::string>& input_names,
             const std::unordered_set<std::string>& output_names, bool cmp, int opt, bool dyn,
             bool profile, qy::Mode mode, const std::string& input_structure);
QYNETP_API void compile(const torch::jit::Module& module, const std::string& net_name,
                        const std::string& target, const std::string& outdir,
                        const std::unordered_map<std::string, qy::Data>& inputs,
                        const std::vector<std::string>& input_names,
                        const std::unordered_set<std::string>& output_names, bool cmp, int opt,
                        bool dyn, bool profile, qy::Mode mode, const std::string& input_structure);

// A value the model returns at several places: the compiled net's output of
// its k-th later place (k from 1) is a copy named repeatedOutputCopy(name, k);
// modelOutputName gives back the model's name of any compiled output.
QYNETP_API std::string repeatedOutputCopy(const std::string& name, size_t k);
QYNETP_API std::string modelOutputName(const std::string& name);

// How many framework values the last compile with comparison handed to the
// result check as references (0 before any such compile).
QYNETP_API size_t lastReferenceCount();

// The values of the model's outputs, by name, that the last compile's walk
// computed, when every node ran as the module's forward runs it and the
// framework runs its kernels on one thread (then they are the forward's own
// values for the same inputs); else null.
QYNETP_API const std::unordered_map<std::string, c10::IValue>* lastForwardOutputs();

QYNETP_API torch::jit::Module loadPTFile(const std::string& path);
std::shared_ptr<torch::jit::Graph> getForward(const torch::jit::Module& module);
// One value per forward argument: numbers name inputs, parentheses make
// lists, square brackets dictionaries keyed by input number.
std::vector<c10::IValue> genInputValues(const std::unordered_map<std::string, qy::Data>& inputs,
                                        const std::vector<std::string>& input_names,
                                        const std::string& structure);
std::vector<std::string> getStrings(const std::string& text);
int convert_(qy::Dtype dtype);
// The driver's split of the reference values into the inputs and outputs
// handed to the compiler, in the map's order: a value a converter adjusted
// is compared against the framework's own result ("@hackout") under its
// name; a substituted value travels under its name + "@qyreplace".
void splitReferences(const std::unordered_map<std::string, unsigned char*>& refs,
                     const std::unordered_map<std::string, qy::Data>& inputs,
                     std::vector<std::string>& in_names, std::vector<const void*>& in_data,
                     std::vector<std::string>& out_names, std::vector<const void*>& out_data);

// Inspection and the reference run.
QYNETP_API void dump(const std::string& model);
void dump(const std::vector<torch::jit::Module>& modules, const torch::jit::Block* block,
          const std::string& indent);
void dump(std::unordered_map<std::string, torch::jit::Module>& modules,
          const torch::jit::Block* block, const std::string& indent);
// The entries that take a file name load it; the module forms let a caller
// that needs several of them read the file once.
QYNETP_API bool check(const std::string& model);
// The op check's lines of a model file, none when it passes.
QYNETP_API std::vector<std::string> checkLines(const std::string& model);
// say_supported false: a compile's own check, which prints the unsupported
// kinds only (a later stage of the compile may still refuse the net).
QYNETP_API bool check(const torch::jit::Module& module);
QYNETP_API bool check(const torch::jit::Module& module, bool say_supported);
void check(const std::vector<torch::jit::Module>& modules, const torch::jit::Block* block,
           std::unordered_set<std::string>& unsupported);
void check(std::unordered_map<std::string, torch::jit::Module>& modules,
           const torch::jit::Block* block, std::unordered_set<std::string>& unsupported);
std::vector<std::string> getInputNames(const std::string& model);
QYNETP_API std::vector<std::string> getInputNames(const torch::jit::Module& module);
std::vector<std::string> getOutputNames(const std::string& model);
QYNETP_API std::vector<std::string> getOutputNames(const torch::jit::Module& module);
QYNETP_API void opList();
void unpackValues(const c10::IValue& value, std::vector<c10::IValue>& tensors);
QYNETP_API void verify(const std::string& model,
                       const std::vector<std::pair<std::string, qy::Data>>& inputs,
                       const std::vector<std::string>& output_names,
                       std::vector<qy::Data>& input_data, std::vector<qy::Data>& output_data,
                       const std::string& input_structure);
// The same on a loaded module; `model` names it in messages. With
// `computed` (lastForwardOutputs() of a compile of this module on the same
// inputs) the outputs are taken from it instead of running the forward once
// more, where it holds every one of them.
QYNETP_API void verify(const torch::jit::Module& module, const std::string& model,
                       const std::vector<std::pair<std::string, qy::Data>>& inputs,
                       const std::vector<std::string>& output_names,
                       std::vector<qy::Data>& input_data, std::vector<qy::Data>& output_data,
                       const std::string& input_structure,
                       const std::unordered_map<std::string, c10::IValue>* computed = nullptr);

}  // namespace qy

// The reference run for C callers.
extern "C" {

typedef int32_t QYPT_Dtype_t;

typedef struct {
  int32_t shape[8];
  int32_t dims;
  void* data;
  uint64_t size;
  QYPT_Dtype_t dtype;
} QYPT_Data_t;

typedef struct {
  const char* name;
  QYPT_Data_t data;
} QYPT_Input_t;

QYNETP_API void QYPT_verify(const char* model, const QYPT_Input_t* inputs, int input_count,
                            const char** output_names, int output_count, QYPT_Data_t* input_data,
                            QYPT_Data_t* output_data);
}

static_assert(sizeof(QYPT_Data_t) == 64, "QYPT_Data_t is a 64-byte C record");
static_assert(offsetof(QYPT_Data_t, dims) == 32 && offsetof(QYPT_Data_t, data) == 40 &&
                  offsetof(QYPT_Data_t, size) == 48 && offsetof(QYPT_Data_t, dtype) == 56,
              "QYPT_Data_t field offsets");
static_assert(sizeof(QYPT_Input_t) == 72 && offsetof(QYPT_Input_t, data) == 8,
              "an input entry of QYPT_verify is 72 bytes");

#endif  // QYNETP_FRAMEWORK_COMPILER_H_
