/*
 * A shared Link holds the raw set pointer and the connection to the set's signalDeleted, whose
 * callback clears that pointer. image() reads it through the Link, or answers null when the
 * component was made without a set.
 */
#include <RavelithML/data/ReferenceImageDataComponent.h>

#include <Ravelith/Core/Signal.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <atomic>

namespace Ravelith::ML {

struct ReferenceImageDataComponent::Link
{
    std::atomic<const SharedImageSet*> image{nullptr};
    std::shared_ptr<SignalConnection> connection;

    ~Link()
    {
        if (connection)
            connection->disconnect();
    }
};

ReferenceImageDataComponent::ReferenceImageDataComponent(const SharedImageSet* image)
{
    if (!image)
        return;
    m_link = std::make_shared<Link>();
    m_link->image = image;
    // The callback holds the link only weakly, so the subscription does not keep it alive: when
    // the last component goes, ~Link runs and disconnects.
    std::weak_ptr<Link> weak = m_link;
    // Watching the set's end changes nothing of the set itself; the signal is only connectable on a mutable
    // object.
    auto& deleted = const_cast<SharedImageSet*>(image)->signalDeleted;
    m_link->connection = deleted.connect([weak](const Data*) {
        if (auto link = weak.lock())
            link->image = nullptr;
    });
}

bool ReferenceImageDataComponent::configure(const Properties*)
{
    return true;
}

void ReferenceImageDataComponent::configuration(Properties*) const {}

bool ReferenceImageDataComponent::equals(const DataComponentBase&) const
{
    // Holds even for a comparison with itself.
    return false;
}

const SharedImageSet* ReferenceImageDataComponent::image() const
{
    return m_link ? m_link->image.load() : nullptr;
}

} // namespace Ravelith::ML
