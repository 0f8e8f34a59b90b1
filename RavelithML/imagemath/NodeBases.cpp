#include <RavelithML/imagemath/NodeBases.h>

#include <Ravelith/Image/ExprEngine.h>

namespace Ravelith::ImageMath::internal {

namespace {

template <typename Base, typename Face>
Base& familyOf(Face& face)
{
    return dynamic_cast<Base&>(face);
}

template <typename Base, typename Face>
const Base& familyOf(const Face& face)
{
    return dynamic_cast<const Base&>(face);
}

} // namespace

ImageDescriptor BinaryOpBase::imgDesc() const
{
    ImageDescriptor d =
        combineImageDescriptors({lhs().exprInterface()->imgDesc(), rhs().exprInterface()->imgDesc()}, false);
    d.setPixelType(m_resultType);
    return d;
}

ImageDescriptor UnaryOpBase::imgDesc() const
{
    ImageDescriptor d = operand().exprInterface()->imgDesc();
    d.setPixelType(m_resultType);
    return d;
}

ImageDescriptor ChannelSwizzleViewBase::imgDesc() const
{
    ImageDescriptor d = operand().exprInterface()->imgDesc();
    d.setChannels(static_cast<int>(m_channels.size()));
    return d;
}

std::vector<GlExprInterface*> BinaryOpGl::children()
{
    auto& n = familyOf<BinaryOpBase>(*this);
    return {&n.lhs(), &n.rhs()};
}

std::vector<const GlExprInterface*> BinaryOpGl::children() const
{
    const auto& n = familyOf<BinaryOpBase>(*this);
    return {&n.lhs(), &n.rhs()};
}

std::vector<GlExprInterface*> UnaryOpGl::children()
{
    return {&familyOf<UnaryOpBase>(*this).operand()};
}

std::vector<const GlExprInterface*> UnaryOpGl::children() const
{
    return {&familyOf<UnaryOpBase>(*this).operand()};
}

std::vector<GlExprInterface*> SelectGl::children()
{
    auto& n = familyOf<SelectBase>(*this);
    return {&n.condition(), &n.lhs(), &n.rhs()};
}

std::vector<const GlExprInterface*> SelectGl::children() const
{
    const auto& n = familyOf<SelectBase>(*this);
    return {&n.condition(), &n.lhs(), &n.rhs()};
}

std::vector<GlExprInterface*> UnaryWrapperGl::children()
{
    return {&familyOf<UnaryWrapperBase>(*this).operand()};
}

std::vector<const GlExprInterface*> UnaryWrapperGl::children() const
{
    return {&familyOf<UnaryWrapperBase>(*this).operand()};
}

std::vector<GlExprInterface*> ChannelSwizzleViewGl::children()
{
    return {&familyOf<ChannelSwizzleViewBase>(*this).operand()};
}

std::vector<const GlExprInterface*> ChannelSwizzleViewGl::children() const
{
    return {&familyOf<ChannelSwizzleViewBase>(*this).operand()};
}

std::vector<GlExprInterface*> CombineChannelsGl::children()
{
    return familyOf<CombineChannelsBase>(*this).operands();
}

std::vector<const GlExprInterface*> CombineChannelsGl::children() const
{
    return familyOf<CombineChannelsBase>(*this).operands();
}

std::vector<GlExprInterface*> ChannelReductionGl::children()
{
    return {&familyOf<ChannelReductionBase>(*this).operand()};
}

std::vector<const GlExprInterface*> ChannelReductionGl::children() const
{
    return {&familyOf<ChannelReductionBase>(*this).operand()};
}

ImageDescriptor scalarDescriptor(int pixelType, int channels)
{
    ImageDescriptor d(static_cast<PixelType>(pixelType), 1, 1, 1, channels);
    d.setSpacing(Eigen::Vector3d::Ones(), false);
    d.setShiftScale(0.0, 1.0);
    return d;
}

} // namespace Ravelith::ImageMath::internal
