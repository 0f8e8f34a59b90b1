/*
 * Draws the keypoints of a data item as blobs on the grid of an accompanying image and stores the
 * result as a field of the item. process() resolves which two elements to use, checks that they
 * have equally many frames, and leaves the drawing to createBlobs(). That method maps each frame's
 * points into the coordinates of the drawing grid, rasterises them and puts the frame's geometry
 * back on the result. Only the overload taking a whole item works, since image and keypoints are
 * needed together.
 */
#include <RavelithML/operations/labelmaps/BlobsFromKeypointsOperation.h>

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/data/KeypointsElement.h>
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/ProcessingRecordComponent.h>

#include <Ravelith/Algorithm/AlgorithmUtils.h>
#include <Ravelith/Algorithm/LandmarksToImageAlgorithm.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Data/DisplayOptions.h>
#include <Ravelith/Data/PointCloud.h>
#include <Ravelith/Image/ImageDescriptorWorld.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <fmt/format.h>

namespace Ravelith::ML {

namespace {
const std::vector<std::string> kBlobsUnitWords = {"MM", "Fraction", "Voxel"};
} // namespace

BlobsFromKeypointsOperation::BlobsFromKeypointsOperation(double blobRadius, std::string imageFieldName,
                                                         std::string blobsFieldName, bool labelMapMode, bool sharpBlobs,
                                                         ParamUnit blobRadiusUnits)
    : Operation("BlobsFromKeypointsOperation", OnlyLabels)
    , p_blobRadius("blob_radius", 5.0, this, ParamRequired::Yes)
    , p_imageFieldName("image_field_name", "data", this)
    , p_blobsFieldName("blobs_field_name", "label", this)
    , p_labelMapMode("label_map_mode", false, this)
    , p_sharpBlobs("sharp_blobs", false, this)
    , p_blobRadiusUnits("blob_radius_units", ParamUnit::MM, this, ParamRequired::No, {}, paramUnitToString,
                        stringToParamUnit, kBlobsUnitWords)
{
    p_blobRadius.setFiniteOnly();
    p_blobRadius.setValue(blobRadius);
    p_imageFieldName.setValue(std::move(imageFieldName));
    p_blobsFieldName.setValue(std::move(blobsFieldName));
    p_labelMapMode.setValue(labelMapMode);
    p_sharpBlobs.setValue(sharpBlobs);
    // A label map of blobs holds their labels inside the radius, which has no soft edge to sharpen.
    p_sharpBlobs.addEffect(usedOnlyWith("label_map_mode: false", [this] { return !p_labelMapMode.value(); }));
    p_blobRadiusUnits.setValue(blobRadiusUnits);
}

BlobsFromKeypointsOperation::~BlobsFromKeypointsOperation() = default;

void BlobsFromKeypointsOperation::process(DataItem& item)
{
    // Fraction is among the words of the parameter, so it has to be refused here before any
    // drawing.
    const ParamUnit unit = p_blobRadiusUnits.value();
    if (unit != ParamUnit::MM && unit != ParamUnit::Voxel)
        throwOperationError("BlobsFromKeypointsOperation only supports blob radius units of Voxel or MM");

    // The two inputs are looked up in three stages: the fields named in m_applyTo, then the image
    // field parameter and the field "keypoints", then the item's only two elements. The second
    // stage fills just what the first left open, and the third runs only if something is still
    // missing.
    std::shared_ptr<SharedImageSet> images;
    const KeypointsElement* keypoints = nullptr;
    // An empty list of names counts as no restriction and falls through to the later stages.
    if (m_applyTo && !m_applyTo->empty())
    {
        if (m_applyTo->size() != 2)
            throwOperationError("Active fields should have only two items: one image and one keypoints");
        for (const std::string& name : *m_applyTo)
        {
            const DataElement* element = item.get(name);
            if (!element)
                throwOperationError("Field '" + name + "' not found in DataItem.");
            if (const auto* image = dynamic_cast<const ImageElement*>(element))
                images = image->sis();
            else if (const auto* points = dynamic_cast<const KeypointsElement*>(element))
                keypoints = points;
            else
                throwOperationError("Field '" + name + "' should be an ImageElement or KeypointsElement");
        }
    }
    if (!images)
        if (const auto* image = dynamic_cast<const ImageElement*>(item.get(p_imageFieldName.value())))
            images = image->sis();
    if (!keypoints)
        keypoints = dynamic_cast<const KeypointsElement*>(item.get("keypoints"));
    if (!images || !keypoints)
    {
        const auto& elements = item.elements();
        if (elements.size() != 2)
            throwOperationError("Data item should have only two items: one image and one keypoints");
        const DataElement* first = elements.begin()->second.get();
        const DataElement* second = std::next(elements.begin())->second.get();
        // The pair may come in either order; the swap puts the image first so that the casts below
        // fit.
        if (first->type() == ElementType::Keypoint && second->type() == ElementType::Image)
            std::swap(first, second);
        const auto* image = dynamic_cast<const ImageElement*>(first);
        const auto* points = dynamic_cast<const KeypointsElement*>(second);
        if (image && points)
        {
            images = image->sis();
            keypoints = points;
        }
    }
    // The element can exist without holding a keypoint set, so its content is tested too before it
    // is dereferenced.
    if (!images || !keypoints || !keypoints->keypoints())
        throwOperationError("Could not assign images and keypoints fields.");
    const int keypointFrames = keypoints->keypoints()->size();
    // createBlobs indexes the keypoint frames by image frame without a bounds check and depends on
    // this equality.
    if (images->size() != keypointFrames)
        throwOperationError(fmt::format(
            "ImageElement and KeypointsElement batch index must be the same. Found {} images and {} keypoint sets",
            images->size(), keypointFrames));

    std::unique_ptr<SharedImageSet> blobs = createBlobs(*images, *keypoints);
    // Storing nothing would leave what the field held before in place, as if it were the result.
    if (!blobs)
        throwOperationError("Blob image generation failed");

    const std::string& name = p_blobsFieldName.value();
    if (item.contains(name))
        warnOperationUnexpectedBehaviour(fmt::format("Field '{}' already present, replacing content.", name));
    // The keypoints pointer is borrowed from the item, so it must not be used once a field has
    // been replaced.
    item.set(name, std::shared_ptr<SharedImageSet>(std::move(blobs)));
}

// Returns one drawn image per input frame, or null as soon as one frame fails, in which case the
// frames drawn so far are dropped.
std::unique_ptr<SharedImageSet> BlobsFromKeypointsOperation::createBlobs(const SharedImageSet& images,
                                                                         const KeypointsElement& keypoints) const
{
    std::unique_ptr<SharedImageSet> output = images.clone(SharedImageSet::NoImages);
    // The processing history continues that of the keypoints, not that of the image, and starts
    // empty if they have none. The component is added in both cases because recordProcessing at
    // the end dereferences it unchecked.
    const auto* record = keypoints.components().get<ProcessingRecordComponent>();
    output->components().add(record ? std::make_unique<ProcessingRecordComponent>(record->records())
                                    : std::make_unique<ProcessingRecordComponent>());

    const KeypointSet points = *keypoints.keypoints();
    const bool voxels = p_blobRadiusUnits.value() == ParamUnit::Voxel;
    for (int f = 0; f < images.size(); ++f)
    {
        const std::shared_ptr<SharedImage> frame = images.getShared(f);
        ImageDescriptorWorld descriptor = frame->descriptorWorld();
        // Unit spacing and an identity matrix make one unit of radius equal one voxel. On a 0.5 x
        // 0.5 x 3 mm grid, radius 5 then reaches 5 voxels along every axis, whereas in MM it
        // reaches 10, 10 and about 1.7.
        if (voxels)
        {
            descriptor.setSpacing(Eigen::Vector3d(1, 1, 1), false);
            descriptor.setMatrixToWorld(Eigen::Matrix4d::Identity());
        }
        // Read from right to left: world to voxel by the real frame, then voxel to world by the
        // drawing grid. A point therefore stays on the same voxel when the grid was replaced
        // above; in MM mode the grid is still the frame's own.
        const Eigen::Matrix4d mapping = descriptor.pixelToWorldMatrix() * frame->worldToPixelMatrix();

        const auto& channels = points.frames()[static_cast<std::size_t>(f)];
        std::vector<PointCloud> clouds;
        clouds.reserve(channels.size());
        // Each keypoint channel becomes a cloud of its own, kept even if it has no points, so
        // cloud order follows channel order.
        for (const auto& channel : channels)
        {
            std::vector<Eigen::Vector3d> mapped;
            mapped.reserve(channel.size());
            for (const Eigen::Vector3d& p : channel)
                mapped.push_back((mapping * Eigen::Vector4d(p.x(), p.y(), p.z(), 1.0)).head<3>());
            clouds.emplace_back(std::move(mapped), 0, 0, std::string());
        }
        // Addresses are taken only after the vector is complete, since growing it could move the
        // clouds. The clouds must stay alive until the algorithm has been executed.
        std::vector<PointCloud*> pointers;
        for (PointCloud& cloud : clouds)
            pointers.push_back(&cloud);

        LandmarksToImageAlgorithm rasteriser(descriptor, descriptor.matrixFromWorld(), pointers);
        rasteriser.p_mode.setValue(p_labelMapMode.value() ? LandmarksToImageAlgorithm::LabelMap
                                                          : LandmarksToImageAlgorithm::Blobs);
        rasteriser.p_radius.setValue(p_blobRadius.value());
        rasteriser.p_sharpBlobs.setValue(p_sharpBlobs.value());
        OwningDataList result = AlgorithmUtils::execute(rasteriser);
        std::unique_ptr<SharedImageSet> drawn = result.extractFirstImage(Data::UNKNOWN, Data::NA);
        if (!drawn || drawn->size() == 0)
        {
            Log::write(Log::Error, "", "Blob image generation failed");
            return nullptr;
        }
        const std::shared_ptr<SharedImage> image = drawn->getShared(-1);
        // Puts the real frame's spacing and matrix on the drawn image, which in voxel mode was
        // made on the unit grid.
        image->setSpacing(frame->descriptor().spacing(), frame->descriptor().isMetric());
        image->setMatrixFromWorld(frame->matrix());
        output->add(image);
    }

    // Recorded once for the whole set, after every frame has been drawn.
    output->components().get<ProcessingRecordComponent>()->recordProcessing(*this);
    if (p_labelMapMode.value())
    {
        for (const auto& image : output->images())
            image->setModality(Data::LABEL);
    }
    else
    {
        // Window 1 around level 0.5 displays the range from 0 to 1.
        output->components().getOrCreate<DisplayOptions2d>(output.get()).setWindowLevel(1.0, 0.5);
        output->components().getOrCreate<DisplayOptions3d>(output.get()).setWindowLevel(1.0, 0.5);
    }
    return output;
}

// This overload and the two below refuse every call, because a single set lacks the other input
// that the drawing needs.
std::shared_ptr<SharedImageSet> BlobsFromKeypointsOperation::process(std::shared_ptr<SharedImageSet>)
{
    throwOperationError(kOnlyTopLevelProcess);
}

std::shared_ptr<KeypointSet> BlobsFromKeypointsOperation::process(std::shared_ptr<KeypointSet>)
{
    throwOperationError(kOnlyTopLevelProcess);
}

std::shared_ptr<BoundingBoxSet> BlobsFromKeypointsOperation::process(std::shared_ptr<BoundingBoxSet>)
{
    throwOperationError(kOnlyTopLevelProcess);
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(BlobsFromKeypointsOperation);
