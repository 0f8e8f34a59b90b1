#include "HostIo.h"
#include "PluginLoader.h"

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

/// Slice z of the one-channel image as 8-bit grey levels placed where the slice lies (so that the PNG writer draws
/// the front of the world at the top of the picture), its finite values stretched from their minimum (black) to
/// their maximum (white), a constant slice black; +inf is white, -inf and NaN black. Null when the slice holds no
/// finite value.
std::shared_ptr<SharedImage> greySlice(const MemImage& from, const Eigen::Matrix4d& imageToWorld, int z)
{
    const ImageDescriptor& source = from.descriptor();
    const int w = source.width(), h = source.height();
    const size_t first = size_t(z) * size_t(w) * size_t(h), count = size_t(w) * size_t(h);
    std::vector<double> values(count);
    double low = std::numeric_limits<double>::infinity(), high = -low;
    for (size_t i = 0; i < count; ++i)
    {
        values[i] = source.storageToReal(from.valueAsDouble(first + i));
        if (std::isfinite(values[i]))
        {
            low = std::min(low, values[i]);
            high = std::max(high, values[i]);
        }
    }
    if (low > high)
        return nullptr;

    ImageDescriptor d(PixelTypes::UBYTE, w, h, 1, 1);
    d.setSpacing(source.spacing());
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
    // Image coordinates are centred on the image: the slice's centre lies at the height of slice z.
    Eigen::Matrix4d up = Eigen::Matrix4d::Identity();
    up(2, 3) = source.pixelToImage(Eigen::Vector3d(0, 0, z)).z();
    slice->setMatrixToWorld(imageToWorld * up);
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
            outputPath = args.take("file after --out");
        else
            throw HostError(BadCommandLine, fmt::format("slice: unknown option {}", option));
    }
    if (inputPath.empty())
        throw HostError(BadCommandLine, "slice: missing input file");
    if (outputPath.empty())
        throw HostError(BadCommandLine, "slice: missing --out FILE.png");
    checkOutputFile(outputPath, true);
    checkDataFile(inputPath);
    checkNotAnInput(outputPath, {inputPath});

    loadPlugin(options, true);

    OwningDataList loaded = loadInput(options, {"", inputPath});
    const auto* set = loaded.size() == 1 ? dynamic_cast<const SharedImageSet*>(loaded[0]) : nullptr;
    if (!set || set->empty() || set->get(0)->descriptor().channels() != 1)
        throw HostError(BadInput,
                        fmt::format("{}: a picture is made of a file holding one image set of one channel", inputPath));
    const MemImage* image = set->mem(0);
    if (!image)
        throw HostError(RunFailed, fmt::format("{}: the slice cannot be taken", inputPath));
    const ImageDescriptor& d = image->descriptor();
    const int slices = d.slices();
    // The middle slice, its values stretched over the grey levels (a label map too), the front at the top.
    const std::shared_ptr<SharedImage> picture = greySlice(*image, set->matrixToWorld(0), slices / 2);
    if (!picture)
        throw HostError(RunFailed, fmt::format("{}: slice {} of {} holds no finite value to show", inputPath,
                                               slices / 2 + 1, slices));
    progress(options, fmt::format("Took slice {} of {} ({}x{} pixels)", slices / 2 + 1, slices, d.width(), d.height()));

    OwningDataList result;
    result.add(std::make_unique<SharedImageSet>(picture));
    writeResult(options, result, outputPath);
    return Success;
}

} // namespace Ravelith::Tool
