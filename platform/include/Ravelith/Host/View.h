#pragma once

#include <Ravelith/Core/Utils.h>

#include <memory>
#include <vector>

namespace Ravelith {

class Data;
class GlObject;
class GlView;
class InteractiveObject;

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

    /// Draws the object (null is ignored); a view without GL view draws nothing and ignores it.
    void addObject(GlObject* object);
    /// Draws the interactive object's object and its manipulator.
    void addObject(const InteractiveObject* object);
    /// Stops drawing the object; false when the view did not draw it.
    bool removeObject(GlObject* object);
    /// Stops drawing the interactive object's object and manipulator; false when it drew neither.
    bool removeObject(const InteractiveObject* object);

    /// Data handed to showData and to hideData, in call order.
    const std::vector<Data*>& shownData() const { return m_shown; }
    const std::vector<const Data*>& hiddenData() const { return m_hidden; }
    void clearRecords();

private:
    std::unique_ptr<GlView> m_glView;
    std::vector<Data*> m_shown;
    std::vector<const Data*> m_hidden;
};

/// Views that show the same data together (the slice views and the 3-D view of one display, say): objects
/// added to the group are drawn by each of its views. The views are not owned and must outlive the group.
class ViewGroup : public Utils::NotCopyable
{
public:
    explicit ViewGroup(std::vector<View*> views = {});

    const std::vector<View*>& views() const { return m_views; }

    /// Adds the object to every view of the group.
    void addObject(GlObject* object);
    void addObject(const InteractiveObject* object);
    /// Removes the object from every view of the group; false when none drew it.
    bool removeObject(GlObject* object);
    bool removeObject(const InteractiveObject* object);

private:
    std::vector<View*> m_views;
};

} // namespace GUI
} // namespace Ravelith
