/*
 * Tests the warp driven by a velocity field and the operation that undoes it.
 * DiffeomorphismOperation integrates one field per image frame into a deformation, by scaling and
 * squaring or by stepping along the flow, and applies it to images, points and boxes. If a record
 * identifier is set before process, it also stores the negated field and the specs of the
 * inversion on each image element. InvertDiffeomorphismOperation takes that field from the item
 * and runs it through a warp it owns. The last test follows the whole path, from the warp through
 * the recorded specs and the factory back to the starting position.
 */
#include "ml/model/ModelTestUtils.h"
#include "ml/operations/orientation/OrientationTesting.h"

#include <RavelithML/data/InverseVelocityFieldComponent.h>
#include <RavelithML/operations/InversionComponent.h>
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/cropping/DiffeomorphismOperation.h>
#include <RavelithML/operations/cropping/InvertDiffeomorphismOperation.h>
#include <RavelithML/registration/Families.h>

#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Image/Deformation.h>

#include <cmath>
#include <functional>

using namespace OrientationTesting;

namespace {

using Field = std::function<Eigen::Vector3d(const Eigen::Vector3d&)>;

/// A velocity field of the frames on the grid of w x h x s voxels of spacing 1 (three float channels),
/// holding f(world position).
std::shared_ptr<SharedImageSet> field(int w, int h, int s, int frames, const Field& f)
{
    auto set = std::make_shared<SharedImageSet>();
    for (int k = 0; k < frames; ++k)
    {
        auto image = std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::FLOAT, w, h, s, 3));
        float* v = static_cast<float*>(image->mem()->data());
        for (int z = 0; z < s; ++z)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                {
                    // The function receives world positions, not voxel indices. The grid is
                    // centred on the origin, so with a width of 9 voxel 0 lies at x = -4.
                    const Eigen::Vector3d d = f(image->pixelToWorld(Eigen::Vector3d(x, y, z)));
                    // The three components of a voxel lie next to each other, so the voxel index
                    // is multiplied by 3 before the component is added.
                    for (int c = 0; c < 3; ++c)
                        v[((size_t(z) * h + y) * w + x) * 3 + c] = static_cast<float>(d[c]);
                }
        set->add(image);
    }
    return set;
}

Field constant(const Eigen::Vector3d& d)
{
    return [d](const Eigen::Vector3d&) { return d; };
}

/// A smooth blob image of w x h x s float voxels, centred at world c.
std::shared_ptr<SharedImageSet> blob(int w, int h, int s, int frames = 1, const Eigen::Vector3d& c = {0, 0, 0})
{
    auto set = std::make_shared<SharedImageSet>();
    for (int k = 0; k < frames; ++k)
    {
        auto image = std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::FLOAT, w, h, s, 1));
        float* v = static_cast<float*>(image->mem()->data());
        for (int z = 0; z < s; ++z)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    v[(size_t(z) * h + y) * w + x] = static_cast<float>(
                        100.0 * std::exp(-(image->pixelToWorld(Eigen::Vector3d(x, y, z)) - c).squaredNorm() / 18.0));
        set->add(image);
    }
    return set;
}

/// The largest difference of two float sets over the voxels at least 3 from every border of frame 0.
double largestDifference(const SharedImageSet& a, const SharedImageSet& b)
{
    const Eigen::Vector3i dims = a.get(0)->descriptor().dimensions();
    double largest = 0.0;
    // Close to the border the padding decides the values and not the warp, so a margin of 3 is
    // left out. An image less than 7 voxels wide or high would leave nothing to compare and give
    // 0.
    for (int y = 3; y < dims.y() - 3; ++y)
        for (int x = 3; x < dims.x() - 3; ++x)
            largest = std::max(largest, std::abs(double(pixel(a, x, y)) - double(pixel(b, x, y))));
    return largest;
}

DataItem item(std::shared_ptr<SharedImageSet> image, const Eigen::Vector3d& point, int frames = 1)
{
    DataItem result;
    result.set("image", std::move(image));
    result.set("points", KeypointSet(KeypointSet::Table(static_cast<size_t>(frames), {{point}})));
    // The box is centred on the point, so under a constant shift its centre has to land where the
    // point does.
    result.set("boxes", BoundingBoxSet(BoundingBoxSet::Table(static_cast<size_t>(frames),
                                                             {{Box{point, Eigen::Vector3d(2, 2, 0)}}})));
    return result;
}

// Returns a fixed text if nothing is thrown, so comparing with an expected message also fails when
// the error does not occur.
std::string diffeoErrorOf(Operation& op, DataItem& data)
{
    try
    {
        op.process(data);
    }
    catch (const OperationException& e)
    {
        return e.what();
    }
    return "no error";
}

TEST(DiffeomorphismOperation, FrameCountsAndMissingField)
{
    const std::string prefix = "[ML.DiffeomorphismOperation] ";
    // Created by name: no field at all.
    auto byName = makeUniqueOperation<DiffeomorphismOperation>(std::nullopt);
    ASSERT_TRUE(byName);
    DataItem data = item(blob(4, 4, 1, 3), Eigen::Vector3d::Zero(), 3);
    EXPECT_EQ(diffeoErrorOf(*byName, data),
              prefix + "Expected one velocity field for each image in the SharedImageSet.");

    // A field with too few frames, 2 for 3 images, gives the same message as no field at all.
    DiffeomorphismOperation op(field(4, 4, 1, 2, constant({1, 0, 0})));
    EXPECT_EQ(diffeoErrorOf(op, data), prefix + "Expected one velocity field for each image in the SharedImageSet.");

    op.velocityField = field(4, 4, 1, 3, constant({1, 0, 0}));
    // The field now fits the three frames of "image", so the error can only come from the two
    // frames of this second element.
    data.set("second", blob(4, 4, 1, 2));
    EXPECT_EQ(diffeoErrorOf(op, data), prefix + "Expected one deformation for each image in the SharedImageSet. Got: 2 "
                                                "images and 3 deformations.");

    // Images and field agree on 2 frames here, and only the points, with one frame, do not.
    DataItem twoFrames = item(blob(4, 4, 1, 2), Eigen::Vector3d::Zero(), 1);
    op.velocityField = field(4, 4, 1, 2, constant({1, 0, 0}));
    EXPECT_EQ(diffeoErrorOf(op, twoFrames), prefix + "Cannot apply deformation on points without image");

    // The flow integration gives one deformation per field frame: a two-frame item is warped frame by frame.
    DiffeomorphismOperation flow(field(4, 4, 1, 2, constant({1, 0, 0})), PaddingMode::Clamp, false, false, 2);
    auto twoImages = blob(4, 4, 1, 2);
    DataItem flowData = item(twoImages, Eigen::Vector3d::Zero(), 2);
    flow.process(flowData);
    ASSERT_EQ(images(flowData)->size(), 2);
    // The field is 1 in x, so output pixel 0 reads input pixel 1.
    EXPECT_NEAR(pixel(*images(flowData), 0, 0), pixel(*twoImages, 1, 0), 1e-4);

    // An empty reference and an empty field: nothing to resample.
    DataItem empty;
    empty.set("image", std::make_shared<ImageElement>(std::make_shared<SharedImageSet>()));
    // Zero images and zero fields agree in number, so the count check passes and the failure comes
    // from the resampling.
    op.velocityField = std::make_shared<SharedImageSet>();
    EXPECT_EQ(diffeoErrorOf(op, empty), prefix + "Resampling algorithm failed.");

    // Without image elements nothing moves and nothing is recorded.
    DataItem pointsOnly;
    pointsOnly.set("points", KeypointSet(KeypointSet::Table(1, {{Eigen::Vector3d(1, 2, 3)}})));
    // With an identifier set a warp would be recorded, so the absent component below shows that
    // recording depends on an image element.
    op.setRecordIdentifier("warp");
    op.process(pointsOnly);
    EXPECT_EQ(firstPoint(pointsOnly), Eigen::Vector3d(1, 2, 3));
    EXPECT_FALSE(pointsOnly.get("points")->components().get<InversionComponent>());
}

TEST(DiffeomorphismOperation, ConstantFieldShiftsByItsValueWhateverTheIntegration)
{
    // Scaling and squaring and the flow integrate a constant field to itself.
    for (const auto& [scaleAndSquare, steps] : std::vector<std::pair<bool, int>>{{true, 0}, {true, 3}, {false, 4}})
    {
        SCOPED_TRACE(steps);
        auto image = blob(8, 6, 1);
        auto original = std::shared_ptr<SharedImageSet>(image->clone());
        // The two flags are adjust size and scale and square, in that order, followed by the
        // number of steps.
        DiffeomorphismOperation op(field(8, 6, 1, 1, constant({2, 0, 0})), PaddingMode::Clamp, false, scaleAndSquare,
                                   steps);
        DataItem data = item(image, Eigen::Vector3d(0.5, 0.5, 0));
        op.process(data);
        // x stops at 5 because x + 2 has to stay inside the width of 8; the columns beyond it read
        // clamped values.
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 6; ++x)
                EXPECT_NEAR(pixel(*images(data), x, y), pixel(*original, x + 2, y), 1e-4) << x << " " << y;
        // Pixel 7 would read x = 9 and is clamped to the last column, so it keeps its value.
        EXPECT_NEAR(pixel(*images(data), 7, 0), pixel(*original, 7, 0), 1e-4); // clamped edge
        // Content moves against the field: an output position reads 2 further right, so the point
        // goes from 0.5 to 0.5 - 2 = -1.5.
        EXPECT_TRUE(firstPoint(data).isApprox(Eigen::Vector3d(-1.5, 0.5, 0)));
        EXPECT_TRUE(firstBox(data).center.isApprox(Eigen::Vector3d(-1.5, 0.5, 0)));
        // The warped images are new ones; the input keeps its voxels and no deformation stays
        // attached to it.
        EXPECT_FALSE(image->get(0)->deformation());
        EXPECT_TRUE(sameVoxels(*image, *original));
    }
}

TEST(DiffeomorphismOperation, StepCountDecidesTheSquaring)
{
    // v(x) = (a x, 0, 0) on a grid around the origin: without squaring the deformation is the field itself, so a
    // point p comes from p / (1 + a); with many steps from about p e^-a.
    const double a = 0.2;
    const Field linear = [a](const Eigen::Vector3d& p) { return Eigen::Vector3d(a * p.x(), 0, 0); };
    const Eigen::Vector3d p(1.5, 0, 0);
    DiffeomorphismOperation none(field(9, 3, 1, 1, linear), PaddingMode::Clamp, false, true, 0);
    DataItem data = item(blob(9, 3, 1), p);
    none.process(data);
    // 1.5 / 1.2 = 1.25, since the position 1.25 is displaced by 0.2 * 1.25 = 0.25 and so reads
    // 1.5.
    EXPECT_NEAR(firstPoint(data).x(), p.x() / (1 + a), 1e-6);

    DiffeomorphismOperation many(field(9, 3, 1, 1, linear), PaddingMode::Clamp, false, true, 6);
    data = item(blob(9, 3, 1), p);
    many.process(data);
    // 1.5 * e^-0.2 is about 1.228. The result without squaring, 1.25, is 0.022 away and outside
    // the tolerance of 0.01, so this check notices if the squaring is skipped.
    EXPECT_NEAR(firstPoint(data).x(), p.x() * std::exp(-a), 1e-2);

    // Six squarings compose 2^6 = 64 small pieces, as many as the steps given to the flow, and
    // both have to approach the same limit.
    DiffeomorphismOperation flow(field(9, 3, 1, 1, linear), PaddingMode::Clamp, false, false, 64);
    data = item(blob(9, 3, 1), p);
    flow.process(data);
    EXPECT_NEAR(firstPoint(data).x(), p.x() * std::exp(-a), 1e-2);
}

TEST(DiffeomorphismOperation, RecordIdentifierStoresTheNegatedFieldAndTheInverse)
{
    // The components differ in sign and one depends on the position, so a swapped component or a
    // missing negation shows up.
    auto velocity = field(3, 3, 1, 2, [](const Eigen::Vector3d& p) { return Eigen::Vector3d(p.x(), -1, 0.5); });
    DiffeomorphismOperation op(velocity, PaddingMode::Zero, true, true, 2);
    DataItem data = item(blob(6, 6, 1, 2), Eigen::Vector3d::Zero(), 2);
    op.process(data);
    // Without a record identifier the inverse field is not stored.
    EXPECT_FALSE(images(data)->components().get<InverseVelocityFieldComponent>());

    op.setRecordIdentifier("warp");
    data = item(blob(6, 6, 1, 2), Eigen::Vector3d::Zero(), 2);
    // A second image element shows that each of them gets the field and the record, not just the
    // first.
    data.set("labels", blob(6, 6, 1, 2));
    op.process(data);
    for (const char* name : {"image", "labels"})
    {
        SCOPED_TRACE(name);
        auto* component = images(data, name)->components().get<InverseVelocityFieldComponent>();
        ASSERT_TRUE(component);
        ASSERT_TRUE(component->inverseVelocityField);
        const SharedImageSet& inverse = *component->inverseVelocityField;
        ASSERT_EQ(inverse.size(), 2);
        // The stored field keeps the 3 x 3 grid of the velocity and is not resampled to the 6 x 6
        // images.
        EXPECT_EQ(inverse.get(0)->descriptor().dimensions(), Eigen::Vector3i(3, 3, 1));
        for (int f = 0; f < 2; ++f)
            for (size_t i = 0; i < 27; ++i)
                EXPECT_EQ(OperationTesting::valueAt(inverse, f, i), -OperationTesting::valueAt(*velocity, f, i));
        // The record names the inversion with this configuration.
        auto* records = data.get(name)->components().get<InversionComponent>();
        ASSERT_TRUE(records);
        const std::optional<Operation::Specs> specs = records->inverseSpecs("warp");
        ASSERT_TRUE(specs);
        EXPECT_EQ(specs->name, "InvertDiffeomorphism");
        EXPECT_EQ(specs->phase, Phase::Always);
        // The fallbacks passed to paramOr differ from the expected values, so a key missing from
        // the record fails the check.
        EXPECT_EQ(specs->properties.paramOr("padding_mode", std::string()), "zero");
        EXPECT_EQ(specs->properties.paramOr("num_integration_steps", 0), 2);
        EXPECT_TRUE(specs->properties.paramOr("adjust_size", false));
    }

    // The component: never equal, copies share the field.
    InverseVelocityFieldComponent component;
    component.inverseVelocityField = velocity;
    EXPECT_EQ(component.id(), "InverseVelocityFieldComponent");
    // Even a comparison with itself yields false, so equality cannot be used to find out whether
    // two components hold the same field.
    EXPECT_FALSE(component.equals(component));
    auto copy = component.clone();
    // Clone and assign copy the pointer and not the voxels, so a change to the field through one
    // component is seen by the others.
    EXPECT_EQ(static_cast<InverseVelocityFieldComponent&>(*copy).inverseVelocityField, velocity);
    InverseVelocityFieldComponent other;
    EXPECT_TRUE(other.assign(component));
    EXPECT_EQ(other.inverseVelocityField, velocity);
}

TEST(DiffeomorphismOperation, RefusedPaddingWordAppliesNothing)
{
    test::LogCapture log;
    DiffeomorphismOperation op;
    Properties p;
    p.setParam("padding_mode", std::string("sideways"));
    p.setParam("num_integration_steps", 2);
    EXPECT_FALSE(op.configure(p));
    // The step count 2 was valid, yet the default 5 stays: one refused value keeps the others from
    // being applied.
    EXPECT_EQ(op.p_numIntegrationSteps.value(), 5);
    EXPECT_TRUE(log.has("configure: ", Log::Error, "ML.DiffeomorphismOperation"));
}

TEST(InvertDiffeomorphismOperation, FindsTheStoredFieldOrRefuses)
{
    const std::string prefix = "[ML.InvertDiffeomorphismOperation] ";
    InvertDiffeomorphismOperation invert;
    DataItem noImages;
    noImages.set("points", KeypointSet(KeypointSet::Table(1, {{Eigen::Vector3d::Zero()}})));
    // An item without any image element gets its own message, distinct from that for an image that
    // lacks the component or its field.
    EXPECT_EQ(diffeoErrorOf(invert, noImages),
              prefix + "Expected at least one image containing an InverseVelocityFieldComponent.");

    const std::string invalid =
        prefix + "Expected at least one image containing an InverseVelocityFieldComponent containing a valid "
                 "inverseVelocityField.";
    DataItem plain = item(blob(4, 4, 1), Eigen::Vector3d::Zero());
    EXPECT_EQ(diffeoErrorOf(invert, plain), invalid);

    // The first image element's component has no field: refused although the second holds one.
    DataItem data = item(blob(4, 4, 1), Eigen::Vector3d::Zero());
    data.set("second", blob(4, 4, 1));
    // Creates the component but leaves its field null, the state the inversion has to refuse.
    images(data)->components().getOrCreate<InverseVelocityFieldComponent>();
    images(data, "second")->components().getOrCreate<InverseVelocityFieldComponent>().inverseVelocityField =
        field(4, 4, 1, 1, constant({1, 0, 0}));
    EXPECT_EQ(diffeoErrorOf(invert, data), invalid);
    // The refusal comes before anything moves, so the point is still where it was.
    EXPECT_EQ(firstPoint(data), Eigen::Vector3d::Zero());
}

TEST(InvertDiffeomorphismOperation, PropertiesGoWholeToTheOwnedWarp)
{
    auto byName = makeUniqueOperation<InvertDiffeomorphismOperation>(std::nullopt);
    ASSERT_TRUE(byName);
    // The inversion keeps its settings in the warp it owns, and the defaults are therefore those
    // of DiffeomorphismOperation.
    const DiffeomorphismOperation& owned = byName->diffeomorphism();
    EXPECT_EQ(owned.p_paddingMode.value(), PaddingMode::Clamp);
    EXPECT_TRUE(owned.p_scaleAndSquare.value());
    EXPECT_EQ(owned.p_numIntegrationSteps.value(), 5);
    EXPECT_FALSE(owned.p_adjustSize.value());

    Properties p;
    p.setParam("padding_mode", std::string("mirror"));
    p.setParam("num_integration_steps", 3);
    p.setParam("scale_and_square", false);
    p.setParam("record_identifier", std::string("again"));
    InvertDiffeomorphismOperation invert;
    EXPECT_TRUE(invert.configure(p));
    EXPECT_EQ(invert.diffeomorphism().p_paddingMode.value(), PaddingMode::Mirror);
    EXPECT_EQ(invert.diffeomorphism().p_numIntegrationSteps.value(), 3);
    EXPECT_FALSE(invert.diffeomorphism().p_scaleAndSquare.value());
    // The identifier lands on the owned warp, which does the recording, while the outer operation
    // keeps none.
    EXPECT_EQ(invert.diffeomorphism().recordIdentifier(), "again");
    EXPECT_TRUE(invert.recordIdentifier().empty());
    p.setParam("padding_mode", std::string("sideways"));
    // A refusal by the owned warp becomes the return value of the outer configure.
    EXPECT_FALSE(invert.configure(p));
}

TEST(InvertDiffeomorphismOperation, UndoesTheRecordedWarp)
{
    const Field smooth = [](const Eigen::Vector3d& p) {
        return Eigen::Vector3d(1.2 * std::exp(-p.squaredNorm() / 30.0), -0.8 * std::exp(-p.squaredNorm() / 40.0), 0);
    };
    DiffeomorphismOperation warp(field(15, 15, 1, 1, smooth), PaddingMode::Clamp, false, true, 5);
    warp.setRecordIdentifier("warp");
    auto image = blob(15, 15, 1, 1, Eigen::Vector3d(1, -1, 0));
    auto original = std::shared_ptr<SharedImageSet>(image->clone());
    DataItem data = item(image, Eigen::Vector3d(1, -1, 0));
    warp.process(data);
    // The velocity at (1, -1) is about (1.12, -0.76), with a length near 1.36, so a working warp
    // clears this bound easily.
    EXPECT_GT((firstPoint(data) - Eigen::Vector3d(1, -1, 0)).norm(), 0.5);
    // Measured now because the inversion replaces the images in the item.
    const double warpedDifference = largestDifference(*images(data), *original);

    const std::optional<Operation::Specs> specs =
        data.get("image")->components().get<InversionComponent>()->inverseSpecs("warp");
    ASSERT_TRUE(specs);
    // The recorded specs only name the operation, so its factory has to be registered before
    // createFromFactories can build it.
    registerOperationFamily();
    std::unique_ptr<Operation> invert = Operation::createFromFactories(*specs);
    ASSERT_TRUE(invert);
    // The same item has to be passed on, since the negated field travels as a component on its
    // warped image and not in the specs.
    invert->process(data);
    EXPECT_LT((firstPoint(data) - Eigen::Vector3d(1, -1, 0)).norm(), 0.05);
    // Two linear resamplings blur the blob a little; the warp itself moved it much further.
    EXPECT_LT(largestDifference(*images(data), *original), 6.0);
    // Guards the check above: if the warp had barely changed the image, a small difference after
    // the inversion would prove nothing.
    EXPECT_GT(warpedDifference, 20.0) << warpedDifference;
}

} // namespace
