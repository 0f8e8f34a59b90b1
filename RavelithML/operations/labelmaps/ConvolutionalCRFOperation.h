#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <string>

namespace Ravelith::ML {

/// Refines label sets with the segmentation plug-in's convolutional CRF ("Seg.ConvolutionalCRF"), which sees the
/// label set together with the set its ReferenceImageDataComponent names; the algorithm's first output set is
/// the result. Applies to label elements by default and runs on the CPU only. The constructor keeps the default
/// of an argument out of range (with a warning); configured values are taken as they are.
class ConvolutionalCRFOperation : public Operation
{
public:
    explicit ConvolutionalCRFOperation(float adaptiveness = 0.5f, float smoothWeight = 0.15f, int radius = 5,
                                       int downsampling = 2);
    ~ConvolutionalCRFOperation() override;

    bool doesNotModifyInput() const override { return true; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;

    AdvancedParameter<float, Operation> p_adaptiveness;
    AdvancedParameter<int, Operation> p_radius;
    AdvancedParameter<int, Operation> p_downsampling;
    AdvancedParameter<float, Operation> p_smoothWeight;
    AdvancedParameter<float, Operation> p_appearanceSigma;
    AdvancedParameter<float, Operation> p_smoothnessSigma;
    AdvancedParameter<int, Operation> p_maxNumIter;
    AdvancedParameter<float, Operation> p_convergenceThreshold;
    AdvancedParameter<std::string, Operation> p_labelCompatibilites;
    AdvancedParameter<float, Operation> p_negativeLabelScore;
    AdvancedParameter<float, Operation> p_positiveLabelScore;
};

} // namespace Ravelith::ML
