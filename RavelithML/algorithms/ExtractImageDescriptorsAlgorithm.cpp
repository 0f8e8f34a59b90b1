/*
 * Exports one line of numbers and one line of properties per accepted frame to a pair of text
 * files. The constructor keeps a description of the first frame, and compute() measures each frame
 * against it, sends the frame through writeDescriptor() to the writer chosen by m_mode, and lets
 * writeProperties() add the matching property line. Both streams belong to atomic files that are
 * committed together at the end, so the status turns to Success only after that commit. Path and
 * mode must be set before compute().
 */
#include <RavelithML/algorithms/ExtractImageDescriptorsAlgorithm.h>

#include <Ravelith/Algorithm/Progress.h>
#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Properties.h>
#include <Ravelith/Image/Image.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <vector>

namespace Ravelith {

namespace {

constexpr const char* kDescriptorExportCategory = "ML.ExtractImageDescriptorsAlgorithm";

/// An image description without pixel data, to compare frames with.
class DescriptionOnly : public Image
{
public:
    // Takes the descriptor alone, so the reference can be compared with frames without holding
    // pixels of the first one.
    explicit DescriptionOnly(const ImageDescriptor& descriptor) : Image(descriptor) {}
    bool isGpu() const override { return false; }
};

// Leaves a space after each count and does not end the line, so that the four quadrant histograms
// of writePartialHistograms() can follow one another on a single line.
template <size_t N>
void writeHistogramCounts(const std::array<uint32_t, N>& counts, std::ostream& out)
{
    for (const uint32_t count : counts)
        out << count << ' ';
}

/// Reads the key into the member when present; false, with an error naming the key, when its value does not read as
/// the member's type, which then keeps its value.
template <typename T>
bool readGiven(const Properties& properties, const char* key, T& member, const char* what)
{
    // An absent key counts as success, and the member keeps its current value.
    if (!properties.contains(key))
        return true;
    // The value is read into a temporary first, so a failed read cannot leave the member half
    // changed.
    T value{};
    if (properties.param(key, value))
    {
        member = value;
        return true;
    }
    Log::write(Log::Error, kDescriptorExportCategory, "The value '{}' of {} is not {}.",
               properties.paramText(key).value_or(""), key, what);
    return false;
}

} // namespace

ExtractImageDescriptorsAlgorithm::ExtractImageDescriptorsAlgorithm(SharedImageSet* input) : m_input(input)
{
    // An empty set or a null first image leaves m_reference null, which compute() treats as having
    // no frames.
    if (m_input && m_input->size() > 0 && m_input->img(0))
        m_reference = std::make_unique<DescriptionOnly>(m_input->img(0)->descriptor());
}

ExtractImageDescriptorsAlgorithm::~ExtractImageDescriptorsAlgorithm() = default;

bool ExtractImageDescriptorsAlgorithm::createCompatible(const DataList& data, Algorithm** created)
{
    if (data.size() != 1)
        return false;
    SharedImageSet* images = data.getImage(Data::UNKNOWN, Data::NA);
    // Only the first image's type is tested here; compute() checks the later frames one by one.
    if (!images || images->size() == 0 || !images->img(0) || images->img(0)->type() != PixelTypes::UBYTE)
        return false;
    if (created)
        *created = new ExtractImageDescriptorsAlgorithm(images);
    return true;
}

bool ExtractImageDescriptorsAlgorithm::configure(const Properties* properties)
{
    if (!properties)
        return true;
    // A value given that does not read as its key's type is refused, naming the key, rather than dropped.
    const bool path = readGiven(*properties, "OutTxtPath", m_outTxtPath, "a text");
    // Both reads run before their results are combined. Joined directly in one && expression, a
    // bad path would keep "Mode" from being read.
    const bool mode = readGiven(*properties, "Mode", m_mode, "a whole number");
    return path && mode;
}

void ExtractImageDescriptorsAlgorithm::configuration(Properties* properties) const
{
    if (!properties)
        return;
    properties->setParam("OutTxtPath", m_outTxtPath);
    properties->setParam("Mode", m_mode);
}

void ExtractImageDescriptorsAlgorithm::compute()
{
    // The status starts as Error, so each early return below reports a failure without setting it
    // again.
    setStatus(Error);
    const std::string featurePath = m_outTxtPath + "_feat.txt";
    const std::string propertyPath = m_outTxtPath + "_prop.txt";

    // Both files are written completely beside their names and take them together, so that a failure loses no
    // earlier export and leaves no file of half an export, and two exports to the same files leave one of them.
    Filesystem::AtomicFile featureFile(featurePath);
    Filesystem::AtomicFile propertyFile(propertyPath);
    if (!featureFile.good() || !propertyFile.good())
    {
        // When both files failed to open, the feature file is the one reported.
        const Filesystem::AtomicFile& failed = featureFile.good() ? propertyFile : featureFile;
        Log::write(Log::Error, kDescriptorExportCategory, "Cannot open {} for writing: {}", failed.target().string(),
                   failed.error());
        signalOutputChanged.emitSignal();
        return;
    }

    std::ostream& features = featureFile.stream();
    std::ostream& properties = propertyFile.stream();
    // Without input or reference the loop runs zero times, yet both files are still committed,
    // without lines.
    const int frames = m_input && m_reference ? m_input->size() : 0;
    {
        // The enclosing block ends the progress task before the signal is sent and the files are
        // committed.
        Progress::Task task(progress(), frames, "Computing...");
        int row = 0;
        for (int i = 0; i < frames; ++i)
        {
            const Image* image = m_input->img(i);
            if (!image || !m_reference->compatible(*image, false, false, false))
                continue;
            if (const auto* bytes = TypedImage<unsigned char>::cast(m_input->mem(i)))
                writeDescriptor(*bytes, features);
            // The frame index i picks the property entries, while row numbers the lines without
            // gaps. If frame 1 of three is skipped, frames 0 and 2 get the rows 0 and 1.
            writeProperties(i, row, properties);
            task.incrementStep();
            ++row;
        }
    }
    signalOutputChanged.emitSignal();
    if (!Filesystem::AtomicFile::commitTogether({&featureFile, &propertyFile}))
    {
        // The commit covers both files, so the reason is taken from the first of them that has an
        // error text.
        const std::string reason = !featureFile.error().empty() ? featureFile.error() : propertyFile.error();
        Log::write(Log::Error, kDescriptorExportCategory, "Writing {} and {} failed: {}", featurePath, propertyPath,
                   reason);
        return;
    }
    setStatus(Success);
}

void ExtractImageDescriptorsAlgorithm::writeDescriptor(const TypedImage<unsigned char>& frame, std::ostream& out)
{
    switch (m_mode)
    {
        case 0: writeWholeImage(frame, out); break;
        case 1: writeWholeHistogram(frame, out); break;
        case 2: writePartialHistograms(frame, out); break;
        default: Log::write(Log::Warning, kDescriptorExportCategory, "Unknown mode"); break;
    }
}

void ExtractImageDescriptorsAlgorithm::writeWholeImage(const TypedImage<unsigned char>& frame, std::ostream& out) const
{
    const ImageDescriptor& d = m_reference ? m_reference->descriptor() : frame.descriptor();
    // The first factor is widened to size_t so that the product of the sizes is not computed in
    // int.
    const size_t count = size_t(d.width()) * d.height() * d.slices() * d.channels();
    const unsigned char* bytes = frame.pointer();
    // Without the cast the stream would print a character: the byte 65 would appear as "A" instead
    // of 65.
    for (size_t i = 0; i < count; ++i)
        out << static_cast<int>(bytes[i]) << ' ';
    out << '\n' << std::flush;
}

void ExtractImageDescriptorsAlgorithm::writeWholeHistogram(const TypedImage<unsigned char>& frame,
                                                           std::ostream& out) const
{
    std::array<uint32_t, 256> counts{};
    const size_t count = size_t(frame.width()) * frame.height() * frame.slices() * frame.channels();
    const unsigned char* bytes = frame.pointer();
    for (size_t i = 0; i < count; ++i)
        ++counts[bytes[i]];
    writeHistogramCounts(counts, out);
    out << '\n' << std::flush;
}

void ExtractImageDescriptorsAlgorithm::writePartialHistograms(const TypedImage<unsigned char>& frame,
                                                              std::ostream& out) const
{
    const int w = frame.width(), h = frame.height();
    // Integer halves give four quadrants of equal size. With w = 5, hw is 2, and the x ranges are
    // 0 to 1 and 2 to 3.
    const int hw = w / 2, hh = h / 2;
    const unsigned char* bytes = frame.pointer();
    // Top-left, bottom-left, top-right, bottom-right: x ranges outer, y ranges inner.
    for (const int x0 : {0, hw})
        for (const int y0 : {0, hh})
        {
            // The counts start at zero for each quadrant. Dividing by 4 maps 0 to 255 onto the
            // bins 0 to 63, so 255 / 4 = 63 still fits the array.
            std::array<uint32_t, 64> counts{};
            for (int y = y0; y < y0 + hh; ++y)
                for (int x = x0; x < x0 + hw; ++x)
                    ++counts[bytes[size_t(y) * w + x] / 4];
            writeHistogramCounts(counts, out);
        }
    out << '\n' << std::flush;
}

void ExtractImageDescriptorsAlgorithm::writeProperties(int frame, int row, std::ostream& out) const
{
    out << row << ' ';
    // Without this block the line holds only the row number and the space after it.
    const Properties* combined = m_input ? m_input->properties().subProperties("CombinedProperties") : nullptr;
    if (combined)
    {
        bool first = true;
        for (const std::string& name : combined->paramNames())
        {
            // The list is fresh for each name, so no entries of the previous name can remain. The
            // separator is written even before an empty entry, which keeps the columns countable:
            // with the lists {p, q} and {r}, frame 1 in row 1 gives "1 q " with nothing after the
            // last space.
            std::vector<std::string> entries;
            combined->param(name, entries);
            if (!first)
                out << ' ';
            first = false;
            // A list without an entry for this frame gives an empty one.
            if (frame >= 0 && size_t(frame) < entries.size())
                out << entries[size_t(frame)];
        }
    }
    out << '\n' << std::flush;
}

} // namespace Ravelith
