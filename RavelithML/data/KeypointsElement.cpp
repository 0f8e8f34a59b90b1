#include <RavelithML/data/KeypointsElement.h>

#include <RavelithML/data/KeypointSet.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Data/DataComponentList.h>

namespace Ravelith::ML {

KeypointsElement::KeypointsElement(std::shared_ptr<KeypointSet> keypoints)
{
    setKeypoints(std::move(keypoints));
}

KeypointsElement::KeypointsElement(KeypointSet&& keypoints)
    : KeypointsElement(std::make_shared<KeypointSet>(std::move(keypoints)))
{
}

KeypointsElement::KeypointsElement(const KeypointSet& keypoints)
    : KeypointsElement(std::make_shared<KeypointSet>(keypoints))
{
}

KeypointsElement::KeypointsElement(const PointCloud& cloud)
    : KeypointsElement(KeypointSet::pointCloudsToKeypoints(std::vector<PointCloud>{cloud}))
{
}

KeypointsElement::~KeypointsElement() = default;

std::shared_ptr<KeypointSet> KeypointsElement::keypoints() const
{
    return std::dynamic_pointer_cast<KeypointSet>(m_content);
}

void KeypointsElement::setKeypoints(std::shared_ptr<KeypointSet> keypoints)
{
    if (!keypoints)
        throw DataElementException("Input KeypointSet must be valid.");
    m_keypoints = keypoints.get();
    m_content = std::move(keypoints);
}

void KeypointsElement::setContent(std::shared_ptr<Data> content)
{
    auto keypoints = std::dynamic_pointer_cast<KeypointSet>(content);
    if (!keypoints)
        throw DataElementException("Can only set content of type KeypointSet");
    setKeypoints(std::move(keypoints));
}

int KeypointsElement::dimension() const
{
    if (!m_keypoints)
        return 0;
    return 2 + (m_keypoints->canBeShownIn2D3D().second ? 1 : 0);
}

uint64_t KeypointsElement::batchSize() const
{
    return m_keypoints ? static_cast<uint64_t>(m_keypoints->size()) : 0;
}

std::vector<std::shared_ptr<DataElement>> KeypointsElement::split()
{
    const uint64_t n = batchSize();
    if (n == 0)
        return {};
    std::vector<std::shared_ptr<DataElement>> result;
    result.reserve(n);
    // The frames are copied: the set may be held elsewhere and must keep its points.
    for (uint64_t i = 0; i < n; ++i)
        result.push_back(std::make_shared<KeypointsElement>(KeypointSet(KeypointSet::Table{m_keypoints->keypoints[i]})));
    m_content.reset();
    m_keypoints = nullptr;
    return result;
}

std::unique_ptr<DataElement> KeypointsElement::clone(CloneOptions options) const
{
    if (!m_keypoints)
        throw DataElementException("Input KeypointSet must be valid.");
    auto element = options == EmptyCopy ? std::make_unique<KeypointsElement>(KeypointSet())
                                        : std::make_unique<KeypointsElement>(*m_keypoints);
    element->components().add(components());
    return element;
}

std::unique_ptr<KeypointsElement> KeypointsElement::stack(const std::vector<std::shared_ptr<KeypointsElement>>& elements)
{
    if (elements.empty())
        return nullptr;
    uint64_t total = 0;
    for (const auto& element : elements)
    {
        if (!element || !element->m_keypoints)
        {
            Log::write(Log::Error, "ML.DataElement", "Cannot stack elements without content");
            return nullptr;
        }
        total += element->batchSize();
    }
    KeypointSet::Table table;
    table.reserve(total);
    for (const auto& element : elements)
        for (const auto& frame : element->m_keypoints->keypoints)
            table.push_back(frame);
    return std::make_unique<KeypointsElement>(KeypointSet(std::move(table)));
}

} // namespace Ravelith::ML
