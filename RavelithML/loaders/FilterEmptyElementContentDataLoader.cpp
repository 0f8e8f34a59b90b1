/*
 * Leaves the reading to an internal FilterDataLoader and supplies just the decision: init() hands
 * that filter a callback to passes(), which looks up the configured fields and asks
 * emptyContentKind() about their elements. next() and size() forward to the filter. Both
 * constructors must put the filter around the real input before init() runs, since init() casts
 * the single input to that type.
 */
#include <RavelithML/loaders/FilterEmptyElementContentDataLoader.h>

#include <RavelithML/data/BoundingBoxElement.h>
#include <RavelithML/data/BoundingBoxSet.h>
#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/data/KeypointsElement.h>
#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/loaders/FilterDataLoader.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Image/SharedImageSet.h>

namespace Ravelith::ML {

namespace {
constexpr const char* kFilterEmptyName = "FilterEmptyElementContentDataLoader";

/// The kind of content of an element that holds none ("SharedImageSet", "BoundingBoxSet" or "KeypointsSet"); no
/// value when it holds some, or when its kind is never tested. An element without a content object at all counts
/// as empty.
std::optional<const char*> emptyContentKind(const DataElement& element)
{
    // The casts are tried in order and the first matching kind decides; a filled set falls through
    // to the final return. An image element with 3 images gives no value, one with a null set
    // gives "SharedImageSet".
    if (const auto* images = dynamic_cast<const SISBasedElement*>(&element))
    {
        const std::shared_ptr<SharedImageSet> set = images->sis();
        if (!set || set->size() == 0)
            return "SharedImageSet";
    }
    else if (const auto* boxes = dynamic_cast<const BoundingBoxElement*>(&element))
    {
        const std::shared_ptr<BoundingBoxSet> set = boxes->boxes();
        if (!set || set->size() == 0)
            return "BoundingBoxSet";
    }
    else if (const auto* keypoints = dynamic_cast<const KeypointsElement*>(&element))
    {
        const std::shared_ptr<KeypointSet> set = keypoints->keypoints();
        if (!set || set->size() == 0)
            return "KeypointsSet";
    }
    return std::nullopt;
}
} // namespace

FilterEmptyElementContentDataLoader::FilterEmptyElementContentDataLoader(
    std::vector<std::unique_ptr<DataLoader>> inputs, const Properties& properties)
    : DataLoader(kFilterEmptyName, std::move(inputs), false)
{
    std::unique_ptr<DataLoader> input = extractDataloader();
    // The base class was built over the real input, so that input is taken out and put back
    // wrapped; without this step the cast in init() would throw std::bad_cast.
    addInput(std::make_unique<FilterDataLoader>(std::move(input), FilterFunction(), false));
    configure(&properties);
    init();
}

FilterEmptyElementContentDataLoader::FilterEmptyElementContentDataLoader(std::unique_ptr<DataLoader> input,
                                                                         std::vector<std::string> fields, bool verbose)
    : DataLoader(kFilterEmptyName, std::make_unique<FilterDataLoader>(std::move(input), FilterFunction(), false),
                 verbose)
    , m_fields(std::move(fields))
{
    init();
}

FilterEmptyElementContentDataLoader::~FilterEmptyElementContentDataLoader() = default;

KeyShapes FilterEmptyElementContentDataLoader::keysReadByCode() const
{
    KeyShapes keys = DataLoader::keysReadByCode();
    keys.push_back({"apply_to", ValueShape::List, "a list of words"});
    return keys;
}

bool FilterEmptyElementContentDataLoader::configure(const Properties* properties)
{
    DataLoader::configure(properties);
    properties->param("apply_to", m_fields);
    return true;
}

void FilterEmptyElementContentDataLoader::init()
{
    auto& filter = dynamic_cast<FilterDataLoader&>(singleUnderlyingLoader());
    // The callback holds a raw pointer to this object, so it must not be called once the object is
    // gone. Going through the pointer is also what lets it see the current m_fields.
    filter.setFunction([this](const DataItem& item) { return passes(item); });
}

bool FilterEmptyElementContentDataLoader::passes(const DataItem& item) const
{
    const bool report = verbose() && Log::isAccepted(Log::Info, kFilterEmptyName);
    for (const std::string& field : m_fields)
    {
        if (!item.contains(field))
        {
            if (report)
                Log::write(Log::Info, kFilterEmptyName, "Field '{}' is not in DataItem. Skipping the check.", field);
            continue;
        }
        const DataElement* element = item.get(field);
        // A name stored with a null element is passed over like a missing field, but without a
        // report.
        if (!element)
            continue;
        if (const std::optional<const char*> kind = emptyContentKind(*element))
        {
            if (report)
                Log::write(Log::Info, kFilterEmptyName, "Field '{}' contains an empty {}. Removing DataItem.", field,
                           *kind);
            // The first empty field settles the matter: names later in the list are neither tested
            // nor reported.
            return false;
        }
    }
    return true;
}

std::optional<DataItem> FilterEmptyElementContentDataLoader::next()
{
    if (!askedByALoader())
        return handOut(*this);
    return nextOf(singleUnderlyingLoader());
}

std::optional<std::size_t> FilterEmptyElementContentDataLoader::size() const
{
    // The internal filter answers, so there is no value even when the real input knows its size.
    return singleUnderlyingLoader().size();
}

} // namespace Ravelith::ML
