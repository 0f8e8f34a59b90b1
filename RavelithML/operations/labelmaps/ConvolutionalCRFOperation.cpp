/*
 * Refines a label set with the "Seg.ConvolutionalCRF" algorithm, guided by a reference image that
 * must already be attached to the labels as a data component. The constructor validates its four
 * arguments and keeps the default for a rejected one. Processing then looks up the reference,
 * creates the algorithm through the factory, copies all parameters into its settings, runs it and
 * returns its output as a new set. Missing prerequisites and a failed run raise the operation
 * error; an empty or null input is handed back as it is.
 */
#include <RavelithML/operations/labelmaps/ConvolutionalCRFOperation.h>

#include <RavelithML/data/ReferenceImageDataComponent.h>
#include <RavelithML/operations/OperationRegistration.h>

#include <Ravelith/Algorithm/FactoryRegistry.h>
#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <fmt/format.h>

namespace Ravelith::ML {

// The remaining parameters have no constructor argument and start at the defaults given in the
// initialisers. Those defaults also serve as the fallback below, since a rejected argument simply
// leaves its parameter untouched.
ConvolutionalCRFOperation::ConvolutionalCRFOperation(float adaptiveness, float smoothWeight, int radius,
                                                     int downsampling)
    : Operation("ConvolutionalCRFOperation", OnlyLabels)
    , p_adaptiveness("adaptiveness", 0.5f, this)
    , p_radius("radius", 5, this)
    , p_downsampling("downsampling", 2, this)
    , p_smoothWeight("smooth_weight", 0.15f, this)
    , p_appearanceSigma("appearance_sigma", 0.25f, this)
    , p_smoothnessSigma("smoothness_sigma", 1.0f, this)
    , p_maxNumIter("max_num_iter", 50, this)
    , p_convergenceThreshold("convergence_threshold", 0.001f, this)
    , p_labelCompatibilites("label_compatibilites", std::string(), this)
    , p_negativeLabelScore("negative_label_score", -1.0f, this)
    , p_positiveLabelScore("positive_label_score", 1.0f, this)
{
    p_adaptiveness.setFiniteOnly();
    p_smoothWeight.setFiniteOnly();
    p_appearanceSigma.setFiniteOnly();
    p_smoothnessSigma.setFiniteOnly();
    p_convergenceThreshold.setFiniteOnly();
    setComputingDevice(ComputingDevice::ForceCPU);

    // Written as "{}" does: floats in their shortest form. A NaN fails the float checks.
    if (adaptiveness >= 0.f && adaptiveness <= 1.f)
        p_adaptiveness.setValue(adaptiveness);
    else
        warnOperationUnexpectedBehaviour(
            fmt::format("Adaptiveness should be between 0 and 1 (got {}). Using default value of {}", adaptiveness,
                        p_adaptiveness.value()));
    if (smoothWeight >= 0.f)
        p_smoothWeight.setValue(smoothWeight);
    else
        warnOperationUnexpectedBehaviour(
            fmt::format("SmoothWeight should be greater than 0 (got {}). Using default value of {}", smoothWeight,
                        p_smoothWeight.value()));
    if (radius >= 1)
        p_radius.setValue(radius);
    else
        warnOperationUnexpectedBehaviour(fmt::format("Radius should be >= 1 (got {}). Using default value of {}",
                                                     radius, p_radius.value()));
    // Zero and even numbers pass. A 3 fails the remainder test and -2 the sign test; both leave
    // the default of 2 in place and give a warning.
    if (downsampling >= 0 && downsampling % 2 == 0)
        p_downsampling.setValue(downsampling);
    else
        warnOperationUnexpectedBehaviour(
            fmt::format("Downsampling should be a non-negative multiple of 2 (got {}). Using default value of {}",
                        downsampling, p_downsampling.value()));
}

ConvolutionalCRFOperation::~ConvolutionalCRFOperation() = default;

std::shared_ptr<SharedImageSet> ConvolutionalCRFOperation::processImages(std::shared_ptr<SharedImageSet> images) const
{
    if (inputIsEmptyOrNull(images.get()))
        return images;
    requireCpu("Was forced to run on GPU but is not implemented for that yet.");

    // The component has to be put on the label set by an earlier step; there is no fallback to
    // another image of the item.
    const auto* component = images->components().get<ReferenceImageDataComponent>();
    if (!component)
        throwOperationError("No ReferenceImageDataComponent found");
    // A borrowed pointer: the component is reached through the label set, which this function's
    // own shared pointer keeps alive during the run.
    const SharedImageSet* reference = component->image();
    if (!reference)
        throwOperationError("No valid reference in ReferenceImageDataComponent");

    // The algorithm reads the reference only.
    std::unique_ptr<Algorithm> algorithm =
        FactoryRegistry::get().instantiateAlgorithm("Seg.ConvolutionalCRF",
                                                    DataList{images.get(), const_cast<SharedImageSet*>(reference)});
    if (!algorithm)
        throwOperationError("Could not create Convolutional CRF algorithm. SEG plugin is needed for Convolutional CRF");

    // The keys are the algorithm's names, in camel case where the operation's parameters use
    // underscores, so both spellings must be kept in step. Float parameters are widened to double,
    // which keeps their float rounding: 0.15f arrives as about 0.150000006.
    Properties settings;
    settings.setParam("adaptiveness", static_cast<double>(p_adaptiveness.value()));
    settings.setParam("downsampling", p_downsampling.value());
    settings.setParam("radius", p_radius.value());
    settings.setParam("smoothWeight", static_cast<double>(p_smoothWeight.value()));
    settings.setParam("appearanceSigma", static_cast<double>(p_appearanceSigma.value()));
    settings.setParam("smoothnessSigma", static_cast<double>(p_smoothnessSigma.value()));
    settings.setParam("maxNumIter", p_maxNumIter.value());
    settings.setParam("convergenceThreshold", static_cast<double>(p_convergenceThreshold.value()));
    settings.setParam("labelCompatibilites", p_labelCompatibilites.value());
    settings.setParam("negativeLabelScore", static_cast<double>(p_negativeLabelScore.value()));
    settings.setParam("positiveLabelScore", static_cast<double>(p_positiveLabelScore.value()));
    algorithm->configure(settings);

    // Must follow the configuration, since the run works with the settings made above. Success is
    // read from the status afterwards.
    algorithm->compute();
    if (algorithm->status() != Algorithm::Success)
        throwOperationError("Convolutional CRF algorithm failed");
    OwningDataList output = algorithm->takeOutput();
    // Takes the first image out of the owning list and passes its ownership to the shared pointer;
    // whatever else the list owns goes away with it at the end of the function.
    return std::shared_ptr<SharedImageSet>(output.extractFirstImage());
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(ConvolutionalCRFOperation);
