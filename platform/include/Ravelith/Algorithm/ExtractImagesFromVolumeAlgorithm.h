#pragma once

#include <Ravelith/Algorithm/Algorithm.h>
#include <Ravelith/Core/Parameter.h>

#include <memory>

namespace Ravelith {

class SharedImageSet;

/// Cuts the single volume of a set into one 2-D frame per slice along the axis "axis" (0 x, 1 y, 2 z): frame n
/// is slice n along that axis, its x and y running along the two other volume axes in their order. A W×H×D
/// volume gives D frames of W×H along z and W frames of H×D along x.
///
/// Geometry: a frame's x and y spacing are the volume's along the in-plane axes, its z spacing the volume's
/// along the cut axis; its image axes point where the volume's in-plane axes and the cut axis point; its centre
/// is the centre of its slice in the volume. CombineImagesAsVolumeAlgorithm with the same axis and the frames'
/// z spacing gives the volume back.
///
/// The output is a set with the input's name, modality, properties and data components holding the frames.
/// Unsuitable input (not exactly one image, an axis outside 0 to 2) is logged and gives no output.
class ExtractImagesFromVolumeAlgorithm : public Algorithm
{
public:
    explicit ExtractImagesFromVolumeAlgorithm(SharedImageSet* input = nullptr);
    ~ExtractImagesFromVolumeAlgorithm() override;

    void setInput(SharedImageSet* input) { m_input = input; }

    void compute() override;
    OwningDataList takeOutput() override;

    /// The cut axis: 0 x, 1 y, 2 z.
    Parameter<int> p_axis{"axis", 2, this};

private:
    SharedImageSet* m_input = nullptr;
    std::unique_ptr<SharedImageSet> m_output;
};

} // namespace Ravelith
