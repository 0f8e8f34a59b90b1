/*
 * Joins the channels of several operands into one expression node. The operands are held by value
 * in a tuple, and the node answers its queries by applying a fold to that tuple. Channel counts
 * are gathered at construction and serve both the descriptor and the CPU kernel, so argument order
 * fixes channel order.
 */
#pragma once

#include <RavelithML/imagemath/ExprBaseTpl.h>
#include <RavelithML/imagemath/KernelNodes.h>
#include <RavelithML/imagemath/NodeBases.h>

#include <Ravelith/Image/ExprEngine.h>

#include <tuple>
#include <utility>

namespace Ravelith::ImageMath::internal {

/// The operands stacked as channels, in argument order.
template <typename... E>
class CombineChannelsTpl : public ExprBaseTpl<CombineChannelsTpl<E...>>,
                           public CombineChannelsBase,
                           public CombineChannelsGl
{
    // numImgs() takes std::max over an initializer list, which must not be empty.
    static_assert(sizeof...(E) >= 1);

public:
    using value_type = std::conditional_t<(isOpen<E> || ...), void, typename CommonOfAll<E...>::type>;
    static constexpr Level level = maxLevel({E::level...});

    explicit CombineChannelsTpl(const E&... operands) : m_operands(operands...)
    {
        // The comma fold runs left to right, so m_counts follows argument order: operands with 3
        // and 1 channels give {3, 1} and m_total 4.
        std::apply([this](const auto&... op) { (m_counts.push_back(op.imgDesc().channels()), ...); }, m_operands);
        m_total = 0;
        for (int count : m_counts)
            m_total += count;
    }

    std::vector<GlExprInterface*> operands() override
    {
        // The pointers refer to the tuple elements inside this node and are valid only as long as
        // it lives.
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
        // The channel count is set explicitly from the total, whatever the combined descriptor
        // held.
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

    template <typename F>
    auto kernel(const F& f) const
    {
        return std::apply(
            [&](const auto&... op) {
                // The lambda is called at once; its parameter pack gives the converted types a
                // name for decltype. The op.kernel(f) calls are function arguments, so their order
                // is unspecified and f must not rely on it.
                return [this](auto... converted) {
                    return kernel::Combine<decltype(converted)...>(std::make_tuple(converted...), m_counts);
                }(op.kernel(f)...);
            },
            m_operands);
    }
    template <typename F>
    void forEachLeaf(F&& f) const
    {
        // f is passed as an lvalue because every operand uses it in turn; forwarding could leave
        // it moved-from after the first.
        std::apply([&](const auto&... op) { (op.forEachLeaf(f), ...); }, m_operands);
    }
    template <typename F>
    auto rebuild(const F& f) const
    {
        return std::apply(
            [&](const auto&... op) {
                return [](auto... converted) {
                    return CombineChannelsTpl<decltype(converted)...>(converted...);
                }(op.rebuild(f)...);
            },
            m_operands);
    }

private:
    std::tuple<E...> m_operands;
    std::vector<int> m_counts;
    int m_total;
};

} // namespace Ravelith::ImageMath::internal
