/*
 * Keeps an element's image set twice: m_content owns it, and m_sis is a typed raw pointer to the
 * same object for quick access. setSis() sets both together, and the constructor and setContent()
 * go through it; splitToSIS() clears both. Splitting and stacking start from a clone without
 * images, then add the shared frames and carry over what belongs to each frame: timestamps,
 * sources and dataset records.
 */
#include <RavelithML/data/SISBasedElement.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Data/DataSourceComponent.h>
#include <Ravelith/Data/DatasetLicenseComponent.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <algorithm>

namespace Ravelith::ML {

SISBasedElement::SISBasedElement(std::shared_ptr<SharedImageSet> images)
{
    setSis(std::move(images));
}

SISBasedElement::~SISBasedElement() = default;

std::shared_ptr<SharedImageSet> SISBasedElement::sis() const
{
    // Cast from m_content, since m_sis owns nothing and cannot hand out shared ownership.
    return std::dynamic_pointer_cast<SharedImageSet>(m_content);
}

void SISBasedElement::setSis(std::shared_ptr<SharedImageSet> images)
{
    // Thrown before either member changes, so the element keeps its previous content.
    if (!images)
        throw DataElementException("Input SharedImageSet must be valid.");
    // Must come before the move, which leaves images empty.
    m_sis = images.get();
    m_content = std::move(images);
}

void SISBasedElement::setContent(std::shared_ptr<Data> content)
{
    // The cast gives null for null content as well as for another type, so both end in the same
    // exception.
    auto images = std::dynamic_pointer_cast<SharedImageSet>(content);
    if (!images)
        throw DataElementException("Can only set content of type SharedImageSet");
    setSis(std::move(images));
}

uint64_t SISBasedElement::batchSize() const
{
    return m_sis ? static_cast<uint64_t>(m_sis->size()) : 0;
}

int SISBasedElement::dimension() const
{
    if (!m_sis || m_sis->empty())
        return 0;
    const SharedImage* image = m_sis->get(-1);
    if (!image)
        return 0;
    const ImageDescriptor& d = image->descriptor();
    // Slices decide before rows: 64 x 1 x 5 is 3, 64 x 64 x 1 is 2 and 64 x 1 x 1 is 1.
    if (d.slices() > 1)
        return 3;
    return d.height() > 1 ? 2 : 1;
}

std::vector<int> SISBasedElement::largestExtents() const
{
    std::vector<int> result;
    if (!m_sis)
        return result;
    for (const auto& image : m_sis->images())
    {
        const ImageDescriptor& d = image->descriptor();
        // A frame of 256 x 128 x 40 gives 256.
        result.push_back(std::max({d.width(), d.height(), d.slices()}));
    }
    return result;
}

std::unique_ptr<SharedImageSet> SISBasedElement::cloneToSIS(CloneOptions options) const
{
    if (!m_sis)
        return nullptr;
    switch (options)
    {
        case DeepCopy: return m_sis->clone(SharedImageSet::DeepCopy);
        case ShallowCopy: return m_sis->clone(SharedImageSet::ShallowCopy);
        // Both empty modes give the same result, a set without frames.
        case EmptyCopy:
        case EmptyImagesCopy: return m_sis->clone(SharedImageSet::NoImages);
    }
    Log::write(Log::Error, "", "Unhandled Clone Option");
    return nullptr;
}

std::vector<std::shared_ptr<SharedImageSet>> SISBasedElement::splitToSIS()
{
    const uint64_t n = batchSize();
    if (n == 0)
        return {};

    // Both pointers lead into the components of m_sis, so they may be used only until the content
    // is released after the loop.
    const auto* sources = m_sis->components().get<DataSourceComponent>();
    const auto* datasets = m_sis->components().get<DatasetLicenseComponent>();
    // Records are dealt out by index only when there is one per frame: with 4 frames and 4
    // sources, frame 2 gets source 2, but with 4 frames and 1 source no frame is given a record
    // here.
    const bool perFrameSources = sources && sources->sources().size() == n;
    const bool perFrameDatasets = datasets && datasets->infos().size() == n;
    // The set without images keeps none of the frames' timestamps: each frame takes its own along.
    const bool timed = m_sis->hasTimestamps();

    std::vector<std::shared_ptr<SharedImageSet>> result(n);
    for (uint64_t i = 0; i < n; ++i)
    {
        std::shared_ptr<SharedImageSet> frame = m_sis->clone(SharedImageSet::NoImages);
        frame->add(m_sis->getShared(static_cast<int>(i)));
        if (timed)
            frame->setTimestamp(0, m_sis->timestamp(static_cast<int>(i)));
        if (perFrameSources)
            frame->components().add(std::make_unique<DataSourceComponent>(
                std::vector<DataSourceComponent::DataSourceInfo>{sources->sources()[i]}));
        if (perFrameDatasets)
            frame->components().add(std::make_unique<DatasetLicenseComponent>(
                std::vector<DatasetLicenseComponent::DatasetInfo>{datasets->infos()[i]}));
        result[i] = std::move(frame);
    }
    // From here sis() is null and batchSize() is 0, so a second split returns an empty list.
    m_content.reset();
    m_sis = nullptr;
    return result;
}

std::unique_ptr<SharedImageSet>
SISBasedElement::stackToSIS(const std::vector<std::shared_ptr<SISBasedElement>>& elements)
{
    if (elements.empty())
        return nullptr;
    // All inputs are checked before anything is built, so one bad element refuses the whole stack.
    for (const auto& element : elements)
        if (!element || !element->m_sis)
        {
            Log::write(Log::Error, "ML.DataElement", "Cannot stack elements without content");
            return nullptr;
        }

    std::unique_ptr<SharedImageSet> result = elements.front()->m_sis->clone(SharedImageSet::NoImages);
    auto sources = std::make_unique<DataSourceComponent>();
    std::vector<DatasetLicenseComponent::DatasetInfo> datasets;
    for (const auto& element : elements)
    {
        const SharedImageSet& images = *element->m_sis;
        // Taken before the frames are added, as the size grows with them: for inputs of 2 and 3
        // frames the offsets are 0 and 2, and the second input's frame 1 sets timestamp 3.
        const int offset = result->size();
        result->add(images.images());
        // Each frame keeps its timestamp, which the set without images does not carry.
        if (images.hasTimestamps())
            for (int i = 0; i < images.size(); ++i)
                result->setTimestamp(offset + i, images.timestamp(i));
        if (const auto* s = images.components().get<DataSourceComponent>())
            *sources += *s;
        if (const auto* d = images.components().get<DatasetLicenseComponent>())
            datasets.insert(datasets.end(), d->infos().begin(), d->infos().end());
    }
    // Added even when no input had sources, unlike the dataset record, which needs at least one
    // entry.
    result->components().add(std::move(sources));
    if (!datasets.empty())
        result->components().add(std::make_unique<DatasetLicenseComponent>(std::move(datasets)));
    return result;
}

} // namespace Ravelith::ML
