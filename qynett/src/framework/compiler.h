// The entries of the TensorFlow front end that its command-line program
// calls: compile, dump, check, save, verify, isNHWC and opList.
#ifndef QYNETT_FRAMEWORK_COMPILER_H_
#define QYNETT_FRAMEWORK_COMPILER_H_

#include <cstddef>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/data.h"
#include "framework/qynett_export.h"

// The graph record is only named here: the units that read or build one
// include TensorFlow's headers themselves (framework/tf_headers.h), and the
// command-line program, which never touches one, does without them.
namespace tensorflow {
class GraphDef;
}  // namespace tensorflow

namespace qy {

tensorflow::GraphDef loadPBFile(const std::string& path);
void savePBFile(const std::string& path, const tensorflow::GraphDef& graph);
bool isInGraph(const tensorflow::GraphDef& graph, const std::string& name);

// The conversion stage of compile (input names normalised and entered, the
// nodes converted in passes into the compiler object handle, the requested
// outputs marked), without declaring the inputs or compiling.
void convertGraph(const tensorflow::GraphDef& graph, void* handle,
                  std::unordered_map<std::string, Data>& inputs,
                  const std::unordered_set<std::string>& outputs, bool partition,
                  const std::unordered_set<std::string>& const_names, bool check_ops);
void compile(const tensorflow::GraphDef& graph, const std::string& net_name,
             const std::string& target, const std::string& outdir,
             std::unordered_map<std::string, Data>& inputs,
             const std::unordered_set<std::string>& outputs, bool cmp, int opt, bool dyn,
             bool profile, bool partition, Mode mode,
             const std::unordered_set<std::string>& const_names, bool check_ops);
// From here on the library's interface (QYNETT_API): the entries its
// command-line program calls.
QYNETT_API void compile(const std::string& path, const std::string& net_name,
                        const std::string& target, const std::string& outdir,
                        std::unordered_map<std::string, Data>& inputs,
                        const std::unordered_set<std::string>& outputs, bool cmp, int opt, bool dyn,
                        bool profile, bool partition, Mode mode,
                        const std::unordered_set<std::string>& const_names, bool check_ops);

QYNETT_API void dump(const std::string& path, int start, int num, const std::string& op);
// say_supported false: a compile's own check, which prints the unsupported
// op types only (a later stage of the compile may still refuse the graph).
QYNETT_API bool check(const std::string& path);
QYNETT_API bool check(const std::string& path, bool say_supported);
// The lines of check() but "All ops supported.", not printed.
QYNETT_API std::vector<std::string> checkLines(const std::string& path);
// "The graph's inputs (Placeholder): a, b (--input_names).", or what to
// name when it has none: the line that follows a missing --input_names.
QYNETT_API std::string graphInputList(const std::string& path);
QYNETT_API void save(const std::string& save_path, const std::string& model_path, int start,
                     int num, const std::string& op);
QYNETT_API void verify(const std::string& path,
                       const std::vector<std::pair<std::string, Data>>& inputs,
                       const std::vector<std::string>& outputs, std::vector<Data>& in_data,
                       std::vector<Data>& out_data);
// The values verify would compute for `outputs` of the graph the last
// compile of this process converted, given the same inputs, taken from that
// compile's own run of every node; false (nothing given) where that run does
// not stand for a session's (a node run otherwise than written, a node not
// converted, an output it did not keep): verify is then to run. The kept
// values are released either way.
QYNETT_API bool compiledValues(const std::vector<std::pair<std::string, Data>>& inputs,
                               const std::vector<std::string>& outputs,
                               std::vector<Data>& in_data, std::vector<Data>& out_data);
QYNETT_API bool isNHWC(const std::string& path);
QYNETT_API void opList();
// The number of reference tensors (intermediate results and outputs, the
// net's inputs not counted) the last compile of this process compared the
// chip's results with; 0 after a compile without comparison.
QYNETT_API size_t lastReferenceCount();
// The value the last compile of this process computed for a tensor the net
// hands out (a requested output, or one no node reads), in the form the
// compiled model writes it (a data-dependent output padded as its layer
// pads it); false when there is none. The caller frees `out->data`.
QYNETT_API bool lastOutputValue(const std::string& name, Data* out);

}  // namespace qy

#endif  // QYNETT_FRAMEWORK_COMPILER_H_
