/*
 * Places random keypoints for every frame and channel of an item and stores them as a new field.
 * One pass over the elements finds at most one image and one label map. Each frame then draws its
 * points either uniformly from the image extent or from the non-zero elements of the label map.
 * Both ways end in world coordinates, collected in a table indexed by frame, channel and point.
 * The field is set only after all frames succeeded, so an error leaves the item without the new
 * points.
 */
#include <RavelithML/operations/labelmaps/GenerateRandomKeypointsOperation.h>

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/operations/OperationRegistration.h>

#include <Ravelith/Image/ImageDescriptorWorld.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <algorithm>
#include <cstdint>

namespace Ravelith::ML {

GenerateRandomKeypointsOperation::GenerateRandomKeypointsOperation(int numPoints, int numChannels, bool sampleFromLabel,
                                                                   std::string outputFieldName)
    : Operation("GenerateRandomKeypointsOperation", Everything)
    , p_numPoints("num_points", 1, this)
    , p_numChannels("num_channels", 1, this)
    , p_outputFieldName("output_field_name", "keypoints", this)
    , p_sampleFromLabel("sample_from_label", false, this)
{
    m_computingDevice = ComputingDevice::ForceCPU;
    p_numPoints.setValue(numPoints);
    p_numChannels.setValue(numChannels);
    p_sampleFromLabel.setValue(sampleFromLabel);
    p_outputFieldName.setValue(std::move(outputFieldName));
}

GenerateRandomKeypointsOperation::~GenerateRandomKeypointsOperation() = default;

void GenerateRandomKeypointsOperation::process(DataItem& item)
{
    const int numChannels = p_numChannels.value();
    const int numPoints = p_numPoints.value();
    if (numChannels < 1)
        throwOperationError("Number of channels must be positive");
    // Zero is accepted and gives each channel an empty list, whereas at least one channel is
    // required.
    if (numPoints < 0)
        throwOperationError("Number of points must not be negative");
    reportApplyTo(item, false);

    const ImageElement* imageElement = nullptr;
    const ImageElement* labelElement = nullptr;
    for (const auto& [name, element] : item.elements())
    {
        // With a selection of names set, other elements are skipped before they are counted, so an
        // item may hold several images as long as only one is selected.
        if (m_applyTo && !m_applyTo->count(name))
            continue;
        const auto* candidate = dynamic_cast<const ImageElement*>(element.get());
        if (!candidate)
            continue;
        const std::shared_ptr<SharedImageSet> images = candidate->sis();
        // An element without an image set falls into the image branch and is turned down later,
        // when its frame count is taken as 0.
        if (images && isSemanticSegmentationMap(*images))
        {
            if (labelElement)
                throwOperationError("Invalid number of input label elements, expected only one.");
            labelElement = candidate;
        }
        else
        {
            if (imageElement)
                throwOperationError("Invalid number of input image elements, expected only one.");
            imageElement = candidate;
        }
    }
    if (!imageElement && !labelElement)
        throwOperationError("No input image element found");
    // A label map on its own also takes the role of the image, so its frames and extent then
    // define where points may lie.
    if (!imageElement)
        imageElement = labelElement;

    const std::shared_ptr<SharedImageSet> images = imageElement->sis();
    const int frames = images ? static_cast<int>(imageElement->batchSize()) : 0;
    if (frames < 1)
        throwOperationError("No frames in input image element");
    const std::shared_ptr<SharedImageSet> labels = labelElement ? labelElement->sis() : nullptr;

    KeypointSet::Table table(static_cast<std::size_t>(frames));
    Random::Generator& random = randomGenerator();
    for (int f = 0; f < frames; ++f)
    {
        const ImageDescriptorWorld world = images->get(f)->descriptorWorld();
        // Stays empty when label sampling is off, and also when the label map of this frame has no
        // non-zero element. In both cases the points are drawn from the whole image extent below.
        std::vector<std::int64_t> candidates;
        Eigen::Matrix4d labelPixelToWorld = Eigen::Matrix4d::Identity();
        int labelChannels = 1, labelWidth = 1, labelHeight = 1;
        if (p_sampleFromLabel.value())
        {
            if (!labels)
                throwOperationError("No label element found but sample_from_label is true.");
            if (labels->getShared(-1)->descriptor().pixelType() != PixelTypes::UBYTE)
                throwOperationError("Label element must have pixel type UByte");
            if (labelElement->batchSize() != static_cast<uint64_t>(frames))
                throwOperationError("Label element must have the same number of frames as the image element.");
            const ImageDescriptorWorld labelWorld = labels->get(f)->descriptorWorld();
            // The scan below compares stored values with zero. With a shift or scale, a stored
            // zero would no longer stand for the value zero.
            if (labelWorld.shift() != 0.0 || labelWorld.scale() != 1.0)
                throwOperationError("Label element must have no shift or scale.");
            labelPixelToWorld = labelWorld.pixelToWorldMatrix();
            labelChannels = labelWorld.channels();
            labelWidth = labelWorld.width();
            labelHeight = labelWorld.height();
            // Every frame is read as uint8, also when only the current one was checked.
            const auto* mem = TypedImage<std::uint8_t>::cast(labels->mem(f));
            if (!mem)
                throwOperationError("Label element must have pixel type UByte");
            const std::uint8_t* values = mem->pointer();
            // Slice by slice in parallel, joined in memory order.
            const int slices = std::max(1, labelWorld.slices());
            const auto perSlice = static_cast<std::int64_t>(mem->numElements()) / slices;
            // Each slice fills its own vector, so the threads need no lock. Joining them by slice
            // keeps the candidate order independent of the number of threads, which matters
            // because a point is later picked by its position in that list.
            std::vector<std::vector<std::int64_t>> found(static_cast<std::size_t>(slices));
#pragma omp parallel for schedule(static) if (mem->numElements() > 65536)
            for (int z = 0; z < slices; ++z)
                for (std::int64_t i = z * perSlice; i < (z + 1) * perSlice; ++i)
                    if (values[i] != 0)
                        found[static_cast<std::size_t>(z)].push_back(i);
            for (const auto& slice : found)
                candidates.insert(candidates.end(), slice.begin(), slice.end());
        }

        const Eigen::Vector3d extent = world.extent();
        const bool flat = world.dimension() <= 2;
        auto& lists = table[static_cast<std::size_t>(f)];
        lists.resize(static_cast<std::size_t>(numChannels));
        for (auto& points : lists)
        {
            points.reserve(static_cast<std::size_t>(numPoints));
            for (int p = 0; p < numPoints; ++p)
            {
                Eigen::Vector4d point;
                if (candidates.empty())
                {
                    // The three draws are separate statements because C++ leaves the evaluation
                    // order of constructor arguments open, and a fixed seed should give the same
                    // point everywhere. The range is centred on zero: an extent of 100 gives
                    // offsets from -50 to 50 before the matrix is applied.
                    const double u0 = random.getUniformReal<double>(-0.5, 0.5);
                    const double u1 = random.getUniformReal<double>(-0.5, 0.5);
                    const double u2 = random.getUniformReal<double>(-0.5, 0.5);
                    point = world.matrixToWorld() *
                            Eigen::Vector4d(u0 * extent.x(), u1 * extent.y(), u2 * extent.z(), 1.0);
                }
                else
                {
                    // Candidates are not removed after a pick, so points may coincide. A pixel
                    // with several non-zero channels is listed once for each of them and is picked
                    // more often.
                    const int k = random.getUniformInteger<int>(0, static_cast<int>(candidates.size()) - 1);
                    // Dividing by the channel count turns an element index into a pixel index. For
                    // a 4 x 3 x 2 map with 2 channels, element 47 gives v = 23, hence x = 23 % 4 =
                    // 3, y = (23 / 4) % 3 = 2 and z = 23 / 12 = 1.
                    const std::int64_t v = candidates[static_cast<std::size_t>(k)] / labelChannels;
                    const double x = static_cast<double>(v % labelWidth);
                    const double y = static_cast<double>((v / labelWidth) % labelHeight);
                    const double z = static_cast<double>(v / (std::int64_t(labelWidth) * labelHeight));
                    point = labelPixelToWorld * Eigen::Vector4d(x, y, z, 1.0);
                }
                Eigen::Vector3d result = point.head<3>();
                // The matrix of a 2D image may place it away from the plane z = 0, so the depth is
                // dropped after the mapping to world coordinates.
                if (flat)
                    result.z() = 0.0;
                points.push_back(result);
            }
        }
    }
    item.set(p_outputFieldName.value(), KeypointSet(std::move(table)));
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(GenerateRandomKeypointsOperation);
