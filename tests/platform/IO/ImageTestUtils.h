#pragma once

#include <Ravelith/Algorithm/FactoryRegistry.h>
#include <Ravelith/Algorithm/IoAlgorithm.h>
#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>

namespace TestImages {

using namespace Ravelith;

/// The eight pixel types of memory images.
inline const std::vector<PixelType> allTypes(PixelTypeList::codes.begin(), PixelTypeList::codes.end());

/// An image of the descriptor filled with varied values that use the whole range of the type (negative values,
/// large values, fractions).
inline std::shared_ptr<MemImage> filled(const ImageDescriptor& d, unsigned seed)
{
    std::shared_ptr<MemImage> mem = MemImage::create(d);
    std::mt19937 rng(seed);
    Utils::dispatchPixelType(
        d.pixelType(),
        [&](auto tag) {
            using T = typename decltype(tag)::type;
            T* p = static_cast<T*>(mem->data());
            for (size_t i = 0; i < mem->numElements(); ++i)
            {
                if constexpr (std::is_floating_point_v<T>)
                    p[i] = static_cast<T>((static_cast<double>(rng()) - 2147483648.0) / 1000.0);
                else
                    p[i] = static_cast<T>(rng());
            }
        },
        [] {});
    return mem;
}

inline Eigen::Matrix4d rotated(double angle, const Eigen::Vector3d& axis, const Eigen::Vector3d& translation)
{
    Eigen::Affine3d a = Eigen::Translation3d(translation) * Eigen::AngleAxisd(angle, axis.normalized());
    return a.matrix();
}

/// A set of the frames, each with its own pixels and the given matrix.
inline std::unique_ptr<SharedImageSet> makeSet(const ImageDescriptor& d, int frames,
                                               const Eigen::Matrix4d& matrix = Eigen::Matrix4d::Identity(),
                                               unsigned seed = 1)
{
    auto set = std::make_unique<SharedImageSet>();
    for (int f = 0; f < frames; ++f)
    {
        auto image = std::make_shared<SharedImage>(filled(d, seed + static_cast<unsigned>(f)));
        image->setMatrixToWorld(matrix);
        set->add(std::move(image));
    }
    return set;
}

/// Same frames, descriptors and pixels; matrices within the tolerance (relative to their size).
inline void expectSameImages(const SharedImageSet& a, const SharedImageSet& b, double matrixTolerance = 0)
{
    ASSERT_EQ(a.size(), b.size());
    for (int i = 0; i < a.size(); ++i)
    {
        const ImageDescriptor& da = a.get(i)->descriptor();
        const ImageDescriptor& db = b.get(i)->descriptor();
        EXPECT_EQ(da.pixelType(), db.pixelType());
        EXPECT_EQ(da.dimensions(), db.dimensions());
        EXPECT_EQ(da.channels(), db.channels());
        EXPECT_TRUE(da.spacing().isApprox(db.spacing(), 1e-6))
            << da.spacing().transpose() << " / " << db.spacing().transpose();
        EXPECT_DOUBLE_EQ(da.shift(), db.shift());
        EXPECT_DOUBLE_EQ(da.scale(), db.scale());
        if (matrixTolerance == 0)
            EXPECT_EQ(a.matrixToWorld(i), b.matrixToWorld(i));
        else
            EXPECT_LT((a.matrixToWorld(i) - b.matrixToWorld(i)).cwiseAbs().maxCoeff(), matrixTolerance)
                << a.matrixToWorld(i) << "\n---\n"
                << b.matrixToWorld(i);
        ASSERT_EQ(da.byteSize(), db.byteSize());
        EXPECT_EQ(std::memcmp(a.mem(i)->data(), b.mem(i)->data(), da.byteSize()), 0) << "pixels of frame " << i;
    }
}

/// The IO algorithm the registry chose for a path, and what it loaded.
struct RegistryLoad
{
    std::unique_ptr<IoAlgorithm> loader;
    OwningDataList output;
};

/// Expects the registry to offer exactly the IO algorithm `id` for the path, loads the path with it and expects
/// one data object. Call it through ASSERT_NO_FATAL_FAILURE.
inline void loadThroughRegistry(const Filesystem::Path& path, const std::string& id, RegistryLoad& result)
{
    const auto found = FactoryRegistry::get().compatibleIoDescriptors(path);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, id);
    result.loader = FactoryRegistry::get().instantiateIoAlgorithm(found[0].id, DataList());
    ASSERT_TRUE(result.loader);
    result.loader->setLocation(path);
    result.loader->compute();
    ASSERT_EQ(result.loader->status(), 0);
    result.output = result.loader->takeOutput();
    ASSERT_EQ(result.output.size(), 1u);
}

/// Silences the console while a test provokes errors.
struct QuietLog
{
    QuietLog() { Log::setConsoleOutput(false); }
    ~QuietLog() { Log::setConsoleOutput(true); }
};

} // namespace TestImages
