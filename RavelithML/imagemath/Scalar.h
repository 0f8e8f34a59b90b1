#pragma once

#include <RavelithML/imagemath/ExprBaseTpl.h>
#include <RavelithML/imagemath/NodeBases.h>
#include <RavelithML/imagemath/PixelTypes.h>

#include <Eigen/Core>

#include <string>

namespace Ravelith::ImageMath {

namespace internal {

/// GPU face of constants: the uniform's GLSL name ("uninitialized" until the tree is named), the prefix in
/// force when it was named and whether this leaf owns the uniform.
template <typename Leaf>
class ScalarGl : public LeafGl
{
public:
    const std::string& glslName() const { return m_name; }

protected:
    std::string m_name = "uninitialized";
    std::string m_prefix;
    bool m_uniformOwner = false;
};

template <typename Leaf>
class ChannelWiseScalarGl : public ScalarGl<Leaf>
{
};

} // namespace internal

/// A constant (int, float or double).
template <typename T>
class Scalar : public ExprBaseTpl<Scalar<T>>, public ExprInterface, public internal::ScalarGl<Scalar<T>>
{
public:
    using value_type = T;
    static constexpr internal::Level level = internal::Level::Constant;

    explicit Scalar(T value) : m_value(value) {}

    T value() const { return m_value; }

    ImageDescriptor imgDesc() const override { return internal::scalarDescriptor(pixelCodeOf<T>()); }
    int numImgs() const override { return 0; }
    DeviceStrategy deviceStrategy() const override { return DeviceStrategy::GPUIfAvailable; }

    template <typename P>
    T eval(const P&) const { return m_value; }
    void checkShape(const internal::ShapeRequest&) const {}
    template <typename F>
    auto rebuild(const F& f) const
    {
        return f(*this);
    }
    template <typename U, bool Mixed>
    Scalar toMemLeaf() const
    {
        return *this;
    }
    Scalar toSharedLeaf(std::size_t) const { return *this; }

private:
    T m_value;
};

/// One constant per channel; N channels, or -1 for a count given at run time.
template <typename T, int N>
class ChannelWiseScalar : public ExprBaseTpl<ChannelWiseScalar<T, N>>,
                          public ExprInterface,
                          public internal::ChannelWiseScalarGl<ChannelWiseScalar<T, N>>
{
public:
    using value_type = T;
    using Values = Eigen::Matrix<T, N, 1>;
    static constexpr internal::Level level = internal::Level::Constant;

    explicit ChannelWiseScalar(const Values& values) : m_values(values) {}

    const Values& values() const { return m_values; }

    ImageDescriptor imgDesc() const override
    {
        return internal::scalarDescriptor(pixelCodeOf<T>(), static_cast<int>(m_values.size()));
    }
    int numImgs() const override { return 0; }
    DeviceStrategy deviceStrategy() const override { return DeviceStrategy::GPUIfAvailable; }

    template <typename P>
    T eval(const P& p) const { return m_values[p.c]; }
    void checkShape(const internal::ShapeRequest& r) const
    {
        internal::checkChannels(r, static_cast<int>(m_values.size()), "a channel-wise constant");
    }
    template <typename F>
    auto rebuild(const F& f) const
    {
        return f(*this);
    }
    template <typename U, bool Mixed>
    ChannelWiseScalar toMemLeaf() const
    {
        return *this;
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
