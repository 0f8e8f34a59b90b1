#pragma once

#include <RavelithML/operations/labelmaps/AddDegradedLabelAsChannelOperation.h>
#include <RavelithML/operations/random/RandomOperation.h>

#include <Eigen/Core>

namespace Ravelith::ML {

/// Adds a randomly spoilt copy of the label as a channel of the input image on every call: before each run it
/// draws whether the label is inverted, how many blobs reveal it per frame and where, and how much it is dilated
/// or eroded. Its "probability" is always 1.
class RandomAddDegradedLabelAsChannelOperation : public RandomOperation<AddDegradedLabelAsChannelOperation>
{
public:
    explicit RandomAddDegradedLabelAsChannelOperation(float blobRadius = 5.f, float probabilityNoBlobs = 0.1f,
                                                      float probabilityInvert = 0.f, float meanNumBlobs = 100.f,
                                                      bool onlyPositive = false,
                                                      const Eigen::Vector2d& dilationRange = Eigen::Vector2d(0, 0));
    ~RandomAddDegradedLabelAsChannelOperation() override;

    /// The split configuration; "probability" is set back to 1 whatever it gave.
    bool configure(const Properties& properties) override;
    /// Draws inversion, blob count and positions and the dilation from the item's one non-target image element.
    void randomizeOperation(const DataItem& item) override;
    using RandomOperation<AddDegradedLabelAsChannelOperation>::randomizeOperation;

    AdvancedParameter<float, Operation> p_probabilityNoBlobs;
    AdvancedParameter<float, Operation> p_probabilityInvert;
    AdvancedParameter<float, Operation> p_meanNumBlobs;
    AdvancedParameter<Eigen::Vector2d, Operation> p_dilationRange;
};

} // namespace Ravelith::ML
