#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <memory>

namespace Ravelith {
class BakeDeformationAlgorithm;
}

namespace Ravelith::ML {

/// Bakes the deformations that the images of every image set already carry into a new image set (label maps
/// with nearest, other images with linear sampling; the platform's wrap mode and border colour). The input images
/// keep their deformations; keypoints and boxes are not moved.
class BakeDeformationOperation : public Operation
{
public:
    explicit BakeDeformationOperation(bool adjustSize = true);
    ~BakeDeformationOperation() override;

    bool doesNotModifyInput() const override { return true; }
    /// Null for null, a new empty set for an empty one; the baked set, or null when the bake gave none.
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;

    /// Uses the given algorithm object for every later bake (the operation creates its own otherwise).
    void setBakeAlgorithm(std::unique_ptr<BakeDeformationAlgorithm> algorithm);

    AdvancedParameter<bool, Operation> p_adjustSize{"adjust_size", true, this, ParamRequired::No};

private:
    mutable std::unique_ptr<BakeDeformationAlgorithm> m_algorithm;
};

} // namespace Ravelith::ML
