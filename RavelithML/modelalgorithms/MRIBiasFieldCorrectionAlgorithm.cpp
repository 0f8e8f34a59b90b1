/*
 * Estimates the bias field of an MR image with a model and divides it out. compute() brings the
 * current image to the extent the model works on, multiplies the fields of one or more
 * predictions, resamples the product to the input's extent, optionally smooths and rescales it,
 * and outputs either the field or the input divided by it. setupModel() settles model and extent
 * first; configure() calls it, and compute() does so when no model is held. Failures that
 * compute() detects travel as RunError to one handler at its end, which logs them and sets the
 * status.
 */
#include <RavelithML/modelalgorithms/MRIBiasFieldCorrectionAlgorithm.h>

#include <RavelithML/model/Engine.h>
#include <RavelithML/model/MachineLearningModel.h>
#include <RavelithML/modelalgorithms/MRIBiasFieldCorrectionKernels.h>
#include <RavelithML/operations/OperationsSequence.h>
#include <RavelithML/operations/orientation/ResampleDimsOperation.h>
#include <RavelithML/operations/orientation/SmoothOperation.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Data/DataList.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <unordered_map>
#include <utility>

namespace Ravelith::ML {

namespace {

constexpr const char* kCategory = "ML.MRIBiasFieldCorrectionAlgorithm";
/// Means of at most this magnitude are too small to preserve.
constexpr double kMeanEpsilon = 1e-6;

namespace BFC = BiasFieldCorrection;

/// Three numbers as Eigen writes a row vector: right-aligned to the widest, one blank apart.
std::string dimsText(const Eigen::Vector3i& dims)
{
    std::ostringstream stream;
    stream << dims.transpose();
    return stream.str();
}

/// The one image of a model's or an operation's result; null when there is none or more than one.
bool holdsOneImage(const SharedImageSet* set)
{
    // The null test comes first, so a missing result counts as false too.
    return set && set->size() == 1;
}

/// A copy of the set without images holding one new memory image of the extent of the set's image 0.
std::unique_ptr<SharedImageSet> withNewImage(const SharedImageSet& set, const Eigen::Vector3i& dims)
{
    // Needs at least one image in the set, whose descriptor supplies the pixel type. The pixels
    // are left to the caller, which fills them through copyToFieldExtent() or copyMiddleSlice().
    auto result = set.clone(SharedImageSet::NoImages);
    ImageDescriptor descriptor = set.get(0)->descriptor();
    descriptor.setDimensions(dims, 1);
    result->add(std::shared_ptr<MemImage>(MemImage::create(descriptor)));
    result->setMatrix(set.matrix());
    return result;
}

/// The mean over every channel of a per-channel mean (the fields and inputs here have one channel).
double meanOf(const Eigen::VectorXd& means)
{
    // An empty vector gives 0, which the tests against kMeanEpsilon then treat as a mean that
    // cannot be preserved.
    return means.size() == 0 ? 0.0 : means.mean();
}

/// Ends a run early with a logged error and the status.
struct RunError
{
    std::string message;
    // Handed to setStatus() by the handler at the end of compute().
    int status;
};

} // namespace

MRIBiasFieldCorrectionAlgorithm::MRIBiasFieldCorrectionAlgorithm(SharedImageSet* input) : input(input)
{
    p_configPath.setType(PropertiesDetail::ParamType(10));
    p_configPath.setLabel("Custom Model Config File Path");
    p_fieldDimensions.setLabel("Dimensions For Field Estimation");
    p_forceCPU.setLabel("Run On CPU Only");
    p_outputIsField.setLabel("Output Is Field");
    p_preserveMeanIntensity.setLabel("Preserve Mean Image Intensity");
    p_fieldSmoothingHalfKernel.setLabel("Field Smoothing");
    p_fieldSmoothingHalfKernel.setAttribute("tooltip", "Additional field smoothing kernel radius");
    p_modelPreset.setType(PropertiesDetail::ParamType(8));
    p_modelPreset.setAttribute("values", "Custom,Generic2D,Generic3D");
    p_modelPreset.setLabel("Model Preset");
    // Only the custom preset reads the configuration path.
    p_modelPreset.signalChanged.connect([this] {
        p_configPath.setAttribute("hidden", p_modelPreset.value() == Custom ? "false" : "true");
    });
    // The handler above runs on a change of the preset, so the starting state is set by hand.
    p_configPath.setAttribute("hidden", "true");
    p_iterations.setLabel("Iterations");
}

MRIBiasFieldCorrectionAlgorithm::~MRIBiasFieldCorrectionAlgorithm() = default;

bool MRIBiasFieldCorrectionAlgorithm::createCompatible(const DataList& data, Algorithm** created)
{
    const std::vector<SharedImageSet*> sets = data.getImages(Data::UNKNOWN, Data::NA);
    if (sets.size() != 1 || data.size() != 1)
        return false;
    SharedImageSet* set = sets[0];
    // Data::NA is accepted beside MRI, so a set without a stated modality can still be used.
    if (set->modality() != Data::MRI && set->modality() != Data::NA)
        return false;
    for (int i = 0; i < set->size(); ++i)
    {
        const ImageDescriptor& d = set->get(i)->descriptor();
        if (d.dimension() < 2 || d.dimension() > 3 || d.channels() != 1)
            return false;
    }
    if (created)
        *created = new MRIBiasFieldCorrectionAlgorithm(set);
    return true;
}

bool MRIBiasFieldCorrectionAlgorithm::configure(const Properties* properties)
{
    // The result tells whether the properties were read, not whether a model was loaded. A failed
    // setup is tried again by compute() as long as no model is held.
    const bool read = Configurable::configure(properties);
    setupModel();
    return read;
}

bool MRIBiasFieldCorrectionAlgorithm::setupModel()
{
    Log::write(Log::Info, kCategory, "Setting up model...");
    // Starts from the requested extent; a preset fills the components left at 0 further down. The
    // custom preset leaves a 0 as it is, to be judged by the check against m_minFieldDim.
    m_fieldDims = p_fieldDimensions.value();
    std::string path;
    if (p_modelPreset.value() == Custom)
    {
        if (p_configPath.value().empty())
        {
            Log::write(Log::Error, kCategory, "Empty custom model config path");
            // The one failure here with a status of its own. The others keep the status the caller
            // set, which is Error when compute() calls.
            setStatus(Unsupported);
            return false;
        }
        path = p_configPath.value();
    }
    else
    {
        if (!p_configPath.value().empty())
            Log::write(Log::Warning, kCategory, "Preset has been selected: configPath will be ignored");
        const std::unordered_map<int, std::pair<std::string, Eigen::Vector3i>> presets = {
            {Generic3D, {"Generic128x128x128", Eigen::Vector3i(128, 128, 128)}},
            {Generic2D, {"Generic96x96x8", Eigen::Vector3i(96, 96, 8)}},
        };
        const auto preset = presets.find(int(p_modelPreset.value()));
        if (preset == presets.end())
        {
            Log::write(Log::Error, kCategory, "No such preset has been defined");
            return false;
        }
        path = "MR-BiasFieldEstimation/" + preset->second.first;
        // The presets come in a variant for each of two engines; ONNX is preferred when both are
        // registered.
        if (Engine::isRegistered("onnx", true, EngineLanguage::Any))
            path += "/Bias-Field-ONNX.yaml";
        else if (Engine::isRegistered("torch", true, EngineLanguage::Any))
            path += "/Bias-Field-Torch.yaml";
        else
        {
            Log::write(Log::Error, kCategory,
                       "Presets cannot be used since there is no suitable deep learning engine registered");
            return false;
        }
        // A nonzero request is kept: (0, 0, 16) with Generic2D gives (96, 96, 16).
        for (int a = 0; a < 3; ++a)
            if (m_fieldDims[a] == 0)
                m_fieldDims[a] = preset->second.second[a];
    }
    if (m_fieldDims.minCoeff() < m_minFieldDim)
    {
        Log::write(Log::Error, kCategory, "Data size too small for model, increase internal field dimensions");
        return false;
    }
    Log::write(Log::Info, kCategory, "Loading model: {}", path);
    m_model = MachineLearningModel::create(path, PredictionOutput::Image);
    if (!m_model)
    {
        Log::write(Log::Error, kCategory, "Failed to load the model");
        return false;
    }
    // The CPU choice reaches the engine during setup. compute() does not pass it on again to a
    // model already held, so a later change of p_forceCPU needs a new setup to affect the engine.
    if (Engine* engine = m_model->engine())
        engine->p_forceCPU = p_forceCPU.value();
    Log::write(Log::Info, kCategory, "Model setup done");
    return true;
}

void MRIBiasFieldCorrectionAlgorithm::resetModel()
{
    // Makes the next compute() run setupModel() again, which is one way to apply a changed preset,
    // path or field extent when a model is already held.
    m_model.reset();
}

void MRIBiasFieldCorrectionAlgorithm::compute()
{
    setStatus(Error);
    if (!input)
    {
        Log::write(Log::Error, kCategory, "Empty input");
        setStatus(Unsupported);
        return;
    }
    try
    {
        SharedImage* focused = input->get(-1);
        if (!focused)
            throw RunError{"Empty input", Unsupported};
        const ImageDescriptor& focus = focused->descriptor();
        // One field is estimated and divided into the whole set, so the extents must agree.
        for (int i = 0; i < input->size(); ++i)
            if (input->get(i)->descriptor().dimensions() != focus.dimensions())
                throw RunError{"All images need to have the same dimensions", Error};
        // 0 is allowed, as it asks for the preset's extent.
        if (p_fieldDimensions.value().minCoeff() < 0)
            throw RunError{"Resampling dimensions need to be positive or zero", Unsupported};
        if (p_iterations.value() == 0)
            throw RunError{"At least one iteration required", Error};
        const bool twoDimensional = focus.dimension() == 2;
        m_inputDims = focus.dimensions();
        // setupModel() has logged the reason and may have set Unsupported, so the status is left
        // alone.
        if (!m_model && !setupModel())
            return;
        const bool forceCPU = p_forceCPU.value();

        // The focused image at the field extent.
        auto modelInput = std::make_shared<SharedImageSet>();
        // A set of its own around a clone of the current image: the other images take no part in
        // the estimate.
        modelInput->add(std::shared_ptr<SharedImage>(focused->clone()));
        m_preprocessing = std::make_unique<OperationsSequence>(false);
        // When the extents already agree the sequence stays empty, but it is run all the same.
        if (m_fieldDims != m_inputDims)
        {
            Log::write(Log::Debug, kCategory, "Resampling input to shape [{}]", dimsText(m_fieldDims));
            m_preprocessing->addOperation(std::make_shared<ResampleDimsOperation>(m_fieldDims), Phase::Always);
        }
        if (forceCPU)
            m_preprocessing->setOperationsComputingDevice(ComputingDevice::ForceCPU);
        if (m_preprocessing->status().code != 0)
            throw RunError{"Pre-processing sequence configuration failed: " +
                               m_preprocessing->status().message.value_or(""),
                           Error};
        const std::shared_ptr<SharedImageSet> processed = m_preprocessing->process(modelInput, Phase::Always);
        if (!holdsOneImage(processed.get()))
            throw RunError{"Preprocessing of the input image failed", Error};
        // process() gives a shared pointer; the shallow copy turns it into a set owned here alone,
        // which the steps below can replace.
        std::unique_ptr<SharedImageSet> pre = processed->clone(SharedImageSet::ShallowCopy);
        if (twoDimensional)
        {
            // The pixel type is tested before the copy: HFLOAT passes by name, another type when
            // PixelTypeList::dispatch finds it.
            const int type = pre->get(0)->descriptor().pixelType();
            const bool copyable = type == PixelTypes::HFLOAT ||
                                  PixelTypeList::dispatch(
                                      type, [](auto) { return true; }, [] { return false; });
            if (!copyable)
                throw RunError{"Preprocessing of the input image failed", Error};
            // The model expects the depth of m_fieldDims too, so a 2D image is written into a new
            // image of that full extent. The check after this block would otherwise refuse it.
            auto extent = withNewImage(*pre, m_fieldDims);
            BFC::copyToFieldExtent(*pre->get(0), *extent->get(0), m_fieldDims, forceCPU);
            pre = std::move(extent);
        }
        if (pre->get(-1)->descriptor().dimensions() != m_fieldDims)
            throw RunError{"Preprocessed input dimensions do not match expectation", Error};

        // The field product of the predictions, each on the image corrected by the fields before.
        std::unique_ptr<SharedImageSet> field = m_model->predict(*pre);
        if (!holdsOneImage(field.get()))
            throw RunError{"Model prediction failed", Error};
        if (p_iterations.value() > 1)
        {
            const bool preserve = p_preserveMeanIntensity.value();
            // Taken before the loop, because pre is overwritten there and its original mean would
            // be lost.
            const double m0 = preserve ? meanOf(BFC::SetLeaf(*pre).mean()) : 0.0;
            std::unique_ptr<SharedImageSet> latest;
            // The prediction above counts as the first, so 3 iterations give two rounds here. A
            // round divides pre by the previous field, predicts on the result and multiplies the
            // new field into the product: without rescaling, predictions of 1.2 and 1.1 give 1.32.
            for (unsigned long i = 1; i < p_iterations.value(); ++i)
            {
                // In the first round last is field itself, so the scaling below also enters the
                // product. Later it is the newest prediction, which has already been multiplied
                // in.
                SharedImageSet& last = latest ? *latest : *field;
                if (preserve && std::abs(m0) > kMeanEpsilon)
                {
                    const double q = meanOf(BFC::quotient(BFC::SetLeaf(*pre), BFC::SetLeaf(last)).mean());
                    // Dividing by the scaled field restores the mean: with m0 = 100 and q = 125
                    // the field grows by 1.25 and the corrected mean falls back to 100.
                    if (std::abs(q) > kMeanEpsilon)
                        BFC::SetLeaf(last) *= ImageMath::Scalar<double>(q / m0);
                }
                BFC::SetLeaf preLeaf(*pre);
                preLeaf = BFC::quotient(preLeaf, BFC::SetLeaf(last));
                latest = m_model->predict(*pre);
                if (!holdsOneImage(latest.get()))
                    throw RunError{"Model prediction failed", Error};
                BFC::SetLeaf(*field) *= BFC::SetLeaf(*latest);
            }
        }

        // The field at the input's extent.
        Eigen::Vector3i target = m_inputDims;
        // A 2D field keeps up to 3 slices through the resampling: a depth of 8 becomes 3, a depth
        // of 2 stays. One slice is taken out of them below.
        if (twoDimensional)
            target.z() = std::min(m_fieldDims.z(), 3);
        if (m_fieldDims != target)
        {
            Log::write(Log::Debug, kCategory, "Resampling field to input shape [{}]", dimsText(m_inputDims));
            ResampleDimsOperation resample(target);
            if (forceCPU)
                resample.setComputingDevice(ComputingDevice::ForceCPU);
            // field is given away here and stays empty until it is assigned again after the check.
            const std::shared_ptr<SharedImageSet> resampled =
                resample.process(std::shared_ptr<SharedImageSet>(std::move(field)));
            if (!resampled)
                throw RunError{"Field resampling failed", Error};
            field = resampled->clone(SharedImageSet::ShallowCopy);
        }
        if (twoDimensional)
        {
            auto slice = withNewImage(*field, m_inputDims);
            BFC::copyMiddleSlice(*field->get(0), *slice->get(0), forceCPU);
            field = std::move(slice);
        }
        // Smoothing follows the resampling, so the radius applies on the input's grid, and
        // precedes the mean step, so that the mean is matched to the final shape of the field. An
        // unset value or one of 0 or below skips it.
        if (const std::optional<int>& k = p_fieldSmoothingHalfKernel.value(); k && *k > 0)
        {
            std::unique_ptr<SharedImageSet> smoothed = smoothField(std::move(field), *k, forceCPU);
            if (!smoothed)
                throw RunError{"Field smoothing failed", Error};
            field = std::move(smoothed);
        }
        if (p_preserveMeanIntensity.value())
        {
            // The input's mean is compared with that of the corrected images: 200 against 250
            // scales the field by 1.25, which brings the corrected mean back to 200. This happens
            // before the choice of output, so a field that is output carries the scale too.
            const double mIn = meanOf(BFC::SetLeaf(*input).mean());
            const double mOut = meanOf(BFC::quotient(BFC::SetLeaf(*input), BFC::SetLeaf(*field)).mean());
            if (std::abs(mOut) > kMeanEpsilon && std::abs(mIn) > kMeanEpsilon)
                BFC::SetLeaf(*field) *= ImageMath::Scalar<double>(mOut / mIn);
            else
                Log::write(Log::Warning, kCategory, "Mean field intensity not preserved");
        }

        if (p_outputIsField.value())
            m_output = std::move(field);
        else
        {
            // The quotient is evaluated into new float images, whatever the pixel type of the
            // input.
            std::unique_ptr<SharedImageSet> corrected =
                BFC::quotient(BFC::SetLeaf(*input), BFC::SetLeaf(*field)).evaluateIntoImage<float>(false);
            // Modality, matrix, spacing, deformation and mask are carried over by hand, so that
            // the corrected images lie where their sources do. The double bound keeps the index
            // valid in both sets.
            for (int j = 0; j < input->size() && j < corrected->size(); ++j)
            {
                SharedImage& from = *input->get(j);
                SharedImage& to = *corrected->get(j);
                to.setModality(from.modality());
                to.setMatrix(from.matrix());
                to.setSpacing(from.descriptor().spacing(), from.descriptor().isMetric());
                to.setDeformation(from.deformation());
                to.setMask(from.mask());
            }
            m_output = std::move(corrected);
        }
        const int expected = p_outputIsField.value() ? 1 : input->size();
        // A count that does not match leaves the status at Error; the output is kept and the
        // signal is sent in either case.
        if (m_output->size() == expected)
            setStatus(Success);
        signalOutputChanged.emitSignal();
    }
    catch (const RunError& e)
    {
        // The RunError throws precede the assignment of m_output, so a run that ends here leaves
        // an earlier output in place and sends no signal.
        Log::write(Log::Error, kCategory, "{}", e.message);
        setStatus(e.status);
    }
}

std::unique_ptr<SharedImageSet> MRIBiasFieldCorrectionAlgorithm::smoothField(std::unique_ptr<SharedImageSet> field,
                                                                             int halfKernel, bool forceCPU)
{
    SmoothOperation smooth(double(halfKernel), false);
    if (forceCPU)
        smooth.setComputingDevice(ComputingDevice::ForceCPU);
    // The operation works on shared pointers while compute() holds its field in a unique one,
    // hence the move in and the shallow copy out. Null tells the caller that the smoothing failed.
    const std::shared_ptr<SharedImageSet> smoothed = smooth.process(std::shared_ptr<SharedImageSet>(std::move(field)));
    return smoothed ? smoothed->clone(SharedImageSet::ShallowCopy) : nullptr;
}

OwningDataList MRIBiasFieldCorrectionAlgorithm::takeOutput()
{
    return handOver(m_output);
}

} // namespace Ravelith::ML
