#include <RavelithML/imagemath/Assignment.h>
#include <RavelithML/imagemath/PolyWrapper.h>
#include <RavelithML/imagemath/UnaryOp.h>
#include <RavelithML/imagemath/UnaryOpTpl.h>

namespace Ravelith::ImageMath::internal {

template <typename Op>
UnaryOp<Op>::UnaryOp(std::shared_ptr<ExprBase> operand) : m_operand(std::move(operand))
{
    if (!m_operand)
        throw ExprError("Image expression: a runtime operation needs an operand");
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
    return std::make_unique<UnaryOp>(std::shared_ptr<ExprBase>(e ? std::move(e) : m_operand->clone()));
}

template <typename Op>
std::unique_ptr<ExprBase> UnaryOp<Op>::convertToSharedImgExpr(std::uint64_t index) const
{
    return std::make_unique<UnaryOp>(std::shared_ptr<ExprBase>(m_operand->convertToSharedImgExpr(index)));
}

template <typename Op>
std::optional<double> UnaryOp<Op>::constantValue() const
{
    if (std::optional<double> v = m_operand->constantValue())
        return static_cast<double>(m_op(*v));
    return std::nullopt;
}

template <typename Op>
void UnaryOp<Op>::evalImpl(const RuntimeImageDst& dst) const
{
    if (exprType() == 2)
        return;
    if (std::optional<double> value = constantValue())
    {
        fillConstant(dst, *value);
        return;
    }
    writeThroughFloatImage(dst, [&](const FloatImageLeaf& out) {
        std::shared_ptr<SharedImage> x = materialize(*m_operand, dst.image().descriptor());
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
    return m_op.evalString(static_cast<const ExprBase&>(*m_operand).glInterface().evalString(false));
}

template <typename Op>
ImageDescriptor UnaryOp<Op>::imgDesc() const
{
    ImageDescriptor d = m_operand->exprInterface().imgDesc();
    d.setPixelType(PixelTypes::FLOAT);
    return d;
}

template class UnaryOp<ImgOps::unaryMinus>;

} // namespace Ravelith::ImageMath::internal
