/*
 * Declares a node that holds its operand through a shared pointer and has no method that replaces
 * it. Cloning, substitution and conversion return new nodes, which keeps the stored facts and
 * constant in step with the operand they were taken from.
 */
#pragma once

#include <RavelithML/imagemath/ExprBase.h>
#include <RavelithML/imagemath/ImgOps.h>

#include <memory>

namespace Ravelith::ImageMath::internal {

/// The runtime one-operand node (ImgOps::unaryMinus, made by ExprBase::unaryMinus). What it reports about
/// itself is taken once, when it is built.
template <typename Op>
class UnaryOp : public ExprBase, public ExprInterface, public GlExprInterface
{
public:
    explicit UnaryOp(std::shared_ptr<ExprBase> operand);

    const std::shared_ptr<ExprBase>& operand() const { return m_operand; }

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
    std::vector<GlExprInterface*> children() override { return {&m_operand->glInterface()}; }
    std::vector<const GlExprInterface*> children() const override
    {
        // A const shared_ptr still gives a mutable operand, so the cast is what selects the const
        // glInterface.
        return {&static_cast<const ExprBase&>(*m_operand).glInterface()};
    }

    ImageDescriptor imgDesc() const override { return m_facts.desc; }
    int numImgs() const override { return m_facts.numImgs; }
    DeviceStrategy deviceStrategy() const override { return m_facts.strategy; }

private:
    // Has to stay declared before m_facts, which is initialised from it.
    std::shared_ptr<ExprBase> m_operand;
    Op m_op;
    RuntimeNodeFacts m_facts;
    // Empty unless the operand is constant; evaluation then uses this value and leaves the operand
    // alone.
    std::optional<double> m_constant;
};

// Keeps other sources from instantiating the class; a further functor needs both this line and its
// counterpart in the source file.
extern template class UnaryOp<ImgOps::unaryMinus>;

} // namespace Ravelith::ImageMath::internal
