/*
 * Checks how the random variants of the operations are built through the factory: first the
 * defaults of each, then, driven by a table, which keys they require, which they ignore and which
 * they write back. In these variants an outer random operation holds the ranges and an inner
 * operation holds the concrete parameters, which are drawn again for a run. The table therefore
 * supplies inner keys with values that no draw can give, runs the operation once on a small image
 * set and looks at the inner parameters afterwards. The keypoint jitter has no such inner keys and
 * is checked separately at the end.
 */
#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/data/KeypointsElement.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/random/RandomCropOperation.h>
#include <RavelithML/operations/random/RandomCutOutOperation.h>
#include <RavelithML/operations/random/RandomDeformationOperation.h>
#include <RavelithML/operations/random/RandomGammaCorrectionOperation.h>
#include <RavelithML/operations/random/RandomInvertOperation.h>
#include <RavelithML/operations/random/RandomKeypointJitterOperation.h>
#include <RavelithML/operations/random/RandomPolyCropOperation.h>
#include <RavelithML/operations/random/RandomResolutionReductionOperation.h>
#include <RavelithML/operations/random/RandomRotationOperation.h>
#include <RavelithML/operations/random/RandomScalingOperation.h>
#include <RavelithML/operations/random/RandomSmoothOperation.h>
#include <RavelithML/registration/Families.h>

#include <Ravelith/Core/Log.h>

#include "RandomVariantTesting.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace RandomVariantTesting;

namespace {

// Builds the named operation from its defaults and returns it as X, or null if nothing was built
// or the type is another one. The holder owns the operation, so the returned pointer is valid only
// until the holder is assigned again.
template <typename X>
X* created(const std::string& name, std::unique_ptr<Operation>& holder)
{
    holder = getCppOperationFactory()->create(name, std::nullopt);
    return dynamic_cast<X*>(holder.get());
}

} // namespace

// The holder is reused from block to block, which destroys the previous operation; the checks of
// one variant have to be finished before the next is created.
TEST(RandomVariantBuilders, DefaultsOfTheElevenRows)
{
    registerOperationFamily();
    std::unique_ptr<Operation> holder;

    auto* invert = created<RandomInvertOperation>("RandomInvert", holder);
    ASSERT_TRUE(invert);
    EXPECT_EQ(invert->name(), "RandomInvertOperation");
    // Inversion has no range to draw from, so the probability is its only random part; here it
    // defaults to 0.5, whereas the gamma, cut-out and smoothing variants below default to 1.
    EXPECT_EQ(invert->p_probability.value(), 0.5);
    EXPECT_TRUE(invert->randomizedParameters().empty());
    EXPECT_EQ(invert->processingPolicy(), Operation::EverythingButLabels);

    auto* gamma = created<RandomGammaCorrectionOperation>("RandomGammaCorrection", holder);
    ASSERT_TRUE(gamma);
    EXPECT_EQ(gamma->p_randomRange.value(), 0.0);
    EXPECT_EQ(gamma->p_probability.value(), 1.0);
    EXPECT_EQ(gamma->operation().p_gamma.value(), 1.0);

    auto* crop = created<RandomCropOperation>("RandomCrop", holder);
    ASSERT_TRUE(crop);
    EXPECT_EQ(crop->p_cropRange.value(), Eigen::Vector3d::Zero());
    EXPECT_EQ(crop->operation().p_size.value(), Eigen::Vector3i::Zero());
    EXPECT_EQ(crop->processingPolicy(), Operation::Everything);
    EXPECT_TRUE(crop->doesNotModifyInput());

    auto* jitter = created<RandomKeypointJitterOperation>("RandomKeypointJitter", holder);
    ASSERT_TRUE(jitter);
    EXPECT_EQ(jitter->p_offsetStdDev.value(), 1.0);
    EXPECT_EQ(jitter->processingPolicy(), Operation::Everything);

    auto* cutOut = created<RandomCutOutOperation>("RandomCutOut", holder);
    ASSERT_TRUE(cutOut);
    EXPECT_EQ(cutOut->p_sizeLower.value(), Eigen::Vector3d::Zero());
    EXPECT_EQ(cutOut->p_sizeUpper.value(), Eigen::Vector3d::Zero());
    EXPECT_EQ(cutOut->p_valueRange.value(), Eigen::Vector2f::Zero());
    EXPECT_EQ(cutOut->p_numberRange.value(), Eigen::Vector2i::Zero());
    EXPECT_EQ(cutOut->p_sizeUnits.value(), ParamUnit::MM);
    EXPECT_EQ(cutOut->p_probability.value(), 1.0);

    auto* deformation = created<RandomDeformationOperation>("RandomDeformation", holder);
    ASSERT_TRUE(deformation);
    EXPECT_EQ(deformation->p_maxAbsDisplacement.value(), 1.0f);
    // One subdivision per axis goes with two control points per axis, so 2 · 2 · 2 = 8
    // displacements are expected below.
    EXPECT_EQ(deformation->operation().p_numSubdivisions.value(), Eigen::Vector3i::Ones());
    EXPECT_EQ(deformation->operation().p_paddingMode.value(), PaddingMode::Zero);
    EXPECT_FALSE(deformation->operation().p_adjustSize.value());
    // Eight control points, all still at rest before the first draw.
    EXPECT_EQ(deformation->operation().p_displacements.value(),
              std::vector<Eigen::Vector3f>(8, Eigen::Vector3f::Zero()));

    auto* polyCrop = created<RandomPolyCropOperation>("RandomPolyCrop", holder);
    ASSERT_TRUE(polyCrop);
    EXPECT_EQ(polyCrop->p_numberRange.value(), Eigen::Vector2i(5, 10));
    EXPECT_EQ(polyCrop->p_minRadius.value(), 1.0);
    // Attributes are kept as text, hence the comparison with a string and not with a number.
    EXPECT_EQ(polyCrop->p_minRadius.attributes().at("step"), "0.1");
    EXPECT_TRUE(polyCrop->operation().p_points.value().empty());

    auto* reduction = created<RandomResolutionReductionOperation>("RandomResolutionReduction", holder);
    ASSERT_TRUE(reduction);
    EXPECT_EQ(reduction->p_maxSpacing.value(), Eigen::Vector3d::Zero());
    EXPECT_EQ(reduction->operation().p_targetSpacing.value(), Eigen::Vector3d::Ones());
    EXPECT_EQ(reduction->processingPolicy(), Operation::EverythingButLabels);

    auto* rotation = created<RandomRotationOperation>("RandomRotation", holder);
    ASSERT_TRUE(rotation);
    EXPECT_EQ(rotation->p_anglesRange.value(), Eigen::Vector3d::Zero());
    EXPECT_FALSE(rotation->operation().p_adjustSize.value());
    EXPECT_TRUE(rotation->operation().p_applyNow.value());

    auto* scaling = created<RandomScalingOperation>("RandomScaling", holder);
    ASSERT_TRUE(scaling);
    // The table test below relies on this default: its scaling case gives no range and expects a
    // scale of at most 1 + 0.5 = 1.5.
    EXPECT_EQ(scaling->p_scalesRange.value(), Eigen::Vector3d::Constant(0.5));
    EXPECT_EQ(scaling->p_logScalesRange.value(), Eigen::Vector3d::Constant(2.0));
    EXPECT_FALSE(scaling->p_logParametrization.value());
    EXPECT_TRUE(scaling->operation().p_applyNow.value());

    auto* smooth = created<RandomSmoothOperation>("RandomSmooth", holder);
    ASSERT_TRUE(smooth);
    // The parameter is optional, so the expected value is wrapped too; an unset one would compare
    // unequal. With both bounds at 1 the drawn half kernel size can only be 1.
    EXPECT_EQ(smooth->p_halfKernelBounds.value(), std::optional<Eigen::Vector2d>(Eigen::Vector2d(1, 1)));
    EXPECT_TRUE(smooth->p_isotropic.value());
    EXPECT_FALSE(smooth->operation().p_kernelSizeInMm.value());
    EXPECT_EQ(smooth->p_probability.value(), 1.0);
}

TEST(RandomVariantBuilders, RequiredKeysDrawnKeysAndConfiguration)
{
    // Each variant with its required key, the inner keys it draws (given here with values no draw gives), the
    // data to run on and a check that the run replaced them.
    struct Case
    {
        // The three texts must not be null: the loop builds strings from the name and reads the
        // first character of the required key. An empty required key stands for a variant that can
        // be built without one.
        const char* name;
        const char* required;
        const char* requiredText;
        // Keys of the inner operation with their texts. The loop expects one log message for each,
        // and none of them in the written configuration.
        std::vector<std::pair<std::string, std::string>> drawn;
        int slices;
        // Called after the run with the operation that was built. The checks cast by reference, so
        // an operation of another type throws std::bad_cast instead of passing quietly.
        std::function<bool(Operation&)> replaced;
    };
    // The given values lie outside what the ranges allow, so finding one of them after the run
    // means that the draw did not replace it. A new variant needs a value chosen in the same way.
    const std::vector<Case> cases = {
        {"RandomGammaCorrection",
         "random_range",
         "0.5",
         {{"gamma", "7"}},
         1,
         [](Operation& op) { return dynamic_cast<RandomGammaCorrectionOperation&>(op).operation().p_gamma != 7.0; }},
        {"RandomCrop",
         "crop_range",
         "0.2 0.2 0",
         {{"size", "1 1 1"}, {"offset", "2 2 0"}},
         1,
         [](Operation& op) {
             auto& inner = dynamic_cast<RandomCropOperation&>(op).operation();
             return inner.p_size.value() != Eigen::Vector3i(1, 1, 1) && inner.p_offset.value().z() == 0;
         }},
        {"RandomCutOut",
         "cutout_size_lower",
         "2 2 2",
         {{"size", "[[9, 9, 9]]"}, {"fill_value", "[7]"}, {"offset", "[[1, 1, 1]]"}, {"size_units", "voxel"}},
         1,
         [](Operation& op) {
             // The loop adds a number range of 0 to 0, so no box is drawn and both lists, given
             // with one entry each, must end up empty. The units fall back from voxel to the outer
             // operation's default.
             auto& inner = dynamic_cast<RandomCutOutOperation&>(op).operation();
             return inner.p_size.value().empty() && inner.p_fillValue.value().empty() &&
                    inner.p_sizeUnits.value() == ParamUnit::MM;
         }},
        {"RandomDeformation",
         "max_abs_displacement",
         "0.5",
         {{"displacements", "[[9, 9, 9]]"}},
         4,
         [](Operation& op) {
             // One displacement is given but eight are needed for one subdivision per axis, so the
             // size shows that the whole list was exchanged; a displacement of 9 is also far
             // beyond the maximum of 0.5.
             auto& inner = dynamic_cast<RandomDeformationOperation&>(op).operation();
             return inner.p_displacements.value().size() == 8u && inner.p_displacements.value()[0].x() != 9.f;
         }},
        {"RandomPolyCrop",
         "number_range",
         "2 2",
         {{"points", "[[0.1, 0, 0]]"}},
         1,
         [](Operation& op) {
             // A number range of 2 to 2 fixes the count at two points, against the single point
             // given.
             return dynamic_cast<RandomPolyCropOperation&>(op).operation().p_points.value().size() == 2u;
         }},
        {"RandomResolutionReduction",
         "max_spacing",
         "2",
         {{"target_spacing", "9 9 9"}},
         1,
         [](Operation& op) {
             // The images have a spacing of 1 and the maximum is 2, so a drawn target lies below
             // 2, unlike the given 9.
             return dynamic_cast<RandomResolutionReductionOperation&>(op).operation().p_targetSpacing.value().x() < 2.0;
         }},
        {"RandomRotation",
         "angles_range",
         "10",
         {{"angles", "45 45 45"}},
         1,
         [](Operation& op) {
             // The data has one slice, for which the x angle is not drawn but set to 0, so the
             // given 45 has to be gone.
             return dynamic_cast<RandomRotationOperation&>(op).operation().p_angles.value().x() == 0.0;
         }},
        {"RandomSmooth",
         "",
         "",
         {{"half_kernel_size", "9"}},
         1,
         [](Operation& op) {
             return dynamic_cast<RandomSmoothOperation&>(op).operation().p_halfKernelSize.value().x() < 2.0;
         }},
        {"RandomScaling",
         "",
         "",
         {{"scales", "9 9 9"}},
         1,
         [](Operation& op) {
             return dynamic_cast<RandomScalingOperation&>(op).operation().p_scales.value().x() <= 1.5;
         }},
        {"RandomInvert", "", "", {}, 1, [](Operation&) { return true; }},
    };
    registerOperationFamily();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A copy, because the entries grow below while c.drawn must keep listing just the keys
        // expected in the log.
        auto entries = c.drawn;
        // These additions come before the attempt without the required key, so that this key is
        // the only difference between the attempt that fails and the one that succeeds.
        if (std::string(c.name) == "RandomCutOut")
            entries.insert(entries.end(),
                           {{"cutout_size_upper", "3"}, {"cutout_value_range", "0 1"}, {"cutout_number_range", "0 0"}});
        if (std::string(c.name) == "RandomDeformation")
            entries.emplace_back("num_subdivisions", "1 1 1");
        if (std::string(c.name) == "RandomPolyCrop")
            entries.emplace_back("min_radius", "0.5");
        if (std::string(c.name) == "RandomRotation")
            entries.emplace_back("apply_now", "0");
        // With a probability of 1 the run cannot skip the draw, which the check of the replaced
        // values depends on.
        entries.emplace_back("probability", "1");
        entries.emplace_back("device", "ForceCPU");
        if (*c.required)
        {
            // Without the required key the configuration fails.
            EXPECT_FALSE(getCppOperationFactory()->create(c.name, props(entries)));
            entries.emplace_back(c.required, c.requiredText);
        }
        // Opened after the failing attempt, so that its messages do not enter the count below.
        Log::CaptureSink log;
        auto op = getCppOperationFactory()->create(c.name, props(entries));
        ASSERT_TRUE(op);
        // Each drawn key given is named, as one that its draw replaces before every run, and no other key is.
        for (const auto& [key, text] : c.drawn)
        {
            EXPECT_TRUE(log.contains("Parameter '" + key +
                                     "' was specified but not used during the configuration of the operation (the "
                                     "random operation draws it anew before every run, from its own keys)."))
                << key;
        }
        // The count excludes messages about other keys: the cut-out case must give exactly 4, the
        // inversion case 0, although both also received probability and device.
        EXPECT_EQ(log.count("was specified but not used"), c.drawn.size());
        const Properties written = op->configuration();
        for (const auto& [key, text] : c.drawn)
        {
            EXPECT_FALSE(written.contains(key)) << key;
        }
        if (*c.required)
        {
            EXPECT_TRUE(written.contains(c.required));
        }
        EXPECT_TRUE(written.contains("probability"));
        // The slice count matters: the deformation runs on a volume of 8 × 8 × 4 voxels, the
        // others on a single slice.
        DataItem item = itemWith(spacedSet(8, 8, c.slices));
        op->process(item);
        EXPECT_TRUE(c.replaced(*op));
    }

    // The jitter is a plain operation: its one key is required.
    EXPECT_FALSE(getCppOperationFactory()->create("RandomKeypointJitter", Properties()));
    EXPECT_TRUE(getCppOperationFactory()->create("RandomKeypointJitter", props({{"offset_std_dev", "2"}})));
}
