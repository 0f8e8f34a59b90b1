#pragma once

#include <RavelithML/imagemath/ExprBaseTpl.h>
#include <RavelithML/imagemath/KernelNodes.h>
#include <RavelithML/imagemath/NodeBases.h>
#include <RavelithML/imagemath/PixelTypes.h>

#include <Ravelith/GL/Program.h>

#include <Eigen/Core>

#include <cctype>
#include <string>
#include <typeinfo>

namespace Ravelith::ImageMath {

namespace internal {

/// The compiler's run-time name of T without a leading '*' and white space ("i", "f", "d" with g++).
template <typename T>
std::string glslTypeTag()
{
    std::string name = typeid(T).name();
    if (!name.empty() && name.front() == '*')
        name.erase(0, 1);
    std::erase_if(name, [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
    return name;
}

/// GPU face of constants: the uniform's GLSL name ("uninitialized" until the tree is named), the prefix in
/// force when it was named and whether this leaf owns the uniform (declares and binds it). Leaf provides
/// valueAddress(), glslValueCount() and bindValue(program, name); Kind is "scalar" or "channelWiseScalar".
template <typename Leaf>
class ScalarGl : public LeafGl
{
public:
    const std::string& glslName() const { return m_name; }
    const std::string& taggingPrefix() const { return m_prefix; }
    bool uniformOwner() const { return m_uniformOwner; }

    std::string evalString(bool assignNames) const override
    {
        this->nameIfAsked(assignNames);
        return m_name;
    }

    /// Keyed by the address of the value: every constant leaf owns its uniform.
    void tagAndAssignNames(TaggingMap& map, TaggingCounters& counters, const std::string& prefix) const override
    {
        const Leaf& leaf = static_cast<const Leaf&>(*this);
        m_prefix = prefix;
        m_uniformOwner = assignLeafName(map, counters, TaggingIndex{leaf.valueAddress(), std::nullopt},
                                        std::type_index(typeid(Leaf)),
                                        prefix + Leaf::glslKind + glslTypeTag<typename Leaf::value_type>(), m_name);
    }

    void getUniformDefinitionList(std::string& out, const std::vector<int>&, const std::string&) const override
    {
        if (m_uniformOwner)
            out += "uniform " + static_cast<const Leaf&>(*this).glslUniformType() + " " + m_name + ";\n";
    }
    void getVariableDefinitionList(std::string&, const std::vector<int>&, const std::string&) const override {}

    std::int32_t setArguments(GL::Program& program, const std::vector<int>&, const std::string& prefix) const override
    {
        if (!m_uniformOwner)
            return 0;
        static_cast<const Leaf&>(*this).bindValue(program, bindingName(m_name, m_prefix, prefix));
        return 1;
    }

protected:
    mutable std::string m_name = "uninitialized";
    mutable std::string m_prefix;
    mutable bool m_uniformOwner = false;
};

template <typename Leaf>
class ChannelWiseScalarGl : public ScalarGl<Leaf>
{
};

} // namespace internal

/// A constant (int, float or double).
template <typename T>
class Scalar : public ExprBaseTpl<Scalar<T>>,
               public ExprInterface,
               public internal::ScalarGl<Scalar<T>>,
               public internal::LeafNode<Scalar<T>>
{
public:
    using value_type = T;
    static constexpr internal::Level level = internal::Level::Constant;

    static constexpr const char* glslKind = "scalar";

    explicit Scalar(T value) : m_value(value) {}

    T value() const { return m_value; }
    const void* valueAddress() const { return &m_value; }
    /// Integers are int uniforms, floating values float ones.
    std::string glslUniformType() const { return std::is_integral_v<T> ? "int" : "float"; }
    void bindValue(GL::Program& program, const std::string& name) const
    {
        if constexpr (std::is_integral_v<T>)
            program.setArgument<int>(name.c_str(), static_cast<int>(m_value));
        else if constexpr (std::is_same_v<T, float>)
            program.setArgument<float>(name.c_str(), m_value);
        else
            program.setArgument<double>(name.c_str(), static_cast<double>(m_value));
    }

    ImageDescriptor imgDesc() const override { return internal::scalarDescriptor(pixelCodeOf<T>()); }
    int numImgs() const override { return 0; }
    DeviceStrategy deviceStrategy() const override { return DeviceStrategy::GPUIfAvailable; }

    template <typename U>
    Scalar toMemLeaf() const
    {
        return *this;
    }
    template <typename U, internal::LeafForm Form>
    internal::kernel::Constant<T> kernelLeaf() const
    {
        return internal::kernel::Constant<T>(m_value);
    }
    Scalar toSharedLeaf(std::size_t) const { return *this; }

private:
    T m_value;
};

/// One constant per channel; N channels, or -1 for a count given at run time.
template <typename T, int N>
class ChannelWiseScalar : public ExprBaseTpl<ChannelWiseScalar<T, N>>,
                          public ExprInterface,
                          public internal::ChannelWiseScalarGl<ChannelWiseScalar<T, N>>,
                          public internal::LeafNode<ChannelWiseScalar<T, N>>
{
public:
    using value_type = T;
    using Values = Eigen::Matrix<T, N, 1>;
    static constexpr internal::Level level = internal::Level::Constant;

    static constexpr const char* glslKind = "channelWiseScalar";

    explicit ChannelWiseScalar(const Values& values) : m_values(values) {}

    const Values& values() const { return m_values; }
    const void* valueAddress() const { return m_values.data(); }
    /// "float" for one value, else "vec" and the count.
    std::string glslUniformType() const
    {
        return m_values.size() == 1 ? std::string("float") : "vec" + std::to_string(m_values.size());
    }
    /// One value as a double, two to four as a vector of doubles; more values bind nothing.
    void bindValue(GL::Program& program, const std::string& name) const
    {
        const Eigen::Index n = m_values.size();
        auto at = [&](Eigen::Index i) { return static_cast<double>(m_values[i]); };
        if (n == 1)
            program.setArgument<double>(name.c_str(), at(0));
        else if (n == 2)
            program.setArgument(name.c_str(), Eigen::Vector2d(at(0), at(1)));
        else if (n == 3)
            program.setArgument(name.c_str(), Eigen::Vector3d(at(0), at(1), at(2)));
        else if (n == 4)
            program.setArgument(name.c_str(), Eigen::Vector4d(at(0), at(1), at(2), at(3)));
    }

    ImageDescriptor imgDesc() const override
    {
        return internal::scalarDescriptor(pixelCodeOf<T>(), static_cast<int>(m_values.size()));
    }
    int numImgs() const override { return 0; }
    DeviceStrategy deviceStrategy() const override { return DeviceStrategy::GPUIfAvailable; }

    template <typename U>
    ChannelWiseScalar toMemLeaf() const
    {
        return *this;
    }
    template <typename U, internal::LeafForm Form>
    internal::kernel::ChannelConstants<T, N> kernelLeaf() const
    {
        return internal::kernel::ChannelConstants<T, N>(m_values);
    }
    ChannelWiseScalar toSharedLeaf(std::size_t) const { return *this; }

private:
    Values m_values;
};

namespace internal {

template <typename X>
auto toExpr(const X& x)
{
    if constexpr (std::is_arithmetic_v<X>)
        return Scalar<X>(x);
    else
        return x.derived();
}

} // namespace internal

} // namespace Ravelith::ImageMath
