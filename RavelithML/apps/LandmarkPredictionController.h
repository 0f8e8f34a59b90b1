#pragma once

#include <Ravelith/Host/DefaultAlgorithmController.h>

namespace Ravelith::ML {

class LandmarkPredictionAlgorithm;

/// The panel of the landmark prediction: the generic parameter panel, whose runs style the keypoint clouds they
/// produce (shown in slice views for a 2-D input, point size 10, one colour of a palette each, labelled with
/// the cloud's name) and attach every new annotation to the input image set, the first image set the algorithm
/// was created on. A 2-D input hides the first 3-D view. Annotations made before the run stay as they are.
class LandmarkPredictionController : public DefaultAlgorithmController
{
    Q_OBJECT

public:
    /// The algorithm is not owned.
    explicit LandmarkPredictionController(LandmarkPredictionAlgorithm* algorithm);
    ~LandmarkPredictionController() override;

    /// Runs the algorithm, then styles and attaches the annotations the run added.
    void onCompute() override;

    LandmarkPredictionAlgorithm* landmarkAlgorithm() const { return m_landmarkAlgorithm; }

private:
    LandmarkPredictionAlgorithm* m_landmarkAlgorithm = nullptr;
};

} // namespace Ravelith::ML
