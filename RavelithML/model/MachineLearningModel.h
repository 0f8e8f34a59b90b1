#pragma once

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/Enumerations.h>
#include <RavelithML/data/Status.h>

#include <Ravelith/Algorithm/Progress.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Ravelith {
class SharedImageSet;
class SplitImagesAlgorithm;
class Timer;
} // namespace Ravelith

namespace Ravelith::ML {

class Engine;
class ImageDescriptorDataComponent;
class ModelConfiguration;
class OperationsSequence;
class RecombinePatchesOperation;
class SplitIntoPatchesOperation;

/// Thrown by the model's constructor when the model cannot be set up.
class MLModelException : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// The runnable form of a model configuration file: the whole-item and per-patch processing sequences, the
/// patch split and recombine operations, the inference engine and the image-splitting algorithm of older
/// configurations. A model serves one caller at a time.
class MachineLearningModel
{
public:
    /// An empty model, to be set up with init().
    MachineLearningModel();
    /// Sets the model up from the configuration file; throws MLModelException when that fails.
    MachineLearningModel(const std::string& configPath, PredictionOutput output, bool delayEngineCreation);
    MachineLearningModel(const MachineLearningModel&) = delete;
    MachineLearningModel& operator=(const MachineLearningModel&) = delete;
    virtual ~MachineLearningModel();

    /// Reads the configuration, builds the sequences and patch operations, creates the engine (or, delayed,
    /// checks that its name is registered) and configures the image-splitting algorithm. Code 0 without a
    /// message on success, code 1 with the reason otherwise: the first step of the pre- or post-processing that
    /// cannot be made ends the set-up ("Could not create the pre-processing sequence: step 2 (SplitIntoPatches): "
    /// and the value it could not read), and an engine that cannot be created is named with the reason its creator
    /// gave. Every call starts from an empty model.
    Status init(std::string configPath, PredictionOutput output, bool delayEngineCreation);

    /// A set-up model, or null with the reason logged.
    static std::unique_ptr<MachineLearningModel> create(const std::string& configPath, PredictionOutput output);
    /// A set-up model (null on failure) with the status of its set-up; logs nothing itself.
    static std::pair<std::unique_ptr<MachineLearningModel>, Status> createWithStatus(const std::string& configPath,
                                                                                     PredictionOutput output);

    /// Creates the engine now, replacing any previous one; false (logged) when it cannot be created.
    bool createEngine();
    /// The engine's prediction for the item, creating the engine first when there is none; an empty item (logged)
    /// when there is no engine or the engine throws.
    DataItem runEngine(const DataItem& item);

    /// The empty output item: one container per output field that is not ignored, of the field's output kind; an
    /// item without containers for a model without a configuration (init() never called).
    DataItem setupOutputItemContainers() const;

    /// Runs the model on the item (pre-processed in place): pre-processing, the engine batch-wise, frame by
    /// frame or patch by patch, post-processing. The prediction item; an empty item (with the reason logged)
    /// on failure or cancellation, and for a model that init() has not set up (never called, or failed).
    DataItem predict(DataItem&& item);
    /// Predicts on a deep copy of the item.
    DataItem predict(const DataItem& item);
    /// Predicts on the set as the item's only field "Input" and returns a copy of the first output's image set;
    /// null on failure or when the first output holds no images.
    std::unique_ptr<SharedImageSet> predict(std::unique_ptr<SharedImageSet> images);
    /// Predicts on a deep copy of the set.
    std::unique_ptr<SharedImageSet> predict(const SharedImageSet& images);

    /// Runs the whole-item pre-processing on the item with every phase; a failing step is logged and leaves the
    /// item empty, as does a model that init() has not set up.
    void applyPreProcessing(DataItem& item) const;
    /// Whether image outputs are predicted piecewise: an Image output and a split operation, or a maximum
    /// sub-image size on every axis. False for a model without a configuration (init() never called).
    bool mustSplitImage() const;

    ModelConfiguration& config() { return *m_modelConfig; }
    const ModelConfiguration& config() const { return *m_modelConfig; }
    Engine* engine() { return m_engine.get(); }
    const Engine* engine() const { return m_engine.get(); }
    OperationsSequence* preprocessingSequence() { return m_preProcessing.get(); }
    const OperationsSequence* preprocessingSequence() const { return m_preProcessing.get(); }
    OperationsSequence* postprocessingSequence() { return m_postProcessing.get(); }
    const OperationsSequence* postprocessingSequence() const { return m_postProcessing.get(); }
    /// The steps run on every patch and on every patch prediction; null when there are none.
    const OperationsSequence* patchPreprocessingSequence() const { return m_patchPreProcessing.get(); }
    const OperationsSequence* patchPostprocessingSequence() const { return m_patchPostProcessing.get(); }
    /// The patch operations; null when the configuration has none (or they could not be configured).
    const SplitIntoPatchesOperation* splitOperation() const { return m_splitOperation.get(); }
    const RecombinePatchesOperation* recombineOperation() const { return m_recombineOperation.get(); }
    const SplitImagesAlgorithm* splitImagesAlgorithm() const { return m_splitImagesAlgorithm.get(); }

    /// The progress sink of later predictions (not owned, may be null).
    void setProgress(Progress* progress) { m_progress = progress; }

protected:
    /// The execution of configurations of target version 8 and of older ones: the input item, the output item
    /// with its containers, the prediction's task. False (logged) on failure or cancellation.
    bool executeBatchV2(const DataItem& input, DataItem& output, Progress::Task& task);
    bool executeFrameByFrameV2(const DataItem& input, DataItem& output, Progress::Task& task);
    bool executeBatch(const DataItem& input, DataItem& output, Progress::Task& task);
    bool executeFrameByFrame(const DataItem& input, DataItem& output, Progress::Task& task);

    // The steps of the executions, which throw PredictionFailure (PatchwisePrediction.h) when they fail.
    /// The engine's prediction of the frames of `input` in chunks of at most `maxBatch`, stacked; the chunks report
    /// to a sub-task of the progress sink when `showProgress`. Fails when a chunk gives no result, so that no frame
    /// after it is out of line, or on cancellation.
    DataItem runEngineInChunks(const DataItem& input, int frames, int maxBatch, bool showProgress);
    /// Runs `predictFrame` on the frames 0 to frames − 1; they report to a sub-task of the progress sink in at
    /// most 20 steps when there are several. Fails on cancellation.
    void predictFrames(int frames, const std::function<void(int)>& predictFrame);
    /// Version 7: the frame's image elements cut into sub-images by the image-splitting algorithm, every other
    /// element repeated once per sub-image.
    DataItem splitFrame(const DataItem& frame, const Timer& timer) const;
    /// Version 7: the predictions of the sub-images of frame `i` put back together on the reference frame (stacked
    /// as they are when they stand alone).
    DataItem recombineFrame(std::vector<DataItem> predictions, int i, const Timer& timer) const;
    /// Version 7: the input with its image elements padded for the network by the image-splitting algorithm.
    DataItem padInput(const DataItem& input) const;
    /// Version 7: the padded prediction cut back onto the reference frames, into the output's containers.
    void unpadPrediction(const DataItem& prediction, DataItem& output) const;

    std::unique_ptr<ModelConfiguration> m_modelConfig;
    std::unique_ptr<OperationsSequence> m_preProcessing;
    std::unique_ptr<OperationsSequence> m_postProcessing;
    std::unique_ptr<Engine> m_engine;
    std::unique_ptr<SplitImagesAlgorithm> m_splitImagesAlgorithm;
    std::unique_ptr<OperationsSequence> m_patchPreProcessing;
    std::unique_ptr<OperationsSequence> m_patchPostProcessing;
    std::unique_ptr<SplitIntoPatchesOperation> m_splitOperation;
    std::unique_ptr<RecombinePatchesOperation> m_recombineOperation;
    std::unique_ptr<ImageDescriptorDataComponent> m_referenceDescriptors;
    const SharedImageSet* m_referenceImage = nullptr;
    Progress* m_progress = nullptr;
    /// Whether a prediction has named the "SkipUnpadding" that a version-7 file gives as without effect (every frame
    /// cut into several parts): once per configuration.
    bool m_namedSkipUnpadding = false;
    /// Whether a prediction has named the "MaxSizeSubdivision" of a version-7 file whose frames went to the engine
    /// in batches: once per configuration.
    bool m_namedSplitInBatches = false;

private:
    /// Whether the last init() succeeded: only such a model predicts.
    bool m_setUp = false;
};

namespace detail {

/// A new plain image set without images carrying the source's properties and copies of its reference-image,
/// patch and inversion components (each only when present); no other component.
std::unique_ptr<SharedImageSet> customContainerClone(const SharedImageSet& source);
/// Frame `index` of every element of the item, with the item's name and components; an empty item when the
/// item's batch size is undefined or not above the index. The frames are copies, or with `shareImages` the
/// item's own images (no voxels copied), for callers that only read them; each lies where its set places it, so a
/// frame that a tracking places is always a copy that holds the placement as its own matrix.
DataItem getSingleFrameInCustomContainer(const DataItem& item, int index, bool shareImages = false);

} // namespace detail

} // namespace Ravelith::ML
