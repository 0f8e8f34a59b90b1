#include "TorchTensors.h"

#include <RavelithML/data/DataElement.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/Tensor.h>
#include <RavelithML/data/TensorSet.h>
#include <RavelithML/data/TensorSetElement.h>
#include <RavelithML/data/VectorElement.h>

#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <ATen/ops/empty.h>
#include <ATen/ops/from_blob.h>
#include <Eigen/Core>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fmt/format.h>
#include <sstream>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace Ravelith::ML::TorchTensors {

namespace {

/// Pixels at or below this count are converted on one thread.
constexpr int64_t kParallelPixels = 1 << 15;

/// Values at or below this count are copied on one thread: a patch-sized copy takes less time than waking the
/// other threads for it (measured: 1 MB in about 110 µs on one thread, about 200 µs on eight).
constexpr int64_t kCopyBlock = 1 << 20;

/// Copies the values in blocks of kCopyBlock, in parallel when there are several.
void copyValues(const float* src, float* dst, int64_t count)
{
    const int64_t blocks = (count + kCopyBlock - 1) / kCopyBlock;
#pragma omp parallel for schedule(static) if (blocks > 1)
    for (int64_t b = 0; b < blocks; ++b)
    {
        const int64_t first = b * kCopyBlock;
        std::memcpy(dst + first, src + first, sizeof(float) * size_t(std::min(kCopyBlock, count - first)));
    }
}

/// Interleaved stored values (pixel-major) to planar real values (channel-major) of one frame.
template <typename T>
void toPlanarReal(const T* src, float* dst, int64_t pixels, int channels, double scale, double shift)
{
    // Float values of one channel that are their real values already: the same bits.
    if constexpr (std::is_same_v<T, float>)
        if (channels == 1 && scale == 1.0 && shift == 0.0)
            return copyValues(src, dst, pixels);
#pragma omp parallel for schedule(static) if (pixels > kParallelPixels)
    for (int64_t p = 0; p < pixels; ++p)
        for (int c = 0; c < channels; ++c)
            dst[c * pixels + p] = static_cast<float>(static_cast<double>(src[p * channels + c]) / scale - shift);
}

/// Planar values (channel-major) to interleaved values (pixel-major) of one frame.
void toInterleaved(const float* src, float* dst, int64_t pixels, int channels)
{
    if (channels == 1)
        return copyValues(src, dst, pixels);
#pragma omp parallel for schedule(static) if (pixels > kParallelPixels)
    for (int64_t p = 0; p < pixels; ++p)
        for (int c = 0; c < channels; ++c)
            dst[p * channels + c] = src[c * pixels + p];
}

/// Float tensor of the image set's frames, all of the first frame's extent and channels: [N, C, D, H, W], or
/// [N, C, H, W] when D = 1, or [N, C] for single-voxel frames (vectors).
at::Tensor imagesToTensor(const SharedImageSet& images, const std::string& field, bool vector, bool share)
{
    const int frames = images.size();
    if (frames == 0)
        throw std::runtime_error(fmt::format("Input field '{}' holds no frames", field));
    const ImageDescriptor first = images.get(0)->descriptor();
    for (int i = 1; i < frames; ++i)
    {
        const ImageDescriptor& d = images.get(i)->descriptor();
        if (d.dimensions() != first.dimensions() || d.channels() != first.channels())
            throw std::runtime_error(fmt::format(
                "Input field '{}': frame {} is {}x{}x{} with {} channel(s), unlike the first frame ({}x{}x{} with "
                "{} channel(s))",
                field, i, d.width(), d.height(), d.slices(), d.channels(), first.width(), first.height(),
                first.slices(), first.channels()));
    }
    const int64_t n = frames, c = first.channels(), w = first.width(), h = first.height(), s = first.slices();
    std::vector<int64_t> shape;
    if (vector)
        shape = {n, c};
    else if (s > 1)
        shape = {n, c, s, h, w};
    else
        shape = {n, c, h, w};
    if (share && frames == 1 && c == 1)
    {
        const MemImage* mem = images.mem(0);
        const ImageDescriptor& d = mem->descriptor();
        // The caller only reads it: the tensor's writable view of the memory is never written.
        if (d.pixelType() == PixelTypes::FLOAT && d.scale() == 1.0 && d.shift() == 0.0)
            return at::from_blob(const_cast<void*>(mem->data()), shape, at::TensorOptions().dtype(at::kFloat));
    }
    at::Tensor tensor = at::empty(shape, at::TensorOptions().dtype(at::kFloat));
    float* out = tensor.data_ptr<float>();
    const int64_t pixels = w * h * s;
    for (int i = 0; i < frames; ++i)
    {
        const MemImage* mem = images.mem(i);
        const ImageDescriptor& d = mem->descriptor();
        float* dst = out + i * pixels * c;
        Utils::dispatchPixelType(
            d.pixelType(),
            [&](auto tag) {
                using T = typename decltype(tag)::type;
                toPlanarReal(static_cast<const T*>(mem->data()), dst, pixels, static_cast<int>(c), d.scale(),
                             d.shift());
            },
            [&] {
                throw std::runtime_error(fmt::format("Input field '{}': frame {} has the unknown pixel type {}", field,
                                                     i, static_cast<int>(d.pixelType())));
            });
    }
    return tensor;
}

at::ScalarType scalarTypeOf(const Tensor& tensor, const std::string& field)
{
    switch (tensor.type())
    {
        case PixelTypes::FLOAT: return at::kFloat;
        case PixelTypes::INT: return at::kLong;
        case PixelTypes::UBYTE: return at::kByte;
        default:
            throw std::runtime_error(
                fmt::format("Input field '{}' holds a tensor of the type {}, which carries no data", field,
                            pixelTypeString(tensor.type())));
    }
}

at::Tensor tensorsToTensor(const TensorSet& set, const std::string& field)
{
    const auto& tensors = set.tensors();
    if (tensors.empty())
        throw std::runtime_error(fmt::format("Input field '{}' holds no tensor", field));
    const Tensor& first = *tensors.front();
    const at::ScalarType type = scalarTypeOf(first, field);
    for (size_t i = 1; i < tensors.size(); ++i)
        if (tensors[i]->shape() != first.shape() || tensors[i]->type() != first.type())
            throw std::runtime_error(fmt::format("Input field '{}': tensor {} differs in shape or type from the first",
                                                 field, i));
    std::vector<int64_t> shape;
    if (tensors.size() > 1)
        shape.push_back(static_cast<int64_t>(tensors.size()));
    for (uint64_t size : first.shape())
    {
        if (size > static_cast<uint64_t>(INT64_MAX))
            throw std::runtime_error(fmt::format("Input field '{}' holds a tensor too large for libtorch", field));
        shape.push_back(static_cast<int64_t>(size));
    }
    at::Tensor result = at::empty(shape, at::TensorOptions().dtype(type));
    auto* out = static_cast<uint8_t*>(result.data_ptr());
    const uint64_t bytes = first.byteSize();
    for (size_t i = 0; i < tensors.size(); ++i)
        if (bytes > 0)
            std::memcpy(out + i * bytes, tensors[i]->bytePtr(), bytes);
    return result;
}

/// Sizes of an image-like output, checked to fit an image before anything is allocated.
struct ImageShape
{
    int64_t frames = 0, channels = 0, width = 1, height = 1, slices = 1;
};

ImageShape checkedImageShape(const at::Tensor& tensor, const std::string& field)
{
    const auto sizes = tensor.sizes();
    for (int64_t size : sizes)
        if (size <= 0 || size > INT_MAX)
            throw std::runtime_error(fmt::format("Output '{}' has the shape [{}], which does not fit an image", field,
                                                 fmt::join(sizes, ", ")));
    ImageShape shape;
    shape.frames = sizes[0];
    shape.channels = sizes[1];
    if (sizes.size() >= 4)
    {
        shape.height = sizes[sizes.size() - 2];
        shape.width = sizes[sizes.size() - 1];
    }
    if (sizes.size() == 5)
        shape.slices = sizes[2];
    // Every frame's byte count and the total element count must be representable.
    uint64_t elements = 1;
    for (int64_t size : sizes)
        if (__builtin_mul_overflow(elements, static_cast<uint64_t>(size), &elements))
            throw std::runtime_error(fmt::format("Output '{}' has the shape [{}], whose element count overflows", field,
                                                 fmt::join(sizes, ", ")));
    if (elements > SIZE_MAX / sizeof(float))
        throw std::runtime_error(fmt::format("Output '{}' has the shape [{}], which is too large", field,
                                             fmt::join(sizes, ", ")));
    return shape;
}

bool overlaps(const Bytes& a, const Bytes& b)
{
    const auto begin = [](const Bytes& r) { return reinterpret_cast<std::uintptr_t>(r.begin); };
    return a.size > 0 && b.size > 0 && begin(a) < begin(b) + b.size && begin(b) < begin(a) + a.size;
}

/// Whether the images of the float tensor `values` may be its own memory: one channel, contiguous on the CPU,
/// spanning its storage, and the storage this call's alone (see toElement).
bool mayAdopt(const at::Tensor& values, bool converted, int64_t channels, const std::vector<Bytes>& foreign)
{
    if (channels != 1 || !values.device().is_cpu() || !values.is_contiguous() || values.storage_offset() != 0)
        return false;
    const Bytes memory = storageBytes(values);
    if (memory.begin != values.data_ptr() || memory.size != static_cast<size_t>(values.numel()) * sizeof(float))
        return false;
    if (converted)
        return true;
    // No one else refers to the tensor or its storage: not the module (a parameter or buffer returned as it is, or
    // a view of one), nor another output.
    if (values.use_count() != 1 || values.weak_use_count() != 1 || values.storage().use_count() != 1)
        return false;
    return std::none_of(foreign.begin(), foreign.end(), [&](const Bytes& other) { return overlaps(memory, other); });
}

std::shared_ptr<DataElement> imageElement(at::Tensor tensor, const std::string& field,
                                          const SharedImageSet* reference, const std::vector<Bytes>& foreign)
{
    const ImageShape shape = checkedImageShape(tensor, field);
    at::Tensor values = tensor.to(at::kFloat).contiguous();
    const bool converted = !values.is_same(tensor);
    tensor = at::Tensor();
    float* src = values.data_ptr<float>();
    const int64_t pixels = shape.width * shape.height * shape.slices;
    const bool vector = pixels == 1;
    // The images of an adopted tensor share it as their owner, each frame its own part.
    std::shared_ptr<at::Tensor> owner;
    if (mayAdopt(values, converted, shape.channels, foreign))
        owner = std::make_shared<at::Tensor>(std::move(values));
    auto images = std::make_shared<SharedImageSet>();
    for (int64_t n = 0; n < shape.frames; ++n)
    {
        ImageDescriptor descriptor(PixelTypes::FLOAT, static_cast<int>(shape.width), static_cast<int>(shape.height),
                                   static_cast<int>(shape.slices), static_cast<int>(shape.channels));
        const int referenceIndex = reference && !reference->empty()
                                       ? static_cast<int>(std::min<int64_t>(n, reference->size() - 1))
                                       : -1;
        if (referenceIndex >= 0 && !vector)
        {
            // Same world extent as the reference frame: spacing scaled by the ratio of the sizes.
            const ImageDescriptor& ref = reference->get(referenceIndex)->descriptor();
            const Eigen::Vector3d size(static_cast<double>(shape.width), static_cast<double>(shape.height),
                                       static_cast<double>(shape.slices));
            const Eigen::Vector3d spacing =
                ref.spacing().cwiseProduct(ref.dimensions().cast<double>()).cwiseQuotient(size);
            descriptor.setSpacing(spacing, ref.isMetric());
        }
        float* frame = src + n * shape.channels * pixels;
        std::unique_ptr<TypedImage<float>> image;
        if (owner)
            image = TypedImage<float>::adopt(descriptor, frame, owner);
        else
        {
            image = TypedImage<float>::create(descriptor);
            toInterleaved(frame, image->pointer(), pixels, static_cast<int>(shape.channels));
        }
        images->add(std::shared_ptr<MemImage>(std::move(image)));
        if (referenceIndex >= 0 && !vector)
            images->setMatrixToWorld(static_cast<int>(n), reference->matrixToWorld(referenceIndex));
    }
    if (vector)
        return std::make_shared<VectorElement>(std::move(images));
    return std::make_shared<ImageElement>(std::move(images));
}

std::shared_ptr<Tensor> tensorOf(const at::Tensor& values, std::vector<uint64_t> shape, int64_t offset)
{
    switch (values.scalar_type())
    {
        case at::kFloat: return std::make_shared<Tensor>(std::move(shape), values.data_ptr<float>() + offset);
        case at::kLong: return std::make_shared<Tensor>(std::move(shape), values.data_ptr<int64_t>() + offset);
        default: return std::make_shared<Tensor>(std::move(shape), values.data_ptr<uint8_t>() + offset);
    }
}

std::shared_ptr<DataElement> tensorElement(const at::Tensor& tensor, uint64_t batchSize)
{
    // The three element types a tensor element holds: floating point as float, booleans as uint8, other
    // integers as int64.
    at::ScalarType type;
    const at::ScalarType given = tensor.scalar_type();
    if (given == at::kFloat || given == at::kLong || given == at::kByte)
        type = given;
    else if (at::isFloatingType(given))
        type = at::kFloat;
    else if (given == at::kBool)
        type = at::kByte;
    else
        type = at::kLong;
    const at::Tensor values = tensor.to(type).contiguous();
    std::vector<uint64_t> shape(values.sizes().begin(), values.sizes().end());
    auto set = std::make_shared<TensorSet>();
    if (batchSize > 1 && shape.size() >= 2 && shape[0] == batchSize)
    {
        // One tensor per frame of the batch.
        const std::vector<uint64_t> frameShape(shape.begin() + 1, shape.end());
        const int64_t stride = values.numel() / static_cast<int64_t>(batchSize);
        for (uint64_t n = 0; n < batchSize; ++n)
            set->add(tensorOf(values, frameShape, static_cast<int64_t>(n) * stride));
    }
    else
        set->add(tensorOf(values, std::move(shape), 0));
    return std::make_shared<TensorSetElement>(std::move(set));
}

} // namespace

at::Tensor fromElement(const DataElement& element, const std::string& field, bool share)
{
    switch (element.type())
    {
        case ElementType::Image:
        case ElementType::Vector:
        {
            const auto& images = static_cast<const SISBasedElement&>(element).sis();
            if (!images)
                throw std::runtime_error(fmt::format("Input field '{}' holds no image set", field));
            return imagesToTensor(*images, field, element.type() == ElementType::Vector,
                                  share && element.type() == ElementType::Image);
        }
        case ElementType::Tensor:
        {
            const auto set = static_cast<const TensorSetElement&>(element).tensorSet();
            if (!set)
                throw std::runtime_error(fmt::format("Input field '{}' holds no tensor set", field));
            return tensorsToTensor(*set, field);
        }
        case ElementType::Keypoint:
            throw std::runtime_error(
                fmt::format("Input field '{}' is a keypoint element, which the torch engine cannot take", field));
        case ElementType::BoundingBox:
            throw std::runtime_error(
                fmt::format("Input field '{}' is a bounding-box element, which the torch engine cannot take", field));
        default: break;
    }
    throw std::runtime_error(fmt::format("Input field '{}' has an element kind the torch engine cannot take", field));
}

Bytes storageBytes(const at::Tensor& tensor)
{
    if (!tensor.defined() || !tensor.has_storage())
        return {};
    const c10::Storage& storage = tensor.storage();
    return {storage.data(), storage.nbytes()};
}

std::shared_ptr<DataElement> toElement(at::Tensor tensor, const std::string& field, const SharedImageSet* reference,
                                       uint64_t batchSize, const std::vector<Bytes>& foreign)
{
    // Only the values of a dense tensor in the CPU's memory can be read: the memory of another device is not the
    // process's, and a sparse, oneDNN or quantized tensor holds no plain array of its values.
    if (!tensor.device().is_cpu())
        throw std::runtime_error(fmt::format("Output '{}' is a tensor on the device '{}', not on the CPU", field,
                                             tensor.device().str()));
    if (tensor.layout() != at::kStrided)
    {
        std::ostringstream layout;
        layout << tensor.layout();
        throw std::runtime_error(fmt::format("Output '{}' is a tensor of the layout {}, not a dense (strided) one",
                                             field, layout.str()));
    }
    if (tensor.is_quantized())
        throw std::runtime_error(fmt::format("Output '{}' is a quantized tensor ({}), not a plain one", field,
                                             c10::toString(tensor.scalar_type())));
    // Nor has a complex value a float of its own: its conversion would keep the real part alone.
    if (at::isComplexType(tensor.scalar_type()))
        throw std::runtime_error(fmt::format("Output '{}' is a complex tensor, which cannot be stored", field));
    const int64_t rank = tensor.dim();
    if (rank == 5 || rank == 4 || rank == 2)
        return imageElement(std::move(tensor), field, rank == 2 ? nullptr : reference, foreign);
    if (rank == 0)
        throw std::runtime_error(fmt::format("Output '{}' is a scalar, which maps to no element", field));
    return tensorElement(tensor, batchSize);
}

} // namespace Ravelith::ML::TorchTensors
