/*
 * Keeps the display handlers in one process-wide registry, by unique name and in order of
 * registration. The registry owns them, and lookups lend out plain pointers. Its mutex guards the
 * list, not the use of a handler after it has been returned.
 */
#include <Ravelith/Core/Log.h>
#include <Ravelith/Host/DataDisplayHandler.h>

#include <algorithm>

namespace Ravelith {

DataDisplayHandler::~DataDisplayHandler() = default;

void DataDisplayHandler::onViewDeleted(GUI::View&) {}

QWidget* DataDisplayHandler::createDisplayOptionsWidget(Data*)
{
    return nullptr;
}

DataDisplayHandlerFactory& DataDisplayHandlerFactory::get()
{
    // Allocated once and not deleted, so it can still be reached while other statics are being
    // destroyed.
    static auto* factory = new DataDisplayHandlerFactory();
    return *factory;
}

DataDisplayHandlerFactory::DataDisplayHandlerFactory() = default;

DataDisplayHandlerFactory::~DataDisplayHandlerFactory() = default;

bool DataDisplayHandlerFactory::registerHandler(const std::string& name, std::unique_ptr<DataDisplayHandler> handler)
{
    if (name.empty() || !handler)
    {
        Log::write(Log::Warning, "DataDisplayHandlerFactory", "Refusing a display handler without name or object");
        return false;
    }
    // Held from the duplicate check to the insertion, so two threads cannot both register the same
    // name. A refused handler is destroyed with the parameter.
    std::lock_guard lock(m_mutex);
    for (const auto& entry : m_handlers)
        if (entry.first == name)
        {
            Log::write(Log::Warning, "DataDisplayHandlerFactory", "Display handler already registered: {}", name);
            return false;
        }
    m_handlers.emplace_back(name, std::move(handler));
    return true;
}

std::unique_ptr<DataDisplayHandler> DataDisplayHandlerFactory::unregisterHandler(const std::string& name)
{
    std::lock_guard lock(m_mutex);
    auto it = std::find_if(m_handlers.begin(), m_handlers.end(), [&](const auto& e) { return e.first == name; });
    if (it == m_handlers.end())
        return nullptr;
    // Moved out before the entry is erased, so the handler survives and passes to the caller.
    auto handler = std::move(it->second);
    m_handlers.erase(it);
    return handler;
}

std::vector<std::string> DataDisplayHandlerFactory::names() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> result;
    for (const auto& entry : m_handlers)
        result.push_back(entry.first);
    return result;
}

DataDisplayHandler* DataDisplayHandlerFactory::handler(const std::string& name) const
{
    std::lock_guard lock(m_mutex);
    for (const auto& entry : m_handlers)
        if (entry.first == name)
            return entry.second.get();
    return nullptr;
}

DataDisplayHandler* DataDisplayHandlerFactory::handlerFor(const Data* data) const
{
    if (!data)
        return nullptr;
    std::lock_guard lock(m_mutex);
    // The first registered handler that accepts the data wins, so order matters where several do.
    // handlesType runs with the registry locked.
    for (const auto& entry : m_handlers)
        if (entry.second->handlesType(data))
            return entry.second.get();
    return nullptr;
}

} // namespace Ravelith
