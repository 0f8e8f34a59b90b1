#pragma once

#include <RavelithML/data/BoundingBoxSet.h>

#include <Ravelith/Algorithm/Algorithm.h>
#include <Ravelith/Algorithm/SequentialImageProcessor.h>
#include <Ravelith/Core/Parameter.h>
#include <Ravelith/Data/DataList.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Ravelith {
class SharedImage;
class SharedImageSet;
} // namespace Ravelith

namespace Ravelith::ML {

class DataItem;
class OperationsSequence;

/// Runs an operation sequence, written as YAML text ("yamlText") or read from one section ("section") of a YAML
/// file ("configPath"), on the data the user selected: the selected image sets, point clouds and the boxes given
/// with setBoundingBoxes become one data item (or a single selected data item is taken as it is), the sequence
/// runs with all phases, and takeOutput hands the results back as image sets and point clouds. In the host's
/// sequential mode it processes one image at a time instead (processImage) and compute refuses.
///
/// The sequence is built once and reused until one of the three parameters changes. Refusals and failures are
/// logged under "ML.OperationsSequenceAlgorithm" and leave the status 1 (7 in sequential mode); nothing is thrown.
class OperationsSequenceAlgorithm : public Algorithm, public SequentialImageProcessor
{
public:
    /// The status compute leaves in sequential mode.
    static constexpr int SequentialModeStatus = 7;

    explicit OperationsSequenceAlgorithm(const DataList& data);
    ~OperationsSequenceAlgorithm() override;

    /// True for an empty list, for a list that is exactly one data item, and for a list without data items that
    /// holds an image set or a point cloud; then, given a target, creates an algorithm over the list that the
    /// caller owns.
    static bool createCompatible(const DataList& data, Algorithm** created);

    /// Reads the parameters and the flags of the group "Input Data" (a flag that does not read as a boolean is
    /// false); null changes nothing.
    bool configure(const Properties* properties) override;
    using Configurable::configure;
    /// Writes the parameters and, when there is input, the group "Input Data" with one flag per input name.
    void configuration(Properties* properties) const override;
    using Configurable::configuration;
    /// Forgets the "Input Data" flags and resets the parameters.
    void configureDefaults() override;

    /// Replaces the input and the "Input Data" flags (taken from the image sets' label-map state).
    void setInputData(const DataList& data);
    /// Replaces the input by those of the two sets that are not null.
    void setInputImages(SharedImageSet* first, SharedImageSet* second);
    std::vector<SharedImageSet*> inputImages() const;
    /// Boxes added as "boundingboxes" to the item of every following run assembled from host data, when the first
    /// channel of their first frame holds a box.
    void setBoundingBoxes(std::unique_ptr<BoundingBoxSet> boxes);

    void compute() override;
    /// The results of the last successful run: its image and vector elements as image sets and the first channel
    /// of the first frame of its keypoint elements as point clouds, named "Output " and the element name (a
    /// single selected data item comes back whole, once).
    OwningDataList takeOutput() override;
    /// The boxes of the last successful run's result, when it held any.
    std::optional<BoundingBoxSet> outputBoundingBoxes() const;

    /// Whether a usable sequence is cached, building it when none is; the caller holds the sequence lock.
    bool ensureOperationsSequence() const;

    /// The operations of a sequence text as "yamlText" gives them, one group each in an unnamed tree: the text's
    /// top-level groups, or the one group of a text that holds a single one (with its keys or without any,
    /// "Threshold: {}"); none for an empty text. Top-level keys given one value stay, for the reader of the list to
    /// refuse. Null when the text does not parse (logged).
    static std::unique_ptr<Properties> textEntries(const std::string& text);
    /// The sections of a YAML file: its top-level groups whose name contains "processing" in any letter case,
    /// then "operation_sequence" when the file holds a training-data configuration with a preprocessing sequence.
    static std::vector<std::string> getSections(const std::string& path);
    /// The YAML text of one section of a file without the line that names the section; "" when there is none.
    static std::string processingText(const std::string& path, const std::string& section);

    /// Runs the sequence on one image and returns the first image of the result with the caller's components.
    std::pair<std::shared_ptr<SharedImage>, DataComponentList>
    processImage(const SharedImage& image, const DataComponentList& components) const override;

    Parameter<std::string> p_configPath{"configPath", "", "", this};
    Parameter<std::string> p_section{"section", "preprocessing", "preprocessing", this};
    Parameter<std::string> p_yamlText{"yamlText", "", "", this};

private:
    /// The working item of a run: a clone of a single selected data item, or the selection packed into one.
    DataItem assembleItem(bool doesNotModifyInput) const;
    void discardSequence();

    DataList m_input;
    std::unique_ptr<BoundingBoxSet> m_inputBoxes;
    mutable std::unique_ptr<OperationsSequence> m_sequence;
    mutable std::mutex m_sequenceMutex;
    std::map<std::string, bool> m_labelMap;
    std::unique_ptr<DataItem> m_outputItem;
    std::unique_ptr<BoundingBoxSet> m_outputBoxes;
};

} // namespace Ravelith::ML
