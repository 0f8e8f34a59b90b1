#include <Ravelith/Data/DataComponentList.h>

#include <Ravelith/Core/Timer.h>
#include <Ravelith/Data/Data.h>

#include <algorithm>

namespace Ravelith {

namespace {

bool isPyComponent(const DataComponentBase& component)
{
    return Platform::demangleTypeName(typeid(component).name()).find("PyDataComponent") != std::string::npos;
}

} // namespace

DataComponentList::DataComponentList(Data* owner) : m_owner(owner) {}

DataComponentList::DataComponentList(const DataComponentList& other)
{
    m_components.reserve(other.m_components.size());
    for (const auto& c : other.m_components)
        if (auto copy = c->clone())
            m_components.push_back(std::move(copy));
}

DataComponentList& DataComponentList::operator=(const DataComponentList& other)
{
    if (this != &other)
        assign(other);
    return *this;
}

DataComponentList::~DataComponentList() = default;

void DataComponentList::adopt(DataComponentBase* component)
{
    if (auto* withParent = dynamic_cast<DataComponentWithParentInterface*>(component))
        withParent->setParent(m_owner);
}

void DataComponentList::setOwner(Data* owner)
{
    m_owner = owner;
    for (const auto& c : m_components)
        adopt(c.get());
}

DataComponentBase* DataComponentList::add(std::unique_ptr<DataComponentBase> component)
{
    if (!component)
        return nullptr;
    const DataComponentBase& candidate = *component;
    const bool byId = isPyComponent(candidate);
    for (const auto& existing : m_components)
    {
        const DataComponentBase& present = *existing;
        const bool same = byId ? present.id() == candidate.id() : typeid(present) == typeid(candidate);
        if (same)
        {
            existing->assign(*component);
            return existing.get();
        }
    }
    adopt(component.get());
    m_components.push_back(std::move(component));
    DataComponentBase* added = m_components.back().get();
    signalChanged.emitSignal();
    return added;
}

void DataComponentList::add(const DataComponentList& other)
{
    if (&other == this)
        return;
    for (const auto& c : other.m_components)
        add(c->clone());
}

void DataComponentList::assign(const DataComponentList& other)
{
    if (&other == this)
        return;
    Container copies;
    copies.reserve(other.m_components.size());
    for (const auto& c : other.m_components)
        if (auto copy = c->clone())
            copies.push_back(std::move(copy));
    m_components = std::move(copies);
    for (const auto& c : m_components)
        adopt(c.get());
    signalChanged.emitSignal();
}

DataComponentBase* DataComponentList::getById(const std::string& id) const
{
    for (const auto& c : m_components)
        if (c->id() == id)
            return c.get();
    return nullptr;
}

std::unique_ptr<DataComponentBase> DataComponentList::take(const DataComponentBase* component)
{
    if (!component)
        return {};
    auto it = std::find_if(m_components.begin(), m_components.end(),
                           [component](const auto& c) { return c.get() == component; });
    if (it == m_components.end())
        return {};
    std::unique_ptr<DataComponentBase> taken = std::move(*it);
    m_components.erase(it);
    if (auto* withParent = dynamic_cast<DataComponentWithParentInterface*>(taken.get()))
        withParent->setParent(nullptr);
    signalChanged.emitSignal();
    return taken;
}

bool DataComponentList::remove(const DataComponentBase* component)
{
    return take(component) != nullptr;
}

void DataComponentList::clear()
{
    if (m_components.empty())
        return;
    // Destroy outside the container so that a component's destructor never sees a half-cleared list.
    Container old = std::move(m_components);
    m_components.clear();
    old.clear();
    signalChanged.emitSignal();
}

void DataComponentList::swap(DataComponentList& other)
{
    std::swap(m_components, other.m_components);
    setOwner(m_owner);
    other.setOwner(other.m_owner);
}

} // namespace Ravelith
