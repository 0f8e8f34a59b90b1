#pragma once

#include <RavelithML/data/DataElement.h>
#include <RavelithML/data/Enumerations.h>
#include <RavelithML/data/ItemMessages.h>
#include <RavelithML/data/OrderedMap.h>
#include <RavelithML/data/Status.h>

#include <Ravelith/Core/AtomicFile.h>
#include <Ravelith/Core/ByteBuffer.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Utils.h>
#include <Ravelith/Data/CompoundData.h>
#include <Ravelith/Data/Data.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Ravelith {
class SharedImageSet;
}

namespace Ravelith::ML {

class KeypointSet;
class BoundingBoxSet;
class TensorSet;
class Tensor;
enum class DataItemCompressionMode : int;

/// The error of the data item; the message is the bare text.
class DataItemException : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// A sample or a batch of samples: named elements in insertion order, each wrapping one shared platform data
/// object. The item is itself a platform data object whose children are its elements' contents.
///
/// An item may also carry what was logged while a pipeline made it: records of messages (ItemMessages.h), held back
/// so that they are written where the item leaves the pipeline, however it travelled on the way (read ahead,
/// buffered, cached, made on another thread). An item behaves as a value: its records are moved with it and
/// exchanged by a move assignment; clone() shares them, and stack(), merge() and split() give each result the records
/// of what it was made from (a part the records of its frames). They are never stored in bytes or files.
class DataItem : public Data, public CompoundData, public Utils::NotCopyable
{
public:
    using ElementMap = OrderedMap<std::string, std::shared_ptr<DataElement>>;

    /// Sets every pair of the map in its order.
    explicit DataItem(ElementMap elements = {});
    /// Leaves the source as a fresh empty item.
    DataItem(DataItem&& other) noexcept;
    /// Swaps: the source receives this item's former elements, platform state and records.
    DataItem& operator=(DataItem&& other) noexcept;
    ~DataItem() override;

    /// Exchanges the element lists and the platform data parts; signals and records stay with each object.
    void swapWith(DataItem& other);

    ElementMap& elements() { return *m_elements; }
    const ElementMap& elements() const { return *m_elements; }

    /// The element of the first entry with that name, or null.
    DataElement* get(const std::string& name);
    const DataElement* get(const std::string& name) const;
    bool contains(const std::string& name) const;
    bool empty() const;
    void clear();

    /// Adds the element under the name, replacing an element of that name in its place. A null element throws
    /// DataItemException; a batch size unlike the first element's is warned about.
    void set(std::string name, std::shared_ptr<DataElement> element);
    /// Adds the image set as a VectorElement (single-pixel images) or an ImageElement; an empty pointer or a set
    /// without images is logged and stores nothing.
    void set(std::string name, std::shared_ptr<SharedImageSet> images);
    void set(std::string name, std::shared_ptr<KeypointSet> keypoints);
    void set(std::string name, KeypointSet&& keypoints);
    void set(std::string name, const KeypointSet& keypoints);
    void set(std::string name, std::shared_ptr<BoundingBoxSet> boxes);
    void set(std::string name, BoundingBoxSet&& boxes);
    void set(std::string name, const BoundingBoxSet& boxes);
    void set(std::string name, std::shared_ptr<TensorSet> tensors);
    void set(std::string name, TensorSet&& tensors);
    void set(std::string name, const TensorSet& tensors);
    void set(std::string name, std::shared_ptr<Tensor> tensor);
    void set(std::string name, Tensor&& tensor);
    void set(std::string name, const Tensor& tensor);

    /// Removes and returns the named element; null when there is none.
    std::shared_ptr<DataElement> pop(const std::string& name);

    /// The common spatial dimension of the elements above 1; 0 when they disagree or there is none.
    int dimension() const;
    /// The common number of frames; no value when the elements disagree. Leading elements of 0 frames are
    /// replaced by the next element's count.
    std::optional<uint64_t> batchSize() const;

    /// Value comparison of the elements, regardless of their order; names, matrices and data components are
    /// not compared.
    bool operator==(const DataItem& other) const;
    bool operator!=(const DataItem& other) const { return !(*this == other); }

    // --- frames -----------------------------------------------------------------------------------------------

    /// The names of the elements of that kind (every name for Any).
    std::unordered_set<std::string> fields(ElementType type) const;
    /// Appends the frame at the index of every same-named source element to this item's elements; false (with
    /// an error logged and nothing changed) when a name, kind or the index does not fit.
    bool appendFrame(const DataItem& source, int index);
    /// Appends every frame of the source; false at the first frame that fails.
    bool append(const DataItem& source);
    /// One item per frame, elements in the item's order; consumes the item. Each part carries the records of its
    /// frame. An empty item gives no parts.
    static std::vector<DataItem> split(DataItem&& item);
    /// One item whose elements hold the frames of all items, with the records of each for its frames; consumes the
    /// items.
    static DataItem stack(std::vector<DataItem>&& items);
    /// One item holding the elements and records of all items in order; consumes the items. A name present twice
    /// throws DataItemException and leaves the items intact.
    static DataItem merge(std::vector<DataItem>&& items);
    /// A new item with the name, data components and records; the elements are cloned for DeepCopy and ShallowCopy
    /// only.
    DataItem clone(DataElement::CloneOptions options) const;

    // --- carried messages ---------------------------------------------------------------------------------------

    /// The records the item carries, in the order they came.
    const CarriedRecords& records() const { return m_records; }
    /// Adds each record that the item does not carry yet.
    void carry(const CarriedRecords& records);
    /// Carries the messages as one record: of the work that made the item (own), or of work before it that made no
    /// item; nothing for no messages.
    void carryMessages(std::vector<Log::Entry> messages, bool own = true);
    /// The records, which the item carries no longer.
    CarriedRecords takeRecords() { return std::exchange(m_records, {}); }
    /// The first error of a record of the item's own work: what the item fails by; null for a whole item.
    const Log::Entry* failure() const;

    // --- bytes and files ----------------------------------------------------------------------------------------
    //
    // An item is stored as the one data object of a platform container file, written and read by the data-item
    // container plug-in (which must be registered): the element contents are named after their elements as they
    // are written, and loading gives the elements back ordered by kind (images, keypoints, boxes, tensors).

    /// The container compression of a block (the platform's numbering).
    enum CompressionMode : int
    {
        Uncompressed = 0,
        Compressed = 65,
    };
    /// Modes for single elements by name, overriding the default mode.
    using FieldCompressionMap = std::unordered_map<std::string, CompressionMode>;
    struct SerializationError
    {
        std::string message;
    };

    /// The container bytes of the item; entries of the map that name no element are warned about and ignored. Memory
    /// that runs out throws OutOfMemory (a std::bad_alloc) with the container file's reason, which says so.
    Utils::Expected<std::vector<char>, SerializationError> serialize(const FieldCompressionMap& fieldCompression,
                                                                     CompressionMode defaultMode) const;
    Utils::Expected<std::vector<char>, SerializationError> serialize(CompressionMode mode) const;
    /// With the plan of the mode: All compresses everything, LabelsOnly the label-map image elements.
    Utils::Expected<std::vector<char>, SerializationError> serialize(DataItemCompressionMode mode) const;
    /// The item stored in the bytes. Reports every failure (also an exception while reading) as an error.
    static Utils::Expected<DataItem, SerializationError> deserialize(const ByteBufferView& bytes);

    /// Writes the item to a container file: code 1 when the target folder does not exist (nothing written),
    /// code 2 when the file cannot be written.
    Status save(const std::string& path, const FieldCompressionMap& fieldCompression,
                CompressionMode defaultMode) const;
    Status save(const std::string& path, CompressionMode mode) const;
    Status save(const std::string& path, DataItemCompressionMode mode) const;
    /// With `commit` NoReplace the file takes the path's name only where it holds none: a name that holds a file
    /// (whatever made it) fails the save with code 2, naming it, and stays as it was.
    Status save(const std::string& path, DataItemCompressionMode mode, Filesystem::CommitMode commit) const;
    /// Writes the item to the container file of that name in a folder that the run holds (Filesystem::HeldFolder):
    /// the file is made, named and removed through the hold's descriptor only, so that a folder moved, removed or
    /// replaced meanwhile never leads it into another folder. Code 2 with "DataItem could not be saved to <path>: "
    /// and the reason (the path being the folder's joined with the name) when it cannot be written.
    Status save(const Filesystem::HeldFolder& folder, std::string_view name, DataItemCompressionMode mode,
                Filesystem::CommitMode commit) const;
    static Status save(const DataItem& item, const std::string& path, CompressionMode mode);
    /// Compressed for true, Uncompressed for false.
    static Status save(const DataItem& item, const std::string& path, bool compressed);
    /// The first data item of the container file; an empty item, with an error logged under "ML.DataItem", when
    /// the file is missing, cannot be read or holds no data item.
    static DataItem load(const std::string& path);
    /// The same of the file of that name in a held folder, read through the hold's descriptor.
    static DataItem load(const Filesystem::HeldFolder& folder, std::string_view name);

    // --- platform data object ---------------------------------------------------------------------------------

    Kind kind() const override { return UNKNOWN; }
    MatrixConvention matrixConvention() const override { return MatrixToWorld; }
    /// Moves every content along with the item's placement, then stores the matrix. A matrix (or a current
    /// matrix) that cannot be inverted is refused with an error and nothing changes.
    void setMatrix(const Eigen::Matrix4d& matrix) override;
    Geometry::AlignedBox bounds() const override;
    std::string describe() const override;
    DataList children() const override;

private:
    std::unique_ptr<ElementMap> m_elements;
    CarriedRecords m_records;
};

} // namespace Ravelith::ML
