// The boundary test of 2-D label maps: a label voxel is marked when an x or y neighbour holds another label.
#include <RavelithML/operations/foreground_guided_upsampling/ForegroundGuidedLabelUpsamplingOperationTrees.h>
#include <RavelithML/operations/foreground_guided_upsampling/NeighbourTerms.h>

namespace Ravelith::ML {

ForegroundGuidedLabelUpsamplingTrees::ConstImageLeaf
ForegroundGuidedLabelUpsamplingTrees::borderLeaf(const SharedImage& labels)
{
    return ConstImageLeaf(labels, false, ImageMath::MagFilter::Nearest, ImageMath::Wrap::ClampToBorder,
                          {0.f, 0.f, 0.f, 0.f});
}

ForegroundGuidedLabelUpsamplingTrees::NeighbourTermExpr
ForegroundGuidedLabelUpsamplingTrees::neighbourTerm(const ConstImageLeaf& labels, const Eigen::Vector3i& offset)
{
    // An identity geometry: the views keep the image's axis order, as the destination does, whatever the
    // shape (a block view of a line or slab would move its unit axes last).
    const ImageDescriptor d = labels.imgDesc();
    ImageMath::internal::BlockGeometry geometry;
    geometry.offset = {offset.x(), offset.y(), offset.z()};
    geometry.size = {d.width(), d.height(), d.slices()};
    auto view = [&] { return NeighbourLeaf(labels.image(), labels.sampling(), labels.deviceStrategy(), geometry); };
    const NeighbourLeaf inCondition = view();
    const NeighbourLeaf inDifference = view();
    return ImageMath::abs(ImageMath::select((labels > 0) && (inCondition > 0), labels - inDifference, 0)).clamp(0, 1);
}

ForegroundGuidedLabelUpsamplingTrees::FourNeighbourExpr
ForegroundGuidedLabelUpsamplingTrees::fourNeighbourTree(const SharedImage& labels)
{
    using BoundaryTest::kOffsets;
    const ConstImageLeaf a = borderLeaf(labels);
    return neighbourTerm(a, kOffsets[0]) + neighbourTerm(a, kOffsets[2]) + neighbourTerm(a, kOffsets[1]) +
               neighbourTerm(a, kOffsets[3]) >
           0;
}

} // namespace Ravelith::ML

RAVELITH_LABEL_UPSAMPLING_FOUR_NEIGHBOUR_TREES(RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT);
