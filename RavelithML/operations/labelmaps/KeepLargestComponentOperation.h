#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <memory>

namespace Ravelith {
class ConnectedComponentsAlgorithm;
}

namespace Ravelith::ML {

/// Keeps the largest connected components of label maps through the host's ConnectedComponentsAlgorithm (built
/// at the first non-empty set and reused). In multi-class mode every label value 1 … L (L: the highest value of
/// channel 0) is analysed on its own mask and the kept components are written back with their value into a map
/// of the input's pixel type; everything else becomes 0.
///
/// The processing policy is chosen per data item: only the labels when the item holds a label-map set and at
/// least one other image set, else everything. A configured policy is reported and overwritten.
class KeepLargestComponentOperation : public Operation
{
public:
    explicit KeepLargestComponentOperation(int maxNumberComponents = 1, int minComponentSize = -1,
                                           int maxComponentSize = -1, float threshold = 0.5f, bool multiClass = false);
    ~KeepLargestComponentOperation() override;

    void process(DataItem& item) override;
    using Operation::process;
    bool configure(const Properties& properties) override;
    void setProcessingPolicy(ProcessingPolicy policy) override;
    bool doesNotModifyInput() const override { return true; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;

    /// The policy the operation chooses for the item.
    static ProcessingPolicy automaticPolicy(const DataItem& item);

    /// The algorithm in use, null before the first non-empty set.
    const ConnectedComponentsAlgorithm* algorithm() const { return m_algorithm.get(); }

    AdvancedParameter<int, Operation> p_maxNumberComponents;
    AdvancedParameter<int, Operation> p_minComponentSize;
    AdvancedParameter<int, Operation> p_maxComponentSize;
    /// The connected-components threshold of the foreground (a configuration refuses NaN).
    AdvancedParameter<float, Operation> p_threshold;
    AdvancedParameter<bool, Operation> p_multiClass;

private:
    std::shared_ptr<SharedImageSet> runAlgorithm(SharedImageSet& input) const;
    std::shared_ptr<SharedImageSet> keepPerLabel(const std::shared_ptr<SharedImageSet>& input) const;

    mutable std::unique_ptr<ConnectedComponentsAlgorithm> m_algorithm;
};

} // namespace Ravelith::ML
