/*
 * Evaluates wrapped expressions into runtime-typed destinations and compiles the kernels for it.
 * Each evalImpl passes its expression through cpuForm to assignFor: broadcast numbers go in
 * unchanged, float leaves become void-typed ones. The assignments are therefore instantiated for
 * the converted types, not for the float leaves. writeThroughFloatImage stands apart and lends a
 * caller's kernel a float image to write to.
 */
#include <RavelithML/imagemath/Assignment.h>
#include <RavelithML/imagemath/PolyWrapper.h>

namespace Ravelith::ImageMath::internal {

namespace {

/// The CPU form of a wrapped expression: float image leaves read their images in their own pixel type (the
/// leaf type says float, the images may hold any type).
auto cpuForm(const FloatBroadcast& e)
{
    return e;
}
auto cpuForm(const DoubleBroadcast& e)
{
    return e;
}
// Only the element type changes; sampling and device strategy carry over, so the image is read
// with the same settings.
RuntimeImageSource cpuForm(const FloatImageLeaf& e)
{
    return RuntimeImageSource(e.image(), e.sampling(), e.deviceStrategy());
}
RuntimeSetSource cpuForm(const FloatSetLeaf& e)
{
    return RuntimeSetSource(e.image(), e.raw(), e.magFilter(), e.wrap(), e.border());
}

} // namespace

template <typename E>
void PolyWrapper<E>::evalImpl(const RuntimeImageDst& dst) const
{
    // Decided at compile time, so no assignment from a set source to a single image is
    // instantiated; such a call leaves dst untouched.
    if constexpr (E::level == Level::Set)
        return; // a set is not evaluated into a single image
    else
        assignFor(dst, cpuForm(m_expr));
}

template <typename E>
void PolyWrapper<E>::evalImpl(const RuntimeSetDst& dst) const
{
    if constexpr (E::level == Level::Image)
        return; // a single image is not evaluated into a set
    else
        assignFor(dst, cpuForm(m_expr));
}

} // namespace Ravelith::ImageMath::internal

RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ImageMath::RuntimeImageDst,
                                          Ravelith::ImageMath::internal::FloatBroadcast);
RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ImageMath::RuntimeImageDst,
                                          Ravelith::ImageMath::internal::DoubleBroadcast);
RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ImageMath::RuntimeImageDst,
                                          Ravelith::ImageMath::internal::RuntimeImageSource);
RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ImageMath::RuntimeSetDst,
                                          Ravelith::ImageMath::internal::FloatBroadcast);
RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ImageMath::RuntimeSetDst,
                                          Ravelith::ImageMath::internal::DoubleBroadcast);
RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ImageMath::RuntimeSetDst,
                                          Ravelith::ImageMath::internal::RuntimeSetSource);

namespace Ravelith::ImageMath::internal {

// The evalImpl bodies are visible only in this source file, so a newly wrapped kind needs a line
// here and its extern counterpart in the header.
template class PolyWrapper<FloatBroadcast>;
template class PolyWrapper<DoubleBroadcast>;
template class PolyWrapper<FloatSetLeaf>;
template class PolyWrapper<FloatImageLeaf>;

} // namespace Ravelith::ImageMath::internal

namespace Ravelith::ImageMath::internal {

void writeThroughFloatImage(const RuntimeImageDst& dst, const std::function<void(const FloatImageLeaf&)>& run)
{
    SharedImage& image = dst.image();
    // Holding the pointer keeps the memory copy alive while run writes.
    std::shared_ptr<MemImage> mem = image.sharedMem();
    if (!mem)
        return;
    if (codeOf(mem->descriptor()) == PixelTypes::FLOAT)
    {
        run(FloatImageLeaf(image, dst.sampling(), dst.deviceStrategy()));
        return;
    }
    const ImageDescriptor like = image.descriptor();
    // The temporary keeps the channel count: a three-channel byte destination gets three float
    // channels. It must be filled before storeFloatImage reads it.
    SharedImage values(floatDescriptor(like, like.channels()));
    run(FloatImageLeaf(values));
    storeFloatImage(dst, values);
}

} // namespace Ravelith::ImageMath::internal
