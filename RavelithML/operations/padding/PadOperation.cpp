#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/imagemath/BlockAssignments.h>
#include <RavelithML/operations/ImageSizeLimit.h>
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/padding/PadOperation.h>
#include <RavelithML/operations/padding/PaddingRecord.h>

#include <Ravelith/Image/GlImage.h>
#include <Ravelith/Image/ImageProcessing.h>
#include <Ravelith/Image/PixelType.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/StoreRule.h>
#include <Ravelith/Image/TypedImage.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

namespace Ravelith::ML {

namespace {

using ImageMath::SharedImageLeaf;

/// A new GPU frame of the descriptor with its memory copy, which the CPU evaluation of the block
/// assignments writes.
std::shared_ptr<SharedImage> newGpuFrame(const ImageDescriptor& descriptor)
{
    auto frame = std::make_shared<SharedImage>(std::make_shared<GlImage>(descriptor));
    frame->mem();
    return frame;
}

/// Fills the border around the inner box [p, p + m) of a frame of extent N from slabs inside the box, axis by
/// axis (x, then y over the whole width, then z over the whole width and height), each slab taking the inner
/// voxel that paddedSourceIndex gives for the mode.
void fillBorder(SharedImage& frame, const Eigen::Vector3i& p, const Eigen::Vector3i& q, const Eigen::Vector3i& m,
                const Eigen::Vector3i& N, PaddingMode mode)
{
    SharedImageLeaf leaf(frame);
    for (int a = 0; a < 3; ++a)
    {
        // The slab spans the filled extent on earlier axes, the inner extent on later ones.
        Eigen::Vector3i extent = m;
        Eigen::Vector3i at = p;
        for (int b = 0; b < a; ++b)
        {
            extent[b] = N[b];
            at[b] = 0;
        }
        extent[a] = 1;
        auto copy = [&](int i) {
            Eigen::Vector3i from = at;
            from[a] = p[a] + ImageProcessing::paddedSourceIndex(i - p[a], m[a], mode);
            Eigen::Vector3i to = at;
            to[a] = i;
            ImageMath::SharedBlockLeaf target = leaf.block(to, extent);
            target = leaf.block(from, extent);
        };
        for (int i = 0; i < p[a]; ++i)
            copy(i);
        for (int i = p[a] + m[a]; i < p[a] + m[a] + q[a]; ++i)
            copy(i);
    }
}

/// The key of the axis whose padding takes the padded grid beyond what an image can hold: the first axis that
/// grows past the largest int, else the one that adds the most voxels.
std::string growingSetting(const GridSize64& before, const GridSize64& after, const GridSize64& padded)
{
    static constexpr const char* keys[3] = {"pad_size_x", "pad_size_y", "pad_size_z"};
    for (int a = 0; a < 3; ++a)
        if (padded[a] > std::numeric_limits<int>::max())
            return keys[a];
    Eigen::Index axis = 0;
    (before.cwiseMax(0) + after.cwiseMax(0)).maxCoeff(&axis);
    return keys[axis];
}

} // namespace

PadOperation::PadOperation(const Eigen::Vector2i& padSizeX, const Eigen::Vector2i& padSizeY,
                           const Eigen::Vector2i& padSizeZ, PaddingMode paddingMode, std::optional<double> paddingValue,
                           std::optional<PaddingMode> labelPaddingMode, std::optional<unsigned char> labelPaddingValue,
                           bool allowDimensionChange)
    : InvertibleOperation("PadOperation", Everything)
    , p_padSizeX("pad_size_x", Eigen::Vector2i::Zero(), this)
    , p_padSizeY("pad_size_y", Eigen::Vector2i::Zero(), this)
    , p_padSizeZ("pad_size_z", Eigen::Vector2i::Zero(), this)
    , padding(this, paddingMode, paddingValue, labelPaddingMode, labelPaddingValue, allowDimensionChange)
{
    // The padding values take effect with Zero padding alone; their warnings keep their own texts. The label padding
    // mode is a word, converted where it is used (an unknown one is refused there).
    const auto labelModeIsZero = [this] {
        return stringToPaddingMode(*padding.labelMode.value()) == PaddingMode::Zero;
    };
    padding.value.addEffect({"used only with padding_mode: zero",
                             [this](const Properties&, const std::string&) {
                                 return padding.mode.value() == PaddingMode::Zero
                                            ? std::string()
                                            : std::string("PaddingValue is used only when the specified PaddingMode "
                                                          "is 'Zero' (i.e. Constant padding), otherwise ignored");
                             },
                             true});
    padding.value.addEffect({{},
                             [this, labelModeIsZero](const Properties&, const std::string&) {
                                 if (padding.mode.value() == PaddingMode::Zero || !padding.labelMode.value() ||
                                     !labelModeIsZero() || padding.labelValue.value())
                                     return std::string();
                                 return std::string("PaddingValue is not used with Label PaddingMode. In case you "
                                                    "wanted to specify a padding value for labelmaps, set "
                                                    "`label_padding_value` instead.");
                             },
                             true});
    padding.labelValue.addEffect({"used only with label_padding_mode: zero",
                                  [this, labelModeIsZero](const Properties&, const std::string&) {
                                      if (!padding.labelMode.value())
                                          return std::string("Label PaddingValue is used only if either PaddingMode "
                                                             "is not 'Zero' or if Label PaddingMode is specified and "
                                                             "its value is 'Zero'.");
                                      if (labelModeIsZero())
                                          return std::string();
                                      return std::string("Label PaddingValue is used only when the specified Label "
                                                         "PaddingMode is 'Zero' (i.e. Constant padding), otherwise "
                                                         "ignored");
                                  },
                                  true});
    p_padSizeX = padSizeX;
    p_padSizeY = padSizeY;
    p_padSizeZ = padSizeZ;
    checkParams();
}

PadOperation::~PadOperation() = default;

bool PadOperation::configure(const Properties& properties)
{
    // The base names the padding values that the modes leave without effect.
    const bool configured = Operation::configure(properties);
    refuseUnknownLabelMode();
    return configured;
}

void PadOperation::checkParams() const
{
    reportSettingsWithoutEffect(nullptr);
    refuseUnknownLabelMode();
}

void PadOperation::refuseUnknownLabelMode() const
{
    if (const std::optional<std::string>& labelMode = padding.labelMode.value())
        stringToPaddingMode(*labelMode);
}

Operation::Specs PadOperation::getInverseSpecsImpl() const
{
    Properties properties;
    properties.setParam("pad_size_x", Eigen::Vector2i(-p_padSizeX.value()));
    properties.setParam("pad_size_y", Eigen::Vector2i(-p_padSizeY.value()));
    properties.setParam("pad_size_z", Eigen::Vector2i(-p_padSizeZ.value()));
    padding.mode.configuration(&properties);
    if (padding.value.value())
        properties.setParam("padding_value", *padding.value.value());
    if (padding.labelMode.value())
        properties.setParam("label_padding_mode", *padding.labelMode.value());
    if (padding.labelValue.value())
        properties.setParam("label_padding_value", *padding.labelValue.value());
    properties.setParam("allow_dimension_change", padding.allowDimensionChange.value());
    return Specs("Pad", std::move(properties), Phase::Always);
}

std::shared_ptr<SharedImageSet> PadOperation::processImages(std::shared_ptr<SharedImageSet> input) const
{
    if (inputIsEmptyOrNull(input.get()))
        return input;
    const Eigen::Vector3i configuredBefore(p_padSizeX.value()[0], p_padSizeY.value()[0], p_padSizeZ.value()[0]);
    const Eigen::Vector3i configuredAfter(p_padSizeX.value()[1], p_padSizeY.value()[1], p_padSizeZ.value()[1]);
    if (configuredBefore.isZero() && configuredAfter.isZero())
        return input;

    // The padding mode and value of this set.
    const bool label = isSemanticSegmentationMap(*input);
    PaddingMode mode = padding.mode.value();
    std::optional<double> value = padding.value.value();
    if (label && padding.labelMode.value())
    {
        mode = stringToPaddingMode(*padding.labelMode.value());
        if (padding.labelValue.value())
            value = static_cast<double>(*padding.labelValue.value());
    }

    std::shared_ptr<SharedImageSet> output = input->clone(SharedImageSet::NoImages);
    prepareInputForDevice(*input);
    const bool gpu = useGPU(input.get());
    Eigen::Vector3i before = configuredBefore;
    Eigen::Vector3i after = configuredAfter;
    PaddingDoneInfo record;
    for (int i = 0; i < input->size(); ++i)
    {
        SharedImage& frame = *input->get(i);
        // Where the set places the frame (a tracked set by its tracking in use).
        const ImageDescriptorWorld world(frame.descriptor(), input->matrixToWorld(i));
        const Eigen::Vector3i d = world.dimensions();
        if (!padding.allowDimensionChange.value())
            for (int a = 0; a < 3; ++a)
                if (d[a] == 1)
                    before[a] = after[a] = 0;
        // In 64 bits: configured amounts near the ends of int must neither overflow nor wrap around.
        const GridSize64 before64 = before.cast<std::int64_t>(), after64 = after.cast<std::int64_t>();
        const GridSize64 kept64 = d.cast<std::int64_t>() - (-before64).cwiseMax(0) - (-after64).cwiseMax(0);
        if ((kept64.array() < 1).any())
            throwOperationError(fmt::format("Negative padding is larger than image size. Got padding [({}, {}), ({}, "
                                            "{}), ({}, {})] for image size [{}, {}, {}]",
                                            configuredBefore.x(), configuredAfter.x(), configuredBefore.y(),
                                            configuredAfter.y(), configuredBefore.z(), configuredAfter.z(), d.x(),
                                            d.y(), d.z()));

        const GridSize64 n64 = d.cast<std::int64_t>() + before64 + after64;
        requireImageSize(*this, growingSetting(before64, after64, n64), n64, frame.descriptor().channels());
        // Every size below fits an int now: the amounts that remove voxels leave at least one, and the padded
        // dimensions are those of an image.
        const Eigen::Vector3i addedBefore = before.cwiseMax(0);
        const Eigen::Vector3i addedAfter = after.cwiseMax(0);
        const Eigen::Vector3i removedBefore = (-before64).cwiseMax(0).cast<int>();
        const Eigen::Vector3i kept = kept64.cast<int>();
        const Eigen::Vector3i n = n64.cast<int>();

        // Half of (after - before) voxels along the image axes keeps every retained voxel in place.
        Eigen::Matrix4d toWorld = world.matrixToWorld();
        toWorld.block<3, 1>(0, 3) += 0.5 * (world.pixelToWorld(after.cast<double>()) -
                                            world.pixelToWorld(before.cast<double>()));
        ImageDescriptor descriptor = frame.descriptor();
        descriptor.setDimensions(n);

        std::shared_ptr<SharedImage> padded;
        if (gpu && (n.array() == 1).count() <= 1)
        {
            padded = newGpuFrame(descriptor);
            // Where the GPU declines, the engine reads the frame's memory copy.
            frame.syncMem();
            SharedImageLeaf target(*padded);
            SharedImageLeaf source(frame);
            if (mode == PaddingMode::Zero)
            {
                double c = value.value_or(0.0);
                if (!label)
                    c = descriptor.storageToReal(c);
                target = ImageMath::Scalar<double>(c);
            }
            if (mode != PaddingMode::Mirror || (before.array() >= 0 && after.array() >= 0).all())
            {
                ImageMath::SharedBlockLeaf inner = target.block(addedBefore, kept);
                inner = source.block(removedBefore, kept);
                if (mode != PaddingMode::Zero)
                    fillBorder(*padded, addedBefore, addedAfter, kept, n, mode);
            }
            else
            {
                // Mirror with a crop: mirror the whole frame first, so that removed voxels still serve as
                // sources, then take the new frame out of it.
                ImageDescriptor mirroredDescriptor = frame.descriptor();
                const Eigen::Vector3i extent = d + addedBefore + addedAfter;
                mirroredDescriptor.setDimensions(extent);
                auto mirrored = newGpuFrame(mirroredDescriptor);
                SharedImageLeaf whole(*mirrored);
                ImageMath::SharedBlockLeaf inner = whole.block(addedBefore, d);
                inner = source;
                fillBorder(*mirrored, addedBefore, addedAfter, d, extent, mode);
                ImageMath::SharedBlockLeaf all = target.block(Eigen::Vector3i::Zero(), n);
                all = whole.block(removedBefore, n);
            }
        }
        else
        {
            padded = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(MemImage::zeros(descriptor)));
            if (mode == PaddingMode::Zero && value)
                Utils::dispatchPixelType(
                    static_cast<int>(descriptor.pixelType()),
                    [&](auto tag) {
                        using T = typename decltype(tag)::type;
                        TypedImage<T>::cast(padded->mem())->fill(StoreRule::cast<T>(*value));
                    },
                    [] {});
            if (!ImageProcessing::computePadded(*frame.mem(), *padded->mem(), mode, before, after, false))
                throwOperationError("Could not compute padded image");
        }
        padded->setMatrixToWorld(toWorld);
        padded->setModality(frame.modality());

        PaddingDoneInfo::PadSize size;
        size.x = Eigen::Vector2i(before.x(), after.x());
        size.y = Eigen::Vector2i(before.y(), after.y());
        size.z = Eigen::Vector2i(before.z(), after.z());
        record.add(world, size);
        output->add(padded);
    }
    if (!recordIdentifier().empty())
        attachPaddingRecord(*output, recordIdentifier(), record);
    return output;
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(PadOperation);
