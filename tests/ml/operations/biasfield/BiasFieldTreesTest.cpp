/*
 * Evaluates the expression trees behind the bias field on small images and compares stored voxels,
 * extrema and generated shader text with values worked out by hand or from the formula. A tree
 * such as BF::gaussian is built from an image and can be reduced with min() and max(). Assigning a
 * tree to a BF::ImageLeaf evaluates it and writes the result into the leaf's image. The field is
 * scaled by the range of its Gaussian, so that reduction has to come before the store.
 */
#include <RavelithML/operations/biasfield/MRIBiasFieldGenerationOperation.h>
#include <RavelithML/operations/biasfield/MRIBiasFieldGenerationOperationTrees.h>

#include "ml/imagemath/ImageMathTestUtils.h"
#include "ml/operations/PointwiseTesting.h"

#include <Ravelith/Image/GlImage.h>

#include <cmath>
#include <limits>

using namespace PointwiseTesting;
namespace BF = Ravelith::ML::MRIBiasFieldGenerationTrees;

namespace {

// Holds no state; it exists so that the suite below can run the same body once per entry of
// ElementTypes.
template <typename T>
class BiasFieldTyped : public ::testing::Test
{
};
TYPED_TEST_SUITE(BiasFieldTyped, ElementTypes);

/// World position of voxel (x, y, z) of the image.
Eigen::Vector3d worldOf(const SharedImage& image, int x, int y, int z)
{
    return image.pixelToWorld(Eigen::Vector3d(x, y, z));
}

} // namespace

// The Gaussian reads only the coordinates: its range is the same whatever the image's pixel type.
TYPED_TEST(BiasFieldTyped, GaussianRangeDoesNotDependOnThePixelType)
{
    auto reference = makeImage<float>(5, 4, 3, 1, ImageMathTest::fa);
    auto image = makeImage<TypeParam>(5, 4, 3, 2, ImageMathTest::fa);
    // Distances are measured in world positions, so both images need the same spacing; otherwise
    // the ranges would differ for a reason other than the pixel type. The channel counts, 1 and 2,
    // differ on purpose.
    for (auto* img : {reference.get(), image.get()})
        img->setSpacing(Eigen::Vector3d(0.5, 1.5, 2.0));
    const Eigen::Vector3d c(0.3, -1.0, 0.2), s(1.2, 0.4, 1.4);
    const auto g = BF::gaussian(*image, c, s, 3.0);
    const auto r = BF::gaussian(*reference, c, s, 3.0);
    EXPECT_EQ(g.max(), r.max());
    EXPECT_EQ(g.min(), r.min());
    EXPECT_LT(g.min()[0], g.max()[0]);
    // The Gaussian reaches 1 where the scaled distance is 0. The centre need not coincide with a
    // voxel, so the largest sampled value may stay below 1.
    EXPECT_LE(g.max()[0], 1.0);
}

TEST(BiasFieldTrees, FieldAtTheCentreIsTheAmplitudeOverTheRange)
{
    auto image = makeImage<double>(5, 3, 2, 4, ImageMathTest::fa);
    image->setSpacing(Eigen::Vector3d(0.7, 1.1, 2.5));
    // Placing the centre exactly on voxel (2, 1, 1) makes the distance there 0 and the Gaussian
    // exp(0) = 1, which leaves 0.4 / range as the stored value.
    const Eigen::Vector3d centre = worldOf(*image, 2, 1, 1);
    const auto g = BF::gaussian(*image, centre, Eigen::Vector3d(1.0, 0.5, 1.5), 4.0);
    const double range = g.max()[0] - g.min()[0];
    ASSERT_GT(range, 0.0);
    BF::ImageLeaf out(*image);
    // The Gaussian does not read pixels, so writing into the image it was built from cannot
    // disturb the evaluation.
    out = BF::field(g, 0.4, range, 4);
    auto& t = ImageMathTest::typed<double>(*image);
    EXPECT_EQ(t.value(2, 1, 1, 0), 0.4 / range);
    // Every voxel: the same value in the four channels, exp(−(‖S ⊙ (w − C)‖ / L)²) · A / R by the formula.
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
            {
                const Eigen::Vector3d d =
                    (worldOf(*image, x, y, z) - centre).cwiseProduct(Eigen::Vector3d(1, 0.5, 1.5));
                double a = 0;
                for (int j = 0; j < 3; ++j)
                    a = std::fma(d[j], d[j], a);
                const double u = std::sqrt(a) / 4.0;
                EXPECT_DOUBLE_EQ(t.value(x, y, z, 0), std::exp(-(u * u)) * (0.4 / range));
                for (int c = 1; c < 4; ++c)
                    EXPECT_EQ(t.value(x, y, z, c), t.value(x, y, z, 0));
            }
}

TEST(BiasFieldTrees, ExtremaSkipNaN)
{
    auto image = makeImage<float>(3, 3, 1, 1, ImageMathTest::fa);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A NaN in one centre coordinate makes each distance NaN. Nothing is left to compare, and the
    // extrema report NaN instead of an infinite starting value.
    const auto none = BF::gaussian(*image, Eigen::Vector3d(nan, 0, 0), Eigen::Vector3d::Ones(), 2.0);
    EXPECT_TRUE(std::isnan(none.max()[0]));
    EXPECT_TRUE(std::isnan(none.min()[0]));

    auto f = imageOf<float>({0.5, nan, 2.0, -1.0, nan});
    BF::ImageLeaf leaf(*f);
    EXPECT_EQ(leaf.min()[0], -1.0);
    EXPECT_TRUE(std::isnan(leaf.sum()[0])); // a sum does not skip them
}

// Stores of the arithmetic trees: no saturation, halves away from zero, low bits kept.
TEST(BiasFieldTrees, ArithmeticStores)
{
    // Stores one constant through a leaf and reads the image back. The leaf writes into the image
    // that img points to, so the set built afterwards sees the new value.
    const auto fill = [](const std::shared_ptr<SharedImage>& img, double v) {
        BF::ImageLeaf out(*img);
        out = ImageMath::Scalar<double>(v);
        return stored(SharedImageSet(img));
    };
    // Out-of-range values wrap modulo 256: 280 - 256 = 24, and -1 becomes 255 in the next line.
    EXPECT_EQ(fill(imageOf<uint8_t>({0}), 280.0), std::vector<double>({24}));
    EXPECT_EQ(fill(imageOf<uint8_t>({0}), -1.0), std::vector<double>({255}));
    EXPECT_EQ(fill(imageOf<uint8_t>({0}), -0.4), std::vector<double>({0}));
    EXPECT_EQ(fill(imageOf<uint8_t>({0}), 2.5), std::vector<double>({3}));
    EXPECT_EQ(fill(imageOf<int8_t>({0}), -2.5), std::vector<double>({-3}));
    EXPECT_EQ(fill(imageOf<float>({0}), 2.5), std::vector<double>({2.5}));
    // The expected 22 equals (1 + 10) * 2, so the value read back is not the bare 1 that was
    // assigned.
    EXPECT_EQ(fill(imageOf<int16_t>({0}, 1, 10, 2), 1.0), std::vector<double>({22}));

    auto a = imageOf<int16_t>({300, 2});
    auto b = imageOf<int16_t>({150, -3});
    BF::ImageLeaf out(*a);
    // 300 * 150 = 45000 does not fit into int16_t; the low 16 bits give 45000 - 65536 = -20536.
    // The target is also an operand, which works because each voxel depends on its own position
    // alone.
    out = BF::product(BF::ImageLeaf(*a), BF::ImageLeaf(*b));
    EXPECT_EQ(stored(SharedImageSet(a)), std::vector<double>({-20536, -6}));

    auto f = imageOf<float>({0.3, 2.0});
    BF::ImageLeaf field(*f);
    // The reflection subtracts the field from the constant: 2 - 0.3 = 1.7 and 2 - 2 = 0.
    field = BF::reflection(2.0, field);
    EXPECT_EQ(stored(SharedImageSet(f)), std::vector<double>({double(1.7f), 0.0}));

    auto two = imageOf<float>({1, 2, 3, 4}, 2);
    BF::ImageLeaf x(*two);
    x = BF::channelOffset(x, Eigen::Vector2d(0.5, -1.0));
    EXPECT_EQ(stored(SharedImageSet(two)), std::vector<double>({1.5, 1, 3.5, 3}));

    // A pixel type the CPU does not evaluate keeps its values but its memory is marked modified.
    auto mem = std::make_shared<ImageMathTest::UnknownTypeImage>(ImageDescriptor(PixelType(5127), 2, 1, 1, 1));
    SharedImage unknown(mem);
    // The texture has to exist before the store; otherwise the last check could not tell a renewed
    // upload from a first one.
    unknown.syncGl();
    BF::ImageLeaf u(unknown);
    u = ImageMath::Scalar<double>(1.0);
    EXPECT_EQ(mem->m_bytes, std::vector<uint8_t>({7, 7}));
    // The byte is changed behind the image's back. The texture can show 42 only if the earlier
    // store marked the memory as newer than the texture.
    mem->m_bytes[0] = 42;
    EXPECT_EQ(static_cast<const uint8_t*>(unknown.gl()->texture().data())[0], 42);
}

TEST(BiasFieldTrees, ShaderTexts)
{
    auto image = makeImage<float>(3, 3, 1, 1, ImageMathTest::fa);
    const auto g = BF::gaussian(*image, Eigen::Vector3d::Zero(), Eigen::Vector3d::Ones(), 2.0);
    const auto f = g * (ImageMath::Scalar<double>(0.4) / ImageMath::Scalar<double>(0.8));
    const std::string text = f.evalString(true);
    // rfind with position 0 matches at the start or not at all, so this is a prefix check.
    EXPECT_EQ(text.rfind("(exp(", 0), 0u) << text;
    EXPECT_NE(text.find("))*((scalard"), std::string::npos) << text;
    EXPECT_NE(text.find(")/(scalard"), std::string::npos) << text;
    EXPECT_NE(text.find("length( "), std::string::npos) << text;
    std::string uniforms;
    f.getUniformDefinitionList(uniforms, {}, "");
    EXPECT_NE(uniforms.find("uniform vec3 channelWiseScalard0;\n"), std::string::npos) << uniforms;
    // length takes one operand: the second string, Q, does not appear in the text.
    EXPECT_EQ(ImageMath::ImgOps::length().evalString("P", "Q"), "length( P)");
    EXPECT_EQ(ImageMath::ImgOps::exp().evalString("E"), "exp(E)");
}
