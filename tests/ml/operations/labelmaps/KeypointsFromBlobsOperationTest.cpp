/*
 * These tests check KeypointsFromBlobsOperation, which reads one blob image element of an item,
 * extracts the peaks of each frame and channel and stores them as a keypoint element in the same
 * item. They cover how the input field is chosen, which pixel types each mode accepts, how an
 * existing output field is replaced and which calls are refused. The operation creates its
 * algorithm with the first item and keeps the parameters of that moment. It works on whole items
 * only, so calls with a bare set raise an error.
 */
#include <RavelithML/algorithms/KeypointExtractionAlgorithm.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/data/KeypointsElement.h>
#include <RavelithML/data/VectorElement.h>
#include <RavelithML/operations/labelmaps/KeypointsFromBlobsOperation.h>

#include <Ravelith/Image/SharedImage.h>

#include "ml/operations/TestOperations.h"
#include "ml/operations/labelmaps/LabelTestImages.h"

#include <gtest/gtest.h>

using namespace OperationTesting;

namespace {

using Names = std::vector<std::string>;

// Names come in the item's own order, so comparing two lists also shows whether a field kept its
// place.
Names elementNames(const DataItem& item)
{
    Names result;
    for (const auto& [name, element] : item.elements())
        result.push_back(name);
    return result;
}

/// Blob images of 6 x 5 voxels, two channels: image i has a peak of 1 at x = i + 1 in channel 0, channel 1 is 0.
std::shared_ptr<SharedImageSet> blobs(int frames, PixelType type = PixelTypes::FLOAT)
{
    auto set = std::make_shared<SharedImageSet>();
    for (int i = 0; i < frames; ++i)
    {
        std::vector<double> values(6 * 5 * 2, 0.0);
        // The channels are interleaved, hence the factor 2. Frame 0 has its peak at index ((2 * 6)
        // + 1) * 2 = 26, which is channel 0 at x = 1, y = 2.
        values[size_t(((2 * 6) + (i + 1)) * 2)] = 1.0;
        set->add(LabelTesting::frame(type, 6, 5, 1, values, 2));
    }
    return set;
}

// Indexed by frame, channel and point. The reference points into the item's element, so do not use
// it after the field has been replaced.
const KeypointSet::Table& table(const DataItem& item, const std::string& name = "keypoints")
{
    return dynamic_cast<const KeypointsElement&>(*item.get(name)).keypoints()->frames();
}

void expectError(Operation& op, DataItem& item, const std::string& text)
{
    // The names are compared again at the end: a refused item must neither gain the output field
    // nor lose one.
    const Names before = elementNames(item);
    try
    {
        op.process(item);
        ADD_FAILURE() << "no error, expected " << text;
    }
    catch (const OperationException& e)
    {
        EXPECT_EQ(std::string(e.what()), "[ML.KeypointsFromBlobsOperation] " + text);
    }
    EXPECT_EQ(elementNames(item), before);
}

} // namespace

TEST(KeypointsFromBlobs, ChoosesTheBlobImage)
{
    LogLevel quiet;
    DataItem item;
    // Neither the points nor the vector element counts as an image, so "blobs" is the single
    // candidate and no selection is needed.
    item.set("points", KeypointSet(KeypointSet::Table{{}}));
    item.set("blobs", blobs(1));
    item.set("vec", std::make_shared<VectorElement>(TestImages::set(1, 1, 1, 1, 3)));
    KeypointsFromBlobsOperation plain;
    plain.process(item);
    EXPECT_EQ(elementNames(item), (Names{"points", "blobs", "vec", "keypoints"}));
    const auto images = dynamic_cast<const ImageElement&>(*item.get("blobs")).sis();
    // Keypoints are stored in world coordinates, so the voxel position (1, 2, 0) of the peak is
    // converted before comparing.
    EXPECT_TRUE(table(item)[0][0][0].isApprox(images->get(0)->pixelToWorld(Eigen::Vector3d(1, 2, 0))));

    // Two image elements need "apply_to"; the same element under two names counts once.
    DataItem two;
    two.set("a", blobs(1));
    two.set("b", blobs(2));
    expectError(plain, two, "If no 'apply_to' is specified, DataItem should contain exactly one image element.");
    KeypointsFromBlobsOperation named("out", 0, 0.02, 10.0, 0.1, 1000, false, 2, false, {"b"});
    named.process(two);
    // Two frames prove that "b" was read, since "a" has only one.
    EXPECT_EQ(table(two, "out").size(), 2u);
    DataItem shared;
    shared.set("a", blobs(1));
    // Puts the same element object under a second name instead of a copy, so the search has to
    // count objects, not names.
    shared.set("alias", shared.elements().begin()->second);
    plain.process(shared);
    EXPECT_EQ(table(shared).size(), 1u);

    KeypointsFromBlobsOperation both("k", 0, 0.02, 10.0, 0.1, 1000, false, 2, false, {"a", "b"});
    expectError(both, two, "This operations accepts at most one input field.");
    KeypointsFromBlobsOperation missing("k", 0, 0.02, 10.0, 0.1, 1000, false, 2, false, {"c"});
    expectError(missing, two, "Field 'c' not found in DataItem.");
    KeypointsFromBlobsOperation notImage("k", 0, 0.02, 10.0, 0.1, 1000, false, 2, false, {"points"});
    expectError(notImage, item, "Field 'points' is not an image element.");
}

TEST(KeypointsFromBlobs, PixelTypesAndEmptySetsByMode)
{
    LogLevel quiet;
    // Modes 0 and 2 share these input checks; mode 1, tested after the loop, accepts byte images
    // and an empty set.
    for (int mode : {0, 2})
    {
        SCOPED_TRACE(mode);
        KeypointsFromBlobsOperation op("keypoints", mode);
        DataItem bytes;
        bytes.set("b", blobs(1, PixelTypes::UBYTE));
        expectError(op, bytes, "Input image must be float or double.");
        DataItem empty;
        // Built explicitly as an image element, so that the error is about the missing images and
        // not about the type of the field.
        empty.set("b", std::make_shared<ImageElement>(std::make_shared<SharedImageSet>()));
        expectError(op, empty, "The blob image element holds no images.");
        DataItem doubles;
        doubles.set("b", blobs(1, PixelTypes::DOUBLE));
        op.process(doubles);
        EXPECT_EQ(table(doubles)[0][0].size(), 1u);
    }
    KeypointsFromBlobsOperation mean("keypoints", 1);
    DataItem bytes;
    bytes.set("b", blobs(2, PixelTypes::UBYTE));
    mean.process(bytes);
    EXPECT_EQ(table(bytes)[1][0].size(), 1u);
    DataItem empty;
    empty.set("b", std::make_shared<ImageElement>(std::make_shared<SharedImageSet>()));
    mean.process(empty);
    // The output field is still created, with no frames in it.
    EXPECT_TRUE(table(empty).empty());
}

TEST(KeypointsFromBlobs, FramesChannelsAndModes)
{
    LogLevel quiet;
    DataItem item;
    item.set("b", blobs(3));
    KeypointsFromBlobsOperation max;
    max.process(item);
    const auto& result = table(item);
    ASSERT_EQ(result.size(), 3u);
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_EQ(result[size_t(i)].size(), 2u);
        EXPECT_EQ(result[size_t(i)][0].size(), 1u);
        // The channel without a peak keeps an empty list, so channel numbers in the result match
        // those of the image.
        EXPECT_TRUE(result[size_t(i)][1].empty());
    }
    EXPECT_FALSE(item.get("keypoints")->isTarget());
    EXPECT_TRUE(item.get("keypoints")->components().empty());

    // A mode without an extraction method is not an error: the result keeps its 3 frames of 2
    // channels, all empty. It also replaces the earlier field, so the reference taken above is no
    // longer used.
    KeypointsFromBlobsOperation unknown("keypoints", 5);
    unknown.process(item);
    EXPECT_EQ(table(item), (KeypointSet::Table(3, {{}, {}})));
}

TEST(KeypointsFromBlobs, ReplacesAnExistingFieldInPlace)
{
    Log::CaptureSink sink;
    LogLevel level;
    DataItem item;
    // The output name is already taken by an image set. The item then holds two sets, which is why
    // the operation below names "b" as its input.
    item.set("keypoints", TestImages::set(1, 3));
    item.set("b", blobs(1));
    KeypointsFromBlobsOperation op("keypoints", 0, 0.02, 10.0, 0.1, 1000, false, 2, false, {"b"});
    op.process(item);
    // The field keeps its position in the item while its content changes from images to keypoints.
    EXPECT_EQ(elementNames(item), (Names{"keypoints", "b"}));
    EXPECT_EQ(item.get("keypoints")->type(), ElementType::Keypoint);
    EXPECT_EQ(sink.count("Field 'keypoints' already present, replacing content."), 1u);

    // Replacing the blob image itself.
    KeypointsFromBlobsOperation self("b", 0, 0.02, 10.0, 0.1, 1000, false, 2, false, {"b"});
    // Input and output are the same field here, so the extraction has to be finished before the
    // images are replaced.
    self.process(item);
    EXPECT_EQ(item.get("b")->type(), ElementType::Keypoint);

    DataItem strict;
    strict.set("b", blobs(1));
    strict.set("keypoints", KeypointSet(KeypointSet::Table{}));
    KeypointsFromBlobsOperation raising("keypoints", 0, 0.02, 10.0, 0.1, 1000, false, 2, false, {"b"});
    raising.setErrorOnUnexpectedBehaviour(true);
    expectError(raising, strict, "Field 'keypoints' already present, replacing content.");
    // The old table without frames is still there; a successful run would have stored one frame.
    EXPECT_TRUE(table(strict).empty());
}

TEST(KeypointsFromBlobs, ParametersArePinnedAtTheFirstItem)
{
    KeypointsFromBlobsOperation op;
    // Nothing is built by the constructor; the algorithm appears with the first processed item.
    EXPECT_EQ(op.algorithm(), nullptr);
    EXPECT_TRUE(op.applyTo().has_value());
    DataItem item;
    item.set("b", blobs(1));
    op.process(item);
    ASSERT_NE(op.algorithm(), nullptr);
    Properties p;
    // This cutoff lies above the peak value of 1, so it would remove the point if it reached the
    // algorithm.
    p.setParam("blob_intensity_cutoff", 5.0);
    ASSERT_TRUE(op.configure(p));
    EXPECT_EQ(op.p_blobIntensityCutoff.value(), 5.0);
    op.process(item);
    EXPECT_EQ(table(item)[0][0].size(), 1u);
    // The operation reports the new 5.0 while its algorithm still works with 0.02, which is why
    // the point is found again. A different cutoff needs a new operation.
    EXPECT_EQ(op.algorithm()->p_blobIntensityCutoff.value(), 0.02);

    // Covers the overloads for a shared image set, keypoints, bounding boxes and an owned image
    // set; each must raise the same error rather than return without a result.
    for (auto call :
         std::vector<std::function<void()>>{[&] { op.process(std::shared_ptr<SharedImageSet>(blobs(1))); },
                                            [&] { op.process(std::make_shared<KeypointSet>()); },
                                            [&] { op.process(std::make_shared<BoundingBoxSet>()); },
                                            [&] { op.process(std::unique_ptr<SharedImageSet>(blobs(1)->clone())); }})
    {
        try
        {
            call();
            ADD_FAILURE() << "no error";
        }
        catch (const OperationException& e)
        {
            EXPECT_STREQ(e.what(),
                         "[ML.KeypointsFromBlobsOperation] Only top level `void process(DataItem&)` is supported");
        }
    }
}
