/*
 * Converts the library's enumerations to text and back through one constant table each, which the
 * generic writeEnum and readEnum walk in both directions. The table also decides what a rejected
 * word leads to: an exception, or a warning and a fallback value. Most public functions merely
 * pick their table; compression modes add a warning when written, and phases are bit sets, so they
 * are joined from and split into several words. The texts of the entries, once lower-cased, are
 * among their own accepted words, except for the entries that have no words.
 */
#include <RavelithML/data/Enumerations.h>

#include <RavelithML/data/EnumTable.h>
#include <RavelithML/data/ParamException.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/String.h>

namespace Ravelith::ML {

namespace {

using detail::EnumEntry;
using detail::EnumTable;
using detail::UnknownWord;

// One table per enumeration: every value with its text and the lower-case words that read as it, then how the
// enumeration is named and listed when a word is rejected.

constexpr EnumEntry<ComputingDevice> deviceEntries[] = {
    {ComputingDevice::ForceCPU, "ForceCPU", {"force_cpu", "forcecpu"}},
    {ComputingDevice::GPUIfGlImage, "GPUIfGlImage", {"gpu_if_glimage", "gpuifglimage"}},
    {ComputingDevice::GPUIfOpenGl, "GPUIfOpenGl", {"gpu_if_opengl", "gpuifopengl"}},
    {ComputingDevice::ForceGPU, "ForceGPU", {"force_gpu", "forcegpu"}},
};
// Feeds the rejection message alone; matching uses the words in the entries. A new spelling
// therefore has to be added to the entries to be accepted and here to be advertised.
constexpr std::string_view deviceWords[] = {"gpu_if_opengl", "gpu_if_glimage", "force_gpu", "force_cpu"};
// With readsNumbers set, a leading number wins over the words and is cast without a look at the
// entries: "3abc" reads as the value 3, while "3000000000" lies outside the int range and raises
// ParamException.
constexpr EnumTable<ComputingDevice> devices{.kind = "computing device",
                                             .entries = deviceEntries,
                                             .unknownText = "",
                                             .supported = deviceWords,
                                             .readsNumbers = true};

constexpr EnumEntry<ModelType> modelTypeEntries[] = {
    {ModelType::RandomForest, "RandomForest", {"randomforest"}},
    {ModelType::NeuralNetwork, "NeuralNetwork", {"neuralnetwork"}},
};
// Mixed case is fine in this list, because readEnum lower-cases the input before comparing; the
// words in the entries must be lower case or they could never match.
constexpr std::string_view modelTypeWords[] = {"RandomForest", "NeuralNetwork"};
// No reaction is named, so the default Raise applies and a rejected word throws ParamException.
// The text "unknown" for a value without an entry has no matching word either, so it can be
// written but not read back.
constexpr EnumTable<ModelType> modelTypes{.kind = "model type",
                                          .entries = modelTypeEntries,
                                          .unknownText = "unknown",
                                          .supported = modelTypeWords};

constexpr EnumEntry<PredictionOutput> predictionOutputEntries[] = {
    {PredictionOutput::Unknown, "Unknown", {"unknown"}},
    {PredictionOutput::Vector, "Vector", {"vector"}},
    {PredictionOutput::Image, "Image", {"image"}},
    {PredictionOutput::Keypoints, "Keypoints", {"keypoints"}},
    {PredictionOutput::BoundingBoxes, "BoundingBoxes", {"boundingboxes"}},
    {PredictionOutput::Tensor, "Tensor", {"tensor"}},
};
constexpr std::string_view predictionOutputWords[] = {"Unknown",   "Vector",        "Image",
                                                      "Keypoints", "BoundingBoxes", "Tensor"};
// Here "Unknown" is a regular value with its own word, so reading it succeeds, while an unlisted
// word still throws. A value without an entry is written the same way and comes back as
// PredictionOutput::Unknown.
constexpr EnumTable<PredictionOutput> predictionOutputs{.kind = "prediction output",
                                                        .entries = predictionOutputEntries,
                                                        .unknownText = "Unknown",
                                                        .supported = predictionOutputWords};

constexpr EnumEntry<ElementType> elementTypeEntries[] = {
    {ElementType::Image, "Image", {"image"}},          {ElementType::BoundingBox, "BoundingBox", {"boundingbox"}},
    {ElementType::Keypoint, "Keypoint", {"keypoint"}}, {ElementType::Vector, "Vector", {"vector"}},
    {ElementType::Tensor, "Tensor", {"tensor"}},       {ElementType::Any, "Any", {"any"}},
};
constexpr std::string_view elementTypeWords[] = {"Vector", "Image", "Keypoint", "BoundingBox", "Tensor", "Any"};
// Unlike the prediction tables, this one has no entry for "Unknown": it is written for a value
// outside the table, and reading it throws ParamException.
constexpr EnumTable<ElementType> elementTypes{.kind = "element type",
                                              .entries = elementTypeEntries,
                                              .unknownText = "Unknown",
                                              .supported = elementTypeWords};

constexpr EnumEntry<PredictionType> predictionTypeEntries[] = {
    {PredictionType::Unknown, "Unknown", {"unknown"}},
    {PredictionType::Classification, "Classification", {"classification"}},
    {PredictionType::Regression, "Regression", {"regression"}},
    {PredictionType::ObjectDetection, "ObjectDetection", {"objectdetection"}},
};
constexpr std::string_view predictionTypeWords[] = {"Unknown", "Classification", "Regression", "ObjectDetection"};
constexpr EnumTable<PredictionType> predictionTypes{.kind = "prediction type",
                                                    .entries = predictionTypeEntries,
                                                    .unknownText = "Unknown",
                                                    .supported = predictionTypeWords};

// The Unknown entry gives the value a text but no words. Its empty places are skipped by readEnum,
// so an empty input isn't taken for Unknown by a match but goes through the rejection like other
// unlisted words.
constexpr EnumEntry<InterleaveMode> interleaveModeEntries[] = {
    {InterleaveMode::Alternate, "Alternate", {"alternate"}},
    {InterleaveMode::Proportional, "Proportional", {"proportional"}},
    {InterleaveMode::Unknown, "Unknown", {}},
};
constexpr std::string_view interleaveModeWords[] = {"Alternate", "Proportional"};
// A rejected word doesn't throw here: "random" logs a warning and reads as
// InterleaveMode::Unknown, so callers have to be ready for that value. The text "Unknown" takes
// the same route and gives the right value, with the warning.
constexpr EnumTable<InterleaveMode> interleaveModes{.kind = "interleave mode",
                                                    .entries = interleaveModeEntries,
                                                    .unknownText = "Unknown",
                                                    .supported = interleaveModeWords,
                                                    .onUnknownWord = UnknownWord::WarnAndFallBack,
                                                    .fallback = InterleaveMode::Unknown};

constexpr EnumEntry<ResetCriterion> resetCriterionEntries[] = {
    {ResetCriterion::Fixed, "Fixed", {"fixed"}},
    {ResetCriterion::Smallest, "Smallest", {"smallest"}},
    {ResetCriterion::Largest, "Largest", {"largest"}},
    {ResetCriterion::Unknown, "Unknown", {}},
};
constexpr std::string_view resetCriterionWords[] = {"Fixed", "Smallest", "Largest"};
// Same policy as for the interleave modes: a rejected word is logged and answered with
// ResetCriterion::Unknown, which the supported list leaves out because it is not a choice to
// offer.
constexpr EnumTable<ResetCriterion> resetCriteria{.kind = "reset criterion mode",
                                                  .entries = resetCriterionEntries,
                                                  .unknownText = "Unknown",
                                                  .supported = resetCriterionWords,
                                                  .onUnknownWord = UnknownWord::WarnAndFallBack,
                                                  .fallback = ResetCriterion::Unknown};

// The words "false" and "true" let an on/off setting be read as a mode: "True" becomes All and is
// written back as "All", not as "True".
constexpr EnumEntry<DataItemCompressionMode> compressionModeEntries[] = {
    {DataItemCompressionMode::None, "None", {"none", "false"}},
    {DataItemCompressionMode::All, "All", {"all", "true"}},
    {DataItemCompressionMode::LabelsOnly, "LabelsOnly", {"labelsonly"}},
};
constexpr std::string_view compressionModeWords[] = {"None", "LabelsOnly", "All"};
// The fallback and the unknown text both stand for None, so a rejected word or a value without an
// entry ends up as no compression in either direction.
constexpr EnumTable<DataItemCompressionMode> compressionModes{.kind = "cache compression mode",
                                                              .entries = compressionModeEntries,
                                                              .unknownText = "None",
                                                              .supported = compressionModeWords,
                                                              .onUnknownWord = UnknownWord::WarnAndFallBack,
                                                              .fallback = DataItemCompressionMode::None};

constexpr EnumEntry<ParamUnit> paramUnitEntries[] = {
    {ParamUnit::MM, "MM", {"mm"}},
    {ParamUnit::Fraction, "Fraction", {"fraction"}},
    {ParamUnit::Voxel, "Voxel", {"voxel"}},
};
constexpr std::string_view paramUnitWords[] = {"MM", "Fraction", "Voxel"};
// The one table that raises std::runtime_error instead of ParamException; a handler for
// ParamException alone doesn't catch a bad unit.
constexpr EnumTable<ParamUnit> paramUnits{.kind = "param unit",
                                          .entries = paramUnitEntries,
                                          .unknownText = "",
                                          .supported = paramUnitWords,
                                          .onUnknownWord = UnknownWord::RaiseRuntimeError};

/// The single phases in the order in which a set of them is written, then the set of all three.
constexpr EnumEntry<Phase> phaseEntries[] = {
    {Phase::Training, "Training", {"train", "training"}},
    {Phase::Validation, "Validation", {"validation"}},
    {Phase::Inference, "Inference", {"inference", "test"}},
    {Phase::Always, "Always", {"always"}},
};
// The shorter spellings "train" and "test" are accepted through the entries as well, though the
// message doesn't list them.
constexpr std::string_view phaseWords[] = {"training", "validation", "inference", "always"};
constexpr EnumTable<Phase> phases{.kind = "phase", .entries = phaseEntries, .unknownText = "", .supported = phaseWords};

} // namespace

// --- value to text ------------------------------------------------------------------------------------------

std::string deviceToString(ComputingDevice device)
{
    return detail::writeEnum(devices, device);
}
std::string modelTypeToString(ModelType type)
{
    return detail::writeEnum(modelTypes, type);
}
std::string predictionOutputToString(PredictionOutput output)
{
    return detail::writeEnum(predictionOutputs, output);
}
std::string elementTypeToString(ElementType type)
{
    return detail::writeEnum(elementTypes, type);
}
std::string predictionTypeToString(PredictionType type)
{
    return detail::writeEnum(predictionTypes, type);
}
std::string interleaveModeToString(InterleaveMode mode)
{
    return detail::writeEnum(interleaveModes, mode);
}
std::string resetCriterionToString(ResetCriterion criterion)
{
    return detail::writeEnum(resetCriteria, criterion);
}
std::string paramUnitToString(ParamUnit unit)
{
    return detail::writeEnum(paramUnits, unit);
}

std::string dataItemCompressionModeToString(DataItemCompressionMode mode)
{
    // The lookup is done separately because writeEnum would answer "None" for a value without an
    // entry without telling anyone. The warning carries the raw number, which the returned text no
    // longer shows.
    if (!detail::findEntry(compressionModes, mode))
        Log::write(Log::Warning, "", "Unknown data item compression mode value '{}', defaulting to 'None'",
                   static_cast<int>(mode));
    return detail::writeEnum(compressionModes, mode);
}

std::string phaseToString(Phase phase)
{
    // Compares under the mask of Always, so a set holding all three phases is written as the
    // single word "Always", even if other bits are set too.
    if ((static_cast<int>(phase) & static_cast<int>(Phase::Always)) == static_cast<int>(Phase::Always))
        return detail::writeEnum(phases, Phase::Always);
    std::string text;
    for (const auto& entry : phaseEntries)
    {
        // Always shares bits with each single phase, so without this skip a set of Training and
        // Validation would come out as "Training Validation Always" instead of "Training
        // Validation".
        if (entry.value == Phase::Always || !phasesOverlap(phase, entry.value))
            continue;
        if (!text.empty())
            text += ' ';
        text += entry.text;
    }
    return text;
}

// --- text to value ------------------------------------------------------------------------------------------

ComputingDevice stringToDevice(const std::string& text)
{
    return detail::readEnum(devices, text);
}
ModelType stringToModelType(const std::string& text)
{
    return detail::readEnum(modelTypes, text);
}
PredictionOutput stringToPredictionOutput(const std::string& text)
{
    return detail::readEnum(predictionOutputs, text);
}
ElementType stringToElementType(const std::string& text)
{
    return detail::readEnum(elementTypes, text);
}
PredictionType stringToPredictionType(const std::string& text)
{
    return detail::readEnum(predictionTypes, text);
}
InterleaveMode stringToInterleaveMode(const std::string& text)
{
    return detail::readEnum(interleaveModes, text);
}
ResetCriterion stringToResetCriterion(const std::string& text)
{
    return detail::readEnum(resetCriteria, text);
}
DataItemCompressionMode stringToDataItemCompressionMode(const std::string& text)
{
    return detail::readEnum(compressionModes, text);
}
ParamUnit stringToParamUnit(const std::string& text)
{
    return detail::readEnum(paramUnits, text);
}

// Accepts one or more phases separated by spaces, in either case and with or without double
// quotes: "Train" "Test" in quotes becomes train test and yields the set of Training and
// Inference. This also reads back the space-separated text that phaseToString writes for a set.
Phase stringToPhase(const std::string& text)
{
    std::string cleaned = String::toLowerCopy(text);
    // Tabs and line breaks are removed at the ends only. Between words the separator is a space,
    // so two phases joined by a tab stay one word, which is then rejected.
    cleaned = String::trimCopy(cleaned, " \t\f\v\r\n");
    cleaned = String::replaceAllCopy(cleaned, "\"", "");
    const std::vector<std::string> words = String::split(cleaned, " ");
    // The message quotes the text as it was passed in, not the cleaned copy, so the user can
    // recognise the setting.
    if (words.empty())
        throw ParamException("No phase found in '" + text + "'");
    if (words.size() == 1)
        return detail::singleStringToPhase(words.front());
    return detail::multiStringToPhase(words);
}

namespace detail {

// The phase table doesn't read numbers, so "1" is rejected like any unlisted word, with a
// ParamException. The word "always" yields all three phases at once.
Phase singleStringToPhase(const std::string& word)
{
    return readEnum(phases, word);
}

Phase multiStringToPhase(const std::vector<std::string>& words)
{
    // Starts from the empty set, which is also the answer for an empty list; stringToPhase rules
    // that case out beforehand.
    Phase result{0};
    // Order and repeats make no difference to the union, and "train validation test" equals
    // "always". A single unlisted word throws, so no partial set is returned.
    for (const auto& word : words)
        result |= singleStringToPhase(word);
    return result;
}

} // namespace detail

} // namespace Ravelith::ML
