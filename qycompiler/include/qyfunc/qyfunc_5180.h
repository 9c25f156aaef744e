// Backend binding of the QY5180 ("libbackend_5180.so", an outside library).
// Every operation keeps the common behaviour.
#ifndef QYCOMPILER_QYFUNC_5180_H_
#define QYCOMPILER_QYFUNC_5180_H_

#include "qyfunc/qyfunc.h"

namespace qycompiler {

class QYFunc5180 : public QYFunc {
 public:
  ~QYFunc5180() override;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_QYFUNC_5180_H_
