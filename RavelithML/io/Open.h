#pragma once

#include <RavelithML/data/BoundingBoxSet.h>
#include <RavelithML/data/FrameTableLimits.h>
#include <RavelithML/data/KeypointSet.h>

#include <Ravelith/Data/DataList.h>

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Ravelith::FileDataType {

/// Ids of the host's IO algorithms (readers).
inline constexpr const char* DICOMFile = "DICOM.DicomIOAlgorithmFile";
inline constexpr const char* DICOMFileset = "DICOM.DicomIOAlgorithmFolder";
inline constexpr const char* VKT = "IO.RavelithFileIo";
inline constexpr const char* IWS = "IWS";
inline constexpr const char* MHD = "IO.MetaImageIo";
inline constexpr const char* RAWFile = "IO.RawImageIo";
inline constexpr const char* RAWFolder = "RAWFolder";
inline constexpr const char* IMG_2D = "IO.ImageIo";
inline constexpr const char* CustomType = "CustomType";

} // namespace Ravelith::FileDataType

namespace Ravelith::ML {

/// A file that exists but cannot be read as asked (also a point type missing from a JSON label mapping).
class IOError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
    ~IOError() override;
};

/// A file that does not exist or cannot be opened. Not an IOError: callers that want both catch both.
class FileNotFoundError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
    ~FileNotFoundError() override;
};

// --- Opening files through the host's IO algorithms ---------------------------------------------------------
//
// Errors and warnings are logged under "ML.open".

/// Loads the path with the first IO algorithm the host finds compatible with it. Where that algorithm's id is
/// empty the path itself decides: a list file is opened with openFileList, a ".dcm" file, a folder of ".dcm"
/// files or a file with the DICOM marker at byte 128 with the DICOM readers, anything else with CustomType.
/// Throws FileNotFoundError for a missing path and IOError when the data cannot be loaded; an empty list, with
/// an error logged, when the host knows no IO algorithm for the path.
OwningDataList open(const std::string& path);
/// Loads the path with the IO algorithm of the id. Throws IOError for an unknown id or a failed load.
OwningDataList open(const std::string& id, const std::string& path);
/// The data of every path listed in the text file (one per line, empty lines skipped, one trailing carriage
/// return dropped per line), in line order. Every entry is checked before anything is loaded: one that cannot
/// be opened throws FileNotFoundError.
OwningDataList openFileList(const std::string& path);

// --- Keypoint and bounding-box files ---------------------------------------------------------------------
//
// JSON: {"frames": F, "landmarks" (or "boundingboxes"): [entries], "mapping": {"<type key>": label}}, an entry
// being {"coordinates": {"worldSpace": [x, y, z]}, "frame": f, "type": c} (boxes: "worldSpace" holds "topLeft"
// and "bottomRight"). Channel c is written with label c + 1. A bare array of entries is read too. JSON has no
// NaN or infinity: a non-finite coordinate is written as null, and null reads as NaN.
//
// Properties files: one sub-block "0", "1", ... per point or box, holding "type", "frame" and "world" (boxes:
// "topLeft" and "bottomRight").
//
// Files come from users: a reader skips, with an error logged, entries whose frame is negative or not below
// "frames" and entries of a negative channel; a frame count, frame index or channel above
// maxFramesOrChannels gives no result at all instead of an allocation that exhausts memory.

using JsonMapping = std::map<std::string, int>;

/// Writes the document compactly (no newline at the end), replacing the file whole or not at all; false, with the
/// system's reason in `reason` when given, when the file cannot be opened or not written completely.
bool saveJsonDoc(const std::string& path, const nlohmann::json& doc, std::string* reason = nullptr);
/// Sets "frames" to the number of frames and "mapping" to {"c": c + 1} for every channel c of the widest frame.
template <typename Set>
void writeJsonHeader(nlohmann::json& doc, const Set& set);
bool landmarksToJson(const std::string& path, const KeypointSet& set, std::string* reason = nullptr);
bool boundingBoxesToJson(const std::string& path, const BoundingBoxSet& set, std::string* reason = nullptr);

/// Reads the file as a document of the entry key ("landmarks" or "boundingboxes"): the entries, the mapping
/// from type key to channel (label - 1) and the frame count, the last two only for an object document. False,
/// with an error logged, for a missing file, a syntax error or a document of another form.
bool parseJsonDocAndMaybeMapping(const std::string& path, const std::string& entryKey, nlohmann::json& entries,
                                 std::optional<JsonMapping>& mapping, std::optional<int>& frames);
/// The largest channel of the mapping plus one; 0 for an empty mapping.
int getNumChannelsFromMapping(const JsonMapping& mapping);
/// The channel of a type key: from the mapping when there is one (IOError "Point of type <key> not found in
/// mapping" when the key is absent), else its position in the list of type names when there is one (appended
/// when new), else the key read as a number (IOError when it is not one).
int getCurrentChannelIdx(const std::optional<JsonMapping>& mapping, std::optional<std::vector<std::string>>& names,
                         const std::string& typeKey);
/// The set of a JSON file; none (with an error logged) for a missing, unparsable or foreign file, and none for
/// a result without frames. Throws IOError for a type missing from the mapping and lets JSON type errors pass.
std::optional<KeypointSet> landmarksFromJson(const std::string& path);
std::optional<BoundingBoxSet> boundingBoxesFromJson(const std::string& path);

/// Writes the set as a properties file; the writer's result.
bool saveKeypoints(const KeypointSet& set, const std::string& path);
bool saveBoundingBoxes(const BoundingBoxSet& set, const std::string& path);
/// The set of a properties file; none when the file cannot be read or a sub-block lacks its "type" or
/// coordinates. A file without sub-block "0" gives a set without frames.
std::optional<KeypointSet> loadKeypoints(const std::string& path);
std::optional<BoundingBoxSet> loadBoundingBoxes(const std::string& path);

} // namespace Ravelith::ML
