/*
 * Appends position channels by passing the input set to an AddPositionAsChannelAlgorithm that the
 * operation keeps between runs. processImages sets the input, computes, takes the output and
 * detaches the input, in this order. The algorithm holds state during a run, so one operation
 * object must not process two sets at the same time, although the method is const.
 */
#include <RavelithML/algorithms/AddPositionAsChannelAlgorithm.h>
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/channels/AddPositionChannelOperation.h>

#include <Ravelith/Image/SharedImageSet.h>

namespace Ravelith::ML {

AddPositionChannelOperation::AddPositionChannelOperation(Properties settings)
    : Operation("AddPositionChannelOperation", EverythingButLabels)
    , m_settings(std::move(settings))
{
    setComputingDevice(ComputingDevice::ForceCPU);
}

AddPositionChannelOperation::~AddPositionChannelOperation() = default;

bool AddPositionChannelOperation::configure(const Properties& properties)
{
    // Stored first, so settings() reports these properties even when the base returns false.
    m_settings = properties;
    return Operation::configure(properties);
}

std::shared_ptr<SharedImageSet> AddPositionChannelOperation::processImages(std::shared_ptr<SharedImageSet> input) const
{
    if (inputIsEmptyOrNull(input.get()))
        return input;
    requireCpu("was forced to run on GPU but is not implemented for that yet.", true);
    if (!m_algorithm)
        m_algorithm = std::make_unique<AddPositionAsChannelAlgorithm>(nullptr);
    m_algorithm->setInput(input.get());
    m_algorithm->compute();
    std::shared_ptr<SharedImageSet> output = m_algorithm->takeOutput().extractFirstImage(Data::UNKNOWN, Data::NA);
    // The algorithm outlives this call and must not keep a raw pointer to the caller's set.
    m_algorithm->setInput(nullptr);
    // An empty result would replace the element's images by nothing.
    if (!output)
        throwOperationError("Could not append the position channels");
    return output;
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(AddPositionChannelOperation);
