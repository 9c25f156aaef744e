// The large constant values of a graph read from its file when a Const node
// is converted, not parsed into the graph record: the parse would copy every
// weight into the record (hundreds of megabytes of fresh memory for a VGG16)
// only for the conversion to copy it once more into its tensor.
#ifndef QYNETT_FRAMEWORK_GRAPH_CONTENTS_H_
#define QYNETT_FRAMEWORK_GRAPH_CONTENTS_H_

#include <cstddef>
#include <cstdint>

#include "framework/tf_headers.h"

namespace qy {

// Contents of this many bytes or more are left in the file.
constexpr size_t kFileContentBytes = size_t{64} << 10;

// Parses the serialised graph `bytes` (`size` bytes, all of the file open as
// `fd`) into `graph`, leaving in the file the tensor_content of each
// top-level Const node's "value" of a plain element type and of
// kFileContentBytes or more: the record holds a one-byte stand-in, and the
// content's place is noted under `*id`, a number of its own (0 where none
// is left in the file). False where the bytes do not parse (nothing noted).
bool parseLeavingContents(const uint8_t* bytes, size_t size, int fd, tensorflow::GraphDef* graph,
                          uint64_t* id);

// Whether the tensor_content of `proto` was left in a file; `*size` is then
// given its size in bytes.
bool fileContentSize(const tensorflow::TensorProto& proto, uint64_t* size);
// That content read into `dst` (`size` bytes); fails where the file no
// longer holds it.
void readFileContent(const tensorflow::TensorProto& proto, void* dst, uint64_t size);

// Forgets the place of `proto`'s content (the value leaves its graph), or
// of every content noted under `id` (the graph goes).
void forgetFileContent(const tensorflow::TensorProto& proto);
void forgetFileContents(uint64_t id);

}  // namespace qy

#endif  // QYNETT_FRAMEWORK_GRAPH_CONTENTS_H_
