#pragma once

#include <RavelithML/imagemath/Array.h>
#include <RavelithML/imagemath/ExprBaseTpl.h>
#include <RavelithML/imagemath/KernelNodes.h>
#include <RavelithML/imagemath/NodeBases.h>

namespace Ravelith::ImageMath::internal {

template <typename E>
inline constexpr bool isTypedDestination = false;
template <typename T>
inline constexpr bool isTypedDestination<ImageMath::Array<TypedImage<T>, T, false>> = true;

/// Output channel k is channel list[k] of the operand. Over a typed destination leaf, assigning to the view
/// writes the listed channels and keeps the others.
template <typename E>
class ChannelSwizzleViewTpl : public ExprBaseTpl<ChannelSwizzleViewTpl<E>>,
                              public WithOperand<ChannelSwizzleViewBase, E>,
                              public ChannelSwizzleViewGl
{
public:
    using value_type = ValueType<E>;
    static constexpr Level level = E::level;

    ChannelSwizzleViewTpl(const E& operand, std::vector<unsigned long> channels)
        : WithOperand<ChannelSwizzleViewBase, E>(operand, std::move(channels))
    {
        m_needed = 0;
        for (unsigned long c : this->m_channels)
            m_needed = std::max<unsigned long>(m_needed, c + 1);
    }

    DeviceStrategy deviceStrategy() const override { return this->strategyWith(this->m_operand.deviceStrategy()); }

    template <typename F>
    auto kernel(const F& f) const
    {
        auto e = this->m_operand.kernel(f);
        return kernel::Swizzle<decltype(e)>(e, this->m_channels, static_cast<int>(m_needed), "a channel view");
    }
    template <typename F>
    auto rebuild(const F& f) const
    {
        auto e = this->m_operand.rebuild(f);
        return ChannelSwizzleViewTpl<decltype(e)>(e, this->m_channels);
    }

    /// Writes the expression's channel k into channel list[k] of the typed destination.
    template <typename X>
    requires isTypedDestination<E> ChannelSwizzleViewTpl& operator=(const ExprBaseTpl<X>& expr)
    {
        assignTyped(this->m_operand, expr.derived(), &this->m_channels);
        return *this;
    }

private:
    unsigned long m_needed;
};

/// Channel 0 of the operand repeated to n channels.
template <typename E>
class BroadcastChannelsTpl : public ExprBaseTpl<BroadcastChannelsTpl<E>>,
                             public WithOperand<ChannelSwizzleViewBase, E>,
                             public ChannelSwizzleViewGl
{
public:
    using value_type = ValueType<E>;
    static constexpr Level level = E::level;

    /// A negative count fails with the length error of the channel list.
    BroadcastChannelsTpl(const E& operand, int n)
        : WithOperand<ChannelSwizzleViewBase, E>(operand, std::vector<unsigned long>(static_cast<std::size_t>(n), 0ul))
    {
    }

    DeviceStrategy deviceStrategy() const override { return this->strategyWith(this->m_operand.deviceStrategy()); }

    template <typename F>
    auto kernel(const F& f) const
    {
        auto e = this->m_operand.kernel(f);
        return kernel::Swizzle<decltype(e)>(e, this->m_channels, 1, "a channel broadcast");
    }
    template <typename F>
    auto rebuild(const F& f) const
    {
        auto e = this->m_operand.rebuild(f);
        return BroadcastChannelsTpl<decltype(e)>(e, static_cast<int>(this->m_channels.size()));
    }
};

} // namespace Ravelith::ImageMath::internal
