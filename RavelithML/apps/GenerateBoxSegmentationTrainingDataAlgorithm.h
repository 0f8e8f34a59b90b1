#pragma once

#include <Ravelith/Algorithm/Algorithm.h>
#include <Ravelith/Core/Parameter.h>

#include <Eigen/Core>

#include <memory>

namespace Ravelith {

class SharedImageSet;

namespace ML {

/// Turns one real image into synthetic training pairs for a segmentation network: every compute makes a label
/// holding one random, smoothly deformed blob and an intensity image that paints the blob over patches cut from
/// the real image. Repeated runs give a stream of different pairs of the configured output size.
///
/// Only the current image of the input set (index -1) is used; it must be 2-D or 3-D with one channel. A 2-D
/// input (one slice, more than one row) always gives 2-D output: the z component of "outputDimensions" is set
/// to 1 at construction and by every configure.
///
/// Output (takeOutput, after a successful compute): the image set, a float image of exactly the output
/// dimensions, then the label set of the same dimensions: with "regressionLabels" a float map of the distance to
/// the blob's border mapped onto [0, 1] (modality NA), otherwise the 8-bit blob mask (modality label). Both have
/// spacing 1.
///
/// Randomness comes from two process-wide PCG-64 engines with their default seeds (one for uniform, one for
/// normal draws) and from the global generator of the platform. A process-wide lock is held for the whole of
/// compute, so generators in several threads take their turns; the draws of one run keep their order.
///
/// A compute that fails (an input it cannot use, a blob lost by the deformation, connected components that fail)
/// logs why, keeps the pair of the last successful run (or none) and leaves the status 1.
///
/// The algorithm is not registered with the algorithm factory; the library's controller factory gives it the
/// host's generic controller.
class GenerateBoxSegmentationTrainingDataAlgorithm : public Algorithm
{
public:
    explicit GenerateBoxSegmentationTrainingDataAlgorithm(SharedImageSet& input);
    ~GenerateBoxSegmentationTrainingDataAlgorithm() override;

    /// True only for a list of exactly one data object that is an image set; then, given a place, creates a
    /// generator on it that the caller owns.
    static bool createCompatible(const DataList& data, Algorithm** created);

    using Algorithm::configuration;
    using Algorithm::configure;

    /// Reads the keys in the order of the members below; a missing key keeps its value, a null tree changes
    /// nothing. Applies the 2-D rule after "outputDimensions".
    bool configure(const Properties* properties) override;
    /// Writes the eight keys with their values, defaults and attributes.
    void configuration(Properties* properties) const override;
    /// Back to the defaults, with the 2-D rule.
    void configureDefaults() override;

    void compute() override;
    /// The image set and then the label set of the last successful compute, given up; an empty list when no pair
    /// is held.
    OwningDataList takeOutput() override;

    SharedImageSet& input() const { return m_input; }

    Parameter<bool> p_regressionLabels{"regressionLabels", true, true, this};
    Parameter<Eigen::Vector3i> p_outputDimensions{"outputDimensions", Eigen::Vector3i(64, 64, 64),
                                                  Eigen::Vector3i(64, 64, 64), this};
    Parameter<int> p_deformationDivisions{"deformationDivisions", 5, 5, this};
    Parameter<double> p_deformationStrength{"deformationStrength", 100.0, 100.0, this};
    Parameter<int> p_pixelMarginRange{"pixelMarginRange", 15, 15, this};
    Parameter<double> p_fgInversionProbability{"fgInversionProbability", 0.25, 0.25, this};
    Parameter<double> p_fgContrastRange{"fgContrastRange", 0.25, 0.25, this};
    Parameter<bool> p_addLaplacian{"addLaplacian", true, true, this};

private:
    /// Sets the z of the output dimensions to 1 when the input's current image is 2-D.
    void applyPlanarRule();

    SharedImageSet& m_input;
    std::unique_ptr<SharedImageSet> m_outputImage;
    std::unique_ptr<SharedImageSet> m_outputLabel;
};

} // namespace ML
} // namespace Ravelith
