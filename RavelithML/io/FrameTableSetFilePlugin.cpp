/*
 * Moves keypoint and bounding-box sets in and out of binary container blocks by way of the sets'
 * JSON algorithms. Those work on paths, so a document normally passes through a temporary file in
 * either direction. The public save and load check the class of the data and turn standard
 * exceptions into a logged false, while saveSet and loadSet do the work. saveType and loadInstance
 * share the base id: one gives a block its id, the other makes an empty set for it.
 */
#include <RavelithML/io/BoundingBoxSetIoAlgorithm.h>
#include <RavelithML/io/FrameTableSetFilePlugin.h>
#include <RavelithML/io/JsonExchange.h>
#include <RavelithML/io/KeypointSetIoAlgorithm.h>

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/Log.h>

#include <climits>
#include <iterator>
#include <string>

namespace Ravelith::ML {

namespace {

// The primary template stays undefined, so a set type without a specialization below fails to
// compile.
template <typename Set>
struct PluginTraits;

template <>
struct PluginTraits<KeypointSet>
{
    using Algorithm = KeypointSetIoAlgorithm;
    static constexpr const char* category = "ML.KeypointSetRavelithFilePlugin";
    static constexpr const char* saveFailure = "Error while saving a point cloud";
    static constexpr const char* loadFailure = "Error while loading a keypoint set";
};

template <>
struct PluginTraits<BoundingBoxSet>
{
    using Algorithm = BoundingBoxSetIoAlgorithm;
    static constexpr const char* category = "ML.BoundingBoxSetRavelithFilePlugin";
    static constexpr const char* saveFailure = "Error while saving a point cloud";
    static constexpr const char* loadFailure = "Error while loading a bounding box set";
};

/// What a plug-in's failure path logs besides its message: the reason, when it has one.
template <typename Set>
bool failed(const char* message, const std::string& reason = {})
{
    if (reason.empty())
        Log::write(Log::Error, PluginTraits<Set>::category, "{}", message);
    else
        Log::write(Log::Error, PluginTraits<Set>::category, "{}: {}", message, reason);
    // The constant false lets a caller log and give up in one return statement.
    return false;
}

template <typename Set>
bool saveSet(const Set& set, std::ostream& out)
{
    using Traits = PluginTraits<Set>;
    Filesystem::TemporaryFile file;
    if (!file.isValid())
        return false;
    typename Traits::Algorithm algorithm(&set);
    algorithm.setLocation(file.path().string());
    algorithm.compute();
    if (algorithm.status() != 0)
        return failed<Set>(Traits::saveFailure);

    std::string text;
    for (const auto& line : Filesystem::File(file.path()).readText())
    {
        text += line;
        text += '\n';
    }
    // The loop ends every line with a newline, the last one too; that one is dropped so the stored
    // length counts the document alone.
    if (!text.empty())
        text.pop_back();
    // The reader takes the length as a signed number and refuses negative ones, so a larger text
    // could not be read back.
    if (text.size() > size_t(INT32_MAX))
        return failed<Set>(Traits::saveFailure, "the document is too large for a block");

    const uint32_t n = static_cast<uint32_t>(text.size());
    // Shifting the bytes out by hand fixes their order whatever the host's is: a text of 300 bytes
    // gets the length bytes 44, 1, 0, 0.
    const unsigned char length[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                     static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
    out.write(reinterpret_cast<const char*>(length), 4);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return out.good();
}

template <typename Set>
bool loadSet(Set& target, std::istream& in)
{
    using Traits = PluginTraits<Set>;
    unsigned char length[4] = {};
    if (!in.read(reinterpret_cast<char*>(length), 4))
        return failed<Set>(Traits::loadFailure, "the block ends before its length");
    // Each byte is widened to unsigned before its shift, as a top byte of 128 or more would
    // overflow a signed int. The bytes 44, 1, 0, 0 give 44 + 256 = 300, and four bytes of 255 give
    // -1, which is refused next.
    const int32_t n = static_cast<int32_t>(uint32_t(length[0]) | uint32_t(length[1]) << 8 | uint32_t(length[2]) << 16 |
                                           uint32_t(length[3]) << 24);
    if (n < 0)
        return failed<Set>(Traits::loadFailure, "negative length");
    // The stream ends with the block: what it still holds bounds the text before anything is allocated.
    std::string text;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (text.size() < size_t(n))
        return failed<Set>(Traits::loadFailure, "the block is shorter than its length");
    if (text.size() > size_t(n))
        return failed<Set>(Traits::loadFailure, "the block holds more than its length");

    // The document of a set without frames is read as such (the JSON reader gives no set for it).
    if (text == toJsonDocument(Set()).dump())
    {
        // The JSON library keeps object keys sorted, so an empty set dumps to the same text each
        // time and comparing strings is enough.
        target.frames().clear();
        return true;
    }

    Filesystem::TemporaryFile file;
    if (!file.isValid() || !Filesystem::File(file.path()).writeText(text))
        return false;
    typename Traits::Algorithm algorithm;
    algorithm.setLocation(file.path().string());
    algorithm.compute();
    OwningDataList output = algorithm.takeOutput();
    const std::unique_ptr<Set> loaded = output.extractFirst<Set>();
    if (!loaded)
        return false;
    // Apart from the branch for a set without frames, the target is first touched here, so a load
    // that fails earlier leaves the caller's set as it was.
    target = *loaded;
    return true;
}

} // namespace

template <typename Set>
FrameTableSetFilePlugin<Set>::FrameTableSetFilePlugin(uint32_t baseBlockId, uint32_t version)
    : m_baseBlockId(baseBlockId)
    , m_version(version)
{
}

template <typename Set>
FrameTableSetFilePlugin<Set>::~FrameTableSetFilePlugin() = default;

template <typename Set>
std::unique_ptr<Data> FrameTableSetFilePlugin<Set>::loadInstance(uint32_t type, uint32_t)
{
    // The unsigned subtraction checks both ends at once. With a base id of 100, type 110 gives 10
    // and is accepted, 111 gives 11 and is refused, and 99 wraps to 4294967295 and is refused too.
    if (uint32_t(type - m_baseBlockId) > 10)
        return nullptr;
    return std::make_unique<Set>();
}

template <typename Set>
uint32_t FrameTableSetFilePlugin<Set>::saveType(const Data* data)
{
    // Null data fails the cast as well and gives 0. A version above 10 would produce an id that
    // loadInstance refuses.
    return dynamic_cast<const Set*>(data) ? m_baseBlockId + m_version : 0;
}

template <typename Set>
bool FrameTableSetFilePlugin<Set>::save(const Data* data, std::ostream& out, Progress*)
{
    const auto* set = dynamic_cast<const Set*>(data);
    if (!set)
        return false;
    try
    {
        return saveSet(*set, out);
    }
    catch (const std::exception& e)
    {
        return failed<Set>(PluginTraits<Set>::saveFailure, e.what());
    }
}

template <typename Set>
bool FrameTableSetFilePlugin<Set>::load(uint32_t, Data* data, std::istream& in, Progress*)
{
    auto* set = dynamic_cast<Set*>(data);
    if (!set)
        return false;
    try
    {
        // The block id plays no part in reading: all accepted ids share one layout.
        return loadSet(*set, in);
    }
    catch (const std::exception& e)
    {
        return failed<Set>(PluginTraits<Set>::loadFailure, e.what());
    }
}

// The member definitions live in this source, so another set type needs its own instantiation
// here, besides its PluginTraits.
template class FrameTableSetFilePlugin<KeypointSet>;
template class FrameTableSetFilePlugin<BoundingBoxSet>;

} // namespace Ravelith::ML
