// The check every program makes before it reads a model, weight or input
// file: a regular file, not empty, and no larger than the program reads
// (the machine's memory). A device (/dev/zero), a FIFO or a folder would
// be read without end or not at all; a huge or sparse file would be read
// until the memory runs out.
#ifndef QY_TOOLS_COMMON_INPUT_FILE_H_
#define QY_TOOLS_COMMON_INPUT_FILE_H_

#include <cstdint>
#include <string>

namespace qy {

// The most bytes one file is read with: the machine's physical memory.
uint64_t input_file_limit();
// The largest protocol-buffer message there is (2 GB less a byte): the
// bound of a unified model's description and weight files.
constexpr uint64_t kProtobufFileLimit = 0x7fffffff;

// Empty when `path` is a regular file of 1 to `limit` bytes; else the one
// line refusing it, naming it as `what` ("the model file").
std::string input_file_problem(const std::string& what, const std::string& path,
                               uint64_t limit = input_file_limit());

// The check above; a refused file ends the program with the line on
// standard error and status 255.
void require_input_file(const std::string& what, const std::string& path,
                        uint64_t limit = input_file_limit());

// True when both paths name one file that is there (by itself or through a
// link): writing `output` would then write over `input`.
bool same_existing_file(const std::string& output, const std::string& input);

// A shell leaves a ~ after "--flag=" as it is: "--outdir=~/out" would
// name a folder "~" in the working folder. The line refusing `flag`'s
// `path` when it starts so and no such path is there, else empty.
std::string unexpanded_home_problem(const std::string& flag, const std::string& path);

}  // namespace qy

#endif  // QY_TOOLS_COMMON_INPUT_FILE_H_
