#include <RavelithML/factory/Families.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/factory/OperationBuilder.h>

// The header of every member class that has its row filled in below.
#include <RavelithML/operations/activations/SigmoidOperation.h>
#include <RavelithML/operations/activations/TanhOperation.h>
#include <RavelithML/operations/activations/ThresholdOperation.h>
#include <RavelithML/operations/cropping/CropOperation.h>
#include <RavelithML/operations/cropping/CutOutOperation.h>
#include <RavelithML/operations/cropping/DeformationOperation.h>
#include <RavelithML/operations/cropping/DiffeomorphismOperation.h>
#include <RavelithML/operations/cropping/EnsureOneToOneMatrixMappingOperation.h>
#include <RavelithML/operations/cropping/InvertDiffeomorphismOperation.h>
#include <RavelithML/operations/foreground_guided_upsampling/ForegroundGuidedLabelUpsamplingOperation.h>
#include <RavelithML/operations/intensity/GammaCorrectionOperation.h>
#include <RavelithML/operations/intensity/HighPassOperation.h>
#include <RavelithML/operations/intensity/ImageMathOperation.h>
#include <RavelithML/operations/intensity/InvertOperation.h>
#include <RavelithML/operations/intensity/LinearIntensityMappingOperation.h>
#include <RavelithML/operations/intensity/MakeFloatOperation.h>
#include <RavelithML/operations/labelmaps/CheckDataOperation.h>
#include <RavelithML/operations/labelmaps/ConvolutionalCRFOperation.h>
#include <RavelithML/operations/labelmaps/CopyOperation.h>
#include <RavelithML/operations/labelmaps/EnsureExplicitMaskOperation.h>
#include <RavelithML/operations/labelmaps/ExtractSubsetOperation.h>
#include <RavelithML/operations/labelmaps/FillLabelMapHolesOperation.h>
#include <RavelithML/operations/labelmaps/ImageMattingOperation.h>
#include <RavelithML/operations/labelmaps/InverseOperation.h>
#include <RavelithML/operations/labelmaps/KeepLargestComponentOperation.h>
#include <RavelithML/operations/noise/AddRandomNoiseOperation.h>
#include <RavelithML/operations/noise/AdjustShiftScaleOperation.h>
#include <RavelithML/operations/noise/ClipOperation.h>
#include <RavelithML/operations/normalization/NormalizeMADOperation.h>
#include <RavelithML/operations/normalization/NormalizeNormalOperation.h>
#include <RavelithML/operations/normalization/NormalizePercentileOperation.h>
#include <RavelithML/operations/normalization/NormalizeUniformOperation.h>
#include <RavelithML/operations/orientation/ApplyTopDownFlagOperation.h>
#include <RavelithML/operations/orientation/ApproximateToHigherResolutionOperation.h>
#include <RavelithML/operations/orientation/AxisFlipOperation.h>
#include <RavelithML/operations/orientation/AxisRotationOperation.h>
#include <RavelithML/operations/orientation/BakeDeformationOperation.h>
#include <RavelithML/operations/orientation/BakeTransformationOperation.h>
#include <RavelithML/operations/orientation/ConvertSlicesToVolumeOperation.h>
#include <RavelithML/operations/orientation/ConvertVolumeToSlicesOperation.h>
#include <RavelithML/operations/orientation/RectifyRotationOperation.h>
#include <RavelithML/operations/orientation/ResampleDimsOperation.h>
#include <RavelithML/operations/orientation/ResampleKeepingAspectRatioOperation.h>
#include <RavelithML/operations/orientation/ResampleOperation.h>
#include <RavelithML/operations/orientation/ResampleToInputOperation.h>
#include <RavelithML/operations/orientation/ResolutionReductionOperation.h>
#include <RavelithML/operations/orientation/RotationOperation.h>
#include <RavelithML/operations/orientation/ScalingOperation.h>
#include <RavelithML/operations/orientation/SetMatrixToIdentityOperation.h>
#include <RavelithML/operations/orientation/SetSpacingOperation.h>
#include <RavelithML/operations/orientation/SmoothOperation.h>
#include <RavelithML/operations/orientation/StandardizeImageAxesOperation.h>
#include <RavelithML/operations/orientation/UndoPaddingOperation.h>
#include <RavelithML/operations/padding/PadDimsOperation.h>
#include <RavelithML/operations/padding/PadDimsToNextMultipleOperation.h>
#include <RavelithML/operations/padding/PadOperation.h>
#include <RavelithML/operations/padding/PolyCropOperation.h>
#include <RavelithML/patches/CenterROISampler.h>
#include <RavelithML/patches/DefaultROISampler.h>
#include <RavelithML/patches/LabelROISampler.h>
#include <RavelithML/patches/OrientedROISampler.h>
#include <RavelithML/patches/RandomROISampler.h>
#include <RavelithML/patches/RecombinePatchesOperation.h>
#include <RavelithML/patches/SplitIntoPatchesOperation.h>
#include <RavelithML/patches/SplitROISampler.h>

namespace Ravelith::ML {

namespace {

/// Registers X in "CppOperationFactory" with its builder makeUniqueOperation<X>.
template <typename X>
void addOperation(const std::string& name)
{
    getCppOperationFactory()->template registerType<X>(name, &makeUniqueOperation<X>);
}

// The operations under their class names without "Operation", then the samplers under their full class names,
// in registration order. A member's row gets its class once the class exists, for example
//     {"Clip", &addOperation<ClipOperation>},
const FamilyRow kOperationFamily[] = {
    {"AddCenterBox", nullptr},                  // AddCenterBoxOperation
    {"AddPixelwisePredictionChannel", nullptr}, // AddPixelwisePredictionChannelOperation
    {"AddPositionChannel", nullptr},            // AddPositionChannelOperation
    {"AddRandomNoise", &addOperation<AddRandomNoiseOperation>},
    {"AddDegradedLabelAsChannel", nullptr}, // AddDegradedLabelAsChannelOperation
    {"AdjustShiftScale", &addOperation<AdjustShiftScaleOperation>},
    {"ApplyTopDownFlag", &addOperation<ApplyTopDownFlagOperation>},
    {"ApproximateToHigherResolution", &addOperation<ApproximateToHigherResolutionOperation>},
    {"ArgMax", nullptr}, // ArgMaxOperation
    {"AxisFlip", &addOperation<AxisFlipOperation>},
    {"AxisRotation", &addOperation<AxisRotationOperation>},
    {"BakeDeformation", &addOperation<BakeDeformationOperation>},
    {"BakePhotometricInterpretation", nullptr}, // BakePhotometricInterpretationOperation
    {"BakeTransformation", &addOperation<BakeTransformationOperation>},
    {"BlobsFromKeypoints", nullptr}, // BlobsFromKeypointsOperation
    {"ChannelDropout", nullptr},     // ChannelDropoutOperation
    {"CheckData", &addOperation<CheckDataOperation>},
    {"Clip", &addOperation<ClipOperation>},
    {"ConcatenateNeighboringFramesToChannels", nullptr}, // ConcatenateNeighboringFramesToChannelsOperation
    {"ConvertSlicesToVolume", &addOperation<ConvertSlicesToVolumeOperation>},
    {"ConvertToGray", nullptr}, // ConvertToGrayOperation
    {"ConvertVolumeToSlices", &addOperation<ConvertVolumeToSlicesOperation>},
    {"ConvolutionalCRF", &addOperation<ConvolutionalCRFOperation>},
    {"Copy", &addOperation<CopyOperation>},
    {"Crop", &addOperation<CropOperation>},
    {"CropAroundLabelMap", nullptr}, // CropAroundLabelMapOperation
    {"CutOut", &addOperation<CutOutOperation>},
    {"Diffeomorphism", &addOperation<DiffeomorphismOperation>},
    {"Deformation", &addOperation<DeformationOperation>},
    {"EnsureExplicitMask", &addOperation<EnsureExplicitMaskOperation>},
    {"EnsureOneToOneMatrixMapping", &addOperation<EnsureOneToOneMatrixMappingOperation>},
    {"ExtractRandomSubset", nullptr}, // ExtractRandomSubsetOperation
    {"ExtractSubset", &addOperation<ExtractSubsetOperation>},
    {"FillLabelMapHoles", &addOperation<FillLabelMapHolesOperation>},
    {"ForegroundGuidedLabelUpsampling", &addOperation<ForegroundGuidedLabelUpsamplingOperation>},
    {"GammaCorrection", &addOperation<GammaCorrectionOperation>},
    {"GenerateRandomKeypoints", nullptr}, // GenerateRandomKeypointsOperation
    {"HighPass", &addOperation<HighPassOperation>},
    {"ImageMath", &addOperation<ImageMathOperation>},
    {"ImageMatting", &addOperation<ImageMattingOperation>},
    {"Inverse", &addOperation<InverseOperation>},
    {"Invert", &addOperation<InvertOperation>},
    {"InvertDiffeomorphism", &addOperation<InvertDiffeomorphismOperation>},
    {"KeepLargestComponent", &addOperation<KeepLargestComponentOperation>},
    {"KeypointsFromBlobs", nullptr}, // KeypointsFromBlobsOperation
    {"LinearIntensityMapping", &addOperation<LinearIntensityMappingOperation>},
    {"MRIBiasFieldCorrection", nullptr}, // MRIBiasFieldCorrectionOperation
    {"MRIBiasFieldGeneration", nullptr}, // MRIBiasFieldGenerationOperation
    {"MakeFloat", &addOperation<MakeFloatOperation>},
    {"MarkAsTarget", nullptr},        // MarkAsTargetOperation
    {"MergeAsChannels", nullptr},     // MergeAsChannelsOperation
    {"MorphologicalFilter", nullptr}, // MorphologicalFilterOperation
    {"NormalizeMAD", &addOperation<NormalizeMADOperation>},
    {"NormalizeNormal", &addOperation<NormalizeNormalOperation>},
    {"NormalizePercentile", &addOperation<NormalizePercentileOperation>},
    {"NormalizeUniform", &addOperation<NormalizeUniformOperation>},
    {"OneHot", nullptr}, // OneHotOperation
    {"Pad", &addOperation<PadOperation>},
    {"PadDims", &addOperation<PadDimsOperation>},
    {"PadDimsToNextMultiple", &addOperation<PadDimsToNextMultipleOperation>},
    {"PolyCrop", &addOperation<PolyCropOperation>},
    {"RandomAddDegradedLabelAsChannel", nullptr}, // RandomAddDegradedLabelAsChannelOperation
    {"RandomAddRandomNoise", nullptr},            // RandomAddRandomNoiseOperation
    {"RandomChannelDropout", nullptr},            // RandomChannelDropoutOperation
    {"RandomAxisFlip", nullptr},                  // RandomAxisFlipOperation
    {"RandomAxisRotation", nullptr},              // RandomAxisRotationOperation
    {"RandomChoice", nullptr},                    // RandomChoiceOperation
    {"RandomCrop", nullptr},                      // RandomCropOperation
    {"RandomCropAroundLabelMap", nullptr},        // RandomCropAroundLabelMapOperation
    {"RandomCutOut", nullptr},                    // RandomCutOutOperation
    {"RandomDeformation", nullptr},               // RandomDeformationOperation
    {"RandomDiffeomorphism", nullptr},            // RandomDiffeomorphismOperation
    {"RandomGammaCorrection", nullptr},           // RandomGammaCorrectionOperation
    {"RandomImageFromLabel", nullptr},            // RandomImageFromLabelOperation
    {"RandomInvert", nullptr},                    // RandomInvertOperation
    {"RandomKeypointJitter", nullptr},            // RandomKeypointJitterOperation
    {"RandomLinearIntensityMapping", nullptr},    // RandomLinearIntensityMappingOperation
    {"RandomMRIBiasFieldGeneration", nullptr},    // RandomMRIBiasFieldGenerationOperation
    {"RandomPolyCrop", nullptr},                  // RandomPolyCropOperation
    {"RandomResolutionReduction", nullptr},       // RandomResolutionReductionOperation
    {"RandomRotation", nullptr},                  // RandomRotationOperation
    {"RandomScaling", nullptr},                   // RandomScalingOperation
    {"RandomSmooth", nullptr},                    // RandomSmoothOperation
    {"RandomTemplateInpainting", nullptr},        // RandomTemplateInpaintingOperation
    {"RecombinePatches", &addOperation<RecombinePatchesOperation>},
    {"RectifyRotation", &addOperation<RectifyRotationOperation>},
    {"Remove", nullptr},              // RemoveOperation
    {"RemoveMask", nullptr},          // RemoveMaskOperation
    {"Rename", nullptr},              // RenameOperation
    {"ReplaceLabelsValues", nullptr}, // ReplaceLabelsValuesOperation
    {"Resample", &addOperation<ResampleOperation>},
    {"ResampleDims", &addOperation<ResampleDimsOperation>},
    {"ResampleKeepingAspectRatio", &addOperation<ResampleKeepingAspectRatioOperation>},
    {"ResampleToInput", &addOperation<ResampleToInputOperation>},
    {"ResolutionReduction", &addOperation<ResolutionReductionOperation>},
    {"Rotation", &addOperation<RotationOperation>},
    {"RunModel", nullptr}, // RunModelOperation
    {"Scaling", &addOperation<ScalingOperation>},
    {"SelectChannels", nullptr},   // SelectChannelsOperation
    {"Sequence", nullptr},         // SequenceOperation
    {"SetModality", nullptr},      // SetModalityOperation
    {"SetLabelModality", nullptr}, // SetLabelModalityOperation
    {"SetMatrixToIdentity", &addOperation<SetMatrixToIdentityOperation>},
    {"SetSpacing", &addOperation<SetSpacingOperation>},
    {"Sigmoid", &addOperation<SigmoidOperation>},
    {"Smooth", &addOperation<SmoothOperation>},
    {"Softmax", nullptr}, // SoftmaxOperation
    {"SplitIntoPatches", &addOperation<SplitIntoPatchesOperation>},
    {"StandardizeImageAxes", &addOperation<StandardizeImageAxesOperation>},
    {"SwapImageAndLabels", nullptr}, // SwapImageAndLabelsOperation
    {"Sync", nullptr},               // SyncOperation
    {"Tanh", &addOperation<TanhOperation>},
    {"TemplateInpainting", nullptr}, // TemplateInpaintingOperation
    {"Threshold", &addOperation<ThresholdOperation>},
    {"UndoPadding", &addOperation<UndoPaddingOperation>},
    {"UnmarkAsTarget", nullptr}, // UnmarkAsTargetOperation
    // Region-of-interest samplers, after every operation.
    {"DefaultROISampler", &addOperation<DefaultROISampler>},
    {"RandomROISampler", &addOperation<RandomROISampler>},
    {"CenterROISampler", &addOperation<CenterROISampler>},
    {"SplitROISampler", &addOperation<SplitROISampler>},
    {"LabelROISampler", &addOperation<LabelROISampler>},
    {"OrientedROISampler", &addOperation<OrientedROISampler>},
};

} // namespace

std::span<const FamilyRow> operationFamily()
{
    return kOperationFamily;
}

} // namespace Ravelith::ML
