/*
 * Applies a functor to one operand at compile time. The operand lives in the WithOperand base,
 * which also receives the result pixel type; kernel turns the node into its kernel form, and
 * rebuild makes the same node over a transformed operand.
 */
#pragma once

#include <RavelithML/imagemath/ExprBaseTpl.h>
#include <RavelithML/imagemath/KernelNodes.h>
#include <RavelithML/imagemath/NodeBases.h>
#include <RavelithML/imagemath/PixelTypes.h>

namespace Ravelith::ImageMath::internal {

/// The result pixel type of a unary node: the functor's result type when the operand's value type is fixed,
/// else the operand descriptor's pixel type.
template <typename Op, typename E>
PixelType unaryResultType(const E& operand)
{
    if constexpr (!isOpen<E>)
        return static_cast<PixelType>(pixelCodeOf<UnaryValueType<Op, E>>());
    else
        return operand.imgDesc().pixelType();
}

/// Op(operand).
template <typename Op, typename E>
class UnaryOpTpl : public ExprBaseTpl<UnaryOpTpl<Op, E>>, public WithOperand<UnaryOpBase, E>, public UnaryOpGl
{
public:
    using value_type = UnaryValueType<Op, E>;
    static constexpr Level level = E::level;

    UnaryOpTpl(const E& operand, const Op& op = Op{})
        : WithOperand<UnaryOpBase, E>(operand, unaryResultType<Op, E>(operand))
        , m_op(op)
    {
    }

    const ImgOps::UnaryImgOpGl& op() const override { return m_op; }

    DeviceStrategy deviceStrategy() const override { return this->m_operand.deviceStrategy(); }

    template <typename F>
    auto kernel(const F& f) const
    {
        // The this-> is required: m_operand belongs to a base that depends on a template
        // parameter, where plain lookup does not reach.
        auto e = this->m_operand.kernel(f);
        return kernel::Unary<Op, decltype(e)>(e, m_op);
    }
    template <typename F>
    auto rebuild(const F& f) const
    {
        auto e = this->m_operand.rebuild(f);
        // Going through the constructor works out the result pixel type again, as the new operand
        // may be of another type.
        return UnaryOpTpl<Op, decltype(e)>(e, m_op);
    }

private:
    Op m_op;
};

} // namespace Ravelith::ImageMath::internal
