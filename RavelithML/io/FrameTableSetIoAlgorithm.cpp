#include <RavelithML/io/FrameTableSetIoAlgorithm.h>
#include <RavelithML/io/Open.h>

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/Log.h>

#include <cerrno>

namespace Ravelith::ML {

namespace {

// Both algorithms log under the keypoint algorithm's category.
constexpr const char* frameTableCategory = "ML.KeypointSetIoAlgorithm";

template <typename Set>
struct SetFiles;

template <>
struct SetFiles<KeypointSet>
{
    static constexpr const char* loadWord = "Keypoints";
    static constexpr const char* saveWord = "KeypointSet";
    static std::optional<KeypointSet> fromProperties(const std::string& p) { return loadKeypoints(p); }
    static std::optional<KeypointSet> fromJson(const std::string& p) { return landmarksFromJson(p); }
    static bool toJson(const std::string& p, const KeypointSet& set, std::string& reason)
    {
        return landmarksToJson(p, set, &reason);
    }
};

template <>
struct SetFiles<BoundingBoxSet>
{
    static constexpr const char* loadWord = "BoundingBoxSet";
    static constexpr const char* saveWord = "BoundingBoxSet";
    static std::optional<BoundingBoxSet> fromProperties(const std::string& p) { return loadBoundingBoxes(p); }
    static std::optional<BoundingBoxSet> fromJson(const std::string& p) { return boundingBoxesFromJson(p); }
    static bool toJson(const std::string& p, const BoundingBoxSet& set, std::string& reason)
    {
        return boundingBoxesToJson(p, set, &reason);
    }
};

} // namespace

template <typename Set>
FrameTableSetIoAlgorithm<Set>::FrameTableSetIoAlgorithm() : IoAlgorithm(DataList{})
{
}

template <typename Set>
FrameTableSetIoAlgorithm<Set>::FrameTableSetIoAlgorithm(const Set* set)
    : IoAlgorithm(DataList{const_cast<Set*>(set)})
    , m_input(set)
{
}

template <typename Set>
FrameTableSetIoAlgorithm<Set>::~FrameTableSetIoAlgorithm() = default;

template <typename Set>
std::vector<std::string> FrameTableSetIoAlgorithm<Set>::supportedFileExtensions() const
{
    switch (ioMode())
    {
        case Load: return {"json", "txt"};
        case Save: return {"json"};
    }
    return {};
}

template <typename Set>
OwningDataList FrameTableSetIoAlgorithm<Set>::takeOutput()
{
    OwningDataList list;
    if (ioMode() == Load && m_output)
        list.add(std::move(m_output));
    return list;
}

template <typename Set>
void FrameTableSetIoAlgorithm<Set>::compute()
{
    using Files = SetFiles<Set>;
    setStatus(Error);
    const std::string path = location();
    const std::string extension = Filesystem::Path(path).extension();

    if (ioMode() == Load)
    {
        // What lies at the name is judged as a reader opens it (without waiting on a named pipe); the readers below
        // judge what they open in turn. A file that is there but cannot be read says why in the status message too,
        // which a silent load's caller repeats: no other reader can read it either.
        if (const Filesystem::InputFile input{Filesystem::Path(path)}; !input.isOpen())
        {
            if (input.error() == ENOENT || input.error() == ENOTDIR)
            {
                if (!silent)
                    Log::write(Log::Error, frameTableCategory, "Input file '{}' doesn't exist", path);
                return;
            }
            const std::string reason = fmt::format("Input file '{}' cannot be read: {}", path, input.reason());
            if (!silent)
                Log::write(Log::Error, frameTableCategory, "{}", reason);
            setStatus(Error, reason);
            return;
        }
        std::optional<Set> set;
        const char* source = "file";
        const auto read = [&] {
            if (extension == "txt")
            {
                source = "txt property file";
                set = Files::fromProperties(path);
                // Saving writes JSON whatever the extension: read back what was saved to a ".txt" path.
                if (!set)
                    set = Files::fromJson(path);
            }
            else if (extension == "xml")
            {
                source = "xml file";
                set = Files::fromProperties(path);
            }
            else
            {
                if (extension == "json")
                    source = "json file";
                set = Files::fromJson(path);
            }
        };
        if (!silent)
            read();
        else
        {
            // What the readers log is kept back: a load that gives a set writes it as it came (the entries that the
            // set lacks), a load that fails writes it as details alone, its caller saying what failed.
            const Log::HeldMessages held = Log::holdWhile(read);
            held.release(set && !held.failure ? Log::Fatal : Log::Debug);
        }
        if (!set)
        {
            if (!silent)
                Log::write(Log::Error, frameTableCategory, "Could not load {} from {} '{}'", Files::loadWord, source,
                           path);
            return;
        }
        m_output = std::make_unique<Set>(std::move(*set));
        setStatus(Success);
    }
    else if (ioMode() == Save)
    {
        if (!m_input)
        {
            if (!silent)
                Log::write(Log::Error, frameTableCategory, "Input is nullptr.");
            return;
        }
        std::string reason;
        if (!Files::toJson(path, *m_input, reason))
        {
            if (!silent && reason.empty())
                Log::write(Log::Error, frameTableCategory, "Could not save {} to {}.", Files::saveWord, path);
            else if (!silent)
                Log::write(Log::Error, frameTableCategory, "Could not save {} to {}. {}.", Files::saveWord, path,
                           reason);
            return;
        }
        setStatus(Success);
    }
}

template class FrameTableSetIoAlgorithm<KeypointSet>;
template class FrameTableSetIoAlgorithm<BoundingBoxSet>;

} // namespace Ravelith::ML
