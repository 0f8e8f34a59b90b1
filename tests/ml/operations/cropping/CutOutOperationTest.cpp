/*
 * Fills boxes of an image set in place with constant values and checks which voxels change. Sizes
 * and offsets come in millimetres, fractions of the extent or voxels; they are cut to whole voxels
 * and then fitted to each frame. The lists are checked before the first box is written, so a
 * refused operation leaves the pixels alone, and the boxes are then filled in list order. Bad
 * lists raise an exception, while sizes that had to be raised or clipped are logged as warnings.
 */
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/cropping/CutOutOperation.h>

#include "ml/operations/PointwiseTesting.h"

#include <stdexcept>

using namespace PointwiseTesting;

namespace {

// An empty fixture: it exists so that the typed test runs once for each pixel type of the suite.
template <typename T>
class CutOutTyped : public ::testing::Test
{
};
TYPED_TEST_SUITE(CutOutTyped, ElementTypes);

using V = Eigen::Vector3d;

/// A set of one float frame of w x h x s voxels holding 0, with the spacing.
std::shared_ptr<SharedImageSet> zeros(int w, int h, int s = 1, double spacing = 1.0)
{
    // All zero, so a voxel with another value can only have been written by a cut-out.
    auto img = makeImage<float>(w, h, s, 1, [](int, int, int, int) { return 0; });
    img->setSpacing(Eigen::Vector3d::Constant(spacing), true);
    return std::make_shared<SharedImageSet>(img);
}

/// The extent (x, y, z) of the voxels holding `value`, from their first to their last voxel, and their count.
std::pair<Eigen::Vector3i, int> extentOf(const SharedImageSet& set, double value)
{
    const ImageDescriptor& d = set.get(0)->descriptor();
    // The bounds start outside the frame on opposite sides, so the first match sets both. With no
    // match the count is 0 and the extent comes out negative.
    Eigen::Vector3i lo = d.dimensions(), hi(-1, -1, -1);
    int count = 0;
    for (int z = 0; z < d.slices(); ++z)
        for (int y = 0; y < d.height(); ++y)
            for (int x = 0; x < d.width(); ++x)
                if (ImageMathTest::at<float>(*set.get(0), x, y, z) == value)
                {
                    lo = lo.cwiseMin(Eigen::Vector3i(x, y, z));
                    hi = hi.cwiseMax(Eigen::Vector3i(x, y, z));
                    ++count;
                }
    // The extent alone would not reveal gaps; the box is solid when the count equals the product
    // of the three extents.
    return {hi - lo + Eigen::Vector3i::Ones(), count};
}

} // namespace

TYPED_TEST(CutOutTyped, FillValuesAreStoredThroughShiftAndScale)
{
    using T = TypeParam;
    auto img = makeImage<T>(4, 3, 2, 2, [](int, int, int, int) { return 1; });
    // A value v is stored as (v + 3) * 2, so the fill value 2.5 becomes 11 in memory.
    img->setShiftScale(3, 2);
    auto set = std::make_shared<SharedImageSet>(img);
    CutOutOperation op({V(2, 2, 1)}, {V(1, 1, 1)}, {2.5f}, ParamUnit::Voxel, ParamUnit::Voxel);
    EXPECT_EQ(op.processImages(set), set);
    const auto values = stored(*set);
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
                for (int c = 0; c < 2; ++c)
                {
                    // Offset 1 and size 2 cover x from 1 to 2 and y from 1 to 2, the last row; z
                    // is the second slice. Both channels are filled.
                    const bool inside = x >= 1 && x < 3 && y >= 1 && z == 1;
                    // Channels vary fastest, then x, y and z: voxel (1, 1, 1), channel 0, is at
                    // ((1 * 3 + 1) * 4 + 1) * 2 = 34.
                    EXPECT_EQ(values[size_t(((z * 3 + y) * 4 + x) * 2 + c)],
                              inside ? double(expectedStore<T>((2.5 + 3) * 2)) : 1.0)
                        << x << " " << y << " " << z << " " << c;
                }
}

TEST(CutOut, UnsignedBytesKeepTheLowBits)
{
    // Halves round away from zero and the result wraps at 256: 2.5 gives 3, -2.5 gives -3 and so
    // 253, and 300 gives 300 - 256 = 44.
    for (auto [fill, expected] : {std::pair(2.5f, 3.0), std::pair(-2.5f, 253.0), std::pair(300.f, 44.0)})
    {
        auto set = setOf<uint8_t>({9, 9});
        CutOutOperation({V(1, 1, 1)}, {V(1, 0, 0)}, {fill}, ParamUnit::Voxel, ParamUnit::Voxel).processImages(set);
        EXPECT_EQ(stored(*set), std::vector<double>({9, expected})) << fill;
    }
}

TEST(CutOut, UnitsAndFrameLimits)
{
    // One sink spans all cases, so the message checks below show that a warning was logged, not
    // which case caused it.
    Log::CaptureSink log;
    // 1 mm at 0.3 mm per voxel: 3 voxels (the 3 voxels along z reach past the one slice: clipped, then z is
    // one slice at 0 in 2-D frames anyway).
    auto mm = zeros(10, 10, 1, 0.3);
    CutOutOperation({V(1, 1, 1)}, {V(0, 0, 0)}, {5.f}).processImages(mm);
    EXPECT_EQ(extentOf(*mm, 5), std::pair(Eigen::Vector3i(3, 3, 1), 9));
    // Half of 101 voxels: 50.
    auto fraction = zeros(101, 2);
    // 0.5 * 101 = 50.5 is cut to 50, and the full height of 2 makes 100 voxels.
    CutOutOperation({V(0.5, 1, 1)}, {V(0, 0, 0)}, {5.f}, ParamUnit::Fraction).processImages(fraction);
    EXPECT_EQ(extentOf(*fraction, 5), std::pair(Eigen::Vector3i(50, 2, 1), 100));
    // 2.9 voxels: 2; a z offset in a 2-D frame is dropped.
    auto voxels = zeros(6, 6);
    // The z size of 2 is clipped to the one slice there is, which leaves 2 x 2 x 1 voxels starting
    // at (1, 1).
    CutOutOperation({V(2.9, 2.9, 2.9)}, {V(1, 1, 4)}, {5.f}, ParamUnit::Voxel).processImages(voxels);
    EXPECT_EQ(extentOf(*voxels, 5), std::pair(Eigen::Vector3i(2, 2, 1), 4));
    EXPECT_EQ(ImageMathTest::at<float>(*voxels->get(0), 1, 1), 5.f);

    // Too small: one voxel, with the warning.
    auto small = zeros(4, 4, 4);
    // Sizes 0 and 0.5 both cut to 0 and are raised to 1. The box then fits exactly in the last
    // corner of the frame.
    CutOutOperation({V(0, 0.5, 1)}, {V(3, 3, 3)}, {5.f}, ParamUnit::Voxel).processImages(small);
    EXPECT_EQ(extentOf(*small, 5), std::pair(Eigen::Vector3i(1, 1, 1), 1));
    EXPECT_EQ(ImageMathTest::at<float>(*small->get(0), 3, 3, 3), 5.f);
    EXPECT_TRUE(log.contains("cutout size too small. Increasing to at least one voxel.", Log::Warning,
                             "ML.CutOutOperation"));
    // Past the frame: clipped to it and moved back inside on every axis.
    auto past = zeros(10, 4, 3);
    // In x, 8 + 5 passes the width of 10, so the box moves back to start at 5. In y, size 9 is
    // clipped to 4. In z, the start moves from 2 to 1. That makes 5 * 4 * 2 = 40 voxels.
    CutOutOperation({V(5, 9, 2)}, {V(8, 0, 2)}, {5.f}, ParamUnit::Voxel).processImages(past);
    EXPECT_EQ(extentOf(*past, 5), std::pair(Eigen::Vector3i(5, 4, 2), 40));
    EXPECT_EQ(ImageMathTest::at<float>(*past->get(0), 9, 3, 2), 5.f);
    // The neighbour just before the moved box, which must be untouched.
    EXPECT_EQ(ImageMathTest::at<float>(*past->get(0), 4, 3, 2), 0.f);
    EXPECT_TRUE(log.contains("offset + cutout size exceeds image dimension. Clipping size to image extent.",
                             Log::Warning, "ML.CutOutOperation"));
    // Lengths that are not numbers or beyond every frame: no voxel, raised to one; the whole extent.
    auto huge = zeros(5, 4, 3);
    // NAN counts as size 0 and is raised to 1, and its offset of 1e12 is limited to the last
    // column, 4. The huge y and z sizes become 4 and 3, so the z offset of 1 moves to 0: 1 * 4 * 3
    // = 12 voxels.
    CutOutOperation({V(NAN, 1e12, 1e30)}, {V(1e12, 0, 1)}, {5.f}, ParamUnit::Voxel).processImages(huge);
    EXPECT_EQ(extentOf(*huge, 5), std::pair(Eigen::Vector3i(1, 4, 3), 12));
    EXPECT_EQ(ImageMathTest::at<float>(*huge->get(0), 4, 0, 0), 5.f);
    // A whole frame by fractions.
    auto whole = zeros(3, 5, 2);
    CutOutOperation({V(1, 1, 1)}, {V(0, 0, 0)}, {5.f}, ParamUnit::Fraction).processImages(whole);
    EXPECT_EQ(extentOf(*whole, 5).second, 30);
}

TEST(CutOut, BoxesInOrderAndChecksBeforeAnyChange)
{
    auto set = zeros(6, 1);
    // A second, narrower frame, to show that the boxes are applied to every frame.
    set->add(imageOf<float>({0, 0, 0, 0}));
    // The boxes overlap at x = 2, where the later one wins.
    CutOutOperation({V(3, 1, 1), V(2, 1, 1)}, {V(0, 0, 0), V(2, 0, 0)}, {1.f, 2.f}, ParamUnit::Voxel)
        .processImages(set);
    EXPECT_EQ(stored(*set, 0), std::vector<double>({1, 1, 2, 2, 0, 0}));
    EXPECT_EQ(stored(*set, 1), std::vector<double>({1, 1, 2, 2}));

    auto untouched = zeros(4, 4);
    const auto before = stored(*untouched);
    const std::string prefix = "[ML.CutOutOperation] ";
    // Expects the given error and unchanged pixels. All the cases share one set, so a stray write
    // would also show in the cases after it.
    auto check = [&](const CutOutOperation& op, const std::string& error) {
        EXPECT_EQ(errorOf([&] { op.processImages(untouched); }), prefix + error);
        EXPECT_EQ(stored(*untouched), before);
    };
    check(CutOutOperation({V(1, 1, 1), V(1, 1, 1)}, {V(0, 0, 0), V(1, 1, 0)}, {1.f}),
          "number of offsets, sizes and fill values are not equal.");
    check(CutOutOperation({V(1, 1, 1)}, {V(0, 0, 0), V(1, 1, 0)}, {1.f}),
          "number of offsets, sizes and fill values are not equal.");
    // An offset of -0.1 is less than one voxel in this 4 x 4 frame and is refused all the same.
    check(CutOutOperation({V(1, 1, 1)}, {V(0, -0.1, 0)}, {1.f}, ParamUnit::MM, ParamUnit::Fraction),
          "cutout offset should be >= 0.");
    // Size and offset are both negative here; the offset is reported because it is tested first.
    check(CutOutOperation({V(1, -1, 1)}, {V(0, -1, 0)}, {1.f}), "cutout offset should be >= 0.");
    check(CutOutOperation({V(1, -1, 1)}, {V(0, 0, 0)}, {1.f}), "cutout size should be >= 0.");

    // An empty size list changes nothing, whatever the other lists hold.
    CutOutOperation({}, {V(0, 0, 0)}, {1.f, 2.f}).processImages(untouched);
    EXPECT_EQ(stored(*untouched), before);
    EXPECT_EQ(CutOutOperation().processImages(nullptr), nullptr);
}

TEST(CutOut, ConfigurationAndElements)
{
    auto defaults = makeUniqueOperation<CutOutOperation>(std::nullopt);
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->p_size.value(), std::vector<V>({V(1, 1, 1)}));
    EXPECT_EQ(defaults->p_offset.value(), std::vector<V>({V(0, 0, 0)}));
    EXPECT_EQ(defaults->p_fillValue.value(), std::vector<float>({0.f}));
    EXPECT_EQ(defaults->p_sizeUnits.value(), ParamUnit::MM);
    EXPECT_EQ(defaults->p_offsetUnits.value(), ParamUnit::Voxel);

    Properties p;
    p.setParam("size", std::vector<V>{V(2, 2, 2)});
    p.setParam("offset", std::vector<V>{V(1, 1, 1)});
    p.setParam("fill_value", std::vector<float>{7.f});
    // Unit names are read without regard to case, and the configuration is written back in the
    // standard spelling, "Fraction".
    p.setParam("size_units", std::string("voxel"));
    p.setParam("offset_units", std::string("FRACTION"));
    auto op = makeUniqueOperation<CutOutOperation>(p);
    ASSERT_TRUE(op);
    EXPECT_EQ(op->p_sizeUnits.value(), ParamUnit::Voxel);
    EXPECT_EQ(op->p_offsetUnits.value(), ParamUnit::Fraction);
    std::string written;
    EXPECT_TRUE(op->configuration().param("offset_units", written));
    EXPECT_EQ(written, "Fraction");

    // An unknown unit makes the builder return null, while the conversion function called directly
    // throws.
    p.setParam("size_units", std::string("px"));
    EXPECT_FALSE(makeUniqueOperation<CutOutOperation>(p));
    try
    {
        stringToParamUnit("px");
        // Reached only when nothing was thrown; without it a missing exception would pass
        // unnoticed.
        FAIL() << "no error";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Unknown param unit 'px', supported are ['MM', 'Fraction', 'Voxel']");
    }
    for (const char* key : {"size", "offset", "fill_value"})
    {
        Properties missing = p;
        // The copy still holds the bad unit from above. It is replaced by a valid one so that the
        // removed key is the sole reason for the failure.
        missing.setParam("size_units", std::string("MM"));
        missing.removeParam(key);
        EXPECT_FALSE(makeUniqueOperation<CutOutOperation>(missing)) << key;
    }

    // Labels are left alone by default.
    DataItem item;
    item.set("image", zeros(3, 3));
    item.set("label", zeros(3, 3));
    // The tag is set before the run; the default policy then passes over this element, and its
    // pixels stay 0.
    item.get("label")->tagAsTarget();
    CutOutOperation({V(1, 1, 1)}, {V(0, 0, 0)}, {4.f}, ParamUnit::Voxel).process(item);
    auto content = [&](const std::string& name) {
        return std::dynamic_pointer_cast<SharedImageSet>(item.get(name)->content());
    };
    EXPECT_EQ(stored(*content("image"))[0], 4.0);
    EXPECT_EQ(stored(*content("label"))[0], 0.0);
}
