#include <Ravelith/Data/DisplayOptions.h>

namespace Ravelith {

template <typename Derived>
bool DisplayOptionsBase<Derived>::configure(const Properties* properties)
{
    if (!properties)
        return true;
    properties->param("window", m_window);
    properties->param("level", m_level);
    properties->param("invert", m_invert);
    return true;
}

template <typename Derived>
void DisplayOptionsBase<Derived>::configuration(Properties* properties) const
{
    if (!properties)
        return;
    properties->setParam("window", m_window);
    properties->setParam("level", m_level);
    properties->setParam("invert", m_invert);
}

template class DisplayOptionsBase<DisplayOptions2d>;
template class DisplayOptionsBase<DisplayOptions3d>;

} // namespace Ravelith
