#include <RavelithML/operations/intensity/MakeFloatOperation.h>
#include <RavelithML/operations/normalization/ImplicitMakeFloat.h>

#include <Ravelith/Image/SharedImageSet.h>

namespace Ravelith::ML {

bool allImagesFloat(const SharedImageSet& set)
{
    for (int i = 0; i < set.size(); ++i)
        if (set.get(i)->descriptor().pixelType() != PixelTypes::FLOAT)
            return false;
    return true;
}

std::shared_ptr<SharedImageSet> implicitMakeFloat(const Operation& operation, std::shared_ptr<SharedImageSet> set)
{
    if (allImagesFloat(*set))
        return set;
    operation.warnOperationUnexpectedBehaviour("Input was not float - adding an implicit MakeFloatOperation.");
    MakeFloatOperation makeFloat;
    return makeFloat.process(std::move(set));
}

} // namespace Ravelith::ML
