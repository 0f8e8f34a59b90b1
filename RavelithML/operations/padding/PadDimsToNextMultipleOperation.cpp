/*
 * Rounds each image's dimensions up to multiples of a per-axis divisor and leaves the padding
 * itself to an owned PadDimsOperation. For each frame, processImages computes a target, passes
 * over frames already at it, checks the size, then loads the target and padding settings into the
 * owned operation and runs it. Both operations must hold the same record identifier, because
 * padFrameByFrame looks up the owned operation's padding record under it.
 */
#include <RavelithML/operations/ImageSizeLimit.h>
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/padding/PadDimsOperation.h>
#include <RavelithML/operations/padding/PadDimsToNextMultipleOperation.h>
#include <RavelithML/operations/padding/PaddingRecord.h>

#include <Ravelith/Image/SharedImageSet.h>

#include <cstdint>
#include <limits>
#include <string>

namespace Ravelith::ML {

PadDimsToNextMultipleOperation::PadDimsToNextMultipleOperation(const Eigen::Vector3i& dimensionDivisor,
                                                               PaddingMode paddingMode,
                                                               std::optional<double> paddingValue,
                                                               std::optional<PaddingMode> labelPaddingMode,
                                                               std::optional<unsigned char> labelPaddingValue,
                                                               bool allowDimensionChange)
    : InvertibleOperation("PadDimsToNextMultipleOperation", Everything)
    , p_dimensionDivisor("dimension_divisor", Eigen::Vector3i::Ones(), this, ParamRequired::Yes)
    , padding(this, paddingMode, paddingValue, labelPaddingMode, labelPaddingValue, allowDimensionChange)
    , m_padDims(std::make_unique<PadDimsOperation>(Eigen::Vector3i::Ones(), paddingMode, paddingValue, labelPaddingMode,
                                                   labelPaddingValue, allowDimensionChange))
{
    // The initialiser list only gives the default of ones, so the caller's divisor must be
    // assigned before the check for the check to cover it.
    p_dimensionDivisor = dimensionDivisor;
    checkParams();
}

PadDimsToNextMultipleOperation::~PadDimsToNextMultipleOperation() = default;

bool PadDimsToNextMultipleOperation::configure(const Properties& properties)
{
    const bool configured = Operation::configure(properties);
    checkParams();
    // Follows the base configuration, so that an identifier read there reaches the owned operation
    // too.
    m_padDims->setRecordIdentifier(recordIdentifier());
    return configured;
}

void PadDimsToNextMultipleOperation::setRecordIdentifier(const std::string& identifier)
{
    Operation::setRecordIdentifier(identifier);
    m_padDims->setRecordIdentifier(identifier);
}

void PadDimsToNextMultipleOperation::checkParams() const
{
    // One bad axis is enough to refuse: calculateTargetDims divides by each component, so a zero
    // must not get that far.
    if ((p_dimensionDivisor.value().array() <= 0).any())
        throwOperationError("Dimension divisors must be strictly positive.");
}

Eigen::Vector3i PadDimsToNextMultipleOperation::calculateTargetDims(const Eigen::Vector3i& dimensions) const
{
    // In 64 bits: a divisor near the largest int must not overflow the rounding up.
    GridSize64 target;
    for (int a = 0; a < 3; ++a)
    {
        const std::int64_t k = p_dimensionDivisor.value()[a];
        // Integer division rounds up: with k = 16, a dimension of 100 gives 115 / 16 = 7 and so
        // 112, while 96 gives 111 / 16 = 6 and stays 96.
        target[a] = k * ((dimensions[a] + k - 1) / k);
    }
    // Must precede the narrowing cast below. A dimension of 2147483647 with divisor 2 gives
    // 2147483648, one more than an int holds.
    if ((target.array() > std::numeric_limits<int>::max()).any())
        throwOperationError(imageSizeRefusal("dimension_divisor", target, 1));
    return target.cast<int>();
}

Operation::Specs PadDimsToNextMultipleOperation::getInverseSpecsImpl() const
{
    return undoPaddingSpecs(recordIdentifier());
}

std::shared_ptr<SharedImageSet>
PadDimsToNextMultipleOperation::processImages(std::shared_ptr<SharedImageSet> input) const
{
    if (inputIsEmptyOrNull(input.get()))
        return input;
    // The divisor is a public parameter that can be assigned without configure(), so it is checked
    // again before it is used to divide.
    checkParams();
    prepareInputForDevice(*input);
    return padFrameByFrame(*input, recordIdentifier(),
                           [&](std::shared_ptr<SharedImageSet> frame,
                               const Eigen::Vector3i& d) -> std::shared_ptr<SharedImageSet> {
                               const Eigen::Vector3i target = calculateTargetDims(d);
                               // Null tells padFrameByFrame to keep this frame and record zero
                               // amounts for it.
                               if (target == d)
                                   return nullptr;
                               // Checked before delegating, so that a refusal names this
                               // operation's own key.
                               requireImageSize(*this, "dimension_divisor", target.cast<std::int64_t>(),
                                                frame->get(-1)->descriptor().channels());
                               m_padDims->p_targetDims = target;
                               // The constructor's settings in the owned operation may be
                               // outdated: configure() and direct assignment change only this
                               // operation's padding.
                               padding.assignTo(m_padDims->padding);
                               m_padDims->checkParams();
                               return m_padDims->processImages(std::move(frame));
                           });
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(PadDimsToNextMultipleOperation);
