#pragma once

#include <Eigen/Core>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace Ravelith {
class Properties;
class SharedImageSet;
class ImageDescriptorWorld;
} // namespace Ravelith

namespace Ravelith::ML {

class DataItem;

/// Raised by the readers that reject a word; the message is the bare text.
class ParamException : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// Where image arithmetic runs.
enum class ComputingDevice : int
{
    ForceCPU = 0,
    GPUIfGlImage = 1,
    GPUIfOpenGl = 2,
    ForceGPU = 3,
};

enum class ModelType : int
{
    RandomForest = 0,
    NeuralNetwork = 1,
};

enum class PredictionOutput : int
{
    Unknown = -1,
    Vector = 0,
    Image = 1,
    Keypoints = 2,
    BoundingBoxes = 3,
    Tensor = 4,
};

/// The kind of a data element; Any stands for every kind where a type selects elements.
enum class ElementType : int
{
    Image = 0,
    BoundingBox = 1,
    Keypoint = 2,
    Vector = 3,
    Tensor = 4,
    Any = 5,
};

enum class PredictionType : int
{
    Unknown = -1,
    Classification = 0,
    Regression = 1,
    ObjectDetection = 2,
};

enum class InterleaveMode : int
{
    Alternate = 0,
    Proportional = 1,
    Unknown = 2,
};

enum class ResetCriterion : int
{
    Fixed = 0,
    Smallest = 1,
    Largest = 2,
    Unknown = 3,
};

/// How data items are compressed when serialised, saved or cached.
enum class DataItemCompressionMode : int
{
    None = 0,
    All = 1,
    LabelsOnly = 2,
};

enum class ParamUnit : int
{
    MM = 0,
    Fraction = 1,
    Voxel = 2,
};

/// A bit set of phases; 0 is no phase.
enum class Phase : int
{
    Training = 1,
    Validation = 2,
    Inference = 4,
    Always = 7,
};

constexpr Phase operator|(Phase a, Phase b) { return static_cast<Phase>(static_cast<int>(a) | static_cast<int>(b)); }
constexpr Phase operator&(Phase a, Phase b) { return static_cast<Phase>(static_cast<int>(a) & static_cast<int>(b)); }
constexpr Phase& operator|=(Phase& a, Phase b) { return a = a | b; }
constexpr Phase& operator&=(Phase& a, Phase b) { return a = a & b; }
/// Whether the two sets share a phase.
constexpr bool phasesOverlap(Phase a, Phase b) { return (static_cast<int>(a) & static_cast<int>(b)) != 0; }

// --- value to text ------------------------------------------------------------------------------------------
std::string deviceToString(ComputingDevice device);
std::string modelTypeToString(ModelType type);
std::string predictionOutputToString(PredictionOutput output);
std::string elementTypeToString(ElementType type);
std::string predictionTypeToString(PredictionType type);
std::string interleaveModeToString(InterleaveMode mode);
std::string resetCriterionToString(ResetCriterion criterion);
/// "None" with a warning for a value that has no text.
std::string dataItemCompressionModeToString(DataItemCompressionMode mode);
std::string paramUnitToString(ParamUnit unit);
/// "Always" when all three bits are set, else the names of the set bits separated by a blank.
std::string phaseToString(Phase phase);

// --- text to value ------------------------------------------------------------------------------------------
// Every reader lower-cases the whole text and compares it with its words exactly (nothing is trimmed).

/// A text beginning with a decimal number (after white space) gives that number as it is; a number outside the
/// int range and an unknown word raise ParamException.
ComputingDevice stringToDevice(const std::string& text);
ModelType stringToModelType(const std::string& text);
PredictionOutput stringToPredictionOutput(const std::string& text);
ElementType stringToElementType(const std::string& text);
PredictionType stringToPredictionType(const std::string& text);
/// Unknown (with a warning) for a word that is not accepted.
InterleaveMode stringToInterleaveMode(const std::string& text);
/// Unknown (with a warning) for a word that is not accepted.
ResetCriterion stringToResetCriterion(const std::string& text);
/// None (with a warning) for a word that is not accepted.
DataItemCompressionMode stringToDataItemCompressionMode(const std::string& text);
/// Raises std::runtime_error for a word that is not accepted.
ParamUnit stringToParamUnit(const std::string& text);
/// One or more phase words separated by blanks, optionally in double quotes.
Phase stringToPhase(const std::string& text);

namespace detail {
Phase singleStringToPhase(const std::string& word);
/// The bitwise or of every word's phase; an empty list gives 0.
Phase multiStringToPhase(const std::vector<std::string>& words);

/// Reads the parameter as three integers, two integers (third taken from fallback) or one integer (repeated).
bool readVec3iOrVec2iOrScalar(const Properties& properties, const std::string& name, Eigen::Vector3i& out,
                              const Eigen::Vector3i& fallback);
/// As readVec3iOrVec2iOrScalar, for doubles.
bool readVec3OrVec2OrScalar(const Properties& properties, const std::string& name, Eigen::Vector3d& out,
                            const Eigen::Vector3d& fallback);
} // namespace detail

// --- image sets -----------------------------------------------------------------------------------------------

/// Whether image arithmetic on the set should run on the GPU. A fallback to the CPU caused by an image of the set
/// is explained once through report (skipped when report is empty).
bool shouldRunOnGPU(ComputingDevice device, const SharedImageSet* images, bool allowChannelBatchOnGPU,
                    const std::function<void(std::string&&)>& report);

/// Target tagging of an image set, the twins of DataElement::isTarget, tagAsTarget and untagAsTarget.
bool isTarget(const SharedImageSet& images);
void tagAsTarget(SharedImageSet& images);
void untagAsTarget(SharedImageSet& images);

/// Whether the set's modality is the label-map modality.
bool isSemanticSegmentationMap(const SharedImageSet& images);

/// The values of every image, in memory order; throws std::runtime_error for an image that is not float.
std::vector<std::vector<float>> convertSharedImageSetToVectors(const SharedImageSet& images);

/// The world descriptor of every image, in order.
std::vector<ImageDescriptorWorld> allImageDescriptorWorlds(const SharedImageSet& images);

/// The image set that a model's outputs on this item relate back to; null when there is none.
const SharedImageSet* maybeGetReferenceImage(const DataItem& item);

/// Resolves a model or configuration path: resources and absolute paths stay, a file next to the configuration
/// file or in the default folder for ML models is made absolute, anything else is returned unchanged.
std::string modelPathToAbsoluteIfNotResource(const std::string& path, const std::string& configPath);

// --- data lists -----------------------------------------------------------------------------------------------

/// Reads a tab-separated data list with a '#' header line into columns. Relative values of the path columns are
/// prefixed with the list's absolute folder. An empty map (with an error logged) when the file cannot be read.
std::map<std::string, std::vector<std::string>> readDataList(std::string path, std::vector<std::string> pathColumns);

} // namespace Ravelith::ML
