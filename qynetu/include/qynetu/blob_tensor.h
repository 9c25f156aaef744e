// Framework blobs as graph-language tensors named after them.
#pragma once

#include <string>
#include <vector>

#include "jfw/blob.hpp"
#include "qynetu/qynetu_export.h"
#include "tensor.h"

namespace qynetu {

QYNETU_API qylang::DataType ToQylangDtype(jfw::blob_data_type dtype);
QYNETU_API qylang::Tensor ToQylangTensor(const jfw::Blob<float>* blob, bool with_data, bool as_fp32,
                                         bool as_fp16);
QYNETU_API qylang::Tensor ToQylangTensor(const jfw::Blob<float>* blob, jfw::blob_data_type dtype,
                                         std::string name);
// The values of an integer or float blob, each as a float.
std::vector<float> BlobValuesAsFloat(const jfw::Blob<float>& blob);

}  // namespace qynetu
