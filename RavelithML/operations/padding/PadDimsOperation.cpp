/*
 * Pads or crops each frame to one target size by working out per-axis amounts and passing them to
 * an owned Pad operation. Frames go through a shared helper one by one, since their sizes and so
 * their amounts may differ. The record identifier is kept equal in this operation and the owned
 * Pad, and the inverse is specified by that same identifier. Target dimensions are checked on
 * construction and again after configuration.
 */
#include <RavelithML/operations/ImageSizeLimit.h>
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/padding/PadDimsOperation.h>
#include <RavelithML/operations/padding/PadOperation.h>
#include <RavelithML/operations/padding/PaddingRecord.h>

#include <Ravelith/Image/SharedImageSet.h>

#include <cstdint>
#include <string>

namespace Ravelith::ML {

PadDimsOperation::PadDimsOperation(const Eigen::Vector3i& targetDims, PaddingMode paddingMode,
                                   std::optional<double> paddingValue, std::optional<PaddingMode> labelPaddingMode,
                                   std::optional<unsigned char> labelPaddingValue, bool allowDimensionChange)
    : InvertibleOperation("PadDimsOperation", Everything)
    , p_targetDims("target_dims", Eigen::Vector3i::Ones(), this, ParamRequired::Yes)
    , padding(this, paddingMode, paddingValue, labelPaddingMode, labelPaddingValue, allowDimensionChange)
    , m_pad(std::make_unique<PadOperation>(Eigen::Vector2i::Zero(), Eigen::Vector2i::Zero(), Eigen::Vector2i::Zero(),
                                           paddingMode, paddingValue, labelPaddingMode, labelPaddingValue,
                                           allowDimensionChange))
{
    p_targetDims = targetDims;
    checkParams();
}

PadDimsOperation::~PadDimsOperation() = default;

bool PadDimsOperation::configure(const Properties& properties)
{
    const bool configured = Operation::configure(properties);
    checkParams();
    // The base configuration may have changed the identifier, so it is passed on afterwards and
    // even when configuring failed.
    m_pad->setRecordIdentifier(recordIdentifier());
    return configured;
}

void PadDimsOperation::setRecordIdentifier(const std::string& identifier)
{
    Operation::setRecordIdentifier(identifier);
    m_pad->setRecordIdentifier(identifier);
}

void PadDimsOperation::checkParams() const
{
    if ((p_targetDims.value().array() <= 0).any())
        throwOperationError("Target dimensions must be strictly positive.");
}

Operation::Specs PadDimsOperation::getInverseSpecsImpl() const
{
    return undoPaddingSpecs(recordIdentifier());
}

std::shared_ptr<SharedImageSet> PadDimsOperation::processImages(std::shared_ptr<SharedImageSet> input) const
{
    if (inputIsEmptyOrNull(input.get()))
        return input;
    prepareInputForDevice(*input);
    const Eigen::Vector3i target = p_targetDims.value();
    return padFrameByFrame(*input, recordIdentifier(),
                           [&](std::shared_ptr<SharedImageSet> frame,
                               const Eigen::Vector3i& d) -> std::shared_ptr<SharedImageSet> {
                               // A null result tells the helper that this frame needs no padding.
                               if (d == target)
                                   return nullptr;
                               // The target size is checked before Pad runs, with the dimensions
                               // widened to 64 bits and the frame's own channel count.
                               requireImageSize(*this, "target_dims", target.cast<std::int64_t>(),
                                                frame->get(-1)->descriptor().channels());
                               // From 5 to 8 voxels the difference of 3 splits into (1, 2). From 8
                               // to 5 the division rounds towards zero and gives (−1, −2), a crop
                               // with the odd voxel again at the end.
                               m_pad->p_padSizeX = amounts(d.x(), target.x());
                               m_pad->p_padSizeY = amounts(d.y(), target.y());
                               m_pad->p_padSizeZ = amounts(d.z(), target.z());
                               // The padding settings are public and can change after
                               // construction, so they are copied to the owned Pad for each frame
                               // that is padded.
                               padding.assignTo(m_pad->padding);
                               m_pad->checkParams();
                               return m_pad->processImages(std::move(frame));
                           });
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(PadDimsOperation);
