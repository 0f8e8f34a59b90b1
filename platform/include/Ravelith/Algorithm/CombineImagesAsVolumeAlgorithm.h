#pragma once

#include <Ravelith/Algorithm/Algorithm.h>
#include <Ravelith/Core/Parameter.h>

#include <memory>

namespace Ravelith {

class SharedImageSet;

/// Stacks the N frames of a set (2-D images of equal size, pixel type, channels, shift and scale) into one volume
/// along the axis "axis" (0 x, 1 y, 2 z): slice n of the volume along that axis is frame n, the frame's x and y
/// running along the two other volume axes in their order. With axis 2 a stack of W×H frames becomes a W×H×N
/// volume, with axis 0 an N×W×H one.
///
/// Geometry: the volume's spacing is the frames' along the in-plane axes and `zSpacing` along the stacking axis;
/// its image axes point where frame 0's x, y and z axes point (x and y to the in-plane axes, z to the stacking
/// axis); its centre is the mean of the frames' centres. ExtractImagesFromVolumeAlgorithm with the same axis
/// undoes it: it gives the frames back voxel for voxel with their orientation, each placed at its slice of the
/// volume (for frames that lay at one spot, spread along the stacking axis around it).
///
/// The output is a set with the input's name, modality, properties and data components holding the volume.
/// Unsuitable input (no frames, frames that differ or are not 2-D, a spacing that is not positive, an axis
/// outside 0 to 2) is logged and gives no output.
class CombineImagesAsVolumeAlgorithm : public Algorithm
{
public:
    explicit CombineImagesAsVolumeAlgorithm(SharedImageSet* input = nullptr, double zSpacing = 1.0);
    ~CombineImagesAsVolumeAlgorithm() override;

    void setInput(SharedImageSet* input) { m_input = input; }
    void setZSpacing(double spacing) { m_zSpacing = spacing; }

    void compute() override;
    OwningDataList takeOutput() override;

    /// The stacking axis: 0 x, 1 y, 2 z.
    Parameter<int> p_axis{"axis", 2, this};

private:
    SharedImageSet* m_input = nullptr;
    double m_zSpacing = 1.0;
    std::unique_ptr<SharedImageSet> m_output;
};

} // namespace Ravelith
