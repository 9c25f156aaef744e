// Failure reports of the model file code: one line on standard output,
// "[QYMODEL][<function>:<line>] <SEVERITY>: <text>"; fatal ones end the
// process with status -1.
#ifndef QYMODEL_FATAL_H_
#define QYMODEL_FATAL_H_

#include <string>

namespace qymodel {

void model_report(const char* func, int line, const char* severity, const std::string& text);
[[noreturn]] void model_fatal(const char* func, int line, const std::string& text);

}  // namespace qymodel

#define QYMODEL_ERROR(text) ::qymodel::model_report(__func__, __LINE__, "ERROR", (text))
#define QYMODEL_FATAL(text) ::qymodel::model_fatal(__func__, __LINE__, (text))
#define QYMODEL_CHECK(cond, text)     \
  do {                                \
    if (!(cond)) QYMODEL_FATAL(text); \
  } while (0)

#endif  // QYMODEL_FATAL_H_
