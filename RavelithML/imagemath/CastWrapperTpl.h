#pragma once

#include <RavelithML/imagemath/ExprBaseTpl.h>
#include <RavelithML/imagemath/KernelNodes.h>
#include <RavelithML/imagemath/NodeBases.h>

namespace Ravelith::ImageMath::internal {

/// The operand converted to T (bool, the integer types of the images, float or double): floating values
/// truncate toward zero; bool is "not 0". The descriptor stays the operand's.
template <typename E, typename T>
class CastWrapperTpl : public ExprBaseTpl<CastWrapperTpl<E, T>>,
                       public WithOperand<UnaryWrapperBase, E>,
                       public CastWrapperGl
{
public:
    using value_type = T;
    static constexpr Level level = E::level;

    explicit CastWrapperTpl(const E& operand) : WithOperand<UnaryWrapperBase, E>(operand) {}

    ImageDescriptor imgDesc() const override { return this->m_operand.imgDesc(); }
    DeviceStrategy deviceStrategy() const override { return this->m_operand.deviceStrategy(); }

    template <typename F>
    auto kernel(const F& f) const
    {
        auto e = this->m_operand.kernel(f);
        return kernel::Cast<decltype(e), T>(e);
    }
    template <typename F>
    auto rebuild(const F& f) const
    {
        auto e = this->m_operand.rebuild(f);
        return CastWrapperTpl<decltype(e), T>(e);
    }

protected:
    CastType castTarget() const override { return castType<T>(); }
};

/// The operand unchanged, with its device strategy capped.
template <typename E>
class DeviceStrategyWrapperTpl : public ExprBaseTpl<DeviceStrategyWrapperTpl<E>>,
                                 public WithOperand<UnaryWrapperBase, E>,
                                 public DeviceStrategyWrapperGl
{
public:
    using value_type = ValueType<E>;
    static constexpr Level level = E::level;

    DeviceStrategyWrapperTpl(const E& operand, DeviceStrategy strategy)
        : WithOperand<UnaryWrapperBase, E>(operand)
        , m_strategy(strategy)
    {
    }

    ImageDescriptor imgDesc() const override { return this->m_operand.imgDesc(); }
    DeviceStrategy deviceStrategy() const override { return minStrategy(m_strategy, this->m_operand.deviceStrategy()); }

    /// The strategy plays no part on the CPU: the kernel form is the operand's.
    template <typename F>
    auto kernel(const F& f) const
    {
        return this->m_operand.kernel(f);
    }
    template <typename F>
    auto rebuild(const F& f) const
    {
        auto e = this->m_operand.rebuild(f);
        return DeviceStrategyWrapperTpl<decltype(e)>(e, m_strategy);
    }

private:
    DeviceStrategy m_strategy;
};

} // namespace Ravelith::ImageMath::internal
