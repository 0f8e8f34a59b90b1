#pragma once

#include <RavelithML/imagemath/ExprBaseTpl.h>
#include <RavelithML/imagemath/NodeBases.h>

#include <Ravelith/Image/ExprEngine.h>

#include <tuple>
#include <utility>

namespace Ravelith::ImageMath::internal {

template <typename... E>
struct CommonOfAll;
template <typename E>
struct CommonOfAll<E>
{
    using type = ValueType<E>;
};
template <typename E, typename... Rest>
struct CommonOfAll<E, Rest...>
{
    using type = typename CommonValue<ValueType<E>, typename CommonOfAll<Rest...>::type>::type;
};

/// The operands stacked as channels, in argument order.
template <typename... E>
class CombineChannelsTpl : public ExprBaseTpl<CombineChannelsTpl<E...>>,
                           public CombineChannelsBase,
                           public CombineChannelsGl
{
    static_assert(sizeof...(E) >= 1);

public:
    using value_type = std::conditional_t<(isOpen<E> || ...), void, typename CommonOfAll<E...>::type>;
    static constexpr Level level = maxLevel({E::level...});

    explicit CombineChannelsTpl(const E&... operands) : m_operands(operands...)
    {
        std::apply([this](const auto&... op) { (m_counts.push_back(op.imgDesc().channels()), ...); }, m_operands);
        m_total = 0;
        for (int j = 0; j < static_cast<int>(m_counts.size()); ++j)
        {
            for (int c = 0; c < m_counts[j]; ++c)
            {
                m_operandOf.push_back(j);
                m_channelIn.push_back(c);
            }
            m_total += m_counts[j];
        }
    }

    std::vector<GlExprInterface*> operands() override
    {
        return std::apply([](auto&... op) { return std::vector<GlExprInterface*>{&op...}; }, m_operands);
    }
    std::vector<const GlExprInterface*> operands() const override
    {
        return std::apply([](const auto&... op) { return std::vector<const GlExprInterface*>{&op...}; }, m_operands);
    }

    ImageDescriptor imgDesc() const override
    {
        std::vector<ImageDescriptor> descs;
        std::apply([&](const auto&... op) { (descs.push_back(op.imgDesc()), ...); }, m_operands);
        ImageDescriptor d = combineImageDescriptors(descs, true);
        d.setChannels(m_total);
        return d;
    }
    int numImgs() const override
    {
        return std::apply([](const auto&... op) { return std::max({op.numImgs()...}); }, m_operands);
    }
    DeviceStrategy deviceStrategy() const override
    {
        DeviceStrategy s = DeviceStrategy::GPUIfAvailable;
        std::apply([&](const auto&... op) { ((s = minStrategy(s, op.deviceStrategy())), ...); }, m_operands);
        return s;
    }

    template <typename P>
    value_type eval(const P& p) const
    {
        return evalIn(p.withChannel(m_channelIn[p.c]), m_operandOf[p.c], std::index_sequence_for<E...>{});
    }
    void checkShape(const ShapeRequest& r) const
    {
        checkChannels(r, m_total, "a channel stacking");
        checkAll(r, std::index_sequence_for<E...>{});
    }
    template <typename F>
    auto rebuild(const F& f) const
    {
        return std::apply(
            [&](const auto&... op) {
                return [](auto... converted) { return CombineChannelsTpl<decltype(converted)...>(converted...); }(
                    op.rebuild(f)...);
            },
            m_operands);
    }

private:
    template <std::size_t... I>
    value_type evalIn(const Pos& q, int j, std::index_sequence<I...>) const
    {
        value_type result{};
        ((j == static_cast<int>(I) ? (result = static_cast<value_type>(std::get<I>(m_operands).eval(q)), true) : false) ||
         ...);
        return result;
    }
    template <std::size_t... I>
    void checkAll(const ShapeRequest& r, std::index_sequence<I...>) const
    {
        (std::get<I>(m_operands).checkShape(r.withChannels(m_counts[I], true)), ...);
    }

    std::tuple<E...> m_operands;
    std::vector<int> m_counts;
    int m_total;
    std::vector<int> m_operandOf;
    std::vector<int> m_channelIn;
};

} // namespace Ravelith::ImageMath::internal
