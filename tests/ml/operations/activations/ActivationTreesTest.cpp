// The trees of the sigmoid and tanh operations over every pixel type against a double reference.
#include <RavelithML/operations/activations/SigmoidOperation.h>
#include <RavelithML/operations/activations/SigmoidOperationTrees.h>
#include <RavelithML/operations/activations/TanhOperation.h>
#include <RavelithML/operations/activations/TanhOperationTrees.h>

#include "ml/operations/PointwiseTesting.h"

#include <cmath>

using namespace PointwiseTesting;

namespace {

// Empty fixture: it only carries the element type, and the suite is instantiated for each type in
// ElementTypes.
template <typename T>
class ActivationTrees : public ::testing::Test
{
};
TYPED_TEST_SUITE(ActivationTrees, ElementTypes);

// The pixel type follows from T unless the caller passes one whose storage differs from the type
// used for evaluation.
template <typename T>
void checkAll(PixelType type = PixelType(Utils::pixelTypeId<T>()))
{
    {
        SCOPED_TRACE("sigmoid");
        // The reference widens the same float constant to double, so both sides use the identical
        // rounded scale.
        checkTree<T>([](const SetLeaf& x, SetLeaf& out) { out = SigmoidTrees::tree(x, -0.05f); },
                     [](double v, int) { return 1.0 / (1.0 + std::exp((-v) * double(-0.05f))); }, 2, type);
    }
    {
        SCOPED_TRACE("tanh");
        checkTree<T>([](const SetLeaf& x, SetLeaf& out) { out = TanhTrees::tree(x, 0.5f); },
                     [](double v, int) { return std::tanh(v * double(0.5f)); }, 1, type);
    }
}

} // namespace

TYPED_TEST(ActivationTrees, MatchDoubleReference)
{
    checkAll<TypeParam>();
}

TEST(ActivationTrees, HalfFloatImagesEvaluateAsFloat)
{
    // T stays float while the image stores half floats.
    checkAll<float>(PixelTypes::HFLOAT);
}
