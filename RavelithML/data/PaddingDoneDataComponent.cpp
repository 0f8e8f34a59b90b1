/*
 * Holds the padding steps done on an image set and converts them to and from numbered property
 * blocks. PaddingDoneDataComponent::configuration writes each record under numbers that start at
 * 1, and configure reads the same layout back, so the two must change together. Reading treats the
 * stored size and block numbers as possibly corrupt: it collects the positions that have blocks
 * first, then uses them to bound both the loop and the number of error messages. The two lists of
 * a record grow only in pairs here, through PaddingDoneInfo::add.
 */
#include <RavelithML/data/PaddingDoneDataComponent.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Properties.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>

namespace Ravelith::ML {

namespace {

constexpr std::string_view kPaddingDoneCategory = "ML.PaddingDoneDataComponent";

/// Positions past the last stored one are reported one by one only up to this many; a larger stored size
/// is taken as corrupt and reported once.
constexpr uint64_t kMaxMissingPositionsReported = 64;

/// The number n of a block named "<prefix>n", or 0.
uint64_t blockNumber(const std::string& name, std::string_view prefix)
{
    // A name that is just the prefix, with no digits behind it, is refused here as well.
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return 0;
    uint64_t number = 0;
    const char* first = name.data() + prefix.size();
    const char* last = name.data() + name.size();
    auto [end, error] = std::from_chars(first, last, number);
    // The whole rest of the name must be digits that fit 64 bits: "PadSize 12" gives 12, while
    // "PadSize 12a" stops before the end and a number too large sets the error, so both give 0.
    // Since 0 means "no match", a block numbered 0 is ignored, which fits a count that starts at
    // 1.
    return (error == std::errc() && end == last) ? number : 0;
}

/// The positions that the descriptor and pad-size blocks of the record name, in increasing order.
std::vector<uint64_t> storedPositions(const Properties& record)
{
    std::vector<uint64_t> positions;
    for (const Properties* sub : record.subProperties())
        for (std::string_view prefix : {"originalDescriptorWorld ", "PadSize "})
            if (const uint64_t j = blockNumber(sub->name(), prefix))
                positions.push_back(j);
    std::sort(positions.begin(), positions.end());
    // A complete position is named by two blocks, so its number was collected twice. unique
    // removes only neighbouring duplicates and therefore needs the sort before it.
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    return positions;
}

ImageDescriptorWorld readDescriptorWorld(const Properties& block)
{
    ImageDescriptor descriptor;
    // The image descriptor lies in a sub-block with an empty name, the counterpart of the unnamed
    // Properties that writeDescriptorWorld adds. Without that block the descriptor stays
    // default-constructed.
    if (const Properties* own = block.subProperties(std::string()))
        descriptor.configure(own);
    Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
    block.param("matrixToWorld", matrix);
    return ImageDescriptorWorld(descriptor, matrix);
}

void writeDescriptorWorld(const ImageDescriptorWorld& descriptor, Properties& block)
{
    // Left without a name on purpose: readDescriptorWorld looks the block up by the empty name.
    Properties own;
    descriptor.descriptor().configuration(&own);
    block.addSubProperties(own);
    block.setParam("matrixToWorld", descriptor.matrixToWorld());
}

} // namespace

// Pushing to both lists in one call is what keeps entry k of each about the same image.
void PaddingDoneInfo::add(const ImageDescriptorWorld& descriptor, const PadSize& padSize)
{
    originalDescriptors.push_back(descriptor);
    padSizes.push_back(padSize);
}

void PaddingDoneInfo::add(const PaddingDoneInfo& other)
{
    // vector::insert must not be given a range of the vector it inserts into, because growing it
    // invalidates the iterators. Appending a record to itself therefore goes through a copy; the
    // nested call sees a different object and takes the normal path.
    if (&other == this)
    {
        const PaddingDoneInfo copy = other;
        add(copy);
        return;
    }
    originalDescriptors.insert(originalDescriptors.end(), other.originalDescriptors.begin(),
                               other.originalDescriptors.end());
    padSizes.insert(padSizes.end(), other.padSizes.begin(), other.padSizes.end());
}

bool operator==(const PaddingDoneInfo& a, const PaddingDoneInfo& b)
{
    // Records whose lists were filled unevenly by hand are compared without reading past either list.
    if (a.originalDescriptors.size() != b.originalDescriptors.size() || a.padSizes.size() != b.padSizes.size())
        return false;
    for (size_t k = 0; k < a.originalDescriptors.size(); ++k)
    {
        if (!a.originalDescriptors[k].isApprox(b.originalDescriptors[k], 0))
            return false;
        // With 3 descriptors but 1 pad size on both sides, only k = 0 compares pad sizes. The size
        // check above makes one bound enough for both records.
        if (k >= a.padSizes.size())
            continue;
        const auto& pa = a.padSizes[k];
        const auto& pb = b.padSizes[k];
        if (pa.x != pb.x || pa.y != pb.y || pa.z != pb.z)
            return false;
    }
    return true;
}

bool operator!=(const PaddingDoneInfo& a, const PaddingDoneInfo& b)
{
    return !(a == b);
}

// In the initializer the outer `infos` is the member and the inner one the parameter, which is
// moved from.
PaddingDoneDataComponent::PaddingDoneDataComponent(std::vector<PaddingDoneInfo> infos) : infos(std::move(infos)) {}

PaddingDoneDataComponent::~PaddingDoneDataComponent() = default;

void PaddingDoneDataComponent::add(PaddingDoneInfo info)
{
    infos.push_back(std::move(info));
}

void PaddingDoneDataComponent::add(const std::vector<PaddingDoneInfo>& others)
{
    // Same precaution as in PaddingDoneInfo::add: a vector cannot take a range of itself, so the
    // component's own list is copied first.
    if (&others == &infos)
    {
        const std::vector<PaddingDoneInfo> copy = others;
        add(copy);
        return;
    }
    infos.insert(infos.end(), others.begin(), others.end());
}

bool PaddingDoneDataComponent::configure(const Properties* source)
{
    // Returns before the clear below, so the present records survive a null source.
    if (!source)
        return true;
    infos.clear();

    const size_t count = source->numDistinctSubPropertyNames();
    // The bound is a count of names, so the record numbers are expected to run from 1 without
    // gaps, as configuration writes them. A skipped record leaves no placeholder: if 2 of 3 is
    // skipped, the third becomes infos[1].
    for (size_t n = 1; n <= count; ++n)
    {
        const Properties* record = source->subProperties(fmt::format("PaddingDoneInfo {}", n));
        if (!record)
        {
            Log::write(Log::Error, kPaddingDoneCategory, "No info for PaddingInfo {} found. Skipping.", n);
            continue;
        }
        uint64_t size = 0;
        if (!record->contains("size") || !record->param("size", size))
        {
            Log::write(Log::Error, kPaddingDoneCategory, "No size info for PaddingInfo {} found. Skipping.", n);
            continue;
        }

        // The stored size is not trusted for allocation: room is made as positions are read, and positions
        // beyond the last stored block are only reported.
        const std::vector<uint64_t> positions = storedPositions(*record);
        // The positions are sorted, so the last one is the largest.
        const uint64_t stored = positions.empty() ? 0 : positions.back();
        uint64_t visit = size;
        // Testing size > stored first keeps the unsigned subtraction from wrapping. With 3 stored
        // positions, a size of 67 is 64 beyond and still visited in full, while 68 is cut to 3. A
        // size below the last stored position is kept and the blocks behind it are not read.
        if (size > stored && size - stored > kMaxMissingPositionsReported)
        {
            Log::write(Log::Error, kPaddingDoneCategory,
                       "Size {} of PaddingDoneInfo {} exceeds its stored positions; reading {} positions.", size, n,
                       stored);
            visit = stored;
        }

        // Neither are the numbers of the blocks: positions without blocks are reported one by one only up to
        // the same count, after which the loop goes from one stored position to the next.
        PaddingDoneInfo info;
        uint64_t missingReported = 0;
        auto nextStored = positions.begin();
        // j wraps to 0 after the largest position.
        for (uint64_t j = 1; j != 0 && j <= visit; ++j)
        {
            // j and nextStored both only move forward, so the list is walked once over the whole
            // loop.
            while (nextStored != positions.end() && *nextStored < j)
                ++nextStored;
            if (nextStored == positions.end() || *nextStored != j)
            {
                // With blocks at 1 and 1000 and size 1000, positions 2 to 65 are reported, then at
                // 66 the limit is reached and j jumps to 1000, which is read in the same pass. If
                // no stored position is left within visit, the loop ends. A position with only one
                // of its two blocks counts as stored, so its message does not use up the limit.
                if (missingReported == kMaxMissingPositionsReported)
                {
                    if (nextStored == positions.end() || *nextStored > visit)
                        break;
                    j = *nextStored;
                }
                else
                    ++missingReported;
            }
            const Properties* descriptorBlock = record->subProperties(fmt::format("originalDescriptorWorld {}", j));
            if (!descriptorBlock)
            {
                Log::write(Log::Error, kPaddingDoneCategory,
                           "No originalDescriptorWorld {} found for PaddingDoneInfo {}", j, n);
                continue;
            }
            const Properties* padBlock = record->subProperties(fmt::format("PadSize {}", j));
            if (!padBlock)
            {
                Log::write(Log::Error, kPaddingDoneCategory, "No PadSize {} found for PaddingDoneInfo {}", j, n);
                continue;
            }
            PaddingDoneInfo::PadSize pad;
            padBlock->param("x", pad.x);
            padBlock->param("y", pad.y);
            padBlock->param("z", pad.z);
            // Reached only when both blocks exist, so the lists stay equally long. Positions that
            // were skipped close up: blocks at 1 and 3 become entries 0 and 1.
            info.add(readDescriptorWorld(*descriptorBlock), pad);
        }
        // A record is kept even if none of its positions could be read, so a stored size of 0
        // comes back as an empty record and the number of steps is preserved.
        infos.push_back(std::move(info));
    }
    return true;
}

void PaddingDoneDataComponent::configuration(Properties* target) const
{
    if (!target || infos.empty())
        return;
    for (size_t k = 0; k < infos.size(); ++k)
    {
        const PaddingDoneInfo& info = infos[k];
        Properties* record = target->addSubProperties(fmt::format("PaddingDoneInfo {}", k + 1));
        const size_t size = info.originalDescriptors.size();
        // Written as the same 64-bit type that configure reads, whatever the width of size_t.
        record->setParam("size", static_cast<uint64_t>(size));
        for (size_t j = 0; j < size; ++j)
        {
            writeDescriptorWorld(info.originalDescriptors[j],
                                 *record->addSubProperties(fmt::format("originalDescriptorWorld {}", j + 1)));
            Properties* padBlock = record->addSubProperties(fmt::format("PadSize {}", j + 1));
            // The descriptors set the size, so a record with fewer pad sizes gets zero padding for
            // the rest. Every position then has both blocks, without which configure would drop
            // it.
            const PaddingDoneInfo::PadSize pad = j < info.padSizes.size() ? info.padSizes[j]
                                                                          : PaddingDoneInfo::PadSize{};
            padBlock->setParam("x", pad.x);
            padBlock->setParam("y", pad.y);
            padBlock->setParam("z", pad.z);
        }
    }
}

} // namespace Ravelith::ML
