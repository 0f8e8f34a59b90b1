#pragma once

#include <Eigen/Core>

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace Ravelith::GL {

/// A shader program. This build has no GPU: a program keeps its source and records every uniform and
/// texture it is given, in order, so that callers (and tests) can see what a draw would have used.
class Program
{
public:
    using Value =
        std::variant<int, float, double, Eigen::Vector2d, Eigen::Vector3d, Eigen::Vector4d, Eigen::Matrix4d, bool>;

    Program() = default;
    explicit Program(std::string fragmentSource) : m_fragmentSource(std::move(fragmentSource)) {}

    const std::string& fragmentSource() const { return m_fragmentSource; }
    void setFragmentSource(std::string source) { m_fragmentSource = std::move(source); }

    /// Sets the uniform of the name (int, float, double, bool, 2-, 3- or 4-vectors of doubles, 4x4 matrices). A
    /// name set again keeps its first position and takes the new value.
    template <typename T>
    void setArgument(const char* name, const T& value)
    {
        record(name, Value(value));
    }

    /// Binds a texture to the sampler uniform of the name: the sampler receives the next free texture unit,
    /// which is returned (a name bound again keeps its unit).
    int bindTexture(const char* name);

    /// The recorded uniforms in the order they were first set.
    const std::vector<std::pair<std::string, Value>>& arguments() const { return m_arguments; }
    /// The value of a uniform, when it was set.
    std::optional<Value> argument(const std::string& name) const;
    /// The sampler names in the order of their texture units.
    const std::vector<std::string>& textures() const { return m_textures; }
    /// Every uniform and sampler name in the order it was set, repeats included (cleared by clearBindingOrder).
    const std::vector<std::string>& bindingOrder() const { return m_bindingOrder; }
    void clearBindingOrder() { m_bindingOrder.clear(); }

private:
    void record(const std::string& name, Value value);

    std::string m_fragmentSource;
    std::vector<std::pair<std::string, Value>> m_arguments;
    std::vector<std::string> m_textures;
    std::vector<std::string> m_bindingOrder;
};

} // namespace Ravelith::GL
