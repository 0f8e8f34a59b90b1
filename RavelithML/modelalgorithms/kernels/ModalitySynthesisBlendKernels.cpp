// The kernel of the modality synthesis' latent blend.
#include <RavelithML/modelalgorithms/ModalitySynthesisKernels.h>

namespace Ravelith::ML::ModalitySynthesis {

void blendInto(SharedImage& destination, SharedImage& earlier, float wEarlier, SharedImage& later, float wLater)
{
    LatentLeaf out(destination);
    out = blend(earlier, wEarlier, later, wLater);
}

} // namespace Ravelith::ML::ModalitySynthesis

RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::ModalitySynthesis::LatentLeaf,
                                          Ravelith::ML::ModalitySynthesis::BlendExpr);
