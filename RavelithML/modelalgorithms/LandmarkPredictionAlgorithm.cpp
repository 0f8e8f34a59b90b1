#include <RavelithML/modelalgorithms/LandmarkPredictionAlgorithm.h>

#include <RavelithML/algorithms/KeypointExtractionAlgorithm.h>
#include <RavelithML/data/ParameterReaders.h>
#include <RavelithML/model/MachineLearningModel.h>
#include <RavelithML/model/ModelConfiguration.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Data/PointCloud.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace Ravelith::ML {

namespace {

constexpr const char* kLandmarkCategory = "ML.LandmarkPredictionAlgorithm";

/// Images of more voxels than this compute their vote targets in parallel.
constexpr std::int64_t kParallelVotes = 65536;

/// The voxel index a coordinate truncates to, or -1 outside [0, size): the position (offset plus voxel and the
/// half voxel that makes truncation round) lies in (-1, size). NaN and infinite positions lie nowhere.
inline int target(double position, int size)
{
    return position > -1.0 && position < double(size) ? static_cast<int>(position) : -1;
}

/// Adds every vote of the E-channel image of type T to the L channels of the counts. The targets (voxel index,
/// -1 for none) are computed in parallel into a list of index type I, landmark by landmark within a voxel; the
/// counts are then added in one sequential pass, so that votes for the same voxel never meet in two threads.
template <typename I, typename T>
void countVotes(const T* votes, const ImageDescriptor& d, int L, float* counts)
{
    const int W = d.width(), H = d.height(), D = d.slices(), E = d.channels();
    const Eigen::Vector3d s = d.spacing();
    const std::int64_t N = std::int64_t(W) * H * D;
    const bool planar = D == 1;
    std::vector<I> targets(static_cast<std::size_t>(N * L));
#pragma omp parallel for schedule(static) if (N > kParallelVotes)
    for (int z = 0; z < D; ++z)
    {
        std::int64_t i = std::int64_t(z) * H * W;
        const T* v = votes + i * E;
        I* t = targets.data() + i * L;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x, v += E)
                for (int k = 0; k < L; ++k, ++t)
                {
                    const double vx = static_cast<double>(v[3 * k]), vy = static_cast<double>(v[3 * k + 1]);
                    const double vz = planar ? 0.0 : static_cast<double>(v[3 * k + 2]);
                    *t = -1;
                    // NaN offsets are not small: they vote, for no voxel.
                    if (std::abs(vx) <= 1e-12 && std::abs(vy) <= 1e-12 && std::abs(vz) <= 1e-12)
                        continue;
                    const int tx = target(vx / s.x() + x + 0.5, W), ty = target(vy / s.y() + y + 0.5, H),
                              tz = target(vz / s.z() + z + 0.5, D);
                    if (tx >= 0 && ty >= 0 && tz >= 0)
                        *t = static_cast<I>(((std::int64_t(tz) * H + ty) * W + tx) * L + k);
                }
    }
    for (const I t : targets)
        if (t >= 0)
            counts[t] += 1.0f;
}

} // namespace

std::string stringifyModelType(LandmarkPredictionAlgorithm::ModelType type)
{
    switch (type)
    {
        case LandmarkPredictionAlgorithm::HEATMAP_REGR: return "HEATMAP_REGR";
        case LandmarkPredictionAlgorithm::VOTING_SCHEME: return "VOTING_SCHEME";
    }
    return {};
}

LandmarkPredictionAlgorithm::LandmarkPredictionAlgorithm(const SharedImageSet* input)
    : m_input(input)
    , m_keypointExtraction(std::make_unique<KeypointExtractionAlgorithm>(nullptr))
{
    // Code 2 is what the host's panels take for these switches.
    p_predictBlobs.setType(2);
    p_predictBlobs.setLabel("Predict Blobs");
    p_predictionConfigFile.setType(PropertiesDetail::FilePath);
    p_predictionConfigFile.setLabel("Prediction Config File");
    p_showRegressedBlobs.setType(2);
    p_showRegressedBlobs.setLabel("Show Regressed Blobs");
    p_modelType.setType(PropertiesDetail::Enumeration);
    p_modelType.setLabel("Model Type");
    p_modelType.setAttribute("values", "Heatmap Regression, Voting Scheme");

    // The extraction's settings, but for the merging mode, are configured as this algorithm's own.
    KeypointExtractionAlgorithm& k = *m_keypointExtraction;
    for (ParameterBase* p :
         std::initializer_list<ParameterBase*>{&k.p_extractionMode, &k.p_blobIntensityCutoff, &k.p_minClusterDistance,
                                               &k.p_minClusterWeight, &k.p_maxInternalClusters, &k.p_runSmoothing,
                                               &k.p_smoothingHalfKernel, &k.p_runIntensityRefinement})
        registerParameter(p);
    // Without predicting blobs the input is taken as the blob images, and no model runs.
    for (ParameterBase* p :
         std::initializer_list<ParameterBase*>{&p_predictionConfigFile, &p_showRegressedBlobs, &p_modelType})
        p->addEffect(usedOnlyWith(p_predictBlobs.name() + ": true", [this] { return p_predictBlobs.value(); }));
}

LandmarkPredictionAlgorithm::~LandmarkPredictionAlgorithm() = default;

bool LandmarkPredictionAlgorithm::createCompatible(const DataList& data, Algorithm** created)
{
    const std::vector<SharedImageSet*> sets = data.getImages();
    if (sets.size() != 1 || sets[0]->size() != 1)
        return false;
    if (created)
        *created = new LandmarkPredictionAlgorithm(sets[0]);
    return true;
}

bool LandmarkPredictionAlgorithm::configure(const Properties* properties)
{
    if (!properties)
        return false;
    const bool ok = Algorithm::configure(properties);
    if (!properties->paramOr<bool>(p_predictBlobs.name(), true))
    {
        p_showRegressedBlobs.setValue(false);
        p_modelType.setValue(HEATMAP_REGR);
    }
    return ok;
}

void LandmarkPredictionAlgorithm::configuration(Properties* properties) const
{
    if (!properties)
        return;
    Algorithm::configuration(properties);
    const KeypointExtractionAlgorithm& k = *m_keypointExtraction;
    if (!p_predictBlobs.value())
        for (const auto* p : {&p_predictionConfigFile.name(), &p_showRegressedBlobs.name(), &p_modelType.name()})
            properties->removeParam(*p);
    const std::string clusterKeys[] = {k.p_minClusterDistance.name(), k.p_minClusterWeight.name(),
                                       k.p_maxInternalClusters.name()};
    if (p_modelType.value() == VOTING_SCHEME)
    {
        // Votes are counted into one blob per landmark: the cluster search has nothing to do.
        const std::string& mode = k.p_extractionMode.name();
        properties->removeParam(mode);
        properties->setParam(mode, static_cast<int>(k.p_extractionMode.value()));
        properties->setParamType(mode, PropertiesDetail::Enumeration);
        properties->setParamAttributes(mode, "values:'Max, Mean'");
        for (const std::string& key : clusterKeys)
            properties->removeParam(key);
    }
    if (k.p_extractionMode.value() != KeypointExtractionAlgorithm::LocalMax)
        for (const std::string& key : clusterKeys)
            properties->removeParam(key);
    if (!k.p_runSmoothing.value())
        properties->removeParam(k.p_smoothingHalfKernel.name());
}

std::unique_ptr<SharedImageSet> LandmarkPredictionAlgorithm::runModel(const SharedImageSet* input)
{
    std::unique_ptr<MachineLearningModel> model = MachineLearningModel::create(p_predictionConfigFile.value(),
                                                                               PredictionOutput::Image);
    if (!model || !input)
        return nullptr;
    model->setProgress(progress());
    std::unique_ptr<SharedImageSet> predicted = model->predict(*input);
    if (!predicted || predicted->empty())
    {
        Log::write(Log::Error, kLandmarkCategory, "{} model produced no valid output.",
                   stringifyModelType(p_modelType.value()));
        return nullptr;
    }
    m_labelNames.clear();
    const auto& names = model->config().labelNames();
    if (names.size() == 1)
        m_labelNames = names.begin()->second;
    else if (names.size() > 1)
        Log::write(Log::Error, kLandmarkCategory, "LabelNames must only contain one entry");
    return predicted;
}

void LandmarkPredictionAlgorithm::compute()
{
    setStatus(Error);
    if (!m_input)
    {
        Log::write(Log::Error, kLandmarkCategory, "No valid input image provided.");
        setStatus(IncompleteInput);
        return;
    }
    if (p_predictBlobs.value())
    {
        std::unique_ptr<SharedImageSet> predicted = runModel(m_input);
        // Another model type keeps the blob images of the run before; without them there is nothing to extract.
        const ModelType type = p_modelType.value();
        if (!predicted || (type != HEATMAP_REGR && type != VOTING_SCHEME && !m_blobs))
        {
            Log::write(Log::Error, kLandmarkCategory, "Could not compute blobs");
            return;
        }
        if (type == HEATMAP_REGR)
            m_blobs = std::move(predicted);
        else if (type == VOTING_SCHEME)
            m_blobs = aggregateVotesIntoBlobs(*predicted->get(-1));
    }
    else
        m_blobs = m_input->clone();

    const int frames = m_input->size();
    m_pointClouds.resize(std::size_t(std::max(0, frames)));
    for (int i = 0; i < frames; ++i)
    {
        auto& clouds = m_pointClouds[std::size_t(i)];
        // Frames beyond the blob images (a model that gave fewer, or the one blob image of votes) find nothing.
        const SharedImage* blobs = m_blobs->get(i);
        if (!blobs)
        {
            clouds.clear();
            continue;
        }
        const KeypointExtractionAlgorithm::Points points = m_keypointExtraction->extractKeypoints(*blobs);
        clouds.resize(points.size());
        for (std::size_t j = 0; j < points.size(); ++j)
        {
            const std::string name = (j < m_labelNames.size() ? m_labelNames[j] : std::string("Landmark")) + " " +
                                     std::to_string(j);
            Log::write(Log::Info, kLandmarkCategory, "Found {} instances of {}", points[j].size(), name);
            clouds[j] = std::make_unique<PointCloud>(points[j], 0, 0, name);
        }
    }
    signalOutputChanged.emitSignal();
    setStatus(Success);
}

OwningDataList LandmarkPredictionAlgorithm::takeOutput()
{
    OwningDataList list;
    if (m_blobs && p_showRegressedBlobs.value())
        list.add(std::unique_ptr<Data>(m_blobs.release()));
    if (m_pointClouds.size() == 1)
        for (const auto& cloud : m_pointClouds.front())
            if (cloud)
                list.add(std::make_unique<PointCloud>(*cloud));
    return list;
}

std::unique_ptr<SharedImageSet> LandmarkPredictionAlgorithm::aggregateVotesIntoBlobs(const SharedImage& votes) const
{
    const ImageDescriptor& d = votes.descriptor();
    const int L = d.channels() / 3;
    auto set = std::make_unique<SharedImageSet>();
    // An image has at least one channel: no landmark, no image.
    if (L <= 0)
        return set;
    std::shared_ptr<TypedImage<float>> counts = TypedImage<float>::zeros(ImageDescriptor(PixelTypes::FLOAT, d.width(),
                                                                                         d.height(), d.slices(), L));
    if (const MemImage* mem = const_cast<SharedImage&>(votes).mem())
        Utils::dispatchPixelType(
            mem->type(),
            [&](auto tag) {
                using T = typename decltype(tag)::type;
                const T* data = static_cast<const T*>(mem->data());
                // Element indices of the counts as 32-bit numbers where they fit.
                if (counts->descriptor().numElements() < std::size_t(std::numeric_limits<std::int32_t>::max()))
                    countVotes<std::int32_t>(data, mem->descriptor(), L, counts->pointer());
                else
                    countVotes<std::int64_t>(data, mem->descriptor(), L, counts->pointer());
            },
            [] {});
    auto image = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(counts));
    image->setSpacing(d.spacing(), d.isMetric());
    image->setMatrix(votes.matrix());
    set->add(image);
    return set;
}

} // namespace Ravelith::ML
