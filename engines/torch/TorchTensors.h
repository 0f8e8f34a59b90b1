#pragma once

// Conversions between data elements and libtorch tensors. Needs ATen's tensor class only, not the
// TorchScript headers.

#include <ATen/core/Tensor.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Ravelith {
class SharedImageSet;
}

namespace Ravelith::ML {

class DataElement;

namespace TorchTensors {

/// The forward argument of an element: images as float [N, C, D, H, W] (or [N, C, H, W] for D = 1) in real
/// intensities, vectors as float [N, K], tensors as they are (stacked on a new first dimension for N > 1).
/// Throws std::runtime_error for keypoint and box elements and for frames that do not share one shape.
/// With `share`, the tensor of an image element of one float frame with one channel, whose stored values are its
/// real values, is the image's own memory rather than a copy: for callers that only read it while the element lives.
at::Tensor fromElement(const DataElement& element, const std::string& field, bool share = false);

/// Bytes of memory, to tell apart tensors that must not share it.
struct Bytes
{
    const void* begin = nullptr;
    size_t size = 0;
};

/// The memory of the tensor's storage (none for a tensor without one).
Bytes storageBytes(const at::Tensor& tensor);

/// The element of a module's output tensor: rank 5 or 4 gives a float image element placed like the reference
/// set (when there is one), rank 2 a vector element, any other rank a tensor element (split into `batchSize`
/// frames when it has that many entries along its first dimension and batchSize > 1). Shapes that do not fit
/// an image (sizes of 0, sizes or element counts beyond what an image holds) and rank 0 are refused with
/// std::runtime_error before anything is allocated, as are tensors off the CPU, sparse or oneDNN ones and quantized
/// ones.
/// The images of one channel are the tensor's own memory rather than copies, kept alive by the images, when that
/// memory is this call's alone: a contiguous float tensor on the CPU that spans its storage, where the caller
/// passes its last reference (moved in), no other tensor shares the storage, and the storage overlaps none of
/// `foreign` (the module's arguments, say). A tensor that the conversion to float makes is always this call's.
std::shared_ptr<DataElement> toElement(at::Tensor tensor, const std::string& field, const SharedImageSet* reference,
                                       uint64_t batchSize, const std::vector<Bytes>& foreign);

} // namespace TorchTensors
} // namespace Ravelith::ML
