// A model file written whole or not at all, with the reason when not: the
// writers of the library share it.
#ifndef JFW_SRC_WHOLE_FILE_HPP_
#define JFW_SRC_WHOLE_FILE_HPP_

#include <google/protobuf/message.h>

#include <string>

namespace jfw {

// The text (`text` true) or binary form of `proto` staged beside `filename`
// and renamed over it once whole; false with `why` (the system's words)
// when it could not be, the earlier file then as it was.
bool write_whole_proto(const google::protobuf::Message& proto, const std::string& filename,
                       bool text, std::string* why);

}  // namespace jfw

#endif  // JFW_SRC_WHOLE_FILE_HPP_
