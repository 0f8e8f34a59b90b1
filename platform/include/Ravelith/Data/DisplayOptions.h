#pragma once

#include <Ravelith/Data/DataComponent.h>

#include <string>

namespace Ravelith {

/// Window, level and inversion of how a data object is shown; shared code of DisplayOptions2d and
/// DisplayOptions3d. A new component shows the range [0, 1] (window 1, level 0.5).
template <typename Derived>
class DisplayOptionsBase : public DataComponent<Derived>,
                           public PersistentDataComponent,
                           public DataComponentWithParentInterface
{
public:
    explicit DisplayOptionsBase(Data* parent = nullptr) { this->m_parent = parent; }

    double window() const { return m_window; }
    double level() const { return m_level; }
    bool invert() const { return m_invert; }
    void setWindow(double window) { m_window = window; }
    void setLevel(double level) { m_level = level; }
    /// Window first, then level.
    void setWindowLevel(double window, double level)
    {
        m_window = window;
        m_level = level;
    }
    void setInvert(bool invert) { m_invert = invert; }

    bool operator==(const DisplayOptionsBase& other) const
    {
        return m_window == other.m_window && m_level == other.m_level && m_invert == other.m_invert;
    }

    /// Keys "window", "level" and "invert"; missing keys keep their values.
    bool configure(const Properties* properties) override;
    void configuration(Properties* properties) const override;

private:
    double m_window = 1.0;
    double m_level = 0.5;
    bool m_invert = false;
};

class DisplayOptions2d : public DisplayOptionsBase<DisplayOptions2d>
{
public:
    using DisplayOptionsBase::DisplayOptionsBase;
    std::string id() const override { return "DisplayOptions2d"; }
};

class DisplayOptions3d : public DisplayOptionsBase<DisplayOptions3d>
{
public:
    using DisplayOptionsBase::DisplayOptionsBase;
    std::string id() const override { return "DisplayOptions3d"; }
};

extern template class DisplayOptionsBase<DisplayOptions2d>;
extern template class DisplayOptionsBase<DisplayOptions3d>;

} // namespace Ravelith
