// The older chips' class of a layer kind, for the tests of the generic
// layer classes.
#ifndef QYCOMPILER_CHIP_CLASS_H_
#define QYCOMPILER_CHIP_CLASS_H_

#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

#include "graph/qycompiler_layer.h"
#include "layers/qycompiler_layer_factory.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qytest {

using namespace qycompiler;

// The class the compiler takes for `type` on an older chip (QY7102, QY7104,
// QY5180), when it is a T: the older chips' classes of a generic kind derive
// from it to add the chip's generators. Otherwise a new T: a test's own
// subclass of T, the generic class itself on the QY7104X and corvid2 (whose
// classes are forms of their own), or a chip serving the type otherwise.
template <typename T>
std::shared_ptr<T> chip_class(int type) {
  const qytpu_arch arch = TPUInfo::current().get_qytpu_arch();
  if (arch == QY7102 || arch == QY7104 || arch == QY5180) {
    std::shared_ptr<T> obj =
        std::dynamic_pointer_cast<T>(QycompilerLayerRegistry::createlayer(arch, type));
    if (obj != nullptr) return obj;
  }
  if constexpr (std::is_abstract_v<T>) {
    ADD_FAILURE() << "no class of the abstract generic class serves type " << type;
    return nullptr;
  } else {
    return std::make_shared<T>();
  }
}

}  // namespace qytest

#endif  // QYCOMPILER_CHIP_CLASS_H_
