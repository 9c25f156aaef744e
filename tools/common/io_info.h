// The files the tools exchange with the user and the core library: NumPy
// input files, "io_info.dat" and the two reference-data files. Every failure
// ends the program with one line naming the file.
#ifndef QY_TOOLS_COMMON_IO_INFO_H_
#define QY_TOOLS_COMMON_IO_INFO_H_

#include <string>
#include <vector>

#include "common/data.h"

namespace qy {

// The folder the output files of `dir` are written into and read back from
// while a compile into it has not finished its run (its fresh stage), else
// `dir` itself. The io_info.dat readers and the reference writers below use it.
std::string outputFolder(const std::string& dir);

struct NpyHeader {
  std::string descr;
  bool fortran_order = false;
  std::vector<int> shape;
};

// Names, shapes and types of the net's inputs and outputs from dir/io_info.dat,
// each kind in the order of appearance.
void getIONames(const std::string& dir, std::vector<std::string>& inputs,
                std::vector<std::string>& outputs);
void getIOShapes(const std::string& dir, std::vector<std::vector<int>>& inputs,
                 std::vector<std::vector<int>>& outputs);
void getIOTypes(const std::string& dir, std::vector<Dtype>& inputs, std::vector<Dtype>& outputs);

// DATA_TYPE_T to Dtype: 0 fp32, 6 int32, 3 uint8; any other number gives the
// value 6, which the reference writer rejects.
Dtype compiler_dtype_convert(const int& core_type);

NpyHeader parseHeader(const std::string& header);

// A version 1.0 little-endian C-order array; the buffer is the caller's.
Data readNpy(const std::string& path);

// folder/input<index>.npy
Data getInput(const std::string& folder, int index);
bool isInputExisting(const std::string& folder, int index);

// The records back to back, each padded with zeros to its shape's element
// count times its reference width; only as many records as shapes.
// Empty when input file `index` of `folder` (read as `file`) fits the
// input `name` as generated (`expected`): its shape, byte count and type in
// this order. Else the line: "Input shape error.", "Input size error." or
// "Input dtype error.", then the file, the input and both descriptions.
std::string inputFileMismatch(const std::string& folder, int index, const std::string& name,
                              const Data& file, const Data& expected);

// Generated input j replaced by the NumPy file input<j>.npy of `folder`
// ("Reading input <j> data file."); a missing file, or one that does not
// match the input's shape, size and type exactly ends the program through
// `fail`, which does not return, with inputFileMismatch's line.
void readInputFiles(const std::string& folder, NamedData& inputs,
                    void (*fail)(const std::string& line));

// `shown_as` names the file in its lines where `path` is its place in a
// fresh folder (empty: `path` itself).
void writeRef(const std::string& path, const std::vector<Data>& records,
              const std::vector<std::vector<int>>& shapes, const std::string& shown_as = "");
void writeInputs(const std::string& dir, const std::vector<Data>& records,
                 const std::vector<std::vector<int>>& shapes);
void writeOutputs(const std::string& dir, const std::vector<Data>& records,
                  const std::vector<std::vector<int>>& shapes);

// The inputs and outputs of a reference run io_info.dat of `dir` lists; a net
// without inputs or outputs ends the program through `fail`, which does not
// return ("No inputs given.", "No outputs given.").
struct ReferenceIO {
  std::vector<std::string> in_names, out_names;
  std::vector<std::vector<int>> in_shapes, out_shapes;
};
ReferenceIO readReferenceIO(const std::string& dir, void (*fail)(const std::string& line));

// Both reference-data files of `dir` written (writeInputs, writeOutputs) and
// the records' buffers freed.
void writeReferences(const std::string& dir, const ReferenceIO& io, std::vector<Data>& in_data,
                     std::vector<Data>& out_data);

}  // namespace qy

#endif  // QY_TOOLS_COMMON_IO_INFO_H_
