#pragma once

#include <Ravelith/Algorithm/Algorithm.h>
#include <Ravelith/Core/EigenFwd.h>
#include <Ravelith/Core/Parameter.h>

#include <Eigen/Core>
#include <memory>
#include <string>
#include <vector>

namespace Ravelith {

class ImageDescriptorWorld;
class SharedImage;
class SharedImageSet;

/// Cuts images into patches no larger than a maximum size (with an overlap), pads them to multiples of a
/// divisor, and puts predictions on the patches together again. Configured with the keys "dimensionDivisor",
/// "ensureInputImageMultipleOfDivisor", "extendImage", "maxSize", "overlap", "paddingMode", "skipUnpadding",
/// "device" and "weighted"; only "dimensionDivisor", "maxSize", "overlap", "paddingMode" and "weighted" change
/// what it does, the others are stored for the caller.
///
/// Splitting (compute): every frame of the input is padded centred to the next multiple of the divisor on each
/// axis (the extra voxel of an odd amount goes after), continued with the padding mode; a frame of one slice is
/// not padded along z. The padded frame is then cut into tiles of at most "maxSize" voxels along every axis
/// whose "maxSize" component is above 0 (an axis of -1 is left whole), tiles that start every maxSize − overlap
/// voxels (at least 1), the last tile of an axis lying flush with its end. The
/// output is one image set (the input's name, modality, properties and components) holding the padded frames,
/// or the tiles of every frame one frame after the other. Every image keeps the frame's world placement: its
/// centre is put where it lies in the frame. The tile layout of the last frame is remembered for
/// recombineImages.
///
/// Recombination (recombineImages): N predictions are placed on the N remembered tiles of the padded frame
/// (overlaps averaged, weighted towards each tile's centre when "weighted" is on); a single prediction is taken
/// as it is. The result is cut out centred to the frame's dimensions (or padded, for a smaller prediction) and
/// placed on the frame's grid: it has the frame's spacing and placement and the predictions' pixel type,
/// channels, shift and scale.
class SplitImagesAlgorithm : public Algorithm
{
public:
    /// An algorithm without input, to be configured before use.
    SplitImagesAlgorithm();
    explicit SplitImagesAlgorithm(const SharedImageSet* input);
    ~SplitImagesAlgorithm() override;

    /// Whether the configured values can be used: every divisor component at least 1, every "maxSize"
    /// component -1 (no limit) or positive, a non-negative overlap and a known padding mode.
    bool checkConfigurationParameters() const;

    /// Splits (and pads) the input's frames; IncompleteInput without frames, Error for an unusable
    /// configuration or frame.
    void compute() override;
    /// The image set of the last run (once).
    OwningDataList takeOutput() override;

    const SharedImageSet* input() const { return m_input; }
    void setInput(const SharedImageSet* input) { m_input = input; }

    /// One image on the frame's grid from the predictions of the remembered tiles (see the class); null, with an
    /// error logged, when there is no prediction, when their number is neither 1 nor the number of tiles, or
    /// when a prediction does not fit its tile or the others.
    std::unique_ptr<SharedImage> recombineImages(const SharedImageSet& predictions,
                                                 const ImageDescriptorWorld& frame) const;

    /// A tile of the remembered layout: its first voxel in the padded frame and its size.
    struct Tile
    {
        Eigen::Vector3i offset = Eigen::Vector3i::Zero();
        Eigen::Vector3i size = Eigen::Vector3i::Zero();
    };
    /// The tiles of the last frame split, and the dimensions of that frame after padding.
    const std::vector<Tile>& tiles() const { return m_tiles; }
    const Eigen::Vector3i& paddedDimensions() const { return m_paddedDims; }

    Parameter<Eigen::Vector3i> p_dimensionDivisor;
    Parameter<bool> p_ensureInputImageMultipleOfDivisor;
    Parameter<bool> p_extendImage;
    Parameter<Eigen::Vector3i> p_maxSize;
    Parameter<int> p_overlap;
    /// "zero", "mirror" or "clamp" in any letter case.
    Parameter<std::string> p_paddingMode;
    Parameter<bool> p_skipUnpadding;
    /// Where recombination runs ("CPU" or "GPU").
    Parameter<std::string> p_device;
    Parameter<bool> p_weighted;

private:
    const SharedImageSet* m_input = nullptr;
    std::unique_ptr<SharedImageSet> m_output;
    std::vector<Tile> m_tiles;
    Eigen::Vector3i m_paddedDims = Eigen::Vector3i::Zero();
};

} // namespace Ravelith
