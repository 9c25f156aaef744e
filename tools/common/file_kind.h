// What kind of model file a path holds, told by its first bytes, and the
// line that refuses a file of the wrong kind: users mix up the files of the
// front ends (an ONNX model given to the TorchScript program, a Darknet
// network's cfg and weights swapped, a jmodel's text and binary swapped),
// and the framework's own reader then fails with a line about its format.
#ifndef QY_TOOLS_COMMON_FILE_KIND_H_
#define QY_TOOLS_COMMON_FILE_KIND_H_

#include <initializer_list>
#include <string>

namespace qy {

enum class FileKind {
  kUnknown,
  kTorchScript,     // a zip archive (torch.jit.save)
  kTorchPickle,     // torch.save's old pickle format
  kGraphDef,        // a TensorFlow GraphDef (frozen .pb)
  kOnnx,            // an ONNX ModelProto
  kDarknetCfg,      // a Darknet network text ([net] ...)
  kDarknetWeights,  // a Darknet weights file (version header)
  kJmodelText,      // a jmodel's net description (prototxt)
  kJmodelBinary,    // a jmodel's binary (NetParameter with blobs)
  kPaddleProgram,   // a PaddlePaddle program (__model__, .pdmodel)
  kPaddleParams,    // PaddlePaddle parameters (__params__, .pdiparams)
  kNumpy,           // a NumPy .npy array
  kKeras,           // a Keras model (.keras: a zip archive of its config and weights)
  kHdf5,            // an HDF5 file (Keras' .h5)
  kPythonPickle,    // a pickle other than torch.save's (Paddle's .pdparams checkpoint)
  kQymodel,         // a compiled model (compilation.qymodel)
};

// The kind of the file at `path` by its first bytes; kUnknown when none
// matches or the file cannot be read.
FileKind sniff_file_kind(const std::string& path);

// "an ONNX model", "a Darknet weights file", ...
const char* file_kind_name(FileKind kind);

// Where a file of `kind` belongs: "qynett --model", ...; empty for kinds no
// program here reads.
const char* file_kind_reader(FileKind kind);

// Empty when the file at `path` is of a `wanted` kind or of no known kind
// (the reader then says what it finds); else the one line naming the file,
// its kind, what `program`'s `flag` reads and the program that reads it.
std::string file_kind_problem(const std::string& program, const std::string& flag,
                              const std::string& path, std::initializer_list<FileKind> wanted);

// Empty unless `path`, where raw values are read, is a NumPy array (its
// header would be read as values) or a file of another kind whose first
// bytes no values have (HDF5; a zip archive or a compiled model where the
// values are `float_values`); else the line: `named` ("--input=x.npy") is
// that kind, `reads` (what the program reads there), and the fix.
std::string raw_values_problem(const std::string& named, const std::string& path,
                               const std::string& reads, bool float_values);

// The check above; a refused file ends the program with the line on
// standard error and status 255.
void require_file_kind(const std::string& program, const std::string& flag, const std::string& path,
                       std::initializer_list<FileKind> wanted);

}  // namespace qy

#endif  // QY_TOOLS_COMMON_FILE_KIND_H_
