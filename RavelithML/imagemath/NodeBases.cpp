/*
 * Builds the descriptors and GLSL texts of an expression tree's inner nodes by asking the operands
 * and combining their answers. A GPU face knows nothing of its operands, so its methods first
 * cross over to the family base of the same node, take operands and functor from there, and then
 * recurse. A naming request stops at the node it was made on: operands are asked for their text
 * with false. The pointers that children gives are non-owning and follow the order of the
 * operands.
 */
#include <RavelithML/imagemath/NodeBases.h>

#include <Ravelith/Image/ExprEngine.h>

#include <algorithm>

namespace Ravelith::ImageMath::internal {

namespace {

// Face and Base are sibling bases of one node, a step static_cast cannot take; dynamic_cast finds
// the other base through the complete object. Because the target is a reference, a node that has
// the face but lacks the matching family base ends in std::bad_cast, not in a null result.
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

// Both operands must have a non-null exprInterface(), as it is dereferenced directly.
ImageDescriptor BinaryOpBase::imgDesc() const
{
    ImageDescriptor d = combineImageDescriptors({lhs().exprInterface()->imgDesc(), rhs().exprInterface()->imgDesc()},
                                                false);
    // Set after combining, so that the node's result type replaces whatever type came from the
    // operands.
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
    // Only the channel count changes: the list {2, 0} over a four-channel operand gives two
    // channels, while size and pixel type stay the operand's.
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

// GLSL texts of the inner faces: the operands' texts combined.

namespace {

// A face without an expression interface counts as one channel, so casts treat it as a scalar and
// a swizzle repeats it instead of picking components.
int channelsOf(const GlExprInterface& face)
{
    const ExprInterface* iface = face.exprInterface();
    return iface ? iface->imgDesc().channels() : 1;
}

} // namespace

std::string BinaryOpGl::evalString(bool assignNames) const
{
    nameIfAsked(assignNames);
    const auto& n = familyOf<BinaryOpBase>(*this);
    return n.op().evalString(n.lhs().evalString(false), n.rhs().evalString(false));
}

std::string UnaryOpGl::evalString(bool assignNames) const
{
    nameIfAsked(assignNames);
    const auto& n = familyOf<UnaryOpBase>(*this);
    return n.op().evalString(n.operand().evalString(false));
}

std::string SelectGl::evalString(bool assignNames) const
{
    nameIfAsked(assignNames);
    const auto& n = familyOf<SelectBase>(*this);
    const std::string type = glslType(n.imgDesc().channels());
    // The condition of ?: in GLSL must be a single boolean, so channel 0 alone decides for all
    // channels of the pixel.
    const std::string condition = glslChannel(n.condition().evalString(false), channelsOf(n.condition()), 0);
    // Both branches get the same constructor because ?: needs two results of one type. It also
    // spreads a one-channel branch over the channels of the result.
    return "((float(" + condition + ") != 0.0) ? " + type + "(" + n.lhs().evalString(false) + ") : " + type + "(" +
           n.rhs().evalString(false) + "))";
}

std::string UnaryWrapperGl::evalString(bool assignNames) const
{
    nameIfAsked(assignNames);
    return familyOf<UnaryWrapperBase>(*this).operand().evalString(false);
}

std::string CastWrapperGl::evalString(bool assignNames) const
{
    nameIfAsked(assignNames);
    const auto& n = familyOf<UnaryWrapperBase>(*this);
    const int channels = channelsOf(n.operand());
    const std::string operand = n.operand().evalString(false);
    const std::string type = glslType(channels);
    // Three channels give "3" and so ivec3; six are capped to "4", the widest GLSL vector. With
    // one channel the suffix is empty and the scalar type names are used.
    const std::string vecSuffix = channels <= 1 ? std::string() : std::to_string(std::min(channels, 4));
    // The inner constructor does the conversion and the outer one returns to the floating type. An
    // Int cast of a three-channel operand x becomes glslType(3) followed by (ivec3(x)).
    switch (castTarget())
    {
        case CastType::Bool:
            return type + "(" + (channels <= 1 ? std::string("bool") : "bvec" + vecSuffix) + "(" + operand + "))";
        case CastType::Int:
            return type + "(" + (channels <= 1 ? std::string("int") : "ivec" + vecSuffix) + "(" + operand + "))";
        case CastType::UInt:
            return type + "(" + (channels <= 1 ? std::string("uint") : "uvec" + vecSuffix) + "(" + operand + "))";
        // Needs no inner conversion, so it leaves the switch for the plain constructor below.
        case CastType::Float: break;
    }
    return type + "(" + operand + ")";
}

std::string ChannelSwizzleViewGl::evalString(bool assignNames) const
{
    nameIfAsked(assignNames);
    const auto& n = familyOf<ChannelSwizzleViewBase>(*this);
    const int in = channelsOf(n.operand());
    const std::string operand = n.operand().evalString(false);
    const std::vector<unsigned long>& list = n.channelList();
    const int out = static_cast<int>(list.size());
    // A scalar has no components to choose from, so only the length of the list matters: {0, 0, 0}
    // repeats the operand in a three-channel constructor, and a single entry returns its text as
    // it is.
    if (in <= 1)
        return out <= 1 ? operand : glslType(out) + "(" + operand + ")";
    std::string swizzle;
    // A GLSL swizzle has at most four components. Longer lists are steered to the CPU by
    // strategyWith.
    for (int k = 0; k < out && k < 4; ++k)
        swizzle += glslComponent(static_cast<int>(list[static_cast<std::size_t>(k)]));
    // The parentheses make the swizzle apply to the whole operand: without them, a + b would have
    // only b swizzled.
    return "(" + operand + ")." + swizzle;
}

std::string CombineChannelsGl::evalString(bool assignNames) const
{
    nameIfAsked(assignNames);
    const auto& n = familyOf<CombineChannelsBase>(*this);
    const std::vector<const GlExprInterface*> ops = n.operands();
    std::string args;
    for (const GlExprInterface* op : ops)
        args += (args.empty() ? "" : ", ") + op->evalString(false);
    // A lone operand already has the right type, so it needs no constructor around it.
    if (ops.size() == 1)
        return args;
    return glslType(n.imgDesc().channels()) + "(" + args + ")";
}

std::string ChannelReductionGl::evalString(bool assignNames) const
{
    nameIfAsked(assignNames);
    const auto& n = familyOf<ChannelReductionBase>(*this);
    const int channels = channelsOf(n.operand());
    const std::string operand = n.operand().evalString(false);
    if (!dynamic_cast<const ImgOps::add*>(&n.op()))
        return n.op().evalString(operand, operand);
    // A sum folds the functor over the channels.
    std::string acc = glslChannel(operand, channels, 0);
    // With three channels c0, c1 and c2 the text becomes op(op(c0, c1), c2). One channel skips the
    // loop and returns channel 0 alone.
    for (int c = 1; c < channels && c < 4; ++c)
        acc = n.op().evalString(acc, glslChannel(operand, channels, c));
    return acc;
}

ImageDescriptor scalarDescriptor(int pixelType, int channels)
{
    // The code is cast without a range check, so callers must pass a valid PixelType value.
    ImageDescriptor d(static_cast<PixelType>(pixelType), 1, 1, 1, channels);
    d.setSpacing(Eigen::Vector3d::Ones(), false);
    d.setShiftScale(0.0, 1.0);
    return d;
}

} // namespace Ravelith::ImageMath::internal
