/*
 * Keeps named elements in an ordered map and builds the operations on whole samples and batches on
 * top of it. The typed set() overloads wrap their argument in an element class and end in the one
 * overload that stores it and signals the change. Operations that combine or divide items run
 * their checks before they touch any element, then move or append the contents. Carried records
 * travel beside the elements: stack() shifts their frame ranges to the joined batch, and split()
 * uses these ranges to give each part its own records. The map pointer is dereferenced without a
 * check throughout, so it must stay set until destruction.
 */
#include <RavelithML/data/DataItem.h>

#include <RavelithML/data/BoundingBoxElement.h>
#include <RavelithML/data/BoundingBoxSet.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/data/KeypointsElement.h>
#include <RavelithML/data/Tensor.h>
#include <RavelithML/data/TensorSet.h>
#include <RavelithML/data/TensorSetElement.h>
#include <RavelithML/data/VectorElement.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Data/DataList.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <Eigen/LU>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace Ravelith::ML {

namespace {
constexpr const char* dataItemCategory = "ML.DataItem";
} // namespace

// The map is created before the body runs because set() works on it. Going through set() means
// that a null element in the argument throws and that unequal batch sizes are warned about.
DataItem::DataItem(ElementMap elements) : Data("ML.DataItem"), m_elements(std::make_unique<ElementMap>())
{
    for (auto& [name, element] : elements)
        set(std::move(name), std::move(element));
}

// Starts as a complete empty item and then swaps, so that both objects own a valid element map
// afterwards. The records need their own step because swapWith() leaves them alone.
DataItem::DataItem(DataItem&& other) noexcept : DataItem(ElementMap{})
{
    swapWith(other);
    m_records = std::exchange(other.m_records, {});
}

// The records are swapped separately, as swapWith() does not exchange them.
DataItem& DataItem::operator=(DataItem&& other) noexcept
{
    if (&other == this)
        return *this;
    swapWith(other);
    std::swap(m_records, other.m_records);
    return *this;
}

// After the reset the map pointer is null, and methods such as children() and get() would
// dereference it, so nothing that runs from here on may call them.
DataItem::~DataItem()
{
    m_elements.reset();
    signalChildAdded.disconnectAll();
    signalChildChanged.disconnectAll();
    signalChildRemoved.disconnectAll();
}

void DataItem::swapWith(DataItem& other)
{
    if (&other == this)
        return;
    std::swap(m_elements, other.m_elements);
    Data::swapWith(other);
}

void DataItem::carry(const CarriedRecords& records)
{
    // Each candidate is compared with the list as it grows, so a record that occurs twice in the
    // argument is also added once. Null records are dropped here, which failure() relies on when
    // it dereferences them.
    for (const CarriedRecord& carried : records)
        if (carried.record && std::find(m_records.begin(), m_records.end(), carried) == m_records.end())
            m_records.push_back(carried);
}

void DataItem::carryMessages(std::vector<Log::Entry> messages, bool own)
{
    if (std::optional<CarriedRecord> record = recordOf(std::move(messages), own))
        m_records.push_back(std::move(*record));
}

// Walks the records in the order they were carried and passes over those not marked own, so an
// error from other work does not make this item count as failed.
const Log::Entry* DataItem::failure() const
{
    for (const CarriedRecord& carried : m_records)
        if (carried.own)
            if (const Log::Entry* error = carried.record->firstError())
                return error;
    return nullptr;
}

// Null can mean two things: no entry has the name, or the entry holds a null element. contains()
// tells them apart.
DataElement* DataItem::get(const std::string& name)
{
    auto it = m_elements->find(name);
    return it == m_elements->end() ? nullptr : it->second.get();
}

const DataElement* DataItem::get(const std::string& name) const
{
    auto it = m_elements->find(name);
    return it == m_elements->end() ? nullptr : it->second.get();
}

bool DataItem::contains(const std::string& name) const
{
    return m_elements->contains(name);
}

bool DataItem::empty() const
{
    return m_elements->empty();
}

// Drops the elements only: the carried records stay, and no signalChildRemoved is emitted.
void DataItem::clear()
{
    m_elements->clear();
}

// All other overloads end here. The order matters: check, compare batch sizes, remember the
// content, store, signal.
void DataItem::set(std::string name, std::shared_ptr<DataElement> element)
{
    if (!element)
        throw DataItemException("Can not add invalid Element.");

    // Replacing the only element has nothing to be compared with. For an item holding just "a"
    // with 4 frames, setting "a" with 8 frames gives no warning, while setting "b" with 8 frames
    // does. A mismatch is only logged; the element is stored either way.
    if (!m_elements->empty() && (!m_elements->contains(name) || m_elements->size() > 1))
    {
        const auto& first = m_elements->begin()->second;
        if (first && first->batchSize() != element->batchSize())
            Log::write(Log::Warning, dataItemCategory,
                       "Adding Element '{}' with a different batch size than the present elements, which may lead "
                       "to unexpected behavior.",
                       name);
    }

    // Taken now because the element pointer is moved from below. The raw pointer stays usable as
    // the stored element keeps the content alive.
    Data* content = element->content().get();
    auto it = m_elements->find(name);
    // Assigning to the found entry keeps its position in the order; a new name goes to the end.
    if (it != m_elements->end())
        it->second = std::move(element);
    else
        m_elements->append(std::move(name), std::move(element));
    // Emitted after storing, so a listener that looks at the item already finds the new element. A
    // replacement is announced with this signal too.
    signalChildAdded.emitSignal(content);
}

void DataItem::set(std::string name, std::shared_ptr<SharedImageSet> images)
{
    // Has to come before the descriptor is read, which needs an image to exist.
    if (!images || images->size() == 0)
    {
        Log::write(Log::Error, "DataItem", "SharedImageSet is invalid or empty");
        return;
    }
    const ImageDescriptor& d = images->get(-1)->descriptor();
    std::shared_ptr<DataElement> element;
    // The largest of the three extents decides: 1x1x1 gives a VectorElement, while 64x1x1 gives an
    // ImageElement. The number of channels plays no part.
    if (std::max({d.width(), d.height(), d.slices()}) < 2)
        element = std::make_shared<VectorElement>(std::move(images));
    else
        element = std::make_shared<ImageElement>(std::move(images));
    set(std::move(name), std::move(element));
}

// The explicit conversion to a DataElement pointer selects the storing overload by exact match;
// the other typed overloads do the same or forward to one that does.
void DataItem::set(std::string name, std::shared_ptr<KeypointSet> keypoints)
{
    set(std::move(name), std::shared_ptr<DataElement>(std::make_shared<KeypointsElement>(std::move(keypoints))));
}

void DataItem::set(std::string name, KeypointSet&& keypoints)
{
    set(std::move(name), std::shared_ptr<DataElement>(std::make_shared<KeypointsElement>(std::move(keypoints))));
}

// Makes a temporary copy, which then binds to the rvalue overload, so the caller's set is left
// unchanged. The const reference overloads for boxes and tensor sets work the same way.
void DataItem::set(std::string name, const KeypointSet& keypoints)
{
    set(std::move(name), KeypointSet(keypoints));
}

void DataItem::set(std::string name, std::shared_ptr<BoundingBoxSet> boxes)
{
    set(std::move(name), std::shared_ptr<DataElement>(std::make_shared<BoundingBoxElement>(std::move(boxes))));
}

void DataItem::set(std::string name, BoundingBoxSet&& boxes)
{
    set(std::move(name), std::shared_ptr<DataElement>(std::make_shared<BoundingBoxElement>(std::move(boxes))));
}

void DataItem::set(std::string name, const BoundingBoxSet& boxes)
{
    set(std::move(name), BoundingBoxSet(boxes));
}

void DataItem::set(std::string name, std::shared_ptr<TensorSet> tensors)
{
    set(std::move(name), std::shared_ptr<DataElement>(std::make_shared<TensorSetElement>(std::move(tensors))));
}

// Moves the set into a shared object and continues in the shared pointer overload.
void DataItem::set(std::string name, TensorSet&& tensors)
{
    set(std::move(name), std::make_shared<TensorSet>(std::move(tensors)));
}

void DataItem::set(std::string name, const TensorSet& tensors)
{
    set(std::move(name), TensorSet(tensors));
}

// A single tensor is wrapped in a TensorSetElement as well, so it is found under the same element
// kind as a whole set.
void DataItem::set(std::string name, std::shared_ptr<Tensor> tensor)
{
    set(std::move(name), std::shared_ptr<DataElement>(std::make_shared<TensorSetElement>(std::move(tensor))));
}

void DataItem::set(std::string name, Tensor&& tensor)
{
    // The argument is left as it is: the item holds a copy.
    set(std::move(name), std::make_shared<Tensor>(static_cast<const Tensor&>(tensor)));
}

void DataItem::set(std::string name, const Tensor& tensor)
{
    set(std::move(name), std::make_shared<Tensor>(tensor));
}

std::shared_ptr<DataElement> DataItem::pop(const std::string& name)
{
    auto it = m_elements->find(name);
    if (it == m_elements->end())
        return nullptr;
    // Moving the pointer out leaves a null element in the entry until it is erased. The local
    // pointer keeps the content alive while listeners use it.
    std::shared_ptr<DataElement> element = std::move(it->second);
    // Sent while the name is still in the map, but with a null element behind it: a listener that
    // calls children() no longer sees the content.
    signalChildRemoved.emitSignal(element ? element->content().get() : nullptr);
    m_elements->eraseAll(name);
    return element;
}

// Elements of dimension 0 or 1 have no say. Dimensions 1, 3, 3 give 3, whereas 2 and 3 give 0 at
// once.
int DataItem::dimension() const
{
    int result = 0;
    for (const auto& [name, element] : *m_elements)
    {
        if (!element)
            continue;
        const int d = element->dimension();
        if (d <= 1)
            continue;
        if (result != 0 && result != d)
            return 0;
        result = d;
    }
    return result;
}

// An empty item has the count 0, not an empty optional. A null element counts as 0 frames.
std::optional<uint64_t> DataItem::batchSize() const
{
    if (m_elements->empty())
        return uint64_t(0);
    std::optional<uint64_t> result;
    for (const auto& [name, element] : *m_elements)
    {
        const uint64_t v = element ? element->batchSize() : 0;
        // A running count of 0 accepts whatever follows. Counts 0, 3, 3 give 3, but 3, 0 gives no
        // value, so the result depends on the order. Callers that need every element to match must
        // check each one, as split() does.
        if (!result)
            result = v;
        else if (v != *result && *result != 0)
            return std::nullopt;
        else
            result = v;
    }
    return result;
}

namespace {

/// Same number of images, equal descriptors and identical pixel bytes frame by frame.
bool sameImages(const SharedImageSet* a, const SharedImageSet* b)
{
    // Two null sets are equal; a null and a present one are not.
    if (!a || !b)
        return a == b;
    if (a->size() != b->size())
        return false;
    for (int i = 0; i < a->size(); ++i)
    {
        const ImageDescriptor& da = a->get(i)->descriptor();
        // Equal descriptors must be established before the bytes are compared, since the byte size
        // of one image is used for both buffers.
        if (da != b->get(i)->descriptor())
            return false;
        const MemImage* ma = a->mem(i);
        const MemImage* mb = b->mem(i);
        // Without pixel memory on both sides equality cannot be shown, so the sets count as
        // different.
        if (!ma || !mb)
            return false;
        const size_t bytes = da.byteSize();
        if (bytes > 0 && std::memcmp(ma->data(), mb->data(), bytes) != 0)
            return false;
    }
    return true;
}

/// Compares the contents of two elements of one kind through their class; false when a class does not match.
template <typename Element, typename Getter>
bool sameSets(const DataElement& a, const DataElement& b, Getter getter)
{
    const auto* x = dynamic_cast<const Element*>(&a);
    const auto* y = dynamic_cast<const Element*>(&b);
    if (!x || !y)
        return false;
    const auto setX = (x->*getter)();
    const auto setY = (y->*getter)();
    // With at least one pointer null, this comparison is true only when both are.
    if (!setX || !setY)
        return setX == setY;
    return *setX == *setY;
}

/// Whether two elements of the same kind hold equal contents.
bool sameContent(const DataElement& a, const DataElement& b)
{
    // Only the first element's type is looked at: the caller has to make sure that both types
    // agree. The casts in the cases then confirm the classes.
    switch (a.type())
    {
        case ElementType::Image:
        case ElementType::Vector:
        {
            const auto* x = dynamic_cast<const SISBasedElement*>(&a);
            const auto* y = dynamic_cast<const SISBasedElement*>(&b);
            return x && y && sameImages(x->sis().get(), y->sis().get());
        }
        case ElementType::BoundingBox: return sameSets<BoundingBoxElement>(a, b, &BoundingBoxElement::boxes);
        case ElementType::Keypoint: return sameSets<KeypointsElement>(a, b, &KeypointsElement::keypoints);
        case ElementType::Tensor: return sameSets<TensorSetElement>(a, b, &TensorSetElement::tensorSet);
        // Elements of a type without a case are taken as equal, their contents not being looked
        // at.
        default: return true;
    }
}

} // namespace

// Equal entry counts plus a lookup of each name in the other item make the comparison independent
// of order. The cheap type check runs before the contents are compared.
bool DataItem::operator==(const DataItem& other) const
{
    if (m_elements->size() != other.m_elements->size())
        return false;
    for (const auto& [name, element] : *m_elements)
    {
        auto it = other.m_elements->find(name);
        if (it == other.m_elements->end())
            return false;
        const auto& theirs = it->second;
        if (!element || !theirs)
        {
            // At least one pointer is null here, so this passes only when both are.
            if (element != theirs)
                return false;
            continue;
        }
        if (element->type() != theirs->type() || !sameContent(*element, *theirs))
            return false;
    }
    return true;
}

void DataItem::setMatrix(const Eigen::Matrix4d& matrix)
{
    // A singular matrix on either side would turn every content's placement into NaN.
    auto invertible = [](const Eigen::Matrix4d& m) {
        // The determinant alone is not enough: a tiny nonzero value can still give an inverse with
        // infinite entries, so the inverse is checked as well.
        const double det = m.determinant();
        return std::isfinite(det) && det != 0.0 && m.inverse().allFinite();
    };
    const Eigen::Matrix4d current = this->matrix();
    // Both matrices are tested before any child is moved, so a refusal leaves every placement as
    // it was.
    if (!invertible(matrix) || !invertible(current))
    {
        Log::write(Log::Error, dataItemCategory, "Data item matrix cannot be set: the matrix cannot be inverted.");
        return;
    }
    const Eigen::Matrix4d change = current.inverse() * matrix;
    for (Data* child : children())
        child->setMatrixToWorld(change * child->matrixToWorld());
    Data::setMatrix(matrix);
}

// The union of the content boxes as the children report them; without children the box stays as it
// was constructed.
Geometry::AlignedBox DataItem::bounds() const
{
    Geometry::AlignedBox box;
    for (Data* child : children())
        box.addBox(child->bounds());
    return box;
}

std::string DataItem::describe() const
{
    return "ML.DataItem";
}

// Gives the contents in element order and leaves out null elements and spent ones. The pointers do
// not own anything: they hold only as long as the elements keep their contents.
DataList DataItem::children() const
{
    DataList list;
    for (const auto& [name, element] : *m_elements)
        if (element)
            if (Data* content = element->content().get())
                list.add(content);
    return list;
}

} // namespace Ravelith::ML

// --- frames ------------------------------------------------------------------------------------------------------

namespace Ravelith::ML {

// For Any the element is not looked at, so names with a null element are included; any other type
// leaves them out.
std::unordered_set<std::string> DataItem::fields(ElementType type) const
{
    std::unordered_set<std::string> names;
    for (const auto& [name, element] : *m_elements)
        if (type == ElementType::Any || (element && element->type() == type))
            names.insert(name);
    return names;
}

// Works in three passes: names and kinds, then the index, then the appending. Keeping the checks
// apart from the changes prevents elements from ending up with different frame counts after a
// refusal. Source elements whose names this item lacks are ignored.
bool DataItem::appendFrame(const DataItem& source, int index)
{
    for (const auto& [name, element] : *m_elements)
    {
        const DataElement* theirs = source.get(name);
        if (!theirs)
        {
            Log::write(Log::Error, dataItemCategory, "Source item doesn't contain field `{}`", name);
            return false;
        }
        if (!element || theirs->type() != element->type())
        {
            Log::write(Log::Error, dataItemCategory,
                       "Source element `{}` is of type `{}`, while target element is of type `{}`", name,
                       elementTypeToString(theirs->type()),
                       element ? elementTypeToString(element->type()) : std::string("Unknown"));
            return false;
        }
    }
    for (const auto& [name, element] : *m_elements)
    {
        const uint64_t size = source.get(name)->batchSize();
        // The detour through a signed 64-bit value turns a negative index into a huge unsigned
        // one, so a single comparison rejects both ends. With 3 frames, index 3 fails, and so does
        // -1, which becomes 2^64 - 1.
        if (static_cast<uint64_t>(static_cast<int64_t>(index)) >= size)
        {
            Log::write(Log::Error, dataItemCategory,
                       "Frame index {} is greater or equal than the `{}` element size: {}", index, name, size);
            return false;
        }
    }
    // Every check passed (and the index is known to be in range for every source element); now append.
    for (const auto& [name, element] : *m_elements)
    {
        const DataElement* theirs = source.get(name);
        // The class of this item's element selects the branch. The static casts of the source
        // element below rest on the first pass, which found equal types. Image and vector elements
        // share this branch through their common base.
        if (auto* images = dynamic_cast<SISBasedElement*>(element.get()))
        {
            const auto from = static_cast<const SISBasedElement*>(theirs)->sis();
            if (auto to = images->sis(); to && from)
                to->add(from->getShared(index));
        }
        else if (auto* keypoints = dynamic_cast<KeypointsElement*>(element.get()))
        {
            const auto from = static_cast<const KeypointsElement*>(theirs)->keypoints();
            if (auto to = keypoints->keypoints(); to && from)
                to->keypoints.push_back(from->keypoints.at(static_cast<size_t>(index)));
        }
        else if (auto* boxes = dynamic_cast<BoundingBoxElement*>(element.get()))
        {
            const auto from = static_cast<const BoundingBoxElement*>(theirs)->boxes();
            if (auto to = boxes->boxes(); to && from)
                to->boxes.push_back(from->boxes.at(static_cast<size_t>(index)));
        }
        else if (auto* tensors = dynamic_cast<TensorSetElement*>(element.get()))
        {
            if (auto to = tensors->tensorSet())
                if (auto tensor = static_cast<const TensorSetElement*>(theirs)->tensor(static_cast<size_t>(index)))
                    to->add(std::move(tensor));
        }
    }
    return true;
}

// Frames go in one at a time, so those added before a failing one stay. A source of 0 frames
// appends nothing and succeeds.
bool DataItem::append(const DataItem& source)
{
    const auto size = source.batchSize();
    if (!size)
    {
        Log::write(Log::Error, dataItemCategory, "Source item has inconsistent batch size.");
        return false;
    }
    // The count was read once before the loop, so it does not change while frames are being added.
    for (int i = 0; i < static_cast<int>(*size); ++i)
        if (!appendFrame(source, i))
            return false;
    return true;
}

std::vector<DataItem> DataItem::split(DataItem&& item)
{
    std::vector<DataItem> result;
    if (item.empty())
        return result;
    const auto size = item.batchSize();
    // Every element must hold the same number of frames: an element with fewer would be asked for pieces it
    // does not have.
    bool consistent = size.has_value();
    // The short circuit matters: the optional is dereferenced only when it has a value. Counts 0
    // and 3 pass batchSize() as 3 and are caught here.
    for (const auto& [name, element] : *item.m_elements)
        consistent = consistent && element && element->batchSize() == *size;
    if (!consistent)
        throw DataItemException("Cannot split data item whose elements have an inconsistent batch size.");
    // A single frame needs no division: the item itself is moved into the result, together with
    // its platform state and its records, whose ranges are unchanged.
    if (*size == 1)
    {
        result.push_back(std::move(item));
        return result;
    }

    const uint64_t n = *size;
    result.resize(n);
    for (auto& [name, element] : *item.m_elements)
    {
        // The piece at position i becomes part of result i, so each element's split() must return
        // n pieces in frame order.
        auto pieces = element->split();
        for (uint64_t i = 0; i < n; ++i)
            result[i].set(name, std::move(pieces[i]));
    }
    for (uint64_t i = 0; i < n; ++i)
    {
        // Each part gets the data components of the whole item.
        result[i].components().assign(item.components());
        for (const CarriedRecord& carried : item.m_records)
        {
            // A range of another number of frames is of frames made anew: it holds for every part.
            const bool ranged = carried.frames && carried.frames->of == n;
            // A range is half open. With n = 5, a record for first 2 and end 5 goes to parts 2, 3
            // and 4; a record without a range goes to all five. The range is dropped on the way
            // because a part holds just one frame.
            if (!ranged || (carried.frames->first <= i && i < carried.frames->end))
                result[i].carry({{carried.record, carried.own, std::nullopt}});
        }
    }
    return result;
}

// Runs all checks on names, types and contents first and collects the elements by name. Only then
// does it build the result and empty the inputs.
DataItem DataItem::stack(std::vector<DataItem>&& items)
{
    if (items.empty())
        return DataItem();
    if (items.size() == 1)
    {
        // The constructor takes only the elements, so the records are handed over in a step of
        // their own.
        DataItem only(std::move(*items.front().m_elements));
        only.m_records = items.front().takeRecords();
        return only;
    }

    // Besides refusing mixed items, this guarantees that the batch sizes dereferenced further down
    // have a value.
    for (const auto& item : items)
        if (!item.batchSize())
            throw DataItemException("Cannot stack items with an inconsistent batch size.");
    const DataItem& first = items.front();
    const auto names = first.fields(ElementType::Any);
    for (const auto& item : items)
    {
        // Equal counts together with each name being known make the field sets equal. The first
        // item runs through this loop too, so one that holds a name twice fails, because the set
        // of names is then smaller than its map.
        if (item.m_elements->size() != names.size())
            throw DataItemException("Cannot stack items with different fields");
        for (const auto& [name, element] : *item.m_elements)
            if (!names.count(name))
                throw DataItemException("Cannot stack items with different fields");
    }

    // Check every name before anything is taken from the items, so that a failure leaves them intact.
    std::vector<std::pair<std::string, std::vector<std::shared_ptr<DataElement>>>> lists;
    for (const auto& [name, firstElement] : *first.m_elements)
    {
        std::vector<std::shared_ptr<DataElement>> list;
        for (const auto& item : items)
        {
            // The lookup goes by name, so items may hold their fields in different orders; the
            // result follows the first item.
            const auto& element = item.m_elements->at(name);
            if (!element || !element->content())
                throw DataItemException(fmt::format("Cannot stack field `{}`: an element has no content", name));
            if (element->type() != firstElement->type())
                throw DataItemException(fmt::format("Cannot stack field `{}`: its elements are of different types",
                                                    name));
            list.push_back(element);
        }
        const int type = static_cast<int>(firstElement->type());
        // Refuses types outside 0 to 4 before anything is taken, whereas the exception in
        // DataElement::stack would come only once stacking is under way.
        if (type < 0 || type > 4)
            throw DataItemException(fmt::format("Elements of type {} cannot be stacked!", type));
        if (firstElement->type() == ElementType::Tensor)
            for (const auto& element : list)
                if (element->batchSize() != 1)
                    throw DataItemException(
                        fmt::format("Cannot stack field `{}`: tensor elements must hold exactly one tensor", name));
        lists.emplace_back(name, std::move(list));
    }

    DataItem result;
    // Data components come from the first item alone; merge(), in contrast, adds those of every
    // item.
    result.components().add(first.components());
    for (auto& [name, list] : lists)
    {
        std::unique_ptr<DataElement> stacked = DataElement::stack(list);
        if (!stacked)
            throw DataItemException(fmt::format("Cannot stack field `{}`", name));
        // Appends directly to the map, so neither the batch size warning nor the signal of set()
        // applies.
        result.m_elements->append(name, std::shared_ptr<DataElement>(std::move(stacked)));
    }
    // The items are consumed: their entries no longer hold elements. Each one's records hold for its frames.
    uint64_t total = 0;
    // Summed before the loop below resets the elements, because a null element counts as 0 frames.
    for (const auto& item : items)
        total += *item.batchSize();
    uint64_t offset = 0;
    for (auto& item : items)
    {
        // Must be read before this item's elements are reset, for the same reason.
        const uint64_t frames = *item.batchSize();
        for (auto& [name, element] : *item.m_elements)
            element.reset();
        for (CarriedRecord carried : item.takeRecords())
        {
            // Shifts a range that matches the item's frame count, and gives any other record the
            // item's whole span. For items of 2 and 3 frames, the second has offset 2: its range 1
            // to 2 of 3 becomes 3 to 4 of 5, and a record without a range becomes 2 to 5 of 5.
            if (carried.frames && carried.frames->of == frames)
                carried.frames = FrameRange{offset + carried.frames->first, offset + carried.frames->end, total};
            else
                carried.frames = FrameRange{offset, offset + frames, total};
            result.carry({carried});
        }
        offset += frames;
    }
    return result;
}

// Puts the fields of several items side by side, where stack() joins the frames of equal fields.
// Differing batch sizes are only warned about; a repeated name is an error.
DataItem DataItem::merge(std::vector<DataItem>&& items)
{
    if (items.empty())
        return DataItem();
    if (items.size() == 1)
        return std::move(items.front());

    for (const auto& item : items)
        if (!item.batchSize())
        {
            Log::write(Log::Warning, dataItemCategory, "Merging items with an inconsistent batch sizes.");
            break;
        }
    // Skipped when the first item has no common count, as there is then nothing to compare with;
    // one warning is enough, so the loop stops at the first difference.
    if (const auto firstSize = items.front().batchSize())
        for (size_t i = 1; i < items.size(); ++i)
        {
            const auto size = items[i].batchSize();
            if (size && *size != *firstSize)
            {
                Log::write(Log::Warning, dataItemCategory, "Merging items with different batch sizes.");
                break;
            }
        }

    // Every name is checked first: a duplicate leaves the inputs intact.
    std::unordered_set<std::string> seen;
    for (const auto& item : items)
        for (const auto& [name, element] : *item.m_elements)
            if (!seen.insert(name).second)
                throw DataItemException("Key '" + name + "' already present");

    DataItem result;
    for (auto& item : items)
    {
        for (auto& [name, element] : *item.m_elements)
            result.m_elements->append(name, std::move(element));
        // The entries still hold their names with moved-out null pointers, so they are removed.
        item.m_elements->clear();
        result.components().add(item.components());
        // Goes through carry(), so a record shared by several items appears once in the result.
        result.carry(item.takeRecords());
    }
    return result;
}

DataItem DataItem::clone(DataElement::CloneOptions options) const
{
    DataItem result;
    result.setName(name());
    result.m_records = m_records;
    if (!components().empty())
        result.components().add(components());
    // Admits the values 0 and 1, DeepCopy and ShallowCopy; for the other options the result has no
    // elements. The unsigned cast also shuts out negative values.
    if (static_cast<unsigned>(options) <= 1u)
        for (const auto& [name, element] : *m_elements)
            if (element)
                result.m_elements->append(name, std::shared_ptr<DataElement>(element->clone(options)));
    return result;
}

} // namespace Ravelith::ML
