/*
 * Applies a morphological filter to image sets through one algorithm object that the operation
 * owns for its whole life. configure copies the parameters into that object: radius, distance and
 * mode. processImages adds the device choice and the input of each batch, then collects the
 * output. It reads none of the parameters itself, so a changed value takes effect through
 * configure.
 */
#include <RavelithML/operations/channels/MorphologicalFilterOperation.h>

#include <RavelithML/operations/OperationRegistration.h>

#include <Ravelith/Algorithm/AlgorithmUtils.h>
#include <Ravelith/Algorithm/MorphologicalOperationsAlgorithm.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/String.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <algorithm>

namespace Ravelith::ML {

MorphologicalFilterOperation::MorphologicalFilterOperation(const std::string& mode, int opSize, bool useL1Distance)
    : Operation("MorphologicalFilterOperation", OnlyLabels)
    , p_opSize("op_size", 1, this, ParamRequired::Yes)
    , p_mode("mode", "dilation", this, ParamRequired::Yes)
    , p_useL1Distance("use_l1_distance", true, this, ParamRequired::No)
    , m_algorithm(std::make_unique<MorphologicalOperationsAlgorithm>())
{
    // The arguments travel as Properties so that construction takes the same route as a later
    // configuration. configure uses m_algorithm, which therefore has to be created in the
    // initializer list, before this body runs.
    Properties initial;
    initial.setParam("mode", mode);
    initial.setParam("op_size", opSize);
    initial.setParam("use_l1_distance", useL1Distance ? 1 : 0);
    configure(initial);
    p_mode.setType(PropertiesDetail::Choice);
    p_mode.setAttribute("values", "dilation,erosion,closing,opening");
}

MorphologicalFilterOperation::~MorphologicalFilterOperation() = default;

bool MorphologicalFilterOperation::configure(const Properties& properties)
{
    // The base goes first because the lines below read the parameter values it has taken over. If
    // it refuses, the algorithm keeps its former set-up.
    if (!Operation::configure(properties))
        return false;
    // Output goes to new images, which doesNotModifyInput promises to callers.
    m_algorithm->setInPlace(false);
    m_algorithm->setOpSize(p_opSize.value());
    m_algorithm->setDistance(p_useL1Distance.value() ? MorphologicalOperationsAlgorithm::L1
                                                     : MorphologicalOperationsAlgorithm::LInf);
    const std::string mode = String::toLowerCopy(p_mode.value());
    if (mode == "dilation")
        m_algorithm->setOperationMode(MorphologicalOperationsAlgorithm::Dilation);
    else if (mode == "erosion")
        m_algorithm->setOperationMode(MorphologicalOperationsAlgorithm::Erosion);
    else if (mode == "opening")
        m_algorithm->setOperationMode(MorphologicalOperationsAlgorithm::Opening);
    else if (mode == "closing")
        m_algorithm->setOperationMode(MorphologicalOperationsAlgorithm::Closing);
    else
    {
        Log::write(Log::Error, "",
                   "Unknown morphological operation '{}', supported are ['dilation', 'erosion', 'closing', 'opening']",
                   p_mode.value());
        return false;
    }
    return true;
}

std::shared_ptr<SharedImageSet>
MorphologicalFilterOperation::processImages(std::shared_ptr<SharedImageSet> images) const
{
    if (inputIsEmptyOrNull(images.get()))
        return images;
    // The widest image decides for the whole set: with images of 1 and 3 channels the value is 3,
    // and a CPU run is refused even though one image would fit.
    int channels = 1;
    for (int i = 0; i < images->size(); ++i)
        channels = std::max(channels, images->get(i)->descriptor().channels());
    const bool gpu = useGPU(images.get());
    if (channels > 1 && !gpu)
        throwOperationError(" CPU implementation does not support multi-channel images.");
    m_algorithm->setUseCPU(!gpu);
    // The lambda runs once per batch it is handed, reusing the same algorithm with a new input
    // each time. This changes the algorithm although the method is const, because constness does
    // not extend through the unique_ptr.
    std::optional<OwningDataList> output = AlgorithmUtils::executeBatchedChannels(*images,
                                                                                  [this](SharedImageSet* batch) {
                                                                                      m_algorithm->setInput(batch);
                                                                                      m_algorithm->compute();
                                                                                      return m_algorithm->takeOutput();
                                                                                  });
    // Exactly one output set is expected; a missing list or another count is reported to the
    // caller as null.
    if (!output || output->size() != 1)
        return nullptr;
    return std::shared_ptr<SharedImageSet>(output->extractFirstImage(Data::UNKNOWN, Data::NA));
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(MorphologicalFilterOperation);
