#include <RavelithML/loaders/FilterFunctions.h>

#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/imagemath/ImageExpressions.h>

#include <Ravelith/Image/SharedImageSet.h>

#include <cmath>
#include <unordered_set>

namespace Ravelith::ML::FilterFunctionsDetail {
using SetLeaf = ImageMath::Array<SharedImageSet>;
/// The reduced tree: the absolute values of a whole image set, and of one of its images.
using AbsExpr = decltype(ImageMath::abs(std::declval<const SetLeaf&>()));
using AbsImageExpr = decltype(std::declval<const AbsExpr&>().convertToSharedImgExpr(0));
} // namespace Ravelith::ML::FilterFunctionsDetail

// The only users of these reductions are the predicates below.
RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::add,
                                         Ravelith::ML::FilterFunctionsDetail::AbsExpr);
RAVELITH_IMAGEMATH_INSTANTIATE_REDUCTION(Ravelith::ImageMath::ImgOps::add,
                                         Ravelith::ML::FilterFunctionsDetail::AbsImageExpr);

namespace Ravelith::ML {

namespace {

/// False when an image set of the item on the examined side (targets or inputs) is all zero or not finite.
bool imageSetsNonZero(const DataItem& item, bool targets)
{
    // One element object stored under several names is examined once.
    std::unordered_set<const ImageElement*> seen;
    for (const auto& entry : item.elements())
    {
        const auto* element = dynamic_cast<const ImageElement*>(entry.second.get());
        if (!element || !seen.insert(element).second)
            continue;
        const std::shared_ptr<SharedImageSet> images = element->sis();
        if (!images || isTarget(*images) != targets || images->size() == 0)
            continue;
        const Eigen::VectorXd sums = ImageMath::abs(FilterFunctionsDetail::SetLeaf(*images)).sum();
        if (sums.norm() == 0.0 || !sums.allFinite())
            return false;
    }
    return true;
}

} // namespace

bool isNotEmpty(const DataItem& item)
{
    return !item.empty();
}

bool hasNonZeroTargetImage(const DataItem& item)
{
    return imageSetsNonZero(item, true);
}

bool hasNonZeroInputImage(const DataItem& item)
{
    return imageSetsNonZero(item, false);
}

} // namespace Ravelith::ML
