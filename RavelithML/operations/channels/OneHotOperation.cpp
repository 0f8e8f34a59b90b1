/*
 * Turns label maps into one-hot images, on the GPU through a shader or on the CPU through a typed
 * loop. processImages checks the input and the channel count, then asks useGPU for the path;
 * vectors take the same route. Both paths fill a new set cloned from the input without its images,
 * so the input's pixels stay untouched. On the CPU, encode reports labels above the range through
 * its return value, and processCPU turns that into an error.
 */
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/channels/OneHotOperation.h>
#include <RavelithML/operations/channels/ShaderUtils.h>

#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/imagemath/PixelTypes.h>

#include <Ravelith/Image/GlImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/StoreRule.h>
#include <Ravelith/Image/TypedImage.h>

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <type_traits>

namespace Ravelith::ML {

namespace {

/// Writes the one-hot pixels of n labels into out (zero-filled, N channels per pixel); false when a label lies
/// above the range.
template <typename T, typename Out>
bool encode(const T* in, Out* out, std::int64_t n, int N, bool background)
{
    // An OpenMP loop cannot be left early, so a label above the range is recorded here and the
    // loop goes on. Relaxed order is enough: threads only ever store true, and the flag is read
    // after the loop has joined them.
    std::atomic<bool> aboveRange{false};
    // Labels as 32-bit integers: integers by value, floats truncated toward zero (NaN and values beyond the
    // 32-bit range become its minimum, so a pixel of zeros).
    const std::int64_t first = background ? 0 : 1;
#pragma omp parallel for schedule(static) if (n > 65536)
    // Iteration p writes only within its own N output values, so the threads need no locking.
    // Images of up to 65536 pixels run on one thread.
    for (std::int64_t p = 0; p < n; ++p)
    {
        const std::int64_t v = std::is_floating_point_v<T>
                                   ? StoreRule::cast<std::int32_t>(in[p])
                                   : static_cast<std::int64_t>(static_cast<std::int32_t>(in[p]));
        if (v < first)
            continue;
        // With N = 3 and the background encoded, label 2 at pixel 4 sets out[4 * 3 + 2] = out[14].
        // Without the background it sets out[13], and label 3 becomes valid as channel 2.
        const std::int64_t channel = v - first;
        if (channel >= N)
        {
            aboveRange.store(true, std::memory_order_relaxed);
            continue;
        }
        out[p * N + channel] = Out(1);
    }
    return !aboveRange.load();
}

} // namespace

OneHotOperation::OneHotOperation(int numChannels, bool encodeBackground, bool toUbyte)
    : Operation("OneHotOperation", OnlyLabels)
    , p_numChannels("num_channels", 2, this, ParamRequired::Yes, "channels")
    , p_encodeBackground("encode_background", true, this, ParamRequired::No)
    , p_toUbyte("to_ubyte", false, this, ParamRequired::No)
{
    p_numChannels.setValue(numChannels);
    p_encodeBackground.setValue(encodeBackground);
    p_toUbyte.setValue(toUbyte);
}

OneHotOperation::~OneHotOperation() = default;

bool OneHotOperation::useGPU(const SharedImageSet* images) const
{
    if (!Operation::useGPU(images))
        return false;
    // An OpenGL texture holds at most four channels per pixel. The test follows the base's
    // decision, so the warning appears only when the GPU would otherwise have been used.
    if (p_numChannels.value() > 4)
    {
        warnOperationUnexpectedBehaviour(fmt::format(
            "OneHotOperation can not use more than 4 channels with OpenGL (requested {} channels). Falling back to CPU.",
            p_numChannels.value()));
        return false;
    }
    return true;
}

std::shared_ptr<SharedImageSet> OneHotOperation::processImages(std::shared_ptr<SharedImageSet> input) const
{
    // An empty or null input is handed back before the other checks, so it passes even with a
    // channel count that would be refused below.
    if (inputIsEmptyOrNull(input.get()))
        return input;
    if (!isSemanticSegmentationMap(*input))
        throw OperationException("Input must be label map");
    const int N = p_numChannels.value();
    if (N <= 0)
        throw OperationException("Number of output channels must be positive");
    return useGPU(input.get()) ? processGPU(*input, N) : processCPU(*input, N);
}

std::shared_ptr<SharedImageSet> OneHotOperation::processVectors(std::shared_ptr<SharedImageSet> input) const
{
    return processImages(std::move(input));
}

std::shared_ptr<SharedImageSet> OneHotOperation::processGPU(SharedImageSet& input, int N) const
{
    const bool ubyte = p_toUbyte.value();
    std::unique_ptr<SharedImageSet> output = input.clone(SharedImageSet::NoImages);
    for (const auto& frame : input.images())
    {
        const ImageDescriptor& d = frame->descriptor();
        // The target textures are allocated without pixel data, one per input frame and of the
        // same size but with N channels; the shader pass fills them.
        output->add(std::make_shared<SharedImage>(std::make_shared<GlImage>(
            ubyte ? PixelTypes::UBYTE : PixelTypes::FLOAT, d.width(), d.height(), d.slices(), N, 0, nullptr)));
    }
    // The channel count is compiled into the shader as a define, while the background and output
    // type settings are passed as uniforms.
    auto result = ShaderUtils::invokeGLShader(input, std::move(output), kShader,
                                              fmt::format("#define LABELCHANS {}\n", N),
                                              std::pair<std::string, float>("u_backgroundEncoded",
                                                                            p_encodeBackground.value() ? 1.f : 0.f),
                                              std::pair<std::string, bool>("u_ubyte", ubyte));
    if (!result)
        throwOperationError(ShaderUtils::noProgramMessage(kShader));
    return result;
}

std::shared_ptr<SharedImageSet> OneHotOperation::processCPU(SharedImageSet& input, int N) const
{
    const bool ubyte = p_toUbyte.value();
    const bool background = p_encodeBackground.value();
    std::shared_ptr<SharedImageSet> output = input.clone(SharedImageSet::NoImages);
    for (int i = 0; i < input.size(); ++i)
    {
        const MemImage* mem = input.mem(i);
        const ImageDescriptor& d = mem->descriptor();
        std::shared_ptr<MemImage> encoded;
        bool inRange = true;
        // The pixel type is known only at run time, so the dispatcher calls this lambda with a tag
        // for the matching C++ type. It returns false for a type it does not handle; encoded is
        // then still null, which is why known is tested first afterwards.
        const bool known = ImageMath::dispatchPixelType(d.pixelType(), [&](auto tag) {
            using T = typename decltype(tag)::type;
            if (d.channels() > 1)
                throwOperationError("OneHot encoding failed, input label Image has more than one channel");
            auto make = [&](auto outTag) {
                using Out = typename decltype(outTag)::type;
                // The image must start out as zeros, because encode writes nothing but the ones.
                auto image = TypedImage<Out>::zeros(ImageDescriptor(PixelType(ImageMath::pixelCodeOf<Out>()),
                                                                    d.dimensions(), N));
                image->setSpacing(d.spacing(), d.isMetric());
                inRange = encode(TypedImage<T>::cast(mem)->pointer(), image->pointer(),
                                 static_cast<std::int64_t>(d.numPixels()), N, background);
                encoded = std::move(image);
            };
            if (ubyte)
                make(std::type_identity<std::uint8_t>{});
            else
                make(std::type_identity<float>{});
        });
        if (!known)
            throwOperationError("OneHot encoding failed, input label Image has an unsupported pixel type " +
                                std::to_string(d.pixelType()));
        // A throw here drops the local output set together with the frames already encoded, so no
        // partial result reaches the caller.
        if (!inRange)
            throwOperationError("OneHot encoding failed, input label has more values than the output channels");
        auto image = std::make_shared<SharedImage>(std::move(encoded));
        // The new image is built from bare pixels, so the position of the source frame has to be
        // carried over, just as the spacing was above.
        image->setMatrix(input.matrix(i));
        output->add(std::move(image));
    }
    return output;
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(OneHotOperation);
