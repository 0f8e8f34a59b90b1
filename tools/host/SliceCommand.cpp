#include "HostInputs.h"
#include "HostOutputs.h"
#include "PluginLoader.h"

#include <RavelithML/data/SISBasedElement.h>

#include <Ravelith/IO/ImageIoAlgorithm.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <vector>

namespace Ravelith::Tool {

namespace {

/// The stored axis of a volume that points most along head-foot (the world's z axis), across which its axial slices
/// are taken; on a tie the last of them.
int headFootAxis(const Eigen::Matrix4d& imageToWorld)
{
    int axis = 0;
    double best = -1;
    for (int a = 0; a < 3; ++a)
    {
        const Eigen::Vector3d direction = imageToWorld.block<3, 1>(0, a);
        const double length = direction.norm();
        const double along = length > 0 ? std::abs(direction.z()) / length : 0.0;
        if (along >= best)
        {
            axis = a;
            best = along;
        }
    }
    return axis;
}

/// Slice `index` across stored axis `across` of the one-channel image as 8-bit grey levels, its finite values
/// stretched from their minimum (black) to their maximum (white), a constant slice black; +inf is white, -inf and NaN
/// black. The slice keeps the other two stored axes in their order, placed where the slice lies with their directions
/// in the world, so that the PNG writer lays the picture out from the world. Null when the slice holds no finite
/// value.
std::shared_ptr<SharedImage> greySlice(const MemImage& from, const Eigen::Matrix4d& imageToWorld, int across, int index)
{
    const ImageDescriptor& source = from.descriptor();
    const int first = across == 0 ? 1 : 0, second = across == 2 ? 1 : 2;
    const Eigen::Vector3i dims = source.dimensions();
    const size_t stride[3] = {1, size_t(dims[0]), size_t(dims[0]) * size_t(dims[1])};
    const int w = dims[first], h = dims[second];
    const size_t count = size_t(w) * size_t(h);
    std::vector<double> values(count);
    double low = std::numeric_limits<double>::infinity(), high = -low;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
        {
            const size_t at = size_t(index) * stride[across] + size_t(i) * stride[first] + size_t(j) * stride[second];
            double& value = values[size_t(j) * size_t(w) + size_t(i)];
            value = source.storageToReal(from.valueAsDouble(at));
            if (std::isfinite(value))
            {
                low = std::min(low, value);
                high = std::max(high, value);
            }
        }
    if (low > high)
        return nullptr;

    ImageDescriptor d(PixelTypes::UBYTE, w, h, 1, 1);
    const Eigen::Vector3d spacing = source.spacing();
    d.setSpacing(Eigen::Vector3d(spacing[first], spacing[second], spacing[across]));
    auto grey = TypedImage<uint8_t>::create(d);
    auto* out = static_cast<uint8_t*>(grey->data());
    const double factor = high > low ? 255.0 / (high - low) : 0.0;
    for (size_t i = 0; i < count; ++i)
    {
        const double value = values[i];
        out[i] = std::isfinite(value) ? uint8_t(std::lround(std::clamp((value - low) * factor, 0.0, 255.0)))
                 : value > 0          ? uint8_t(255)
                                      : uint8_t(0);
    }
    auto slice = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(grey)));
    // From the slice's image coordinates to the volume's, which are centred on the volume: the slice's x and y axes
    // are the two kept axes, its z axis the sliced one (turned so that the slice is placed by a rotation whenever the
    // volume is), its centre at the height of the slice.
    Eigen::Matrix4d toVolume = Eigen::Matrix4d::Zero();
    toVolume(first, 0) = 1;
    toVolume(second, 1) = 1;
    toVolume(across, 2) = across == 1 ? -1 : 1;
    toVolume(3, 3) = 1;
    Eigen::Vector3d pixel = Eigen::Vector3d::Zero();
    pixel[across] = index;
    toVolume(across, 3) = source.pixelToImage(pixel)[across];
    slice->setMatrixToWorld(imageToWorld * toVolume);
    return slice;
}

} // namespace

int commandSlice(const HostOptions& options, Arguments& args)
{
    std::string inputPath;
    std::string outputPath;
    while (!args.empty())
    {
        if (!args.atOption())
        {
            const std::string word = args.take("argument");
            if (!inputPath.empty())
                throw HostError(BadCommandLine, fmt::format("slice: one input only ({} and {})", inputPath, word));
            inputPath = word;
            continue;
        }
        const std::string option = args.take("option");
        if (option == "--out")
        {
            args.once("slice", option);
            outputPath = args.value("file after --out");
        }
        else
            throw HostError(BadCommandLine, fmt::format("slice: unknown option {}", option));
    }
    if (inputPath.empty())
        throw HostError(BadCommandLine, "slice: missing input file");
    if (outputPath.empty())
        throw HostError(BadCommandLine, "slice: missing --out FILE.png");
    checkOutputFile(outputPath, true);
    checkInputFile(inputPath);
    checkNotAnInput(outputPath, {inputPath});

    loadPlugin(options, true);

    // The file's elements, those of a data item among them.
    const InputElements loaded = std::move(loadInputElements(options, {{"", inputPath}}).front());
    const SharedImageSet* set = nullptr;
    if (loaded.count() == 1)
        for (const ML::Conversion::FileElement& place : loaded.places)
            if (const auto* images = dynamic_cast<const ML::SISBasedElement*>(place.element.get()))
                set = images->sis().get();
    if (!set || set->empty() || set->get(0)->descriptor().channels() != 1)
        throw HostError(BadInput,
                        fmt::format("{}: a picture is made of a file holding one image set of one channel", inputPath));
    const MemImage* image = set->mem(0);
    if (!image)
        throw HostError(RunFailed, fmt::format("{}: the slice cannot be taken", inputPath));
    // The middle axial slice: across the stored axis that points most along head-foot. A 2-D image is its own, and
    // so is an image of one voxel along any axis (a single coronal or sagittal plane stored as a volume), as the
    // PNG writer takes it.
    const Eigen::Matrix4d imageToWorld = set->matrixToWorld(0);
    const auto plane = ImageIoAlgorithm::pictureAxes(image->descriptor().dimensions());
    const int across = plane ? (*plane)[2] : headFootAxis(imageToWorld);
    const int slices = image->descriptor().dimensions()[across];
    // Its values stretched over the grey levels (a label map too); the writer lays the picture out from the world.
    const std::shared_ptr<SharedImage> picture = greySlice(*image, imageToWorld, across, slices / 2);
    if (!picture)
        throw HostError(RunFailed, fmt::format("{}: slice {} of {} holds no finite value to show", inputPath,
                                               slices / 2 + 1, slices));
    const auto layout = ImageIoAlgorithm::pictureLayout(picture->matrixToWorld());
    const int columns = layout.transposed ? picture->descriptor().height() : picture->descriptor().width();
    const int rows = layout.transposed ? picture->descriptor().width() : picture->descriptor().height();
    progress(options, fmt::format("Took slice {} of {} ({}x{} pixels)", slices / 2 + 1, slices, columns, rows));

    OwningDataList result;
    result.add(std::make_unique<SharedImageSet>(picture));
    writeResult(options, result, outputPath);
    return Success;
}

} // namespace Ravelith::Tool
