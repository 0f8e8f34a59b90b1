#pragma once

#include <RavelithML/imagemath/ExprBaseTpl.h>
#include <RavelithML/imagemath/KernelNodes.h>
#include <RavelithML/imagemath/NodeBases.h>

namespace Ravelith::ImageMath::internal {

/// The operand converted to T (bool, the integer types of the images, float or double): floating values
/// truncate toward zero; bool is "not 0". The descriptor stays the operand's.
template <typename E, typename T>
class CastWrapperTpl : public ExprBaseTpl<CastWrapperTpl<E, T>>, public UnaryWrapperBase, public CastWrapperGl
{
public:
    using value_type = T;
    static constexpr Level level = E::level;

    explicit CastWrapperTpl(const E& operand) : m_operand(operand) {}

    GlExprInterface& operand() override { return m_operand; }
    const GlExprInterface& operand() const override { return m_operand; }

    ImageDescriptor imgDesc() const override { return m_operand.imgDesc(); }
    int numImgs() const override { return m_operand.numImgs(); }
    DeviceStrategy deviceStrategy() const override { return m_operand.deviceStrategy(); }

    template <typename F>
    auto kernel(const F& f) const
    {
        auto e = m_operand.kernel(f);
        return kernel::Cast<decltype(e), T>(e);
    }
    template <typename F>
    void forEachLeaf(F&& f) const
    {
        m_operand.forEachLeaf(f);
    }
    template <typename F>
    auto rebuild(const F& f) const
    {
        auto e = m_operand.rebuild(f);
        return CastWrapperTpl<decltype(e), T>(e);
    }

protected:
    CastType castTarget() const override { return castType<T>(); }

private:
    E m_operand;
};

/// The operand unchanged, with its device strategy capped.
template <typename E>
class DeviceStrategyWrapperTpl : public ExprBaseTpl<DeviceStrategyWrapperTpl<E>>,
                                 public UnaryWrapperBase,
                                 public DeviceStrategyWrapperGl
{
public:
    using value_type = ValueType<E>;
    static constexpr Level level = E::level;

    DeviceStrategyWrapperTpl(const E& operand, DeviceStrategy strategy) : m_operand(operand), m_strategy(strategy) {}

    GlExprInterface& operand() override { return m_operand; }
    const GlExprInterface& operand() const override { return m_operand; }

    ImageDescriptor imgDesc() const override { return m_operand.imgDesc(); }
    int numImgs() const override { return m_operand.numImgs(); }
    DeviceStrategy deviceStrategy() const override { return minStrategy(m_strategy, m_operand.deviceStrategy()); }

    /// The strategy plays no part on the CPU: the kernel form is the operand's.
    template <typename F>
    auto kernel(const F& f) const
    {
        return m_operand.kernel(f);
    }
    template <typename F>
    void forEachLeaf(F&& f) const
    {
        m_operand.forEachLeaf(f);
    }
    template <typename F>
    auto rebuild(const F& f) const
    {
        auto e = m_operand.rebuild(f);
        return DeviceStrategyWrapperTpl<decltype(e)>(e, m_strategy);
    }

private:
    E m_operand;
    DeviceStrategy m_strategy;
};

} // namespace Ravelith::ImageMath::internal
