/*
 * Builds a synthetic training pair, an intensity image and the label of its object, from one input
 * image. compute draws a ball, bends it at random, keeps the largest piece and frames it to the
 * output size as the label. It then blends two random patches of the input across that shape, with
 * random contrast, noise and edge terms. The helpers in BoxSegmentationSteps draw from engines
 * shared by the whole process, so compute holds drawLock while it works. The finished pair waits
 * in two members until takeOutput moves both out together.
 */
#include <RavelithML/apps/GenerateBoxSegmentationTrainingDataAlgorithm.h>
#include <RavelithML/apps/GenerateBoxSegmentationTrainingDataSteps.h>

#include <Ravelith/Algorithm/AlgorithmUtils.h>
#include <Ravelith/Algorithm/BakeDeformationAlgorithm.h>
#include <Ravelith/Algorithm/ConnectedComponentsAlgorithm.h>
#include <Ravelith/Algorithm/DistanceTransformAlgorithm.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Random.h>
#include <Ravelith/GL/Sampler.h>
#include <Ravelith/Image/Deformation.h>
#include <Ravelith/Image/Filters.h>
#include <Ravelith/Image/ImageProcessing.h>
#include <Ravelith/Image/PixelType.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

namespace Ravelith::ML {

namespace BoxSegmentationSteps {

namespace {

constexpr const char* kCategory = "ML.GenerateBoxSegmentationTrainingDataAlgorithm";

/// The two engines of the generator, created on first use and kept until the process ends.
Random::Generator& uniformSource()
{
    static Random::Generator generator;
    return generator;
}

// Normal draws have an engine of their own: the noise takes one per voxel, and this way the output
// size does not shift the sequence that rand() delivers.
Random::Generator& normalSource()
{
    static Random::Generator generator;
    return generator;
}

/// A new set holding the memory image with spacing 1.
std::unique_ptr<SharedImageSet> unitSpacedSet(std::unique_ptr<MemImage> image)
{
    auto shared = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(image)));
    shared->setSpacing(Eigen::Vector3d::Ones());
    return std::make_unique<SharedImageSet>(std::move(shared));
}

// The set's memory image must hold float pixels. The pointer is borrowed and is valid only while
// the set keeps that image.
float* floats(SharedImageSet& set)
{
    return TypedImage<float>::cast(set.mem())->pointer();
}

} // namespace

// One lock for the whole process, since the engines are shared by all instances. A std::mutex is
// not recursive: code that holds it must not call compute on the same thread.
std::mutex& drawLock()
{
    static std::mutex lock;
    return lock;
}

// Inside this namespace the name hides the C library's rand(). It takes no lock itself; the caller
// must hold drawLock, as compute does.
double rand()
{
    return uniformSource().getUniformReal(0.0, 1.0);
}

double randn()
{
    return normalSource().getNormal(0.0, 1.0);
}

int drawDivisions(int deformationDivisions)
{
    // The cast truncates, so the given number is an exclusive upper limit once it is above 2. With
    // 6, a draw of 0.1 gives int(0.4) + 2 = 2 and a draw of 0.99 gives int(3.96) + 2 = 5. With 2
    // the result is 2 whatever the draw.
    return static_cast<int>(rand() * (deformationDivisions - 2)) + 2;
}

std::pair<Eigen::Vector3i, Eigen::Vector3i> drawPadding(int dimension, int marginRange)
{
    // Margins come from the global generator, so they neither use up nor depend on the sequence
    // behind rand().
    Random::Generator& global = Random::globalGenerator();
    Eigen::Vector3i lower = Eigen::Vector3i::Zero(), upper = Eigen::Vector3i::Zero();
    for (int k = 0; k < std::min(dimension, 3); ++k)
    {
        // Each side gets at least one voxel, and the two sides are drawn independently, which
        // moves the blob off centre. With a range of 10, a draw of 0 gives 1 and a draw of 0.95
        // gives int(10.5) = 10. Axes beyond the dimension keep a margin of 0.
        lower[k] = static_cast<int>(global.getUniformReal(0.0, 1.0) * marginRange + 1);
        upper[k] = static_cast<int>(global.getUniformReal(0.0, 1.0) * marginRange + 1);
    }
    return {lower, upper};
}

bool drawInversion(double probability)
{
    // The comparison is strict, so a probability of 0 never inverts, not even on a draw of 0.
    return rand() < probability;
}

std::unique_ptr<TypedImage<float>> blobCanvas(const Eigen::Vector3i& size)
{
    auto canvas = TypedImage<float>::create(ImageDescriptor(PixelTypes::FLOAT, size, 1));
    float* voxels = canvas->pointer();
    const Eigen::Vector3i c = size / 2;
    // The radius follows the x size alone: 128 voxels give 38.4. A canvas much shorter along y or
    // z therefore cuts the ball off at its border.
    const double radius = size.x() * 0.6 * 0.5;
    const std::int64_t row = size.x(), plane = row * size.y();
#pragma omp parallel for schedule(static)
    for (int z = 0; z < size.z(); ++z)
        for (int y = 0; y < size.y(); ++y)
            for (int x = 0; x < size.x(); ++x)
            {
                // 64-bit offsets keep the sum of squares from overflowing. For a planar canvas of
                // one slice, dz is 0 throughout and the ball becomes a disc.
                const std::int64_t dx = x - c.x(), dy = y - c.y(), dz = z - c.z();
                const std::int64_t d = dx * dx + dy * dy + dz * dz;
                // Truncating the distance widens the ball to the next whole voxel: with a radius
                // of 38.4, a voxel at distance 38.9 counts as 38 and is inside, while one at 39 is
                // outside.
                voxels[z * plane + y * row + x] = radius >= std::trunc(std::sqrt(double(d))) ? 1.0f : 0.0f;
            }
    return canvas;
}

std::unique_ptr<SharedImageSet> deformImage(SharedImageSet& set, int divisions, double strength)
{
    SharedImage* image = set.get();
    if (!image)
        return nullptr;
    const bool volume = image->descriptor().dimension() == 3;
    auto deformation = std::make_shared<FreeFormDeformation>(image);
    // A planar image gets no subdivision along z, and the loop below leaves its z displacement at
    // zero, so the shape bends only within its plane.
    deformation->setSubdivisions(Eigen::Vector3i(divisions, divisions, volume ? divisions : 0), true);
    const Eigen::Vector3i grid = deformation->gridSize();
    const float scale = static_cast<float>(strength);
    // Displacements are centred on zero: a strength of 20 spreads them from -10 to 10. The loops
    // stay serial because each call advances the shared engine, and the order z, y, x decides
    // which draw goes to which component.
    auto draw = [scale] { return (static_cast<float>(rand()) - 0.5f) * scale; };
    for (int z = 0; z < grid.z(); ++z)
        for (int y = 0; y < grid.y(); ++y)
            for (int x = 0; x < grid.x(); ++x)
            {
                Eigen::Vector3f displacement = Eigen::Vector3f::Zero();
                if (volume)
                    displacement.z() = draw();
                displacement.y() = draw();
                displacement.x() = draw();
                deformation->setDisplacement({x, y, z}, displacement);
            }
    // The deformation is attached to the caller's image, so the set passed in is changed; the
    // baked result comes back as a separate set.
    image->setDeformation(deformation);

    BakeDeformationAlgorithm bake(&set);
    bake.setAdjustSize(false);
    bake.setNearestInterpolation(false);
    // Samples beyond the canvas repeat its border voxels instead of wrapping round, so a shape
    // pushed over one side does not reappear on the opposite one.
    bake.setSamplerWrapping(GL::Sampler::ClampToEdge);
    bake.compute();
    return bake.takeOutput().extractFirstImage();
}

namespace {

/// The box (lowest and highest corner) of the voxels above 0.5 in any channel; none when there is no such voxel.
std::optional<std::pair<Eigen::Vector3i, Eigen::Vector3i>> boxAboveHalf(const MemImage& mem)
{
    const ImageDescriptor& d = mem.descriptor();
    const Eigen::Vector3i n = d.dimensions();
    const auto realValues = ImageProcessing::createFloat(mem, ImageProcessing::RealValues);
    const float* v = realValues->pointer();
    const int channels = d.channels();

    // Start values outside any image: the first voxel found replaces them all. The reductions give
    // each thread its own copies and merge them, so x1 is still -1 afterwards only if no voxel
    // passed.
    int x0 = std::numeric_limits<int>::max(), y0 = x0, z0 = x0, x1 = -1, y1 = -1, z1 = -1;
#pragma omp parallel for schedule(static) reduction(min : x0, y0, z0) reduction(max : x1, y1, z1)
    for (int z = 0; z < n.z(); ++z)
        for (int y = 0; y < n.y(); ++y)
            for (int x = 0; x < n.x(); ++x)
            {
                // Channels lie next to each other, so the voxel index is scaled by their number.
                // Casting z first makes the whole product 64-bit; a large volume would overflow an
                // int.
                const std::int64_t first = ((std::int64_t(z) * n.y() + y) * n.x() + x) * channels;
                bool inside = false;
                for (int c = 0; c < channels; ++c)
                    inside = inside || v[first + c] > 0.5f;
                if (!inside)
                    continue;
                x0 = std::min(x0, x), y0 = std::min(y0, y), z0 = std::min(z0, z);
                x1 = std::max(x1, x), y1 = std::max(y1, y), z1 = std::max(z1, z);
            }
    if (x1 < 0)
        return std::nullopt;
    return std::make_pair(Eigen::Vector3i(x0, y0, z0), Eigen::Vector3i(x1, y1, z1));
}

} // namespace

// Crops tightly to the blob, stretches the crop to the output size, adds random margins and
// resamples to the output size again. Each axis is scaled on its own, so the blob's proportions
// are not kept. The image is updated only at the end: whenever this returns false it is unchanged.
bool recropImage(SharedImage& image, const Eigen::Vector3i& outputDimensions, int marginRange)
{
    const MemImage* mem = image.mem();
    if (!mem)
        return false;
    const ImageDescriptor& d = image.descriptor();
    const auto box = boxAboveHalf(*mem);
    if (!box)
        return false;

    const Eigen::Vector3i& offset = box->first;
    // Both corners belong to the box, hence the added one: voxels 10 to 20 make an extent of 11.
    const Eigen::Vector3i extent = box->second - offset + Eigen::Vector3i::Ones();
    auto cropped = ImageProcessing::createCropped(*mem, extent, offset);
    if (!cropped)
        return false;
    auto framed = ImageProcessing::createResampledToDimensions(*cropped, outputDimensions, false, 1,
                                                               InterpolationMode::Linear);
    if (!framed)
        return false;
    const auto [lower, upper] = drawPadding(d.dimension(), marginRange);
    auto padded = ImageProcessing::createPadded(*framed, PaddingMode::Clamp, lower, upper, true);
    if (!padded)
        return false;
    // The second resampling takes the margins back into the fixed size. For an output of 64 with
    // margins 4 and 8, the padded axis has 76 voxels and the former frame shrinks to 64 * 64 / 76,
    // about 54.
    auto result = ImageProcessing::createResampledToDimensions(*padded, outputDimensions, false, 1,
                                                               InterpolationMode::Linear);
    // Margins wide enough shrink the blob below half a voxel: a frame without it is no training label.
    if (!result || !boxAboveHalf(*result))
        return false;
    image.update(std::shared_ptr<MemImage>(std::move(result)));
    image.setSpacing(Eigen::Vector3d::Ones());
    return true;
}

} // namespace BoxSegmentationSteps

GenerateBoxSegmentationTrainingDataAlgorithm::GenerateBoxSegmentationTrainingDataAlgorithm(SharedImageSet& input)
    : m_input(input)
{
    // Runs after m_input is bound, because the planar rule it applies reads the input. The set is
    // held by reference and must outlive the algorithm.
    configureDefaults();
}

GenerateBoxSegmentationTrainingDataAlgorithm::~GenerateBoxSegmentationTrainingDataAlgorithm() = default;

bool GenerateBoxSegmentationTrainingDataAlgorithm::createCompatible(const DataList& data, Algorithm** created)
{
    // Both counts are needed: an image selected together with data of another kind gives one image
    // but two entries, and is refused.
    const std::vector<SharedImageSet*> images = data.getImages();
    if (data.size() != 1 || images.size() != 1)
        return false;
    if (created)
        *created = new GenerateBoxSegmentationTrainingDataAlgorithm(*images.front());
    return true;
}

// Forces an output depth of 1 when the input has a single slice and more than one row. An empty
// set, a volume or a single row leaves the dimensions as they are.
void GenerateBoxSegmentationTrainingDataAlgorithm::applyPlanarRule()
{
    const SharedImage* current = m_input.get();
    if (!current || current->descriptor().slices() > 1 || current->descriptor().height() <= 1)
        return;
    Eigen::Vector3i dimensions = p_outputDimensions.value();
    dimensions.z() = 1;
    p_outputDimensions = dimensions;
}

bool GenerateBoxSegmentationTrainingDataAlgorithm::configure(const Properties* properties)
{
    if (!properties)
        return false;
    bool ok = p_regressionLabels.configure(properties);
    // The call stands left of && so that it runs even after an earlier parameter failed; otherwise
    // one bad value would keep the rest from being read. The planar rule has to follow this line,
    // or a depth given in the properties would override it.
    ok = p_outputDimensions.configure(properties) && ok;
    applyPlanarRule();
    for (ParameterBase* parameter : std::initializer_list<ParameterBase*>{
             &p_deformationDivisions, &p_deformationStrength, &p_pixelMarginRange, &p_fgInversionProbability,
             &p_fgContrastRange, &p_addLaplacian})
        ok = parameter->configure(properties) && ok;
    return ok;
}

void GenerateBoxSegmentationTrainingDataAlgorithm::configuration(Properties* properties) const
{
    if (!properties)
        return;
    Algorithm::configuration(properties);
    properties->setParamAttributes("regressionLabels", "label:'Regression Labels'");
    properties->setParamAttributes("outputDimensions", "label:'Output Dimensions'");
    properties->setParamAttributes("deformationDivisions", "label:'Shape Deformation Divisions'");
    properties->setParamAttributes("deformationStrength", "label:'Shape Deformation Strength'");
    properties->setParamAttributes("pixelMarginRange", "label:'Margin Range', suffix:' pixels'");
    properties->setParamAttributes("fgInversionProbability", "label:'Contrast Inversion Probability'");
    properties->setParamAttributes("fgContrastRange", "label:'Contrast Range'");
    properties->setParamAttributes("addLaplacian", "label:'Add Laplacian'");
}

void GenerateBoxSegmentationTrainingDataAlgorithm::configureDefaults()
{
    Algorithm::configureDefaults();
    applyPlanarRule();
}

void GenerateBoxSegmentationTrainingDataAlgorithm::compute()
{
    namespace Steps = BoxSegmentationSteps;
    // The engines and the global generator are not thread-safe: one compute at a time, whatever the instance.
    std::unique_lock<std::mutex> lock(Steps::drawLock());
    setStatus(Error);

    // 2-3: the input, its dimension and size.
    const SharedImage* current = m_input.get();
    if (!current || !current->hasMem())
    {
        Log::write(Log::Error, Steps::kCategory, "The input set holds no image to generate training data from.");
        return;
    }
    const ImageDescriptor& inDescriptor = current->descriptor();
    const int D = inDescriptor.dimension();
    if (D < 2 || inDescriptor.channels() != 1)
    {
        Log::write(Log::Error, Steps::kCategory,
                   "Training data are generated from 2-D or 3-D images of one channel, not from an image of {} "
                   "dimension(s) and {} channel(s).",
                   D, inDescriptor.channels());
        return;
    }
    const Eigen::Vector3i out = p_outputDimensions.value();
    if ((out.array() < 1).any())
    {
        Log::write(Log::Error, Steps::kCategory, "The output dimensions {} x {} x {} are not positive.", out.x(), out.y(),
                   out.z());
        return;
    }
    const std::unique_ptr<SharedImage> work = current->clone();
    const Eigen::Vector3i W = inDescriptor.dimensions();

    // 3-4: the blob canvas, twice the output size along the image's axes.
    Eigen::Vector3i canvasSize = out;
    for (int k = 0; k < D; ++k)
        canvasSize[k] *= 2;
    auto blob = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(Steps::blobCanvas(canvasSize)));

    // 5-7: the deformed blob.
    const int n = Steps::drawDivisions(p_deformationDivisions);
    std::unique_ptr<SharedImageSet> deformed = Steps::deformImage(*blob, n, p_deformationStrength);
    if (!deformed || deformed->empty())
    {
        Log::write(Log::Error, Steps::kCategory, "The blob could not be deformed.");
        return;
    }
    deformed->setModality(Data::LABEL);
    deformed->setMatrix(Eigen::Matrix4d::Identity());

    // 8: its largest component, as an 8-bit label.
    Properties componentSettings;
    componentSettings.setParam("Number of Components", 1);
    componentSettings.setParam("Threshold", 0.5);
    componentSettings.setParam("16 bit precision", 0);
    std::optional<OwningDataList> components =
        AlgorithmUtils::execute<ConnectedComponentsAlgorithm>(DataList{deformed.get()}, componentSettings);
    if (!components || components->size() != 1)
        return;
    std::unique_ptr<SharedImageSet> label = components->extractFirstImage();
    if (!label || label->empty())
        return;

    // 9: the blob re-framed with random margins.
    if (!Steps::recropImage(*label->get(), out, p_pixelMarginRange))
    {
        Log::write(Log::Error, Steps::kCategory,
                   "The deformed blob holds no voxel above 0.5 (or the margins leave none); no training pair was "
                   "generated.");
        return;
    }

    // 10-11: the blending weight and the edge term.
    const auto M0 = ImageProcessing::createFloat(*label->mem(), ImageProcessing::KeepValues);
    // recropImage has brought the label to the size of out, which is why the filters below can
    // take their extents from it. M is the label with softened borders and later blends the two
    // textures gradually; M0 stays sharp for the Laplacian.
    const auto M = TypedImage<float>::create(M0->descriptor());
    if (D == 3)
        Filters::boxFilter3d(M0->pointer(), M->pointer(), out.x(), out.y(), out.z(), 5);
    else
        Filters::boxFilter2d(M0->pointer(), M->pointer(), out.x(), out.y(), 5);
    std::unique_ptr<TypedImage<float>> laplacian;
    if (p_addLaplacian)
    {
        // The Laplacian vanishes where the label is constant, so this term acts only near the
        // blob's border.
        laplacian = TypedImage<float>::create(ImageDescriptor(PixelTypes::FLOAT, out, 1));
        if (D == 3)
            Filters::laplacianFilter3d(M0->pointer(), laplacian->pointer(), out.x(), out.y(), out.z(), 3);
        else
            Filters::laplacianFilter2d(M0->pointer(), laplacian->pointer(), out.x(), out.y(), 3);
    }

    // 12-14: two patches of one random extent (at least one voxel) at two random places.
    Eigen::Vector3i extent = Eigen::Vector3i::Ones();
    // Drawn once, outside the lambda, so that both patches are magnified alike. On an axis of 205
    // voxels a draw of 0.5 gives int(0.3 * 205) = 61; on an axis of one voxel the product
    // truncates to 0 and the maximum restores 1.
    for (int k = 0; k < D; ++k)
        extent[k] = std::max(1, static_cast<int>((0.5 * Steps::rand() + 0.05) * W[k]));
    // Intensities are normalised over the whole input before cutting, so both patches share one
    // scale rather than each being stretched to its own range.
    const auto normalized = ImageProcessing::createFloat(*work->mem(), ImageProcessing::UnitRange);
    auto patch = [&]() -> std::unique_ptr<SharedImageSet> {
        Eigen::Vector3i offset = Eigen::Vector3i::Zero();
        for (int k = 0; k < D; ++k)
            offset[k] = static_cast<int>((W[k] - extent[k]) * Steps::rand());
        // The patch fits by construction: with 205 voxels and an extent of 61 the offset stays
        // below 144, so it ends within the axis.
        auto cropped = ImageProcessing::createCropped(*normalized, extent, offset);
        auto resampled = cropped ? ImageProcessing::createResampledToDimensions(*cropped, out, false, 1,
                                                                                InterpolationMode::Linear)
                                 : nullptr;
        return resampled ? Steps::unitSpacedSet(std::move(resampled)) : nullptr;
    };
    const std::unique_ptr<SharedImageSet> A = patch();
    const std::unique_ptr<SharedImageSet> B = patch();
    if (!A || !B)
    {
        Log::write(Log::Error, Steps::kCategory, "The background patches could not be cut from the input.");
        return;
    }

    // 15-16: patch B, maybe inverted, is the foreground texture; the output starts as a copy of it.
    if (Steps::drawInversion(p_fgInversionProbability))
        ImageProcessing::computeInverted(*B->mem(), true);
    // Step 18 overwrites each voxel, so this copy matters for its float buffer of the output size,
    // not for its intensities.
    auto output = std::make_unique<SharedImageSet>(std::shared_ptr<SharedImage>(B->get()->clone()));

    // 17: the mixing draws and the smoothed noise.
    const double contrast = (Steps::rand() - 0.5) * p_fgContrastRange + 1;
    // r1 is a flat foreground level and r2 its share against the texture of B; r3 and r4 do the
    // same for the background. r4 stays at or below 0.5, so the texture of A keeps at least half
    // the weight. f, s1 and s2 are drawn even without a Laplacian, which keeps the draw sequence
    // the same for both settings.
    const double r1 = Steps::rand();
    const double r2 = Steps::rand();
    const double r3 = Steps::rand();
    const double r4 = 0.5 * Steps::rand();
    const double f = Steps::rand() > 0.5 ? 1.0 : 0.0;
    const double s1 = 2 * Steps::rand() - 1;
    const double s2 = 2 * Steps::rand() - 1;
    // One noise level for the whole pair. It may be negative, which changes nothing in
    // distribution because the normal draws it scales are symmetric about zero.
    const double sigma = 0.1 * Steps::randn();
    const auto noise = TypedImage<float>::create(M->descriptor());
    const std::int64_t voxels = static_cast<std::int64_t>(M->descriptor().numElements());
    float* N = noise->pointer();
    for (std::int64_t i = 0; i < voxels; ++i)
        N[i] = static_cast<float>(sigma) * static_cast<float>(Steps::randn());
    if (noise->descriptor().slices() > 1)
        Filters::gaussFilter3d(N, N, out.x(), out.y(), out.z(), 1, 3, 3.0);
    else
        Filters::gaussFilter2d(N, N, out.x(), out.y(), 1, 3, 3.0);

    // 18: the composite, slice by slice.
    const float* a = Steps::floats(*A);
    const float* b = Steps::floats(*B);
    const float* m = M->pointer();
    const float* lap = laplacian ? laplacian->pointer() : nullptr;
    float* o = Steps::floats(*output);
    const std::int64_t plane = std::int64_t(out.x()) * out.y();
#pragma omp parallel for schedule(static)
    for (int z = 0; z < out.z(); ++z)
        for (std::int64_t i = z * plane; i < (z + 1) * plane; ++i)
        {
            const double foreground = (double(N[i]) + r1) * r2 + double(b[i]) * contrast * (1 - r2);
            const double background = double(a[i]) * (1 - r4) + r3 * r4;
            // With N = 0, r1 = 0.8, r2 = 0.25, b = 0.6 and contrast 1.2 the foreground is 0.2 +
            // 0.54 = 0.74. With a = 0.5, r3 = 0.9 and r4 = 0.2 the background is 0.4 + 0.18 =
            // 0.58. A weight of 0.25 mixes them to 0.185 + 0.435 = 0.62.
            const double v = foreground * m[i] + background * (1 - double(m[i]));
            float value = static_cast<float>(v);
            if (lap)
            {
                // The two sides of the border get separate random strengths. With f = 1, s1 = 0.5
                // and a Laplacian of 0.4 the value is scaled by 1.2; with f = 0 the factor is 1
                // and the edge term drops out.
                const double t = lap[i] > 0 ? s1 : s2;
                value *= static_cast<float>(1 + f * t * lap[i]);
            }
            o[i] = value;
        }

    // 19: the whole image inverted half of the time.
    if (Steps::rand() < 0.5)
        ImageProcessing::computeInverted(*output->mem(), true);

    // 20: a regression target: the distance to the blob's border, mapped onto [0, 1].
    if (p_regressionLabels)
    {
        Properties distanceSettings;
        distanceSettings.setParam("innerDistance", 1);
        std::optional<OwningDataList> distances =
            AlgorithmUtils::execute<DistanceTransformAlgorithm>(DataList{label.get()}, distanceSettings);
        std::unique_ptr<SharedImageSet> map = distances ? distances->extractFirstImage() : nullptr;
        if (map && !map->empty())
        {
            // This assignment destroys the 8-bit label, so it has to come after the transform has
            // read it. The modality changes too, since the values are now continuous rather than
            // classes.
            label = std::move(map);
            label->setModality(Data::NA);
            SharedImage* image = label->get();
            image->update(std::shared_ptr<MemImage>(
                ImageProcessing::createFloat(*image->mem(), ImageProcessing::UnitRange)));
        }
    }

    // 21: the new pair replaces the old one as a whole.
    m_outputImage = std::move(output);
    // Until this point the members still hold the pair of an earlier run, so a failed compute
    // leaves that pair available to takeOutput.
    m_outputLabel = std::move(label);
    setStatus(Success);
    lock.unlock(); // listeners may start another compute
    signalOutputChanged.emitSignal();
}

OwningDataList GenerateBoxSegmentationTrainingDataAlgorithm::takeOutput()
{
    OwningDataList list;
    if (!m_outputImage || !m_outputLabel)
        return list;
    // The image goes first and the label second, and callers tell them apart by this order.
    // Releasing empties both members, so a second call without a new compute returns an empty
    // list.
    list.add(std::unique_ptr<Data>(m_outputImage.release()));
    list.add(std::unique_ptr<Data>(m_outputLabel.release()));
    return list;
}

} // namespace Ravelith::ML
