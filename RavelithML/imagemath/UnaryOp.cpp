/*
 * Evaluates a runtime expression node that applies one functor to one operand. A constant operand
 * is folded in the constructor, and evaluation then only fills the destination; otherwise the
 * operand is materialized into an image and the functor runs over it as a compile-time expression.
 * The copying methods go through the constructor, so the facts and the constant are worked out
 * anew for the new operand.
 */
#include <RavelithML/imagemath/Assignment.h>
#include <RavelithML/imagemath/PolyWrapper.h>
#include <RavelithML/imagemath/UnaryOp.h>
#include <RavelithML/imagemath/UnaryOpTpl.h>

namespace Ravelith::ImageMath::internal {

// The facts are taken from m_operand, since the parameter is empty after the move.
template <typename Op>
UnaryOp<Op>::UnaryOp(std::shared_ptr<ExprBase> operand) : m_operand(std::move(operand))
                                                        , m_facts({m_operand.get()})
{
    if (std::optional<double> v = m_operand->constantValue())
        m_constant = static_cast<double>(m_op(*v));
}

template <typename Op>
std::unique_ptr<ExprBase> UnaryOp<Op>::clone() const
{
    return std::make_unique<UnaryOp>(std::shared_ptr<ExprBase>(m_operand->clone()));
}

template <typename Op>
std::unique_ptr<ExprBase> UnaryOp<Op>::substituteVariableWithImg(SharedImage& image) const
{
    std::unique_ptr<ExprBase> e = m_operand->substituteVariableWithImg(image);
    if (!e)
        return nullptr;
    return std::make_unique<UnaryOp>(std::shared_ptr<ExprBase>(std::move(e)));
}

template <typename Op>
std::unique_ptr<ExprBase> UnaryOp<Op>::substituteVariableWithImg(SharedImageSet& images) const
{
    std::unique_ptr<ExprBase> e = m_operand->substituteVariableWithImg(images);
    // Unlike the single-image overload, this never returns null: an operand that gives no
    // replacement is cloned instead.
    return std::make_unique<UnaryOp>(std::shared_ptr<ExprBase>(e ? std::move(e) : m_operand->clone()));
}

template <typename Op>
std::unique_ptr<ExprBase> UnaryOp<Op>::convertToSharedImgExpr(std::uint64_t index) const
{
    return std::make_unique<UnaryOp>(std::shared_ptr<ExprBase>(m_operand->convertToSharedImgExpr(index)));
}

template <typename Op>
void UnaryOp<Op>::evalImpl(const RuntimeImageDst& dst) const
{
    if (exprType() == 2)
        return;
    if (m_constant)
    {
        fillConstant(dst, *m_constant);
        return;
    }
    // The operand first: each level of the recursion keeps only this small frame on the stack.
    const std::shared_ptr<SharedImage> x = materialize(*m_operand, dst.image().descriptor());
    writeThroughFloatImage(dst, [&](const FloatImageLeaf& out) {
        assignFor(out, UnaryOpTpl<Op, FloatImageLeaf>(FloatImageLeaf(*x), m_op));
    });
}

template <typename Op>
void UnaryOp<Op>::evalImpl(const RuntimeSetDst& dst) const
{
    if (exprType() == 1)
        return;
    evalPerImage(*this, dst);
}

template <typename Op>
std::string UnaryOp<Op>::evalString(bool assignNames) const
{
    nameIfAsked(assignNames);
    // The request to assign names stops at this node: the operand gets false.
    return m_op.evalString(static_cast<const ExprBase&>(*m_operand).glInterface().evalString(false));
}

template class UnaryOp<ImgOps::unaryMinus>;

} // namespace Ravelith::ImageMath::internal
