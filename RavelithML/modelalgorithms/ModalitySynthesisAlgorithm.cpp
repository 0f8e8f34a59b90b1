/*
 * Synthesises a volume with an encoder and a decoder model, and can add slices by blending
 * neighbours in the latent space between the two. A copy of the input is cut into slices and the
 * slices into patches; the encoded patches are regrouped by position, blended along z, decoded,
 * recombined into slices and stacked. The steps find their images purely by index, so each model
 * has to return exactly as many images as it was given. The splitting object must live until the
 * recombination, because it holds the tile layout.
 */
#include <RavelithML/modelalgorithms/ModalitySynthesisAlgorithm.h>

#include <RavelithML/model/MachineLearningModel.h>
#include <RavelithML/modelalgorithms/ModalitySynthesisKernels.h>
#include <RavelithML/operations/orientation/ConvertSlicesToVolumeOperation.h>
#include <RavelithML/operations/orientation/ConvertVolumeToSlicesOperation.h>

#include <Ravelith/Algorithm/Progress.h>
#include <Ravelith/Algorithm/SplitImagesAlgorithm.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Data/DataList.h>
#include <Ravelith/Image/ImageDescriptorWorld.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace Ravelith::ML {

namespace {

constexpr const char* kSynthesisCategory = "ML.ModalitySynthesisAlgorithm";
constexpr const char* kEncoderFailed = "Prediction with the encoder model failed";
constexpr const char* kDecoderFailed = "Prediction with the decoder model failed";

/// Logs the error and gives the status of a run that ended without output.
int failure(const char* message)
{
    // The text is passed as an argument, not as the format string, so braces in it would be
    // printed as they are.
    Log::write(Log::Error, kSynthesisCategory, "{}", message);
    return Algorithm::Error;
}

} // namespace

ModalitySynthesisAlgorithm::ModalitySynthesisAlgorithm(SharedImageSet* input)
{
    p_numInterpolations.setLabel("Number of Interpolated Slices");
    p_numInterpolations.setType(PropertiesDetail::ParamType(3));
    p_encoderConfigPath.setLabel("Encoder Config File");
    p_encoderConfigPath.setType(PropertiesDetail::FilePath);
    p_decoderConfigPath.setLabel("Decoder Config File");
    p_decoderConfigPath.setType(PropertiesDetail::FilePath);
    setInput(input);
}

ModalitySynthesisAlgorithm::~ModalitySynthesisAlgorithm() = default;

bool ModalitySynthesisAlgorithm::createCompatible(const DataList& data, Algorithm** created)
{
    if (data.size() != 1)
        return false;
    SharedImageSet* set = data.getImage(Data::VOLUME, Data::NA);
    if (!set)
        set = data.getImage(Data::IMAGE, Data::NA);
    if (!set)
        return false;
    if (created)
        *created = new ModalitySynthesisAlgorithm(set);
    return true;
}

bool ModalitySynthesisAlgorithm::setInput(SharedImageSet* input)
{
    // A set of 2-D images is one kind here, whether it holds one image or a collection.
    if (!input || (input->kind() != Data::VOLUME && input->kind() != Data::IMAGE))
    {
        Log::write(Log::Error, kSynthesisCategory, "Input must be a volume, single image or collection of images.");
        return false;
    }
    m_input = input;
    return true;
}

// Finds how many slices to add per gap so that the z spacing comes close to the finer in-plane
// spacing. Ten slices with spacing (1, 1, 5) hold 9 * 5 / 1 = 45 steps, which gives (45 + 1 - 10)
// / 9 = 4 new slices per gap. Both divisions round down, so at a z spacing of 2.5 the result is
// (22 + 1 - 10) / 9 = 1 and the slices stay 1.25 apart.
int ModalitySynthesisAlgorithm::inferredInterpolations(const SharedImage& volume)
{
    const ImageDescriptor& d = volume.descriptor();
    const int slices = d.slices();
    // A single slice has no gap to fill, and slices - 1 would be a zero divisor below.
    if (slices < 2)
        return 0;
    const Eigen::Vector3d spacing = d.spacing();
    const double finest = std::min(spacing.x(), spacing.y());
    // The slices the z extent holds at the finest in-plane spacing.
    const double held = double(slices - 1) * spacing.z() / finest;
    // The negated form also catches NaN, which fails both comparisons, as well as the infinity a
    // zero spacing can give. The upper bound keeps the cast and the + 1 within int.
    if (!(held >= 0.0 && held < double(std::numeric_limits<int>::max())))
        return 0;
    const int count = (static_cast<int>(held) + 1 - slices) / (slices - 1);
    // The count is -1 when less than one in-plane step fits: ten slices 0.05 apart at an in-plane
    // spacing of 1 give (0 + 1 - 10) / 9.
    return std::max(count, 0);
}

void ModalitySynthesisAlgorithm::compute()
{
    setStatus(Unknown);
    const int status = synthesise();
    setStatus(status);
}

int ModalitySynthesisAlgorithm::synthesise()
{
    if (!m_input || m_input->empty())
    {
        Log::write(Log::Error, kSynthesisCategory, "Invalid input.");
        return IncompleteInput;
    }

    // Both models are loaded before any image work, so a bad configuration fails early.
    m_encoder = MachineLearningModel::create(p_encoderConfigPath.value(), PredictionOutput::Image);
    if (!m_encoder)
        return failure("Failed to load encoder model.");
    m_decoder = MachineLearningModel::create(p_decoderConfigPath.value(), PredictionOutput::Image);
    if (!m_decoder)
        return failure("Failed to load decoder model.");

    // The following steps work on this deep copy, not on the caller's images.
    std::shared_ptr<SharedImageSet> slices(m_input->clone(SharedImageSet::DeepCopy));
    const bool volume = slices->kind() == Data::VOLUME;

    // A negative number asks for the count to be inferred; 0 adds no slices.
    int N = p_numInterpolations.value();
    if (N < 0)
    {
        if (volume)
        {
            N = inferredInterpolations(*slices->get(-1));
            Log::write(Log::Info, kSynthesisCategory, "Automatically inferred number of interpolations: {}", N);
        }
        else
        {
            Log::write(Log::Warning, kSynthesisCategory,
                       "Number of needed interpolations can only be calculated for volumes. Setting number of "
                       "interpolations to 0.");
            N = 0;
        }
    }

    if (volume)
    {
        ConvertVolumeToSlicesOperation toSlices("z");
        slices = toSlices.process(slices);
        if (!slices || slices->empty())
            return failure("The input could not be cut into slices");
    }
    const int Q = slices->size();
    // The patches of every slice are put back together on the tiles of the last one.
    const ImageDescriptor& last = slices->get(-1)->descriptor();
    for (int i = 0; i < Q; ++i)
    {
        const ImageDescriptor& d = slices->get(i)->descriptor();
        if (d.width() != last.width() || d.height() != last.height())
            return failure("All slices must have the same width and height");
    }

    // The splitting algorithm keeps the tile layout that recombines the decoded patches.
    SplitImagesAlgorithm split(slices.get());
    split.p_maxSize.setValue(Eigen::Vector3i(256, 256, -1));
    split.p_overlap.setValue(32);
    split.p_dimensionDivisor.setValue(Eigen::Vector3i(8, 8, 1));
    split.p_ensureInputImageMultipleOfDivisor.setValue(true);
    split.compute();
    std::unique_ptr<SharedImageSet> patches = split.takeOutput().extractFirstImage(Data::UNKNOWN, Data::NA);
    if (!patches || patches->empty())
        return failure("The slices could not be cut into patches");
    const int P = patches->size();
    // Every slice must give the same number of patches, in the same places.
    if (P % Q != 0)
        return failure(kEncoderFailed);
    // Patches lie slice by slice, so position c of slice q has index q * C + c. With Q = 10 and P
    // = 40, C is 4 and position 1 is found at 1, 5, 9 and so on up to 37.
    const int C = P / Q;

    m_encoder->setProgress(progress());
    const std::unique_ptr<SharedImageSet> latents = m_encoder->predict(std::move(patches));
    if (!latents || latents->size() != P)
        return failure(kEncoderFailed);

    // For each patch position, its latent images along z with the blends between neighbours.
    std::unique_ptr<SharedImageSet> extended = slices->clone(SharedImageSet::NoImages);
    {
        Progress::Task task(progress(), (P - 1) * (N + 1), "Interpolating...");
        for (int c = 0; c < C; ++c)
        {
            // The first slice has no earlier neighbour, so its latent image goes in without a
            // blend before it.
            extended->add(latents->getShared(c));
            for (int j = c + C; j < P; j += C)
            {
                // Stepping back by C gives the same patch position one slice earlier.
                SharedImage& earlier = *latents->get(j - C);
                SharedImage& later = *latents->get(j);
                for (int k = 1; k <= N; ++k)
                {
                    // The weights leave out both ends, which are added as they are: N = 4 gives
                    // 0.2, 0.4, 0.6 and 0.8.
                    const float t = float(k) / float(N + 1);
                    // The blend is written to a clone because `earlier` is itself in the extended
                    // set and still has to be decoded.
                    std::shared_ptr<SharedImage> blended(earlier.clone());
                    ModalitySynthesis::blendInto(*blended, earlier, 1.0f - t, later, t);
                    extended->add(std::move(blended));
                    if (!task.incrementStep())
                        return CanceledByProgress;
                }
                extended->add(latents->getShared(j));
                task.incrementStep();
            }
        }
    }
    // Read before the set is moved into the decoder, to check the number of decoded images.
    const int E = extended->size();

    m_decoder->setProgress(progress());
    const std::unique_ptr<SharedImageSet> decoded = m_decoder->predict(std::move(extended));
    if (!decoded || decoded->size() != E)
        return failure(kDecoderFailed);

    // Output slice s from the decoded images s of every patch position.
    const int M = E / C;
    std::shared_ptr<SharedImageSet> outputSlices(slices->clone(SharedImageSet::NoImages));
    {
        const ImageDescriptorWorld frame = slices->get(-1)->descriptorWorld();
        Progress::Task task(progress(), M, "Recombining...");
        for (int s = 0; s < M; ++s)
        {
            std::unique_ptr<SharedImageSet> group = decoded->clone(SharedImageSet::NoImages);
            for (int c = 0; c < C; ++c)
            {
                // The order is now position first, then z, unlike the patches: with M = 46, slice
                // 3 of position 2 is at 3 + 2 * 46 = 95.
                std::shared_ptr<SharedImage> patch = decoded->getShared(s + c * M);
                patch->sync();
                group->add(std::move(patch));
            }
            std::unique_ptr<SharedImage> recombined = split.recombineImages(*group, frame);
            // Decoded patches that do not fit their tiles.
            if (!recombined)
                return failure(kDecoderFailed);
            outputSlices->add(std::shared_ptr<SharedImage>(std::move(recombined)));
            if (!task.incrementStep())
                return CanceledByProgress;
        }
    }

    // A collection of 2-D images is stacked here as well, so it also ends as a volume.
    ConvertSlicesToVolumeOperation toVolume("z");
    const std::shared_ptr<SharedImageSet> stacked = toVolume.process(std::move(outputSlices));
    if (!stacked || stacked->empty())
        return failure("The synthesised slices could not be stacked");

    const Eigen::Vector3d spacing = m_input->get(0)->descriptor().spacing();
    SharedImage& first = *stacked->get(0);
    // Each gap is divided into N + 1 equal steps, which keeps the extent along z: 9 gaps of 5
    // become 45 steps of 1 when N is 4.
    first.setSpacing(Eigen::Vector3d(spacing.x(), spacing.y(), spacing.z() / double(N + 1)),
                     first.descriptor().isMetric());

    m_output = stacked->clone(SharedImageSet::ShallowCopy);
    // Set before the signal so that its listeners already see the final status; compute then sets
    // the same value again.
    setStatus(m_output ? Success : Error);
    signalOutputChanged.emitSignal();
    return status();
}

OwningDataList ModalitySynthesisAlgorithm::takeOutput()
{
    return handOver(m_output);
}

} // namespace Ravelith::ML
