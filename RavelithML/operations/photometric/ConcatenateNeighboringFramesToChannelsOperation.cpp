/*
 * Builds, for each frame of a float sequence, a new image whose channels hold the frame together
 * with its neighbours in time. processImages checks types, radius and mode, works out the output's
 * channel count, then has one FrameStacker fill a fresh image per frame. The stacker reads the
 * input frames and the padding made once in its constructor, and the fill method chosen must match
 * the channel count computed from the same mode. A radius of 0 bypasses the modes and copies the
 * frame's channels.
 */
#include <RavelithML/operations/photometric/ConcatenateNeighboringFramesToChannelsOperation.h>

#include <RavelithML/operations/ImageSizeLimit.h>
#include <RavelithML/operations/OperationException.h>
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/photometric/ConcatenateNeighboringFramesToChannelsOperationTrees.h>

#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <map>

namespace Ravelith::ML {

namespace {

using Op = ConcatenateNeighboringFramesToChannelsOperation;

// Keys are lower case because processImages lowers the parameter's text before the lookup.
const std::map<std::string, Op::ReductionMode> reductionModeMap = {
    {"none", Op::ReductionMode::None},
    {"average", Op::ReductionMode::Average},
    {"maximum", Op::ReductionMode::Maximum},
};

// The view refers to the image's own pixels: assigning to it writes channel c and leaves the other
// channels alone, which lets the fill methods build an output channel by channel.
ConcatenateNeighboringFramesTrees::View channel(SharedImage& image, unsigned long c)
{
    return ConcatenateNeighboringFramesTrees::ImageLeaf(image).channels({c});
}

/// Builds the output frames of one input set.
class FrameStacker
{
public:
    // Needs a set with at least one frame, since same padding reads frame(0) and frame(m_n - 1);
    // processImages returns early for an empty set.
    FrameStacker(SharedImageSet& input, int radius, bool samePadding, const ImageDescriptor& reference)
        : m_input(input)
        , m_n(input.size())
        , m_r(radius)
    {
        ImageDescriptor padding = reference;
        // Padding stands in for channel 0 of a neighbour, so one channel is enough whatever the
        // reference holds.
        padding.setChannels(1);
        if (samePadding)
        {
            m_leading = std::make_shared<SharedImage>(padding);
            m_trailing = std::make_shared<SharedImage>(padding);
            ConcatenateNeighboringFramesTrees::ImageLeaf leading(*m_leading);
            ConcatenateNeighboringFramesTrees::ImageLeaf trailing(*m_trailing);
            leading = channel(frame(0), 0);
            trailing = channel(frame(m_n - 1), 0);
        }
        else
        {
            // Stored zeros: read through the reference's shift and scale, they stand for -shift.
            m_leading = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(MemImage::zeros(padding)));
            m_trailing = m_leading;
        }
    }

    // j must lie in 0 … m_n - 1; the neighbour methods test it before calling.
    SharedImage& frame(int j) { return *m_input.get(j); }

    /// Writes channel 0 of neighbour j (a padding image outside the sequence) into channel k of out.
    void copyNeighbour(SharedImage& out, unsigned long k, int j)
    {
        if (j < 0)
            channel(out, k) = ConcatenateNeighboringFramesTrees::ImageLeaf(*m_leading);
        else if (j >= m_n)
            channel(out, k) = ConcatenateNeighboringFramesTrees::ImageLeaf(*m_trailing);
        else
            channel(out, k) = channel(frame(j), 0);
    }
    // Adds to what channel k already holds, so the caller must clear the channel first, as
    // fillAverage does.
    void addNeighbour(SharedImage& out, unsigned long k, int j)
    {
        if (j < 0 || j >= m_n)
            channel(out, k) = channel(out, k) +
                              ConcatenateNeighboringFramesTrees::ImageLeaf(j < 0 ? *m_leading : *m_trailing);
        else
            channel(out, k) = channel(out, k) + channel(frame(j), 0);
    }
    // Keeps the larger of channel k and the neighbour, voxel by voxel, so channel k must hold a
    // starting value before the first call.
    void maxNeighbour(SharedImage& out, unsigned long k, int j)
    {
        const ConcatenateNeighboringFramesTrees::View o = channel(out, k);
        if (j < 0 || j >= m_n)
        {
            const ConcatenateNeighboringFramesTrees::ImageLeaf p(j < 0 ? *m_leading : *m_trailing);
            channel(out, k) = (o > p).select(o, p);
        }
        else
        {
            const ConcatenateNeighboringFramesTrees::View f = channel(frame(j), 0);
            channel(out, k) = (o > f).select(o, f);
        }
    }

    // Shifts the offset k by m_r to get a channel: with radius 2 and C = 3, offsets -2 … 2 fill
    // channels 0 … 4, the frame itself sits in channel 2, and its further channels 1 and 2 go to 5
    // and 6.
    void fillNone(SharedImage& out, int i, int C)
    {
        for (int k = -m_r; k <= m_r; ++k)
            copyNeighbour(out, static_cast<unsigned long>(k + m_r), i + k);
        for (int c = 1; c < C; ++c)
            channel(out, static_cast<unsigned long>(2 * m_r + c)) = channel(frame(i), static_cast<unsigned long>(c));
    }
    // Padded neighbours count towards the divisor too. With radius 2, same padding and frames of
    // 10, 20 and 40, frame 0 gives (10 + 10) / 2 = 10 before, 10 itself and (20 + 40) / 2 = 30
    // after. m_r must be above 0, which the r == 0 branch of processImages ensures.
    void fillAverage(SharedImage& out, int i, int C)
    {
        channel(out, 0) = 0;
        channel(out, 2) = 0;
        for (int j = i - m_r; j < i; ++j)
            addNeighbour(out, 0, j);
        channel(out, 0) = channel(out, 0) / m_r;
        channel(out, 1) = channel(frame(i), 0);
        for (int j = i + 1; j <= i + m_r; ++j)
            addNeighbour(out, 2, j);
        channel(out, 2) = channel(out, 2) / m_r;
        copyFurther(out, i, C);
    }
    void fillMaximum(SharedImage& out, int i, int C)
    {
        channel(out, 0) = channel(frame(std::max(i - 1, 0)), 0);
        channel(out, 2) = channel(frame(std::min(i + 1, m_n - 1)), 0);
        for (int j = i - m_r; j < i; ++j)
            maxNeighbour(out, 0, j);
        channel(out, 1) = channel(frame(i), 0);
        for (int j = i + 1; j <= i + m_r; ++j)
            maxNeighbour(out, 2, j);
        copyFurther(out, i, C);
    }
    // Channels 0 to 2 are taken by before, frame and after, so channel 1 of the input lands in
    // channel 3.
    void copyFurther(SharedImage& out, int i, int C)
    {
        for (int c = 1; c < C; ++c)
            channel(out, static_cast<unsigned long>(2 + c)) = channel(frame(i), static_cast<unsigned long>(c));
    }

private:
    // Held by reference, so the set must outlive the stacker.
    SharedImageSet& m_input;
    int m_n;
    int m_r;
    // With zero padding both pointers share one image, which works because the padding is only
    // read after construction.
    std::shared_ptr<SharedImage> m_leading;
    std::shared_ptr<SharedImage> m_trailing;
};

} // namespace

ConcatenateNeighboringFramesToChannelsOperation::ConcatenateNeighboringFramesToChannelsOperation(
    int radius, std::string reductionMode, bool samePadding)
    : Operation("ConcatenateNeighboringFramesToChannelsOperation", EverythingButLabels)
    , p_radius("radius", 0, this, ParamRequired::Yes)
    , p_reductionMode("reduction_mode", "none", this)
    , p_samePadding("same_padding", true, this)
{
    p_radius.setValue(radius);
    p_reductionMode.setValue(std::move(reductionMode));
    p_samePadding.setValue(samePadding);
}

ConcatenateNeighboringFramesToChannelsOperation::~ConcatenateNeighboringFramesToChannelsOperation() = default;

bool ConcatenateNeighboringFramesToChannelsOperation::configure(const Properties& properties)
{
    if (!Operation::configure(properties))
        return false;
    if (p_radius.value() < 0)
    {
        configFailed("radius");
        return false;
    }
    return true;
}

std::shared_ptr<SharedImageSet>
ConcatenateNeighboringFramesToChannelsOperation::processImages(std::shared_ptr<SharedImageSet> images) const
{
    if (inputIsEmptyOrNull(images.get()))
        return images;
    SharedImageSet& input = *images;
    // Every frame is read as float with the reference's layout: another type would be misread.
    for (int j = 0; j < input.size(); ++j)
        if (input.get(j)->descriptor().pixelType() != PixelTypes::FLOAT)
            throwOperationError("Input image must be of type float.");
    const ImageDescriptor reference = input.getShared(-1)->descriptor();
    const int r = p_radius.value();
    // Checked again here because the constructor and the public parameter can set a radius that
    // never went through configure.
    if (r < 0)
        throwOperationError("Parameter radius must not be negative.");

    std::string word = p_reductionMode.value();
    // std::tolower is undefined for negative values other than EOF, hence the unsigned char.
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char ch) { return std::tolower(ch); });
    const auto found = reductionModeMap.find(word);
    if (found == reductionModeMap.end())
        throw OperationException("Invalid reduction mode: " + p_reductionMode.value());
    const ReductionMode mode = found->second;

    const int C = reference.channels();
    std::vector<unsigned long> all(static_cast<std::size_t>(C));
    for (int c = 0; c < C; ++c)
        all[static_cast<std::size_t>(c)] = static_cast<unsigned long>(c);
    ImageDescriptor outDescriptor = reference;
    if (r > 0)
    {
        // The channel count in 64 bits: a radius of frames that no image holds as channels is refused by name.
        const std::int64_t channels = mode == ReductionMode::None ? C + 2 * std::int64_t(r) : C + 2;
        // With C = 1 and a radius of 1100000000, mode "none" asks for 2200000001 channels, above
        // the usual int limit of 2147483647; the casts to int below hold the value only past this
        // test.
        if (channels > std::numeric_limits<int>::max())
            throwOperationError(fmt::format("Parameter '{}' asks for an image of {} channels, more than an image can "
                                            "hold",
                                            p_radius.name(), channels));
        requireImageSize(*this, p_radius.name(), reference.dimensions().cast<std::int64_t>(), int(channels));
        outDescriptor.setChannels(int(channels));
    }

    std::shared_ptr<SharedImageSet> result = input.clone(SharedImageSet::NoImages);
    FrameStacker stacker(input, r, p_samePadding.value(), reference);
    const int n = input.size();
    for (int i = 0; i < n; ++i)
    {
        auto out = std::make_shared<SharedImage>(outDescriptor);
        if (r == 0)
        {
            // Lists the reference's C channels explicitly, so a frame with more of them is reduced
            // to its first C.
            ConcatenateNeighboringFramesTrees::ImageLeaf whole(*out);
            whole = ConcatenateNeighboringFramesTrees::ImageLeaf(stacker.frame(i)).channels(all);
        }
        else if (mode == ReductionMode::None)
            stacker.fillNone(*out, i, C);
        else if (mode == ReductionMode::Average)
            stacker.fillAverage(*out, i, C);
        else
            stacker.fillMaximum(*out, i, C);
        // The matrix is set apart from the descriptor, so each output takes it from the frame it
        // was built around.
        out->setMatrix(input.matrix(i));
        result->add(out);
    }
    return result;
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(ConcatenateNeighboringFramesToChannelsOperation);
