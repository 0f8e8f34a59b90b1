#pragma once

#include <RavelithML/imagemath/ExprBase.h>
#include <RavelithML/imagemath/ImgOps.h>

#include <memory>

namespace Ravelith::ImageMath::internal {

/// The runtime two-operand node: Op (ImgOps::add, ImgOps::mult or ImgOps::divide) of its operands per pixel
/// and channel. It shares its operands. Its image count is the larger of the operands', its descriptor their
/// combination (float pixels), its device strategy the smaller; all of these are taken once, when the node is
/// built. On the CPU each operand is evaluated into a float image of the destination's pixels (constants are
/// not: they enter the kernel as numbers), then the operation is one compiled kernel.
template <typename Op>
class BinaryOp : public ExprBase, public ExprInterface, public GlExprInterface
{
public:
    BinaryOp(std::shared_ptr<ExprBase> lhs, std::shared_ptr<ExprBase> rhs);

    const std::shared_ptr<ExprBase>& lhs() const { return m_lhs; }
    const std::shared_ptr<ExprBase>& rhs() const { return m_rhs; }

    std::unique_ptr<ExprBase> clone() const override;
    std::unique_ptr<ExprBase> substituteVariableWithImg(SharedImage& image) const override;
    std::unique_ptr<ExprBase> substituteVariableWithImg(SharedImageSet& images) const override;
    std::unique_ptr<ExprBase> convertToSharedImgExpr(std::uint64_t index) const override;
    int exprType() const override { return m_facts.exprType; }
    void evalImpl(const RuntimeImageDst& dst) const override;
    void evalImpl(const RuntimeSetDst& dst) const override;
    std::optional<double> constantValue() const override { return m_constant; }
    int depth() const override { return m_facts.depth; }

    std::string evalString(bool assignNames) const override;
    std::vector<GlExprInterface*> children() override;
    std::vector<const GlExprInterface*> children() const override;

    ImageDescriptor imgDesc() const override { return m_facts.desc; }
    int numImgs() const override { return m_facts.numImgs; }
    DeviceStrategy deviceStrategy() const override { return m_facts.strategy; }

private:
    std::shared_ptr<ExprBase> m_lhs;
    std::shared_ptr<ExprBase> m_rhs;
    Op m_op;
    RuntimeNodeFacts m_facts;
    std::optional<double> m_constant;
};

extern template class BinaryOp<ImgOps::add>;
extern template class BinaryOp<ImgOps::mult>;
extern template class BinaryOp<ImgOps::divide>;

} // namespace Ravelith::ImageMath::internal
