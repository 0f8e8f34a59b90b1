#include "HostIo.h"
#include "PluginLoader.h"

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/io/Conversion.h>
#include <RavelithML/operations/cropping/CropOperation.h>
#include <RavelithML/operations/normalization/NormalizeUniformOperation.h>

#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace Ravelith::Tool {

namespace {

/// The one-channel picture (values from 0 to 255) as 8-bit grey levels, its row 0 at the bottom of the written picture
/// so that the image's y axis points up.
std::shared_ptr<SharedImage> greyLevels(SharedImage& picture)
{
    const MemImage& from = *picture.mem();
    ImageDescriptor d = from.descriptor();
    d.setPixelType(PixelTypes::UBYTE);
    d.setShiftScale(0.0, 1.0);
    auto grey = TypedImage<uint8_t>::create(d);
    auto* out = static_cast<uint8_t*>(grey->data());
    const ImageDescriptor& source = from.descriptor();
    const int w = d.width(), h = d.height();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const double value = source.storageToReal(from.valueAsDouble(size_t(y) * w + x));
            out[size_t(h - 1 - y) * w + x] = std::isfinite(value) ? uint8_t(std::lround(std::clamp(value, 0.0, 255.0)))
                                                                  : uint8_t(0);
        }
    auto image = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(grey)));
    image->setMatrix(picture.matrix());
    return image;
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
    if (outputPath.size() < 4 || outputPath.compare(outputPath.size() - 4, 4, ".png") != 0)
        throw HostError(BadCommandLine, fmt::format("{}: the picture is written as .png", outputPath));
    checkNotAnInput(outputPath, {inputPath});

    loadPlugin(options, true);

    OwningDataList loaded = loadInput(options, {"", inputPath});
    const auto* set = loaded.size() == 1 ? dynamic_cast<const SharedImageSet*>(loaded[0]) : nullptr;
    if (!set || set->empty() || set->get(0)->descriptor().channels() != 1)
        throw HostError(BadInput,
                        fmt::format("{}: a picture is made of a file holding one image set of one channel", inputPath));
    const int slices = set->get(0)->descriptor().slices();
    loaded[0]->setName("image");
    ML::DataItem item = ML::Conversion::dataListToDataItem(std::move(loaded), {{"image", "image"}});

    // The middle slice, its values stretched over the grey levels; a label map too.
    try
    {
        ML::CropOperation(Eigen::Vector3i(-1, -1, 1), Eigen::Vector3i(0, 0, slices / 2)).process(item);
        ML::NormalizeUniformOperation stretch(0.f, 255.f);
        stretch.setProcessingPolicy(ML::Operation::Everything);
        stretch.process(item);
    }
    catch (const std::exception& e)
    {
        throw HostError(RunFailed, fmt::format("{}: the slice cannot be taken: {}", inputPath, e.what()));
    }
    auto* element = dynamic_cast<ML::SISBasedElement*>(item.elements().begin()->second.get());
    const std::shared_ptr<SharedImageSet> slice = element ? element->sis() : nullptr;
    if (!slice || slice->empty() || slice->get(0)->descriptor().slices() != 1)
        throw HostError(RunFailed, fmt::format("{}: the slice cannot be taken", inputPath));
    const ImageDescriptor& d = slice->get(0)->descriptor();
    progress(options, fmt::format("Took slice {} of {} ({}x{} pixels)", slices / 2 + 1, slices, d.width(), d.height()));

    OwningDataList result;
    result.add(std::make_unique<SharedImageSet>(greyLevels(*slice->get(0))));
    writeResult(options, result, outputPath);
    return Success;
}

} // namespace Ravelith::Tool
