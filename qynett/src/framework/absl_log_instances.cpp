// The wheel's framework library keeps abseil's log-stream instances of the
// arithmetic types hidden, while its headers declare them extern: the
// front end defines them once here, from the header's own template.
#include "absl/log/internal/log_message.h"

namespace absl {
ABSL_NAMESPACE_BEGIN
namespace log_internal {
template LogMessage& LogMessage::operator<<(const char& v);
template LogMessage& LogMessage::operator<<(const signed char& v);
template LogMessage& LogMessage::operator<<(const unsigned char& v);
template LogMessage& LogMessage::operator<<(const short& v);           // NOLINT
template LogMessage& LogMessage::operator<<(const unsigned short& v);  // NOLINT
template LogMessage& LogMessage::operator<<(const int& v);
template LogMessage& LogMessage::operator<<(const unsigned int& v);
template LogMessage& LogMessage::operator<<(const long& v);                // NOLINT
template LogMessage& LogMessage::operator<<(const unsigned long& v);       // NOLINT
template LogMessage& LogMessage::operator<<(const long long& v);           // NOLINT
template LogMessage& LogMessage::operator<<(const unsigned long long& v);  // NOLINT
template LogMessage& LogMessage::operator<<(const float& v);
template LogMessage& LogMessage::operator<<(const double& v);
template LogMessage& LogMessage::operator<<(const bool& v);
}  // namespace log_internal
ABSL_NAMESPACE_END
}  // namespace absl
