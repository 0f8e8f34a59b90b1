#include <Ravelith/IO/MetaImageIoAlgorithm.h>

#include "ImageFileCommon.h"

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/String.h>
#include <Ravelith/IO/BinaryStream.h>
#include <Ravelith/IO/Compression.h>
#include <Ravelith/IO/Limits.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <Eigen/Dense>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <map>
#include <optional>

namespace Ravelith {

namespace {

constexpr const char* metaImageCategory = "IO.MetaImageIo";
/// No real header comes near this; a longer text is not a MetaImage header.
constexpr size_t maxHeaderSize = 1 << 16;

struct ElementType
{
    const char* name;
    PixelType type;
};
constexpr ElementType elementTypes[] = {
    {"MET_CHAR", PixelTypes::BYTE},     {"MET_UCHAR", PixelTypes::UBYTE}, {"MET_SHORT", PixelTypes::SHORT},
    {"MET_USHORT", PixelTypes::USHORT}, {"MET_INT", PixelTypes::INT},     {"MET_UINT", PixelTypes::UINT},
    {"MET_LONG", PixelTypes::INT},      {"MET_ULONG", PixelTypes::UINT},  {"MET_FLOAT", PixelTypes::FLOAT},
    {"MET_DOUBLE", PixelTypes::DOUBLE},
};

/// The name written for a pixel type: the first one of the table for it. Half floats are written as float.
const char* elementTypeName(PixelType type)
{
    const PixelType written = type == PixelTypes::HFLOAT ? PixelTypes::FLOAT : type;
    for (const auto& et : elementTypes)
        if (et.type == written)
            return et.name;
    return nullptr;
}

struct MetaHeader
{
    std::map<std::string, std::string> fields; ///< keys lower-cased
    size_t dataOffset = 0;                     ///< where the data begins in the header file (LOCAL)
};

/// Parses "Key = Value" lines up to and including ElementDataFile, which must come last.
std::optional<MetaHeader> parseHeader(ByteBufferView bytes)
{
    MetaHeader header;
    size_t pos = 0;
    const size_t limit = std::min(bytes.size(), maxHeaderSize);
    const char* text = reinterpret_cast<const char*>(bytes.data());
    while (pos < limit)
    {
        size_t end = pos;
        while (end < limit && text[end] != '\n')
            ++end;
        if (end == limit && limit < bytes.size())
            return std::nullopt; // no header is this long
        std::string_view line(text + pos, end - pos);
        pos = std::min(end + 1, bytes.size());
        for (char ch : line)
            if (static_cast<unsigned char>(ch) < 0x20 && ch != '\t' && ch != '\r')
                return std::nullopt; // binary bytes inside the header: not a MetaImage file
        const std::string trimmed = String::trimCopy(line);
        if (trimmed.empty())
            continue;
        const size_t eq = trimmed.find('=');
        if (eq == std::string::npos)
            return std::nullopt;
        const std::string key = String::toLowerCopy(String::trimCopy(std::string_view(trimmed).substr(0, eq)));
        const std::string value = String::trimCopy(std::string_view(trimmed).substr(eq + 1));
        header.fields[key] = value;
        if (key == "elementdatafile")
        {
            header.dataOffset = pos;
            return header;
        }
    }
    return std::nullopt;
}

bool parseBool(const std::string& text)
{
    const std::string t = String::toLowerCopy(text);
    return t == "true" || t == "1" || t == "yes";
}

bool isFalse(const std::string& text)
{
    const std::string t = String::toLowerCopy(text);
    return t == "false" || t == "0" || t == "no";
}

template <typename T>
bool parseNumbers(const std::string& text, size_t count, std::vector<T>& out)
{
    out.clear();
    for (const auto& part : String::split(text, " \t", String::SkipEmptyParts))
    {
        T v{};
        const auto* b = part.data();
        const auto* e = part.data() + part.size();
        auto [ptr, ec] = std::from_chars(b, e, v);
        if (ec != std::errc() || ptr != e)
            return false;
        if constexpr (std::is_floating_point_v<T>)
            if (!std::isfinite(v))
                return false;
        out.push_back(v);
        if (out.size() > 16)
            return false;
    }
    return out.size() >= count;
}

/// The data file named by the header, restricted to the header's folder and below.
std::optional<Filesystem::Path> dataFilePath(const Filesystem::Path& headerPath, const std::string& name)
{
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos)
        return std::nullopt;
    for (const auto& part : String::split(name, "/", String::SkipEmptyParts))
        if (part == "..")
            return std::nullopt;
    return headerPath.parentPath() / Filesystem::Path(name);
}

/// The modality named by the header's Modality value, when it names one.
void setModality(SharedImageSet& set, const std::string* modality)
{
    if (!modality)
        return;
    const std::string mod = String::toUpperCopy(*modality);
    if (mod == "MET_MOD_CT")
        set.setModality(Data::CT);
    else if (mod == "MET_MOD_MR")
        set.setModality(Data::MRI);
    else if (mod == "MET_MOD_US")
        set.setModality(Data::ULTRASOUND);
    else if (mod == "MET_MOD_NM")
        set.setModality(Data::NM);
}

std::unique_ptr<SharedImageSet> readImage(const Filesystem::Path& path, ByteBufferView file)
{
    auto header = parseHeader(file);
    if (!header)
    {
        Log::write(Log::Error, metaImageCategory, "'{}' is not a MetaImage header", path.string());
        return nullptr;
    }
    auto field = [&](const char* key) -> const std::string* {
        auto it = header->fields.find(key);
        return it == header->fields.end() ? nullptr : &it->second;
    };
    auto error = [&](const std::string& text) -> std::unique_ptr<SharedImageSet> {
        Log::write(Log::Error, metaImageCategory, "{}: {}", path.string(), text);
        return nullptr;
    };
    // With the system's reason when it has one (the file is missing, a folder, a circle of links), or what lies at
    // its name (a named pipe).
    auto unreadableDataFile = [&](const Filesystem::InputFile& dataFile) {
        const std::string reason = dataFile.reason();
        return error("cannot read data file '" + dataFile.path().string() + "'" +
                     (reason.empty() ? "" : ": " + reason));
    };

    if (const auto* type = field("objecttype"); type && String::toLowerCopy(*type) != "image")
        return error("not an image object");
    // Pixels written as text are not read: taken as bytes, they would give the codes of their digits.
    if (const auto* binary = field("binarydata"); binary && isFalse(*binary))
        return error("pixel data written as text (BinaryData = False) is not supported");
    std::vector<int> ndimsList;
    if (!field("ndims") || !parseNumbers(*field("ndims"), 1, ndimsList) || ndimsList.size() != 1 || ndimsList[0] < 1 ||
        ndimsList[0] > 4)
        return error("missing or unsupported NDims");
    const int ndims = ndimsList[0];
    std::vector<long long> dimSize;
    if (!field("dimsize") || !parseNumbers(*field("dimsize"), static_cast<size_t>(ndims), dimSize))
        return error("missing or invalid DimSize");
    Eigen::Vector3i dims(1, 1, 1);
    int frames = 1;
    for (int i = 0; i < ndims; ++i)
    {
        if (dimSize[i] < 1 || dimSize[i] > INT32_MAX)
            return error("invalid DimSize");
        if (i < 3)
            dims[i] = static_cast<int>(dimSize[i]);
        else
            frames = static_cast<int>(dimSize[i]);
    }
    int channels = 1;
    if (const auto* c = field("elementnumberofchannels"))
    {
        std::vector<long long> v;
        if (!parseNumbers(*c, 1, v) || v[0] < 1 || v[0] > 65535)
            return error("invalid ElementNumberOfChannels");
        channels = static_cast<int>(v[0]);
    }
    const std::string* typeName = field("elementtype");
    if (!typeName)
        return error("missing ElementType");
    std::optional<PixelType> type;
    for (const auto& et : elementTypes)
        if (String::toUpperCopy(*typeName) == et.name)
            type = et.type;
    if (!type)
        return error("unsupported ElementType " + *typeName);

    ImageDescriptor desc(*type, dims, channels);
    std::vector<double> values;
    const std::string* spacingText = field("elementspacing") ? field("elementspacing") : field("elementsize");
    Eigen::Vector3d spacing(1, 1, 1);
    if (spacingText)
    {
        if (!parseNumbers(*spacingText, static_cast<size_t>(ndims), values))
            return error("invalid ElementSpacing");
        for (int i = 0; i < std::min(ndims, 3); ++i)
            if (values[i] > 0)
                spacing[i] = values[i];
    }
    desc.setSpacing(spacing);

    ImageFile::Geometry geometry;
    for (const char* key : {"offset", "origin", "position"})
        if (const auto* text = field(key))
        {
            if (!parseNumbers(*text, static_cast<size_t>(ndims), values))
                return error(std::string("invalid ") + key);
            for (int i = 0; i < std::min(ndims, 3); ++i)
                geometry.origin[i] = values[i];
            break;
        }
    for (const char* key : {"transformmatrix", "rotation", "orientation"})
        if (const auto* text = field(key))
        {
            if (!parseNumbers(*text, static_cast<size_t>(ndims * ndims), values))
                return error(std::string("invalid ") + key);
            // The values list the axes one after the other: axis i is values[i·n .. i·n + n).
            for (int i = 0; i < std::min(ndims, 3); ++i)
                for (int j = 0; j < std::min(ndims, 3); ++j)
                    geometry.direction(j, i) = values[static_cast<size_t>(i * ndims + j)];
            break;
        }
    if (std::abs(geometry.direction.determinant()) < 1e-12)
        return error("degenerate TransformMatrix");

    // The stored values map to the image's by the shift and scale: one that cannot be read (or a scale of 0, which
    // maps no value) is refused, as the other fields are, rather than reading the values unmapped.
    double shift = 0, scale = 1;
    if (const auto* s = field("intensityshift"))
    {
        if (!parseNumbers(*s, 1, values))
            return error("invalid IntensityShift");
        shift = values[0];
    }
    if (const auto* s = field("intensityscale"))
    {
        if (!parseNumbers(*s, 1, values) || values[0] == 0)
            return error("invalid IntensityScale");
        scale = values[0];
    }
    desc.setShiftScale(shift, scale);

    const bool msb = (field("binarydatabyteordermsb") && parseBool(*field("binarydatabyteordermsb"))) ||
                     (field("elementbyteordermsb") && parseBool(*field("elementbyteordermsb")));
    const bool compressed = field("compresseddata") && parseBool(*field("compresseddata"));
    const auto total = ImageFile::byteCount(dims, channels, frames, pixelTypeSize(*type));
    if (!total || *total > IO::maxAllocationBytes())
        return error("image size out of range");

    // Where the data is: a window of bytes in memory (the header file's own, or a compressed data file read
    // whole), or of an uncompressed data file, which is read from there straight into the images.
    const std::string dataFile = *field("elementdatafile");
    std::optional<ByteBuffer> external;
    // The data file, opened once: its size and its bytes are those of what was opened.
    std::optional<Filesystem::InputFile> unread;
    ByteBufferView source;
    uint64_t dataOffset = 0, dataLength = 0;
    if (String::toUpperCopy(dataFile) == "LOCAL")
    {
        source = file;
        dataOffset = header->dataOffset;
        dataLength = file.size() - header->dataOffset;
    }
    else
    {
        // A pattern gives its numbers after the name: the first index, and the last and the step where they are
        // given ("slice%03d.raw 1 10 1", "slice%03d.raw 1"); a name alone is the file's own, whatever it holds, as
        // the writer names the data file after the header ("p50%.raw", "p 50% 1.raw"). A list may say the dimension
        // of its files ("LIST 2D").
        std::vector<long long> range;
        const size_t numbersAt = dataFile.find_last_not_of(" \t0123456789+-");
        const bool pattern = dataFile.find('%') != std::string::npos && numbersAt != std::string::npos &&
                             numbersAt + 1 < dataFile.size() &&
                             (dataFile[numbersAt + 1] == ' ' || dataFile[numbersAt + 1] == '\t') &&
                             parseNumbers(dataFile.substr(numbersAt + 1), 1, range);
        const auto words = String::split(String::toUpperCopy(dataFile), " \t", String::SkipEmptyParts);
        const bool list = !words.empty() && words[0] == "LIST" &&
                          (words.size() == 1 || (words.size() == 2 && words[1].size() >= 2 && words[1].back() == 'D' &&
                                                 words[1].find_first_not_of("0123456789") == words[1].size() - 1));
        if (list || pattern)
            return error("lists and patterns of data files are not supported");
        const auto dataPath = dataFilePath(path, dataFile);
        if (!dataPath)
            return error("refusing data file '" + dataFile + "' outside the header's folder");
        Filesystem::InputFile df(*dataPath);
        if (!df.isOpen())
            return unreadableDataFile(df);
        const uint64_t size = df.size();
        if (size > IO::maxAllocationBytes() || (!compressed && size < *total))
            return error("data file size does not fit the image");
        if (compressed)
        {
            external = df.readAll(IO::maxAllocationBytes());
            if (!external && df.error() == EFBIG)
                return error("data file size does not fit the image");
            if (!external)
                return unreadableDataFile(df);
            source = ByteBufferView(*external);
            dataLength = external->size();
        }
        else
        {
            dataLength = size;
            unread.emplace(std::move(df));
        }
    }
    if (const auto* hs = field("headersize"))
    {
        std::vector<long long> v;
        if (!parseNumbers(*hs, 1, v))
            return error("invalid HeaderSize");
        if (v[0] == -1 && !compressed)
        {
            if (dataLength < *total)
                return error("data shorter than the image");
            dataOffset += dataLength - *total;
            dataLength = *total;
        }
        else if (v[0] > 0)
        {
            if (static_cast<unsigned long long>(v[0]) > dataLength)
                return error("HeaderSize beyond the data");
            dataOffset += static_cast<uint64_t>(v[0]);
            dataLength -= static_cast<uint64_t>(v[0]);
        }
    }

    if (unread)
    {
        if (dataLength < *total)
            return error("data shorter than the image");
        bool unreadable = false;
        const size_t typeSize = desc.typeSize();
        auto set = ImageFile::makeImageSet(
            desc, frames, geometry,
            [&](int frame, uint8_t* destination, size_t bytes) {
                if (!unread->readInto(dataOffset + static_cast<uint64_t>(frame) * bytes, destination, bytes))
                {
                    unreadable = true;
                    return false;
                }
                if (msb)
                    ImageFile::swapBytes(destination, bytes / typeSize, typeSize);
                return true;
            },
            metaImageCategory);
        if (unreadable)
            return unreadableDataFile(*unread);
        if (set)
            setModality(*set, field("modality"));
        return set;
    }
    ByteBufferView data = source.subView(static_cast<size_t>(dataOffset), static_cast<size_t>(dataLength));

    std::unique_ptr<SharedImageSet> set;
    if (compressed)
    {
        if (const auto* cs = field("compresseddatasize"))
        {
            std::vector<long long> v;
            if (!parseNumbers(*cs, 1, v) || v[0] < 0 || static_cast<unsigned long long>(v[0]) > data.size())
                return error("invalid CompressedDataSize");
            data = data.subView(0, static_cast<size_t>(v[0]));
        }
        if (*total / IO::Compression::maxDeflateRatio > data.size())
            return error("the compressed data cannot hold an image of this size");
        // Inflated straight into the frames, so that the image needs no more than its own memory.
        bool damaged = false;
        set = ImageFile::inflateImageSet(desc, frames, geometry, data, 0, *total, msb, metaImageCategory, damaged);
        if (damaged)
            return error("damaged compressed data, or its size does not fit the image");
    }
    else
    {
        if (data.size() < *total)
            return error("data shorter than the image");
        set = ImageFile::makeImageSet(desc, frames, geometry, data, metaImageCategory, msb);
    }
    if (!set)
        return nullptr;
    setModality(*set, field("modality"));
    return set;
}

/// Why a header cannot state the placement, in words that follow "the placement (...)"; empty when it can. The
/// reader refuses numbers that are not finite and axes that lie in one plane, and takes a spacing that is not
/// positive as 1.
std::string placementFault(const ImageFile::Geometry& g, const Eigen::Vector3d& spacing)
{
    if (!spacing.allFinite())
        return "its spacing is not finite";
    if (!(spacing.array() > 0).all())
        return "its spacing is not positive";
    if (!g.direction.allFinite())
        return "its axes are not finite";
    if (!g.origin.allFinite())
        return "its offset is not finite";
    if (std::abs(g.direction.determinant()) < 1e-12)
        return "its axes lie in one plane";
    return {};
}

std::string joinNumbers(std::initializer_list<double> values)
{
    std::string out;
    for (double v : values)
    {
        if (!out.empty())
            out += ' ';
        out += fmt::format("{}", v == 0 ? 0.0 : v); // no "-0"
    }
    return out;
}

/// The value of ElementDataFile that leads the reader to the data file of this name beside the header, or nothing
/// where no value can: the reader takes the value up to the line's end without the blanks around it, refuses a
/// header that holds other control characters than tabs and carriage returns, and refuses backslashes. A name that
/// begins with a blank is given from the header's folder ("./ scan.raw"), which keeps that blank.
std::optional<std::string> dataFileValue(const std::string& name)
{
    for (char ch : name)
        if ((static_cast<unsigned char>(ch) < 0x20 && ch != '\t' && ch != '\r') || ch == '\\')
            return std::nullopt;
    if (!name.empty() && (name.front() == ' ' || name.front() == '\t' || name.front() == '\r'))
        return "./" + name;
    return name;
}

} // namespace

MetaImageIoAlgorithm::MetaImageIoAlgorithm(const DataList& data)
    : ImageFileIoAlgorithm(data, "MetaImage", metaImageCategory)
{
}

MetaImageIoAlgorithm::~MetaImageIoAlgorithm() = default;

std::unique_ptr<SharedImageSet> MetaImageIoAlgorithm::loadFile(const Filesystem::Path& path) const
{
    return load(path);
}

bool MetaImageIoAlgorithm::saveFile(const SharedImageSet& set, const Filesystem::Path& path) const
{
    return save(set, path, p_compress, progress());
}

std::unique_ptr<SharedImageSet> MetaImageIoAlgorithm::load(const Filesystem::Path& path)
{
    const auto bytes = ImageFile::readFile(path, metaImageCategory);
    if (!bytes)
        return nullptr;
    auto set = readImage(path, ByteBufferView(*bytes));
    if (set)
        set->setName(path.baseName());
    return set;
}

bool MetaImageIoAlgorithm::save(const SharedImageSet& set, const Filesystem::Path& path, bool compress,
                                Progress* progress)
{
    // The files are begun before anything is encoded or compressed, the data file of a .mhd (beside its header)
    // first: a folder that they may not go into (one that a live run holds as its own) refuses them before any work.
    const bool separate = String::toLowerCopy(path.extension()) == "mhd";
    const std::string dataName = path.baseName() + (compress ? ".zraw" : ".raw");
    const std::optional<std::string> dataValue = dataFileValue(dataName);
    if (separate && !dataValue)
    {
        Log::write(Log::Error, metaImageCategory,
                   "Cannot write '{}': its header cannot name the data file '{}' (a MetaImage header holds no line "
                   "break, other control character or backslash in it); give the file another name, or write it "
                   "as .mha",
                   path.string(), dataName);
        return false;
    }
    std::optional<Filesystem::AtomicFile> data;
    if (separate)
        data.emplace(path.parentPath() / Filesystem::Path(dataName));
    Filesystem::AtomicFile headerFile(path);
    if ((data && !data->good()) || !headerFile.good())
        return ImageFile::writeFailed(path, data && !data->good() ? data->error() : headerFile.error(),
                                      metaImageCategory);
    // The bytes are known once the data is encoded (and compressed); the task counts the time before too.
    ImageFile::WriteProgress written(progress, path);
    if (set.empty())
    {
        Log::write(Log::Error, metaImageCategory, "Cannot save an empty image set");
        return false;
    }
    if (!ImageFile::framesShareGeometry(set, metaImageCategory))
        return false;
    const ImageDescriptor desc = set.get(0)->descriptor();
    const char* typeName = elementTypeName(desc.pixelType());
    if (!typeName)
    {
        Log::write(Log::Error, metaImageCategory, "Unsupported pixel type");
        return false;
    }
    // The matrix the images were given is written, and checked: a placement that the reader would refuse or change
    // is not written, and the refusal names the fault of that matrix.
    const ImageFile::Geometry g = ImageFile::geometry(desc, set.matrixToWorld(0));
    if (const std::string fault = placementFault(g, desc.spacing()); !fault.empty())
    {
        Log::write(Log::Error, metaImageCategory, "Cannot save '{}': the placement of its images cannot be used ({})",
                   set.name(), fault);
        return false;
    }
    if (!std::isfinite(desc.shift()) || !std::isfinite(desc.scale()) || desc.scale() == 0)
    {
        Log::write(Log::Error, metaImageCategory,
                   "Cannot save '{}': the intensity shift {} and scale {} of its images map no value", set.name(),
                   desc.shift(), desc.scale());
        return false;
    }
    const int frames = set.size();
    // A single 2-D image whose placement stays in the z = 0 plane is written as a 2-D file, which states no thickness
    // (it reads as 1): a plane of another thickness is written as a volume of one slice, which keeps it.
    const Eigen::Vector3d s = desc.spacing();
    const bool planar = desc.slices() == 1 && frames == 1 && s.z() == 1 && g.origin.z() == 0 &&
                        g.direction(2, 2) == 1 && g.direction(0, 2) == 0 && g.direction(1, 2) == 0 &&
                        g.direction(2, 0) == 0 && g.direction(2, 1) == 0;
    const int ndims = frames > 1 ? 4 : planar ? 2 : 3;

    std::vector<uint8_t> raw;
    IO::ByteWriter rawWriter(raw);
    rawWriter.reserve(desc.byteSize() * static_cast<size_t>(frames));
    for (int f = 0; f < frames; ++f)
        rawWriter.writeBytes(set.mem(f)->data(), desc.byteSize());
    if (compress)
        raw = IO::Compression::deflate(ByteBufferView(raw));

    const Eigen::Vector3i d = desc.dimensions();
    const Eigen::Matrix3d& r = g.direction;
    std::string header = fmt::format("ObjectType = Image\nNDims = {}\nBinaryData = True\n"
                                     "BinaryDataByteOrderMSB = False\nCompressedData = {}\n",
                                     ndims, compress ? "True" : "False");
    if (compress)
        header += fmt::format("CompressedDataSize = {}\n", raw.size());
    if (ndims == 2)
    {
        header += "TransformMatrix = " + joinNumbers({r(0, 0), r(1, 0), r(0, 1), r(1, 1)}) + "\n";
        header += "Offset = " + joinNumbers({g.origin.x(), g.origin.y()}) + "\n";
        header += "ElementSpacing = " + joinNumbers({s.x(), s.y()}) + "\n";
        header += fmt::format("DimSize = {} {}\n", d.x(), d.y());
    }
    else if (ndims == 3)
    {
        header += "TransformMatrix = " +
                  joinNumbers({r(0, 0), r(1, 0), r(2, 0), r(0, 1), r(1, 1), r(2, 1), r(0, 2), r(1, 2), r(2, 2)}) + "\n";
        header += "Offset = " + joinNumbers({g.origin.x(), g.origin.y(), g.origin.z()}) + "\n";
        header += "ElementSpacing = " + joinNumbers({s.x(), s.y(), s.z()}) + "\n";
        header += fmt::format("DimSize = {} {} {}\n", d.x(), d.y(), d.z());
    }
    else
    {
        header += "TransformMatrix = " +
                  joinNumbers({r(0, 0), r(1, 0), r(2, 0), 0, r(0, 1), r(1, 1), r(2, 1), 0, r(0, 2), r(1, 2), r(2, 2), 0,
                               0, 0, 0, 1}) +
                  "\n";
        header += "Offset = " + joinNumbers({g.origin.x(), g.origin.y(), g.origin.z(), 0}) + "\n";
        header += "ElementSpacing = " + joinNumbers({s.x(), s.y(), s.z(), 1}) + "\n";
        header += fmt::format("DimSize = {} {} {} {}\n", d.x(), d.y(), d.z(), frames);
    }
    if (desc.shift() != 0 || desc.scale() != 1)
        header += fmt::format("IntensityShift = {}\nIntensityScale = {}\n", desc.shift(), desc.scale());
    switch (set.modality())
    {
        case Data::CT: header += "Modality = MET_MOD_CT\n"; break;
        case Data::MRI: header += "Modality = MET_MOD_MR\n"; break;
        case Data::ULTRASOUND: header += "Modality = MET_MOD_US\n"; break;
        case Data::NM: header += "Modality = MET_MOD_NM\n"; break;
        default: break;
    }
    if (desc.channels() > 1)
        header += fmt::format("ElementNumberOfChannels = {}\n", desc.channels());
    header += fmt::format("ElementType = {}\n", typeName);

    if (!separate)
    {
        header += "ElementDataFile = LOCAL\n";
        std::vector<uint8_t> bytes;
        IO::ByteWriter out(bytes);
        out.reserve(header.size() + raw.size());
        out.writeBytes(header.data(), header.size());
        out.writeBytes(raw.data(), raw.size());
        written.setTotal(bytes.size());
        return ImageFile::writeFile(headerFile, ByteBufferView(bytes), metaImageCategory, &written);
    }
    header += "ElementDataFile = " + *dataValue + "\n";
    // Both files are written completely before either takes its name, and they take their names together, the data
    // file first: a header never names data that are not all there, a failed write leaves both old files as they
    // were, and two writers of the pair leave one's header and data.
    written.setTotal(raw.size()); // the data file's bytes
    if (!ImageFile::writeInPieces(*data, ByteBufferView(raw), &written) || !headerFile.write(ByteBufferView(header)) ||
        !Filesystem::AtomicFile::commitTogether({&*data, &headerFile}))
    {
        const std::string reason = !data->error().empty() ? data->error() : headerFile.error();
        Log::write(Log::Error, metaImageCategory, "Cannot write '{}': {}", path.string(), reason);
        return false;
    }
    return true;
}

} // namespace Ravelith
