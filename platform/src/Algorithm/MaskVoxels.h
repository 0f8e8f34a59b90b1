#pragma once

#include <Ravelith/Algorithm/Algorithm.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/PixelType.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

namespace Ravelith::MaskVoxels {

/// The voxel count from which the passes over a mask run in parallel: below it, starting the threads costs more
/// than the pass.
constexpr std::int64_t kParallelFrom = std::int64_t(1) << 15;

/// An allocator that leaves new elements default-initialised (so bytes and floats unset): for buffers that are
/// written whole, in parallel, right after they are made, without a serial pass that zeroes them first.
template <typename T>
struct UninitializedAllocator : std::allocator<T>
{
    template <typename U>
    struct rebind
    {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <typename U>
    UninitializedAllocator(const UninitializedAllocator<U>&) noexcept
    {
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        if constexpr (sizeof...(Args) == 0)
            ::new (static_cast<void*>(p)) U;
        else
            ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

/// A mask: one byte per voxel in storage order.
using Mask = std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>>;

/// Whether an algorithm can read masks from the set: IncompleteInput without a set or without frames, Unsupported
/// when a frame has several channels or an unknown pixel type, else Success.
inline int inputStatus(const SharedImageSet* set)
{
    if (!set || set->size() == 0)
        return Algorithm::IncompleteInput;
    for (int f = 0; f < set->size(); ++f)
    {
        const SharedImage* frame = set->get(f);
        if (!frame || frame->descriptor().channels() != 1 || !isValidPixelType(frame->descriptor().pixelType()))
            return Algorithm::Unsupported;
    }
    return Algorithm::Success;
}

/// The binary mask of a one-channel image, in storage order: 1 where the real value (stored / scale − shift)
/// is not 0, else 0. Empty for an unknown pixel type. Parallel over slices.
inline std::optional<Mask> read(const MemImage& image)
{
    const ImageDescriptor& d = image.descriptor();
    const std::int64_t plane = std::int64_t(d.width()) * d.height();
    const int slices = d.slices();
    Mask mask(std::size_t(plane * slices));
    const bool known = Utils::dispatchPixelType(
        d.pixelType(),
        [&](auto type) {
            using T = typename decltype(type)::type;
            const T* data = static_cast<const T*>(image.data());
            const double scale = d.scale(), shift = d.shift();
            const bool identity = scale == 1.0 && shift == 0.0; // the real value is the stored one
            std::uint8_t* out = mask.data();
#pragma omp parallel for schedule(static) if (plane * slices >= kParallelFrom)
            for (int z = 0; z < slices; ++z)
            {
                const std::int64_t begin = z * plane, end = begin + plane;
                if (identity)
                    for (std::int64_t i = begin; i < end; ++i)
                        out[i] = data[i] != T(0);
                else
                    for (std::int64_t i = begin; i < end; ++i)
                        out[i] = static_cast<double>(data[i]) / scale - shift != 0.0;
            }
            return true;
        },
        [] { return false; });
    if (!known)
        return std::nullopt;
    return mask;
}

} // namespace Ravelith::MaskVoxels
