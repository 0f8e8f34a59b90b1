/*
 * Represents a binary operation whose operand types are fixed at compile time, so a whole tree can
 * become one kernel. Building a kernel, visiting leaves and rebuilding all recurse into the left
 * operand first, then the right, passing the same callable down. The functor is carried along
 * unchanged.
 */
#pragma once

#include <RavelithML/imagemath/ExprBaseTpl.h>
#include <RavelithML/imagemath/KernelNodes.h>
#include <RavelithML/imagemath/NodeBases.h>
#include <RavelithML/imagemath/PixelTypes.h>

namespace Ravelith::ImageMath::internal {

/// The result pixel type of a binary node: 5121 for comparisons; the type of the functor's result when both
/// value types are fixed; otherwise the pixel type of the left operand's descriptor.
template <typename Op, typename L, typename R>
PixelType binaryResultType(const L& lhs)
{
    // Comparisons are tested first, so their result type never depends on the operands, even when
    // those have open types.
    if constexpr (ImgOps::isComparison<Op>)
        return PixelTypes::UBYTE;
    else if constexpr (!isOpen<L> && !isOpen<R>)
        return static_cast<PixelType>(pixelCodeOf<BinaryValueType<Op, L, R>>());
    else
        return lhs.imgDesc().pixelType();
}

/// Op(lhs, rhs) at the same pixel and channel.
template <typename Op, typename L, typename R>
class BinaryOpTpl : public ExprBaseTpl<BinaryOpTpl<Op, L, R>>, public BinaryOpBase, public BinaryOpGl
{
public:
    using value_type = BinaryValueType<Op, L, R>;
    static constexpr Level level = maxLevel({L::level, R::level});

    // The base is constructed before the members, so the result type must be computed from the
    // parameter lhs, not from m_lhs.
    BinaryOpTpl(const L& lhs, const R& rhs, const Op& op = Op{})
        : BinaryOpBase(binaryResultType<Op, L, R>(lhs))
        , m_lhs(lhs)
        , m_rhs(rhs)
        , m_op(op)
    {
    }

    GlExprInterface& lhs() override { return m_lhs; }
    const GlExprInterface& lhs() const override { return m_lhs; }
    GlExprInterface& rhs() override { return m_rhs; }
    const GlExprInterface& rhs() const override { return m_rhs; }
    const ImgOps::BinaryImgOpGl& op() const override { return m_op; }
    const L& lhsExpr() const { return m_lhs; }
    const R& rhsExpr() const { return m_rhs; }

    int numImgs() const override { return std::max(m_lhs.numImgs(), m_rhs.numImgs()); }
    DeviceStrategy deviceStrategy() const override
    {
        return minStrategy(m_lhs.deviceStrategy(), m_rhs.deviceStrategy());
    }

    template <typename F>
    auto kernel(const F& f) const
    {
        auto l = m_lhs.kernel(f);
        auto r = m_rhs.kernel(f);
        return kernel::Binary<Op, decltype(l), decltype(r)>(l, r, m_op);
    }
    template <typename F>
    void forEachLeaf(F&& f) const
    {
        // The callable is passed as an lvalue to both operands; forwarding it to the first could
        // leave it moved from for the second.
        m_lhs.forEachLeaf(f);
        m_rhs.forEachLeaf(f);
    }
    template <typename F>
    auto rebuild(const F& f) const
    {
        // Rebuilding may change an operand's type, so the new node's type is deduced from the
        // results.
        auto l = m_lhs.rebuild(f);
        auto r = m_rhs.rebuild(f);
        return BinaryOpTpl<Op, decltype(l), decltype(r)>(l, r, m_op);
    }

private:
    // Operands are held by value, so a node built from temporary subexpressions keeps no reference
    // to them.
    L m_lhs;
    R m_rhs;
    Op m_op;
};

} // namespace Ravelith::ImageMath::internal
