/*
 * Draws new settings for the wrapped AddDegradedLabelAsChannelOperation from the item it is given.
 * randomizeOperation looks for one selected non-target image, then draws in a fixed order:
 * inversion, whether there are blobs, their count, their positions and the dilation. The results
 * go into the parameters of m_operation, which the constructor lists as randomized. The draws
 * share one random generator, so changing their order or number changes what a given seed yields.
 */
#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/random/RandomAddDegradedLabelAsChannelOperation.h>

#include <Ravelith/Image/Image.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace Ravelith::ML {

RandomAddDegradedLabelAsChannelOperation::RandomAddDegradedLabelAsChannelOperation(
    float blobRadius, float probabilityNoBlobs, float probabilityInvert, float meanNumBlobs, bool onlyPositive,
    const Eigen::Vector2d& dilationRange)
    : RandomOperation<AddDegradedLabelAsChannelOperation>(
          "RandomAddDegradedLabelAsChannelOperation",
          std::make_unique<AddDegradedLabelAsChannelOperation>(blobRadius, false, std::vector<Eigen::Vector3d>{}, false,
                                                               0.f),
          1.0)
    , p_probabilityNoBlobs("probability_no_blobs", 0.1f, this)
    , p_probabilityInvert("probability_invert", 0.2f, this)
    , p_meanNumBlobs("mean_num_blobs", 100.f, this)
    , p_dilationRange("dilation_range", Eigen::Vector2d(0, 0), this)
{
    p_probabilityNoBlobs.setFiniteOnly();
    p_probabilityInvert.setFiniteOnly();
    p_meanNumBlobs.setFiniteOnly();
    p_dilationRange.setFiniteOnly();
    // Handed to the inner operation here and not redrawn later, unlike the three parameters listed
    // as randomized below.
    m_operation->p_onlyPositive.setValue(onlyPositive);
    // These calls replace the defaults declared in the initializer list, so a default-constructed
    // object has an inversion probability of 0 and not 0.2.
    p_probabilityNoBlobs.setValue(probabilityNoBlobs);
    p_probabilityInvert.setValue(probabilityInvert);
    p_meanNumBlobs.setValue(meanNumBlobs);
    p_dilationRange.setValue(dilationRange);
    setDrawnFrom(p_dilationRange, m_operation->p_labelDilation);
    setRandomizedParameters({&m_operation->p_invert, &m_operation->p_blobCoordinates, &m_operation->p_labelDilation});
    // Configuring sets the probability back to 1: the operation runs every time.
    p_probability.addEffect({"not used: the operation runs every time",
                             [](const Properties&, const std::string&) {
                                 return std::string("the operation runs every time: its probability is 1, whatever "
                                                    "this setting");
                             },
                             false, true});
}

RandomAddDegradedLabelAsChannelOperation::~RandomAddDegradedLabelAsChannelOperation() = default;

bool RandomAddDegradedLabelAsChannelOperation::configure(const Properties& properties)
{
    const bool result = RandomOperation<AddDegradedLabelAsChannelOperation>::configure(properties);
    // Must follow the base configuration, which would otherwise leave a configured probability in
    // place.
    p_probability.setValue(1.0);
    return result;
}

void RandomAddDegradedLabelAsChannelOperation::randomizeOperation(const DataItem& item)
{
    const auto& selection = applyTo();
    std::string names;
    std::vector<std::shared_ptr<SharedImageSet>> images;
    for (const auto& [name, element] : item.elements())
    {
        const auto* image = dynamic_cast<const ImageElement*>(element.get());
        // Without a selection, non-target images of any name qualify.
        if (!image || (selection && !selection->count(name)) || image->isTarget())
            continue;
        names += name + ",";
        images.push_back(image->sis());
    }

    auto& engine = randomGenerator().engine();
    const bool invert = std::binomial_distribution<int>(1, static_cast<double>(p_probabilityInvert.value()))(engine) >
                        0;
    m_operation->p_invert.setValue(invert);
    // The count is drawn in 64 bits, as an int would reject every draw of a mean beyond its range (for ever), and
    // a mean beyond even that range stands for the most blobs there can be. More blobs than a frame has voxels
    // cover no more of it: the count is bounded by them.
    std::int64_t blobs = 0;
    if (std::binomial_distribution<int>(1, static_cast<double>(p_probabilityNoBlobs.value()))(engine) < 1)
    {
        // Means below 1e18 stay well inside the 64-bit range, which ends near 9.2e18.
        const double mean = static_cast<double>(p_meanNumBlobs.value());
        blobs = mean < 1e18 ? std::poisson_distribution<std::int64_t>(mean)(engine)
                            : std::numeric_limits<std::int64_t>::max();
    }

    // Checked after the first draws, so an item refused here has already advanced the generator.
    // The collected names serve only this message.
    if (images.size() != 1)
        throwOperationError("Invalid number of input image elements, they are:" + names);

    const SharedImageSet& set = *images.front();
    std::int64_t voxels = 0;
    // The largest frame sets the bound, because one count is shared by all frames.
    for (int f = 0; f < set.size(); ++f)
        voxels = std::max(voxels, static_cast<std::int64_t>(set.img(f)->descriptor().numPixels()));
    // With 100 blobs drawn and a largest frame of 64 voxels, each frame gets 64 points.
    const size_t perFrame = static_cast<size_t>(std::clamp<std::int64_t>(blobs, 0, voxels));
    // Points lie frame after frame in one flat list: with 100 per frame, blob 5 of frame 2 is at
    // index 205. A set without frames gives an empty list.
    std::vector<Eigen::Vector3d> points(static_cast<size_t>(set.size()) * perFrame);
    auto& generator = randomGenerator();
    for (int f = 0; f < set.size(); ++f)
    {
        const Eigen::Vector3d extent = set.img(f)->descriptor().extent();
        for (size_t b = 0; b < perFrame; ++b)
        {
            Eigen::Vector3d& point = points[static_cast<size_t>(f) * perFrame + b];
            // Positions are centred on the frame: an extent of 200 along an axis gives values from
            // -100 to 100.
            for (int axis = 0; axis < 3; ++axis)
                point[axis] = generator.getUniformReal<double>(-extent[axis] / 2, extent[axis] / 2);
        }
    }
    m_operation->p_blobCoordinates.setValue(points);

    const Eigen::Vector2d& range = p_dilationRange.value();
    // Only a reversed range is refused; equal ends, as in the default (0, 0), pass.
    if (range[0] > range[1])
        throwOperationError("Invalid range for dilation");
    m_operation->p_labelDilation.setValue(static_cast<float>(generator.getUniformReal<double>(range[0], range[1])));
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(RandomAddDegradedLabelAsChannelOperation);
