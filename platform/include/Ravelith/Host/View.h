#pragma once

#include <Ravelith/Core/Utils.h>

#include <memory>
#include <vector>

namespace Ravelith {

class Data;
class GlView;

namespace GUI {

/// A view of the host application: a frame around an optional GL view. It records which data it was asked to
/// show and to hide; choosing a display handler for the data is the host's business.
class View : public Utils::NotCopyable
{
public:
    /// A view drawing through the GL view, or a view without drawing surface.
    explicit View(std::unique_ptr<GlView> glView = nullptr);
    virtual ~View();

    /// The GL view, or null.
    GlView* glView() const { return m_glView.get(); }

    /// Shows the data in this view.
    virtual void showData(Data* data);
    /// Hides the data in this view.
    virtual void hideData(const Data* data);

    /// Data handed to showData and to hideData, in call order.
    const std::vector<Data*>& shownData() const { return m_shown; }
    const std::vector<const Data*>& hiddenData() const { return m_hidden; }
    void clearRecords();

private:
    std::unique_ptr<GlView> m_glView;
    std::vector<Data*> m_shown;
    std::vector<const Data*> m_hidden;
};

} // namespace GUI
} // namespace Ravelith
