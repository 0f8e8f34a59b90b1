/*
 * Builds and evaluates runtime two-operand nodes of an expression tree. The constructor takes the
 * node's facts and any folded constant once, so methods that change a tree build new nodes instead
 * of editing operands in place. Evaluation into an image fills a constant result directly;
 * otherwise it turns each non-constant operand into an image and runs one kernel over them. A
 * destination that does not fit exprType() is left untouched.
 */
#include <RavelithML/imagemath/Assignment.h>
#include <RavelithML/imagemath/BinaryOp.h>
#include <RavelithML/imagemath/BinaryOpTpl.h>
#include <RavelithML/imagemath/PolyWrapper.h>

#include <Ravelith/Image/ExprEngine.h>

#include <algorithm>

namespace Ravelith::ImageMath::internal {

namespace {

std::shared_ptr<ExprBase> shared(std::unique_ptr<ExprBase> node)
{
    return std::shared_ptr<ExprBase>(std::move(node));
}

} // namespace

// The facts are read through the members because the parameters have already been moved from,
// which relies on both operands being declared before m_facts. Neither operand may be null.
template <typename Op>
BinaryOp<Op>::BinaryOp(std::shared_ptr<ExprBase> lhs, std::shared_ptr<ExprBase> rhs)
    : m_lhs(std::move(lhs))
    , m_rhs(std::move(rhs))
    , m_facts({m_lhs.get(), m_rhs.get()})
{
    const std::optional<double> l = m_lhs->constantValue();
    const std::optional<double> r = m_rhs->constantValue();
    // Constants fold bottom up: for add, operands 2 and 3 store 5 here, and a parent then sees
    // this node as a constant too.
    if (l && r)
        m_constant = static_cast<double>(m_op(*l, *r));
}

template <typename Op>
std::unique_ptr<ExprBase> BinaryOp<Op>::clone() const
{
    return std::make_unique<BinaryOp>(shared(m_lhs->clone()), shared(m_rhs->clone()));
}

template <typename Op>
std::unique_ptr<ExprBase> BinaryOp<Op>::substituteVariableWithImg(SharedImage& image) const
{
    std::unique_ptr<ExprBase> l = m_lhs->substituteVariableWithImg(image);
    std::unique_ptr<ExprBase> r = m_rhs->substituteVariableWithImg(image);
    // Null tells the caller that neither operand was replaced; if just one was, the other is
    // cloned into the new node.
    if (!l && !r)
        return nullptr;
    return std::make_unique<BinaryOp>(l ? shared(std::move(l)) : shared(m_lhs->clone()),
                                      r ? shared(std::move(r)) : shared(m_rhs->clone()));
}

template <typename Op>
std::unique_ptr<ExprBase> BinaryOp<Op>::substituteVariableWithImg(SharedImageSet& images) const
{
    std::unique_ptr<ExprBase> l = m_lhs->substituteVariableWithImg(images);
    std::unique_ptr<ExprBase> r = m_rhs->substituteVariableWithImg(images);
    return std::make_unique<BinaryOp>(l ? shared(std::move(l)) : shared(m_lhs->clone()),
                                      r ? shared(std::move(r)) : shared(m_rhs->clone()));
}

template <typename Op>
std::unique_ptr<ExprBase> BinaryOp<Op>::convertToSharedImgExpr(std::uint64_t index) const
{
    return std::make_unique<BinaryOp>(shared(m_lhs->convertToSharedImgExpr(index)),
                                      shared(m_rhs->convertToSharedImgExpr(index)));
}

template <typename Op>
void BinaryOp<Op>::evalImpl(const RuntimeImageDst& dst) const
{
    if (exprType() == 2)
        return; // a tree over sets is evaluated per image through the set destination
    if (m_constant)
    {
        fillConstant(dst, *m_constant);
        return;
    }
    // The operands are evaluated before the kernel is set up, so that each level of the recursion keeps only
    // this small frame on the stack.
    const std::optional<double> cl = m_lhs->constantValue();
    const std::optional<double> cr = m_rhs->constantValue();
    // Null marks a constant operand. Both cannot be constant here, since m_constant would have
    // been set and the method would have returned. The separate branches below keep operand order,
    // so 2 / x is never computed as x / 2.
    const std::shared_ptr<SharedImage> l = cl ? nullptr : materialize(*m_lhs, dst.image().descriptor());
    const std::shared_ptr<SharedImage> r = cr ? nullptr : materialize(*m_rhs, dst.image().descriptor());
    writeThroughFloatImage(dst, [&](const FloatImageLeaf& out) {
        if (cl)
            assignFor(out,
                      BinaryOpTpl<Op, Scalar<double>, FloatImageLeaf>(Scalar<double>(*cl), FloatImageLeaf(*r), m_op));
        else if (cr)
            assignFor(out,
                      BinaryOpTpl<Op, FloatImageLeaf, Scalar<double>>(FloatImageLeaf(*l), Scalar<double>(*cr), m_op));
        else
            assignFor(out,
                      BinaryOpTpl<Op, FloatImageLeaf, FloatImageLeaf>(FloatImageLeaf(*l), FloatImageLeaf(*r), m_op));
    });
}

template <typename Op>
void BinaryOp<Op>::evalImpl(const RuntimeSetDst& dst) const
{
    if (exprType() == 1)
        return; // a tree over single images is not evaluated into a set
    evalPerImage(*this, dst);
}

template <typename Op>
std::string BinaryOp<Op>::evalString(bool assignNames) const
{
    nameIfAsked(assignNames);
    return m_op.evalString(m_lhs->glInterface().evalString(false), m_rhs->glInterface().evalString(false));
}

template <typename Op>
std::vector<GlExprInterface*> BinaryOp<Op>::children()
{
    return {&m_lhs->glInterface(), &m_rhs->glInterface()};
}

template <typename Op>
std::vector<const GlExprInterface*> BinaryOp<Op>::children() const
{
    // Dereferencing a shared_ptr gives a non-const object even in a const method, so these
    // references are what select the const glInterface().
    const ExprBase& l = *m_lhs;
    const ExprBase& r = *m_rhs;
    return {&l.glInterface(), &r.glInterface()};
}

// The method bodies are visible only in this source file, so another Op needs an instantiation
// here, matched by the header's extern declaration.
template class BinaryOp<ImgOps::add>;
template class BinaryOp<ImgOps::mult>;
template class BinaryOp<ImgOps::divide>;

} // namespace Ravelith::ImageMath::internal
