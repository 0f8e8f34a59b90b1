#pragma once

#include <RavelithML/imagemath/ImgOps.h>

#include <Ravelith/Image/ExprInterface.h>
#include <Ravelith/Image/GlExprInterface.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

/// Family bases of the expression nodes (their descriptor face) and the GPU faces of the inner nodes. A node
/// template derives from ExprBaseTpl<Node>, one family base and one GPU face; the GPU faces reach the
/// operands through the family base.
namespace Ravelith::ImageMath::internal {

class ArrayBase : public ExprInterface
{
};

class BinaryOpBase : public ExprInterface
{
public:
    explicit BinaryOpBase(PixelType resultType) : m_resultType(resultType) {}
    virtual GlExprInterface& lhs() = 0;
    virtual const GlExprInterface& lhs() const = 0;
    virtual GlExprInterface& rhs() = 0;
    virtual const GlExprInterface& rhs() const = 0;
    virtual const ImgOps::BinaryImgOpGl& op() const = 0;

    /// The operands' descriptors combined, with the node's result pixel type.
    ImageDescriptor imgDesc() const override;
    PixelType resultType() const { return m_resultType; }

protected:
    PixelType m_resultType;
};

class UnaryOpBase : public ExprInterface
{
public:
    explicit UnaryOpBase(PixelType resultType) : m_resultType(resultType) {}
    virtual GlExprInterface& operand() = 0;
    virtual const GlExprInterface& operand() const = 0;
    virtual const ImgOps::UnaryImgOpGl& op() const = 0;

    /// The operand's descriptor with the node's result pixel type.
    ImageDescriptor imgDesc() const override;
    PixelType resultType() const { return m_resultType; }

protected:
    PixelType m_resultType;
};

class SelectBase : public ExprInterface
{
public:
    virtual GlExprInterface& lhs() = 0;
    virtual const GlExprInterface& lhs() const = 0;
    virtual GlExprInterface& rhs() = 0;
    virtual const GlExprInterface& rhs() const = 0;
    virtual GlExprInterface& condition() = 0;
    virtual const GlExprInterface& condition() const = 0;
};

class ChannelSwizzleViewBase : public ExprInterface
{
public:
    explicit ChannelSwizzleViewBase(std::vector<unsigned long> channels) : m_channels(std::move(channels)) {}
    virtual GlExprInterface& operand() = 0;
    virtual const GlExprInterface& operand() const = 0;

    /// The operand's descriptor with as many channels as the list has entries.
    ImageDescriptor imgDesc() const override;
    const std::vector<unsigned long>& channelList() const { return m_channels; }
    /// The GPU takes at most four channels.
    DeviceStrategy strategyWith(DeviceStrategy operand) const
    {
        const DeviceStrategy own = m_channels.size() <= 4 ? DeviceStrategy::GPUIfAvailable : DeviceStrategy::CPU;
        return static_cast<int>(own) < static_cast<int>(operand) ? own : operand;
    }

protected:
    std::vector<unsigned long> m_channels;
};

class CombineChannelsBase : public ExprInterface
{
public:
    virtual std::vector<GlExprInterface*> operands() = 0;
    virtual std::vector<const GlExprInterface*> operands() const = 0;
};

class ChannelReductionBase : public ExprInterface
{
public:
    virtual GlExprInterface& operand() = 0;
    virtual const GlExprInterface& operand() const = 0;
    virtual const ImgOps::BinaryImgOpGl& op() const = 0;
};

class UnaryWrapperBase : public ExprInterface
{
public:
    virtual GlExprInterface& operand() = 0;
    virtual const GlExprInterface& operand() const = 0;
};

/// What a node of one operand shares, below its family base (which asks for the operand's faces): the operand
/// itself, its faces, its image count and visits of its leaves. Family gives the family base's constructor
/// arguments after the operand.
template <typename Family, typename E>
class WithOperand : public Family
{
public:
    template <typename... A>
    explicit WithOperand(const E& operand, A&&... familyArguments)
        : Family(std::forward<A>(familyArguments)...)
        , m_operand(operand)
    {
    }

    GlExprInterface& operand() override { return m_operand; }
    const GlExprInterface& operand() const override { return m_operand; }
    const E& operandExpr() const { return m_operand; }
    int numImgs() const override { return m_operand.numImgs(); }

    template <typename F>
    void forEachLeaf(F&& f) const
    {
        m_operand.forEachLeaf(f);
    }

protected:
    E m_operand;
};

/// GPU faces of the inner nodes. They hold no data.
class BinaryOpGl : public GlExprInterface
{
public:
    std::string evalString(bool assignNames) const override;
    std::vector<GlExprInterface*> children() override;
    std::vector<const GlExprInterface*> children() const override;
};

class UnaryOpGl : public GlExprInterface
{
public:
    std::string evalString(bool assignNames) const override;
    std::vector<GlExprInterface*> children() override;
    std::vector<const GlExprInterface*> children() const override;
};

class SelectGl : public GlExprInterface
{
public:
    std::string evalString(bool assignNames) const override;
    /// Condition, lhs, rhs.
    std::vector<GlExprInterface*> children() override;
    std::vector<const GlExprInterface*> children() const override;
};

class UnaryWrapperGl : public GlExprInterface
{
public:
    /// The operand's text unchanged.
    std::string evalString(bool assignNames) const override;
    std::vector<GlExprInterface*> children() override;
    std::vector<const GlExprInterface*> children() const override;
};

class CastWrapperGl : public UnaryWrapperGl
{
public:
    /// The GLSL conversion of a cast. Values stay floating in GLSL: integer casts truncate toward zero, the
    /// boolean cast gives 0 or 1.
    enum class CastType : int
    {
        Bool = 0,
        Int = 1,
        UInt = 2,
        Float = 3,
    };

    template <typename T>
    static constexpr CastType castType()
    {
        if constexpr (std::is_same_v<T, bool>)
            return CastType::Bool;
        else if constexpr (std::is_floating_point_v<T>)
            return CastType::Float;
        else if constexpr (std::is_signed_v<T>)
            return CastType::Int;
        else
            return CastType::UInt;
    }

    std::string evalString(bool assignNames) const override;

protected:
    /// The cast's target, given by the node.
    virtual CastType castTarget() const = 0;
};

class DeviceStrategyWrapperGl : public UnaryWrapperGl
{
};

class ChannelSwizzleViewGl : public GlExprInterface
{
public:
    std::string evalString(bool assignNames) const override;
    std::vector<GlExprInterface*> children() override;
    std::vector<const GlExprInterface*> children() const override;
};

class CombineChannelsGl : public GlExprInterface
{
public:
    std::string evalString(bool assignNames) const override;
    std::vector<GlExprInterface*> children() override;
    std::vector<const GlExprInterface*> children() const override;
};

class ChannelReductionGl : public GlExprInterface
{
public:
    std::string evalString(bool assignNames) const override;
    std::vector<GlExprInterface*> children() override;
    std::vector<const GlExprInterface*> children() const override;
};

/// GPU face of leaves without operands.
class LeafGl : public GlExprInterface
{
public:
    std::vector<GlExprInterface*> children() override { return {}; }
    std::vector<const GlExprInterface*> children() const override { return {}; }
};

/// The descriptor of a constant: its pixel type, 1 x 1 x 1 pixels, the given channels, spacing 1, not
/// metric, shift 0, scale 1.
ImageDescriptor scalarDescriptor(int pixelType, int channels = 1);

} // namespace Ravelith::ImageMath::internal
