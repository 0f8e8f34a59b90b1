// One assignment of a tree whose leaves' pixel types are known only at run time, and two reductions.
#include <RavelithML/imagemath/ImageExpressions.h>

using namespace Ravelith;
using namespace Ravelith::ImageMath;

double probe(SharedImageSet& in, SharedImageSet& out)
{
    Array<SharedImageSet> a(in), o(out);
    o = (a * 2.0 - 3.0).clamp(0, 500.0);
    return (a * 2.0).sum()[0] + a.max()[0];
}
