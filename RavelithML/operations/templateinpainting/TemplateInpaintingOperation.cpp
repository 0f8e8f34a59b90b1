/*
 * Blends one template image into the frames of a set, in place. processImages drives the work:
 * cachedTemplate supplies the loaded set, a private copy is rotated once, and that copy is then
 * re-placed and resampled for each distinct frame before blendTemplate writes the result. The
 * dimension and channel checks and the rotation come before the loop, so when one of them throws,
 * no frame has been changed. The template cache is the state that outlives a call, so its images
 * are cloned before rotation or placement.
 */
#include <RavelithML/data/DeviceChoice.h>
#include <RavelithML/data/ImageResampler.h>
#include <RavelithML/imagemath/PixelTypes.h>
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/orientation/RotationOperation.h>
#include <RavelithML/operations/templateinpainting/TemplateInpaintingOperation.h>
#include <RavelithML/operations/templateinpainting/TemplateInpaintingOperationTrees.h>

#include <Ravelith/Core/Pose.h>
#include <Ravelith/Data/DataList.h>
#include <Ravelith/IO/FileLoader.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <Eigen/LU>

#include <unordered_set>

namespace Ravelith::ML {

TemplateInpaintingOperation::TemplateInpaintingOperation(std::string templatePath,
                                                         const Eigen::Vector3d& templateRotation,
                                                         const Eigen::Vector3d& templateTranslation,
                                                         bool addValuesToExisting, float templateMultFactor)
    : Operation("TemplateInpainingOperation", EverythingButLabels)
    , p_templatePath("template_path", std::string(), this, ParamRequired::Yes)
    , p_templateRotation("template_rotation", Eigen::Vector3d::Zero(), this, ParamRequired::Yes)
    , p_templateTranslation("template_translation", Eigen::Vector3d::Zero(), this, ParamRequired::Yes)
    , p_addValuesToExisting("add_values_to_existing", false, this)
    , p_templateMultFactor("template_mult_factor", 1.0f, this)
    , m_resampler(std::make_unique<ImageResampler>())
{
    // The finite-only rule is in place on the numeric parameters before the constructor arguments
    // are stored.
    p_templateRotation.setFiniteOnly();
    p_templateTranslation.setFiniteOnly();
    p_templateMultFactor.setFiniteOnly();
    p_templatePath.setValue(std::move(templatePath));
    p_templateRotation.setValue(templateRotation);
    p_templateTranslation.setValue(templateTranslation);
    p_addValuesToExisting.setValue(addValuesToExisting);
    p_templateMultFactor.setValue(templateMultFactor);
}

// Defined here because the header only forward-declares ImageResampler, and destroying the
// unique_ptr needs the complete type.
TemplateInpaintingOperation::~TemplateInpaintingOperation() = default;

// Looks the path up by its exact string. A failed load throws before anything is stored, so the
// next call tries the file again. The returned set is the cached object itself, not a copy:
// changes a caller makes to it would show up in later calls.
std::shared_ptr<SharedImageSet> TemplateInpaintingOperation::cachedTemplate() const
{
    const std::string& path = p_templatePath.value();
    if (auto it = m_templateCache.find(path); it != m_templateCache.end())
        return it->second;
    std::optional<OwningDataList> loaded = IO::FileLoader().load(Filesystem::Path(path));
    std::unique_ptr<SharedImageSet> first = loaded ? loaded->extractFirstImage(Data::UNKNOWN, Data::NA) : nullptr;
    // A file that loads without an image set is as unusable as one that does not load.
    if (!first || first->empty())
        throwOperationError("Could not load: " + path);
    std::shared_ptr<SharedImageSet> shared(std::move(first));
    m_templateCache.emplace(path, shared);
    return shared;
}

// Works in two passes, clear then add. With factor 3, a frame value of 5 under a template value of
// 2 becomes 5 - 5 = 0, then 0 + 2 * 3 = 6; when adding to existing values it becomes 5 + 6 = 11. A
// template value of -1 is not above 0, so nothing is cleared there, yet it is still added: 5 - 3 =
// 2.
template <typename U>
void TemplateInpaintingOperation::blendTemplate(SharedImage& frame, const SharedImageSet& resampled) const
{
    SharedImage& tplImage = *resampled.get(0);
    if (!p_addValuesToExisting.value())
    {
        TemplateInpaintingTrees::FrameLeaf destination(frame);
        destination = TemplateInpaintingTrees::maskOutTree(TemplateInpaintingTrees::FrameLeaf(frame),
                                                           TemplateInpaintingTrees::TemplateLeaf<U>(tplImage));
    }
    // Tested after the clearing pass, so a factor of 0 without adding to existing values still
    // leaves the template's positive area at 0.
    const float factor = p_templateMultFactor.value();
    if (factor == 0.0f)
        return;
    // Reads the frame as the first pass left it, so the two passes cannot be swapped: clearing
    // last would wipe out the template just added.
    TemplateInpaintingTrees::FrameLeaf destination(frame);
    destination = TemplateInpaintingTrees::scaledAddTree(TemplateInpaintingTrees::FrameLeaf(frame),
                                                         TemplateInpaintingTrees::TemplateLeaf<U>(tplImage), factor);
}

namespace {

/// The centre of an image in world coordinates: half its extent in pixels, mapped.
Eigen::Vector3d centreOf(const SharedImage& image)
{
    // A single slice gives 0.5 along z rather than 0, which is why the 2D case below resets z.
    const ImageDescriptor& d = image.descriptor();
    return image.pixelToWorld(Eigen::Vector3d(double(d.width()) * 0.5, double(d.height()) * 0.5,
                                              double(d.slices()) * 0.5));
}

} // namespace

std::shared_ptr<SharedImageSet> TemplateInpaintingOperation::processImages(std::shared_ptr<SharedImageSet> input) const
{
    // Returns before the template is touched, so an empty input never triggers a load or a path
    // error.
    if (inputIsEmptyOrNull(input.get()))
        return input;
    const bool useGpu = shouldRunOnGPU(computingDevice(), input.get(), false, [](std::string&&) {});

    std::shared_ptr<SharedImageSet> tpl = cachedTemplate();
    if (tpl->get(-1)->descriptor().dimension() != input->get(-1)->descriptor().dimension())
        throwOperationError("Input and template have different dimensions.");
    if (tpl->size() > 1)
        warnOperationUnexpectedBehaviour("Loaded template has more than 1 image. All beside the first one will be "
                                         "ignored.");
    // Every frame is checked before any is changed: the blend cannot combine different channel counts.
    const int channels = tpl->get(0)->descriptor().channels();
    for (int i = 0; i < input->size(); ++i)
        if (input->get(i)->descriptor().channels() != channels)
            throwOperationError("Template and input have different number of channels.");
    if (useGpu)
        for (int i = 0; i < tpl->size(); ++i)
            tpl->get(i)->syncGl();

    // The rotation works on a copy, so the cached template never accumulates rotations. Without angles the
    // copy is the rotated template: the platform's bake refuses a matrix that does not turn.
    std::shared_ptr<SharedImageSet> rotated;
    if (p_templateRotation.value() == Eigen::Vector3d::Zero())
        rotated = std::shared_ptr<SharedImageSet>(tpl->clone());
    else
    {
        // Called through an Operation reference so that overload lookup for process happens in the
        // base class, whatever RotationOperation itself declares.
        RotationOperation rotation(p_templateRotation.value(), false, true);
        Operation& base = rotation;
        rotated = std::shared_ptr<SharedImageSet>(base.process(tpl->clone()));
    }
    if (!rotated || rotated->empty())
        throwOperationError("Could not rotate the template.");

    // A set may hold one image under several frames (a frame subset that repeats an index): it takes the
    // template once, as a second blend would add it again.
    std::unordered_set<const SharedImage*> blended;
    for (int i = 0; i < input->size(); ++i)
    {
        SharedImage& frame = *input->get(i);
        if (!blended.insert(&frame).second)
            continue;
        const Eigen::Matrix4d frameMatrix = input->matrix(i);
        // Gives the template the frame's own matrix first, so both centres are measured under the
        // same mapping. It also replaces the placement left over from the previous frame, as all
        // frames share this one rotated copy.
        rotated->setMatrix(0, frameMatrix);
        SharedImage& placed = *rotated->get(0);

        Eigen::Vector3d frameCentre = centreOf(frame);
        Eigen::Vector3d templateCentre = centreOf(placed);
        if (frame.descriptor().dimension() == 2)
        {
            frameCentre.z() = 0.0;
            templateCentre.z() = 0.0;
        }
        // The centre offset goes into the translation column of the inverse matrix, which is then
        // inverted back. With an identity frame matrix and centres (50, 50, 0) and (10, 20, 0),
        // the column gets (40, 30, 0) and the inverted matrix holds (-40, -30, 0). The user's
        // translation is multiplied on the right, after the centring.
        Eigen::Matrix4d shifted = frameMatrix.inverse();
        shifted.block<3, 1>(0, 3) += frameCentre - templateCentre;
        const Eigen::Matrix4d translation = Pose::eulerToMat(p_templateTranslation.value(), Eigen::Vector3d::Zero());
        placed.setMatrix(shifted.inverse() * translation);

        // Onto this frame's own grid: the frames of a set may differ in size and placement.
        std::shared_ptr<SharedImageSet> resampled(m_resampler->resample(rotated.get(), {frame.descriptorWorld()},
                                                                        !useGpu));
        // A frame for which resampling yields nothing keeps its values, and the loop goes on.
        if (!resampled || resampled->empty())
            continue;
        // Turns the runtime pixel type of the resampled image into the static type U that picks
        // the blend trees.
        ImageMath::dispatchPixelType(static_cast<int>(resampled->get(-1)->descriptor().pixelType()), [&](auto tag) {
            using U = typename decltype(tag)::type;
            blendTemplate<U>(frame, *resampled);
        });
    }
    // The same set that came in, its frames now modified.
    return input;
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(TemplateInpaintingOperation);
