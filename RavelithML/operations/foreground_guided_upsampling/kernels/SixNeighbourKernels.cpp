// The boundary test of 3-D label maps: a label voxel is marked when a face neighbour holds another label.
#include <RavelithML/operations/foreground_guided_upsampling/ForegroundGuidedLabelUpsamplingOperationTrees.h>
#include <RavelithML/operations/foreground_guided_upsampling/NeighbourTerms.h>

namespace Ravelith::ML {

ForegroundGuidedLabelUpsamplingTrees::SixNeighbourExpr
ForegroundGuidedLabelUpsamplingTrees::sixNeighbourTree(const SharedImage& labels)
{
    using BoundaryTest::kOffsets;
    const ConstImageLeaf a = borderLeaf(labels);
    return neighbourTerm(a, kOffsets[0]) + neighbourTerm(a, kOffsets[2]) + neighbourTerm(a, kOffsets[4]) +
               neighbourTerm(a, kOffsets[1]) + neighbourTerm(a, kOffsets[3]) + neighbourTerm(a, kOffsets[5]) >
           0;
}

} // namespace Ravelith::ML

RAVELITH_LABEL_UPSAMPLING_SIX_NEIGHBOUR_TREES(RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT);
