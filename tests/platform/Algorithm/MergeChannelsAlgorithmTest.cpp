#include <Ravelith/Algorithm/AlgorithmUtils.h>
#include <Ravelith/Algorithm/MergeChannelsAlgorithm.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Data/PointCloud.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Ravelith;

namespace {

/// An image of w x h x 1 pixels of the channels whose element k (channels interleaved) is first + k.
template <typename T>
std::shared_ptr<SharedImage> image(int w, int h, int channels, double first, double shift = 0, double scale = 1)
{
    ImageDescriptor d(PixelType(Utils::pixelTypeId<T>()), w, h, 1, channels);
    d.setShiftScale(shift, scale);
    auto mem = TypedImage<T>::create(d);
    for (size_t k = 0; k < d.numElements(); ++k)
        mem->pointer()[k] = static_cast<T>(first + double(k));
    return std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(mem)));
}

std::unique_ptr<SharedImageSet> setOf(std::vector<std::shared_ptr<SharedImage>> images)
{
    auto set = std::make_unique<SharedImageSet>();
    for (auto& i : images)
        set->add(i);
    return set;
}

std::vector<double> values(const SharedImageSet& set, int frame)
{
    const MemImage* mem = set.mem(frame);
    std::vector<double> v(mem->numElements());
    for (size_t k = 0; k < v.size(); ++k)
        v[k] = mem->valueAsDouble(k);
    return v;
}

std::unique_ptr<SharedImageSet> merge(const DataList& data)
{
    auto out = AlgorithmUtils::execute<MergeChannelsAlgorithm>(data, Properties());
    return out ? out->extractFirstImage() : nullptr;
}

} // namespace

TEST(MergeChannelsAlgorithm, ChannelsOfEachSetInOrderPerFrame)
{
    auto a = setOf({image<float>(2, 1, 2, 0), image<float>(2, 1, 2, 10)});
    a->setName("a");
    a->setModality(Data::Modality(3));
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m(0, 3) = 5;
    a->setMatrix(1, m);
    a->get(1)->setSpacing(Eigen::Vector3d(2, 3, 4), false);
    auto b = setOf({image<float>(2, 1, 1, 100), image<float>(2, 1, 1, 200)});
    auto c = setOf({image<float>(2, 1, 1, -1)}); // one image: serves every frame

    auto merged = merge(DataList{a.get(), b.get(), c.get()});
    ASSERT_TRUE(merged);
    ASSERT_EQ(merged->size(), 2);
    EXPECT_EQ(merged->name(), "a");
    EXPECT_EQ(merged->get(0)->descriptor().channels(), 4);
    EXPECT_EQ(merged->get(0)->descriptor().pixelType(), PixelTypes::FLOAT);
    EXPECT_EQ(values(*merged, 0), (std::vector<double>{0, 1, 100, -1, 2, 3, 101, 0}));
    EXPECT_EQ(values(*merged, 1), (std::vector<double>{10, 11, 200, -1, 12, 13, 201, 0}));
    EXPECT_TRUE(merged->matrix(1).isApprox(m));
    EXPECT_EQ(merged->get(1)->descriptor().spacing(), Eigen::Vector3d(2, 3, 4));
    EXPECT_FALSE(merged->get(1)->descriptor().isMetric());
    EXPECT_EQ(merged->get(0)->modality(), Data::Modality(3));
    // The inputs are unchanged.
    EXPECT_EQ(a->get(0)->descriptor().channels(), 2);
    EXPECT_EQ(values(*a, 0), (std::vector<double>{0, 1, 2, 3}));
}

TEST(MergeChannelsAlgorithm, StorageKeptWhenSharedElseRealFloats)
{
    auto a = setOf({image<uint8_t>(2, 1, 1, 3, 0, 2)});
    auto b = setOf({image<uint8_t>(2, 1, 1, 7, 0, 2)});
    auto same = merge(DataList{a.get(), b.get()});
    ASSERT_TRUE(same);
    EXPECT_EQ(same->get(0)->descriptor().pixelType(), PixelTypes::UBYTE);
    EXPECT_EQ(same->get(0)->descriptor().scale(), 2.0);
    EXPECT_EQ(values(*same, 0), (std::vector<double>{3, 7, 4, 8}));

    auto f = setOf({image<float>(2, 1, 1, 0.5)});
    auto mixed = merge(DataList{a.get(), f.get()});
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->get(0)->descriptor().pixelType(), PixelTypes::FLOAT);
    EXPECT_EQ(mixed->get(0)->descriptor().scale(), 1.0);
    EXPECT_EQ(values(*mixed, 0), (std::vector<double>{1.5, 0.5, 2, 1.5})) << "uint8 as real values (stored / 2)";
}

TEST(MergeChannelsAlgorithm, MismatchesAndUnsuitableListsFail)
{
    Log::CaptureSink log;
    auto two = setOf({image<float>(2, 1, 1, 0), image<float>(2, 1, 1, 0)});
    auto three = setOf({image<float>(2, 1, 1, 0), image<float>(2, 1, 1, 0), image<float>(2, 1, 1, 0)});
    auto wider = setOf({image<float>(3, 1, 1, 0)});

    MergeChannelsAlgorithm frames({two.get(), three.get()});
    frames.compute();
    EXPECT_EQ(frames.status(), 1);
    EXPECT_TRUE(frames.takeOutput().empty());
    MergeChannelsAlgorithm grid({two.get(), wider.get()});
    grid.compute();
    EXPECT_EQ(grid.status(), 1);
    EXPECT_FALSE(merge(DataList{two.get(), wider.get()}));
    EXPECT_TRUE(log.contains("Execution of algorithm failed, returned status code: 1", Log::Error, "AlgorithmUtils"));

    PointCloud cloud;
    EXPECT_FALSE(MergeChannelsAlgorithm::createCompatible(DataList{two.get(), &cloud}, nullptr));
    EXPECT_FALSE(MergeChannelsAlgorithm::createCompatible(DataList{}, nullptr));
    EXPECT_TRUE(MergeChannelsAlgorithm::createCompatible(DataList{two.get()}, nullptr));
}
