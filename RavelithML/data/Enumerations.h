#pragma once

#include <RavelithML/data/ParamException.h>

#include <string>
#include <vector>

namespace Ravelith::ML {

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

constexpr Phase operator|(Phase a, Phase b)
{
    return static_cast<Phase>(static_cast<int>(a) | static_cast<int>(b));
}
constexpr Phase operator&(Phase a, Phase b)
{
    return static_cast<Phase>(static_cast<int>(a) & static_cast<int>(b));
}
constexpr Phase& operator|=(Phase& a, Phase b)
{
    return a = a | b;
}
constexpr Phase& operator&=(Phase& a, Phase b)
{
    return a = a & b;
}
/// Whether the two sets share a phase.
constexpr bool phasesOverlap(Phase a, Phase b)
{
    return (static_cast<int>(a) & static_cast<int>(b)) != 0;
}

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
} // namespace detail

} // namespace Ravelith::ML
