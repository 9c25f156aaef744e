// The export entries the core compiler library binds by name (its unified-
// model export): a view of the net graph in, a float jmodel and its check
// out.
#pragma once

#include <map>
#include <set>
#include <string>

#include "jfw/jfw_export.h"

namespace qycompiler {
struct GraphView;
}

extern "C" {
// Forgets what an earlier export made.
JFW_API void QYJFW_JMODEL_TOOL_INIT();
// Builds the float model of the graph; a layer without a jmodel form stops
// the process before any file is written.
JFW_API void QYJFW_JMODEL_TOOL_CONVERT(const qycompiler::GraphView& graph);
// The graph's output black and white lists.
JFW_API void QYJFW_JMODEL_TOOL_SETBWLIST(const std::set<std::string>& blacklist,
                                         const std::set<std::string>& whitelist);
// Writes `name` (binary, with the blobs) and "<stem>.prototxt" (the
// structure), stem being `name` less its last extension.
JFW_API void QYJFW_JMODEL_TOOL_SAVE(const std::string& name);
// Runs the saved model in float on the input references and checks every
// output reference (|d| <= 1e-4 * max(1, |ref|)); one line on success, a
// non-zero end naming the tensor on a mismatch.
JFW_API void QYJFW_JMODEL_TOOL_COMPARE(const std::map<std::string, const void*>& input_ref,
                                       const std::map<std::string, const void*>& output_ref);
}
