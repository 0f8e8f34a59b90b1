/*
 * Builds a per-pixel choice between two expressions at compile time. The node holds its three
 * operands by value, and kernel, forEachLeaf and rebuild go through them in one order, condition,
 * lhs, rhs, so a caller's functor meets them in the same sequence each time. The virtual accessors
 * expose the same operands through the GL interface, while the image descriptor is combined once,
 * in the constructor.
 */
#pragma once

#include <RavelithML/imagemath/ExprBaseTpl.h>
#include <RavelithML/imagemath/KernelNodes.h>
#include <RavelithML/imagemath/NodeBases.h>

#include <Ravelith/Image/ExprEngine.h>

namespace Ravelith::ImageMath::internal {

/// lhs where the condition, taken at channel 0 of the same pixel, is not 0; else rhs.
template <typename C, typename L, typename R>
class SelectTpl : public ExprBaseTpl<SelectTpl<C, L, R>>, public SelectBase, public SelectGl
{
public:
    using value_type = typename CommonValue<ValueType<L>, ValueType<R>>::type;
    // The condition counts towards the level although it has no part in value_type, which comes
    // from lhs and rhs alone.
    static constexpr Level level = maxLevel({C::level, L::level, R::level});

    SelectTpl(const C& condition, const L& lhs, const R& rhs)
        : m_condition(condition)
        , m_lhs(lhs)
        , m_rhs(rhs)
        , m_desc(combineImageDescriptors({condition.imgDesc(), lhs.imgDesc(), rhs.imgDesc()}, false))
    {
    }

    GlExprInterface& lhs() override { return m_lhs; }
    const GlExprInterface& lhs() const override { return m_lhs; }
    GlExprInterface& rhs() override { return m_rhs; }
    const GlExprInterface& rhs() const override { return m_rhs; }
    GlExprInterface& condition() override { return m_condition; }
    const GlExprInterface& condition() const override { return m_condition; }

    ImageDescriptor imgDesc() const override { return m_desc; }
    // The operand with the most images decides: counts of 1, 4 and 1 give 4.
    int numImgs() const override { return std::max({m_condition.numImgs(), m_lhs.numImgs(), m_rhs.numImgs()}); }
    DeviceStrategy deviceStrategy() const override
    {
        return minStrategy(m_condition.deviceStrategy(), minStrategy(m_lhs.deviceStrategy(), m_rhs.deviceStrategy()));
    }

    template <typename F>
    auto kernel(const F& f) const
    {
        auto c = m_condition.kernel(f);
        auto l = m_lhs.kernel(f);
        auto r = m_rhs.kernel(f);
        return kernel::Select<decltype(c), decltype(l), decltype(r)>(c, l, r);
    }
    template <typename F>
    void forEachLeaf(F&& f) const
    {
        // f is passed on as an lvalue, not forwarded, since all three operands need it.
        m_condition.forEachLeaf(f);
        m_lhs.forEachLeaf(f);
        m_rhs.forEachLeaf(f);
    }
    template <typename F>
    auto rebuild(const F& f) const
    {
        auto c = m_condition.rebuild(f);
        auto l = m_lhs.rebuild(f);
        auto r = m_rhs.rebuild(f);
        return SelectTpl<decltype(c), decltype(l), decltype(r)>(c, l, r);
    }

private:
    C m_condition;
    L m_lhs;
    R m_rhs;
    ImageDescriptor m_desc;
};

} // namespace Ravelith::ImageMath::internal
