/*
 * Computes descriptor images with a neural network and offers this as an algorithm over one image
 * set. compute() resolves the selected model to a configuration path and builds a local model from
 * it, which pre-processes the whole set and then cuts, infers and rejoins one image at a time. The
 * cutting step stores the block layout in members that the joining step reads back, so the two
 * must alternate per image. The table of selectable models is shared by the whole process and
 * guarded by a mutex. Results wait in the algorithm until takeOutput() hands them over.
 */
#include <RavelithML/modelalgorithms/DISAFeaturesAlgorithm.h>

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/PropertiesYAML.h>
#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/imagemath/ImageExpressions.h>
#include <RavelithML/model/Engine.h>
#include <RavelithML/model/MachineLearningModel.h>
#include <RavelithML/operations/OperationsSequence.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/String.h>
#include <Ravelith/Core/Timer.h>
#include <Ravelith/Image/ImageProcessing.h>
#include <Ravelith/Image/Mask.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <Eigen/LU>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

namespace Ravelith {
namespace {

/// The intensity floor of CT images: min(max(x, -1024), 1e30) over every image of a set.
using FloorLeaf = ImageMath::Array<SharedImageSet>;
using FloorExpr = decltype(ImageMath::min(ImageMath::max(std::declval<const FloorLeaf&>(),
                                                         std::declval<const ImageMath::Scalar<int>&>()),
                                          std::declval<const ImageMath::Scalar<double>&>()));

} // namespace
} // namespace Ravelith

// The expression type must be the one that run() builds: an int scalar for the lower bound and a
// double scalar for the upper one. Changing either there calls for the same change in FloorExpr.
RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::FloorLeaf, Ravelith::FloorExpr);

namespace Ravelith {
namespace {

constexpr const char* kDisaCategory = "DISAFeaturesAlgorithm";

/// The preset table: (name, configuration path prefix) rows; the last row is the custom choice.
struct PresetTable
{
    // Guards `rows`; held for each read and insertion.
    std::mutex mutex;
    // The custom row must stay last: setCustomModel(), modelPath() and configuration() recognise
    // it by its position, not by its name.
    std::vector<std::pair<std::string, std::string>> rows{{"DISA-LC2", "DISA/Generic3D/model"}, {"Custom", ""}};
};

PresetTable& models()
{
    // A function-local static is built on first use, so models can be added even while other
    // static objects are still being initialised.
    static PresetTable table;
    return table;
}

std::vector<std::pair<std::string, std::string>> presetRows()
{
    PresetTable& table = models();
    std::lock_guard lock(table.mutex);
    // Returns a copy, so callers can walk the rows after the lock is released.
    return table.rows;
}

/// Every combination (lists[0][a], lists[1][b], lists[2][c]), a varying fastest, then b, then c.
std::vector<Eigen::Vector3i> cartesianProduct(const std::vector<std::vector<int>>& lists)
{
    std::vector<Eigen::Vector3i> result;
    // Three lists are required; an empty list among them also gives an empty result, since the
    // product is then empty.
    if (lists.size() < 3)
        return result;
    result.reserve(lists[0].size() * lists[1].size() * lists[2].size());
    // {0, 80}, {0, 80}, {0} gives (0,0,0), (80,0,0), (0,80,0), (80,80,0). Origins and destinations
    // are both built in this order, so index j means the same block in both.
    for (int c : lists[2])
        for (int b : lists[1])
            for (int a : lists[0])
                result.emplace_back(a, b, c);
    return result;
}

/// A network run block by block over every image of a set. Blocks overlap by twice the padding; only their
/// inner regions, which tile a grid slightly larger than the image, make the result, at the network's output
/// resolution and placed so that it stays aligned with the input in world space.
class DescriptorsModel : public ML::MachineLearningModel, public Configurable
{
public:
    /// Throws MLModelException when the configuration cannot be used; the blocks' settings come from its
    /// "Sampling" block.
    explicit DescriptorsModel(const std::string& path);

    /// One descriptor image per input image, or null (logged).
    std::unique_ptr<SharedImageSet> run(const SharedImageSet& input);
    /// The input as the network saw it in the last run (floored and pre-processed); null before.
    std::unique_ptr<SharedImageSet> takePreparedInput() { return std::move(m_preparedInput); }

    // Voxels on each side of a block that are fed to the network but dropped from its output, at
    // input resolution. splitBlocks() may replace the value, and recombine() then uses the
    // replacement.
    Parameter<int> p_padding{"padding", 0, 0, this};
    // Upper limit for a block's edge, paddings included. It gives way when even the smallest
    // possible block is larger.
    Parameter<int> p_maxPatchSize{"maxPatchSize", 128, 128, this};
    // Input voxels per output voxel along an axis.
    Parameter<int> p_downsampling{"downsampling", 1, 1, this};
    // Block edges grow in steps of this value; 0 or less means that the downsampling factor is
    // used instead.
    Parameter<int> p_dimensionDivisor{"DimensionDivisor", 0, 0, this};
    // Upper limit of blocks per engine call; the last call may hold fewer.
    Parameter<int> p_batchSize{"batchSize", 1, 1, this};
    Parameter<bool> p_inputMask{"inputMask", false, false, this};

private:
    /// The blocks of one prepared image in block order; lays them out for the image.
    std::unique_ptr<SharedImageSet> splitBlocks(const SharedImage& image);
    /// The network's prediction of every block, in block order, "batchSize" blocks per engine call.
    std::unique_ptr<SharedImageSet> modelInference(std::unique_ptr<SharedImageSet> blocks);
    /// The inner parts of the predictions joined into one image, placed on the input image.
    std::shared_ptr<SharedImage> recombine(const SharedImageSet& predictions, const SharedImage& input);

    std::unique_ptr<SharedImageSet> m_preparedInput;
    // Block starts on the grid of inner regions, before m_halfExcess is subtracted; not yet image
    // coordinates. Rewritten for each image.
    std::vector<Eigen::Vector3i> m_blockOrigins;
    // Where each block's inner part goes in the result, in output voxels; parallel to
    // m_blockOrigins.
    std::vector<Eigen::Vector3i> m_blockDestinations;
    Eigen::Vector3i m_resultExtent = Eigen::Vector3i::Zero();
    Eigen::Vector3i m_blockSize = Eigen::Vector3i::Zero();
    // How far the first block starts before the image's first voxel, per axis: half of what the
    // blocks cover beyond the image, rounded down.
    Eigen::Vector3i m_halfExcess = Eigen::Vector3i::Zero();
    // Set once per run from a single image of the set and applied to all of its images.
    bool m_twoDimensional = false;
};

DescriptorsModel::DescriptorsModel(const std::string& path)
    : ML::MachineLearningModel(path, ML::PredictionOutput::Unknown, false)
{
    const std::unique_ptr<Properties> tree = PropertiesYAML::createFromResourceOrFile(path);
    // Without a "Sampling" block the parameters keep their defaults: no padding, edges up to 128,
    // no downsampling, one block per engine call.
    const Properties* sampling = tree ? std::as_const(*tree).subProperties("Sampling") : nullptr;
    if (!sampling)
        return;
    Configurable::configure(sampling);
    // The model's own sampling settings may give the divisor per axis: the blocks take its first component.
    int divisor = 0;
    Eigen::Vector3i perAxis;
    // The vector is tried only when the value cannot be read as one int; "32 16 16" read as a
    // vector sets the divisor to 32.
    if (!sampling->param(p_dimensionDivisor.name(), divisor) && sampling->param(p_dimensionDivisor.name(), perAxis))
        p_dimensionDivisor.setValue(perAxis.x());
}

std::unique_ptr<SharedImageSet> DescriptorsModel::run(const SharedImageSet& input)
{
    Timer timer;
    if (input.empty())
    {
        Log::write(Log::Error, kDisaCategory, "The input holds no images.");
        return nullptr;
    }
    m_twoDimensional = input.get(-1)->descriptor().dimension() == 2;
    // The intensity floor below writes in place, so it needs a deep copy to leave the caller's
    // images unchanged.
    std::shared_ptr<SharedImageSet> copy = input.clone(SharedImageSet::DeepCopy);
    if (input.modality() == Data::CT)
    {
        FloorLeaf x(*copy);
        // A CT value of -3000 becomes -1024; ordinary values pass unchanged.
        x = ImageMath::min(ImageMath::max(x, ImageMath::Scalar<int>(-1024)), ImageMath::Scalar<double>(1e30));
    }
    const ML::OperationsSequence* preprocessing = preprocessingSequence();
    const std::shared_ptr<SharedImageSet> processed = preprocessing ? preprocessing->process(copy, ML::Phase::Always)
                                                                    : copy;
    if (!processed)
    {
        Log::write(Log::Error, kDisaCategory, "The pre-processing gave no images.");
        return nullptr;
    }
    // The member is later given away by takePreparedInput(), so it needs a set of its own rather
    // than a share in `processed`.
    m_preparedInput = processed->clone(SharedImageSet::ShallowCopy);
    // The loop below pairs prepared and input images by index, so fewer prepared images would
    // leave some input without a partner. Surplus ones are not run through the network.
    if (m_preparedInput->size() < input.size())
    {
        Log::write(Log::Error, kDisaCategory, "The pre-processing gave {} images for {} input images.",
                   m_preparedInput->size(), input.size());
        return nullptr;
    }
    m_preparedInput->get(-1)->syncMem();
    const double preprocessingTime = timer.getPassedMsAndReset();

    double splitting = 0, inference = 0, recombination = 0;
    auto result = std::make_unique<SharedImageSet>();
    // One failed image fails the whole run: the descriptors already computed are dropped with
    // `result`.
    for (int i = 0; i < input.size(); ++i)
    {
        std::unique_ptr<SharedImageSet> blocks = splitBlocks(*m_preparedInput->get(i));
        if (!blocks)
        {
            Log::write(Log::Error, kDisaCategory, "Splitting blocks failed.");
            return nullptr;
        }
        splitting += timer.getPassedMsAndReset();
        const std::unique_ptr<SharedImageSet> predictions = modelInference(std::move(blocks));
        if (!predictions)
        {
            Log::write(Log::Error, kDisaCategory, "Model inference failed.");
            return nullptr;
        }
        inference += timer.getPassedMsAndReset();
        // The placement comes from the original input image, while the pixels come from the
        // prepared one.
        std::shared_ptr<SharedImage> descriptors = recombine(*predictions, *input.get(i));
        if (!descriptors)
        {
            Log::write(Log::Error, kDisaCategory, "Recombining blocks failed.");
            return nullptr;
        }
        result->add(std::move(descriptors));
        recombination += timer.getPassedMsAndReset();
    }
    Log::write(Log::Debug, kDisaCategory,
               "Execution times: preprocessing = {: f}ms, splitting = {: f}ms, inference = {: f}ms, recombination = "
               "{: f}ms",
               preprocessingTime, splitting, inference, recombination);
    return result;
}

std::unique_ptr<SharedImageSet> DescriptorsModel::splitBlocks(const SharedImage& image)
{
    const int ds = p_downsampling.value();
    const int divisor = p_dimensionDivisor.value() > 0 ? p_dimensionDivisor.value() : ds;
    // Both values divide below, so zero must be refused here.
    if (ds < 1 || divisor < 1 || p_padding.value() < 0)
    {
        Log::write(Log::Error, kDisaCategory, "Invalid block settings: downsampling {}, divisor {}, padding {}.", ds,
                   divisor, p_padding.value());
        return nullptr;
    }
    // Block edges are divisor + 2 * padding plus further divisors, so they are multiples of the
    // divisor only if twice the padding is one. With divisor 16, padding 10 gives 20 and is
    // replaced by 8, which gives 16.
    if ((2 * std::int64_t(p_padding.value())) % divisor != 0)
    {
        Log::write(Log::Warning, kDisaCategory,
                   "Padding {} not compatible with DimensionDivisor {}, changing padding to {}", p_padding.value(),
                   divisor, divisor / 2);
        // Stored in the parameter, not in a local, because recombine() must cut off the same
        // padding.
        p_padding.setValue(divisor / 2);
    }
    const int p = p_padding.value();
    // Both paddings of a block, in 64 bits: a padding near the largest int makes blocks that are refused below.
    const std::int64_t paddings = 2 * std::int64_t(p);
    const ImageDescriptor& d = image.descriptor();
    if (d.channels() != 1)
    {
        Log::write(Log::Error, kDisaCategory, "Cannot split an image of {} channels into blocks.", d.channels());
        return nullptr;
    }

    std::vector<std::vector<int>> starts(3), destinations(3);
    Eigen::Vector3i excess;
    for (int a = 0; a < 3; ++a)
    {
        const std::int64_t dim = d.dimensions()[a];
        // The block size whose blocks cover the axis with the fewest voxels; the larger size among equals.
        std::int64_t block = divisor + paddings;
        // If the smallest block already exceeds the limit it is used all the same: padding 64 and
        // divisor 16 give edges of 144 despite a limit of 128.
        if (block <= p_maxPatchSize.value())
        {
            std::int64_t best = std::numeric_limits<std::int64_t>::max();
            for (std::int64_t s = block; s <= p_maxPatchSize.value(); s += divisor)
            {
                // `count` is the axis length divided by the inner size, rounded up. For 200
                // voxels, padding 16, divisor 16 and limit 128, edge 96 costs 4 * 96 = 384, 112
                // costs 3 * 112 = 336 and 128 costs 3 * 128 = 384, so 112 wins.
                const std::int64_t inner = s - paddings, count = (dim + inner - 1) / inner;
                if (count * s <= best)
                {
                    best = count * s;
                    block = s;
                }
            }
        }
        const std::int64_t inner = block - paddings, n = (dim + inner - 1) / inner, out = inner / ds;
        // Ensures that the narrowing casts below fit, and that each block yields at least one
        // output voxel: an inner size of 2 with downsampling 4 would yield none.
        if (block > std::numeric_limits<int>::max() || n * inner > std::numeric_limits<int>::max() || out < 1)
        {
            Log::write(Log::Error, kDisaCategory, "Blocks of {} voxels cannot be made for an image of {} voxels.",
                       block, dim);
            return nullptr;
        }
        // Continuing the example, three inner regions of 80 plus both paddings span 272 voxels, 72
        // more than the image's 200. With downsampling 4 the result is 3 * 20 = 60 voxels long.
        excess[a] = int(n * inner + paddings - dim);
        m_blockSize[a] = int(block);
        m_resultExtent[a] = int(out * n);
        for (std::int64_t k = 0; k < n; ++k)
        {
            starts[std::size_t(a)].push_back(int(k * inner));
            destinations[std::size_t(a)].push_back(int(k * out));
        }
    }
    m_blockDestinations = cartesianProduct(destinations);
    // A 2D image gets neither padding nor surplus slices along z; its blocks are one slice thick.
    if (m_twoDimensional)
    {
        excess.z() = 0;
        m_blockSize.z() = 1;
        m_resultExtent.z() = 1;
    }
    // Splitting the surplus centres the blocks on the image. In the example the starts 0, 80, 160
    // become -36, 44, 124.
    m_halfExcess = excess / 2;
    m_blockOrigins = cartesianProduct(starts);

    // The mask as a second channel: 1 where it holds the voxel, everywhere without one.
    const int channels = p_inputMask.value() ? 2 : 1;
    SharedImage& source = const_cast<SharedImage&>(image);
    std::unique_ptr<TypedImage<uint8_t>> mask;
    if (p_inputMask.value() && image.mask())
        mask = image.mask()->createMaskImage(*source.img());
    // A mask of another size cannot be indexed with the image's offsets. It is dropped, and the
    // second channel is then 1 everywhere.
    if (mask && mask->descriptor().dimensions() != d.dimensions())
        mask.reset();
    const std::uint8_t* maskData = mask ? mask->pointer() : nullptr;
    const int maskChannels = mask ? mask->descriptor().channels() : 1;

    const MemImage* mem = source.mem();
    if (!mem)
        return nullptr;
    auto blocks = std::make_unique<SharedImageSet>();
    const int W = d.width(), H = d.height(), D = d.slices();
    const Eigen::Vector3i size = m_blockSize;
    // The first function runs with the image's pixel type as T. If it does not run, `blocks` stays
    // empty and the count check below reports the type.
    Utils::dispatchPixelType(
        mem->type(),
        [&](auto tag) {
            using T = typename decltype(tag)::type;
            const T* values = static_cast<const T*>(mem->data());
            for (const Eigen::Vector3i& origin : m_blockOrigins)
            {
                auto block = TypedImage<float>::create(ImageDescriptor(PixelTypes::FLOAT, size.x(), size.y(), size.z(),
                                                                       channels));
                float* out = block->pointer();
                // Can be negative, as can the far end lie beyond the image; the clamps below
                // handle both.
                const Eigen::Vector3i start = origin - m_halfExcess;
            // Edge voxels repeat outside the image.
#pragma omp parallel for schedule(static)
                for (int z = 0; z < size.z(); ++z)
                {
                    // Held in 64 bits so that the voxel index computed from it does not overflow
                    // int in large volumes.
                    const std::int64_t iz = std::clamp(start.z() + z, 0, D - 1);
                    // Each slice computes its own write position, so the threads fill separate
                    // parts of the block.
                    float* q = out + std::int64_t(z) * size.y() * size.x() * channels;
                    for (int y = 0; y < size.y(); ++y)
                    {
                        const std::int64_t row = (iz * H + std::clamp(start.y() + y, 0, H - 1)) * W;
                        for (int x = 0; x < size.x(); ++x)
                        {
                            const std::int64_t at = row + std::clamp(start.x() + x, 0, W - 1);
                            *q++ = static_cast<float>(values[at]);
                            // The mask is read at the same clamped position, so voxels outside the
                            // image take the mask value of the edge. Only the first mask channel
                            // counts.
                            if (channels == 2)
                                *q++ = !maskData || maskData[at * maskChannels] != 0 ? 1.f : 0.f;
                        }
                    }
                }
                blocks->add(std::shared_ptr<MemImage>(std::move(block)));
            }
        },
        [] {});
    if (blocks->size() != int(m_blockOrigins.size()))
    {
        Log::write(Log::Error, kDisaCategory, "Cannot read an image of pixel type {}.", int(mem->type()));
        return nullptr;
    }
    return blocks;
}

std::unique_ptr<SharedImageSet> DescriptorsModel::modelInference(std::unique_ptr<SharedImageSet> blocks)
{
    if (p_batchSize.value() < 1)
    {
        Log::write(Log::Error, kDisaCategory, "Invalid batch size {}.", p_batchSize.value());
        return nullptr;
    }
    // The blocks leave the set, so that each is released once the network has seen it.
    std::vector<std::shared_ptr<SharedImage>> pending;
    for (int k = 0; k < blocks->size(); ++k)
        pending.push_back(blocks->getShared(k));
    // With the set gone, `pending` holds this function's only references to the blocks, and moving
    // them into a batch gives them up.
    blocks.reset();
    const int count = static_cast<int>(pending.size());
    // Limiting the chunk to the block count keeps `first + chunk` small even for a huge batch
    // size. Ten blocks with batch size 4 go out as 4, 4 and 2.
    const int chunk = std::min(p_batchSize.value(), count);
    auto predictions = std::make_unique<SharedImageSet>();
    // The blocks go to the engine one chunk after the other, all on its thread count.
    const ML::EngineThreadCountScope threads(engine());
    for (int first = 0; first < count; first += chunk)
    {
        auto batch = std::make_shared<SharedImageSet>();
        for (int k = first; k < std::min(first + chunk, count); ++k)
            batch->add(std::move(pending[std::size_t(k)]));
        ML::DataItem item;
        item.set("Input", std::move(batch));
        const ML::DataItem prediction = runEngine(item);
        const ML::Engine* network = engine();
        if (!network || network->p_outputFields.value().empty())
            return nullptr;
        const auto* element =
            dynamic_cast<const ML::SISBasedElement*>(prediction.get(network->p_outputFields->front()));
        if (!element || !element->sis())
            return nullptr;
        // Appending in call order keeps prediction k matched to block k, which recombine() relies
        // on.
        for (int k = 0; k < element->sis()->size(); ++k)
            predictions->add(element->sis()->getShared(k));
    }
    // A network that merges or drops images of a batch would shift the pairing of predictions and
    // destinations, so the count must match exactly.
    if (predictions->size() != count)
    {
        Log::write(Log::Error, kDisaCategory, "The model gave {} predictions for {} blocks.", predictions->size(),
                   count);
        return nullptr;
    }
    return predictions;
}

std::shared_ptr<SharedImage> DescriptorsModel::recombine(const SharedImageSet& predictions, const SharedImage& input)
{
    const int p = p_padding.value(), ds = p_downsampling.value();
    // One prediction decides pixel type and channel count of the whole result.
    const ImageDescriptor& first = predictions.get(-1)->descriptor();
    std::shared_ptr<MemImage> result = MemImage::create(ImageDescriptor(first.pixelType(), m_resultExtent.x(),
                                                                        m_resultExtent.y(), m_resultExtent.z(),
                                                                        first.channels()));
    // Padding and inner size are converted to output voxels: padding 16, edge 112 and downsampling
    // 4 give offset 4 and extent 20.
    Eigen::Vector3i offset = Eigen::Vector3i::Constant(p / ds);
    Eigen::Vector3i extent = (m_blockSize - Eigen::Vector3i::Constant(2 * p)) / ds;
    if (m_twoDimensional)
    {
        offset.z() = 0;
        extent.z() = 1;
    }
    for (int j = 0; j < predictions.size(); ++j)
    {
        const MemImage* mem = predictions.get(j)->mem();
        const TypedImage<float>* typed = TypedImage<float>::cast(mem);
        if (!typed)
        {
            Log::write(Log::Error, kDisaCategory, "Model output is not float");
            return nullptr;
        }
        // Samples just the first value of each prediction, not the whole block.
        if (std::isnan(typed->value(std::size_t(0))))
        {
            Log::write(Log::Error, kDisaCategory,
                       "Model output contains NaNs, if input does not contain NaN values this is likely a bug in your "
                       "GPU drivers or CUDA implementation.");
            return nullptr;
        }
        if (!ImageProcessing::copyPixelData(*mem, offset, *result, m_blockDestinations[std::size_t(j)], extent))
        {
            Log::write(Log::Error, kDisaCategory, "The prediction of block {} does not hold its inner part.", j);
            return nullptr;
        }
    }

    // The result's voxel v lies where the input's voxel (0, 0, 0) lies.
    auto image = std::make_shared<SharedImage>(result);
    // Spacing and rotation must be in place before pixelToWorld() is called on the new image
    // below, as the shift is measured with them.
    image->setSpacing(input.descriptor().spacing() * ds, input.descriptor().isMetric());
    Eigen::Matrix4d toWorld = input.matrixToWorld();
    image->setMatrixToWorld(toWorld);
    // The inner regions start m_halfExcess - padding voxels before the image. In the example that
    // is 36 - 16 = 20 input voxels, so v is 20 / 4 = 5 output voxels.
    Eigen::Vector3d v = (m_halfExcess - Eigen::Vector3i::Constant(p)).cast<double>() / ds;
    if (m_twoDimensional)
        v.z() = 0;
    // Moves the translation by the gap between the two world positions; rotation stays that of the
    // input.
    toWorld.block<3, 1>(0, 3) += input.pixelToWorld(Eigen::Vector3d::Zero()) - image->pixelToWorld(v);
    image->setMatrix(toWorld.inverse());
    return image;
}

} // namespace

DISAFeaturesAlgorithm::DISAFeaturesAlgorithm(const SharedImageSet& input) : m_input(input)
{
    std::vector<std::string> names;
    for (const auto& row : presetRows())
        names.push_back(row.first);
    p_model.setLabel("ML Model");
    p_model.setType(PropertiesDetail::Enumeration);
    // The choices are fixed here: models added later do not appear in this object's list.
    p_model.setAttribute("values", String::join(names, ","));
    p_modelPath.setLabel("Custom model path");
    p_modelPath.setAttribute("hidden", "true");
    p_modelPath.setType(PropertiesDetail::FilePath);
}

DISAFeaturesAlgorithm::~DISAFeaturesAlgorithm() = default;

bool DISAFeaturesAlgorithm::createCompatible(const DataList& data, Algorithm** created)
{
    // Accepts exactly one data item, which must be an image set. With a null `created` the call
    // only tests compatibility.
    SharedImageSet* images = data.size() == 1 ? data.getImage() : nullptr;
    if (!images)
        return false;
    if (created)
        *created = new DISAFeaturesAlgorithm(*images);
    return true;
}

void DISAFeaturesAlgorithm::addModel(const std::string& name, const std::string& path, bool front)
{
    PresetTable& table = models();
    // Inserting at end() - 1 turns {A, Custom} plus B into {A, B, Custom}; `front` puts B before
    // A. Front insertion shifts the index of each existing row.
    std::lock_guard lock(table.mutex);
    // Behind the presets, "Custom" stays the last row.
    const auto at = front ? table.rows.begin() : table.rows.end() - 1;
    table.rows.insert(at, {name, path});
}

void DISAFeaturesAlgorithm::setCustomModel(const std::string& path)
{
    p_model.setValue(static_cast<int>(presetRows().size()) - 1);
    p_modelPath.setValue(path);
}

std::string DISAFeaturesAlgorithm::modelPath() const
{
    const auto rows = presetRows();
    const unsigned index = static_cast<unsigned>(p_model.value());
    // The cast to unsigned turns a negative selection into a huge index, so it too falls through
    // to the custom path.
    if (index >= rows.size() - 1)
        return p_modelPath.value();
    const auto& [name, prefix] = rows[index];
    // Torch wins when both engines are registered: "DISA/Generic3D/model" becomes
    // "DISA/Generic3D/model-Torch.yaml".
    if (ML::Engine::isRegistered("torch", true, ML::EngineLanguage::Any))
        return prefix + "-Torch.yaml";
    if (ML::Engine::isRegistered("onnx", true, ML::EngineLanguage::Any))
        return prefix + "-ONNX.yaml";
    Log::write(Log::Error, kDisaCategory,
               "Preset model '{}' cannot be used since neither ONNX or Torch engine is available", name);
    // The empty path makes compute() stop with its Error status.
    return {};
}

void DISAFeaturesAlgorithm::configuration(Properties* properties) const
{
    if (!properties)
        return;
    Algorithm::configuration(properties);
    // Same test as in modelPath(), so the path field is shown exactly when its value would be
    // used.
    const bool custom = static_cast<unsigned>(p_model.value()) >= presetRows().size() - 1;
    properties->setParamAttributes(p_modelPath.name(), fmt::format("hidden:'{}'", custom ? "false" : "true"));
}

void DISAFeaturesAlgorithm::compute()
{
    // Set first, so that each early return and caught exception leaves the status at Error; only a
    // complete result changes it.
    setStatus(Error);
    const std::string path = modelPath();
    if (path.empty())
        return;
    try
    {
        DescriptorsModel model(path);
        m_descriptors = model.run(m_input);
        // Must follow run(), which fills the prepared input; it is moved out here because the
        // model ends with this block.
        m_preparedInput = model.takePreparedInput();
        if (m_descriptors && m_preparedInput)
            setStatus(Success);
        else
            Log::write(Log::Error, kDisaCategory, "Error in running model '{}'. ", path);
    }
    catch (const std::exception& e)
    {
        Log::write(Log::Error, kDisaCategory, "Error in running model '{}'. {}", path, e.what());
    }
}

// Descriptors come first, then the prepared input, each only if present. Ownership moves to the
// list, so a second call without a new compute() returns an empty one.
OwningDataList DISAFeaturesAlgorithm::takeOutput()
{
    OwningDataList list;
    if (m_descriptors)
        list.add(std::unique_ptr<Data>(m_descriptors.release()));
    if (m_preparedInput)
        list.add(std::unique_ptr<Data>(m_preparedInput.release()));
    return list;
}

} // namespace Ravelith
