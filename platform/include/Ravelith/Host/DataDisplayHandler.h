#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class QWidget;

namespace Ravelith {

class Data;

namespace GUI {
class View;
}

/// Draws one kind of data in the host's views. The host asks the handler whether it handles a data object and
/// whether the object can be shown in a view, and tells it to show and hide the object and when a view dies.
class DataDisplayHandler
{
public:
    virtual ~DataDisplayHandler();

    /// Whether the handler draws data of this kind (false for null).
    virtual bool handlesType(const Data* data) const = 0;
    virtual bool canBeShownInView(const Data* data, const GUI::View& view) const = 0;
    virtual void show(Data* data, GUI::View& view) = 0;
    virtual void hide(Data* data, GUI::View& view) = 0;
    /// Called before the view is destroyed; nothing by default.
    virtual void onViewDeleted(GUI::View& view);
    /// A panel with the data's display options, owned by the caller; none by default.
    virtual QWidget* createDisplayOptionsWidget(Data* data);
};

/// The handlers the host draws with, by name, in registration order. Thread-safe.
class DataDisplayHandlerFactory
{
public:
    /// The process-wide factory (never destroyed).
    static DataDisplayHandlerFactory& get();

    DataDisplayHandlerFactory();
    ~DataDisplayHandlerFactory();
    DataDisplayHandlerFactory(const DataDisplayHandlerFactory&) = delete;
    DataDisplayHandlerFactory& operator=(const DataDisplayHandlerFactory&) = delete;

    /// Adds the handler under the name and takes ownership. An empty name, a null handler and a name already
    /// registered are refused with a warning (false); the first registration of a name stays.
    bool registerHandler(const std::string& name, std::unique_ptr<DataDisplayHandler> handler);
    /// Takes the handler of the name out and hands it back; null when there is none.
    std::unique_ptr<DataDisplayHandler> unregisterHandler(const std::string& name);

    /// Registered names in registration order.
    std::vector<std::string> names() const;
    /// The handler of the name, or null.
    DataDisplayHandler* handler(const std::string& name) const;
    /// The first handler, in registration order, that handles the data; null when none does.
    DataDisplayHandler* handlerFor(const Data* data) const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::string, std::unique_ptr<DataDisplayHandler>>> m_handlers;
};

} // namespace Ravelith
