#include <Ravelith/Image/ImageProcessing.h>
#include <Ravelith/Image/MemImage.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Ravelith::ImageProcessing {

int paddedSourceIndex(int j, int length, PaddingMode mode)
{
    if (j >= 0 && j < length)
        return j;
    switch (mode)
    {
        case PaddingMode::Clamp: return std::clamp(j, 0, length - 1);
        case PaddingMode::Mirror:
        {
            if (length == 1)
                return 0;
            const std::int64_t period = length - 1;
            const std::int64_t t = std::abs(std::int64_t(j));
            const std::int64_t r = t % period;
            return static_cast<int>((t / period) % 2 == 0 ? r : period - r);
        }
        default: return -1;
    }
}

bool computePadded(const MemImage& src, MemImage& dst, PaddingMode mode, const Eigen::Vector3i& before,
                   const Eigen::Vector3i& after, bool zeroBorder)
{
    const ImageDescriptor& s = src.descriptor();
    const ImageDescriptor& t = dst.descriptor();
    if (s.pixelType() != t.pixelType() || s.channels() != t.channels() || src.numElements() == 0)
        return false;
    const Eigen::Vector3i d = s.dimensions();
    const Eigen::Vector3i n = t.dimensions();
    std::vector<int> index[3];
    for (int a = 0; a < 3; ++a)
    {
        const std::int64_t kept = std::int64_t(d[a]) - std::max(-before[a], 0) - std::max(-after[a], 0);
        if (kept < 1 || std::int64_t(d[a]) + before[a] + after[a] != n[a])
            return false;
        index[a].resize(std::size_t(n[a]));
        for (int i = 0; i < n[a]; ++i)
            index[a][std::size_t(i)] = paddedSourceIndex(i - before[a], d[a], mode);
    }

    const std::size_t pixelBytes = src.byteSize() / src.numElements() * std::size_t(s.channels());
    const auto* in = static_cast<const unsigned char*>(src.data());
    auto* out = static_cast<unsigned char*>(dst.data());
    const int slices = n[2];
#pragma omp parallel for schedule(static) if (slices > 8)
    for (int z = 0; z < slices; ++z)
    {
        const int sz = index[2][std::size_t(z)];
        for (int y = 0; y < n[1]; ++y)
        {
            const int sy = index[1][std::size_t(y)];
            unsigned char* row = out + (std::size_t(z) * n[1] + std::size_t(y)) * std::size_t(n[0]) * pixelBytes;
            for (int x = 0; x < n[0]; ++x)
            {
                const int sx = index[0][std::size_t(x)];
                unsigned char* px = row + std::size_t(x) * pixelBytes;
                if (sx < 0 || sy < 0 || sz < 0)
                {
                    if (zeroBorder)
                        std::memset(px, 0, pixelBytes);
                    continue;
                }
                const std::size_t at = (std::size_t(sz) * d[1] + std::size_t(sy)) * std::size_t(d[0]) + std::size_t(sx);
                std::memcpy(px, in + at * pixelBytes, pixelBytes);
            }
        }
    }
    return true;
}

std::unique_ptr<MemImage> createCropped(const MemImage& src, const Eigen::Vector3i& size, const Eigen::Vector3i& offset)
{
    const Eigen::Vector3i d = src.descriptor().dimensions();
    const Eigen::Array3<std::int64_t> end = offset.cast<std::int64_t>().array() + size.cast<std::int64_t>().array();
    if ((size.array() < 1).any() || (offset.array() < 0).any() || (end > d.cast<std::int64_t>().array()).any())
        return nullptr;
    ImageDescriptor descriptor = src.descriptor();
    descriptor.setDimensions(size);
    std::unique_ptr<MemImage> cropped = MemImage::create(descriptor);
    const Eigen::Vector3i after = offset + size - d;
    if (!computePadded(src, *cropped, PaddingMode::Zero, -offset, after, false))
        return nullptr;
    return cropped;
}

} // namespace Ravelith::ImageProcessing
