#include <Ravelith/Data/MeshDisplayOptions.h>

#include <Ravelith/Core/Properties.h>

namespace Ravelith {

void MeshDisplayOptions::setColorMode(int mode)
{
    if (mode == m_colorMode)
        return;
    m_colorMode = mode;
    signalColorModeChanged.emitSignal(mode);
}

void MeshDisplayOptions::setRenderMode(int mode)
{
    if (mode == m_renderMode)
        return;
    m_renderMode = mode;
    signalRenderModeChanged.emitSignal(mode);
}

bool MeshDisplayOptions::configure(const Properties* properties)
{
    if (!properties)
        return true;
    int value = m_colorMode;
    if (properties->param("colorMode", value))
        setColorMode(value);
    value = m_renderMode;
    if (properties->param("renderMode", value))
        setRenderMode(value);
    return true;
}

void MeshDisplayOptions::configuration(Properties* properties) const
{
    if (!properties)
        return;
    properties->setParam("colorMode", m_colorMode);
    properties->setParam("renderMode", m_renderMode);
}

} // namespace Ravelith
