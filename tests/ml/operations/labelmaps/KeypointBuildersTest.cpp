/*
 * These tests create four keypoint and blob operations by name through the factory and compare
 * their parameters with fixed values. The family has to be registered before the first creation.
 * The factory returns a base pointer, which answers for policy and device, while a cast to the
 * concrete type gives access to the parameters. The first test pins the defaults, so changing one
 * of them in an operation has to be matched here; the second passes properties in.
 */
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/operations/labelmaps/AddDegradedLabelAsChannelOperation.h>
#include <RavelithML/operations/labelmaps/BlobsFromKeypointsOperation.h>
#include <RavelithML/operations/labelmaps/GenerateRandomKeypointsOperation.h>
#include <RavelithML/operations/labelmaps/KeypointsFromBlobsOperation.h>
#include <RavelithML/registration/Families.h>

#include "ml/operations/TestOperations.h"

#include <gtest/gtest.h>

using namespace OperationTesting;

namespace {

// Without properties the operation is created with its defaults, which is what the first test
// relies on.
std::unique_ptr<Operation> create(const char* name, std::optional<const Properties> p = std::nullopt)
{
    return getCppOperationFactory()->create(name, std::move(p));
}

} // namespace

TEST(KeypointBuilders, DefaultsWhenCreatedByName)
{
    // Names are unknown to the factory until this call; each test makes it itself, so that either
    // can run alone.
    registerOperationFamily();

    auto random = create("GenerateRandomKeypoints");
    auto* randomOp = dynamic_cast<GenerateRandomKeypointsOperation*>(random.get());
    // Covers both a failed creation and a wrong type, as the cast of a null pointer is null as
    // well. It has to stop the test before the pointers are used.
    ASSERT_TRUE(randomOp);
    EXPECT_EQ(random->name(), "GenerateRandomKeypointsOperation");
    EXPECT_EQ(random->processingPolicy(), Operation::Everything);
    EXPECT_EQ(random->computingDevice(), ComputingDevice::ForceCPU);
    // No selection at all, in contrast to KeypointsFromBlobs below, where one is present but
    // empty.
    EXPECT_FALSE(random->applyTo().has_value());
    EXPECT_EQ(randomOp->p_numPoints.value(), 1);
    EXPECT_EQ(randomOp->p_numChannels.value(), 1);
    EXPECT_FALSE(randomOp->p_sampleFromLabel.value());
    EXPECT_EQ(randomOp->p_outputFieldName.value(), "keypoints");

    auto fromBlobs = create("KeypointsFromBlobs");
    auto* fromBlobsOp = dynamic_cast<KeypointsFromBlobsOperation*>(fromBlobs.get());
    ASSERT_TRUE(fromBlobsOp);
    EXPECT_EQ(fromBlobs->processingPolicy(), Operation::OnlyLabels);
    EXPECT_EQ(fromBlobs->computingDevice(), ComputingDevice::ForceCPU);
    ASSERT_TRUE(fromBlobs->applyTo().has_value());
    // Present but empty: code that only asks whether a selection exists would take this for a
    // choice of no fields.
    EXPECT_TRUE(fromBlobs->applyTo()->empty());
    EXPECT_EQ(fromBlobsOp->p_keypointsFieldName.value(), "keypoints");
    EXPECT_EQ(fromBlobsOp->p_keypointExtractionMode.value(), 0);
    // The exact comparison holds only while the parameter is a double. Stored as a float, 0.02
    // would come back slightly different and fail; the same goes for the 0.1 below.
    EXPECT_EQ(fromBlobsOp->p_blobIntensityCutoff.value(), 0.02);
    EXPECT_EQ(fromBlobsOp->p_minClusterDistance.value(), 10.0);
    EXPECT_EQ(fromBlobsOp->p_minClusterWeight.value(), 0.1);
    EXPECT_EQ(fromBlobsOp->p_maxInternalClusters.value(), 1000);
    EXPECT_FALSE(fromBlobsOp->p_runSmoothing.value());
    EXPECT_EQ(fromBlobsOp->p_smoothingHalfKernel.value(), 2);
    EXPECT_FALSE(fromBlobsOp->p_runIntensityBasedRefinement.value());

    auto degraded = create("AddDegradedLabelAsChannel");
    auto* degradedOp = dynamic_cast<AddDegradedLabelAsChannelOperation*>(degraded.get());
    ASSERT_TRUE(degradedOp);
    EXPECT_EQ(degraded->processingPolicy(), Operation::EverythingButLabels);
    EXPECT_TRUE(degraded->doesNotModifyInput());
    EXPECT_EQ(degradedOp->p_blobRadius.value(), 5.f);
    EXPECT_FALSE(degradedOp->p_invert.value());
    EXPECT_TRUE(degradedOp->p_blobCoordinates.value().empty());
    EXPECT_FALSE(degradedOp->p_onlyPositive.value());
    EXPECT_EQ(degradedOp->p_labelDilation.value(), 0.f);

    auto blobs = create("BlobsFromKeypoints");
    auto* blobsOp = dynamic_cast<BlobsFromKeypointsOperation*>(blobs.get());
    ASSERT_TRUE(blobsOp);
    EXPECT_EQ(blobs->processingPolicy(), Operation::OnlyLabels);
    EXPECT_EQ(blobsOp->p_blobRadius.value(), 5.0);
    EXPECT_EQ(blobsOp->p_imageFieldName.value(), "data");
    EXPECT_EQ(blobsOp->p_blobsFieldName.value(), "label");
    EXPECT_FALSE(blobsOp->p_labelMapMode.value());
    EXPECT_FALSE(blobsOp->p_sharpBlobs.value());
    // The radius of 5.0 is in millimetres by default, so the size in voxels depends on the image
    // spacing.
    EXPECT_EQ(blobsOp->p_blobRadiusUnits.value(), ParamUnit::MM);
}

TEST(KeypointBuilders, ConfiguredByName)
{
    registerOperationFamily();
    using V = Eigen::Vector3d;
    Properties full;
    full.setParam("blob_radius", 2.f);
    full.setParam("blob_coordinates", std::vector<V>{V(1, 2, 3), V(4, 5, 6)});
    // Negative values are accepted and stored unchanged, neither refused nor clamped to 0.
    full.setParam("label_dilation", -1.5f);
    auto degraded = create("AddDegradedLabelAsChannel", full);
    ASSERT_TRUE(degraded);
    auto& op = dynamic_cast<AddDegradedLabelAsChannelOperation&>(*degraded);
    EXPECT_EQ(op.p_blobCoordinates.value(), (std::vector<V>{V(1, 2, 3), V(4, 5, 6)}));
    EXPECT_EQ(op.p_labelDilation.value(), -1.5f);
    Properties radius;
    // The same key is given as a double here and as a float above, in line with the type each
    // operation uses for its radius.
    radius.setParam("blob_radius", 1.0);
    auto blobs = create("BlobsFromKeypoints", radius);
    ASSERT_TRUE(blobs);
    EXPECT_EQ(dynamic_cast<BlobsFromKeypointsOperation&>(*blobs).p_blobRadius.value(), 1.0);
}
