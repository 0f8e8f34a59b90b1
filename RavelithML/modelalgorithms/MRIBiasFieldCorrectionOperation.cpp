/*
 * Wraps the bias-field algorithm as an operation on image sets. The operation owns one algorithm
 * for its whole life and copies its own keys into it at construction and after a successful
 * configure, each time setting the model up again. A run lends the input set to that algorithm,
 * computes and takes the output away. Although processImages is const, it changes the state of
 * this algorithm, so one operation object serves one run at a time.
 */
#include <RavelithML/modelalgorithms/MRIBiasFieldCorrectionOperation.h>

#include <RavelithML/modelalgorithms/MRIBiasFieldCorrectionAlgorithm.h>
#include <RavelithML/operations/OperationRegistration.h>

#include <Ravelith/Data/DataList.h>
#include <Ravelith/Image/SharedImageSet.h>

namespace Ravelith::ML {

MRIBiasFieldCorrectionOperation::MRIBiasFieldCorrectionOperation(unsigned long iterations,
                                                                 const std::string& configPath,
                                                                 int fieldSmoothingHalfKernel,
                                                                 bool preserveMeanIntensity, bool outputIsField,
                                                                 const Eigen::Vector3i& fieldDimensions)
    : Operation("MRIBiasFieldCorrectionOperation", EverythingButLabels)
    , m_algorithm(std::make_unique<MRIBiasFieldCorrectionAlgorithm>(nullptr))
{
    p_iterations = iterations;
    p_configPath = configPath;
    p_fieldSmoothingHalfKernel = fieldSmoothingHalfKernel;
    p_preserveMeanIntensity = preserveMeanIntensity;
    p_outputIsField = outputIsField;
    p_fieldDimensions = fieldDimensions;
    propagateParametersToAlgorithm();
}

// Defined here because the header only forward-declares the algorithm, and the unique_ptr needs
// the complete type to delete it.
MRIBiasFieldCorrectionOperation::~MRIBiasFieldCorrectionOperation() = default;

bool MRIBiasFieldCorrectionOperation::configure(const Properties& properties)
{
    const bool read = Operation::configure(properties);
    if (read)
        propagateParametersToAlgorithm();
    return read;
}

bool MRIBiasFieldCorrectionOperation::propagateParametersToAlgorithm()
{
    MRIBiasFieldCorrectionAlgorithm& algo = *m_algorithm;
    algo.p_forceCPU = computingDevice() == ComputingDevice::ForceCPU;
    algo.p_outputIsField = p_outputIsField.value();
    algo.p_preserveMeanIntensity = p_preserveMeanIntensity.value();
    algo.p_iterations = p_iterations.value();
    // The key uses 0 or a negative number for "no smoothing", while the algorithm expects an empty
    // optional: the default -1 becomes nullopt, and 2 stays 2, a window of 2 * 2 + 1 = 5 voxels
    // per axis.
    algo.p_fieldSmoothingHalfKernel = p_fieldSmoothingHalfKernel.value() > 0
                                          ? std::optional<int>(p_fieldSmoothingHalfKernel.value())
                                          : std::nullopt;
    algo.p_fieldDimensions = p_fieldDimensions.value();
    // Cleared first so that switching from a custom configuration to a preset word leaves no
    // earlier path behind.
    algo.p_configPath = std::string();
    const std::string& path = p_configPath.value();
    if (path == "GENERIC3D")
        algo.p_modelPreset = MRIBiasFieldCorrectionAlgorithm::Generic3D;
    else if (path == "GENERIC2D")
        algo.p_modelPreset = MRIBiasFieldCorrectionAlgorithm::Generic2D;
    else
    {
        // Any other text, including a preset word in different case, is taken as a path.
        algo.p_modelPreset = MRIBiasFieldCorrectionAlgorithm::Custom;
        algo.p_configPath = path;
    }
    return algo.setupModel();
}

std::shared_ptr<SharedImageSet>
MRIBiasFieldCorrectionOperation::processImages(std::shared_ptr<SharedImageSet> images) const
{
    if (inputIsEmptyOrNull(images.get()))
        return images;
    // The algorithm gets a plain pointer; the shared pointer held by this call keeps the set alive
    // during compute.
    m_algorithm->input = images.get();
    m_algorithm->compute();
    if (m_algorithm->status() != 0)
        throwOperationError("Error in MRIBiasFieldCorrectionOperation");
    OwningDataList output = m_algorithm->takeOutput();
    std::unique_ptr<SharedImageSet> result = output.extractFirstImage();
    if (!result)
        throwOperationError("Got invalid result (nullptr).");
    return std::shared_ptr<SharedImageSet>(std::move(result));
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(MRIBiasFieldCorrectionOperation);
