/*
 * Replaces label values in the given image set by driving an owned ReplaceValuesAlgorithm. A
 * change to the value lists or the default only raises a flag; the next processImages call with
 * images sees it and sends the narrowed values, then checks the pixel types, picks CPU or GPU and
 * computes. The flag is mutable because processing is const. Vectors take the same path as images
 * and so need the same pixel types.
 */
#include <RavelithML/operations/channels/ReplaceLabelsValuesOperation.h>

#include <RavelithML/operations/OperationRegistration.h>

#include <Ravelith/Algorithm/ReplaceValuesAlgorithm.h>
#include <Ravelith/Image/PixelType.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <stdexcept>

namespace Ravelith::ML {

namespace {

// Each value keeps its low 16 bits, so 65537 becomes 1 and -1 becomes 65535. The order stays,
// which keeps old and new values paired by index.
std::vector<uint16_t> narrowed(const std::vector<int>& values)
{
    std::vector<uint16_t> result;
    result.reserve(values.size());
    for (int v : values)
        result.push_back(static_cast<uint16_t>(v));
    return result;
}

// No value stays no value, so an unset default does not turn into a default of 0.
std::optional<uint16_t> narrowed(const std::optional<int>& value)
{
    if (!value)
        return std::nullopt;
    return static_cast<uint16_t>(*value);
}

} // namespace

ReplaceLabelsValuesOperation::ReplaceLabelsValuesOperation(std::vector<int> oldValues, std::vector<int> newValues,
                                                           bool updateLabelsDataComponent,
                                                           std::optional<int> defaultValue)
    : Operation("ReplaceLabelsValuesOperation", OnlyLabels)
    , p_oldValues("old_values", {}, this, ParamRequired::Yes)
    , p_newValues("new_values", {}, this, ParamRequired::Yes)
    , p_defaultValue("default_value", std::nullopt, this, ParamRequired::No)
    , p_updateLabelsDataComponent("update_labelsdatacomponent", true, this, ParamRequired::No)
    , m_algorithm(std::make_unique<ReplaceValuesAlgorithm>(nullptr, nullptr))
{
    p_oldValues.setValue(oldValues);
    p_newValues.setValue(newValues);
    p_defaultValue.setValue(defaultValue);
    // The first values go to the algorithm here, before the signals are connected, so
    // m_valuesChanged is still false and the first run does not send them again.
    m_algorithm->setReplaceValues(narrowed(p_oldValues.value()), narrowed(p_newValues.value()));
    m_algorithm->setDefaultValue(narrowed(p_defaultValue.value()));
    p_oldValues.signalChanged.connect([this] { m_valuesChanged = true; });
    p_newValues.signalChanged.connect([this] { m_valuesChanged = true; });
    p_defaultValue.signalChanged.connect([this] { m_valuesChanged = true; });
    // This switch bypasses the flag and goes to the algorithm at once. It is connected before
    // setValue below, so that a change signalled there is already passed on.
    p_updateLabelsDataComponent.signalChanged.connect([this] {
        m_algorithm->setUpdateLabelsDataComponent(p_updateLabelsDataComponent.value());
    });
    p_updateLabelsDataComponent.setValue(updateLabelsDataComponent);
}

ReplaceLabelsValuesOperation::~ReplaceLabelsValuesOperation()
{
    m_algorithm.reset();
}

bool ReplaceLabelsValuesOperation::configure(const Properties& properties)
{
    return Operation::configure(properties);
}

// The flag is cleared last: if a setter throws, it stays up and the next run sends all the values
// again.
void ReplaceLabelsValuesOperation::sendValues() const
{
    m_algorithm->setDefaultValue(narrowed(p_defaultValue.value()));
    m_algorithm->setReplaceValues(narrowed(p_oldValues.value()), narrowed(p_newValues.value()));
    m_valuesChanged = false;
}

std::shared_ptr<SharedImageSet>
ReplaceLabelsValuesOperation::processImages(std::shared_ptr<SharedImageSet> images) const
{
    if (inputIsEmptyOrNull(images.get()))
        return images;
    if (m_valuesChanged)
        sendValues();
    // Every image is tested, so that a mixed set is refused before any of it changes.
    for (int i = 0; i < images->size(); ++i)
    {
        const int type = images->get(i)->descriptor().pixelType();
        if (type != PixelTypes::UBYTE && type != PixelTypes::USHORT)
            throw std::runtime_error("ReplaceLabelsValuesOperation - Input must be unsigned byte or unsigned short.");
    }
    const bool gpu = useGPU(images.get());
    m_algorithm->setInput(images.get(), nullptr);
    m_algorithm->setForceCPU(!gpu);
    m_algorithm->compute();
    if (m_algorithm->status() != 0)
        throwOperationError("Error in ReplaceValuesAlgorithm");
    return images;
}

std::shared_ptr<SharedImageSet>
ReplaceLabelsValuesOperation::processVectors(std::shared_ptr<SharedImageSet> vectors) const
{
    return processImages(std::move(vectors));
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(ReplaceLabelsValuesOperation);
