// Checks a TorchScript archive before libtorch reads it: libtorch trusts the
// sizes the archive declares (a tensor whose record is cut short is read past
// its end; a record inflating to gigabytes is inflated).
#ifndef QYNETP_FRAMEWORK_PT_ARCHIVE_H_
#define QYNETP_FRAMEWORK_PT_ARCHIVE_H_

#include <cstdint>
#include <string>

namespace qy {

// Empty when the archive at `path` is sound; else one line naming the file
// and, where there is one, the record at fault. `memory_limit` bounds the
// bytes its records may inflate to together (0: half the machine's memory).
std::string checkPTArchive(const std::string& path, uint64_t memory_limit = 0);

}  // namespace qy

#endif  // QYNETP_FRAMEWORK_PT_ARCHIVE_H_
