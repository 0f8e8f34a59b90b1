/*
 * Stores shader arguments by name and gives textures their units. Each name keeps its latest
 * value, while the binding order gains an entry on every call, repeats included.
 */
#include <Ravelith/GL/Program.h>

#include <algorithm>

namespace Ravelith::GL {

void Program::record(const std::string& name, Value value)
{
    m_bindingOrder.push_back(name);
    auto it = std::find_if(m_arguments.begin(), m_arguments.end(), [&](const auto& a) { return a.first == name; });
    if (it != m_arguments.end())
        it->second = std::move(value);
    else
        m_arguments.emplace_back(name, std::move(value));
}

int Program::bindTexture(const char* name)
{
    auto it = std::find(m_textures.begin(), m_textures.end(), name);
    // The unit is the name's position by first use: binding a, b, a gives 0, 1, 0. Computed before
    // the insertion, which may invalidate the iterator.
    int unit = static_cast<int>(it - m_textures.begin());
    if (it == m_textures.end())
        m_textures.emplace_back(name);
    record(name, Value(unit));
    return unit;
}

std::optional<Program::Value> Program::argument(const std::string& name) const
{
    for (const auto& [key, value] : m_arguments)
        if (key == name)
            return value;
    return std::nullopt;
}

} // namespace Ravelith::GL
