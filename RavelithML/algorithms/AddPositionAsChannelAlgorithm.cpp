/*
 * Builds, for each image of the input set, a float image that tells where its voxels lie, and
 * merges the two sets channel by channel. compute() drives the work: it calls positionImage() with
 * each image's size, collects the results in a temporary set in the same order as the input, and
 * passes both sets to mergeChannels(). The merged set stays in m_output until takeOutput() hands
 * it over. The parameters come from setParameters() or configure() and are read at the time of
 * compute(), so they must be set before it.
 */
#include <RavelithML/algorithms/AddPositionAsChannelAlgorithm.h>

#include <RavelithML/algorithms/SettingsReader.h>

#include <Ravelith/Algorithm/MergeChannelsAlgorithm.h>
#include <Ravelith/Core/Properties.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <cmath>
#include <cstdint>

namespace Ravelith::ML {

AddPositionAsChannelAlgorithm::AddPositionAsChannelAlgorithm(SharedImageSet* input) : m_input(input)
{
    configureDefaults();
}

AddPositionAsChannelAlgorithm::~AddPositionAsChannelAlgorithm() = default;

bool AddPositionAsChannelAlgorithm::createCompatible(const DataList& data, Algorithm** created)
{
    // With a null created this is only a test and nothing is allocated; otherwise the caller
    // receives a new object through it.
    if (data.size() != 1)
        return false;
    SharedImageSet* images = data.getImage(Data::UNKNOWN, Data::NA);
    if (!images)
        return false;
    if (created)
        *created = new AddPositionAsChannelAlgorithm(images);
    return true;
}

void AddPositionAsChannelAlgorithm::setParameters(PositionInfo info, double scale)
{
    m_positionInfo = info;
    m_positionScale = scale;
}

bool AddPositionAsChannelAlgorithm::configure(const Properties* properties)
{
    if (!properties)
        return true;
    // A value that does not read (a scale that is not finite among them) keeps its member and is refused by its
    // key; the other key is still read.
    SettingsReader settings(*properties, "ML.AddPositionAsChannelAlgorithm");
    settings.read("positionInfo", m_positionInfo);
    settings.read("positionScale", m_positionScale);
    return settings.allRead();
}

void AddPositionAsChannelAlgorithm::configuration(Properties* properties) const
{
    if (!properties)
        return;
    properties->setParam("positionInfo", m_positionInfo, 0);
    properties->setParamType("positionInfo", PropertiesDetail::Enumeration);
    // The names stand in the order of the enum values, 0 and 1; a changed order would make a
    // stored number select the other mode.
    properties->setParamAttributes("positionInfo", "values:'Pixel Coordinate, Distance To Center'");
    properties->setParam("positionScale", m_positionScale, 1.0);
}

std::unique_ptr<TypedImage<float>> AddPositionAsChannelAlgorithm::positionImage(int w, int h, int d, int info,
                                                                                double scale)
{
    const int channels = info == PixelCoordinate ? 3 : 1;
    auto image = TypedImage<float>::create(ImageDescriptor(PixelTypes::FLOAT, w, h, d, channels));
    float* data = image->pointer();
    const double cx = 0.5 * w, cy = 0.5 * h, cz = 0.5 * d;
    const bool coordinates = channels == 3;
#pragma omp parallel for schedule(static)
    for (int z = 0; z < d; ++z)
    {
        const double gz = (z - cz) / cz;
        // Each slice works out its own start, so the parallel iterations share no write position.
        // The cast comes first so that the whole product is computed in 64 bits.
        float* out = data + std::int64_t(z) * h * w * channels;
        for (int y = 0; y < h; ++y)
        {
            const double gy = (y - cy) / cy;
            for (int x = 0; x < w; ++x)
            {
                // With w = 4, cx is 2 and x = 0 to 3 gives -1, -0.5, 0 and 0.5, so +1 is not
                // reached. An axis of one voxel gives -1.
                const double gx = (x - cx) / cx;
                if (coordinates)
                {
                    *out++ = static_cast<float>(gx * scale);
                    *out++ = static_cast<float>(gy * scale);
                    *out++ = static_cast<float>(gz * scale);
                }
                else
                    *out++ = static_cast<float>(std::sqrt(gx * gx + gy * gy + gz * gz) * scale);
            }
        }
    }
    return image;
}

void AddPositionAsChannelAlgorithm::compute()
{
    if (!m_input)
    {
        setStatus(IncompleteInput);
        return;
    }
    SharedImageSet positions;
    for (int i = 0; i < m_input->size(); ++i)
    {
        // The size is taken anew for each image, so the images of a set may differ in size.
        const ImageDescriptor& d = m_input->img(i)->descriptor();
        std::shared_ptr<MemImage> image = positionImage(d.width(), d.height(), d.slices(), m_positionInfo,
                                                        m_positionScale);
        positions.add(std::make_shared<SharedImage>(std::move(image)));
    }
    positions.setMatrix(m_input->matrix());

    m_output = mergeChannels(*m_input, positions);
    // An empty output is no success.
    setStatus(m_output ? Success : Error);
}

std::unique_ptr<SharedImageSet> AddPositionAsChannelAlgorithm::mergeChannels(SharedImageSet& input,
                                                                             SharedImageSet& positions) const
{
    // The input stands first so that its own channels come before the position channels.
    MergeChannelsAlgorithm merge({&input, &positions});
    merge.compute();
    return merge.takeOutput().extractFirstImage(Data::UNKNOWN, Data::NA);
}

OwningDataList AddPositionAsChannelAlgorithm::takeOutput()
{
    return handOver(m_output);
}

} // namespace Ravelith::ML
