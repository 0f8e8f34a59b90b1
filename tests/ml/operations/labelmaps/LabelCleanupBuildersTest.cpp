/*
 * Builds the label clean-up operations by name through the C++ operation factory and checks the
 * parameter values each one ends up with. Registration fills the factory first; a lookup then
 * returns a base pointer, which is cast to the concrete type so that its public parameters can be
 * read. Operations are built without properties and, for two of them, also with properties that
 * leave some keys out. A log capture that lives for the whole test shows that one constructor
 * accepts its own defaults silently.
 */
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/operations/labelmaps/CheckDataOperation.h>
#include <RavelithML/operations/labelmaps/ConvolutionalCRFOperation.h>
#include <RavelithML/operations/labelmaps/FillLabelMapHolesOperation.h>
#include <RavelithML/operations/labelmaps/ImageMattingOperation.h>
#include <RavelithML/operations/labelmaps/KeepLargestComponentOperation.h>
#include <RavelithML/registration/Families.h>

#include "ml/operations/TestOperations.h"

#include <gtest/gtest.h>

using namespace OperationTesting;

TEST(LabelCleanupBuilders, BuiltByNameWithTheirRows)
{
    // Has to run before the first create, because the factory finds these operations by their
    // registered names.
    registerOperationFamily();

    LogLevel level;
    Log::CaptureSink sink;
    // Leaving out the second argument passes nullopt, which is a different request from passing a
    // Properties object that lacks some keys. The properties are taken by value, so the caller's
    // object stays usable afterwards.
    auto create = [](const char* name, std::optional<const Properties> p = std::nullopt) {
        return getCppOperationFactory()->create(name, std::move(p));
    };

    auto holes = create("FillLabelMapHoles");
    // The pointer cast yields null for a wrong type and ends the test here, so the reference cast
    // on the next line can neither throw std::bad_cast nor dereference a null pointer.
    ASSERT_TRUE(dynamic_cast<FillLabelMapHolesOperation*>(holes.get()));
    EXPECT_EQ(dynamic_cast<FillLabelMapHolesOperation&>(*holes).label_value.value(), 1);

    auto largest = create("KeepLargestComponent");
    auto* keep = dynamic_cast<KeepLargestComponentOperation*>(largest.get());
    ASSERT_TRUE(keep);
    EXPECT_EQ(keep->p_maxNumberComponents.value(), 1);
    EXPECT_EQ(keep->p_minComponentSize.value(), -1);
    EXPECT_EQ(keep->p_maxComponentSize.value(), -1);
    EXPECT_EQ(keep->p_threshold.value(), 0.5f);
    EXPECT_FALSE(keep->p_multiClass.value());
    EXPECT_EQ(keep->processingPolicy(), Operation::Everything);

    auto matting = create("ImageMatting");
    auto* matte = dynamic_cast<ImageMattingOperation*>(matting.get());
    ASSERT_TRUE(matte);
    EXPECT_EQ(matte->img_size.value(), 0);
    EXPECT_EQ(matte->kernel_size.value(), 101);
    // The comparison is exact, so the literal needs its f suffix: 0.01 as a double is a different
    // number from 0.01f.
    EXPECT_EQ(matte->epsilon.value(), 0.01f);
    EXPECT_EQ(matte->num_iters.value(), 1);
    // Sets three of the four parameters and leaves out num_iters, which must then still come out
    // as its default of 1, while kernel_size takes the given 9 instead of 101.
    Properties required;
    required.setParam("img_size", 32);
    required.setParam("kernel_size", 9);
    required.setParam("epsilon", 0.1f);
    auto configured = create("ImageMatting", required);
    ASSERT_TRUE(configured);
    EXPECT_EQ(dynamic_cast<ImageMattingOperation&>(*configured).num_iters.value(), 1);
    EXPECT_EQ(dynamic_cast<ImageMattingOperation&>(*configured).kernel_size.value(), 9);

    // CheckData: every value of its row, also when built from properties without its keys.
    Properties unrelated;
    unrelated.setParam("seed", 3);
    // The same expectations run on both builds. A failed ASSERT leaves the whole test, not just
    // this round of the loop.
    for (auto& check : {create("CheckData"), create("CheckData", unrelated)})
    {
        auto* op = dynamic_cast<CheckDataOperation*>(check.get());
        ASSERT_TRUE(op);
        EXPECT_EQ(op->p_numDimensions.value(), 0);
        EXPECT_EQ(op->p_numImages.value(), 0);
        EXPECT_EQ(op->p_numChannels.value(), 0);
        EXPECT_EQ(op->p_dataType.value(), "");
        EXPECT_EQ(op->p_dimensions.value(), Eigen::Vector3i::Zero());
        EXPECT_EQ(op->p_spacing.value(), Eigen::Vector3d::Zero());
        EXPECT_FALSE(op->p_labelMatchInput.value());
        EXPECT_EQ(op->p_labelType.value(), "");
        EXPECT_TRUE(op->p_labelValues.value().empty());
        EXPECT_EQ(op->p_labelDimensions.value(), Eigen::Vector3i::Zero());
        EXPECT_EQ(op->p_labelChannels.value(), 0);
        EXPECT_FALSE(op->p_checkRotationMatrix.value());
        EXPECT_FALSE(op->p_checkDeformation.value());
        EXPECT_FALSE(op->p_checkShiftScale.value());
        EXPECT_TRUE(op->p_failOnError.value());
        EXPECT_EQ(op->p_savePathOnError.value(), "");
        EXPECT_FALSE(op->p_checkLabelValuesAreSubset.value());
    }

    // Built without any warning of the constructor's range checks.
    sink.clear();
    // The sink has been recording since the top of the test, so it is emptied just before this
    // create and read right after it; any logging call placed in between would blur which
    // operation caused an entry.
    auto crf = create("ConvolutionalCRF");
    EXPECT_TRUE(sink.entries().empty());
    auto* refine = dynamic_cast<ConvolutionalCRFOperation*>(crf.get());
    ASSERT_TRUE(refine);
    EXPECT_EQ(refine->p_adaptiveness.value(), 0.5f);
    EXPECT_EQ(refine->p_smoothWeight.value(), 0.15f);
    EXPECT_EQ(refine->p_radius.value(), 5);
    EXPECT_EQ(refine->p_downsampling.value(), 2);
    EXPECT_EQ(refine->p_appearanceSigma.value(), 0.25f);
    EXPECT_EQ(refine->p_smoothnessSigma.value(), 1.0f);
    EXPECT_EQ(refine->p_maxNumIter.value(), 50);
    EXPECT_EQ(refine->p_convergenceThreshold.value(), 0.001f);
    EXPECT_EQ(refine->p_labelCompatibilites.value(), "");
    EXPECT_EQ(refine->p_negativeLabelScore.value(), -1.0f);
    EXPECT_EQ(refine->p_positiveLabelScore.value(), 1.0f);
}
