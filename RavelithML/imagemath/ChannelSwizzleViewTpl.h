#pragma once

#include <RavelithML/imagemath/Array.h>
#include <RavelithML/imagemath/Assignment.h>
#include <RavelithML/imagemath/ExprBaseTpl.h>
#include <RavelithML/imagemath/KernelNodes.h>
#include <RavelithML/imagemath/NodeBases.h>
#include <RavelithML/imagemath/PixelTypes.h>
#include <RavelithML/imagemath/Scalar.h>

#include <Ravelith/GL/Functions.h>

namespace Ravelith::ImageMath::internal {

template <typename E>
inline constexpr bool isTypedDestination = false;
template <typename T>
inline constexpr bool isTypedDestination<ImageMath::Array<TypedImage<T>, T, false>> = true;

template <typename E>
inline constexpr bool isImageDestination = false;
template <typename T>
inline constexpr bool isImageDestination<ImageMath::Array<SharedImage, T, false>> = true;

// Writing the listed channels of one shared image (defined below the view).
template <typename D, typename X>
void assignImageChannels(const D& dst, const X& expr, const std::vector<unsigned long>& channels,
                         DeviceStrategy strategy);

/// Output channel k is channel list[k] of the operand. Over a typed destination leaf, assigning to the view
/// writes the listed channels and keeps the others.
template <typename E>
class ChannelSwizzleViewTpl : public ExprBaseTpl<ChannelSwizzleViewTpl<E>>,
                              public WithOperand<ChannelSwizzleViewBase, E>,
                              public ChannelSwizzleViewGl
{
public:
    using value_type = ValueType<E>;
    static constexpr Level level = E::level;
    /// Over a typed or shared-image leaf, assigning to the view writes into the image.
    static constexpr bool writableView = isTypedDestination<E> || isImageDestination<E>;

    ChannelSwizzleViewTpl(const E& operand, std::vector<unsigned long> channels)
        : WithOperand<ChannelSwizzleViewBase, E>(operand, std::move(channels))
    {
        m_needed = 0;
        for (unsigned long c : this->m_channels)
            m_needed = std::max<unsigned long>(m_needed, c + 1);
    }

    DeviceStrategy deviceStrategy() const override { return this->strategyWith(this->m_operand.deviceStrategy()); }

    template <typename F>
    auto kernel(const F& f) const
    {
        auto e = this->m_operand.kernel(f);
        return kernel::Swizzle<decltype(e)>(e, this->m_channels, static_cast<int>(m_needed), "a channel view");
    }
    template <typename F>
    auto rebuild(const F& f) const
    {
        auto e = this->m_operand.rebuild(f);
        return ChannelSwizzleViewTpl<decltype(e)>(e, this->m_channels);
    }

    ChannelSwizzleViewTpl(const ChannelSwizzleViewTpl&) = default;
    ChannelSwizzleViewTpl& operator=(const ChannelSwizzleViewTpl&) requires(!writableView) = default;
    /// A view of a writable leaf assigned from a view of the same kind writes values, like any other expression
    /// (an image leaf's assignment does the same); it never rebinds the view.
    ChannelSwizzleViewTpl& operator=(const ChannelSwizzleViewTpl& other) requires writableView
    {
        return *this = static_cast<const ExprBaseTpl<ChannelSwizzleViewTpl>&>(other);
    }
    /// Writes the value into every listed channel.
    ChannelSwizzleViewTpl& operator=(int value) requires writableView { return *this = ImageMath::Scalar<int>(value); }

    /// Writes the expression's channel k into channel list[k] of the typed destination.
    template <typename X>
    requires isTypedDestination<E> ChannelSwizzleViewTpl& operator=(const ExprBaseTpl<X>& expr)
    {
        assignTyped(this->m_operand, expr.derived(), &this->m_channels);
        return *this;
    }

    /// Writes the expression's channel k into channel list[k] of the shared image and keeps the others: on the
    /// GPU when the view allows it and the image has a GPU copy, else into its memory copy in its own type.
    template <typename X>
    requires isImageDestination<E> ChannelSwizzleViewTpl& operator=(const ExprBaseTpl<X>& expr)
    {
        assignImageChannels(this->m_operand, expr.derived(), this->m_channels, deviceStrategy());
        return *this;
    }

private:
    unsigned long m_needed;
};

/// Channel 0 of the operand repeated to n channels.
template <typename E>
class BroadcastChannelsTpl : public ExprBaseTpl<BroadcastChannelsTpl<E>>,
                             public WithOperand<ChannelSwizzleViewBase, E>,
                             public ChannelSwizzleViewGl
{
public:
    using value_type = ValueType<E>;
    static constexpr Level level = E::level;

    /// A negative count fails with the length error of the channel list.
    BroadcastChannelsTpl(const E& operand, int n)
        : WithOperand<ChannelSwizzleViewBase, E>(operand, std::vector<unsigned long>(static_cast<std::size_t>(n), 0ul))
    {
    }

    DeviceStrategy deviceStrategy() const override { return this->strategyWith(this->m_operand.deviceStrategy()); }

    template <typename F>
    auto kernel(const F& f) const
    {
        auto e = this->m_operand.kernel(f);
        // A constant is as cheap to read again as a kept value; anything else is evaluated once per pixel.
        if constexpr (E::level == Level::Constant)
            return kernel::Swizzle<decltype(e)>(e, this->m_channels, 1, "a channel broadcast");
        else
            return kernel::Broadcast<decltype(e)>(e, static_cast<int>(this->m_channels.size()));
    }
    template <typename F>
    auto rebuild(const F& f) const
    {
        auto e = this->m_operand.rebuild(f);
        return BroadcastChannelsTpl<decltype(e)>(e, static_cast<int>(this->m_channels.size()));
    }
};

/// The CPU write of the listed channels of a shared image: into its memory copy (none: nothing is written) in
/// the element type of its pixel type, the tree's channel k into channel list[k], then marked as the current
/// copy. The tree's image leaves may be of any pixel type; its plain form runs where they all hold the
/// destination's type and read it unchanged. Pixel types the CPU does not evaluate are left unchanged.
template <typename D, typename X>
void assignImageChannelsByMemory(const D& dst, const X& expr, const std::vector<unsigned long>& channels)
{
    auto& image = dst.image();
    std::shared_ptr<MemImage> mem = image.sharedMem();
    if (!mem)
        return;
    const ImageDescriptor& d = mem->descriptor();
    const int code = destinationCode<D>(d);
    if (code != 0)
    {
        for (unsigned long c : channels)
            if (c >= static_cast<unsigned long>(d.channels()))
                throw ExprError("Image expression: channel " + std::to_string(c) + " of a destination with " +
                                std::to_string(d.channels()) + " channels");
        const int n = static_cast<int>(channels.size());
        const auto rows = expr.kernel(KernelLeaves<double, LeafForm::Rows>{});
        rows.checkShape(ShapeRequest{d.width(), d.height(), d.slices(), n, true});
        void* data = mem->data();
        withFastestForm(expr, rows, code, [&](const auto& tree, auto) {
            runAssignment(data, code, d, dst.raw(), channels.data(), n, tree);
        });
    }
    image.setDirtyMem();
}

/// The GPU goes first when the destination view allows it (strategy) and the expression forces the GPU or
/// allows it while the image has a GPU copy: only the listed channels are enabled in the colour write mask and
/// the expression is written through a view that puts its channel k at position list[k] (a channel named twice
/// takes its last position); the mask is reset to all four channels afterwards, also when the GPU throws. When
/// the GPU declines, the memory copy (brought up to date, created when missing) is written instead, so the
/// result never depends on where the image lived.
template <typename D, typename X>
void assignImageChannels(const D& dst, const X& expr, const std::vector<unsigned long>& channels,
                         DeviceStrategy strategy)
{
    auto& image = dst.image();
    const DeviceStrategy source = expr.deviceStrategy();
    const bool gpu = strategy != DeviceStrategy::CPU &&
                     (source == DeviceStrategy::GPU || (source == DeviceStrategy::GPUIfAvailable && image.hasGl()));
    if (!gpu)
    {
        assignImageChannelsByMemory(dst, expr, channels);
        return;
    }
    std::vector<unsigned long> map(4, 0);
    GL::Functions::ColorMask flags{false, false, false, false};
    for (std::size_t p = 0; p < channels.size(); ++p)
        if (channels[p] < 4)
        {
            map[channels[p]] = p;
            flags[channels[p]] = true;
        }
    GL::Functions& gl = GL::functions();
    gl.colorMask(flags[0], flags[1], flags[2], flags[3]);
    struct ResetMask
    {
        GL::Functions& gl;
        ~ResetMask() { gl.colorMask(true, true, true, true); }
    } reset{gl};
    if (dst.assignGl(ChannelSwizzleViewTpl<X>(expr, map)))
        return;
    image.syncMem();
    assignImageChannelsByMemory(dst, expr, channels);
}

} // namespace Ravelith::ImageMath::internal

/// Keeping the kernels of a channel write into a shared image out of the translation units that only use it
/// (as RAVELITH_IMAGEMATH_EXTERN_ASSIGNMENT does for whole destinations): Dst is the shared-image leaf, Expr
/// the tree written into its channels.
#define RAVELITH_IMAGEMATH_CHANNEL_ASSIGNMENT_FN(Dst, Expr)                                                            \
    void Ravelith::ImageMath::internal::assignImageChannels<Dst, Expr>(const Dst&, const Expr&,                        \
                                                                       const std::vector<unsigned long>&,              \
                                                                       Ravelith::ImageMath::DeviceStrategy)
#define RAVELITH_IMAGEMATH_EXTERN_CHANNEL_ASSIGNMENT(Dst, Expr)                                                        \
    extern template RAVELITH_IMAGEMATH_CHANNEL_ASSIGNMENT_FN(Dst, Expr)
#define RAVELITH_IMAGEMATH_INSTANTIATE_CHANNEL_ASSIGNMENT(Dst, Expr)                                                   \
    template RAVELITH_IMAGEMATH_CHANNEL_ASSIGNMENT_FN(Dst, Expr)
