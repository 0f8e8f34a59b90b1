/*
 * Reduces the channels of each pixel to the position of the largest one and stores it as a uint8
 * label image. processImages checks the selected channels against every frame and then picks a
 * path. processGPU packs the selection and its labels into two four-vectors for a shader, while
 * processCPU runs argMaxFrame on one frame after another. processVectors takes the same route as
 * processImages.
 */
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/channels/ArgMaxOperation.h>
#include <RavelithML/operations/channels/ShaderUtils.h>

#include <RavelithML/imagemath/PixelTypes.h>

#include <Ravelith/Image/GlImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <Eigen/Core>

#include <omp.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace Ravelith::ML {

namespace {

/// Labels of one frame: n pixels of C interleaved values in, one uint8 per pixel out. Values compete in their
/// own type; integer pixels are compared as doubles, which hold every value of theirs exactly, so that a
/// threshold outside the type's range still compares as the number it is.
template <typename T>
void argMaxFrame(const T* in, std::uint8_t* out, std::int64_t n, int C, const std::vector<int>& list,
                 std::optional<double> threshold)
{
    using Cmp = std::conditional_t<std::is_integral_v<T>, double, T>;
    // With 8 threads, frames of up to 128 pixels are handled by one thread, because starting a
    // team would cost more than the loop itself.
    const bool single = n <= 16 * static_cast<std::int64_t>(omp_get_max_threads());
    const int* L = list.data();
    const int count = static_cast<int>(list.size());
    // The threshold is the first value to beat, so a pixel whose values only equal it stays
    // background. With a threshold of 0.5 and the values (0.2, 0.9, 0.9), position 1 wins,
    // position 2 is not strictly greater, and the label is 1 + 1 = 2. A NaN value never wins,
    // since it compares false.
    if (threshold)
    {
        // Truncated toward zero for integers, the nearest float for float, as it is for double.
        const Cmp t = std::is_integral_v<T> ? static_cast<Cmp>(std::trunc(*threshold)) : static_cast<Cmp>(*threshold);
#pragma omp parallel for schedule(static) if (!single)
        for (std::int64_t p = 0; p < n; ++p)
        {
            const T* v = in + p * C;
            Cmp best = t;
            int pos = -1;
            for (int k = 0; k < count; ++k)
                if (static_cast<Cmp>(v[L[k]]) > best)
                {
                    pos = k;
                    best = static_cast<Cmp>(v[L[k]]);
                }
            // pos is still -1 when nothing exceeded the threshold, which gives label 0; a winner
            // at position 0 gives label 1.
            out[p] = static_cast<std::uint8_t>((pos + 1) & 0xFF);
        }
    }
    else if (list.empty())
    {
#pragma omp parallel for schedule(static) if (!single)
        for (std::int64_t p = 0; p < n; ++p)
        {
            // Reached only without a threshold, as processCPU writes out the full channel list
            // when there is one. Position and channel number are the same here, so no lookup
            // through the list is needed.
            const T* v = in + p * C;
            T best = v[0];
            int pos = 0;
            for (int c = 1; c < C; ++c)
                if (v[c] > best)
                {
                    pos = c;
                    best = v[c];
                }
            out[p] = static_cast<std::uint8_t>(pos & 0xFF);
        }
    }
    else
    {
#pragma omp parallel for schedule(static) if (!single)
        for (std::int64_t p = 0; p < n; ++p)
        {
            // The label is the position in the list, not the channel number: with the list {4, 2}
            // and channel 2 holding the larger value, the pixel gets label 1. Starting at entry 0
            // and replacing only on a strictly greater value lets the earlier entry win a tie.
            const T* v = in + p * C;
            T best = v[L[0]];
            int pos = 0;
            for (int k = 1; k < count; ++k)
                if (v[L[k]] > best)
                {
                    pos = k;
                    best = v[L[k]];
                }
            out[p] = static_cast<std::uint8_t>(pos & 0xFF);
        }
    }
}

} // namespace

ArgMaxOperation::ArgMaxOperation(const std::vector<int>& selectedChannels, std::optional<double> backgroundThreshold)
    : Operation("ArgMaxOperation", EverythingButLabels)
    , p_selectedChannels("selected_channels", {}, this, ParamRequired::No, "channels")
    , p_backgroundThreshold("background_threshold", std::nullopt, this, ParamRequired::No)
{
    // No value compares greater than NaN, so such a threshold would turn every pixel into
    // background.
    p_backgroundThreshold.setRefusesNaN();
    p_selectedChannels.setValue(selectedChannels);
    p_backgroundThreshold.setValue(backgroundThreshold);
}

ArgMaxOperation::~ArgMaxOperation() = default;

std::shared_ptr<SharedImageSet> ArgMaxOperation::processImages(std::shared_ptr<SharedImageSet> input) const
{
    if (inputIsEmptyOrNull(input.get()))
        return input;
    // Checked before anything is made, on either path; a negative entry would read before the pixel.
    for (const auto& frame : input->images())
        for (int c : p_selectedChannels.value())
            if (c < 0 || c >= frame->descriptor().channels())
                throw OperationException("Selected channel in Argmax is out of bounds.");

    // The shader takes at most four competing channels (more are possible only with repeated entries).
    if (useGPU(input.get()) && p_selectedChannels.value().size() <= 4)
        return processGPU(*input);
    return processCPU(*input);
}

std::shared_ptr<SharedImageSet> ArgMaxOperation::processVectors(std::shared_ptr<SharedImageSet> input) const
{
    return processImages(std::move(input));
}

std::shared_ptr<SharedImageSet> ArgMaxOperation::processGPU(SharedImageSet& input) const
{
    const std::vector<int>& selected = p_selectedChannels.value();
    const bool background = p_backgroundThreshold.value().has_value();
    // The uniforms are set once for the whole set, so without a selection the channel count of the
    // current image stands for all frames.
    const int count = selected.empty() ? input.get(-1)->descriptor().channels() : static_cast<int>(selected.size());
    Eigen::Vector4d selection = Eigen::Vector4d::Zero(), map = Eigen::Vector4d::Zero();
    for (int i = 0; i < std::min(count, 4); ++i)
    {
        // The selection {2, 0} with a background gives selection (2, 0, 0, 0) and map (1, 2, 0,
        // 0); without a background the map is (0, 1, 0, 0). The unused entries stay 0, and count
        // tells how many are in use.
        selection[i] = selected.empty() ? i : selected[static_cast<size_t>(i)];
        map[i] = background ? i + 1 : i;
    }
    // The uniform is passed in both variants. Without a threshold it carries the lowest double,
    // and BACKGROUNDACTIVE is not defined.
    const double threshold = p_backgroundThreshold.value().value_or(std::numeric_limits<double>::lowest());

    std::unique_ptr<SharedImageSet> output = input.clone(SharedImageSet::NoImages);
    for (const auto& frame : input.images())
    {
        const ImageDescriptor& d = frame->descriptor();
        auto image = std::make_shared<SharedImage>(std::make_shared<GlImage>(PixelTypes::UBYTE, d.width(), d.height(),
                                                                             d.slices(), 1, 0, nullptr));
        image->setModality(Data::LABEL);
        output->add(std::move(image));
    }
    output->setModality(Data::LABEL);
    auto result = ShaderUtils::invokeGLShader(input, std::move(output), kShader,
                                              background ? "#define BACKGROUNDACTIVE\n" : "",
                                              std::pair<std::string, Eigen::Vector4d>("u_channelSelection", selection),
                                              std::pair<std::string, Eigen::Vector4d>("u_channelMap", map),
                                              std::pair<std::string, int>("u_numSelChans", count),
                                              std::pair<std::string, double>("u_backgroundThreshold", threshold));
    // A null result is turned into an exception, so the caller does not take it for an output.
    if (!result)
        throwOperationError(ShaderUtils::noProgramMessage(kShader));
    return result;
}

std::shared_ptr<SharedImageSet> ArgMaxOperation::processCPU(SharedImageSet& input) const
{
    const std::vector<int>& selected = p_selectedChannels.value();
    const std::optional<double> threshold = p_backgroundThreshold.value();
    std::shared_ptr<SharedImageSet> output = input.clone(SharedImageSet::NoImages);
    output->setModality(Data::LABEL);
    for (int i = 0; i < input.size(); ++i)
    {
        const SharedImage& frame = *input.get(i);
        const ImageDescriptor& d = frame.descriptor();
        const int C = d.channels();
        // A copy per frame, because the threshold branch of argMaxFrame walks the list and needs
        // it written out, and the channel count may differ between frames. A frame of 3 channels
        // with a threshold and no selection gets {0, 1, 2}; the parameter itself stays empty.
        std::vector<int> list = selected;
        if (threshold && list.empty())
            for (int c = 0; c < C; ++c)
                list.push_back(c);

        ImageDescriptor labels(PixelTypes::UBYTE, d.dimensions(), 1);
        const ImageDescriptor& stored = input.img(i)->descriptor();
        // The label descriptor is built from type, size and channel count alone, so the spacing
        // and its metric flag have to be carried over explicitly.
        labels.setSpacing(stored.spacing(), stored.isMetric());
        std::shared_ptr<TypedImage<std::uint8_t>> out = TypedImage<std::uint8_t>::create(labels);
        MemImage* mem = input.mem(i);
        // Every frame in its own pixel type.
        const bool known = ImageMath::dispatchPixelType(d.pixelType(), [&](auto tag) {
            using T = typename decltype(tag)::type;
            argMaxFrame<T>(TypedImage<T>::cast(mem)->pointer(), out->pointer(),
                           static_cast<std::int64_t>(d.numPixels()), C, list, threshold);
        });
        // For an unknown pixel type the lambda does not run; without this check the frame would be
        // added with labels that were never computed.
        if (!known)
            throwOperationError("Cannot compute the arg-max of an image of pixel type " +
                                std::to_string(d.pixelType()));
        auto image = std::make_shared<SharedImage>(std::static_pointer_cast<MemImage>(out));
        image->setModality(Data::LABEL);
        // The matrix is taken per frame, so frames with different positions keep them.
        image->setMatrix(input.matrix(i));
        output->add(std::move(image));
    }
    return output;
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(ArgMaxOperation);
