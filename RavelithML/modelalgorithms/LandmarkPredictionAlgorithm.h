#pragma once

#include <Ravelith/Algorithm/Algorithm.h>
#include <Ravelith/Core/Parameter.h>

#include <memory>
#include <string>
#include <vector>

namespace Ravelith {
class PointCloud;
class SharedImage;
class SharedImageSet;
} // namespace Ravelith

namespace Ravelith::ML {

class KeypointExtractionAlgorithm;

/// Finds landmarks in an image set: a model (the configuration file "predictionConfigFile") turns the input into
/// blob images, heat maps directly or votes counted into heat maps, or, without "predictBlobs", the input itself
/// is taken as blob images; an embedded KeypointExtractionAlgorithm then extracts the landmarks of every frame,
/// one point cloud per channel named after the model's label names ("<name> <channel>", "Landmark <channel>"
/// beyond them).
///
/// Eight parameters of the keypoint extraction are registered as this algorithm's own ("Cluster Merging Mode"
/// is not). Status 2 without input, 1 when no blob images could be made (earlier results stay), 0 after a run.
/// Messages go to "ML.LandmarkPredictionAlgorithm".
class LandmarkPredictionAlgorithm : public Algorithm
{
public:
    enum ModelType : int
    {
        HEATMAP_REGR = 0,  ///< the model predicts the heat maps
        VOTING_SCHEME = 1, ///< the model predicts per-voxel offsets to the landmarks
    };

    /// The input is not owned and may be null.
    explicit LandmarkPredictionAlgorithm(const SharedImageSet* input = nullptr);
    ~LandmarkPredictionAlgorithm() override;

    /// Compatible with a data list holding exactly one image set, of exactly one image.
    static bool createCompatible(const DataList& data, Algorithm** created);

    void setInput(const SharedImageSet* input) { m_input = input; }

    /// Reads every parameter; "predictBlobs" false (present and false) also sets "showRegressedBlobs" to false and
    /// "modelType" to HEATMAP_REGR.
    bool configure(const Properties* properties) override;
    using Configurable::configure;
    /// Writes only what the settings use: no model entries without "predictBlobs", the cluster entries only in the
    /// mode Local Max and not under the voting scheme (whose mode entry offers Max and Mean only), the half kernel
    /// only with smoothing.
    void configuration(Properties* properties) const override;
    using Configurable::configuration;

    void compute() override;
    /// The blob images of the last run (with "showRegressedBlobs", once), then copies of the clouds when the input
    /// holds one image.
    OwningDataList takeOutput() override;

    /// The model's prediction for the input, with the label names of its configuration taken over; null (logged)
    /// when the model cannot be made or gives no images. The model lives for this call only.
    std::unique_ptr<SharedImageSet> runModel(const SharedImageSet* input);

    /// The blob image of a vote image: channels 3k, 3k + 1 and 3k + 2 of a voxel hold the offset from the voxel
    /// to landmark k along x, y and z in the units of the spacing (read as stored, in the image's own pixel type;
    /// z is 0 in an image of one slice, whose third channels are not read). Every voxel votes for landmark k at
    /// the voxel its offset points to (rounded, halves up), unless all three offsets are within 1e-12; channel k
    /// of the float result counts the votes each voxel receives (votes outside the image, NaN or infinite ones
    /// count nowhere). The result has the vote image's size, spacing and matrix and one channel per complete
    /// group of three; a vote image of fewer than three channels gives a set without images.
    std::unique_ptr<SharedImageSet> aggregateVotesIntoBlobs(const SharedImage& votes) const;

    /// The label names of the last successful prediction.
    const std::vector<std::string>& labelNames() const { return m_labelNames; }
    /// The clouds of the last run, [frame][channel].
    const std::vector<std::vector<std::unique_ptr<PointCloud>>>& pointClouds() const { return m_pointClouds; }
    KeypointExtractionAlgorithm& keypointExtraction() { return *m_keypointExtraction; }

    Parameter<bool> p_predictBlobs{"predictBlobs", true, true, this};
    Parameter<std::string> p_predictionConfigFile{"predictionConfigFile", "", "", this};
    Parameter<bool> p_showRegressedBlobs{"showRegressedBlobs", false, false, this};
    Parameter<ModelType> p_modelType{"modelType", HEATMAP_REGR, HEATMAP_REGR, this};

private:
    const SharedImageSet* m_input = nullptr;
    std::vector<std::vector<std::unique_ptr<PointCloud>>> m_pointClouds;
    std::unique_ptr<SharedImageSet> m_blobs;
    std::unique_ptr<KeypointExtractionAlgorithm> m_keypointExtraction;
    std::vector<std::string> m_labelNames;
};

/// "HEATMAP_REGR", "VOTING_SCHEME", or empty for another value.
std::string stringifyModelType(LandmarkPredictionAlgorithm::ModelType type);

} // namespace Ravelith::ML
