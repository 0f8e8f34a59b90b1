#pragma once

#include <RavelithML/imagemath/Array.h>
#include <RavelithML/imagemath/Assignment.h>

#include <memory>

namespace Ravelith::ImageMath {

namespace internal {

/// The image set receiving a tree: one new image per image of the tree (numImgs of iface), each with the
/// descriptor of the tree for that image and element type T (shift 0 and scale 1 with resetShiftScale).
/// The images are not filled here.
template <typename T, typename E>
std::unique_ptr<SharedImageSet> emptyImage(const E& expr, const ExprInterface& iface, bool resetShiftScale)
{
    auto set = std::make_unique<SharedImageSet>();
    const int n = iface.numImgs();
    for (int i = 0; i < n; ++i)
    {
        auto perImage = expr.convertToSharedImgExpr(static_cast<std::size_t>(i));
        ImageDescriptor d = perImage.imgDesc();
        d.setPixelType(Utils::imageTypeId<T>());
        if (resetShiftScale)
            d.setShiftScale(0.0, 1.0);
        set->add(std::shared_ptr<SharedImage>(newImage(d, perImage.deviceStrategy())));
    }
    return set;
}

} // namespace internal

template <typename D>
template <typename T>
auto ExprBaseTpl<D>::evaluateIntoImage(bool resetShiftScale) const
{
    const D& e = derived();
    if constexpr (D::level == internal::Level::Image)
    {
        ImageDescriptor d = e.imgDesc();
        d.setPixelType(Utils::imageTypeId<T>());
        if (resetShiftScale)
            d.setShiftScale(0.0, 1.0);
        std::unique_ptr<SharedImage> image = internal::newImage(d, e.deviceStrategy());
        Array<SharedImage, T, false> dst(*image);
        dst = e;
        return image;
    }
    else
    {
        std::unique_ptr<SharedImageSet> set = internal::emptyImage<T>(e, e, resetShiftScale);
        if (set->size() > 0)
        {
            Array<SharedImageSet, T, false> dst(*set);
            dst = e;
        }
        return set;
    }
}

} // namespace Ravelith::ImageMath
