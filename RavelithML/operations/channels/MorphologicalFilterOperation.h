#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <memory>
#include <string>

namespace Ravelith {
class MorphologicalOperationsAlgorithm;
}

namespace Ravelith::ML {

/// Dilation, erosion, opening or closing of images (by default the label maps) through the platform's
/// MorphologicalOperationsAlgorithm, run channel batch by channel batch. "mode" is compared in lower case;
/// "use_l1_distance" picks the L1 distance (else L∞); "op_size" is the radius. The CPU path takes single-channel
/// images only.
class MorphologicalFilterOperation : public Operation
{
public:
    explicit MorphologicalFilterOperation(const std::string& mode = "dilation", int opSize = 1,
                                          bool useL1Distance = true);
    ~MorphologicalFilterOperation() override;

    /// The base configuration, then the algorithm's set-up; false for a mode word it does not know.
    bool configure(const Properties& properties) override;
    bool doesNotModifyInput() const override { return true; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
    bool allowChannelBatchOnGPU() const override { return true; }

    /// The owned algorithm, as the last configuration and run left it.
    const MorphologicalOperationsAlgorithm& algorithm() const { return *m_algorithm; }

    AdvancedParameter<int, Operation> p_opSize;
    AdvancedParameter<std::string, Operation> p_mode;
    AdvancedParameter<bool, Operation> p_useL1Distance;

private:
    std::unique_ptr<MorphologicalOperationsAlgorithm> m_algorithm;
};

} // namespace Ravelith::ML
