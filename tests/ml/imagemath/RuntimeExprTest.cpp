/*
 * Builds expression trees at run time out of shared ExprBase nodes and checks them against typed
 * expressions or values worked out by hand. The helpers wrap a set or a constant as a node,
 * operators join nodes into a new root, and evaluate() creates an output set from the root's
 * interface before the root writes into it. Around the values, the tests look at what a node
 * reports about itself: its level, image count, descriptor, device strategy, constant value and
 * GLSL text. The sets stay in locals of each test while the trees built on them are in use.
 */
#include "ImageMathTestUtils.h"

#include <RavelithML/imagemath/BinaryOp.h>
#include <RavelithML/imagemath/PolyWrapper.h>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Ravelith;
using namespace Ravelith::ImageMath;
using namespace Ravelith::ImageMath::internal;
using namespace ImageMathTest;

namespace {

using Node = std::shared_ptr<ExprBase>;

Node setNode(SharedImageSet& set)
{
    return std::make_shared<PolyWrapper<FloatSetLeaf>>(FloatSetLeaf(set));
}

// The channel count is given explicitly and matches the images the constant is combined with; a
// negative count throws while the node is built.
Node number(float v, int channels)
{
    return std::make_shared<PolyWrapper<FloatBroadcast>>(FloatBroadcast(Scalar<float>(v), channels));
}

std::unique_ptr<SharedImageSet> evaluate(const ExprBase& root)
{
    // The output has to exist before eval, since the destination only refers to it. Passing false
    // keeps the intensity mapping of the source images.
    auto out = emptyImage(root, root.exprInterface(), false);
    root.eval(RuntimeSetDst(*out));
    return out;
}

} // namespace

TEST(RuntimeExpr, TreesEvaluateAsTheirTypedCounterparts)
{
    // The sets hold fa and fb in opposite order. If one operand stayed at image 0 while the other
    // advanced, image 1 would become fa + fa or fb + fb instead of fb + fa.
    auto a = makeSet({makeImage<float>(4, 3, 2, 2, fa), makeImage<float>(4, 3, 2, 2, fb)});
    auto b = makeSet({makeImage<uint8_t>(4, 3, 2, 2, fb), makeImage<uint8_t>(4, 3, 2, 2, fa)});
    const Node root = (setNode(*a) + setNode(*b)) * number(2, 2);
    // Level 2 is a tree over image sets; a per-image tree reports 1 and constants alone report 0.
    EXPECT_EQ(root->exprType(), 2);
    EXPECT_EQ(root->exprInterface().numImgs(), 2);
    auto out = evaluate(*root);

    auto typed = ((Array<SharedImageSet>(*a) + Array<SharedImageSet>(*b)) * 2.0).evaluateIntoImage<float>(false);
    // Stops the test here on a wrong size, because the loop below dereferences both images.
    ASSERT_EQ(out->size(), 2);
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(out->get(i)->descriptor().pixelType(), PixelTypes::FLOAT);
        for (int z = 0; z < 2; ++z)
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 4; ++x)
                    for (int c = 0; c < 2; ++c)
                        ASSERT_EQ(at<float>(*out->get(i), x, y, z, c), at<float>(*typed->get(i), x, y, z, c));
    }

    // Negation, division and constant folding: -(a / 4) + (3 * 2).
    const Node folded = Node(Node(setNode(*a) / number(4, 2))->unaryMinus()) + Node(number(3, 2) * number(2, 2));
    // One image leaf is enough to leave the whole tree without a constant value. The product of
    // two constants folds to 3 * 2 = 6, and the fallback -1 makes a missing value fail.
    EXPECT_FALSE(folded->constantValue().has_value());
    EXPECT_EQ(Node(number(3, 2) * number(2, 2))->constantValue().value_or(-1), 6.0);
    auto negated = evaluate(*folded);
    // Image 1 of the set is fb, so a stored 8 would become -(8 / 4) + 6 = 4.
    EXPECT_EQ(at<float>(*negated->get(1), 3, 2, 1, 1), -float(fb(3, 2, 1, 1)) / 4 + 6);

    // A constant on the left takes the size of the images on the right.
    auto scaled = evaluate(*Node(number(3, 2) * setNode(*a)));
    // The constant itself reports 0 images, so the count of 2 can only come from the right
    // operand.
    ASSERT_EQ(scaled->size(), 2);
    EXPECT_EQ(scaled->get(0)->descriptor().dimensions(), Eigen::Vector3i(4, 3, 2));
    EXPECT_EQ(at<float>(*scaled->get(1), 3, 2, 1, 1), 3 * float(fb(3, 2, 1, 1)));
}

TEST(RuntimeExpr, BroadcastConstants)
{
    // Four and five channels lie on the two sides of the border where the strategy changes from
    // GPU to CPU.
    const Node four = number(1, 4), five = number(1, 5);
    EXPECT_EQ(four->exprInterface().deviceStrategy(), DeviceStrategy::GPUIfAvailable);
    EXPECT_EQ(five->exprInterface().deviceStrategy(), DeviceStrategy::CPU);
    EXPECT_EQ(five->exprType(), 0);
    EXPECT_EQ(five->exprInterface().numImgs(), 0);
    EXPECT_EQ(five->exprInterface().imgDesc().channels(), 5);
    EXPECT_THROW(number(1, -1), std::length_error);

    // Constants only: nothing to create.
    EXPECT_EQ(emptyImage(*four, four->exprInterface(), false)->size(), 0);
    // A constant has no images to pick from, so index 7 is no error and the value 1 stays.
    const auto perImage = four->convertToSharedImgExpr(7);
    EXPECT_EQ(perImage->exprInterface().numImgs(), 0);
    EXPECT_EQ(perImage->constantValue().value_or(-1), 1.0);

    // Rounding half away from zero into raw integer destinations.
    auto u8 = std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::UBYTE, 2, 1, 1, 2));
    auto i8 = std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::BYTE, 2, 1, 1, 2));
    // The second argument asks for a raw store. Rounding half to even would give 2 and -2, and
    // rounding half up would give -2 for the negative value, so 3 and -3 together settle the rule.
    number(2.5f, 2)->evalImpl(RuntimeImageDst(*u8, true));
    number(-2.5f, 2)->evalImpl(RuntimeImageDst(*i8, true));
    EXPECT_EQ(at<uint8_t>(*u8, 1, 0, 0, 1), 3);
    EXPECT_EQ(at<int8_t>(*i8, 0, 0, 0, 0), -3);
}

TEST(RuntimeExpr, PerImageConversionSubstitutionAndLevels)
{
    auto one = makeSet({makeImage<float>(2, 2, 1, 1, fa)});
    auto three = makeSet({makeImage<float>(2, 2, 1, 1, fa), makeImage<float>(2, 2, 1, 1, fb),
                          makeImage<float>(2, 2, 1, 1, fa)});
    // Returns the image behind the per-image form of a set node. The cast to a reference throws if
    // the node has another type, and the result outlives the local node because the image belongs
    // to the set.
    auto imageOf = [](const Node& set, std::uint64_t i) -> SharedImage& {
        auto node = set->convertToSharedImgExpr(i);
        EXPECT_EQ(node->exprType(), 1);
        return dynamic_cast<PolyWrapper<FloatImageLeaf>&>(*node).expr().image();
    };
    // A set of one image serves every index asked for here, so index 2 gives image 0; in a set of
    // three it gives the third image.
    EXPECT_EQ(&imageOf(setNode(*one), 2), one->get(0));
    EXPECT_EQ(&imageOf(setNode(*three), 2), three->get(2));

    const Node node = setNode(*three) * number(2, 1);
    SharedImage probe(ImageDescriptor(PixelTypes::FLOAT, 2, 2, 1, 1));
    // A leaf with nothing to replace answers null, whereas the product below answers a new tree.
    // That tree still reports the three images of its own leaf, not the single one of the set
    // passed in.
    EXPECT_EQ(setNode(*three)->substituteVariableWithImg(probe), nullptr);
    auto same = node->substituteVariableWithImg(*one);
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(same->exprType(), node->exprType());
    EXPECT_EQ(same->exprInterface().numImgs(), 3);
    EXPECT_EQ(same->exprInterface().deviceStrategy(), node->exprInterface().deviceStrategy());
    EXPECT_EQ(same->exprInterface().imgDesc().dimensions(), node->exprInterface().imgDesc().dimensions());

    // Evaluation into a destination of the other level writes nothing.
    auto img = makeImage<float>(2, 2, 1, 1, [](int, int, int, int) { return 42; });
    // The value 42 marks the destination: a set node given an image destination must leave it, and
    // so must an image node given a set destination.
    setNode(*three)->evalImpl(RuntimeImageDst(*img));
    EXPECT_EQ(at<float>(*img, 1, 1), 42.f);
    auto dstSet = makeSet({makeImage<float>(2, 2, 1, 1, [](int, int, int, int) { return 42; })});
    setNode(*three)->convertToSharedImgExpr(0)->evalImpl(RuntimeSetDst(*dstSet));
    EXPECT_EQ(at<float>(*dstSet->get(0), 1, 1), 42.f);
}

TEST(RuntimeExpr, OutputImagesKeepOrResetTheIntensityMapping)
{
    auto mapped = makeImage<uint16_t>(3, 2, 1, 1, [](int x, int, int, int) { return 20 + 2 * x; });
    // Real values are stored / scale - shift, so stored 20, 22 and 24 read as 20, 21 and 22.
    mapped->setShiftScale(-10, 2);
    auto set = makeSet({mapped});
    const Node root = setNode(*set) + number(1, 1);
    // Keeping the mapping concerns shift and scale only; the pixel type still changes from uint16
    // to float.
    auto kept = emptyImage(*root, root->exprInterface(), false);
    EXPECT_EQ(kept->get(0)->descriptor().shift(), -10);
    EXPECT_EQ(kept->get(0)->descriptor().scale(), 2);
    EXPECT_EQ(kept->get(0)->descriptor().pixelType(), PixelTypes::FLOAT);
    auto reset = emptyImage(*root, root->exprInterface(), true);
    EXPECT_EQ(reset->get(0)->descriptor().shift(), 0);
    EXPECT_EQ(reset->get(0)->descriptor().scale(), 1);

    // Real values in, real values out: stored 22 is 22 / 2 + 10 = 21; plus 1 stored back with the mapping.
    root->eval(RuntimeSetDst(*kept));
    // The real result 22 is stored as (22 - 10) * 2 = 24 here, and as plain 22 in the image whose
    // mapping was reset.
    EXPECT_EQ(at<float>(*kept->get(0), 1, 0), float((21 + 1 - 10) * 2));
    root->eval(RuntimeSetDst(*reset));
    EXPECT_EQ(at<float>(*reset->get(0), 1, 0), 22.f);
}

namespace {

// One counter for both leaf forms, since a static member of the template would be separate for
// each. It has to be reset after the tree is built, or queries made during construction would
// count too.
int descriptorQueries = 0;

/// An image leaf that counts how often its descriptor is asked for, also in its per-image form.
template <typename Leaf>
class CountingLeaf : public PolyWrapper<Leaf>
{
public:
    using PolyWrapper<Leaf>::PolyWrapper;
    ImageDescriptor imgDesc() const override
    {
        ++descriptorQueries;
        return PolyWrapper<Leaf>::imgDesc();
    }
    // Without this override a copied tree would hold a plain wrapper and its queries would go
    // uncounted; the per-image conversion below keeps counting for the same reason.
    std::unique_ptr<ExprBase> clone() const override { return std::make_unique<CountingLeaf>(this->expr()); }
    std::unique_ptr<ExprBase> convertToSharedImgExpr(std::uint64_t index) const override
    {
        return std::make_unique<CountingLeaf<FloatImageLeaf>>(this->expr().convertToSharedImgExpr(index));
    }
};

} // namespace

TEST(RuntimeExpr, DeepTreesAreNotWalkedForTheirDescriptors)
{
    auto set = makeSet({makeImage<float>(3, 2, 1, 2, fa)});
    Node root = std::make_shared<CountingLeaf<FloatSetLeaf>>(FloatSetLeaf(*set));
    EXPECT_EQ(root->depth(), 0);
    const int depth = 60;
    // Even steps add two levels, a product and a negation, and leave the value as it was: -(v *
    // -1) = v. Odd steps add one level and 1 to the value. Sixty steps therefore give 30 * 2 + 30
    // = 90 levels and a result of fa + 30.
    for (int k = 0; k < depth; ++k)
        root = k % 2 ? Node(root + number(1, 2)) : Node(Node(root * number(-1, 2))->unaryMinus());
    EXPECT_EQ(root->depth(), depth + depth / 2);

    // Every node knows its descriptor, count and strategy: the leaf at the bottom is asked a fixed number of
    // times, not once per level above it.
    descriptorQueries = 0;
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(root->exprInterface().imgDesc().dimensions(), Eigen::Vector3i(3, 2, 1));
    EXPECT_EQ(descriptorQueries, 0);
    auto out = evaluate(*root);
    // Evaluation may ask the leaf a few times, but a walk from each level would far exceed this
    // bound in a tree 90 levels deep.
    EXPECT_LE(descriptorQueries, 4);
    EXPECT_EQ(at<float>(*out->get(0), 2, 1, 0, 1), float(fa(2, 1, 0, 1) + depth / 2));
}

TEST(RuntimeExpr, GlslOfRuntimeTrees)
{
    auto set = makeSet({makeImage<float>(2, 2, 1, 3, fa)});
    const Node root = (setNode(*set) + number(2, 3)) * number(1, 3);
    // With false the leaves have placeholder names; with true they get numbered ones, in the order
    // they appear in the tree.
    EXPECT_EQ(root->glInterface().evalString(false), "((uninitialized)+(vec3(uninitialized)))*(vec3(uninitialized))");
    EXPECT_EQ(root->glInterface().evalString(true), "((image0)+(vec3(scalarf0)))*(vec3(scalarf1))");
    EXPECT_EQ(root->glInterface().children().size(), 2u);
    std::string uniforms;
    root->glInterface().getUniformDefinitionList(uniforms, {}, "");
    // Constants become uniforms, so the values 2 and 1 do not show up in the shader text.
    EXPECT_EQ(uniforms, "uniform sampler3D image0Sampler;\nuniform vec2 image0Map;\nuniform float scalarf0;\n"
                        "uniform float scalarf1;\n");
    // The negation puts parentheses around the whole product, so the sign applies to all of it.
    EXPECT_EQ(root->unaryMinus()->glInterface().evalString(true), "-(((image0)+(vec3(scalarf0)))*(vec3(scalarf1)))");
}
