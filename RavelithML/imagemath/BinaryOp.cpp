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

template <typename Op>
BinaryOp<Op>::BinaryOp(std::shared_ptr<ExprBase> lhs, std::shared_ptr<ExprBase> rhs)
    : m_lhs(std::move(lhs)), m_rhs(std::move(rhs))
{
    if (!m_lhs || !m_rhs)
        throw ExprError("Image expression: a runtime operation needs two operands");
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
int BinaryOp<Op>::exprType() const
{
    return std::max(m_lhs->exprType(), m_rhs->exprType());
}

template <typename Op>
std::optional<double> BinaryOp<Op>::constantValue() const
{
    const std::optional<double> l = m_lhs->constantValue();
    const std::optional<double> r = m_rhs->constantValue();
    if (!l || !r)
        return std::nullopt;
    return static_cast<double>(m_op(*l, *r));
}

template <typename Op>
void BinaryOp<Op>::evalImpl(const RuntimeImageDst& dst) const
{
    if (exprType() == 2)
        return; // a tree over sets is evaluated per image through the set destination
    if (std::optional<double> value = constantValue())
    {
        fillConstant(dst, *value);
        return;
    }
    writeThroughFloatImage(dst, [&](const FloatImageLeaf& out) {
        const ImageDescriptor like = dst.image().descriptor();
        const std::optional<double> cl = m_lhs->constantValue();
        const std::optional<double> cr = m_rhs->constantValue();
        std::shared_ptr<SharedImage> l = cl ? nullptr : materialize(*m_lhs, like);
        std::shared_ptr<SharedImage> r = cr ? nullptr : materialize(*m_rhs, like);
        if (cl)
            assignFor(out, BinaryOpTpl<Op, Scalar<double>, FloatImageLeaf>(Scalar<double>(*cl), FloatImageLeaf(*r), m_op));
        else if (cr)
            assignFor(out, BinaryOpTpl<Op, FloatImageLeaf, Scalar<double>>(FloatImageLeaf(*l), Scalar<double>(*cr), m_op));
        else
            assignFor(out, BinaryOpTpl<Op, FloatImageLeaf, FloatImageLeaf>(FloatImageLeaf(*l), FloatImageLeaf(*r), m_op));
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
    const ExprBase& l = *m_lhs;
    const ExprBase& r = *m_rhs;
    return {&l.glInterface(), &r.glInterface()};
}

template <typename Op>
ImageDescriptor BinaryOp<Op>::imgDesc() const
{
    return combineImageDescriptors({m_lhs->exprInterface().imgDesc(), m_rhs->exprInterface().imgDesc()}, false,
                                   PixelTypes::FLOAT);
}

template <typename Op>
int BinaryOp<Op>::numImgs() const
{
    return std::max(m_lhs->exprInterface().numImgs(), m_rhs->exprInterface().numImgs());
}

template <typename Op>
DeviceStrategy BinaryOp<Op>::deviceStrategy() const
{
    return minStrategy(m_lhs->exprInterface().deviceStrategy(), m_rhs->exprInterface().deviceStrategy());
}

template class BinaryOp<ImgOps::add>;
template class BinaryOp<ImgOps::mult>;
template class BinaryOp<ImgOps::divide>;

} // namespace Ravelith::ImageMath::internal
