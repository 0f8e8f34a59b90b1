/*
 * Folds the channels of one operand into a single channel, and describes the result both as an
 * image descriptor and as a CPU kernel node. The channel count is read from the operand at
 * construction and passed to the kernel, while descriptor and strategy are asked of the operand on
 * each call.
 */
#pragma once

#include <RavelithML/imagemath/ExprBaseTpl.h>
#include <RavelithML/imagemath/KernelNodes.h>
#include <RavelithML/imagemath/NodeBases.h>
#include <RavelithML/imagemath/PixelTypes.h>

namespace Ravelith::ImageMath::internal {

/// One channel: Op folded over the operand's channels at the pixel (ImgOps::add: the sum; ImgOps::length:
/// the Euclidean norm).
template <typename Op, typename E>
class ChannelReductionTpl : public ExprBaseTpl<ChannelReductionTpl<Op, E>>,
                            public WithOperand<ChannelReductionBase, E>,
                            public ChannelReductionGl
{
public:
    using value_type = typename std::conditional_t<
        isOpen<E>, std::type_identity<void>,
        std::type_identity<ChannelFoldType<Op, std::conditional_t<isOpen<E>, double, ValueType<E>>>>>::type;
    static constexpr Level level = E::level;

    explicit ChannelReductionTpl(const E& operand, const Op& op = Op{})
        : WithOperand<ChannelReductionBase, E>(operand)
        , m_op(op)
        , m_channels(operand.imgDesc().channels())
    {
    }

    const ImgOps::BinaryImgOpGl& op() const override { return m_op; }

    ImageDescriptor imgDesc() const override
    {
        ImageDescriptor d = this->m_operand.imgDesc();
        d.setChannels(1);
        // An open operand leaves value_type as void, which has no pixel code, so the operand's own
        // pixel type stays in the descriptor.
        if constexpr (!isOpen<E>)
            d.setPixelType(static_cast<PixelType>(pixelCodeOf<value_type>()));
        return d;
    }
    DeviceStrategy deviceStrategy() const override { return this->m_operand.deviceStrategy(); }

    template <typename F>
    auto kernel(const F& f) const
    {
        auto e = this->m_operand.kernel(f);
        // Only the type Op reaches the fold, not the stored m_op.
        return kernel::ChannelFold<Op, decltype(e)>(e, m_channels);
    }
    template <typename F>
    auto rebuild(const F& f) const
    {
        auto e = this->m_operand.rebuild(f);
        // The constructor reads the channel count again, from the converted operand.
        return ChannelReductionTpl<Op, decltype(e)>(e, m_op);
    }

private:
    Op m_op;
    int m_channels;
};

} // namespace Ravelith::ImageMath::internal
