/*
 * Checks that a volume's axes are turned to a chosen anatomical coordinate system by reordering
 * voxels and correcting the matrix together, so that the content keeps its place in the world.
 * Volumes with mirrored axes are built from a sign per axis, processed in place and compared with
 * a clone taken beforehand. Other tests cover the parsing of the system's name, input that is left
 * alone, and tracked sets whose placement cannot be changed, where the error must leave voxels and
 * matrices as they were.
 */
#include "OrientationTesting.h"

#include <RavelithML/data/ParamException.h>
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/orientation/StandardizeImageAxesOperation.h>

#include <Ravelith/Image/TrackedSharedImageSet.h>
#include <Ravelith/Image/TrackingSequence.h>

using namespace OrientationTesting;

namespace {

/// A 4×3×2 float volume whose image-to-world matrix has the orientation and the translation (1, 2, 3).
std::shared_ptr<SharedImageSet> volume(const Eigen::Vector3d& orientation, int slices = 2)
{
    auto set = TestImages::set(1, 4, 3, slices);
    Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
    // Each entry is 1 or -1 and gives the direction of one image axis in the world: (-1, -1, 1)
    // reverses x and y.
    toWorld.block<3, 3>(0, 0) = orientation.asDiagonal();
    toWorld.block<3, 1>(0, 3) = Eigen::Vector3d(1, 2, 3);
    set->setMatrixToWorld(0, toWorld);
    return set;
}

} // namespace

TEST(StandardizeImageAxesOperation, CoordinateSystemText)
{
    Properties lower;
    // Spaces are dropped and letters are raised to upper case before the check, and the cleaned
    // text is what the configuration gives back.
    lower.setParam("coordinate_system", std::string(" l p s"));
    auto op = makeUniqueOperation<StandardizeImageAxesOperation>(lower);
    ASSERT_TRUE(op);
    EXPECT_EQ(op->p_coordinateSystem.value(), "LPS");
    EXPECT_EQ(op->configuration().paramOr("coordinate_system", std::string()), "LPS");

    Log::CaptureSink log;
    // LPI reverses one axis against LPS, which makes it a mirror image, while the four accepted
    // systems differ from each other by two reversals, a pure rotation. In R-A-S the hyphens are
    // not stripped as spaces are.
    for (const std::string text : {"LPI", "R-A-S"})
    {
        const std::string message = "Invalid coordinate system: '" + text + "'. Must be one of: LPS, RAS, LAI, RPI";
        try
        {
            StandardizeImageAxesOperation refused(text);
            ADD_FAILURE() << text;
        }
        catch (const ParamException& e)
        {
            EXPECT_EQ(std::string(e.what()), message);
        }
        EXPECT_TRUE(log.contains(message, Log::Error, "ML.StandardizeImageAxesOperation"));

        // Starts from a valid value other than the default LPS, so that a kept value can be told
        // from a reset one. Where the constructor throws, configure returns false.
        StandardizeImageAxesOperation configured("RAS");
        Properties p;
        p.setParam("coordinate_system", text);
        EXPECT_FALSE(configured.configure(p));
        // The refused text is not kept.
        EXPECT_EQ(configured.p_coordinateSystem.value(), "RAS");
    }
}

TEST(StandardizeImageAxesOperation, MirrorsRasVolumesIntoLps)
{
    auto set = volume({-1, -1, 1});
    const auto original = set->clone();
    DataItem item;
    item.set("image", set);
    item.set("points", KeypointSet(KeypointSet::Table{{{Eigen::Vector3d(1, 2, 3)}}}));
    StandardizeImageAxesOperation standardize;
    standardize.process(item);

    const auto result = images(item);
    const Eigen::Matrix4d toWorld = result->matrixToWorld(0);
    EXPECT_TRUE((toWorld.block<3, 3>(0, 0).isIdentity(1e-12)));
    // The translation stays because the axes are reversed about the image centre, which does not
    // move.
    EXPECT_TRUE((toWorld.block<3, 1>(0, 3).isApprox(Eigen::Vector3d(1, 2, 3), 1e-12)));
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
                ASSERT_EQ(pixel(*result, x, y, z), pixel(*original, 3 - x, 2 - y, z));
    // Keypoints are world positions, and the content has not moved in the world, so they must stay
    // exactly as they were.
    EXPECT_EQ(firstPoint(item), Eigen::Vector3d(1, 2, 3));

    // And back: RAS asks for the axes pointing right and anterior.
    StandardizeImageAxesOperation toRas("ras");
    // Runs on the result of the first pass, so both reversals together must restore the original
    // voxels and matrix.
    toRas.process(item);
    EXPECT_TRUE(images(item)->matrixToWorld(0).isApprox(original->matrixToWorld(0), 1e-12));
    EXPECT_TRUE(sameVoxels(*images(item), *original));
}

TEST(StandardizeImageAxesOperation, LeavesStandardAndFlatImagesAlone)
{
    Log::CaptureSink log;
    StandardizeImageAxesOperation standardize;
    auto standard = volume({1, 1, 1});
    // Comparing the pointer shows more than equal voxels would: a volume that already has the
    // right axes keeps its frame object and is not rebuilt.
    const SharedImage* frame = standard->get(0);
    standardize.processImages(standard);
    EXPECT_EQ(standard->get(0), frame);
    EXPECT_TRUE(standard->matrixToWorld(0).isApprox(volume({1, 1, 1})->matrixToWorld(0)));

    // One slice makes the input 2D. The axes are reversed, so there would be work to do, but the
    // operation only warns and returns without an exception.
    auto flat = volume({-1, -1, 1}, 1);
    const auto original = flat->clone();
    standardize.processImages(flat);
    EXPECT_TRUE(log.contains("Operation not supported on 2D inputs", Log::Warning, "ML.StandardizeImageAxesOperation"));
    EXPECT_EQ(flat->matrixToWorld(0), original->matrixToWorld(0));
    EXPECT_TRUE(sameVoxels(*flat, *original));
}

TEST(StandardizeImageAxesOperation, RefusesFramesThatShareOneTrackedPlacement)
{
    // Two frames placed by one tracking entry: turning one frame's axes would move the other; nothing changes.
    LogLevel level;
    auto tracked = std::make_shared<TrackedSharedImageSet>();
    tracked->add(TestImages::image(ImageDescriptor(PixelTypes::FLOAT, 4, 3, 2)));
    tracked->add(TestImages::image(ImageDescriptor(PixelTypes::FLOAT, 4, 3, 2)));
    tracked->addTracking(std::make_unique<TrackingSequence>());
    // A single entry serves both frames, and its reversed x and y differ from the default LPS, so
    // the operation has to try to change it.
    tracked->tracking(0)->add(Eigen::Vector4d(-1, -1, 1, 1).asDiagonal());
    tracked->setUseTracking(0);
    // Cloned after tracking is switched on, so that the matrices compared at the end include the
    // tracked placement.
    const auto original = tracked->clone();
    StandardizeImageAxesOperation standardize;
    try
    {
        standardize.processImages(tracked);
        ADD_FAILURE() << "no error";
    }
    catch (const OperationException& e)
    {
        // rfind with position 0 can match only at the start, so this tests the beginning of the
        // message and leaves its remainder open.
        EXPECT_EQ(std::string(e.what()).rfind("[ML.StandardizeImageAxesOperation] Cannot set matrices individually", 0),
                  0u)
            << e.what();
    }
    EXPECT_TRUE(sameVoxels(*tracked, *original));
    for (int f = 0; f < 2; ++f)
        EXPECT_EQ(tracked->matrixToWorld(f), original->matrixToWorld(f));
}

TEST(StandardizeImageAxesOperation, AFrameWhoseAxesCannotBeBakedKeepsItsPlacement)
{
    // A frame that the tracking places where no finite matrix gives: the error leaves the image's own matrix and the
    // tracking's entry as they were, bit for bit.
    LogLevel level;
    Eigen::Matrix4d own = Eigen::Matrix4d::Identity();
    own.block<3, 1>(0, 3) = Eigen::Vector3d(5, 6, 7);
    Eigen::Matrix4d raw = Eigen::Vector4d(-1, -1, 1, 1).asDiagonal();
    // One NaN in the x translation is enough to make the placement unusable, while the reversed
    // axes still call for a change.
    raw(0, 3) = std::numeric_limits<double>::quiet_NaN();
    auto tracked = std::make_shared<TrackedSharedImageSet>();
    tracked->add(TestImages::image(ImageDescriptor(PixelTypes::FLOAT, 4, 3, 2)));
    tracked->get(0)->setMatrixToWorld(own);
    // Read before tracking is added, so this is the frame's own world-to-image matrix, kept apart
    // from the entry that will place the frame.
    const Eigen::Matrix4d ownWorldToImage = tracked->get(0)->matrix();
    tracked->addTracking(std::make_unique<TrackingSequence>());
    // One entry for one frame, so unlike the shared case above, the number of frames is no reason
    // to refuse.
    tracked->tracking(0)->add(raw);
    tracked->setUseTracking(0);
    const auto original = tracked->clone();
    // Compares the 16 doubles byte by byte. With == the matrix holding the NaN would differ even
    // from itself, because NaN equals nothing, and a change from 0.0 to -0.0 would go unseen.
    const auto sameBits = [](const Eigen::Matrix4d& a, const Eigen::Matrix4d& b) {
        return std::memcmp(a.data(), b.data(), sizeof(double) * 16) == 0;
    };
    StandardizeImageAxesOperation standardize;
    EXPECT_THROW(standardize.processImages(tracked), OperationException);
    EXPECT_TRUE(sameVoxels(*tracked, *original));
    // Both places that hold a matrix are checked, since a failure halfway could leave one of them
    // changed and the other not.
    EXPECT_TRUE(sameBits(tracked->get(0)->matrix(), ownWorldToImage)) << tracked->get(0)->matrix();
    EXPECT_TRUE(sameBits(tracked->tracking(0)->rawMatrix(0), raw)) << tracked->tracking(0)->rawMatrix(0);
}
